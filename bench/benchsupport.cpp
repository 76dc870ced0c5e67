/*
 * Gives the benchmark programs their input files and collects their results for one closing table.
 * Files are written into a temporary directory that lives as long as its ScratchDir, then read
 * back whole. While benchmarks run, the report functions store measurements under a name in one
 * shared map; run_and_report runs the registered benchmarks and then prints that map, so results
 * must be recorded from within the benchmarks or before it is called.
 */
#include "benchsupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchsupport {

// ---- files -------------------------------------------------------------------------

ScratchDir::ScratchDir() {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // made.
    char dir[] = "/tmp/korvel-bench-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("bench: cannot make a temporary directory");
    path_ = dir;
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    // The error_code overload reports failure without throwing, which matters in a destructor that
    // may run while an exception unwinds.
    std::filesystem::remove_all(path_, error);
    if (error) std::cerr << "bench: could not remove " << path_ << ": " << error.message() << "\n";
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("bench: cannot write " + path);
}

FileBytes read_file_once(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("bench: cannot open " + path);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        throw std::runtime_error("bench: cannot stat " + path);
    }
    FileBytes f;
    f.size = int64_t(st.st_size);
    // Left uninitialised on purpose: zeroing the buffer would touch every byte once more and add
    // to the timed cost.
    f.data.reset(new char[size_t(f.size)]);
    const ssize_t got = ::read(fd, f.data.get(), size_t(f.size));
    ::close(fd);
    // One read call must deliver the whole file; a partial count is an error here and is not
    // resumed. An empty file passes with 0 == 0.
    if (got != ssize_t(f.size)) throw std::runtime_error("bench: short read of " + path);
    return f;
}

long env_count(const char* name, long fallback) {
    const char* text = std::getenv(name);
    // Unset and empty both mean the fallback. Text without leading digits parses as 0 and is
    // rejected below, as are zero and negatives.
    if (!text || !*text) return fallback;
    const long v = std::strtol(text, nullptr, 10);
    if (v <= 0) throw std::runtime_error(std::string(name) + " must be a positive count");
    return v;
}

// ---- targets -----------------------------------------------------------------------------

namespace {

struct Target {
    std::string what;  // "time" or "peak"
    double value = 0;
    double limit = 0;  // 0: reported, no target
    std::string unit;
    bool met = true;
};

// Keyed by name, so when a benchmark function is run again the later result replaces the earlier
// one, and the table comes out sorted by name.
std::map<std::string, Target>& targets() {
    static std::map<std::string, Target> all;
    return all;
}

}  // namespace

void report_ratio(benchmark::State& state, const std::string& name, double ratio, double target) {
    state.counters["x_ref"] = ratio;
    Target t;
    t.what = "time";
    t.value = ratio;
    t.limit = target;
    t.unit = "x reference";
    t.met = target <= 0 || ratio <= target;
    targets()[name + " (time)"] = t;
}

void report_peak(benchmark::State& state, const std::string& name, int64_t peak, int64_t base,
                 double target_x, int64_t slack_bytes) {
    const double x = base > 0 ? double(peak) / double(base) : 0;
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["peak_x"] = x;
    Target t;
    t.what = "peak";
    t.value = x;
    // The slack is turned into a multiple of the base so the table can show one limit: target 1.5
    // with 5 MB slack over 100 MB gives 1.55.
    t.limit = target_x > 0 && base > 0 ? target_x + double(slack_bytes) / double(base) : 0;
    t.unit = "x base";
    t.met = target_x <= 0 || double(peak) <= target_x * double(base) + double(slack_bytes);
    targets()[name + " (peak)"] = t;
}

void report_value(const std::string& name, double value, const std::string& unit, double limit) {
    Target t;
    t.what = unit;
    t.value = value;
    t.limit = limit;
    t.unit = unit;
    t.met = limit <= 0 || value <= limit;
    targets()[name] = t;
}

bool print_targets() {
    if (targets().empty()) return true;
    bool all_met = true;
    std::cout << "\nMeasured ratios (reader over reference, in the same run) and targets:\n";
    for (const auto& entry : targets()) {
        const Target& t = entry.second;
        std::cout << "  " << std::left << std::setw(58) << entry.first << std::right << std::fixed
                  << std::setprecision(3) << std::setw(8) << t.value << " " << t.unit;
        if (t.limit > 0) {
            std::cout << "   target <= " << std::setprecision(3) << t.limit
                      << (t.met ? "   met" : "   MISSED");
        }
        std::cout << "\n";
        // Entries without a target have met set to true, so they never affect the verdict.
        all_met = all_met && t.met;
    }
    std::cout << (all_met ? "All targets met.\n" : "Some targets missed.\n");
    return all_met;
}

void run_and_report() {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_targets();
}

}  // namespace benchsupport
