// Benchmarks of the reader on large swept files, each measured against the
// practical limit of the machine in the same run.
//
// The files are written at start-up by our own writer (testkit/) into a
// scratch directory under /tmp and removed at exit; every trace is a double:
//   long  simple and windowed layout: KORVEL_BENCH_POINTS points (default
//         1000000) x KORVEL_BENCH_TRACES traces (default 20)
//   wide  simple and windowed layout: KORVEL_BENCH_WIDE_POINTS points
//         (default 20000) x KORVEL_BENCH_WIDE_TRACES traces (default 2000)
// Windowed files use 4096-byte windows: blocks of 512 points.
//
// References, all in this file and timed in the same iterations as the reader:
//   open          the file read into one buffer of its size with one read call
//   values        a plain loop that byte-swaps the same values out of a copy of
//                 the file in memory into a std::vector<double> per trace,
//                 knowing the layout the file was written with
//   dump          the file read into one buffer, then every trace decoded in
//                 one pass by the loop above (the text dump prints two points
//                 of each trace, but must check all of them)
// The reader's time over the reference's is the counter x_ref; the program
// ends with a table of those ratios and the peak heap use against the targets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchdump.h"
#include "benchsupport.h"
#include "exports/korvel.h"
#include "heapcount.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "sweptfiles.h"

namespace {

using namespace psftest;
using benchsupport::FileBytes;
using benchsupport::Versus;

constexpr int32_t kWindow = benchsupport::kSweptWindow;
constexpr int kBlockPoints = benchsupport::kSweptBlockPoints;
constexpr int64_t kPeakSlack = 4 << 20;  // "a small constant" of the open's peak target

// Targets of the reader against its references.
constexpr double kOpenTarget = 1.2;
constexpr double kOpenPeakTarget = 1.1;  // x file size, plus kPeakSlack
constexpr double kOneTraceWindowedTarget = 1.5;
constexpr double kOneTraceSimpleTarget = 2.0;
constexpr double kOnePassTarget = 1.5;
constexpr double kDumpTarget = 1.5;  // against reading the file and decoding every trace

const auto& trace_name = benchsupport::swept_trace_name;
const auto& trace_value = benchsupport::swept_trace_value;

struct SweptFile {
    std::string label;
    std::string path;
    bool windowed = false;
    int64_t points = 0;
    int traces = 0;
    int64_t bytes = 0;
    int64_t data_offset = 0;  // first point record or block
    FileBytes copy;           // the file in memory, for the reference loops

    const char* data() const { return copy.data.get() + data_offset; }
    int64_t record_length() const { return 16 + 16 * int64_t(traces); }  // simple layout
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (int k = 0; k < traces; ++k) all.push_back(trace_name(k));
        return all;
    }
};

// ---- the files -------------------------------------------------------------------

SweptFile make_file(const benchsupport::ScratchDir& dir, const std::string& label, bool windowed,
                    int64_t points, int traces) {
    SweptFile f;
    f.label = label;
    f.path = dir.file(label + ".psf");
    f.windowed = windowed;
    f.points = points;
    f.traces = traces;
    const benchsupport::SweptImage image = benchsupport::write_swept_file(f.path, windowed, points, traces);
    f.bytes = image.bytes;
    f.data_offset = image.data_offset;
    f.copy = benchsupport::read_file_once(f.path);
    return f;
}

// ---- reference loops ----------------------------------------------------------------

using benchsupport::be_double;

inline int64_t block_points(const char* block) { return int64_t(benchsupport::be_u32(block + 4) & 0xFFFFu); }

// Trace k's values (k = -1: the sweep parameter's).
std::vector<double> reference_values(const SweptFile& f, int k) {
    std::vector<double> out;
    out.reserve(size_t(f.points));
    if (!f.windowed) {
        const int64_t stride = f.record_length();
        const char* p = f.data() + (k < 0 ? 8 : 16 + 16 * int64_t(k) + 8);
        for (int64_t i = 0; i < f.points; ++i) out.push_back(be_double(p + i * stride));
        return out;
    }
    const char* block = f.data();
    for (int64_t s = 0; s < f.points;) {
        const int64_t m = block_points(block);
        const char* area = block + 8 + 8 * m;
        const char* p = k < 0 ? block + 8 : area + int64_t(k) * kWindow + kWindow - 8 * m;
        for (int64_t i = 0; i < m; ++i) out.push_back(be_double(p + 8 * i));
        block = area + int64_t(f.traces) * kWindow;
        s += m;
    }
    return out;
}

// Every trace's values in one pass over the points.
std::vector<std::vector<double>> reference_all(const SweptFile& f) {
    std::vector<std::vector<double>> out(size_t(f.traces));
    for (auto& v : out) v.reserve(size_t(f.points));
    if (!f.windowed) {
        const int64_t stride = f.record_length();
        const char* record = f.data();
        for (int64_t i = 0; i < f.points; ++i, record += stride) {
            const char* p = record + 24;
            for (int k = 0; k < f.traces; ++k) out[size_t(k)].push_back(be_double(p + 16 * k));
        }
        return out;
    }
    const char* block = f.data();
    for (int64_t s = 0; s < f.points;) {
        const int64_t m = block_points(block);
        const char* area = block + 8 + 8 * m;
        for (int k = 0; k < f.traces; ++k) {
            const char* p = area + int64_t(k) * kWindow + kWindow - 8 * m;
            std::vector<double>& v = out[size_t(k)];
            for (int64_t i = 0; i < m; ++i) v.push_back(be_double(p + 8 * i));
        }
        block = area + int64_t(f.traces) * kWindow;
        s += m;
    }
    return out;
}

// ---- checks: nothing is measured if the reader and the reference disagree ----------

const std::vector<double>& doubles(const psf::PSFVector* vec) {
    const auto* typed = dynamic_cast<const psf::PSFVectorT<double>*>(vec);
    if (!typed) throw std::runtime_error("bench: the reader returned no vector of doubles");
    return *typed;
}

void check_equal(const SweptFile& f, const std::string& what, const psf::PSFVector* got,
                 const std::vector<double>& want) {
    if (doubles(got) != want)
        throw std::runtime_error("bench: " + f.label + ": " + what + " reads back wrong");
}

void check_file(const SweptFile& f) {
    psf::PSFReader reader(f.path);
    const int k = f.traces / 2;
    std::unique_ptr<psf::PSFVector> one(reader.get_signal_vector(trace_name(k)));
    check_equal(f, trace_name(k), one.get(), reference_values(f, k));
    if (doubles(one.get()).back() != trace_value(f.points - 1, k))
        throw std::runtime_error("bench: " + f.label + ": the reference loop reads the wrong bytes");
    std::unique_ptr<psf::PSFVector> sweep(reader.get_sweep_values());
    check_equal(f, "the sweep values", sweep.get(), reference_values(f, -1));
    const std::vector<std::vector<double>> all = reference_all(f);
    const auto vectors = reader.get_signal_vectors(f.names());
    for (int j = 0; j < f.traces; ++j) check_equal(f, "one pass", vectors[size_t(j)].get(), all[size_t(j)]);
}

// ---- benchmarks ----------------------------------------------------------------------

void set_bytes(benchmark::State& state, const SweptFile& f) {
    state.SetBytesProcessed(int64_t(state.iterations()) * f.bytes);
}

// Construction reads the whole file and parses every section; a swept file
// decodes only its framing.
void open_file(benchmark::State& state, const SweptFile* f) {
    {
        heapcount::Peak peak;
        psf::PSFReader reader(f->path);
        benchsupport::report_peak(state, "open " + f->label, peak.bytes(), f->bytes, kOpenPeakTarget,
                                  kPeakSlack);
    }
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return benchsupport::read_file_once(f->path); },
            [&] { return std::make_unique<psf::PSFReader>(f->path); });
    set_bytes(state, *f);
    benchsupport::report_ratio(state, "open " + f->label, versus.ratio(), kOpenTarget);
}

void one_trace(benchmark::State& state, const SweptFile* f) {
    psf::PSFReader reader(f->path);
    const int k = f->traces / 2;
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reference_values(*f, k); },
            [&] { return std::unique_ptr<psf::PSFVector>(reader.get_signal_vector(trace_name(k))); });
    state.SetItemsProcessed(int64_t(state.iterations()) * f->points);
    benchsupport::report_ratio(state, "one trace " + f->label, versus.ratio(),
                               f->windowed ? kOneTraceWindowedTarget : kOneTraceSimpleTarget);
}

void sweep_values(benchmark::State& state, const SweptFile* f) {
    psf::PSFReader reader(f->path);
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reference_values(*f, -1); },
            [&] { return std::unique_ptr<psf::PSFVector>(reader.get_sweep_values()); });
    state.SetItemsProcessed(int64_t(state.iterations()) * f->points);
    benchsupport::report_ratio(state, "sweep values " + f->label, versus.ratio(), 0);
}

// Every trace, one get_signal_vector each: one pass over the points per trace.
void every_trace_by_query(benchmark::State& state, const SweptFile* f) {
    psf::PSFReader reader(f->path);
    const std::vector<std::string> names = f->names();
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reference_all(*f); },
            [&] {
                std::vector<std::unique_ptr<psf::PSFVector>> got;
                for (const std::string& name : names) got.emplace_back(reader.get_signal_vector(name));
                return got;
            });
    state.SetItemsProcessed(int64_t(state.iterations()) * f->points * f->traces);
    benchsupport::report_ratio(state, "every trace, a query each " + f->label, versus.ratio(), 0);
}

// Every trace from one pass over the points.
void every_trace_one_pass(benchmark::State& state, const SweptFile* f) {
    psf::PSFReader reader(f->path);
    const std::vector<std::string> names = f->names();
    {
        heapcount::Peak peak;
        auto got = reader.get_signal_vectors(names);
        benchsupport::report_peak(state, "every trace, one pass " + f->label, peak.bytes(),
                                  f->points * f->traces * 8, 0, 0);
    }
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reference_all(*f); }, [&] { return reader.get_signal_vectors(names); });
    state.SetItemsProcessed(int64_t(state.iterations()) * f->points * f->traces);
    benchsupport::report_ratio(state, "every trace, one pass " + f->label, versus.ratio(), kOnePassTarget);
}

// The whole text dump export (open, the sweep values, the first and last
// point of every trace) against reading the file and decoding every trace in
// one pass.
void dump(benchmark::State& state, const SweptFile* f, const std::string* out) {
    benchsupport::report_dump_peak(state, f->label, f->path, *out, f->bytes);
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state,
            [&] {
                FileBytes bytes = benchsupport::read_file_once(f->path);
                benchmark::DoNotOptimize(bytes.data.get());
                return reference_all(*f);
            },
            [&] {
                benchsupport::dump_or_throw(f->path, *out);
                return true;
            });
    set_bytes(state, *f);
    benchsupport::report_ratio(state, "DumpPsf " + f->label, versus.ratio(), kDumpTarget);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        benchsupport::ScratchDir dir;
        const long points = benchsupport::env_count("KORVEL_BENCH_POINTS", 1000000);
        const long traces = benchsupport::env_count("KORVEL_BENCH_TRACES", 20);
        const long wide_points = benchsupport::env_count("KORVEL_BENCH_WIDE_POINTS", 20000);
        const long wide_traces = benchsupport::env_count("KORVEL_BENCH_WIDE_TRACES", 2000);
        const std::string shape = std::to_string(points) + "x" + std::to_string(traces);
        const std::string wide = std::to_string(wide_points) + "x" + std::to_string(wide_traces);

        std::vector<std::unique_ptr<SweptFile>> files;
        for (bool windowed : {false, true}) {
            const std::string layout = windowed ? "windowed " : "simple ";
            files.emplace_back(new SweptFile(make_file(dir, layout + shape, windowed, points, int(traces))));
            files.emplace_back(
                new SweptFile(make_file(dir, layout + wide, windowed, wide_points, int(wide_traces))));
        }
        for (const auto& f : files) check_file(*f);

        const std::string dump_path = dir.file("dump.txt");
        for (const auto& f : files) {
            const SweptFile* p = f.get();
            benchmark::RegisterBenchmark(("open/" + p->label).c_str(), open_file, p)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("one_trace/" + p->label).c_str(), one_trace, p)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("sweep_values/" + p->label).c_str(), sweep_values, p)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("every_trace_by_query/" + p->label).c_str(), every_trace_by_query,
                                         p)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("every_trace_one_pass/" + p->label).c_str(), every_trace_one_pass,
                                         p)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("dump/" + p->label).c_str(), dump, p, &dump_path)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchsupport::run_and_report();
    } catch (const std::exception& e) {
        std::cerr << "bench_swept: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
