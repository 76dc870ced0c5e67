// Benchmarks of the PSF reader on large files.
//
// The files are written at start-up by our own writer (testkit/) into a
// fresh temporary directory and removed at exit:
//   dcop.psf      non-swept, KORVEL_BENCH_VALUES doubles (default 200000)
//   devices.psf   non-swept, KORVEL_BENCH_VALUES / 4 structs of 4 members
//   simple.psf    swept, simple layout: KORVEL_BENCH_POINTS points (default
//                 1000000) of 10 double traces, one record per point
//   windowed.psf  swept, windowed layout: the same points and traces in
//                 blocks of 512 points, one 4096-byte window per trace
// The environment variables scale the files (smaller for a quick look,
// larger to see how a cost grows).
//
// Bytes processed is the size of the file for every benchmark that reads or
// walks the whole file; items are the values decoded.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvel.h"
#include "psfreader.h"
#include "psfscalar.h"
#include "psfvector.h"
#include "psfwriter.h"

namespace {

using namespace psftest;

constexpr int kTraces = 10;
constexpr int32_t kWindow = 4096;          // bytes per trace window
constexpr int kBlockPoints = kWindow / 8;  // doubles that fill one window
constexpr int32_t kSweepId = 10;
constexpr int32_t kGroupId = 20;
constexpr int32_t kFirstTraceId = 100;

struct BenchFile {
    std::string path;
    int64_t bytes = 0;
    int64_t values = 0;  // values (or struct members) decoded by an open of a non-swept file
};

struct Files {
    std::string dir;
    BenchFile dcop, devices, simple, windowed;
    int64_t points = 0;
};

Files files;

long env_count(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const long v = std::strtol(text, nullptr, 10);
    if (v <= 0) throw std::runtime_error(std::string(name) + " must be a positive count");
    return v;
}

std::string trace_name(int k) { return "v" + std::to_string(k); }

// The value of trace k at point i, and the sweep value at point i.
double trace_value(int64_t i, int k) { return double(k) + double(i) * 1e-3; }
double sweep_value(int64_t i) { return double(i) * 1e-9; }

BenchFile save(const std::string& name, const std::string& bytes, int64_t values) {
    BenchFile f;
    f.path = files.dir + "/" + name;
    write_file(f.path, bytes);
    f.bytes = int64_t(bytes.size());
    f.values = values;
    return f;
}

BenchFile make_dcop(long n) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"simulator", "bench"}});
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(2, "I", DT_DOUBLE, {{"key", "branch"}, {"units", "A"}});
    for (long i = 0; i < n; ++i) b.value("n" + std::to_string(i), i % 2 ? 2 : 1, double(i) * 0.5);
    return save("dcop.psf", b.build(), n);
}

BenchFile make_devices(long n) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}});
    b.struct_type(1, "mos",
                  {member(10, "vth", DT_DOUBLE), member(11, "id", DT_DOUBLE), member(12, "gm", DT_DOUBLE),
                   member(13, "region", DT_INT32)},
                  {{"key", "instance"}});
    const long devices = n / 4;
    for (long i = 0; i < devices; ++i)
        b.value("m" + std::to_string(i), 1, {0.4 + double(i) * 1e-6, 1e-3, 2e-3, int(i % 4)},
                {{"model", "nch"}});
    return save("devices.psf", b.build(), devices * 4);
}

// Header, types, sweep and trace sections of a swept file; the caller adds
// the values section.
PsfBuilder swept_frame(int64_t points, bool windowed) {
    PsfBuilder b;
    std::vector<Prop> header{{"PSF sweeps", 1}, {"PSF sweep points", int(points)}, {"PSF version", "1.0"}};
    if (windowed) {
        header.push_back({"PSF window size", kWindow});
        header.push_back({"PSF traces", kTraces});
    }
    b.header(header);
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.sweep(kSweepId, "time", 1);
    if (windowed) {
        std::vector<Ref> members;
        for (int k = 0; k < kTraces; ++k) members.emplace_back(kFirstTraceId + k, trace_name(k), 2);
        b.group(kGroupId, "all", members);
    } else {
        for (int k = 0; k < kTraces; ++k) b.trace(kFirstTraceId + k, trace_name(k), 2);
    }
    return b;
}

// The point data is written through the writer's low level: the builder's
// per-value objects would cost far more memory and time than the file itself
// at a million points.
BenchFile make_simple(int64_t points) {
    PsfBuilder b = swept_frame(points, false);
    b.raw_section(SEC_VALUES, [points](ByteWriter& w) {
        const size_t section = w.open(CH_SECTION);
        for (int64_t i = 0; i < points; ++i) {
            w.i32(CH_ITEM).i32(kSweepId).f64(sweep_value(i));
            for (int k = 0; k < kTraces; ++k) w.i32(CH_ITEM).i32(kFirstTraceId + k).f64(trace_value(i, k));
        }
        w.close(section);
    });
    return save("simple.psf", b.build(), 0);
}

BenchFile make_windowed(int64_t points) {
    PsfBuilder b = swept_frame(points, true);
    b.raw_section(SEC_VALUES, [points](ByteWriter& w) {
        const size_t section = w.open(CH_SECTION);
        w.i32(CH_ZEROPAD).u32(8).zeros(8);
        for (int64_t first = 0; first < points; first += kBlockPoints) {
            const int64_t m = std::min<int64_t>(kBlockPoints, points - first);
            w.i32(CH_ITEM).u32(uint32_t(m));
            for (int64_t i = first; i < first + m; ++i) w.f64(sweep_value(i));
            // Each window: padding at the front, the trace's m values at its end.
            for (int k = 0; k < kTraces; ++k) {
                w.zeros(size_t(kWindow - 8 * m));
                for (int64_t i = first; i < first + m; ++i) w.f64(trace_value(i, k));
            }
        }
        w.close(section);
    });
    return save("windowed.psf", b.build(), 0);
}

// The benchmarks measure nothing if the reader misreads the files.
void check_swept(const BenchFile& f) {
    psf::PSFReader reader(f.path);
    std::unique_ptr<psf::PSFVector> vec(reader.get_signal_vector(trace_name(7)));
    const auto& values = dynamic_cast<const psf::PSFVectorT<double>&>(*vec);
    if (int64_t(values.size()) != files.points || values.back() != trace_value(files.points - 1, 7))
        throw std::runtime_error("bench: " + f.path + " reads back wrong");
}

void make_files() {
    char dir[] = "/tmp/korvel-bench-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("bench: cannot make a temporary directory");
    files.dir = dir;
    const long values = env_count("KORVEL_BENCH_VALUES", 200000);
    files.points = env_count("KORVEL_BENCH_POINTS", 1000000);
    files.dcop = make_dcop(values);
    files.devices = make_devices(values);
    files.simple = make_simple(files.points);
    files.windowed = make_windowed(files.points);
    check_swept(files.simple);
    check_swept(files.windowed);
}

void remove_files() {
    for (const BenchFile* f : {&files.dcop, &files.devices, &files.simple, &files.windowed})
        std::remove(f->path.c_str());
    std::remove((files.dir + "/dump.txt").c_str());
    rmdir(files.dir.c_str());
}

const BenchFile& by_index(int64_t i) {
    switch (i) {
        case 0: return files.dcop;
        case 1: return files.devices;
        case 2: return files.simple;
        default: return files.windowed;
    }
}

const BenchFile& swept(int64_t i) { return i == 0 ? files.simple : files.windowed; }

void set_label(benchmark::State& state, const BenchFile& f) {
    state.SetLabel(f.path.substr(files.dir.size() + 1));
}

// ---- benchmarks -----------------------------------------------------------------

// Construction reads the file into memory and parses every section; a
// non-swept file also decodes every value, a swept one only its framing.
void BM_Open(benchmark::State& state) {
    const BenchFile& f = by_index(state.range(0));
    for (auto _ : state) {
        psf::PSFReader reader(f.path);
        benchmark::DoNotOptimize(&reader);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.SetItemsProcessed(state.iterations() * f.values);
    set_label(state, f);
}
BENCHMARK(BM_Open)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One trace of a swept file: one pass over the points that decodes only
// that trace (and the sweep parameter).
void BM_SignalVector(benchmark::State& state) {
    const BenchFile& f = swept(state.range(0));
    psf::PSFReader reader(f.path);
    for (auto _ : state) {
        std::unique_ptr<psf::PSFVector> vec(reader.get_signal_vector(trace_name(5)));
        benchmark::DoNotOptimize(vec.get());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.SetItemsProcessed(state.iterations() * files.points);
    set_label(state, f);
}
BENCHMARK(BM_SignalVector)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_SweepValues(benchmark::State& state) {
    const BenchFile& f = swept(state.range(0));
    psf::PSFReader reader(f.path);
    for (auto _ : state) {
        std::unique_ptr<psf::PSFVector> vec(reader.get_sweep_values());
        benchmark::DoNotOptimize(vec.get());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.SetItemsProcessed(state.iterations() * files.points);
    set_label(state, f);
}
BENCHMARK(BM_SweepValues)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The whole export: open, the sweep values and one pass per trace.
void BM_DumpPsf(benchmark::State& state) {
    const BenchFile& f = swept(state.range(0));
    const std::string dump = files.dir + "/dump.txt";
    for (auto _ : state) {
        if (!DumpPsf(f.path, dump)) {
            state.SkipWithError("DumpPsf failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.SetItemsProcessed(state.iterations() * files.points * (kTraces + 1));
    set_label(state, f);
}
BENCHMARK(BM_DumpPsf)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_ReadKivDcOp(benchmark::State& state) {
    const BenchFile& f = files.dcop;
    for (auto _ : state) {
        KivDcOpData data;
        std::string error;
        if (!ReadKivDcOp(f.path, data, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(data.values.data());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.SetItemsProcessed(state.iterations() * f.values);
}
BENCHMARK(BM_ReadKivDcOp)->Unit(benchmark::kMillisecond);

void BM_ReadKivDeviceInfo(benchmark::State& state) {
    const BenchFile& f = files.devices;
    for (auto _ : state) {
        KivDeviceInfoData data;
        std::string error;
        if (!ReadKivDeviceInfo(f.path, data, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(data.signals.data());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
    state.SetItemsProcessed(state.iterations() * f.values);
}
BENCHMARK(BM_ReadKivDeviceInfo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        make_files();
    } catch (const std::exception& e) {
        std::cerr << "bench_reader: " << e.what() << std::endl;
        remove_files();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_files();
    return 0;
}
