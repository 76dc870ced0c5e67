// pass_reference: the reference of the viewer's overview build in
// bench/bench_viewer.py, one pass by hand over a windowed file that
// write_swept_files wrote (blocks of kSweptBlockPoints points, the sweep's
// values and then one window per trace): positional reads of whole blocks,
// a few megabytes at a time, the sweep's and the first trace's big-endian
// doubles decoded, and per block of 128 points the trace's minimum and
// maximum and the x of its first point, as the overview keeps them. One
// thread; nothing of the reader's.
//
//   pass_reference PATH DATA_OFFSET POINTS TRACES
//
// prints the seconds the pass took and a checksum of what it kept.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "sweptfiles.h"

namespace {

double big_endian_double(const char* p) {
    uint64_t u;
    std::memcpy(&u, p, 8);
    u = __builtin_bswap64(u);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

constexpr int64_t kBlock = 128;  // the overview's finest block

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: pass_reference PATH DATA_OFFSET POINTS TRACES\n";
        return 2;
    }
    const int64_t offset = std::atoll(argv[2]);
    const int64_t n = std::atoll(argv[3]);
    const int64_t traces = std::atoll(argv[4]);
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0 || n <= 0 || traces <= 0) {
        std::cerr << "pass_reference: cannot read " << argv[1] << "\n";
        return 1;
    }
    const int64_t m0 = benchsupport::kSweptBlockPoints;
    const int64_t window = benchsupport::kSweptWindow;
    const int64_t block_bytes = 8 + m0 * 8 + traces * window;
    const int64_t per_read = std::max<int64_t>(1, (int64_t(4) << 20) / block_bytes);
    std::vector<char> buffer(static_cast<size_t>(per_read * block_bytes));
    std::vector<double> lo(static_cast<size_t>(n / kBlock)), hi(lo.size()),
        starts(static_cast<size_t>((n + kBlock - 1) / kBlock));
    std::vector<double> x(static_cast<size_t>(m0)), y(static_cast<size_t>(m0));
    const int64_t blocks = (n + m0 - 1) / m0;
    const auto t0 = std::chrono::steady_clock::now();
    double run_lo = NAN, run_hi = NAN;
    for (int64_t b = 0; b < blocks; b += per_read) {
        const int64_t count = std::min(per_read, blocks - b);
        const int64_t last_m = n - (blocks - 1) * m0;
        const int64_t bytes =
            (count - 1) * block_bytes + 8 + (b + count == blocks ? last_m : m0) * 8 + traces * window;
        if (::pread(fd, buffer.data(), size_t(bytes), off_t(offset + b * block_bytes)) != bytes) {
            std::cerr << "pass_reference: a short read\n";
            return 1;
        }
        for (int64_t k = 0; k < count; ++k) {
            const int64_t first = (b + k) * m0;
            const int64_t m = std::min(m0, n - first);
            const char* block = buffer.data() + k * block_bytes;
            const char* values = block + 8 + m * 8 + window - m * 8;  // the first trace's run
            for (int64_t i = 0; i < m; ++i) {
                x[size_t(i)] = big_endian_double(block + 8 + i * 8);
                y[size_t(i)] = big_endian_double(values + i * 8);
            }
            for (int64_t i = 0; i < m; ++i) {
                const int64_t point = first + i;
                if (point % kBlock == 0) {
                    starts[size_t(point / kBlock)] = x[size_t(i)];
                    run_lo = run_hi = NAN;
                }
                const double v = y[size_t(i)];
                if (v < run_lo || run_lo != run_lo) run_lo = v;
                if (v > run_hi || run_hi != run_hi) run_hi = v;
                if (point % kBlock == kBlock - 1) {
                    lo[size_t(point / kBlock)] = run_lo;
                    hi[size_t(point / kBlock)] = run_hi;
                }
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double sum = 0;
    for (size_t i = 0; i < lo.size(); i += 4096) sum += lo[i] + hi[i];
    for (size_t i = 0; i < starts.size(); i += 4096) sum += starts[i];
    ::close(fd);
    std::cout << seconds << " " << sum << "\n";
    return 0;
}
