// korvel._korvel's EnvelopeSweep, EnvelopeTrace and EnvelopeWindow: the C++
// envelope (envelope.h) behind korvel/viewer/envelope.py.
//
// A sweep and a trace hold their float64 array and what is worked out once
// from it; a window holds its sweep's array and its columns. The work runs
// with the GIL released: the arrays are kept alive by the objects that hold
// them, and an answer's bytes object is filled before anything else sees it.
#include "envelope_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "envelope.h"
#include "pyramid.h"

namespace korvel_py {

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Doubles as the little-endian float64 the page reads: as they are on a
// little-endian machine, byte-swapped on any other.
void to_little_endian(char* bytes, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < count; ++i) std::reverse(bytes + 8 * i, bytes + 8 * i + 8);
#else
    (void)bytes;
    (void)count;
#endif
}

Array one_dimensional(Array values, const char* what) {
    if (values.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional");
    return values;
}

struct Sweep {
    explicit Sweep(Array x) : values(one_dimensional(std::move(x), "a sweep")) {
        py::gil_scoped_release release;
        index = envelope::index_sweep(values.data(), values.shape(0));
    }
    Array values;
    envelope::SweepIndex index;
};

struct Trace {
    explicit Trace(Array y) : values(one_dimensional(std::move(y), "a trace")) {
        py::gil_scoped_release release;
        levels = envelope::trace_levels(values.data(), values.shape(0));
    }
    Array values;
    envelope::TraceLevels levels;
};

class Window {
public:
    // `sweep` is an EnvelopeSweep, kept for its index.
    Window(py::object sweep, std::optional<double> x0, std::optional<double> x1, int64_t columns, bool log)
        : sweep_object(std::move(sweep)),
          x(sweep_object.cast<const Sweep&>().values),
          index(sweep_object.cast<const Sweep&>().index) {
        py::gil_scoped_release release;
        c = envelope::plan(x.data(), x.shape(0), index, x0, x1, columns, log);
    }

    int64_t first() const { return c.first; }
    int64_t stop() const { return c.stop; }
    int64_t total() const { return x.shape(0); }
    bool exact() const { return c.exact; }
    int64_t points() const { return envelope::points(c); }
    py::object block() const {
        return c.level < 0 ? py::object(py::none()) : py::int_(envelope::BLOCKS[c.level]);
    }

    Array column_x() const {
        Array out(points());
        envelope::column_x(c, x.data(), index, out.mutable_data());
        return out;
    }

    py::object starts() const {
        if (c.exact) return py::none();
        return py::array_t<int64_t>(static_cast<py::ssize_t>(c.starts.size()), c.starts.data());
    }

    // A trace over this sweep has one value per sweep point.
    void check(const Trace& trace) const {
        if (trace.values.shape(0) != x.shape(0))
            throw py::value_error("a trace of " + std::to_string(trace.values.shape(0)) +
                                  " points over a sweep of " + std::to_string(x.shape(0)) + " points");
    }

    // (ymin, ymax) of a trace; the same array twice when the window is exact.
    py::tuple reduce(const Trace& trace) const {
        check(trace);
        Array ymin(points());
        if (c.exact) {
            envelope::extremes(c, trace.values.data(), trace.values.shape(0), trace.levels,
                               ymin.mutable_data(), ymin.mutable_data());
            return py::make_tuple(ymin, ymin);
        }
        Array ymax(points());
        {
            py::gil_scoped_release release;
            envelope::extremes(c, trace.values.data(), trace.values.shape(0), trace.levels,
                               ymin.mutable_data(), ymax.mutable_data());
        }
        return py::make_tuple(ymin, ymax);
    }

    // The body of the viewer's answer: the x of every point or column, then
    // per trace its values (exact) or its minima and then its maxima, as
    // little-endian float64.
    py::bytes answer(const py::list& traces) const {
        std::vector<const Trace*> got;
        for (const py::handle& t : traces) {
            got.push_back(&t.cast<const Trace&>());
            check(*got.back());
        }
        const size_t n = static_cast<size_t>(points());
        const size_t per = c.exact ? 1 : 2;
        const size_t count = n * (1 + per * got.size());
        PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(count * sizeof(double)));
        if (!raw) throw py::error_already_set();
        py::bytes out = py::reinterpret_steal<py::bytes>(raw);
        char* bytes = PyBytes_AS_STRING(raw);
        {
            py::gil_scoped_release release;
            // The values go straight into the bytes object when it is aligned
            // for doubles (as CPython's are), through a scratch array if not.
            const bool aligned = reinterpret_cast<uintptr_t>(bytes) % alignof(double) == 0;
            std::unique_ptr<double[]> scratch(aligned ? nullptr : new double[count]);
            double* values = aligned ? reinterpret_cast<double*>(bytes) : scratch.get();
            envelope::column_x(c, x.data(), index, values);
            size_t at = n;
            for (const Trace* t : got) {
                double* ymin = values + at;
                double* ymax = per == 2 ? ymin + n : ymin;
                envelope::extremes(c, t->values.data(), t->values.shape(0), t->levels, ymin, ymax);
                at += per * n;
            }
            if (!aligned) std::memcpy(bytes, values, count * sizeof(double));
            to_little_endian(bytes, count);
        }
        return out;
    }

private:
    py::object sweep_object;  // keeps `x` and `index` alive
    Array x;
    const envelope::SweepIndex& index;
    envelope::Columns c;
};

// The body of a large trace's answer (korvel/viewer/pyramid.py): the x of
// every column, then per trace its minima and maxima, little-endian float64.
py::bytes pyramid_body(py::array_t<int64_t, py::array::c_style | py::array::forcecast> bounds, int64_t size,
                       int64_t base, Array starts, double head_x, int64_t head_end, int64_t tail_start,
                       const py::list& traces) {
    const std::vector<int64_t> b(bounds.data(), bounds.data() + bounds.size());
    if (b.size() < 2) throw py::value_error("no columns");
    const size_t m = b.size() - 1;
    struct Got {
        Array lo, hi, lo0, hi0, head, tail;
    };
    std::vector<Got> got;
    for (const py::handle& t : traces) {
        const py::tuple parts = t.cast<py::tuple>();
        if (parts.size() != 6) throw py::value_error("a trace is (lo, hi, lo0, hi0, head, tail)");
        got.push_back({parts[0].cast<Array>(), parts[1].cast<Array>(), parts[2].cast<Array>(),
                       parts[3].cast<Array>(), parts[4].cast<Array>(), parts[5].cast<Array>()});
        const Got& g = got.back();
        if (g.hi.size() != g.lo.size() || g.hi0.size() != g.lo0.size() ||
            g.head.size() != head_end - b.front() || g.tail.size() != b.back() - tail_start)
            throw py::value_error("a trace's parts of other lengths than its view's");
    }
    const size_t count = m * (1 + 2 * got.size());
    PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(count * sizeof(double)));
    if (!raw) throw py::error_already_set();
    py::bytes out = py::reinterpret_steal<py::bytes>(raw);
    char* bytes = PyBytes_AS_STRING(raw);
    {
        py::gil_scoped_release release;
        std::vector<double> values(count);
        values[0] = head_x;
        for (size_t k = 1; k < m; ++k) {
            const int64_t at = b[k] / base;
            if (b[k] % base || at >= starts.shape(0)) throw std::invalid_argument("a column off the blocks");
            values[k] = starts.data()[at];
        }
        size_t at = m;
        for (const Got& g : got) {
            const pyramid::Levels levels{g.lo.data(),  g.hi.data(),    g.lo.shape(0), g.lo0.data(),
                                         g.hi0.data(), g.lo0.shape(0), g.head.data(), g.tail.data()};
            pyramid::extremes(b, size, base, head_end, tail_start, levels, values.data() + at,
                              values.data() + at + m);
            at += 2 * m;
        }
        std::memcpy(bytes, values.data(), count * sizeof(double));
        to_little_endian(bytes, count);
    }
    return out;
}

}  // namespace

void bind_envelope(py::module_& m) {
    // A large trace's columns and its answer's body (korvel/viewer/pyramid.py).
    m.def(
        "pyramid_bounds",
        [](int direction, int64_t first, int64_t stop, int64_t size, Array keys, double lo_x, double hi_x,
           int64_t columns, bool log) {
            std::vector<int64_t> b;
            {
                py::gil_scoped_release release;
                b = pyramid::bounds(direction, first, stop, size, keys.data(), keys.shape(0), lo_x, hi_x,
                                    std::max<int64_t>(1, std::min(columns, envelope::MAX_COLUMNS)), log);
            }
            return py::array_t<int64_t>(static_cast<py::ssize_t>(b.size()), b.data());
        },
        py::arg("direction"), py::arg("first"), py::arg("stop"), py::arg("size"), py::arg("keys"),
        py::arg("lo_x"), py::arg("hi_x"), py::arg("columns"), py::arg("log"));
    m.def("pyramid_body", &pyramid_body, py::arg("bounds"), py::arg("size"), py::arg("base"),
          py::arg("starts"), py::arg("head_x"), py::arg("head_end"), py::arg("tail_start"),
          py::arg("traces"));
    m.attr("ENVELOPE_MAX_COLUMNS") = envelope::MAX_COLUMNS;
    py::class_<Sweep>(m, "EnvelopeSweep")
        .def(py::init<Array>(), py::arg("values"))
        .def_property_readonly("direction", [](const Sweep& s) { return s.index.direction; });
    py::class_<Trace>(m, "EnvelopeTrace")
        .def(py::init<Array>(), py::arg("values"))
        .def_property_readonly("level_bytes", [](const Trace& t) { return t.levels.bytes(); });
    py::class_<Window>(m, "EnvelopeWindow")
        .def(py::init<py::object, std::optional<double>, std::optional<double>, int64_t, bool>(),
             py::arg("sweep"), py::arg("x0"), py::arg("x1"), py::arg("columns"), py::arg("log"))
        .def_property_readonly("first", &Window::first)
        .def_property_readonly("stop", &Window::stop)
        .def_property_readonly("total", &Window::total)
        .def_property_readonly("exact", &Window::exact)
        .def_property_readonly("points", &Window::points)
        .def_property_readonly("block", &Window::block)
        .def_property_readonly("x", &Window::column_x)
        .def_property_readonly("starts", &Window::starts)
        .def("reduce", &Window::reduce, py::arg("trace"))
        .def("answer", &Window::answer, py::arg("traces"));
    // The page's request in one call (one crossing into the extension, not
    // eight): (body, exact, points, first, stop) of EnvelopeWindow(sweep,
    // x0, x1, columns, log).answer(traces).
    m.def(
        "envelope_answer",
        [](py::object sweep, const py::list& traces, std::optional<double> x0, std::optional<double> x1,
           int64_t columns, bool log) {
            const Window w(std::move(sweep), x0, x1, columns, log);
            return py::make_tuple(w.answer(traces), w.exact(), w.points(), w.first(), w.stop());
        },
        py::arg("sweep"), py::arg("traces"), py::arg("x0"), py::arg("x1"), py::arg("columns"),
        py::arg("log"));
}

}  // namespace korvel_py
