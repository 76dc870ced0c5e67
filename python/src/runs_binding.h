// The batch reads of korvel.open_runs (python/korvel/runs.py): many runs of
// one schema, opened and read on the reader's worker threads with the GIL
// released, each run's values into its row of one preallocated array.
#pragma once

#include <pybind11/pybind11.h>

namespace korvel_py {

// scan_runs, read_runs and set_max_open, on the module `m`.
void bind_runs(pybind11::module_& m);

}  // namespace korvel_py
