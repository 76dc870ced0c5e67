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
