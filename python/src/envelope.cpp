#include "envelope.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace korvel_py::envelope {

namespace {

// a < b as numpy sorts: NaN after every number.
bool sorts_before(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// The first i in [lo, hi) with !(key(i) < v), for key rising in i (numpy's
// searchsorted, side left); side right with `right`.
template <typename Key>
int64_t search(const Key& key, int64_t lo, int64_t hi, double v, bool right = false) {
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        const bool before = right ? !sorts_before(v, key(mid)) : sorts_before(key(mid), v);
        if (before)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The largest level of which a column of `count / columns` points holds four
// blocks, or -1.
int level_for(int64_t count, int64_t columns) {
    for (int level = LEVELS - 1; level >= 0; --level)
        if (4 * BLOCKS[level] * columns <= count) return level;
    return -1;
}

// [first, stop) of the points with x0 <= x <= x1, widened by one point on
// each side. A sweep that is not monotonic has no range of indices: it is
// shown whole.
void index_range(const double* x, int64_t n, int direction, std::optional<double> x0,
                 std::optional<double> x1, int64_t& first, int64_t& stop) {
    first = 0;
    stop = n;
    if (n == 0 || (!x0 && !x1) || direction == 0) return;
    double lo = x0 ? *x0 : -INFINITY;
    double hi = x1 ? *x1 : INFINITY;
    if (lo > hi) std::swap(lo, hi);
    if (direction > 0) {
        const auto key = [x](int64_t i) { return x[i]; };
        first = search(key, 0, n, lo);
        stop = search(key, 0, n, hi, true);
    } else {  // the reversed sweep rises
        const auto key = [x, n](int64_t i) { return x[n - 1 - i]; };
        const int64_t a = search(key, 0, n, lo);
        const int64_t b = search(key, 0, n, hi, true);
        first = n - b;
        stop = n - a;
    }
    first = std::max<int64_t>(0, first - 1);
    stop = std::min(n, stop + 1);
    if (stop - first < 2) {  // a range beyond an end: the two points at that end
        first = std::max<int64_t>(0, std::min(first, n - 2));
        stop = std::min(n, first + 2);
    }
}

// A running minimum and maximum that skips NaN: v < lo is false for a NaN
// v, and the comparisons compile to minsd and maxsd, with no branch to
// mispredict on noisy values. Nothing but NaN leaves lo > hi.
struct Extremes {
    double lo = INFINITY;
    double hi = -INFINITY;
    void add(double v) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    void add(double vlo, double vhi) {
        lo = vlo < lo ? vlo : lo;
        hi = vhi > hi ? vhi : hi;
    }
    void store(double& ymin, double& ymax) const {
        ymin = lo > hi ? NAN : lo;
        ymax = lo > hi ? NAN : hi;
    }
};

void fold_points(const double* y, int64_t from, int64_t to, Extremes& e) {
    for (int64_t i = from; i < to; ++i) e.add(y[i]);
}

void fold_blocks(const double* blo, const double* bhi, int64_t from, int64_t to, Extremes& e) {
    for (int64_t k = from; k < to; ++k) e.add(blo[k], bhi[k]);
}

}  // namespace

SweepIndex index_sweep(const double* x, int64_t n) {
    SweepIndex index;
    // As numpy's all(diff >= 0): an infinity next to the same one gives NaN,
    // which is neither.
    bool rising = true, falling = true;
    for (int64_t i = 1; i < n && (rising || falling); ++i) {
        const double d = x[i] - x[i - 1];
        rising = rising && d >= 0;
        falling = falling && d <= 0;
    }
    index.direction = rising ? 1 : falling ? -1 : 0;
    if (index.direction == 0) return index;
    for (int level = 0; level < LEVELS; ++level) {
        const int64_t size = BLOCKS[level];
        if (n / size < 4) break;
        std::vector<double>& keys = index.block_starts[level];
        keys.resize(static_cast<size_t>((n + size - 1) / size));
        for (size_t k = 0; k < keys.size(); ++k)
            keys[k] = static_cast<double>(index.direction) * x[static_cast<int64_t>(k) * size];
    }
    return index;
}

int64_t TraceLevels::bytes() const {
    int64_t total = 0;
    for (int level = 0; level < LEVELS; ++level)
        total += static_cast<int64_t>((lo[level].size() + hi[level].size()) * sizeof(double));
    return total;
}

TraceLevels trace_levels(const double* y, int64_t n) {
    TraceLevels out;
    const double* lo = y;
    const double* hi = y;
    const int64_t step = BLOCKS[0];
    for (int level = 0; level < LEVELS; ++level) {
        const int64_t blocks = n / BLOCKS[level];
        if (blocks < 4) break;
        out.lo[level].resize(static_cast<size_t>(blocks));
        out.hi[level].resize(static_cast<size_t>(blocks));
        for (int64_t k = 0; k < blocks; ++k) {
            Extremes e;
            for (int64_t i = k * step; i < (k + 1) * step; ++i) e.add(lo[i], hi[i]);
            e.store(out.lo[level][static_cast<size_t>(k)], out.hi[level][static_cast<size_t>(k)]);
        }
        lo = out.lo[level].data();
        hi = out.hi[level].data();
    }
    return out;
}

Columns plan(const double* x, int64_t n, const SweepIndex& index, std::optional<double> x0,
             std::optional<double> x1, int64_t columns, bool log) {
    columns = std::max<int64_t>(1, std::min(columns, MAX_COLUMNS));
    Columns c;
    index_range(x, n, index.direction, x0, x1, c.first, c.stop);
    const int64_t count = c.stop - c.first;
    c.exact = count <= columns;
    if (c.exact) return c;
    const double* part = x + c.first;
    const double lo = part[0], hi = part[count - 1];
    const bool scaled = std::isfinite(lo) && std::isfinite(hi) && lo != hi;
    const int d = index.direction;
    std::vector<int64_t>& starts = c.starts;
    starts.reserve(static_cast<size_t>(columns));
    const int level = level_for(count, columns);
    if (level >= 0 && scaled && !index.block_starts[level].empty()) {
        // Columns of four blocks or more start at the first block boundary at
        // or past their left edge (by less than a block).
        const int64_t size = BLOCKS[level];
        const double* keys = index.block_starts[level].data();
        const auto key = [keys](int64_t k) { return keys[k]; };
        const int64_t a = (c.first + size - 1) / size;  // the first block that starts in the window
        const int64_t b = (c.stop - 1) / size + 1;      // past the last one
        const Edges e(lo, hi, columns, log);
        starts.push_back(0);
        int64_t from = a;
        for (int64_t i = 1; i < columns; ++i) {
            const int64_t found = gallop(key, from, b, d * e(i));
            from = found;
            if (found * size <= c.first || found * size >= c.stop) continue;
            const int64_t start = found * size - c.first;
            if (start != starts.back()) starts.push_back(start);
        }
        c.level = level;
        return c;
    }
    if (!scaled || d == 0) {
        // No x scale to divide: equal shares of the points.
        for (int64_t i = 0; i < columns; ++i) starts.push_back(i * count / columns);
    } else {
        const Edges e(lo, hi, columns, log);
        // The first point at or past each left edge, in the sweep's direction.
        const auto key = [part, d](int64_t j) { return d * part[j]; };
        starts.push_back(0);
        int64_t from = 0;
        for (int64_t i = 1; i < columns; ++i) {
            from = gallop(key, from, count, d * e(i));
            if (from < count && from != starts.back()) starts.push_back(from);
        }
    }
    // Empty columns go; the rest keep their order.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return c;
}

int64_t points(const Columns& c) {
    return c.exact ? c.stop - c.first : static_cast<int64_t>(c.starts.size());
}

void column_x(const Columns& c, const double* x, const SweepIndex& index, double* out) {
    if (c.exact) {
        std::copy(x + c.first, x + c.stop, out);
        return;
    }
    if (c.starts.empty()) return;
    out[0] = x[c.first];
    if (c.level < 0) {
        for (size_t k = 1; k < c.starts.size(); ++k) out[k] = x[c.first + c.starts[k]];
        return;
    }
    // Past the first, every column starts on a block: its x is the block's
    // key (times the direction, which is exact), read from the keys rather
    // than from all over the sweep.
    const int shift = 6 * (c.level + 1);
    const double d = index.direction;
    const double* keys = index.block_starts[c.level].data();
    for (size_t k = 1; k < c.starts.size(); ++k) out[k] = d * keys[(c.first + c.starts[k]) >> shift];
}

void extremes(const Columns& c, const double* y, int64_t n, const TraceLevels& levels, double* ymin,
              double* ymax) {
    if (c.stop > n)
        throw std::invalid_argument("a trace of " + std::to_string(n) +
                                    " points for the sweep points up to " + std::to_string(c.stop));
    if (c.exact) {
        std::copy(y + c.first, y + c.stop, ymin);
        std::copy(y + c.first, y + c.stop, ymax);
        return;
    }
    const size_t columns = c.starts.size();
    const bool blocks = c.level >= 0 && columns > 1 && !levels.lo[c.level].empty();
    // Blocks are powers of two: shifts, not divisions, in the loop.
    const int shift = blocks ? 6 * (c.level + 1) : 0;
    for (size_t k = 0; k < columns; ++k) {
        const int64_t from = c.first + c.starts[k];
        const int64_t to = k + 1 < columns ? c.first + c.starts[k + 1] : c.stop;
        Extremes e;
        if (!blocks) {
            fold_points(y, from, to, e);
        } else {
            // The points before the first whole block, the blocks, the points
            // after the last: every column but the first and last is blocks only.
            const int64_t a = std::min(to, ((from + (int64_t{1} << shift) - 1) >> shift) << shift);
            const int64_t b = std::max(a, (to >> shift) << shift);
            fold_points(y, from, a, e);
            fold_blocks(levels.lo[c.level].data(), levels.hi[c.level].data(), a >> shift, b >> shift, e);
            fold_points(y, b, to, e);
        }
        e.store(ymin[k], ymax[k]);
    }
}

}  // namespace korvel_py::envelope
