// Many runs of one circuit, read as one: the batch reads behind
// korvel.open_runs.
//
// A Monte Carlo or corner study is thousands of files of one schema. Reading
// them one korvel.File at a time costs a Python object, a GIL round trip and
// a numpy array per signal and run; here a whole batch of runs is opened and
// read by the library's worker threads with the GIL released, and every
// signal's values go straight into that run's row of one (runs, points)
// array that the caller gets back.
//
//   scan_runs(paths, names, kinds, swept, sweep_name, reference, count_points,
//             increasing, threads, partial)
//       opens each run, checks it against the schema (the signal names, their
//       kinds, whether and over what it is swept), with `reference` (the
//       first run's sweep) that its sweep is that one, with `increasing` that
//       its sweep can be interpolated over. Per run: (status, reason,
//       header, npoints).
//   read_runs(paths, names, kinds, out_types, swept, mode, width, grid, sweep,
//             threads, reference, want_headers, partial)
//       the values of `names` in every run: a dict name -> array, the sweep
//       as (runs, width) when asked for it, the point counts, the runs
//       that failed, as (index, status, reason), and with want_headers
//       each run's header (None for a run that failed); with `reference`
//       each run's sweep is checked as scan_runs checks it, so that one
//       pass opens, checks and reads a run that is read at once.
//
// With `partial`, a run its writer has not finished yet is read for its
// complete points, as korvel.open(path, partial=True) reads it.
//
// A failing run is data, not an exception: the caller decides whether it is
// skipped or raised. Status 0 is a run that is fine, 1 one that cannot be
// opened or read (no file, no PSF file, bytes that do not hold together), 2
// one that does not fit the schema (or, to be interpolated, has a sweep
// that does not increase), 3 one whose sweep is not the first run's where
// align="exact" needs it to be. The reasons name nothing but the fault:
// the caller adds the path.
//
// At most set_max_open(n) files (64 by default) are open at once in the
// whole process, whatever number of threads call in: each worker holds one
// reader at a time and takes a slot for it.
#include "runs_binding.h"

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "convert.h"
#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/io/workerpool.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"

namespace korvel_py {

namespace {

enum Status { kOk = 0, kUnreadable = 1, kSchema = 2, kAlign = 3 };

// A run that does not fit: its status and why.
struct Mismatch : std::exception {
    Mismatch(int status_arg, std::string reason_arg) : status(status_arg), reason(std::move(reason_arg)) {}
    const char* what() const noexcept override { return reason.c_str(); }
    int status;
    std::string reason;
};

struct Failure {
    int status = kOk;
    std::string reason;
};

// Why `path` cannot be opened, as the system says it.
std::string open_reason(const std::string& path) {
    struct stat st;
    int err = EIO;
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            err = errno;
        else
            ::close(fd);
    }
    return std::strerror(err);
}

// Runs f() for the run at `path` and says how it failed, if it did. The
// reader's own lines on standard error are silenced: the reason says it.
template <typename F>
Failure attempt(const std::string& path, F&& f) {
    Failure out;
    try {
        const psf::QuietDiagnostics quiet;
        f();
    } catch (const Mismatch& e) {
        out = {e.status, e.reason};
    } catch (const psf::FileOpenError& e) {
        out = {kUnreadable, std::string(e.what()) + ": " + open_reason(path)};
    } catch (const psf::Error& e) {
        // The reader's words, as psfdump and korvel.open give them.
        out = {kUnreadable, e.reason()};
    } catch (const std::bad_alloc&) {
        out = {kUnreadable, "out of memory"};
    } catch (const std::exception& e) {
        out = {kUnreadable, e.what()};
    }
    return out;
}

// The slots of the files open at once, over every call of every thread.
class OpenSlots {
public:
    void set_limit(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        limit = std::max(1, n);
        freed.notify_all();
    }
    void take() {
        std::unique_lock<std::mutex> lock(mutex);
        freed.wait(lock, [&] { return open < limit; });
        ++open;
    }
    void give() {
        std::lock_guard<std::mutex> lock(mutex);
        --open;
        freed.notify_one();
    }

private:
    std::mutex mutex;
    std::condition_variable freed;
    int limit = 64;
    int open = 0;
};

OpenSlots& slots() {
    static OpenSlots* s = new OpenSlots;  // never destroyed: workers may hold one at exit
    return *s;
}

struct Slot {
    Slot() { slots().take(); }
    ~Slot() { slots().give(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

// What every run must have: the first run's signals, their kinds, and its
// sweep.
struct Schema {
    std::vector<std::string> names;
    std::vector<std::string> kinds;
    bool swept = false;
    std::string sweep_name;
    // Read a run its writer has not finished for its complete points
    // instead of refusing it.
    bool partial = false;
};

bool is_swept(const psf::PSFReader& reader) {
    // As korvel.File decides: the header, and without "PSF sweeps" whether
    // the file has sweep parameters.
    if (reader.get_header_properties().count("PSF sweeps")) return reader.is_swept();
    return !reader.get_sweep_param_names().empty();
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::unique_ptr<psf::PSFReader> open_checked(const std::string& path, const Schema& schema) {
    std::unique_ptr<psf::PSFReader> reader = psf::PSFReader::open_any(path, psf::OpenOptions{schema.partial});
    const bool swept = is_swept(*reader);
    if (swept != schema.swept)
        throw Mismatch(kSchema,
                       swept ? "swept, where the first run is not" : "not swept, where the first run is");
    if (swept) {
        const std::vector<std::string> sweeps = reader->get_sweep_param_names();
        const std::string name = sweeps.empty() ? "" : sweeps.front();
        if (name != schema.sweep_name)
            throw Mismatch(kSchema, "swept over " + quoted(name) + ", where the first run is swept over " +
                                        quoted(schema.sweep_name));
    }
    const std::vector<std::string> all = reader->get_signal_names();
    const std::unordered_set<std::string> names(all.begin(), all.end());
    for (size_t j = 0; j < schema.names.size(); ++j) {
        const std::string& name = schema.names[j];
        if (!names.count(name)) throw Mismatch(kSchema, "no signal " + quoted(name));
        const psf::DataTypeDef* type = swept ? reader->get_trace_type(name) : reader->get_signal_type(name);
        const std::string kind = type ? psf::kind_name(*type) : "unknown";
        if (kind != schema.kinds[j])
            throw Mismatch(kSchema, "the signal " + quoted(name) + " is " + kind +
                                        ", where the first run's is " + schema.kinds[j]);
    }
    return reader;
}

// The element types of the values as the reader holds them and of the
// arrays they go into.
enum Elem { kF8, kI4, kI1, kC16 };

Elem elem_of(const std::string& name) {
    if (name == "f8") return kF8;
    if (name == "i4") return kI4;
    if (name == "i1") return kI1;
    if (name == "c16") return kC16;
    throw std::invalid_argument("no element type " + name);
}

size_t elem_size(Elem e) {
    switch (e) {
        case kF8: return 8;
        case kI4: return 4;
        case kI1: return 1;
        case kC16: return 16;
    }
    return 8;
}

// The bytes of one word the reader decodes straight into an array of this
// element type (doubles, 32-bit integers); 0 for the others, which it never
// does.
int32_t word_size_of(Elem e) { return e == kF8 ? 8 : e == kI4 ? 4 : 0; }

// One signal's values in one run: a WordArray or a vector the reader
// decoded, seen as `n` elements of type `elem` at `data`.
struct Values {
    std::unique_ptr<psf::WordArray> words;
    std::unique_ptr<psf::PSFVector> vector;
    const void* data = nullptr;
    int64_t n = 0;
    Elem elem = kF8;
};

Values from_words(std::unique_ptr<psf::WordArray> words) {
    Values v;
    v.n = words->size();
    v.elem = words->word_size() == 8 ? kF8 : kI4;
    v.data = words->data();
    v.words = std::move(words);
    return v;
}

Values from_vector(std::unique_ptr<psf::PSFVector> vec) {
    if (!vec) throw Mismatch(kUnreadable, "swept file without swept values");
    Values v;
    psf::visit(*vec, [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if constexpr (std::is_same_v<T, psf::Struct>) {
            throw Mismatch(kSchema, "struct values where numbers are read");
        } else {
            v.n = int64_t(typed.std::template vector<T>::size());
            v.data = typed.std::template vector<T>::data();
            v.elem = std::is_same_v<T, double>        ? kF8
                     : std::is_same_v<T, int>         ? kI4
                     : std::is_same_v<T, signed char> ? kI1
                                                      : kC16;
        }
    });
    v.vector = std::move(vec);
    return v;
}

// Whether the values went straight into the memory the caller lent (its
// row of the output), which then needs no copy.
bool in_place(const Values& v) { return v.words && v.words->in_loan(); }

template <typename In, typename Out>
void copy_as(const In* in, int64_t n, Out* out) {
    for (int64_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<In, std::complex<double>> && !std::is_same_v<Out, std::complex<double>>)
            throw Mismatch(kSchema, "complex values where real ones are read");
        else if constexpr (std::is_integral_v<Out> && !std::is_integral_v<In>)
            throw Mismatch(kSchema, "real values where integers are read");
        else
            out[i] = Out(in[i]);
    }
}

template <typename F>
decltype(auto) with_input(const Values& v, F&& f) {
    switch (v.elem) {
        case kF8: return f(static_cast<const double*>(v.data));
        case kI4: return f(static_cast<const int32_t*>(v.data));
        case kI1: return f(static_cast<const signed char*>(v.data));
        case kC16: return f(static_cast<const std::complex<double>*>(v.data));
    }
    throw std::logic_error("values of no element type");
}

template <typename F>
decltype(auto) with_output(Elem e, void* out, F&& f) {
    switch (e) {
        case kF8: return f(static_cast<double*>(out));
        case kI4: return f(static_cast<int32_t*>(out));
        case kI1: return f(static_cast<signed char*>(out));
        case kC16: return f(static_cast<std::complex<double>*>(out));
    }
    throw std::logic_error("an array of no element type");
}

// NaN in a float or complex element; 0 in an integer one (which no padded
// or interpolated array has: those are float64).
template <typename Out>
Out missing() {
    if constexpr (std::is_same_v<Out, double>) return std::numeric_limits<double>::quiet_NaN();
    if constexpr (std::is_same_v<Out, std::complex<double>>) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    return Out(0);
}

// The first `n` elements of `v` into `out`, the rest of the row's `width`
// elements missing.
void put_row(const Values& v, Elem out_elem, void* out, int64_t width) {
    if (v.n > width)
        throw Mismatch(kUnreadable, "more points than when the runs were opened; open them again");
    with_output(out_elem, out, [&](auto* row) {
        using Out = std::remove_pointer_t<decltype(row)>;
        with_input(v, [&](const auto* in) { copy_as(in, v.n, row); });
        std::fill(row + v.n, row + width, missing<Out>());
    });
}

// `y` over the increasing `x` at every point of `grid`, linearly between
// neighbours (each part of a complex value on its own), NaN outside
// [x[0], x[n-1]].
template <typename Out>
void interpolate(const std::vector<double>& x, const std::vector<Out>& y, const std::vector<double>& grid,
                 Out* out) {
    const int64_t n = int64_t(x.size());
    for (size_t k = 0; k < grid.size(); ++k) {
        const double g = grid[k];
        if (n == 0 || !(g >= x.front() && g <= x.back())) {
            out[k] = missing<Out>();
            continue;
        }
        const int64_t j = int64_t(std::upper_bound(x.begin(), x.end(), g) - x.begin()) - 1;
        if (j >= n - 1 || x[size_t(j)] == g) {
            out[k] = y[size_t(std::min(j, n - 1))];
            continue;
        }
        const double t = (g - x[size_t(j)]) / (x[size_t(j) + 1] - x[size_t(j)]);
        out[k] = y[size_t(j)] + (y[size_t(j) + 1] - y[size_t(j)]) * t;
    }
}

std::vector<double> as_doubles(const Values& v) {
    std::vector<double> out(size_t(v.n));
    with_input(v, [&](const auto* in) { copy_as(in, v.n, out.data()); });
    return out;
}

// The sweep parameter's values of a swept run.
Values sweep_values(const psf::PSFReader& reader) {
    if (std::unique_ptr<psf::WordArray> words = reader.get_sweep_words()) return from_words(std::move(words));
    return from_vector(reader.get_sweep_values());
}

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// A header property, kept past its reader.
using Header = std::vector<std::pair<std::string, std::unique_ptr<psf::PSFScalar>>>;

struct Scanned {
    Failure failure;
    Header header;
    int64_t npoints = -1;
};

// Runs work(i) for i in [0, count) on up to `threads` threads (the caller's
// and the library's workers), each taking the next index when it is done
// with one.
template <typename F>
void for_each_run(size_t count, int threads, F&& work) {
    std::atomic<size_t> next{0};
    const int tasks = int(std::min<size_t>(count, size_t(std::max(1, threads))));
    psf::run_tasks(tasks, [&](int) {
        for (size_t i = next++; i < count; i = next++) work(i);
    });
}

Schema schema_from(const std::vector<std::string>& names, const std::vector<std::string>& kinds, bool swept,
                   const std::string& sweep_name) {
    if (names.size() != kinds.size()) throw std::invalid_argument("a kind per name");
    Schema s;
    s.names = names;
    s.kinds = kinds;
    s.swept = swept;
    s.sweep_name = sweep_name;
    return s;
}

// Throws the alignment's Mismatch unless `sweep` is the first run's `ref`.
void check_sweep(const Values& sweep, const std::vector<double>& ref, const std::string& name) {
    if (sweep.n != int64_t(ref.size()))
        throw Mismatch(kAlign, std::to_string(sweep.n) + " points, where the first run has " +
                                   std::to_string(ref.size()));
    with_input(sweep, [&](const auto* in) {
        using In = std::remove_const_t<std::remove_pointer_t<decltype(in)>>;
        if constexpr (std::is_same_v<In, std::complex<double>>) {
            throw Mismatch(kSchema, "complex values where real ones are read");
        } else {
            for (size_t k = 0; k < ref.size(); ++k)
                if (!(double(in[k]) == ref[k]))
                    throw Mismatch(kAlign, quoted(name) + " is " + number(double(in[k])) + " at point " +
                                               std::to_string(k) + ", where the first run's is " +
                                               number(ref[k]));
        }
    });
}

// Throws unless `x` never decreases, which interpolation over it needs.
void check_increasing(const std::vector<double>& x, const std::string& name) {
    for (size_t k = 1; k < x.size(); ++k)
        if (!(x[k] >= x[k - 1]))
            throw Mismatch(kSchema, quoted(name) + " does not increase at point " + std::to_string(k) +
                                        ", which interpolation needs");
}

std::vector<double> reference_of(const py::object& reference) {
    std::vector<double> ref;
    if (!reference.is_none()) {
        py::array_t<double, py::array::c_style | py::array::forcecast> a(reference);
        ref.assign(a.data(), a.data() + a.size());
    }
    return ref;
}

Header header_of(const psf::PSFReader& reader) {
    Header h;
    for (const auto& p : reader.get_header_properties()) h.emplace_back(p.first, p.second->clone());
    return h;
}

py::dict header_to_python(const Header& header) {
    py::dict h;
    for (const auto& p : header) h[to_str(p.first)] = scalar_to_python(*p.second, nullptr);
    return h;
}

py::list scan_runs(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                   const std::vector<std::string>& kinds, bool swept, const std::string& sweep_name,
                   const py::object& reference, bool count_points, bool increasing, int threads,
                   bool partial) {
    Schema schema = schema_from(names, kinds, swept, sweep_name);
    schema.partial = partial;
    const bool compare = !reference.is_none();
    const std::vector<double> ref = reference_of(reference);
    std::vector<Scanned> out(paths.size());
    {
        py::gil_scoped_release release;
        for_each_run(paths.size(), threads, [&](size_t i) {
            Scanned& run = out[i];
            run.failure = attempt(paths[i], [&] {
                const Slot slot;
                std::unique_ptr<psf::PSFReader> reader = open_checked(paths[i], schema);
                run.header = header_of(*reader);
                if (!schema.swept || (!compare && !count_points && !increasing)) return;
                const Values sweep = sweep_values(*reader);
                run.npoints = sweep.n;
                if (compare) check_sweep(sweep, ref, schema.sweep_name);
                if (increasing) check_increasing(as_doubles(sweep), schema.sweep_name);
            });
        });
    }
    py::list result;
    for (Scanned& run : out) {
        py::object header = py::none();
        if (run.failure.status == kOk) header = header_to_python(run.header);
        result.append(py::make_tuple(run.failure.status, to_str(run.failure.reason), header, run.npoints));
        run.header.clear();
    }
    return result;
}

// One non-swept value into element i of `out`.
void put_scalar(const psf::PSFScalar& scalar, Elem e, void* out, size_t i) {
    psf::visit(scalar, [&](const auto& typed) {
        using T = std::decay_t<decltype(typed.value)>;
        if constexpr (std::is_same_v<T, double> || std::is_same_v<T, int> || std::is_same_v<T, signed char> ||
                      std::is_same_v<T, std::complex<double>>) {
            with_output(e, out, [&](auto* base) { copy_as(&typed.value, 1, base + i); });
        } else {
            throw Mismatch(kSchema, "a value that is no number where numbers are read");
        }
    });
}

py::tuple read_runs(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                    const std::vector<std::string>& kinds, const std::vector<std::string>& out_types,
                    bool swept, const std::string& sweep_name, const std::string& mode, int64_t width,
                    const py::object& grid_arg, bool want_sweep, int threads, const py::object& reference,
                    bool want_headers, bool partial) {
    Schema schema = schema_from(names, kinds, swept, sweep_name);
    schema.partial = partial;
    if (out_types.size() != names.size()) throw std::invalid_argument("an element type per name");
    const bool pad = mode == "pad";
    const bool interp = mode == "interp";
    if (!pad && !interp && mode != "exact") throw std::invalid_argument("mode is exact, pad or interp");
    std::vector<double> grid;
    if (interp) {
        py::array_t<double, py::array::c_style | py::array::forcecast> g(grid_arg);
        grid.assign(g.data(), g.data() + g.size());
        width = int64_t(grid.size());
    }
    if (width < 0) throw std::invalid_argument("a negative width");
    const size_t n = paths.size();
    std::vector<Elem> elems;
    for (const std::string& t : out_types) elems.push_back(elem_of(t));

    std::vector<py::ssize_t> shape{py::ssize_t(n)};
    if (swept) shape.push_back(py::ssize_t(width));
    std::vector<py::array> arrays;
    std::vector<void*> bases;
    for (Elem e : elems) {
        const char* format = e == kF8 ? "f8" : e == kI4 ? "i4" : e == kI1 ? "i1" : "c16";
        arrays.emplace_back(py::dtype(format), shape);
        bases.push_back(arrays.back().mutable_data());
    }
    py::array_t<double> sweeps;
    double* sweep_base = nullptr;
    if (want_sweep && swept) {
        sweeps = py::array_t<double>(std::vector<py::ssize_t>{py::ssize_t(n), py::ssize_t(width)});
        sweep_base = sweeps.mutable_data();
    }
    py::array_t<int64_t> npoints{py::ssize_t(n)};
    int64_t* counts = npoints.mutable_data();
    std::vector<Failure> failures(n);
    const size_t row = swept ? size_t(width) : 1;
    const bool compare = swept && !reference.is_none();
    const std::vector<double> ref = reference_of(reference);
    std::vector<Header> headers(want_headers ? n : 0);
    {
        py::gil_scoped_release release;
        for_each_run(n, threads, [&](size_t i) {
            counts[i] = swept ? 0 : 1;
            failures[i] = attempt(paths[i], [&] {
                const Slot slot;
                std::unique_ptr<psf::PSFReader> reader = open_checked(paths[i], schema);
                if (want_headers) headers[i] = header_of(*reader);
                if (!swept) {
                    for (size_t j = 0; j < names.size(); ++j) {
                        const psf::PSFScalar* value = reader->get_signal_value(names[j]);
                        if (!value) throw Mismatch(kUnreadable, "file without values");
                        put_scalar(*value, elems[j], bases[j], i);
                    }
                    return;
                }
                const bool need_sweep = sweep_base || interp || compare;
                std::vector<Values> values;
                Values sweep;
                if (!names.empty()) {
                    // Every signal straight into this run's row, where it
                    // has exactly the row's points, and the sweep, when it
                    // is wanted, in the same pass (into its row, or, to be
                    // compared or interpolated over, into memory of its
                    // own): no per-run arrays of values, nothing to copy.
                    // Values to be interpolated are read into memory of
                    // their own (a loan that fits nothing).
                    std::vector<psf::WordLoan> loans;
                    for (size_t j = 0; j < names.size(); ++j)
                        loans.push_back(interp ? psf::WordLoan{}
                                               : psf::WordLoan{static_cast<unsigned char*>(bases[j]) +
                                                                   i * row * elem_size(elems[j]),
                                                               width, word_size_of(elems[j])});
                    auto sweep_words = std::make_unique<psf::WordArray>(8);
                    if (sweep_base)
                        sweep_words->lend({reinterpret_cast<unsigned char*>(sweep_base + i * row), width, 8});
                    std::vector<std::unique_ptr<psf::WordArray>> words =
                        need_sweep ? reader->get_signal_words(names, loans, *sweep_words)
                                   : reader->get_signal_words(names, loans);
                    for (auto& w : words) values.push_back(from_words(std::move(w)));
                    if (!words.empty() && need_sweep) sweep = from_words(std::move(sweep_words));
                }
                if (values.empty() && !names.empty()) {
                    std::vector<std::unique_ptr<psf::WordArray>> words = reader->get_signal_words(names);
                    if (!words.empty()) {
                        for (auto& w : words) values.push_back(from_words(std::move(w)));
                    } else {
                        for (auto& v : reader->get_signal_vectors(names))
                            values.push_back(from_vector(std::move(v)));
                    }
                }
                if (values.size() != names.size())
                    throw Mismatch(kUnreadable, "signals missing from the values");
                if (need_sweep && !sweep.data) sweep = sweep_values(*reader);
                if (compare) check_sweep(sweep, ref, schema.sweep_name);
                int64_t points = values.empty() ? (sweep_base || interp ? sweep.n : 0) : values.front().n;
                for (const Values& v : values)
                    if (v.n != points) throw Mismatch(kUnreadable, "signals of different point counts");
                counts[i] = points;
                if (!interp) {
                    if (!pad && points != width)
                        throw Mismatch(kAlign, std::to_string(points) + " points, where the first run has " +
                                                   std::to_string(width));
                    for (size_t j = 0; j < values.size(); ++j)
                        if (!in_place(values[j]))
                            put_row(values[j], elems[j],
                                    static_cast<char*>(bases[j]) + i * row * elem_size(elems[j]), width);
                    if (sweep_base) {
                        if (sweep.n != points) throw Mismatch(kUnreadable, "a sweep of another point count");
                        if (!in_place(sweep)) put_row(sweep, kF8, sweep_base + i * row, width);
                    }
                    return;
                }
                const std::vector<double> x = as_doubles(sweep);
                if (int64_t(x.size()) != points)
                    throw Mismatch(kUnreadable, "a sweep of another point count");
                check_increasing(x, schema.sweep_name);
                for (size_t j = 0; j < values.size(); ++j) {
                    void* out = static_cast<char*>(bases[j]) + i * row * elem_size(elems[j]);
                    with_output(elems[j], out, [&](auto* dst) {
                        using Out = std::remove_pointer_t<decltype(dst)>;
                        if constexpr (std::is_same_v<Out, double> ||
                                      std::is_same_v<Out, std::complex<double>>) {
                            std::vector<Out> y(size_t(values[j].n));
                            with_input(values[j],
                                       [&](const auto* in) { copy_as(in, values[j].n, y.data()); });
                            interpolate(x, y, grid, dst);
                        } else {
                            throw std::invalid_argument("interpolated values are float64 or complex128");
                        }
                    });
                }
                if (sweep_base) std::copy(grid.begin(), grid.end(), sweep_base + i * row);
            });
        });
    }
    py::dict values;
    for (size_t j = 0; j < names.size(); ++j) values[to_str(names[j])] = arrays[j];
    py::list errors;
    for (size_t i = 0; i < n; ++i)
        if (failures[i].status != kOk)
            errors.append(py::make_tuple(i, failures[i].status, to_str(failures[i].reason)));
    py::list header_list;
    for (size_t i = 0; i < headers.size(); ++i) {
        header_list.append(failures[i].status == kOk ? py::object(header_to_python(headers[i]))
                                                     : py::object(py::none()));
        headers[i].clear();
    }
    return py::make_tuple(values, sweep_base ? py::object(sweeps) : py::object(py::none()), npoints, errors,
                          header_list);
}

}  // namespace

void bind_runs(py::module_& m) {
    m.def("scan_runs", &scan_runs, py::arg("paths"), py::arg("names"), py::arg("kinds"), py::arg("swept"),
          py::arg("sweep_name"), py::arg("reference"), py::arg("count_points"), py::arg("increasing"),
          py::arg("threads"), py::arg("partial") = false);
    m.def("read_runs", &read_runs, py::arg("paths"), py::arg("names"), py::arg("kinds"), py::arg("out_types"),
          py::arg("swept"), py::arg("sweep_name"), py::arg("mode"), py::arg("width"), py::arg("grid"),
          py::arg("want_sweep"), py::arg("threads"), py::arg("reference") = py::none(),
          py::arg("want_headers") = false, py::arg("partial") = false);
    m.def(
        "set_max_open", [](int n) { slots().set_limit(n); }, py::arg("n"));
}

}  // namespace korvel_py
