// korvel._korvel: the reader behind korvel.File (python/korvel/__init__.py).
//
// A Reader holds one open PSFReader. Its queries are const and share no
// mutable state, so several threads may use one Reader at once; each query
// releases the GIL while the file is read or values are decoded. Closing is
// the Python object's business: a Reader lives until the last thread that
// uses it is done.
//
// Failures of the reader arrive as the package's exceptions (korvel._errors):
// FileOpenError (an OSError, with errno and filename, and the OSError
// subclass Python's open raises for a missing file, a permission or a
// directory), InvalidFileError (a ValueError, with filename) for every way a
// file fails to parse, KeyError for a name that is no signal, Error for the
// rest.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "convert.h"
#include "envelope_binding.h"
#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psf/results.h"
#include "pyramid.h"
#include "runs_binding.h"

namespace py = pybind11;
using namespace korvel_py;

namespace {

// The exception classes of korvel._errors, looked up when raised.
[[noreturn]] void raise(const char* cls, py::object args) {
    py::object type = py::module_::import("korvel._errors").attr(cls);
    PyErr_SetObject(type.ptr(), args.ptr());
    throw py::error_already_set();
}

// Why `path` cannot be opened, as the system says it: errno of an open, or
// EISDIR for a directory, EINVAL for anything else that is no regular file
// (never opened to find out: opening a FIFO waits for its writer); EIO when
// the file opens but could not be read.
int open_errno(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno;
    ::close(fd);
    return EIO;
}

// A failure to parse the file at `path`: InvalidFileError "REASON: PATH"
// with `filename`, `offset` (the byte where a read of a binary file failed,
// or None) and `line` and `column` (where a text-form file stops parsing, or
// None). The reason names that place itself.
[[noreturn]] void raise_invalid(const std::string& path, const std::string& reason, int64_t offset = -1,
                                int64_t line = -1, int64_t column = -1) {
    py::object exc =
        py::module_::import("korvel._errors").attr("InvalidFileError")(to_str(reason + ": " + path));
    exc.attr("filename") = to_str(path);
    exc.attr("offset") = offset >= 0 ? py::object(py::int_(offset)) : py::object(py::none());
    exc.attr("line") = line >= 0 ? py::object(py::int_(line)) : py::object(py::none());
    exc.attr("column") = column >= 0 ? py::object(py::int_(column)) : py::object(py::none());
    PyErr_SetObject(exc.get_type().ptr(), exc.ptr());
    throw py::error_already_set();
}

// The class of FileOpenError that also is the OSError subclass Python's own
// open raises for `err`.
const char* open_error_class(int err) {
    if (err == ENOENT) return "FileNotFoundOpenError";
    if (err == EACCES || err == EPERM) return "PermissionOpenError";
    if (err == EISDIR) return "IsADirectoryOpenError";
    return "FileOpenError";
}

// Runs f and turns the reader's exceptions into the package's. The reader's
// own lines on standard error are silenced meanwhile: the exception says it
// all, and a caller that catches it wants nothing printed.
template <typename F>
auto guarded(const std::string& path, F&& f) -> decltype(f()) {
    try {
        const psf::QuietDiagnostics quiet;
        return f();
    } catch (py::error_already_set&) {
        throw;
    } catch (const psf::Error& e) {
        // The reader's words (reason: what is wrong, and where), which
        // psfdump gives for the same fault; the class says what kind of
        // failure it is.
        if (dynamic_cast<const psf::FileOpenError*>(&e)) {
            const int err = open_errno(path);
            const std::string why = err == EINVAL ? "not a regular file" : std::strerror(err);
            raise(open_error_class(err),
                  py::make_tuple(err, to_str(std::string(e.what()) + ": " + why), to_str(path)));
        }
        // Names come from get_signal_names and are checked before any query:
        // a property or entry the file refers to and does not hold is a
        // fault of the file, as is one that does not parse.
        if (dynamic_cast<const psf::InvalidFileError*>(&e) || dynamic_cast<const psf::IncorrectChunk*>(&e) ||
            dynamic_cast<const psf::UnknownType*>(&e) || dynamic_cast<const psf::NotFound*>(&e) ||
            dynamic_cast<const psf::PropertyNotFound*>(&e))
            raise_invalid(path, e.reason(), e.offset, e.line, e.column);
        raise("Error", py::make_tuple(to_str(e.reason() + ": " + path)));
    } catch (const std::length_error& e) {  // a length or count no file can hold ("string too long")
        raise_invalid(path, e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        raise("Error", py::make_tuple(to_str(std::string(e.what()) + ": " + path)));
    }
}

class Reader {
public:
    explicit Reader(std::string path_arg) : path(std::move(path_arg)) {
        // As Python's own open: a C path ends at its first NUL, so a path
        // holding one would name another file.
        if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
        guarded(path, [&] {
            py::gil_scoped_release release;
            reader = psf::PSFReader::open_any(path);
            names = reader->get_signal_names();
            name_set.insert(names.begin(), names.end());
            sweep_names = reader->get_sweep_param_names();
            // The header decides; a header without "PSF sweeps" leaves it to
            // whether the file has sweep parameters.
            if (reader->get_header_properties().count("PSF sweeps"))
                swept = reader->is_swept();
            else
                swept = !sweep_names.empty();
        });
    }

    const std::string& get_path() const { return path; }
    std::string get_form() const { return reader->get_form(); }
    bool is_swept() const { return swept; }
    py::list get_names() const {
        py::list out;
        for (const std::string& name : names) out.append(to_str(name));
        return out;
    }

    py::dict header() const {
        return guarded(path, [&] { return properties_to_python(reader->get_header_properties()); });
    }

    py::object sweep_name() const {
        if (!swept || sweep_names.empty()) return py::none();
        return to_str(sweep_names.front());
    }

    py::object sweep() const {
        if (!swept) return py::none();
        return guarded(path, [&]() -> py::object {
            std::unique_ptr<psf::WordArray> words;
            std::unique_ptr<psf::PSFVector> vec;
            const psf::DataTypeDef* type = nullptr;
            {
                py::gil_scoped_release release;
                words = reader->get_sweep_words();
                if (!words) {
                    vec = reader->get_sweep_values();
                    if (vec && !sweep_names.empty()) type = sweep_type();
                }
            }
            if (words) return words_to_array(std::move(words));
            if (!vec)
                raise("InvalidFileError", py::make_tuple(to_str("swept file without swept values: " + path)));
            return vector_to_array(std::move(vec), type);
        });
    }

    py::object get(const py::handle& key) const {
        const std::string name = from_str(key);
        check_name(name);
        return guarded(path, [&]() -> py::object {
            if (!swept) return value(name);
            std::vector<std::unique_ptr<psf::WordArray>> words;
            std::unique_ptr<psf::PSFVector> vec;
            const psf::DataTypeDef* type = nullptr;
            {
                py::gil_scoped_release release;
                // Straight into the array's memory where the reader can;
                // otherwise its vector, which the array takes over.
                words = reader->get_signal_words({name});
                if (words.empty()) {
                    vec = reader->get_signal_vector(name);
                    type = reader->get_trace_type(name);
                }
            }
            if (!words.empty()) return words_to_array(std::move(words.front()));
            if (!vec)
                raise("InvalidFileError", py::make_tuple(to_str("swept file without swept values: " + path)));
            return vector_to_array(std::move(vec), type);
        });
    }

    // One pass over the points for every swept name; the values of a
    // non-swept file one by one.
    py::dict read(const py::list& keys) const {
        std::vector<std::string> wanted;
        for (const py::handle& key : keys) wanted.push_back(from_str(key));
        for (const std::string& name : wanted) check_name(name);
        return guarded(path, [&] {
            py::dict out;
            if (!swept) {
                for (const std::string& name : wanted) out[to_str(name)] = value(name);
                return out;
            }
            std::vector<std::unique_ptr<psf::WordArray>> words;
            std::vector<std::unique_ptr<psf::PSFVector>> vectors;
            std::vector<const psf::DataTypeDef*> types;
            {
                py::gil_scoped_release release;
                words = reader->get_signal_words(wanted);
                if (words.empty()) {
                    vectors = reader->get_signal_vectors(wanted);
                    for (const std::string& name : wanted) types.push_back(reader->get_trace_type(name));
                }
            }
            if (!words.empty()) {
                for (size_t j = 0; j < wanted.size(); ++j)
                    out[to_str(wanted[j])] = words_to_array(std::move(words[j]));
                return out;
            }
            for (size_t j = 0; j < wanted.size(); ++j) {
                if (!vectors[j])
                    raise("InvalidFileError",
                          py::make_tuple(to_str("swept file without swept values: " + path)));
                out[to_str(wanted[j])] = vector_to_array(std::move(vectors[j]), types[j]);
            }
            return out;
        });
    }

    // name, kind, properties, members: what korvel.Type is made of.
    py::tuple type(const py::handle& key) const {
        const std::string name = from_str(key);
        check_name(name);
        return guarded(path, [&] {
            const psf::DataTypeDef* def = signal_type(name);
            if (!def) raise("Error", py::make_tuple(to_str("signal without a type: " + name)));
            return describe(*def);
        });
    }

    py::dict properties(const py::handle& key) const {
        const std::string name = from_str(key);
        check_name(name);
        return guarded(path, [&] {
            if (swept) return properties_to_python(reader->get_trace_properties(name));
            return properties_to_python(reader->get_signal_properties(name));
        });
    }

    py::str units(const py::handle& key) const {
        const std::string name = from_str(key);
        check_name(name);
        return guarded(path, [&] {
            return to_str(psf::units_of(psf::own_properties(*reader, swept, name), signal_type(name)));
        });
    }

    py::object sweep_units() const {
        if (!swept || sweep_names.empty()) return py::none();
        return guarded(path, [&]() -> py::object {
            return to_str(
                psf::units_of(&reader->get_sweep_param_properties(sweep_names.front()), sweep_type()));
        });
    }

    py::object sweep_properties() const {
        if (!swept || sweep_names.empty()) return py::none();
        return guarded(path, [&]() -> py::object {
            return properties_to_python(reader->get_sweep_param_properties(sweep_names.front()));
        });
    }

    // (sweep or None, [float64 array per name]) of points [first, first +
    // count), read where they lie in the file (PSFReader::read_point_run);
    // None where the file is not read so. For the viewer's large traces.
    py::object read_run(const py::list& keys, int64_t first, int64_t count, bool with_sweep) const {
        std::vector<std::string> wanted;
        for (const py::handle& key : keys) wanted.push_back(from_str(key));
        for (const std::string& name : wanted) check_name(name);
        if (!swept) return py::none();
        if (count < 0) throw py::value_error("a negative count of points");
        return guarded(path, [&]() -> py::object {
            using Array = py::array_t<double>;
            std::vector<Array> arrays;
            std::vector<double*> outs;
            for (size_t k = 0; k < wanted.size(); ++k) {
                arrays.emplace_back(static_cast<py::ssize_t>(count));
                outs.push_back(arrays.back().mutable_data());
            }
            Array sweep(static_cast<py::ssize_t>(with_sweep ? count : 0));
            bool done = false;
            {
                py::gil_scoped_release release;
                done = reader->read_point_run(wanted, first, count,
                                              with_sweep ? sweep.mutable_data() : nullptr, outs);
            }
            if (!done) return py::none();
            py::list values;
            for (auto& a : arrays) values.append(a);
            return py::make_tuple(with_sweep ? py::object(sweep) : py::object(py::none()), values);
        });
    }

    // The viewer's overview of trace `name` (python/src/pyramid.h): one pass
    // over its points and the sweep's in runs read where they lie, on the
    // reader's worker threads, with the GIL released. `progress` (int64, one
    // element) holds the points done while it runs. A dict of float64 arrays
    // lo, hi (per whole block), starts (x of every block's first point) and
    // direction, xmin, xmax; None where the file is not read so.
    py::object build_pyramid(const py::handle& key, int64_t block, int threads,
                             py::array_t<int64_t, py::array::c_style> progress) const {
        const std::string name = from_str(key);
        check_name(name);
        if (!swept) return py::none();
        if (progress.size() != 1) throw py::value_error("progress holds one count");
        return guarded(path, [&]() -> py::object {
            const int64_t n = reader->get_sweep_npoints();
            int64_t* done = progress.mutable_data();
            pyramid::Pass pass;
            bool readable = true;
            {
                py::gil_scoped_release release;
                double x0 = 0, y0 = 0;
                std::vector<double*> one{&y0};
                readable = reader->read_point_run({name}, 0, n > 0 ? 1 : 0, &x0, one);
                if (readable) {
                    const int64_t run = block * std::max<int64_t>(1, (int64_t(1) << 16) / block);
                    pass = pyramid::build(
                        n, block, run, threads,
                        [&](int64_t first, int64_t count, double* x, double* y) {
                            if (!reader->read_point_run({name}, first, count, x, {y}))
                                throw psf::InvalidFileError();
                        },
                        done);
                }
            }
            if (!readable) return py::none();
            auto array = [](std::vector<double>& v) {
                py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
                if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(double));
                return a;
            };
            py::dict out;
            out["lo"] = array(pass.lo);
            out["hi"] = array(pass.hi);
            out["starts"] = array(pass.starts);
            out["direction"] = pass.direction;
            out["xmin"] = pass.xmin;
            out["xmax"] = pass.xmax;
            return py::object(out);
        });
    }

private:
    void check_name(const std::string& name) const {
        if (!name_set.count(name)) {
            PyErr_SetObject(PyExc_KeyError, to_str(name).ptr());
            throw py::error_already_set();
        }
    }

    py::object value(const std::string& name) const {
        const psf::PSFScalar* scalar = reader->get_signal_value(name);
        if (!scalar) raise("InvalidFileError", py::make_tuple(to_str("file without values: " + path)));
        return scalar_to_python(*scalar, reader->get_signal_type(name));
    }

    const psf::DataTypeDef* signal_type(const std::string& name) const {
        return swept ? reader->get_trace_type(name) : reader->get_signal_type(name);
    }

    const psf::DataTypeDef* sweep_type() const { return reader->get_sweep_param_type(sweep_names.front()); }

    static py::tuple describe(const psf::DataTypeDef& def) {
        py::list members;
        for (const psf::DataTypeDef* member : psf::struct_members(def)) members.append(describe(*member));
        return py::make_tuple(to_str(def.get_name()), py::str(psf::kind_name(def)),
                              properties_to_python(def.get_properties().get_property_map()), members);
    }

    std::string path;
    std::unique_ptr<psf::PSFReader> reader;
    std::vector<std::string> names;
    std::unordered_set<std::string> name_set;
    std::vector<std::string> sweep_names;
    bool swept = false;
};

// (indexed, [(name, type, file, path, format, parent, description,
// sweep_variables, data_type, refused), ...]) of a results directory, for
// korvel/results.py; refused is None or (message, line, column) of an entry
// the index gives but that cannot be read. Failures name the index, which is
// what was read.
py::tuple results(const std::string& directory) {
    const std::string index = directory + "/" + psf::RESULTS_INDEX;
    return guarded(index, [&] {
        psf::ResultsDirectory dir;
        {
            py::gil_scoped_release release;
            dir = psf::read_results_directory(directory);
        }
        py::list entries;
        for (const psf::Analysis& a : dir.analyses) {
            py::list sweeps;
            for (const std::string& s : a.sweep_variables) sweeps.append(to_str(s));
            py::object refused = py::none();
            if (!a.refused.empty())
                refused = py::make_tuple(to_str(a.refused), a.refused_line, a.refused_column);
            entries.append(py::make_tuple(to_str(a.name), to_str(a.type), to_str(a.file), to_str(a.path),
                                          to_str(a.format), to_str(a.parent), to_str(a.description), sweeps,
                                          to_str(a.data_type), refused));
        }
        return py::make_tuple(dir.indexed, entries);
    });
}

}  // namespace

PYBIND11_MODULE(_korvel, m) {
    m.doc() = "The PSF reader behind korvel.File.";
    m.attr("__version__") = KORVEL_VERSION;
    // The name patterns of psfdump's -s, for the plot and for callers that
    // select signals the same way.
    m.def(
        "glob_match",
        [](const py::handle& pattern, const py::handle& name) {
            return psf::glob_match(from_str(pattern), from_str(name));
        },
        py::arg("pattern"), py::arg("name"));
    m.def("results", &results, py::arg("directory"));
    // The viewer's envelope (korvel/viewer/envelope.py).
    bind_envelope(m);
    // The batch reads of korvel.open_runs (korvel/runs.py).
    bind_runs(m);
    // Whether a file is PSF by its content, as a results directory without
    // an index tells its analyses (xarray's guess_can_open asks the same).
    m.def(
        "is_psf_file",
        [](const std::string& path) {
            py::gil_scoped_release release;
            return psf::looks_like_psf(path);
        },
        py::arg("path"));
    py::class_<Reader>(m, "Reader")
        .def(py::init<std::string>(), py::arg("path"))
        .def_property_readonly("path", &Reader::get_path)
        .def_property_readonly("form", &Reader::get_form)
        .def_property_readonly("swept", &Reader::is_swept)
        .def_property_readonly("names", &Reader::get_names)
        .def("header", &Reader::header)
        .def("sweep_name", &Reader::sweep_name)
        .def("sweep", &Reader::sweep)
        .def("sweep_units", &Reader::sweep_units)
        .def("sweep_properties", &Reader::sweep_properties)
        .def("get", &Reader::get, py::arg("name"))
        .def("read", &Reader::read, py::arg("names"))
        .def("type", &Reader::type, py::arg("name"))
        .def("properties", &Reader::properties, py::arg("name"))
        .def("units", &Reader::units, py::arg("name"))
        .def("read_run", &Reader::read_run, py::arg("names"), py::arg("first"), py::arg("count"),
             py::arg("sweep") = true)
        .def("build_pyramid", &Reader::build_pyramid, py::arg("name"), py::arg("block"), py::arg("threads"),
             py::arg("progress"));
}
