// The viewer's overview of a trace too large to hold (korvel/viewer/
// pyramid.py): one streaming pass over the trace and its sweep, in runs of
// points read where they lie in the file, that keeps per block of `block`
// points the block's minimum and maximum and the x of its first point.
//
// The extremes skip NaN (as numpy's fmin and fmax): a block is NaN only
// where all its points are. Only whole blocks have extremes; the x of the
// first point is kept for every block, the last (short) one too.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace korvel_py::pyramid {

struct Pass {
    std::vector<double> lo, hi;  // per whole block
    std::vector<double> starts;  // x of the first point of every block
    int direction = 0;           // the sweep: 1 rising, -1 falling, 0 neither (as numpy's all(diff >= 0))
    double xmin = 0, xmax = 0;   // its finite extremes; NaN when it has no finite value
};

// Reads points [first, first + count) of the sweep into x and of the trace
// into y; may be called from several threads at once.
using ReadRun = std::function<void(int64_t first, int64_t count, double* x, double* y)>;

// The pass over n points in `threads` contiguous ranges of blocks at once
// (on the reader's worker threads), each in runs of `run` points (a multiple
// of `block`); *progress (when not null) is raised to the points done as
// runs complete, readable by another thread while the pass goes on.
Pass build(int64_t n, int64_t block, int64_t run, int threads, const ReadRun& read, int64_t* progress);

}  // namespace korvel_py::pyramid

namespace korvel_py::pyramid {

// A view's columns over points [first, stop) of a large trace: `first`, then
// the first boundary of a block of `size` points at or past each of the
// columns' edges (even in x, or in log x, from lo_x to hi_x: the x of points
// first and stop - 1), then `stop`. keys[k] is the sweep's direction times
// the x of the first point of block k. A sweep that is neither rising nor
// falling (direction 0), or ends that are not distinct numbers, are divided
// into equal shares of the points, on block boundaries.
std::vector<int64_t> bounds(int direction, int64_t first, int64_t stop, int64_t size, const double* keys,
                            int64_t nkeys, double lo_x, double hi_x, int64_t columns, bool log);

// One trace's part of an answer: the extremes of the level's blocks (size
// points), of the finest blocks (base points), and its exact points
// [first, head_end) and [tail_start, stop).
struct Levels {
    const double* lo;
    const double* hi;
    int64_t blocks;
    const double* lo0;
    const double* hi0;
    int64_t blocks0;
    const double* head;
    const double* tail;
};

// The minimum and maximum of every column between `bounds` into ymin and
// ymax: the columns between the first and the last from the level's blocks,
// the first and the last from the exact points at their ends and the finest
// blocks. NaN is skipped; a column is NaN only where all of it is. Throws
// std::invalid_argument for bounds the arrays do not hold.
void extremes(const std::vector<int64_t>& bounds, int64_t size, int64_t base, int64_t head_end,
              int64_t tail_start, const Levels& t, double* ymin, double* ymax);

}  // namespace korvel_py::pyramid
