#include "pyramid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "psf/workerpool.h"

namespace korvel_py::pyramid {

namespace {

// What one range of blocks found, joined in order afterwards.
struct Range {
    bool any = false;  // a point at all
    double first_x = 0, last_x = 0;
    bool rising = true, falling = true;
    double xmin = std::numeric_limits<double>::quiet_NaN();
    double xmax = std::numeric_limits<double>::quiet_NaN();
};

// v into the running minimum and maximum, NaN skipped.
inline void extend(double v, double& lo, double& hi) {
    if (v < lo || lo != lo) lo = v;
    if (v > hi || hi != hi) hi = v;
}

}  // namespace

Pass build(int64_t n, int64_t block, int64_t run, int threads, const ReadRun& read, int64_t* progress) {
    if (n < 0 || block <= 0 || run < block || run % block != 0 || threads < 1)
        throw std::invalid_argument("a pyramid of a negative count or blocks that do not divide the runs");
    Pass pass;
    const int64_t blocks = (n + block - 1) / block;
    const int64_t whole = n / block;
    pass.starts.resize(static_cast<size_t>(blocks));
    pass.lo.resize(static_cast<size_t>(whole));
    pass.hi.resize(static_cast<size_t>(whole));
    const int count = int(std::max<int64_t>(1, std::min<int64_t>(threads, blocks)));
    std::vector<Range> ranges(static_cast<size_t>(count));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto work = [&](int t) {
        Range& r = ranges[size_t(t)];
        const int64_t from = blocks * t / count * block;
        const int64_t to = std::min(n, blocks * (t + 1) / count * block);
        std::vector<double> x(static_cast<size_t>(std::min(run, std::max<int64_t>(0, to - from))));
        std::vector<double> y(x.size());
        for (int64_t at = from; at < to; at += run) {
            const int64_t m = std::min(run, to - at);
            read(at, m, x.data(), y.data());
            for (int64_t i = 0; i < m; ++i) {
                const double v = x[size_t(i)];
                if (!r.any) {
                    r.any = true;
                    r.first_x = v;
                } else {
                    const double d = v - r.last_x;
                    r.rising = r.rising && d >= 0;
                    r.falling = r.falling && d <= 0;
                }
                r.last_x = v;
                if (std::isfinite(v)) extend(v, r.xmin, r.xmax);
            }
            // `at` is a block boundary: the run holds whole blocks but at the end.
            for (int64_t b = 0; b * block < m; ++b) {
                const int64_t k = at / block + b;
                pass.starts[size_t(k)] = x[size_t(b * block)];
                if (k >= whole) continue;
                double lo = nan, hi = nan;
                const double* values = y.data() + b * block;
                for (int64_t i = 0; i < block; ++i) extend(values[i], lo, hi);
                pass.lo[size_t(k)] = lo;
                pass.hi[size_t(k)] = hi;
            }
            if (progress) __atomic_fetch_add(progress, m, __ATOMIC_RELAXED);
        }
    };
    psf::run_tasks(count, work);
    // The ranges in order: the sweep's direction across their boundaries too.
    bool rising = true, falling = true, any = false;
    double last = 0;
    pass.xmin = pass.xmax = nan;
    for (const Range& r : ranges) {
        if (!r.any) continue;
        if (any) {
            const double d = r.first_x - last;
            rising = rising && d >= 0;
            falling = falling && d <= 0;
        }
        rising = rising && r.rising;
        falling = falling && r.falling;
        last = r.last_x;
        any = true;
        if (r.xmin == r.xmin) extend(r.xmin, pass.xmin, pass.xmax);
        if (r.xmax == r.xmax) extend(r.xmax, pass.xmin, pass.xmax);
    }
    pass.direction = rising ? 1 : falling ? -1 : 0;
    return pass;
}

}  // namespace korvel_py::pyramid
