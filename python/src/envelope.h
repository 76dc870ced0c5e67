// The viewer's envelope (korvel/viewer/envelope.py): for an x range, the
// exact points of a trace when they are few, otherwise the minimum and the
// maximum of each pixel column.
//
// Every point of the range lands in exactly one column, so no spike is lost
// however far out the view is; the x of a column is that of its first point,
// so the columns of every trace over the same sweep line up.
//
// A trace keeps the minimum and maximum of each whole block of 64 points (and
// of 64 such blocks, and so on), worked out once when it is read. When a
// column holds four blocks or more its left edge moves on to the next block
// boundary (by less than a block, so less than a quarter of a column) and its
// extremes come from the blocks: an answer costs about the number of blocks
// in view, not the points.
//
// The extremes skip NaN (as numpy's fmin and fmax): a column is NaN only
// where all its points are.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvel_py::envelope {

// The most columns an answer has: an envelope stays below 3 * 3000 * 8 =
// 72 KB a trace, exact points below 2 * 3000 * 8 = 48 KB.
constexpr int64_t MAX_COLUMNS = 3000;
// The block sizes, each 64 of the one before; a level exists when the
// points hold at least four of its blocks.
constexpr int LEVELS = 3;
constexpr int64_t BLOCKS[LEVELS] = {64, 64 * 64, 64 * 64 * 64};
static_assert(BLOCKS[0] == 1 << 6 && BLOCKS[1] == 1 << 12 && BLOCKS[2] == 1 << 18,
              "blocks of 2^(6 (level + 1))");

// A sweep's direction and, per level, the x of the first point of every
// block times the direction (a rising sequence to search column edges in:
// a search of the whole sweep would touch far more memory). No level when
// the sweep is neither rising nor falling.
struct SweepIndex {
    int direction = 0;  // 1 rising, -1 falling, 0 neither
    std::vector<double> block_starts[LEVELS];
};
SweepIndex index_sweep(const double* x, int64_t n);

// A trace's minima and maxima of its whole blocks, per level (empty where the
// points hold fewer than four blocks).
struct TraceLevels {
    std::vector<double> lo[LEVELS];
    std::vector<double> hi[LEVELS];
    int64_t bytes() const;
};
TraceLevels trace_levels(const double* y, int64_t n);

// The sweep points [first, stop) a view shows and how they fall into
// columns: column k holds the points from first + starts[k] to the next
// column's start (the last to stop). An exact window has no columns: every
// point is its own.
struct Columns {
    int64_t first = 0;
    int64_t stop = 0;
    bool exact = true;
    int level = -1;  // the level whose block boundaries the columns start on, or -1
    std::vector<int64_t> starts;
};

// The columns of the sweep points with x0 <= x <= x1 (an end left out is
// open), widened by one point on each side so that the lines reach the edges
// of the view; `columns` is at most MAX_COLUMNS. Columns are even in x, or in
// log x when `log` and the range is positive; a sweep that is neither rising
// nor falling is shown whole in equal shares of its points.
Columns plan(const double* x, int64_t n, const SweepIndex& index, std::optional<double> x0,
             std::optional<double> x1, int64_t columns, bool log);

// The number of x values of the answer: one per point or per column.
int64_t points(const Columns& c);
// The x of every point or column into out[points(c)]; `index` is the one
// the columns were planned with.
void column_x(const Columns& c, const double* x, const SweepIndex& index, double* out);
// The minimum and maximum of every column of the trace y (n points, as many
// as the sweep's) into ymin[points(c)] and ymax[points(c)].
void extremes(const Columns& c, const double* y, int64_t n, const TraceLevels& levels, double* ymin,
              double* ymax);

// Shared with the overview of a large trace (pyramid.cpp), which divides
// its views into the same columns.

// The columns + 1 edges from lo to hi, even in x or in log x, each computed
// as numpy's linspace and logspace compute it (the same edges as the
// package's plot), when it is needed rather than into an array.
class Edges {
public:
    Edges(double lo, double hi, int64_t columns, bool log)
        : in_log(log && lo > 0 && hi > 0),
          a(in_log ? std::log10(lo) : lo),
          b(in_log ? std::log10(hi) : hi),
          delta(b - a),
          div(static_cast<double>(columns)),
          step(delta / div),
          last(columns) {}

    double operator()(int64_t i) const {
        const double t = static_cast<double>(i);
        const double y = i == last ? b : (step == 0 ? t / div * delta : t * step) + a;
        return in_log ? std::pow(10.0, y) : y;
    }

private:
    bool in_log;
    double a, b, delta, div, step;
    int64_t last;
};

// The first i in [from, hi) with keys(i) >= v, for keys rising and the
// answer near `from`: steps of 1, 2, 4... then halving. The column edges
// are searched for in order, each a few blocks past the last one.
template <typename Key>
int64_t gallop(const Key& key, int64_t from, int64_t hi, double v) {
    // [lo, hi) holds the answer; key(lo - 1) < v once lo > from.
    int64_t lo = from;
    for (int64_t step = 1; lo < hi && key(lo) < v; step *= 2) {
        const int64_t next = lo + step;
        if (next >= hi || !(key(next) < v)) {
            hi = std::min(hi, next);
            ++lo;
            break;
        }
        lo = next + 1;
    }
    if (lo >= hi || !(key(lo) < v)) return lo;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (key(mid) < v)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace korvel_py::envelope
