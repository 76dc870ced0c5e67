// The viewer's envelope in korvel._korvel (envelope_binding.cpp).
#pragma once

#include <pybind11/pybind11.h>

namespace korvel_py {

namespace py = pybind11;

// Adds EnvelopeSweep, EnvelopeTrace and EnvelopeWindow to the module.
void bind_envelope(py::module_& m);

}  // namespace korvel_py
