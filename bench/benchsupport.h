// What the benchmark programs share: a scratch directory for the large files
// they write, the plain reference reads they are measured against, and the
// table of measured ratios and peaks (heapcount.h) against their targets that
// each program prints at its end.
//
// A benchmark that has a reference times both in every iteration, the
// reference first, so that both see the same machine state; the reported time
// is the reader's (manual time), and the counter "x_ref" is the reader's total
// time over the reference's total time.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace benchsupport {

// A fresh directory under /tmp, removed with everything in it at exit.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `bytes` to `path`; throws std::runtime_error on failure.
void write_file(const std::string& path, const std::string& bytes);

// The reference for opening a file: one buffer of its size and one read call.
struct FileBytes {
    std::unique_ptr<char[]> data;
    int64_t size = 0;
};
FileBytes read_file_once(const std::string& path);

// Big-endian words of a file in memory, for the reference loops (which
// decode the bytes themselves, knowing the layout the file was written with).
inline uint32_t be_u32(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return __builtin_bswap32(word);
}
inline int32_t be_i32(const char* p) { return int32_t(be_u32(p)); }
inline double be_double(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    word = __builtin_bswap64(word);
    double value;
    std::memcpy(&value, &word, 8);
    return value;
}

// A positive count from the environment, or `fallback`.
long env_count(const char* name, long fallback);

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sums the reader's and the reference's time over a benchmark's iterations.
class Versus {
public:
    // One iteration: runs and times the reference, then the reader, and sets
    // the iteration's time to the reader's. Each returns what it made, which
    // is freed after its timing: the reference's before the reader runs.
    template <typename Reference, typename Reader>
    void iteration(benchmark::State& state, Reference&& reference, Reader&& reader) {
        auto t0 = Clock::now();
        {
            auto expected = reference();
            reference_ += seconds_since(t0);
            benchmark::DoNotOptimize(&expected);
        }
        t0 = Clock::now();
        auto got = reader();
        const double s = seconds_since(t0);
        benchmark::DoNotOptimize(&got);
        reader_ += s;
        state.SetIterationTime(s);
    }
    double ratio() const { return reference_ > 0 ? reader_ / reference_ : 0; }

private:
    double reader_ = 0;
    double reference_ = 0;
};

// Sets the counter "x_ref" and records the ratio against its target (0: no
// target) for the table at the end; a later run of the same name replaces it.
void report_ratio(benchmark::State& state, const std::string& name, double ratio, double target);
// Sets the counters "peak_MB" and "peak_x" (peak over `base` bytes) and
// records the peak against its target: at most target_x * base + slack_bytes.
void report_peak(benchmark::State& state, const std::string& name, int64_t peak, int64_t base,
                 double target_x, int64_t slack_bytes);

// Records a figure in its own unit (seconds, MB) against a limit (0: none)
// for the table at the end.
void report_value(const std::string& name, double value, const std::string& unit, double limit);

// Prints every recorded ratio and peak with its target; returns whether all
// targets were met.
bool print_targets();

// Runs the registered benchmarks, then prints the table of print_targets.
void run_and_report();

}  // namespace benchsupport
