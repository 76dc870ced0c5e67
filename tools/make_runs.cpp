// make_runs: a folder of generated runs of one transient, as a Monte Carlo
// study leaves them, written by our own writer (testkit/).
//
//   make_runs DIR COUNT POINTS TRACES [SEED [simple|windowed [family]]]
//
// Writes DIR/run_00000.psf ... DIR/run_<COUNT-1>.psf: swept files of POINTS
// points (sweep "time", 1 ns apart, units "s") and TRACES double traces in
// the simple layout (16 bytes a value) or the windowed one (windows of 4096
// bytes, all traces in the group "all": 8 bytes a value). The first trace,
// "out" (units "V"), is a step response gain * (1 - exp(-t / tau)) whose
// gain and tau vary from run to run; the others, "n1", "n2", ..., are
// k + out / (k + 1). Each run's variation comes from a generator seeded with
// SEED (default 1) and the run's number, so the same command writes the same
// files. The header holds "run", "seed", "gain" and "tau" besides the usual
// properties.
//
// With "family", DIR is also a results directory of one Monte Carlo
// analysis, as a simulator leaves it: its index logFile lists "mc1" (type
// "montecarlo", file mc1.mc, a non-swept file holding "iterations") and
// then each run as a member of its family: "mc1-00001_tran-tran" (parent
// "mc1", file run_00000.psf), and so on.
//
// Files are written by several threads at once; the last line printed is
// the number of files and bytes written.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "psfwriter.h"
#include "resultsdir.h"

using namespace psftest;

namespace {

constexpr int32_t kSweepId = 10;
constexpr int32_t kFirstTraceId = 100;
constexpr int32_t kGroupId = 20;
constexpr int kWindow = 4096;
constexpr int kBlockPoints = kWindow / 8;

std::string trace_name(int k) { return k == 0 ? "out" : "n" + std::to_string(k); }

std::string run_path(const std::string& dir, int run) {
    char name[32];
    std::snprintf(name, sizeof name, "run_%05d.psf", run);
    return dir + "/" + name;
}

// Writes one run; returns its size in bytes.
size_t write_run(const std::string& dir, int run, int points, int traces, long long seed, bool windowed) {
    std::mt19937_64 rng(uint64_t(seed) * 1000003u + uint64_t(run));
    std::normal_distribution<double> spread(0.0, 1.0);
    const double gain = 1.0 + 0.05 * spread(rng);
    const double tau = (0.2 + 0.02 * spread(rng)) * points * 1e-9;

    auto value = [&](int i, int k) {
        const double out = gain * (1.0 - std::exp(-(i * 1e-9) / tau));
        return k == 0 ? out : k + out / (k + 1);
    };
    std::vector<Prop> header{
        {"PSF sweeps", 1}, {"PSF sweep points", points}, {"PSF version", "1.00"}, {"analysis name", "tran"},
        {"run", run},      {"seed", int(seed)},          {"gain", gain},          {"tau", tau}};
    if (windowed) {
        header.push_back({"PSF window size", kWindow});
        header.push_back({"PSF traces", traces});
    }
    PsfBuilder b;
    b.header(header);
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.sweep(kSweepId, "time", 1);
    if (windowed) {
        std::vector<Ref> members;
        for (int k = 0; k < traces; ++k) members.emplace_back(kFirstTraceId + k, trace_name(k), 2);
        b.group(kGroupId, "all", members);
    } else {
        for (int k = 0; k < traces; ++k) b.trace(kFirstTraceId + k, trace_name(k), 2);
    }
    // The points through the writer's low level: its per-value objects would
    // cost far more than the bytes at thousands of runs.
    b.raw_section(SEC_VALUES, [&](ByteWriter& w) {
        const size_t section = w.open(CH_SECTION);
        if (windowed) {
            w.i32(CH_ZEROPAD).u32(8).zeros(8);
            for (int first = 0; first < points; first += kBlockPoints) {
                const int m = std::min(kBlockPoints, points - first);
                w.i32(CH_ITEM).u32(uint32_t(m));
                for (int i = first; i < first + m; ++i) w.f64(i * 1e-9);
                // Each window: padding at the front, the trace's m values at its end.
                for (int k = 0; k < traces; ++k) {
                    w.zeros(size_t(kWindow - 8 * m));
                    for (int i = first; i < first + m; ++i) w.f64(value(i, k));
                }
            }
        } else {
            for (int i = 0; i < points; ++i) {
                w.i32(CH_ITEM).i32(kSweepId).f64(i * 1e-9);
                for (int k = 0; k < traces; ++k) w.i32(CH_ITEM).i32(kFirstTraceId + k).f64(value(i, k));
            }
        }
        w.close(section);
    });
    const std::string bytes = b.build();
    write_file(run_path(dir, run), bytes);
    return bytes.size();
}

// The index of the family of runs, and the Monte Carlo analysis's own file.
void write_family(const std::string& dir, int count) {
    std::vector<std::pair<IndexEntry, std::string>> entries;
    IndexEntry parent{"mc1", "montecarlo", "mc1.mc"};
    parent.description = "Monte Carlo Analysis `mc1'";
    PsfBuilder summary;
    summary.header({{"PSF sweeps", 0}, {"PSF version", "1.00"}, {"analysis name", "mc1"}});
    summary.type(1, "count", DT_INT32, {{"key", "node"}});
    summary.value("iterations", 1, count);
    entries.emplace_back(parent, summary.build());
    for (int run = 0; run < count; ++run) {
        char name[40];
        std::snprintf(name, sizeof name, "mc1-%05d_tran-tran", run + 1);
        IndexEntry member{name, "tran", run_path("", run).substr(1)};
        member.parent = "mc1";
        member.sweep_variables = {"time"};
        member.data_type = "swept_scalar";
        entries.emplace_back(member, "");  // written already
    }
    write_results_directory(dir, entries);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 8) {
        std::cerr << "usage: make_runs DIR COUNT POINTS TRACES [SEED [simple|windowed [family]]]\n";
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    const int points = std::atoi(argv[3]);
    const int traces = std::atoi(argv[4]);
    const long long seed = argc >= 6 ? std::atoll(argv[5]) : 1;
    const std::string layout = argc >= 7 ? argv[6] : "simple";
    const bool family = argc == 8 && std::string(argv[7]) == "family";
    if (argc == 8 && !family) {
        std::cerr << "make_runs: the last argument is family, not " << argv[7] << "\n";
        return 2;
    }
    const bool windowed = layout == "windowed";
    if (!windowed && layout != "simple") {
        std::cerr << "make_runs: the layout is simple or windowed, not " << layout << "\n";
        return 2;
    }
    if (count <= 0 || points <= 0 || traces <= 0) {
        std::cerr << "make_runs: COUNT, POINTS and TRACES must be positive\n";
        return 2;
    }
    std::atomic<int> next{0};
    std::atomic<unsigned long long> total{0};
    std::mutex failed_mutex;
    std::string failed;
    auto work = [&] {
        for (int run = next++; run < count; run = next++) {
            try {
                total += write_run(dir, run, points, traces, seed, windowed);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(failed_mutex);
                if (failed.empty()) failed = run_path(dir, run) + ": " + e.what();
                next = count;
            }
        }
    };
    const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    if (!failed.empty()) {
        std::cerr << "make_runs: " << failed << "\n";
        return 1;
    }
    if (family) {
        try {
            write_family(dir, count);
        } catch (const std::exception& e) {
            std::cerr << "make_runs: " << dir << "/logFile: " << e.what() << "\n";
            return 1;
        }
    }
    std::cout << count << " runs, " << total.load() << " bytes in " << dir << "\n";
    return 0;
}
