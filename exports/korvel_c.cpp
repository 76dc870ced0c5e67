// The plain C interface (korvel_c.h) over the reader's front door.
//
// Every entry point runs its body through `guarded`, which turns every
// exception into a code and this thread's last error, so nothing of C++
// crosses into a C caller. A korvel_file owns its reader and every text it
// has handed out (names, units, property texts), so that the pointers stay
// valid until korvel_close. Open files are kept in a set: a pointer is looked
// up there before it is used, and one that is not (never opened, or closed)
// is refused without being read through.
#include "exports/korvel_c.h"

#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/model/visit.h"
#include "psf/reader.h"

#ifndef KORVEL_VERSION
#define KORVEL_VERSION "unknown"
#endif

namespace {

// This thread's last error, in a buffer of fixed size: a thread_local of
// trivial type has nothing to destroy when its thread ends.
constexpr size_t kErrorRoom = 2048;
thread_local char last_error_text[kErrorRoom];

void set_last_error(const std::string& text) {
    const size_t n = text.size() < kErrorRoom - 1 ? text.size() : kErrorRoom - 1;
    std::memcpy(last_error_text, text.data(), n);
    last_error_text[n] = '\0';
}

void clear_last_error() { last_error_text[0] = '\0'; }

// A failure with its code; thrown inside an entry point, caught by guarded.
struct Failure {
    int code;
    std::string text;
};

[[noreturn]] void fail(int code, std::string text) { throw Failure{code, std::move(text)}; }

// Where a name resolves to: a top-level signal and, for a member of a struct
// value, the positions of the members from the top down.
struct Target {
    const std::string* signal = nullptr;
    std::vector<size_t> path;
    const psf::DataTypeDef* type = nullptr;  // of the signal or member; null if unknown
};

}  // namespace

struct korvel_file {
    std::string path;
    std::unique_ptr<psf::PSFReader> reader;
    bool swept = false;
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> index;
    std::string sweep_name;
    std::string form;

    // Texts handed out, kept until close. A std::map's nodes do not move.
    std::map<std::string, std::string> units;  // by the name asked for
    std::map<std::string, std::vector<std::string>> members;
    std::vector<std::string> property_names;  // header, in name order
    std::map<std::string, std::string> property_texts;
    bool properties_listed = false;
    std::string sweep_units;
    bool sweep_units_known = false;

    // The sweep parameter's values, read once when first asked for.
    std::vector<double> sweep;
    bool sweep_read = false;
};

namespace {

// ---- open files --------------------------------------------------------------------

std::mutex open_files_mutex;
std::unordered_set<const korvel_file*>& open_files() {
    // Never destroyed: a host may close a file from a destructor that runs at exit.
    static auto* files = new std::unordered_set<const korvel_file*>();
    return *files;
}

bool is_open(const korvel_file* f) {
    std::lock_guard<std::mutex> lock(open_files_mutex);
    return open_files().count(f) != 0;
}

const korvel_file& checked(const korvel_file* f) {
    if (!f) fail(KORVEL_ERR_ARG, "korvel_file is NULL");
    if (!is_open(f)) fail(KORVEL_ERR_ARG, "not an open korvel_file (closed, or never opened)");
    return *f;
}

korvel_file& checked(korvel_file* f) {
    checked(static_cast<const korvel_file*>(f));
    return *f;
}

template <typename T>
void require(const T* p, const char* what) {
    if (!p) fail(KORVEL_ERR_ARG, std::string(what) + " is NULL");
}

// ---- exceptions to codes -----------------------------------------------------------

std::string at_path(const std::string& reason, const std::string& path) { return reason + ": " + path; }

// The reader's exceptions as codes and texts. A missing entry or property
// here is a fault of the file: every name is checked against the file's own
// lists before the reader is asked.
Failure translate(const std::string& path) {
    try {
        throw;
    } catch (const Failure& f) {
        return f;
    } catch (const psf::FileOpenError& e) {
        return {KORVEL_ERR_OPEN, at_path(e.what(), path)};
    } catch (const psf::InvalidFileError& e) {
        if (e.has_text()) return {KORVEL_ERR_INVALID, e.what()};
        const std::string at = e.offset >= 0 ? " (at byte " + std::to_string(e.offset) + ")" : "";
        return {KORVEL_ERR_INVALID, at_path(e.what(), path) + at};
    } catch (const psf::IncorrectChunk& e) {
        return {KORVEL_ERR_INVALID, at_path("Incorrect chunk: " + std::to_string(e.chunk_type), path)};
    } catch (const psf::UnknownType& e) {
        return {KORVEL_ERR_INVALID, at_path("Unknown data type id " + std::to_string(e.type_id), path)};
    } catch (const psf::PropertyNotFound& e) {
        return {
            KORVEL_ERR_INVALID,
            at_path(std::string(e.what()) + (e.property.empty() ? "" : ": \"" + e.property + "\""), path)};
    } catch (const std::bad_alloc&) {
        return {KORVEL_ERR_INVALID, at_path("out of memory", path)};
    } catch (const std::exception& e) {
        return {KORVEL_ERR_INVALID, at_path(e.what(), path)};
    } catch (...) {
        return {KORVEL_ERR_INVALID, at_path("unknown failure", path)};
    }
}

// Runs `body`, which returns nothing or throws; the code of the outcome, with
// this thread's last error set. The reader's own lines on the standard error
// stream are silenced: the last error says it.
template <typename F>
int guarded(const korvel_file* f, F&& body) {
    try {
        const psf::QuietDiagnostics quiet;
        body();
        clear_last_error();
        return KORVEL_OK;
    } catch (...) {
        try {
            Failure failure = translate(f && is_open(f) ? f->path : std::string("korvel"));
            set_last_error(failure.text);
            return failure.code;
        } catch (...) {
            // Not even the text could be kept (no memory): the code is enough.
            clear_last_error();
            return KORVEL_ERR_INVALID;
        }
    }
}

// ---- names ---------------------------------------------------------------------------

const psf::DataTypeDef* type_of(const korvel_file& f, const std::string& signal) {
    return f.swept ? f.reader->get_trace_type(signal) : f.reader->get_signal_type(signal);
}

// The names members go by, one per member definition in file order (the
// Python package names them the same way).
std::vector<std::string> member_keys(const psf::DataTypeDef& type) {
    return psf::member_keys(psf::struct_members(type));
}

// The member of `type` named by the start of `rest` (up to a dot, or all of
// it); the longest name that fits wins, so that member names holding dots
// resolve too. Returns the position and the characters used.
bool find_member(const psf::DataTypeDef& type, const std::string& rest, size_t& position, size_t& used) {
    const std::vector<std::string> keys = member_keys(type);
    bool found = false;
    for (size_t k = 0; k < keys.size(); ++k) {
        const std::string& name = keys[k];
        if (name.size() > rest.size() || rest.compare(0, name.size(), name) != 0) continue;
        if (name.size() < rest.size() && rest[name.size()] != '.') continue;
        if (!found || name.size() > used) {
            found = true;
            position = k;
            used = name.size();
        }
    }
    return found;
}

// A signal, or NAME.member of one: the whole name first, then the longest
// signal name before a dot whose rest names members.
Target resolve(const korvel_file& f, const char* name) {
    require(name, "name");
    const std::string wanted(name);
    Target t;
    auto whole = f.index.find(wanted);
    if (whole != f.index.end()) {
        t.signal = &f.names[whole->second];
        t.type = type_of(f, *t.signal);
        return t;
    }
    for (size_t dot = wanted.rfind('.'); dot != std::string::npos && dot > 0;
         dot = dot == 0 ? std::string::npos : wanted.rfind('.', dot - 1)) {
        auto it = f.index.find(wanted.substr(0, dot));
        if (it == f.index.end()) continue;
        const std::string* signal = &f.names[it->second];
        const psf::DataTypeDef* type = type_of(f, *signal);
        std::vector<size_t> path;
        std::string rest = wanted.substr(dot + 1);
        bool ok = true;
        while (ok) {
            if (!type || type->get_type_id() != psf::TYPE_STRUCT) {
                ok = false;
                break;
            }
            size_t position = 0, used = 0;
            if (!find_member(*type, rest, position, used)) {
                ok = false;
                break;
            }
            path.push_back(position);
            type = psf::struct_members(*type)[position];
            if (used == rest.size()) break;
            rest = rest.substr(used + 1);
        }
        if (!ok) continue;
        t.signal = signal;
        t.path = std::move(path);
        t.type = type;
        return t;
    }
    fail(KORVEL_ERR_NOT_FOUND, "no signal named \"" + wanted + "\"");
}

// ---- values ----------------------------------------------------------------------------

bool is_number(const psf::DataTypeDef* type) {
    if (!type) return false;
    const int32_t id = type->get_type_id();
    return id == psf::TYPE_DOUBLE || id == psf::TYPE_INT32 || id == psf::TYPE_INT8 || id == psf::TYPE_COMPLEX;
}

void require_number(const Target& t, const std::string& name) {
    if (!is_number(t.type))
        fail(KORVEL_ERR_KIND, "\"" + name + "\" is of kind " +
                                  (t.type ? psf::kind_name(*t.type) : "unknown") + ", not a number");
}

// Calls put(re, im) with the number a scalar holds; false for one that holds
// no number.
template <typename Put>
bool number_of(const psf::PSFScalar& s, Put&& put) {
    return psf::visit(s, [&](const auto& typed) {
        using T = std::decay_t<decltype(typed.value)>;
        if constexpr (std::is_same_v<T, std::complex<double>>) {
            put(typed.value.real(), typed.value.imag());
            return true;
        } else if constexpr (std::is_arithmetic_v<T>) {
            put(double(typed.value), 0.0);
            return true;
        } else {
            return false;
        }
    });
}

// The member at `path` of a struct value (the value itself for an empty
// path); null when the value holds none there.
const psf::PSFScalar* member_at(const psf::PSFScalar* value, const std::vector<size_t>& path) {
    for (size_t k : path) {
        const auto* s = dynamic_cast<const psf::PSFScalarT<psf::Struct>*>(value);
        if (!s || k >= s->value.members.size() || !s->value.members[k]) return nullptr;
        value = s->value.members[k].get();
    }
    return value;
}

// The values of `t` at every point: real parts and, for a complex value,
// imaginary parts.
struct Values {
    std::vector<double> re;
    std::vector<double> im;
    bool complex = false;
};

template <typename T>
void take(const psf::PSFVectorT<T>& vec, const std::vector<size_t>& path, Values& out) {
    const std::vector<T>& items = vec;
    if constexpr (std::is_same_v<T, psf::Struct>) {
        out.complex = true;  // a member's parts; its kind decides what is delivered
        out.re.reserve(items.size());
        out.im.reserve(items.size());
        for (const psf::Struct& item : items) {
            if (path.empty()) fail(KORVEL_ERR_KIND, "a struct is read by its members: NAME.member");
            const psf::PSFScalar* value = path[0] < item.members.size()
                                              ? member_at(item.members[path[0]].get(),
                                                          std::vector<size_t>(path.begin() + 1, path.end()))
                                              : nullptr;
            if (!value || !number_of(*value, [&](double re, double im) {
                    out.re.push_back(re);
                    out.im.push_back(im);
                }))
                fail(KORVEL_ERR_INVALID, "a struct value without the member asked for");
        }
    } else if constexpr (std::is_same_v<T, std::complex<double>>) {
        out.complex = true;
        out.re.resize(items.size());
        out.im.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            out.re[i] = items[i].real();
            out.im[i] = items[i].imag();
        }
    } else {
        out.re.assign(items.begin(), items.end());
    }
}

void take_vector(const psf::PSFVector* vec, const std::vector<size_t>& path, Values& out) {
    if (!vec) fail(KORVEL_ERR_INVALID, "swept file without swept values");
    psf::visit(*vec, [&](const auto& typed) { take(typed, path, out); });
}

// Copies decoded values into the caller's buffers, once their size is known
// to be the caller's.
void deliver(const Values& v, bool complex_kind, double* re, double* im, size_t n) {
    if (v.re.size() != n)
        fail(KORVEL_ERR_SIZE, "the buffers hold " + std::to_string(n) + " values, the signal has " +
                                  std::to_string(v.re.size()));
    if (n == 0) return;
    std::memcpy(re, v.re.data(), n * sizeof(double));
    if (!im) return;
    if (complex_kind && v.complex)
        std::memcpy(im, v.im.data(), n * sizeof(double));
    else
        std::memset(im, 0, n * sizeof(double));
}

// What one read of a swept value needs: where it resolves and its buffers.
struct Request {
    Target target;
    bool complex_kind = false;
    double* re = nullptr;
    double* im = nullptr;
};

Request request(const korvel_file& f, const char* name, double* re, double* im) {
    Request r;
    r.target = resolve(f, name);
    if (!f.swept) fail(KORVEL_ERR_KIND, "not a swept file: read its values with korvel_read_value");
    require_number(r.target, name);
    r.complex_kind = r.target.type->get_type_id() == psf::TYPE_COMPLEX;
    if (r.complex_kind && !im) fail(KORVEL_ERR_ARG, "\"" + std::string(name) + "\" is complex: im is NULL");
    require(re, "re");
    r.re = re;
    r.im = im;
    return r;
}

std::string size_text(size_t n, int64_t has) {
    return "the buffers hold " + std::to_string(n) + " values, the signal has " + std::to_string(has);
}

// Plain words straight from the file where the reader can (a large binary
// file, every request a whole trace of doubles or int32): one pass over the
// points for all of them, doubles decoded into the caller's buffers
// themselves (lent to the reader, which uses them only when the trace has
// exactly their size), integers converted from the reader's arrays. False
// where the reader cannot.
bool read_words(korvel_file& f, const std::vector<Request>& requests, size_t n) {
    std::vector<std::string> names;
    for (const Request& r : requests) {
        if (!r.target.path.empty()) return false;
        names.push_back(*r.target.signal);
    }
    std::vector<psf::WordLoan> loans(requests.size());
    for (size_t k = 0; k < requests.size(); ++k)
        if (requests[k].target.type->get_type_id() == psf::TYPE_DOUBLE)
            loans[k] = {reinterpret_cast<unsigned char*>(requests[k].re), int64_t(n),
                        int32_t(sizeof(double))};
    std::vector<std::unique_ptr<psf::WordArray>> words = f.reader->get_signal_words(names, loans);
    if (words.size() != requests.size()) return false;
    for (const auto& w : words) {
        if (!w) return false;
        if (size_t(w->size()) != n) fail(KORVEL_ERR_SIZE, size_text(n, w->size()));
    }
    for (size_t k = 0; k < requests.size(); ++k) {
        const psf::WordArray& w = *words[k];
        double* re = requests[k].re;
        if (w.in_loan()) {
            // Decoded where it belongs.
        } else if (w.word_size() == 8) {
            if (n) std::memcpy(re, w.data(), n * sizeof(double));
        } else {
            const unsigned char* p = w.data();
            for (size_t i = 0; i < n; ++i) {
                int32_t v;
                std::memcpy(&v, p + 4 * i, 4);
                re[i] = double(v);
            }
        }
        if (requests[k].im && n) std::memset(requests[k].im, 0, n * sizeof(double));
    }
    return true;
}

void read_swept(korvel_file& f, const std::vector<Request>& requests, size_t n) {
    if (requests.empty() || read_words(f, requests, n)) return;
    // Each signal once, in one pass; members are taken from their signal's values.
    std::vector<std::string> signals;
    std::unordered_map<std::string, size_t> position;
    for (const Request& r : requests)
        if (position.emplace(*r.target.signal, signals.size()).second) signals.push_back(*r.target.signal);
    std::vector<std::unique_ptr<psf::PSFVector>> vectors = f.reader->get_signal_vectors(signals);
    if (vectors.size() != signals.size()) fail(KORVEL_ERR_INVALID, "swept file without swept values");
    std::vector<Values> values(requests.size());
    for (size_t k = 0; k < requests.size(); ++k) {
        take_vector(vectors[position[*requests[k].target.signal]].get(), requests[k].target.path, values[k]);
        if (values[k].re.size() != n) fail(KORVEL_ERR_SIZE, size_text(n, int64_t(values[k].re.size())));
    }
    for (size_t k = 0; k < requests.size(); ++k)
        deliver(values[k], requests[k].complex_kind, requests[k].re, requests[k].im, n);
}

void read_one(korvel_file& f, const char* name, double* re, double* im) {
    const Target t = resolve(f, name);
    if (f.swept) fail(KORVEL_ERR_KIND, "a swept file: read its values with korvel_read_signal");
    require_number(t, name);
    const bool complex_kind = t.type->get_type_id() == psf::TYPE_COMPLEX;
    if (complex_kind && !im) fail(KORVEL_ERR_ARG, "\"" + std::string(name) + "\" is complex: im is NULL");
    require(re, "re");
    const psf::PSFScalar* value = member_at(f.reader->get_signal_value(*t.signal), t.path);
    if (!value) fail(KORVEL_ERR_INVALID, "no value of \"" + std::string(name) + "\" in the file");
    double got_re = 0, got_im = 0;
    if (!number_of(*value, [&](double r, double i) {
            got_re = r;
            got_im = i;
        }))
        fail(KORVEL_ERR_INVALID, "the value of \"" + std::string(name) + "\" is not a number");
    *re = got_re;
    if (im) *im = complex_kind ? got_im : 0.0;
}

void require_swept(const korvel_file& f) {
    if (!f.swept) fail(KORVEL_ERR_KIND, "not a swept file");
}

const std::vector<double>& sweep_of(korvel_file& f) {
    require_swept(f);
    if (f.sweep_read) return f.sweep;
    std::vector<double> values;
    if (std::unique_ptr<psf::WordArray> words = f.reader->get_sweep_words()) {
        values.resize(size_t(words->size()));
        if (words->word_size() == 8) {
            if (!values.empty()) std::memcpy(values.data(), words->data(), values.size() * sizeof(double));
        } else {
            for (size_t i = 0; i < values.size(); ++i) {
                int32_t v;
                std::memcpy(&v, words->data() + 4 * i, 4);
                values[i] = double(v);
            }
        }
    } else {
        Values v;
        take_vector(f.reader->get_sweep_values().get(), {}, v);
        values = std::move(v.re);
    }
    f.sweep = std::move(values);
    f.sweep_read = true;
    return f.sweep;
}

void list_properties(korvel_file& f) {
    if (f.properties_listed) return;
    for (const auto& entry : f.reader->get_header_properties()) f.property_names.push_back(entry.first);
    f.properties_listed = true;
}

const std::vector<std::string>& members_of(korvel_file& file, const char* name) {
    const Target t = resolve(file, name);
    if (!t.type || t.type->get_type_id() != psf::TYPE_STRUCT)
        fail(KORVEL_ERR_KIND, "\"" + std::string(name) + "\" is not a struct");
    auto it = file.members.find(name);
    if (it == file.members.end()) {
        it = file.members.emplace(name, member_keys(*t.type)).first;
    }
    return it->second;
}

}  // namespace

// ---- the entry points -------------------------------------------------------------------

extern "C" {

const char* korvel_version(void) { return KORVEL_VERSION; }

const char* korvel_last_error(void) { return last_error_text; }

int korvel_open(const char* path_utf8, korvel_file** out) {
    return guarded(nullptr, [&] {
        require(path_utf8, "path");
        require(out, "out");
        auto f = std::make_unique<korvel_file>();
        f->path = path_utf8;
        try {
#ifdef _WIN32
            // Windows opens by the wide form of the UTF-8 name.
            f->reader = psf::PSFReader::open_any(f->path, psf::load_file_utf8(f->path));
#else
            f->reader = psf::PSFReader::open_any(f->path);
#endif
            f->names = f->reader->get_signal_names();
            for (size_t i = 0; i < f->names.size(); ++i) f->index.emplace(f->names[i], i);
            const std::vector<std::string> sweeps = f->reader->get_sweep_param_names();
            // The header decides; a header without "PSF sweeps" leaves it to
            // whether the file has sweep parameters.
            if (f->reader->get_header_properties().count("PSF sweeps"))
                f->swept = f->reader->is_swept();
            else
                f->swept = !sweeps.empty();
            if (f->swept && !sweeps.empty()) f->sweep_name = sweeps.front();
            f->form = f->reader->get_form();
        } catch (...) {
            const Failure failure = translate(f->path);
            throw failure;
        }
        {
            std::lock_guard<std::mutex> lock(open_files_mutex);
            open_files().insert(f.get());
        }
        *out = f.release();
    });
}

void korvel_close(korvel_file* f) {
    if (!f) return;
    bool was_open = false;
    {
        std::lock_guard<std::mutex> lock(open_files_mutex);
        was_open = open_files().erase(f) != 0;
    }
    if (was_open) {
        try {
            delete f;
        } catch (...) {
        }
        clear_last_error();
    } else {
        set_last_error("korvel_close: not an open korvel_file (closed, or never opened)");
    }
}

int korvel_is_swept(const korvel_file* f) {
    int swept = 0;
    guarded(f, [&] { swept = checked(f).swept ? 1 : 0; });
    return swept;
}

int korvel_form(const korvel_file* f, const char** form) {
    return guarded(f, [&] {
        const korvel_file& file = checked(f);
        require(form, "form");
        *form = file.form.c_str();
    });
}

int korvel_signal_count(const korvel_file* f, size_t* count) {
    return guarded(f, [&] {
        const korvel_file& file = checked(f);
        require(count, "count");
        *count = file.names.size();
    });
}

int korvel_signal_name(const korvel_file* f, size_t i, const char** name) {
    return guarded(f, [&] {
        const korvel_file& file = checked(f);
        require(name, "name");
        if (i >= file.names.size())
            fail(KORVEL_ERR_NOT_FOUND,
                 "signal " + std::to_string(i) + " of " + std::to_string(file.names.size()) + " signals");
        *name = file.names[i].c_str();
    });
}

int korvel_signal_info(const korvel_file* f, const char* name, const char** kind, const char** units) {
    return guarded(f, [&] {
        // Units are kept in the file: a const file gives out texts it owns.
        korvel_file& file = const_cast<korvel_file&>(checked(f));
        const Target t = resolve(file, name);
        const char* k = t.type ? psf::kind_name(*t.type) : KORVEL_KIND_UNKNOWN;
        const char* u = nullptr;
        if (units) {
            auto it = file.units.find(name);
            if (it == file.units.end()) {
                std::string text;
                if (t.path.empty())
                    text = psf::units_of(psf::own_properties(*file.reader, file.swept, *t.signal), t.type);
                else if (t.type)
                    text = psf::units_of(*t.type);
                it = file.units.emplace(name, std::move(text)).first;
            }
            u = it->second.c_str();
        }
        if (kind) *kind = k;
        if (units) *units = u;
    });
}

int korvel_member_count(const korvel_file* f, const char* name, size_t* count) {
    return guarded(f, [&] {
        korvel_file& file = const_cast<korvel_file&>(checked(f));
        require(count, "count");
        *count = members_of(file, name).size();
    });
}

int korvel_member_name(const korvel_file* f, const char* name, size_t i, const char** member) {
    return guarded(f, [&] {
        korvel_file& file = const_cast<korvel_file&>(checked(f));
        require(member, "member");
        const std::vector<std::string>& list = members_of(file, name);
        if (i >= list.size())
            fail(KORVEL_ERR_NOT_FOUND,
                 "member " + std::to_string(i) + " of " + std::to_string(list.size()) + " members");
        *member = list[i].c_str();
    });
}

int korvel_sweep_name(const korvel_file* f, const char** name) {
    return guarded(f, [&] {
        const korvel_file& file = checked(f);
        require(name, "name");
        require_swept(file);
        if (file.sweep_name.empty()) fail(KORVEL_ERR_INVALID, "swept file without a sweep parameter");
        *name = file.sweep_name.c_str();
    });
}

int korvel_sweep_units(const korvel_file* f, const char** units) {
    return guarded(f, [&] {
        korvel_file& file = const_cast<korvel_file&>(checked(f));
        require(units, "units");
        require_swept(file);
        if (file.sweep_name.empty()) fail(KORVEL_ERR_INVALID, "swept file without a sweep parameter");
        if (!file.sweep_units_known) {
            file.sweep_units = psf::units_of(&file.reader->get_sweep_param_properties(file.sweep_name),
                                             file.reader->get_sweep_param_type(file.sweep_name));
            file.sweep_units_known = true;
        }
        *units = file.sweep_units.c_str();
    });
}

int korvel_sweep_points(const korvel_file* f, size_t* n) {
    return guarded(f, [&] {
        korvel_file& file = const_cast<korvel_file&>(checked(f));
        require(n, "n");
        *n = sweep_of(file).size();
    });
}

int korvel_read_sweep(korvel_file* f, double* out, size_t n) {
    return guarded(f, [&] {
        korvel_file& file = checked(f);
        require(out, "out");
        const std::vector<double>& sweep = sweep_of(file);
        if (sweep.size() != n)
            fail(KORVEL_ERR_SIZE, "the buffer holds " + std::to_string(n) + " values, the sweep has " +
                                      std::to_string(sweep.size()));
        if (n) std::memcpy(out, sweep.data(), n * sizeof(double));
    });
}

int korvel_read_signal(korvel_file* f, const char* name, double* re, double* im, size_t n) {
    return guarded(f, [&] {
        korvel_file& file = checked(f);
        read_swept(file, {request(file, name, re, im)}, n);
    });
}

int korvel_read_signals(korvel_file* f, const char* const* names, size_t count, double* const* re,
                        double* const* im, size_t n) {
    return guarded(f, [&] {
        korvel_file& file = checked(f);
        if (count == 0) return;
        require(names, "names");
        require(re, "re");
        std::vector<Request> requests;
        requests.reserve(count);
        for (size_t k = 0; k < count; ++k)
            requests.push_back(request(file, names[k], re[k], im ? im[k] : nullptr));
        read_swept(file, requests, n);
    });
}

int korvel_read_value(korvel_file* f, const char* name, double* re, double* im) {
    return guarded(f, [&] { read_one(checked(f), name, re, im); });
}

int korvel_property_count(const korvel_file* f, size_t* count) {
    return guarded(f, [&] {
        korvel_file& file = const_cast<korvel_file&>(checked(f));
        require(count, "count");
        list_properties(file);
        *count = file.property_names.size();
    });
}

int korvel_property_name(const korvel_file* f, size_t i, const char** name) {
    return guarded(f, [&] {
        korvel_file& file = const_cast<korvel_file&>(checked(f));
        require(name, "name");
        list_properties(file);
        if (i >= file.property_names.size())
            fail(KORVEL_ERR_NOT_FOUND, "property " + std::to_string(i) + " of " +
                                           std::to_string(file.property_names.size()) + " properties");
        *name = file.property_names[i].c_str();
    });
}

int korvel_property(const korvel_file* f, const char* name, const char** value) {
    return guarded(f, [&] {
        korvel_file& file = const_cast<korvel_file&>(checked(f));
        require(name, "name");
        require(value, "value");
        auto it = file.property_texts.find(name);
        if (it == file.property_texts.end()) {
            const auto& props = file.reader->get_header_properties();
            auto p = props.find(name);
            if (p == props.end() || !p->second)
                fail(KORVEL_ERR_NOT_FOUND, "no header property \"" + std::string(name) + "\"");
            it = file.property_texts.emplace(name, p->second->to_string()).first;
        }
        *value = it->second.c_str();
    });
}

int korvel_match(const char* pattern, const char* name) {
    if (!pattern || !name) return 0;
    try {
        return psf::glob_match(pattern, name) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
