// Files a simulation has not finished, on a large windowed file (400 MB by
// default: 2,457,600 points of 20 traces, KORVEL_BENCH_PARTIAL_POINTS and
// KORVEL_BENCH_PARTIAL_TRACES change it):
//   refresh        after 1 % more points were appended to a prefix, against
//                  opening the grown prefix again and reading all of it;
//                  and the bytes it read (the process's read count) against
//                  the bytes appended;
//   open prefix    opening the prefix of every point (no section table) and
//                  reading one trace, against the same on the complete file;
//   follow         psfdump --csv --follow on a file that grows a block at a
//                  time with pauses: how long after a block is written its
//                  rows are out (the median).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "sweptfiles.h"

namespace {

using benchsupport::Clock;
using benchsupport::seconds_since;

constexpr double kRefreshTarget = 0.05;    // x opening and reading the grown file
constexpr double kRefreshBytesX = 1.2;     // x the bytes appended
constexpr int64_t kRefreshSlack = 65536;   // + 64 KB
constexpr double kOpenPrefixTarget = 1.5;  // x the same on the complete file
constexpr double kFollowTarget = 0.5;      // seconds, median

// The bytes this process has read so far (read, pread and the like).
int64_t bytes_read_so_far() {
    std::ifstream in("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

std::string read_range(const std::string& path, int64_t from, int64_t to) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(from);
    std::string out(size_t(to - from), '\0');
    in.read(&out[0], std::streamsize(out.size()));
    if (!in) throw std::runtime_error("bench: cannot read " + path);
    return out;
}

void write_at(const std::string& path, const std::string& bytes, int64_t at) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) throw std::runtime_error("bench: cannot open " + path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(at + int64_t(done)));
        if (n <= 0) throw std::runtime_error("bench: cannot write " + path);
        done += size_t(n);
    }
    ::close(fd);
}

void truncate_to(const std::string& path, int64_t size) {
    if (::truncate(path.c_str(), off_t(size)) != 0)
        throw std::runtime_error("bench: cannot truncate " + path);
}

struct Files {
    std::string whole;    // the complete file
    std::string prefix;   // a prefix of every point (no table, no trailer)
    std::string growing;  // 99 % of the points, grown to every point in each round
    int64_t points = 0;
    int traces = 0;
    int64_t data_offset = 0;
    int64_t block_bytes = 0;
    int64_t values_end = 0;  // where the table starts
    int64_t cut99 = 0;       // the end of the blocks of 99 % of the points
    int64_t points99 = 0;
    std::string appended;  // the bytes from cut99 to values_end
};

Files make_files(const benchsupport::ScratchDir& dir, int64_t points, int traces) {
    Files f;
    f.points = points;
    f.traces = traces;
    f.whole = dir.file("whole.psf");
    const benchsupport::SweptImage image = benchsupport::write_swept_file(f.whole, true, points, traces);
    f.data_offset = image.data_offset;
    f.block_bytes = 8 + benchsupport::kSweptBlockPoints * 8 + int64_t(traces) * benchsupport::kSweptWindow;
    const std::string tail = read_range(f.whole, image.bytes - 4, image.bytes);
    f.values_end = benchsupport::be_i32(tail.data());
    const int64_t blocks = points / benchsupport::kSweptBlockPoints;
    const int64_t blocks99 = blocks * 99 / 100;
    f.cut99 = f.data_offset + blocks99 * f.block_bytes;
    f.points99 = blocks99 * benchsupport::kSweptBlockPoints;
    f.prefix = dir.file("prefix.psf");
    benchsupport::write_file(f.prefix, read_range(f.whole, 0, f.values_end));
    f.growing = dir.file("growing.psf");
    benchsupport::write_file(f.growing, read_range(f.whole, 0, f.cut99));
    f.appended = read_range(f.whole, f.cut99, f.values_end);
    return f;
}

std::unique_ptr<psf::PSFReader> open_partial(const std::string& path) {
    return psf::PSFReader::open_any(path, psf::OpenOptions{true});
}

void refresh(benchmark::State& state, const Files* f) {
    double reader = 0, reference = 0;
    int64_t read = 0;
    for (auto _ : state) {
        truncate_to(f->growing, f->cut99);
        auto follower = open_partial(f->growing);
        if (follower->npoints() != f->points99) throw std::runtime_error("bench: the prefix reads wrong");
        write_at(f->growing, f->appended, f->cut99);
        // The reference first: the grown file opened again and read whole.
        auto t0 = Clock::now();
        {
            auto again = open_partial(f->growing);
            auto all = again->get_signal_vectors(again->get_signal_names());
            benchmark::DoNotOptimize(all.data());
        }
        reference += seconds_since(t0);
        const int64_t before = bytes_read_so_far();
        t0 = Clock::now();
        const int64_t more = follower->refresh();
        const double s = seconds_since(t0);
        read += bytes_read_so_far() - before;
        reader += s;
        state.SetIterationTime(s);
        if (more != f->points - f->points99)
            throw std::runtime_error("bench: refresh found the wrong points");
    }
    const int64_t rounds = int64_t(state.iterations());
    benchsupport::report_ratio(state, "refresh after 1 % appended", reference > 0 ? reader / reference : 0,
                               kRefreshTarget);
    const double appended = double(f->appended.size());
    benchsupport::report_value("refresh after 1 % appended (bytes read)",
                               rounds ? double(read / rounds) / 1e6 : 0, "MB",
                               (kRefreshBytesX * appended + double(kRefreshSlack)) / 1e6);
    state.counters["appended_MB"] = appended / 1e6;
}

void open_prefix(benchmark::State& state, const Files* f) {
    benchsupport::Versus versus;
    const std::string name = benchsupport::swept_trace_name(f->traces / 2);
    for (auto _ : state)
        versus.iteration(
            state,
            [&] {
                auto reader = psf::PSFReader::open_any(f->whole);
                return reader->get_signal_vector(name);
            },
            [&] {
                auto reader = open_partial(f->prefix);
                return reader->get_signal_vector(name);
            });
    auto check = open_partial(f->prefix);
    if (check->complete() || check->npoints() != f->points)
        throw std::runtime_error("bench: the prefix of every point reads wrong");
    benchsupport::report_ratio(state, "open prefix + one trace", versus.ratio(), kOpenPrefixTarget);
}

// psfdump --csv --follow as a child; its standard output read as it comes.
class Follower {
public:
    Follower(const std::string& psfdump, const std::string& file) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("bench: pipe");
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            close(fds[0]);
            close(fds[1]);
            execl(psfdump.c_str(), psfdump.c_str(), "--csv", "--follow", file.c_str(), "--timeout", "60",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Follower() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out);
    }
    // Reads until `rows` rows (and the header) are out; false after 30 s.
    bool wait_for_rows(int64_t rows) {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (lines < rows + 1) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buffer[1 << 16];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return false;
            lines += std::count(buffer, buffer + n, '\n');
        }
        return true;
    }

private:
    pid_t pid = -1;
    int out = -1;
    int64_t lines = 0;
};

void follow(benchmark::State& state, const std::string* psfdump, const benchsupport::ScratchDir* dir) {
    // A smaller file: the follower writes every row of every block.
    const int64_t blocks = 40;
    const std::string whole = dir->file("follow-whole.psf");
    const benchsupport::SweptImage image =
        benchsupport::write_swept_file(whole, true, blocks * benchsupport::kSweptBlockPoints, 4);
    const int64_t block_bytes = 8 + benchsupport::kSweptBlockPoints * 8 + 4 * benchsupport::kSweptWindow;
    std::vector<double> latencies;
    for (auto _ : state) {
        const std::string file = dir->file("follow.psf");
        benchsupport::write_file(file, read_range(whole, 0, image.data_offset + block_bytes));
        Follower follower(*psfdump, file);
        if (!follower.wait_for_rows(benchsupport::kSweptBlockPoints))
            throw std::runtime_error("bench: psfdump --follow wrote no rows");
        double total = 0;
        for (int64_t b = 1; b < blocks; ++b) {
            // A pause, as a simulator's between its blocks.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const int64_t at = image.data_offset + b * block_bytes;
            write_at(file, read_range(whole, at, at + block_bytes), at);
            const auto written = Clock::now();
            if (!follower.wait_for_rows((b + 1) * benchsupport::kSweptBlockPoints))
                throw std::runtime_error("bench: psfdump --follow missed a block");
            const double s = seconds_since(written);
            latencies.push_back(s);
            total += s;
        }
        state.SetIterationTime(total / double(blocks - 1));
    }
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    state.counters["median_s"] = median;
    benchsupport::report_value("psfdump --csv --follow, rows out after (median)", median, "s", kFollowTarget);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        benchsupport::ScratchDir dir;
        const long points = benchsupport::env_count("KORVEL_BENCH_PARTIAL_POINTS", 2457600);
        const long traces = benchsupport::env_count("KORVEL_BENCH_PARTIAL_TRACES", 20);
        const int64_t whole_blocks = std::max<int64_t>(100, points / benchsupport::kSweptBlockPoints);
        const Files files = make_files(dir, whole_blocks * benchsupport::kSweptBlockPoints, int(traces));
        const std::string psfdump = PSFDUMP_PATH;
        benchmark::RegisterBenchmark("refresh/1% appended", refresh, &files)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("open_prefix/one trace", open_prefix, &files)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("follow/psfdump --csv --follow", follow, &psfdump, &dir)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchsupport::run_and_report();
    } catch (const std::exception& e) {
        std::cerr << "bench_partial: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
