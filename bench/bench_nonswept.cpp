// Benchmarks of the reader on large non-swept files (the swept ones are in
// bench_swept.cpp).
//
// The files are written at start-up by our own writer (testkit/) into a
// scratch directory and removed at exit:
//   dcop.psf      KORVEL_BENCH_VALUES doubles (default 200000)
//   devices.psf   KORVEL_BENCH_VALUES / 4 structs of 4 members
// Opening a non-swept file decodes every value, so the reference read of the
// file is reported beside the open for comparison.
//
// Bytes processed is the size of the file for every benchmark that reads or
// walks the whole file; items are the values decoded.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "exports/korvel.h"
#include "psf/reader.h"
#include "psfwriter.h"

namespace {

using namespace psftest;

struct BenchFile {
    std::string label;
    std::string path;
    int64_t bytes = 0;
    int64_t values = 0;  // values (or struct members) an open decodes
};

BenchFile save(const benchsupport::ScratchDir& dir, const std::string& label, const std::string& bytes,
               int64_t values) {
    BenchFile f;
    f.label = label;
    f.path = dir.file(label + ".psf");
    benchsupport::write_file(f.path, bytes);
    f.bytes = int64_t(bytes.size());
    f.values = values;
    return f;
}

BenchFile make_dcop(const benchsupport::ScratchDir& dir, long n) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"simulator", "bench"}});
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(2, "I", DT_DOUBLE, {{"key", "branch"}, {"units", "A"}});
    for (long i = 0; i < n; ++i) b.value("n" + std::to_string(i), i % 2 ? 2 : 1, double(i) * 0.5);
    return save(dir, "dcop", b.build(), n);
}

BenchFile make_devices(const benchsupport::ScratchDir& dir, long n) {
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
    return save(dir, "devices", b.build(), devices * 4);
}

// Construction reads the file and decodes every value of it; the reference
// is reading the file into one buffer with one read call.
void open_file(benchmark::State& state, const BenchFile* f) {
    benchsupport::Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return benchsupport::read_file_once(f->path); },
            [&] { return std::make_unique<psf::PSFReader>(f->path); });
    state.SetBytesProcessed(int64_t(state.iterations()) * f->bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * f->values);
    benchsupport::report_ratio(state, "open " + f->label, versus.ratio(), 0);
}

void read_dcop(benchmark::State& state, const BenchFile* f) {
    for (auto _ : state) {
        KivDcOpData data;
        std::string error;
        if (!ReadKivDcOp(f->path, data, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(data.values.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f->bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * f->values);
}

void read_device_info(benchmark::State& state, const BenchFile* f) {
    for (auto _ : state) {
        KivDeviceInfoData data;
        std::string error;
        if (!ReadKivDeviceInfo(f->path, data, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(data.signals.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f->bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * f->values);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        benchsupport::ScratchDir dir;
        const long values = benchsupport::env_count("KORVEL_BENCH_VALUES", 200000);
        const BenchFile dcop = make_dcop(dir, values);
        const BenchFile devices = make_devices(dir, values);
        for (const BenchFile* f : {&dcop, &devices})
            benchmark::RegisterBenchmark(("open/" + f->label).c_str(), open_file, f)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ReadKivDcOp/dcop", read_dcop, &dcop)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ReadKivDeviceInfo/devices", read_device_info, &devices)
            ->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        benchsupport::print_targets();
    } catch (const std::exception& e) {
        std::cerr << "bench_nonswept: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
