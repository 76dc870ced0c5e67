// Benchmarks of psfdump's --csv and --diff on the large swept file
// (KORVEL_BENCH_POINTS x KORVEL_BENCH_TRACES, default 1000000 x 20, simple
// layout), run in-process through the functions the program itself calls
// (tools/psfdump/psfdump_modes.h), each against its reference in the same run:
//   csv   a plain loop that formats the same values (already in memory)
//         with std::to_chars into a buffer, row by row, and writes the buffer
//         to the same destination, /dev/null
//   diff  reading both files with get_signal_vectors (two identical files)
// --csv's whole work (open, one-pass read, formatting, writing) is timed
// against the reference's formatting and writing alone. The peak heap of
// --csv is measured against the file size plus the selected values.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "heapcount.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "sweptfiles.h"
#include "tools/psfdump/psfdump_modes.h"

namespace {

using benchsupport::Versus;

constexpr double kCsvTarget = 2.0;
constexpr double kDiffTarget = 2.0;
constexpr double kCsvPeakTarget = 1.0;   // x (file size + selected values), plus the slack
constexpr int64_t kPeakSlack = 4 << 20;  // "a few MB"
const char* const kDestination = "/dev/null";

struct BenchFile {
    std::string path;
    int64_t bytes = 0;
    int64_t points = 0;
    int traces = 0;
};

// The values --csv writes: the sweep, then every trace.
std::vector<std::unique_ptr<psf::PSFVector>> read_values(const BenchFile& f) {
    psf::PSFReader reader(f.path);
    std::vector<std::string> names;
    for (int k = 0; k < f.traces; ++k) names.push_back(benchsupport::swept_trace_name(k));
    std::vector<std::unique_ptr<psf::PSFVector>> values;
    values.push_back(reader.get_sweep_values());
    for (auto& v : reader.get_signal_vectors(names)) values.push_back(std::move(v));
    return values;
}

// The reference: the same rows from vectors in memory, the shortest form of
// each double, one 1 MB buffer written whenever it fills.
bool reference_csv(const std::vector<const std::vector<double>*>& columns, std::FILE* out) {
    const size_t rows = columns.front()->size();
    std::vector<char> buffer(size_t(1) << 20);
    const size_t row_room = columns.size() * 33 + 2;
    char* p = buffer.data();
    char* const end = buffer.data() + buffer.size();
    for (size_t i = 0; i < rows; ++i) {
        if (size_t(end - p) < row_room) {
            if (std::fwrite(buffer.data(), 1, size_t(p - buffer.data()), out) != size_t(p - buffer.data()))
                return false;
            p = buffer.data();
        }
        for (size_t k = 0; k < columns.size(); ++k) {
            if (k) *p++ = ',';
            p = std::to_chars(p, p + 32, (*columns[k])[i]).ptr;
        }
        *p++ = '\r';
        *p++ = '\n';
    }
    const size_t n = size_t(p - buffer.data());
    return std::fwrite(buffer.data(), 1, n, out) == n && std::fflush(out) == 0;
}

void run_csv(const BenchFile& f) {
    psfdump::Output out(kDestination);
    const std::unique_ptr<psf::PSFReader> reader = psfdump::open_input(f.path);
    psfdump::write_csv(*reader, f.path, {}, out, false);
}

void csv(benchmark::State& state, const BenchFile* f) {
    {
        heapcount::Peak peak;
        run_csv(*f);
        const int64_t values = (int64_t(f->traces) + 1) * f->points * int64_t(sizeof(double));
        benchsupport::report_peak(state,
                                  "--csv " + std::to_string(f->points) + "x" + std::to_string(f->traces),
                                  peak.bytes(), f->bytes + values, kCsvPeakTarget, kPeakSlack);
    }
    const std::vector<std::unique_ptr<psf::PSFVector>> values = read_values(*f);
    std::vector<const std::vector<double>*> columns;
    for (const auto& v : values) columns.push_back(&dynamic_cast<const psf::PSFVectorT<double>&>(*v));
    std::FILE* sink = std::fopen(kDestination, "wb");
    if (!sink) throw std::runtime_error("bench: cannot open /dev/null");
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state,
            [&] {
                if (!reference_csv(columns, sink))
                    throw std::runtime_error("bench: the reference write failed");
                return true;
            },
            [&] {
                run_csv(*f);
                return true;
            });
    std::fclose(sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * f->points * (f->traces + 1));
    benchsupport::report_ratio(state, "--csv " + std::to_string(f->points) + "x" + std::to_string(f->traces),
                               versus.ratio(), kCsvTarget);
}

void diff(benchmark::State& state, const BenchFile* a, const BenchFile* b) {
    std::vector<std::string> names;
    for (int k = 0; k < a->traces; ++k) names.push_back(benchsupport::swept_trace_name(k));
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state,
            [&] {
                psf::PSFReader ra(a->path), rb(b->path);
                auto va = ra.get_signal_vectors(names);
                auto vb = rb.get_signal_vectors(names);
                benchmark::DoNotOptimize(va.data());
                benchmark::DoNotOptimize(vb.data());
                return true;
            },
            [&] {
                psfdump::Output out(kDestination);
                const auto ra = psfdump::open_input(a->path);
                const auto rb = psfdump::open_input(b->path);
                if (!psfdump::write_diff(*ra, a->path, *rb, b->path, psfdump::DiffOptions(), out))
                    throw std::runtime_error("bench: identical files differ");
                return true;
            });
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * a->points * a->traces);
    benchsupport::report_ratio(state, "--diff " + std::to_string(a->points) + "x" + std::to_string(a->traces),
                               versus.ratio(), kDiffTarget);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        benchsupport::ScratchDir dir;
        const long points = benchsupport::env_count("KORVEL_BENCH_POINTS", 1000000);
        const long traces = benchsupport::env_count("KORVEL_BENCH_TRACES", 20);
        BenchFile files[2];
        for (int k = 0; k < 2; ++k) {
            BenchFile& f = files[k];
            f.path = dir.file(k == 0 ? "a.psf" : "b.psf");
            f.points = points;
            f.traces = int(traces);
            f.bytes = benchsupport::write_swept_file(f.path, false, points, int(traces)).bytes;
        }
        const std::string shape = std::to_string(points) + "x" + std::to_string(traces);
        benchmark::RegisterBenchmark(("csv/simple " + shape).c_str(), csv, &files[0])
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("diff/simple " + shape).c_str(), diff, &files[0], &files[1])
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchsupport::run_and_report();
    } catch (const std::exception& e) {
        std::cerr << "bench_psfdump: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
