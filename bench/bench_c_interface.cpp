// Benchmark of the C interface (exports/korvel_c.h) on the large windowed
// file of bench_swept (KORVEL_BENCH_POINTS points, default 1000000, x
// KORVEL_BENCH_TRACES double traces, default 20; 4096-byte windows), written
// at start-up by our own writer into a scratch directory and removed at exit.
//
//   one trace  korvel_read_signal of the middle trace into a buffer the
//              caller allocates, against the C++ reader's own query for it on
//              a reader opened the same way (PSFReader::open_any):
//                - get_signal_vector, the query a C++ front-end asks;
//                - get_signal_words, the decode the C interface itself uses,
//                  which leaves only what the interface adds (the name's
//                  lookup and one copy into the caller's buffer).
//   every trace  korvel_read_signals of all traces against get_signal_words
//              of all of them (no target: for the Octave benchmark).
// Both sides of a ratio are timed in the same iterations; the ratio is the
// interface's time over the reference's.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "exports/korvel_c.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "sweptfiles.h"

namespace {

using benchsupport::Versus;

constexpr double kOneTraceTarget = 1.05;

struct File {
    std::string label;
    std::string path;
    int64_t points = 0;
    int traces = 0;
};

struct Handle {
    korvel_file* f = nullptr;
    explicit Handle(const std::string& path) {
        if (korvel_open(path.c_str(), &f) != KORVEL_OK)
            throw std::runtime_error(std::string("bench: korvel_open: ") + korvel_last_error());
    }
    ~Handle() { korvel_close(f); }
};

std::unique_ptr<double[]> read_signal(korvel_file* f, const std::string& name, int64_t n) {
    std::unique_ptr<double[]> out(new double[size_t(n)]);
    if (korvel_read_signal(f, name.c_str(), out.get(), nullptr, size_t(n)) != KORVEL_OK)
        throw std::runtime_error(std::string("bench: korvel_read_signal: ") + korvel_last_error());
    return out;
}

// The interface reads what the reader reads.
void check(const File& file) {
    Handle h(file.path);
    const auto reader = psf::PSFReader::open_any(file.path);
    const std::string name = benchsupport::swept_trace_name(file.traces / 2);
    const std::unique_ptr<double[]> got = read_signal(h.f, name, file.points);
    const auto vec = reader->get_signal_vector(name);
    const auto* want = dynamic_cast<const psf::PSFVectorT<double>*>(vec.get());
    if (!want || int64_t(want->std::vector<double>::size()) != file.points)
        throw std::runtime_error("bench: the reader returned no vector of doubles");
    for (int64_t i = 0; i < file.points; ++i)
        if (got[size_t(i)] != (*want)[size_t(i)])
            throw std::runtime_error("bench: " + name + " reads back wrong");
}

void one_trace_vs_vector(benchmark::State& state, const File* file) {
    Handle h(file->path);
    const auto reader = psf::PSFReader::open_any(file->path);
    const std::string name = benchsupport::swept_trace_name(file->traces / 2);
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reader->get_signal_vector(name); },
            [&] { return read_signal(h.f, name, file->points); });
    state.SetItemsProcessed(int64_t(state.iterations()) * file->points);
    benchsupport::report_ratio(state, "korvel_read_signal vs get_signal_vector " + file->label,
                               versus.ratio(), kOneTraceTarget);
}

void one_trace_vs_words(benchmark::State& state, const File* file) {
    Handle h(file->path);
    const auto reader = psf::PSFReader::open_any(file->path);
    const std::string name = benchsupport::swept_trace_name(file->traces / 2);
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reader->get_signal_words({name}); },
            [&] { return read_signal(h.f, name, file->points); });
    state.SetItemsProcessed(int64_t(state.iterations()) * file->points);
    benchsupport::report_ratio(state, "korvel_read_signal vs get_signal_words " + file->label, versus.ratio(),
                               kOneTraceTarget);
}

void every_trace(benchmark::State& state, const File* file) {
    Handle h(file->path);
    const auto reader = psf::PSFReader::open_any(file->path);
    std::vector<std::string> names;
    for (int k = 0; k < file->traces; ++k) names.push_back(benchsupport::swept_trace_name(k));
    std::vector<const char*> c_names;
    for (const std::string& n : names) c_names.push_back(n.c_str());
    Versus versus;
    for (auto _ : state)
        versus.iteration(
            state, [&] { return reader->get_signal_words(names); },
            [&] {
                std::vector<std::unique_ptr<double[]>> out;
                std::vector<double*> ptrs;
                for (size_t k = 0; k < names.size(); ++k) {
                    out.emplace_back(new double[size_t(file->points)]);
                    ptrs.push_back(out.back().get());
                }
                if (korvel_read_signals(h.f, c_names.data(), c_names.size(), ptrs.data(), nullptr,
                                        size_t(file->points)) != KORVEL_OK)
                    throw std::runtime_error(std::string("bench: korvel_read_signals: ") +
                                             korvel_last_error());
                return out;
            });
    state.SetItemsProcessed(int64_t(state.iterations()) * file->points * file->traces);
    benchsupport::report_ratio(state, "korvel_read_signals vs get_signal_words, every trace " + file->label,
                               versus.ratio(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        benchsupport::ScratchDir dir;
        File file;
        file.points = benchsupport::env_count("KORVEL_BENCH_POINTS", 1000000);
        file.traces = int(benchsupport::env_count("KORVEL_BENCH_TRACES", 20));
        file.label = "windowed " + std::to_string(file.points) + "x" + std::to_string(file.traces);
        file.path = dir.file("windowed.psf");
        benchsupport::write_swept_file(file.path, true, file.points, file.traces);
        check(file);
        benchmark::RegisterBenchmark(("c_one_trace_vs_vector/" + file.label).c_str(), one_trace_vs_vector,
                                     &file)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("c_one_trace_vs_words/" + file.label).c_str(), one_trace_vs_words,
                                     &file)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("c_every_trace/" + file.label).c_str(), every_trace, &file)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchsupport::run_and_report();
    } catch (const std::exception& e) {
        std::cerr << "bench_c_interface: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
