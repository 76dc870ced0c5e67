/*
 * Reduces a long trace to the minimum and maximum of fixed-size blocks in one threaded pass, then
 * draws views from those blocks instead of the points. build gives each task its own range of
 * blocks, so tasks fill separate elements of the shared result and only the sweep's direction and
 * extremes need joining afterwards. bounds searches keys made from the block starts to place
 * column boundaries on blocks, and extremes folds the blocks between those boundaries, with exact
 * points at the two ends.
 */
#include "pyramid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "envelope.h"
#include "psf/io/workerpool.h"

namespace korvel_py::pyramid {

namespace {

// What one range of blocks found, joined in order afterwards.
struct Range {
    // Stays false when n is 0, the one case where a range gets no block; the join then ignores
    // first_x and last_x.
    bool any = false;  // a point at all
    double first_x = 0, last_x = 0;
    bool rising = true, falling = true;
    // NaN stands for "no finite x yet": extend replaces it with the first value it gets.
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
    // A run that is a multiple of block never splits a block between two reads, so each block's
    // extremes come from one buffer.
    if (n < 0 || block <= 0 || run < block || run % block != 0 || threads < 1)
        throw std::invalid_argument("a pyramid of a negative count or blocks that do not divide the runs");
    Pass pass;
    // Rounded up for starts, down for the extremes: n = 10 and block = 4 give 3 starts but 2 pairs
    // of lo and hi.
    const int64_t blocks = (n + block - 1) / block;
    const int64_t whole = n / block;
    pass.starts.resize(static_cast<size_t>(blocks));
    pass.lo.resize(static_cast<size_t>(whole));
    pass.hi.resize(static_cast<size_t>(whole));
    // No more ranges than blocks, yet at least one, as count divides below even when n is 0.
    const int count = int(std::max<int64_t>(1, std::min<int64_t>(threads, blocks)));
    std::vector<Range> ranges(static_cast<size_t>(count));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto work = [&](int t) {
        Range& r = ranges[size_t(t)];
        // Evaluated left to right, so each range begins on a block boundary where the one before
        // ends: 10 blocks in 3 ranges split at blocks 0, 3, 6 and 10.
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
                    // Equal neighbours keep both flags; a NaN difference fails both comparisons,
                    // so a single NaN in x ends as direction 0.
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
                // The short last block has a start only; its y values are left out here.
                if (k >= whole) continue;
                double lo = nan, hi = nan;
                const double* values = y.data() + b * block;
                for (int64_t i = 0; i < block; ++i) extend(values[i], lo, hi);
                pass.lo[size_t(k)] = lo;
                pass.hi[size_t(k)] = hi;
            }
            // Tasks share this counter, hence the atomic add; relaxed order is enough because it
            // publishes no other data. It adds to whatever value the caller left there.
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
            // No task compares points across a boundary: ranges with x 1, 2 and 0, 3 both rise,
            // but the step 0 - 2 clears rising.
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
    // Rising wins when both hold, so a constant sweep, or one of fewer than two points, gives 1.
    pass.direction = rising ? 1 : falling ? -1 : 0;
    return pass;
}

std::vector<int64_t> bounds(int direction, int64_t first, int64_t stop, int64_t size, const double* keys,
                            int64_t nkeys, double lo_x, double hi_x, int64_t columns, bool log) {
    if (first < 0 || stop <= first || size <= 0 || columns < 1) throw std::invalid_argument("an empty view");
    std::vector<int64_t> out{first};
    const int64_t count = stop - first;
    if (direction != 0 && std::isfinite(lo_x) && std::isfinite(hi_x) && lo_x != hi_x) {
        const envelope::Edges e(lo_x, hi_x, columns, log);
        const auto key = [keys](int64_t k) { return keys[k]; };
        // Blocks a to b - 1 are those that start inside the view: first = 10, stop = 17 and size =
        // 4 give a = 3 and b = 5, the blocks at points 12 and 16.
        const int64_t a = std::min(nkeys, (first + size - 1) / size);
        const int64_t b = std::min(nkeys, (stop - 1) / size + 1);
        int64_t from = a;
        for (int64_t i = 1; i < columns; ++i) {
            // Multiplying by direction makes the targets ascend for a falling sweep too, matching
            // keys, so each search can resume where the last one stopped.
            from = envelope::gallop(key, from, b, direction * e(i));
            const int64_t point = from * size;
            // Several edges can land on one block. Dropping repeats keeps the bounds strictly
            // increasing with no empty column, so the result may hold fewer than columns + 1
            // entries.
            if (point <= first || point >= stop || point == out.back()) continue;
            out.push_back(point);
        }
    } else {
        for (int64_t i = 1; i < columns; ++i) {
            // Rounds each share down to a block: first = 10, count = 22, columns = 2 and size = 4
            // give point 21, then 20.
            const int64_t point = (first + i * count / columns) / size * size;
            if (point > first && point < stop && point != out.back()) out.push_back(point);
        }
    }
    out.push_back(stop);
    return out;
}

namespace {

// A running minimum and maximum that skips NaN: v < lo is false for a NaN v
// (the comparisons compile to minsd and maxsd, no branch); nothing but NaN
// leaves lo > hi, which is stored as NaN.
struct Fold {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void points(const double* v, int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) {
            lo = v[i] < lo ? v[i] : lo;
            hi = v[i] > hi ? v[i] : hi;
        }
    }
    // A block stored as NaN fails both comparisons, so it leaves the column's other blocks in
    // force.
    void blocks(const double* l, const double* h, int64_t from, int64_t to) {
        for (int64_t k = from; k < to; ++k) {
            lo = l[k] < lo ? l[k] : lo;
            hi = h[k] > hi ? h[k] : hi;
        }
    }
    void store(double& ymin, double& ymax) const {
        // A column of only +infinity ends with lo equal to hi, not above it, and so keeps its
        // value.
        const bool none = lo > hi;
        ymin = none ? std::numeric_limits<double>::quiet_NaN() : lo;
        ymax = none ? std::numeric_limits<double>::quiet_NaN() : hi;
    }
};

}  // namespace

void extremes(const std::vector<int64_t>& b, int64_t size, int64_t base, int64_t head_end, int64_t tail_start,
              const Levels& t, double* ymin, double* ymax) {
    const size_t m = b.size() - 1;
    if (b.size() < 2 || size <= 0 || base <= 0 || size % base != 0) throw std::invalid_argument("no columns");
    const int64_t first = b.front(), stop = b.back();
    // Head and tail may not overlap, and each spans at most one finest block. With base = 4, first
    // = 10 and stop = 31, head_end = 12 and tail_start = 28 leave finest blocks 3 to 6 between
    // them.
    if (head_end < first || tail_start < head_end || stop < tail_start || tail_start / base > t.blocks0 ||
        (head_end - first) > base || stop - tail_start > base)
        throw std::invalid_argument("edges the blocks do not hold");
    for (size_t k = 0; k < m; ++k) {
        int64_t from = b[k], to = b[k + 1];
        Fold f;
        // A single column is both first and last, and takes head and tail alike.
        if (k == 0 || k + 1 == m) {
            if (from == first) {
                f.points(t.head, 0, head_end - first);
                from = head_end;
            }
            if (to == stop) {
                f.points(t.tail, 0, stop - tail_start);
                to = tail_start;
            }
            // Nothing is left here when the exact points already cover the column.
            if (to > from) {
                // Checked because the divisions below would silently round an unaligned bound and
                // take in points of a neighbouring column.
                if (from % base || to % base || to / base > t.blocks0)
                    throw std::invalid_argument("a column off the finest blocks");
                f.blocks(t.lo0, t.hi0, from / base, to / base);
            }
        } else {
            // Inner columns must lie on multiples of size, as bounds makes them. A throw here
            // leaves the columns before k already written.
            if (from % size || to % size || to / size > t.blocks)
                throw std::invalid_argument("a column off the level's blocks");
            f.blocks(t.lo, t.hi, from / size, to / size);
        }
        f.store(ymin[k], ymax[k]);
    }
}

}  // namespace korvel_py::pyramid
