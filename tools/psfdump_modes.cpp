/*
 * Carries out the modes of psfdump on PSF result files: text dump, signal list, CSV and comparison
 * of two files. Apart from the dump, each works on a reader such as open_input yields, selects
 * signals by pattern and formats values into the shared Output buffer, which finish() delivers.
 * Struct values are flattened into leaves, so that CSV and comparison treat their members like
 * plain numbers. Problems travel as thrown Failure objects, except in run_dump, which prints them
 * itself and returns an exit status. Progress draws on stderr, apart from the data.
 */
#include "tools/psfdump_modes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "exports/korvel.h"
#include "psf/datatype.h"
#include "psf/describe.h"
#include "psf/reader.h"
#include "psf/scalar.h"
#include "psf/vector.h"
#include "psf/visit.h"

namespace psfdump {

using psf::DataTypeDef;
using psf::PSFReader;
using psf::PSFScalar;
using psf::PSFScalarT;
using psf::PSFVector;
using psf::PSFVectorT;
using psf::Struct;

// ---- failures ----------------------------------------------------------------------

Failure::Failure(std::string subject_, std::string reason_, std::string detail_)
    : subject(std::move(subject_)), reason(std::move(reason_)), detail(std::move(detail_)) {
    // Ends the detail with a line break, so whatever is printed after the report starts on a new
    // line. An empty detail stays empty and the report is then a single line.
    if (!detail.empty() && detail.back() != '\n') detail += '\n';
}

std::string Failure::report() const { return "psfdump: " + subject + ": " + reason + "\n" + detail; }

namespace {

std::string system_reason(int error) { return std::generic_category().message(error); }

// What the library writes on std::cerr while it lives, kept instead, so that
// psfdump's own line can come first.
class CaptureCerr {
public:
    // Swaps the stream buffer of std::cerr and keeps the previous one. text_ has to be constructed
    // before its buffer is handed over, which the order of the member declarations ensures.
    CaptureCerr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    // A copy would put the old buffer back a second time, at the wrong moment, so copying is ruled
    // out.
    CaptureCerr(const CaptureCerr&) = delete;
    CaptureCerr& operator=(const CaptureCerr&) = delete;
    // Runs during exception unwinding too, so std::cerr never keeps pointing at the buffer of a
    // destroyed text_.
    ~CaptureCerr() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    // Keep this above old_: members are initialized in declaration order, and the initializer of
    // old_ uses text_.
    std::ostringstream text_;
    std::streambuf* old_;
};

#ifdef _WIN32
// In text mode the Windows runtime turns LF into CR LF, so a row ending in CR LF would come out as
// CR CR LF.
void binary_mode(std::FILE* f) { _setmode(_fileno(f), _O_BINARY); }
#else
void binary_mode(std::FILE*) {}
#endif

}  // namespace

// ---- output ----------------------------------------------------------------------------

Output::Output(std::string path) : path_(std::move(path)), label_(path_ == "-" ? "standard output" : path_) {}

// Closes the file on the way out of an error. It does not flush buffer_, so text that finish() has
// not delivered is dropped here. Standard output is left open because owns_file_ is not set for
// it.
Output::~Output() {
    if (owns_file_ && file_) std::fclose(file_);
}

void Output::open() {
    // A repeated call changes nothing; without this test it would reopen the file with "wb" and
    // truncate what was already written.
    if (file_) return;
    if (path_ == "-") {
        file_ = stdout;
        binary_mode(stdout);  // CSV lines end in CR LF already
    } else {
        // Cleared first so that fail() sees either the code of this call or 0, not a leftover from
        // earlier; for 0 it says "write error".
        errno = 0;
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_) fail(errno);
        owns_file_ = true;
    }
    // One MiB, 1048576 bytes. next_ is the place of the next byte and end_ is one past the buffer;
    // the bytes from the start up to next_ are waiting to be written.
    capacity_ = size_t(1) << 20;
    buffer_.reset(new char[capacity_]);
    next_ = buffer_.get();
    end_ = next_ + capacity_;
}

// Does not return: callers rely on the throw to leave their own function.
void Output::fail(int error) const {
    throw Failure(label_, error ? system_reason(error) : std::string("write error"));
}

void Output::flush_buffer() {
    const size_t n = size_t(next_ - buffer_.get());
    if (n == 0) return;
    errno = 0;
    // A short count is treated as failure, a full disk for instance. next_ is moved back only
    // after full success.
    if (std::fwrite(buffer_.get(), 1, n, file_) != n) fail(errno);
    next_ = buffer_.get();
}

// Empties the buffer and, if n is still too large for it, replaces it. Flushing comes first, so
// growing has nothing to copy. Pointers into the buffer obtained earlier must not be used after
// this call.
void Output::make_room(size_t n) {
    if (!file_) open();
    flush_buffer();
    if (n > capacity_) {
        capacity_ = n;
        buffer_.reset(new char[capacity_]);
        next_ = buffer_.get();
        end_ = next_ + capacity_;
    }
}

// The text is only placed in the buffer here, so a write error may show up at a later flush rather
// than in this call.
void Output::write(const std::string& text) {
    char* p = room(text.size());
    std::memcpy(p, text.data(), text.size());
    advance(p + text.size());
}

void Output::finish() {
    // Opening here means that a run which wrote nothing still creates its file, with no content.
    if (!file_) open();
    flush_buffer();
    errno = 0;
    // fwrite may have left bytes in the C library's own buffer, so success is known only after
    // fflush; ferror also picks up an error recorded earlier on the stream.
    if (std::fflush(file_) != 0 || std::ferror(file_)) fail(errno);
    if (owns_file_) {
        // fclose gives up the stream even when it fails, so ownership is dropped beforehand and
        // the destructor will not close it again.
        owns_file_ = false;
        errno = 0;
        if (std::fclose(file_) != 0) {
            file_ = nullptr;
            fail(errno);
        }
        // With file_ null, another write or finish() that calls open() would start a named file
        // afresh, so finish() has to be the last call.
        file_ = nullptr;
    }
}

// ---- progress ------------------------------------------------------------------------

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

namespace {

// The steady clock is not moved by changes of the system time, so the interval between redraws
// cannot jump or go negative.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kProgressStride = 1 << 14;  // points between looks at the clock
constexpr double kProgressInterval = 0.25;    // seconds between redraws

}  // namespace

Progress::Progress(bool enabled, std::string label) : enabled_(enabled), label_(std::move(label)) {}

// Redraws in place: the carriage return goes back to the line start and no newline is printed. If
// 40 characters were drawn before and the new line has 30, 10 blanks follow it.
void Progress::draw(const std::string& text) {
    const std::string line = "psfdump: " + label_ + ": " + text;
    // Blanks cover what is left of a longer line before it.
    std::fprintf(stderr, "\r%s%*s", line.c_str(), int(drawn_ > line.size() ? drawn_ - line.size() : 0), "");
    std::fflush(stderr);
    // Keeps the widest length so far, not the last one, so that the destructor blanks everything
    // that was drawn.
    drawn_ = std::max(drawn_, line.size());
}

void Progress::reading() {
    if (enabled_) draw("reading");
}

// The -1 marks that no count has been drawn yet, which makes the first check() draw at once
// without waiting for the interval.
void Progress::start(int64_t total) {
    total_ = total;
    next_check_ = 0;
    last_draw_ = -1;
}

// Sets the next look at the clock one stride ahead, so after done = 0 it is 16384, then redraws if
// at least 0.25 seconds have passed. The stride keeps clock calls out of most points, the interval
// keeps the terminal from being flooded.
void Progress::check(int64_t done) {
    next_check_ = done + kProgressStride;
    const double t = now_seconds();
    if (last_draw_ >= 0 && t - last_draw_ < kProgressInterval) return;
    last_draw_ = t;
    draw(std::to_string(done) + " of " + std::to_string(total_) + " points");
}

Progress::~Progress() {
    // drawn_ is 0 when no line was drawn, and then nothing at all goes to stderr, which matters
    // when it is redirected.
    if (!drawn_) return;
    // Blank the line and return to its start, leaving the terminal clean.
    std::fprintf(stderr, "\r%*s\r", int(drawn_), "");
    std::fflush(stderr);
}

// ---- input ----------------------------------------------------------------------------

namespace {

// Also false when the path does not exist or cannot be examined; such paths go on to fopen, which
// supplies the reason.
bool is_directory(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

const char kNotBinary[] = "not a binary PSF file";

}  // namespace

// Returns the reason in words, or an empty string when the file has the outer form of a binary PSF
// file. That is no proof that it can be read: only the beginning and the trailer are looked at.
std::string input_problem(const std::string& path) {
    // Tested before opening, because on some systems fopen with "rb" succeeds on a directory and
    // the problem would be reported as a wrong format.
    if (is_directory(path)) return system_reason(EISDIR);
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // fopen is not bound by the C standard to set errno, so a missing file is assumed when it is
    // still 0.
    if (!f) return system_reason(errno ? errno : ENOENT);
    std::fclose(f);
    std::ifstream in(path, std::ios::binary);
    char head[64];
    // A file shorter than 64 bytes sets the fail state here, while gcount() still tells how much
    // arrived. The state has to be cleared before seeking, or the seeks would do nothing.
    in.read(head, sizeof head);
    if (psf::is_ascii_psf(std::string(head, size_t(in.gcount())))) return psf::ASCII_PSF_NOTE;
    // A binary file ends in its section table, the word "Clarissa" and the
    // table's offset.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The trailer takes 12 bytes: 8 for the word and 4 for the offset. In a file of 100 bytes the
    // word is at bytes 88 to 95. A failed tellg() gives -1 and is caught by this test as well.
    if (size < 12) return kNotBinary;
    char trailer[8];
    in.seekg(size - 12);
    in.read(trailer, 8);
    if (!in || std::memcmp(trailer, "Clarissa", 8) != 0) return kNotBinary;
    return "";
}

std::unique_ptr<PSFReader> open_input(const std::string& path) {
    // Worked out before the reader runs, so a failure can be put in plain terms ahead of the
    // library's message.
    std::string problem = input_problem(path);
    // A directory is not handed to the reader; everything else is, so that
    // the report carries the library's own words.
    if (is_directory(path)) throw Failure(path, problem);
    // Declared outside the try block so that the handler can still read the captured text.
    // std::cerr is restored when the function is left, before the caller can print the Failure.
    CaptureCerr said;
    try {
        auto reader = std::make_unique<PSFReader>(path, psf::open_positional(path));
        // The result is ignored; the call is made for the exception it may throw, which the
        // handler below turns into a Failure.
        reader->is_swept();  // a header without a sweep count cannot be read as a result
        return reader;
    } catch (const std::exception& e) {
        // Reached when the file's outer form was fine but its content was not accepted.
        if (problem.empty()) problem = "cannot be read as a PSF result";
        throw Failure(path, problem, said.text() + e.what());
    }
}

// ---- the text dump ---------------------------------------------------------------------

namespace {

// A fresh, empty file for the dump on its way to standard output; "" when
// none can be made (errno says why).
std::string make_temp_file() {
#ifdef _WIN32
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    // With 0 as the number, GetTempFileNameA picks a free name and creates the file itself.
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "psf", 0, name)) return "";
    return name;
#else
    const char* tmpdir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set. With TMPDIR=/var/tmp the template is
    // /var/tmp/psfdump-XXXXXX.
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/psfdump-XXXXXX";
    // mkstemp replaces the X characters in place and creates the file, so it needs the string's
    // own writable characters and name holds the final path afterwards.
    const int fd = mkstemp(&name[0]);
    if (fd < 0) return "";
    // The dump takes a path, not a descriptor, so just the name is kept and the caller has to
    // remove the file.
    close(fd);
    return name;
#endif
}

// Copies the file at `path` to standard output.
void copy_to_stdout(const std::string& path) {
    Output out("-");
    out.open();
    std::ifstream in(path, std::ios::binary);
    char block[1 << 16];
    // The last block is usually partial: read() then fails but gcount() is above 0. For 70000
    // bytes the blocks are 65536 and 4464, and the next read yields 0 and ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        out.write(std::string(block, size_t(in.gcount())));
    out.finish();
}

}  // namespace

// Returns the exit status, 0 or 1. DumpPsf writes to a named file, so a dump to standard output
// goes through a temporary file that is copied and then removed.
int run_dump(const std::string& file, const std::string& out_path) {
    const bool to_stdout = out_path == "-";
    std::string target = out_path;
    // Checked before the temporary file is made, so this early return leaves nothing behind to
    // clean up.
    if (is_directory(file)) {
        std::cerr << Failure(file, system_reason(EISDIR)).report();
        return 1;
    }
    if (to_stdout) {
        target = make_temp_file();
        if (target.empty()) {
            std::cerr << Failure("temporary file", system_reason(errno)).report();
            return 1;
        }
    }
    bool ok;
    std::string said;
    {
        // This inner scope must end before anything is reported: while capture lives, text sent to
        // std::cerr lands in its buffer and would be lost.
        CaptureCerr capture;
        ok = DumpPsf(file, target);
        said = capture.text();
    }
    int status = ok ? 0 : 1;
    if (!ok) {
        // The reason in the user's terms: the input, the output, or else the
        // dump itself (a file the reader opens but cannot dump to its end).
        std::string subject = file;
        std::string reason = input_problem(file);
        // The output is examined only when the input looks fine. For standard output the target is
        // the temporary file, a name the user did not give, so it is not tried.
        if (reason.empty() && !to_stdout) {
            errno = 0;
            // Append mode tests whether the target can be written without cutting off what the
            // dump already put there.
            if (std::FILE* f = std::fopen(target.c_str(), "ab")) {
                std::fclose(f);
            } else {
                subject = target;
                reason = system_reason(errno);
            }
        }
        if (reason.empty())
            reason = "the dump to " + (to_stdout ? std::string("standard output") : target) + " failed";
        std::cerr << Failure(subject, reason, said).report();
    } else {
        // Messages the library wrote during a successful dump are passed on, not swallowed.
        std::cerr << said;
    }
    // Runs after a failed dump as well, so the part that was produced still reaches standard
    // output while status stays 1.
    if (to_stdout) {
        try {
            copy_to_stdout(target);
        } catch (const Failure& f) {
            std::cerr << f.report();
            status = 1;
        }
        std::remove(target.c_str());
    }
    return status;
}

// ---- values, one dispatch on their element type --------------------------------------

namespace {

// Calls f with the value of a scalar (a non-swept value, a struct member);
// false for a scalar of another type (a string).
template <typename F>
bool visit_scalar(const PSFScalar& s, F&& f) {
    return psf::visit(s, [&](const auto& typed) {
        // Decided at compile time, so f is not instantiated for strings. It is for structs, which
        // is why the lambdas passed in branch on the type themselves and ignore what is not a
        // number.
        if constexpr (std::is_same<std::decay_t<decltype(typed.value)>, std::string>::value) {
            return false;
        } else {
            f(typed.value);
            return true;
        }
    });
}

// A leaf of a value: the value itself, or a member of a struct (at any
// depth), named NAME or NAME.member.sub; a complex leaf has two parts.
struct Leaf {
    std::string label;
    // Empty when the value is not a struct. For signal M1 with member id the label is "M1.id" and
    // the path is {"id"}.
    std::vector<std::string> path;  // member names from the top-level value
    bool complex = false;
};

void add_leaves(const std::string& label, const DataTypeDef* type, std::vector<std::string>& path,
                std::vector<Leaf>& out) {
    // Goes through the members depth first. A null type is not descended into and gives one real
    // leaf; a struct without members gives none.
    if (type && type->get_type_id() == psf::TYPE_STRUCT) {
        for (const DataTypeDef* member : psf::struct_members(*type)) {
            path.push_back(member->get_name());
            add_leaves(label + "." + member->get_name(), member, path, out);
            // path is shared by the whole recursion, so each push needs its pop before the next
            // member; leaves keep their own copy.
            path.pop_back();
        }
        return;
    }
    out.push_back({label, path, type && type->get_type_id() == psf::TYPE_COMPLEX});
}

// With an empty name the labels of struct members begin with a dot, such as ".id"; write_diff
// depends on that when it strips the first character.
std::vector<Leaf> leaves_of(const std::string& name, const DataTypeDef* type) {
    std::vector<Leaf> out;
    std::vector<std::string> path;
    add_leaves(name, type, path, out);
    return out;
}

// The member of a struct value at `path`; null when the value has none.
const PSFScalar* member_at(const Struct& value, const std::vector<std::string>& path) {
    // An empty path ends in null, not in the value itself, so callers deal with plain values
    // before they come here.
    const Struct* s = &value;
    const PSFScalar* found = nullptr;
    for (size_t k = 0; k < path.size(); ++k) {
        // Reached when the previous name led to something other than a struct while names remain:
        // for {"a","b"} with a plain number in a, the second round returns null.
        if (!s) return nullptr;
        const auto it = s->members.find(path[k]);
        if (it == s->members.end() || !it->second) return nullptr;
        // The pointer still belongs to the struct, so it is usable only while value lives.
        found = it->second.get();
        const auto* nested = dynamic_cast<const PSFScalarT<Struct>*>(found);
        s = nested ? &nested->value : nullptr;
    }
    return found;
}

// ---- numbers as text --------------------------------------------------------------------

constexpr size_t kNumberRoom = 32;  // the longest shortest form of a double is 24 bytes

// Without a precision, to_chars gives the shortest text that reads back as the same double, 0.1 as
// "0.1", and ignores the locale, so no decimal comma can break a CSV. No terminating zero is
// written, and p needs kNumberRoom free bytes.
inline char* put(char* p, double v) { return std::to_chars(p, p + kNumberRoom, v).ptr; }
inline char* put(char* p, int v) { return std::to_chars(p, p + kNumberRoom, v).ptr; }
inline char* put(char* p, signed char v) { return put(p, int(v)); }

std::string text_of(double v) {
    char buf[kNumberRoom];
    return std::string(buf, put(buf, v));
}

std::string text_of(std::complex<double> v) {
    return "(" + text_of(v.real()) + "," + text_of(v.imag()) + ")";
}

// A CSV field: quoted when it holds a comma, a quote or a line break, with
// its quotes doubled.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // Puts a second quote before each one in the text, so a"b becomes "a""b" with the outer
        // quotes.
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// One leaf's fields of a scalar: its number, or re,im for a complex leaf;
// empty fields where the value has no such leaf.
char* put_leaf(char* p, const PSFScalar* s, bool complex) {
    // Stays false for a null pointer and for values that are not numbers, whose fields are left
    // empty.
    bool written = false;
    if (s) {
        visit_scalar(*s, [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::complex<double>>) {
                p = put(p, v.real());
                *p++ = ',';
                p = put(p, v.imag());
                written = true;
            } else if constexpr (std::is_arithmetic_v<T>) {
                p = put(p, v);
                // A real value in a leaf declared complex leaves the imaginary field empty: 3 is
                // written as "3,".
                if (complex) *p++ = ',';
                written = true;
            }
        });
    }
    // Both parts are missing, but their comma must still be there or the later fields of the row
    // would shift to the left.
    if (!written && complex) *p++ = ',';
    return p;
}

// The type definition of a signal, whichever kind of file it is in.
const DataTypeDef* type_of(const PSFReader& reader, bool swept, const std::string& name) {
    return swept ? reader.get_trace_type(name) : reader.get_signal_type(name);
}

std::vector<std::string> selected_signals(const PSFReader& reader, const std::vector<std::string>& patterns) {
    std::vector<std::string> names;
    // The reader's order is kept, and with it the order of list lines, CSV columns and reported
    // differences.
    for (const std::string& name : reader.get_signal_names())
        if (psf::matches_any(patterns, name)) names.push_back(name);
    return names;
}

void require_selection(const std::vector<std::string>& names, const std::string& file,
                       const std::vector<std::string>& patterns) {
    if (!names.empty()) return;
    throw Failure(file, patterns.empty() ? "the file has no signals" : "no signal matches the -s patterns");
}

}  // namespace

// ---- --list -------------------------------------------------------------------------------

void write_list(const PSFReader& reader, const std::string& file, const std::vector<std::string>& patterns,
                Output& out) {
    const bool swept = reader.is_swept();
    std::string text;
    if (swept) {
        const int points = reader.get_sweep_npoints();
        for (const std::string& name : reader.get_sweep_param_names()) {
            const DataTypeDef* type = reader.get_sweep_param_type(name);
            // Fields are name, kind, units and points; signal lines below have the type's name in
            // third place and units in fourth.
            text += name + "\t" + (type ? psf::kind_name(*type) : "unknown") + "\t" +
                    (type ? psf::units_of(*type) : "") + "\t" + std::to_string(points) + " points\n";
        }
    }
    const std::vector<std::string> names = selected_signals(reader, patterns);
    // Having no signals is a failure only when patterns were given. A file without signals can be
    // listed, whereas write_csv refuses it.
    if (!patterns.empty()) require_selection(names, file, patterns);
    for (const std::string& name : names) {
        const DataTypeDef* type = type_of(reader, swept, name);
        text += name + "\t" + (type ? psf::kind_name(*type) : "unknown") + "\t" +
                (type ? type->get_name() : "") + "\t" + (type ? psf::units_of(*type) : "") + "\n";
    }
    // Opened after the selection is checked, so a pattern without a match does not truncate an
    // existing output file.
    out.open();
    out.write(text);
    out.finish();
}

// ---- --csv ---------------------------------------------------------------------------------

namespace {

// One column source of a swept CSV: a vector of numbers, one part of a
// complex vector, or a leaf of a vector of structs.
struct Column {
    enum Kind { Double, Int32, Int8, Re, Im, Member };
    // Tells put_column which type data is cast back to, so the two must be set together.
    Kind kind = Double;
    // Borrowed from the vector, which has to outlive the column.
    const void* data = nullptr;
    size_t size = 0;
    const Leaf* leaf = nullptr;  // Member only
};

// The columns (and their header fields) of one swept vector.
void add_columns(const PSFVector& vec, const std::vector<Leaf>& leaves, std::vector<Column>& columns,
                 std::vector<std::string>& headers) {
    psf::visit(vec, [&](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        Column c;
        c.data = v.data();
        c.size = v.size();
        // The conditional produces a temporary string, which this reference keeps alive to the end
        // of the lambda.
        const std::string& label = leaves.empty() ? std::string() : leaves.front().label;
        if constexpr (std::is_same_v<T, std::complex<double>>) {
            c.kind = Column::Re;
            columns.push_back(c);
            headers.push_back("re(" + label + ")");
            c.kind = Column::Im;
            columns.push_back(c);
            headers.push_back("im(" + label + ")");
        } else if constexpr (std::is_same_v<T, Struct>) {
            c.kind = Column::Member;
            for (const Leaf& leaf : leaves) {
                // Stores an address inside leaves, so the caller must not change that vector while
                // the columns are in use.
                c.leaf = &leaf;
                columns.push_back(c);
                // One Column but two headers, since put_leaf writes both parts and the comma
                // between them. A complex vector is instead split into the two columns Re and Im.
                if (leaf.complex) {
                    headers.push_back("re(" + leaf.label + ")");
                    headers.push_back("im(" + leaf.label + ")");
                } else {
                    headers.push_back(leaf.label);
                }
            }
        } else {
            c.kind = std::is_same_v<T, double> ? Column::Double
                     : std::is_same_v<T, int>  ? Column::Int32
                                               : Column::Int8;
            columns.push_back(c);
            headers.push_back(label);
        }
    });
}

// An upper bound in bytes, with the separator: 33 for a single number and 66 for a member, which
// may be two numbers with a comma between them.
size_t room_of(const Column& c) {
    if (c.kind != Column::Member) return kNumberRoom + 1;
    return 2 * kNumberRoom + 2;
}

inline char* put_column(char* p, const Column& c, size_t i) {
    // A vector shorter than the sweep gives empty fields after its end. A complex member still
    // writes its inner comma, so the row keeps its number of fields.
    if (i >= c.size) return c.kind == Column::Member && c.leaf->complex ? (*p++ = ',', p) : p;
    switch (c.kind) {
        case Column::Double: return put(p, static_cast<const double*>(c.data)[i]);
        case Column::Int32: return put(p, static_cast<const int*>(c.data)[i]);
        case Column::Int8: return put(p, static_cast<const signed char*>(c.data)[i]);
        case Column::Re: return put(p, static_cast<const std::complex<double>*>(c.data)[i].real());
        case Column::Im: return put(p, static_cast<const std::complex<double>*>(c.data)[i].imag());
        case Column::Member:
            return put_leaf(p, member_at(static_cast<const Struct*>(c.data)[i], c.leaf->path),
                            c.leaf->complex);
    }
    return p;
}

void write_swept_csv(const PSFReader& reader, const std::string& file, const std::vector<std::string>& names,
                     Output& out, bool progress) {
    // Its destructor wipes the progress line whether the function returns or throws.
    Progress shown(progress, file);
    shown.reading();
    const std::vector<std::string> params = reader.get_sweep_param_names();
    std::unique_ptr<PSFVector> sweep(reader.get_sweep_values());
    const std::vector<std::unique_ptr<PSFVector>> vectors = reader.get_signal_vectors(names);
    if (!sweep) throw Failure(file, "the file holds no swept values");

    // Leaves live as long as the columns that point at them.
    std::vector<std::vector<Leaf>> leaves;
    // Entry 0 belongs to the sweep, named "sweep" when the file names no parameter; signal k
    // therefore uses entry k + 1.
    leaves.push_back(leaves_of(params.empty() ? std::string("sweep") : params.front(),
                               params.empty() ? nullptr : reader.get_sweep_param_type(params.front())));
    for (const std::string& name : names) leaves.push_back(leaves_of(name, reader.get_trace_type(name)));
    // Filled only after leaves is complete, because member columns keep pointers to its elements.
    std::vector<Column> columns;
    std::vector<std::string> headers;
    add_columns(*sweep, leaves[0], columns, headers);
    for (size_t k = 0; k < names.size(); ++k) add_columns(*vectors[k], leaves[k + 1], columns, headers);

    // All reading is done by now, so a file that cannot be read leaves an existing output
    // untouched.
    out.open();
    std::string header;
    for (size_t k = 0; k < headers.size(); ++k) header += (k ? "," : "") + csv_field(headers[k]);
    out.write(header + "\r\n");

    // Starts with the 2 bytes of CR LF. A real sweep and one complex signal make three columns, 2
    // + 3 * 33 = 101 bytes.
    size_t row_room = 2;
    for (const Column& c : columns) row_room += room_of(c);
    const size_t rows = size_t(sweep->size());
    shown.start(int64_t(rows));
    for (size_t i = 0; i < rows; ++i) {
        // Room for the whole row is asked for once; the put functions below do not check bounds,
        // so row_room must cover the longest possible row.
        char* p = out.room(row_room);
        // The first column stands outside the loop because the others each put a comma in front.
        p = put_column(p, columns[0], i);
        for (size_t k = 1; k < columns.size(); ++k) {
            *p++ = ',';
            p = put_column(p, columns[k], i);
        }
        *p++ = '\r';
        *p++ = '\n';
        out.advance(p);
        shown.update(int64_t(i));
    }
    out.finish();
}

void write_nonswept_csv(const PSFReader& reader, const std::vector<std::string>& names, Output& out) {
    struct Row {
        const PSFScalar* value;
        std::vector<Leaf> leaves;
    };
    std::vector<Row> rows;
    // Has to be known before the header is written, hence one pass to collect the rows and another
    // to write them.
    bool any_complex = false;
    for (const std::string& name : names) {
        rows.push_back({reader.get_signal_value(name), leaves_of(name, reader.get_signal_type(name))});
        for (const Leaf& leaf : rows.back().leaves) any_complex = any_complex || leaf.complex;
    }
    out.open();
    // Every row has as many fields as the header: a real value leaves the
    // imaginary field empty when any selected value is complex.
    out.write(any_complex ? "name,value,im\r\n" : "name,value\r\n");
    for (const Row& row : rows) {
        for (const Leaf& leaf : row.leaves) {
            out.write(csv_field(leaf.label) + ",");
            const PSFScalar* s = row.value;
            // An empty path means the value is itself the leaf. Otherwise the member is looked up,
            // and a value that is not a struct gives empty fields.
            if (s && !leaf.path.empty()) {
                const auto* st = dynamic_cast<const PSFScalarT<Struct>*>(s);
                s = st ? member_at(st->value, leaf.path) : nullptr;
            }
            // Enough for two numbers, their commas and CR LF: 68 bytes.
            char* p = out.room(2 * kNumberRoom + 4);
            p = put_leaf(p, s, leaf.complex);
            // With a complex value in the selection, a real 1.8 named VDD becomes "VDD,1.8," while
            // a complex one fills both fields, as in "out,0.5,-0.25".
            if (any_complex && !leaf.complex) *p++ = ',';
            *p++ = '\r';
            *p++ = '\n';
            out.advance(p);
        }
    }
    out.finish();
}

}  // namespace

void write_csv(const PSFReader& reader, const std::string& file, const std::vector<std::string>& patterns,
               Output& out, bool progress) {
    const std::vector<std::string> names = selected_signals(reader, patterns);
    // Comes before the output is opened, so an empty selection writes nothing.
    require_selection(names, file, patterns);
    if (reader.is_swept())
        write_swept_csv(reader, file, names, out, progress);
    else
        write_nonswept_csv(reader, names, out);
}

// ---- --diff ---------------------------------------------------------------------------------

namespace {

inline bool is_nan(double x) { return std::isnan(x); }
inline bool is_nan(std::complex<double> x) { return std::isnan(x.real()) || std::isnan(x.imag()); }

// |a - b|: 0 for equal values (equal infinities, two NaNs), infinite when
// only one is NaN.
template <typename T>
double difference(const T& a, const T& b) {
    // Has to come first: subtracting equal infinities would give NaN instead of 0.
    if (a == b) return 0;
    const bool na = is_nan(a), nb = is_nan(b);
    if (na || nb) return na && nb ? 0 : std::numeric_limits<double>::infinity();
    // For complex values this is the length of the difference: 3+4i against 0 gives 5.
    return std::abs(a - b);
}

// Points of one compared series that are out of tolerance, and the largest
// difference among them.
struct Mismatch {
    int64_t count = 0;
    // Below any real difference, so the first point out of tolerance always takes its place.
    double largest = -1;
    int64_t at = -1;
    std::string a_text, b_text;
};

class Comparison {
public:
    // Keeps references only, so options and out must outlive the object.
    Comparison(const DiffOptions& options, Output& out) : options_(options), out_(out) {}

    bool out_of_tolerance(double d, double b_magnitude) const {
        // An infinite d is tested separately because an infinite b would make the limit infinite
        // too and let it pass. The negated comparison counts a NaN limit as out of tolerance. With
        // atol 0, rtol 0.001 and b = 2 the limit is 0.002. It scales with B, so swapping the files
        // can change the verdict.
        return std::isinf(d) || !(d <= options_.atol + options_.rtol * b_magnitude);
    }

    // Compares two series of n values, given as functions of the point.
    template <typename T, typename GetA, typename GetB>
    Mismatch compare(int64_t n, GetA a_at, GetB b_at, Progress& shown, int64_t& done) {
        Mismatch m;
        for (int64_t i = 0; i < n; ++i) {
            const T a = a_at(i), b = b_at(i);
            const double d = difference(a, b);
            // The test for 0 is needed for two NaNs: their difference is 0, but the limit computed
            // from b is NaN and would reject them.
            if (d != 0 && out_of_tolerance(d, std::abs(b))) {
                ++m.count;
                // Strictly greater, so among equal differences the first point is the one
                // reported. The texts are made only for a new maximum, which spares formatting
                // each mismatch.
                if (d > m.largest) {
                    m.largest = d;
                    m.at = i;
                    m.a_text = text_of(a);
                    m.b_text = text_of(b);
                }
            }
            shown.update(++done);
        }
        return m;
    }

    void line(const std::string& text) { out_.write(text + "\n"); }

private:
    const DiffOptions& options_;
    Output& out_;
};

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string element_kind(const PSFVector& v) { return psf::kind_name(v); }

// A missing value has a kind of its own, so missing on one side differs in kind from a value on
// the other.
std::string scalar_kind(const PSFScalar* s) { return s ? psf::kind_name(*s) : "absent"; }

// A leaf of a scalar as a complex number (a real one for real values); NaN
// when the value has no such leaf, so that it never matches.
std::complex<double> leaf_value(const PSFScalar* s) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN on one side gives an infinite difference and so a mismatch; when both sides lack the
    // leaf, difference() sees two NaNs and returns 0.
    std::complex<double> out(nan, nan);
    if (s) {
        visit_scalar(*s, [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::complex<double>>)
                out = v;
            else if constexpr (std::is_arithmetic_v<T>)
                out = std::complex<double>(double(v), 0.0);
        });
    }
    return out;
}

const PSFScalar* leaf_of(const PSFScalar* s, const Leaf& leaf) {
    if (!s || leaf.path.empty()) return s;
    const auto* st = dynamic_cast<const PSFScalarT<Struct>*>(s);
    return st ? member_at(st->value, leaf.path) : nullptr;
}

// The real value of a vector at point i (a sweep parameter's), NaN for
// structs.
double real_at(const PSFVector& v, uint64_t i) {
    // For a complex vector the real part is taken. The index is not checked here; where() does
    // that before calling.
    return psf::visit(v, [&](const auto& typed) {
        using E = typename std::decay_t<decltype(typed)>::value_type;
        if constexpr (std::is_same_v<E, Struct>)
            return std::numeric_limits<double>::quiet_NaN();
        else
            return double(std::real(typed[size_t(i)]));
    });
}

struct DiffSide {
    // A reference, so the reader must outlive this object.
    const PSFReader& reader;
    bool swept;
    std::vector<std::string> names;  // selected, in file order
    std::map<std::string, size_t> index;
};

DiffSide make_side(const PSFReader& reader, const std::vector<std::string>& patterns) {
    DiffSide side{reader, reader.is_swept(), selected_signals(reader, patterns), {}};
    // emplace keeps the first position if a name occurs twice.
    for (size_t k = 0; k < side.names.size(); ++k) side.index.emplace(side.names[k], k);
    return side;
}

// "at point 12 (time = 1e-08)" for swept series, nothing for a single value.
std::string where(const Mismatch& m, bool swept, const std::string& sweep_name, const PSFVector* sweep) {
    if (!swept) return "";
    std::string text = " at point " + std::to_string(m.at);
    if (sweep && m.at >= 0 && uint64_t(m.at) < sweep->size())
        text += " (" + sweep_name + " = " + text_of(real_at(*sweep, uint64_t(m.at))) + ")";
    return text;
}

}  // namespace

bool write_diff(const PSFReader& a, const std::string& a_path, const PSFReader& b, const std::string& b_path,
                const DiffOptions& options, Output& out) {
    const DiffSide sa = make_side(a, options.patterns);
    const DiffSide sb = make_side(b, options.patterns);
    // Signals selected on one side alone are no failure; they are reported as present only there.
    if (sa.names.empty() && sb.names.empty() && !options.patterns.empty())
        throw Failure(a_path, "no signal matches the -s patterns, here or in " + b_path);

    int header_diffs = 0, signal_diffs = 0, compared = 0, only_a = 0, only_b = 0;
    bool structure_differs = false;
    Comparison cmp(options, out);
    out.open();
    cmp.line("A = " + a_path);
    cmp.line("B = " + b_path);

    // Header properties: listed; they count only with --strict.
    {
        const auto& ha = a.get_header_properties();
        const auto& hb = b.get_header_properties();
        for (const auto& entry : ha) {
            const auto other = hb.find(entry.first);
            if (other == hb.end()) {
                cmp.line("header " + quoted(entry.first) + ": only in A");
                ++header_diffs;
            } else if (entry.second->to_string() != other->second->to_string()) {
                cmp.line("header " + quoted(entry.first) + ": " + quoted(entry.second->to_string()) +
                         " in A, " + quoted(other->second->to_string()) + " in B");
                ++header_diffs;
            }
        }
        // Names found in both were handled by the loop above, so only those missing from A remain.
        for (const auto& entry : hb)
            if (!ha.count(entry.first)) {
                cmp.line("header " + quoted(entry.first) + ": only in B");
                ++header_diffs;
            }
    }

    // In the order of A. Both files are asked for their vectors with this same list, so index k
    // means the same signal in va and vb.
    std::vector<std::string> common;
    for (const std::string& name : sa.names) {
        if (sb.index.count(name))
            common.push_back(name);
        else {
            cmp.line("signal " + quoted(name) + ": only in A");
            ++only_a;
        }
    }
    for (const std::string& name : sb.names)
        if (!sa.index.count(name)) {
            cmp.line("signal " + quoted(name) + ": only in B");
            ++only_b;
        }

    // A sweep cannot be matched with single values, so no signal is compared and the summary
    // counts 0, but the files count as different.
    if (sa.swept != sb.swept) {
        cmp.line(std::string("A is ") + (sa.swept ? "swept" : "not swept") + ", B is " +
                 (sb.swept ? "swept" : "not swept"));
        structure_differs = true;
    } else if (sa.swept) {
        const std::vector<std::string> pa = a.get_sweep_param_names(), pb = b.get_sweep_param_names();
        const std::string sweep_name = pa.empty() ? "sweep" : pa.front();
        // Differing parameters mark the files as different but do not stop the comparison of the
        // values.
        if (pa != pb) {
            cmp.line("sweep parameters differ: " + (pa.empty() ? "none" : quoted(pa.front())) + " in A, " +
                     (pb.empty() ? "none" : quoted(pb.front())) + " in B");
            structure_differs = true;
        }
        Progress shown(options.progress, "comparing");
        shown.reading();
        std::unique_ptr<PSFVector> wa(a.get_sweep_values()), wb(b.get_sweep_values());
        const auto va = a.get_signal_vectors(common);
        const auto vb = b.get_signal_vectors(common);
        if (!wa || !wb) throw Failure(wa ? b_path : a_path, "the file holds no swept values");
        // The extra 1 is the sweep itself: 1001 points and 3 common signals make 4004 steps.
        int64_t total = int64_t(std::min(wa->size(), wb->size())) * int64_t(common.size() + 1);
        int64_t done = 0;
        shown.start(total);

        // One series: the sweep itself or a signal (by leaf for structs).
        auto compare_vectors = [&](const std::string& what, const PSFVector& x, const PSFVector& y,
                                   const DataTypeDef* type) -> bool {
            const std::string kx = element_kind(x), ky = element_kind(y);
            // The cast of y further down is unchecked and relies on this test having returned for
            // differing element types.
            if (kx != ky) {
                cmp.line(what + ": " + kx + " in A, " + ky + " in B");
                return false;
            }
            // Points are matched by index, so series of unequal length are reported and not
            // compared.
            if (x.size() != y.size()) {
                cmp.line(what + ": " + std::to_string(x.size()) + " points in A, " +
                         std::to_string(y.size()) + " in B");
                return false;
            }
            const int64_t n = int64_t(x.size());
            bool same = true;
            auto report = [&](const std::string& label, const Mismatch& m) {
                if (m.count == 0) return;
                same = false;
                cmp.line(label + ": " + std::to_string(m.count) + " of " + std::to_string(n) +
                         " points out of tolerance, largest difference " + text_of(m.largest) +
                         where(m, true, sweep_name, wa.get()) + ": " + m.a_text + " in A, " + m.b_text +
                         " in B");
            };
            // Both of one element type (checked above): one dispatch for the pair.
            psf::visit(x, [&](const auto& px) {
                using V = std::decay_t<decltype(px)>;
                using E = typename V::value_type;
                const V& py = static_cast<const V&>(y);
                if constexpr (std::is_same_v<E, Struct>) {
                    for (const Leaf& leaf : leaves_of("", type)) {
                        // Each leaf goes over the same n points, so it counts on a copy; done
                        // moves by n once, after all leaves, which keeps the progress within
                        // total.
                        int64_t leaf_done = done;
                        report(
                            what + " member " + quoted(leaf.label.substr(1)),
                            cmp.compare<std::complex<double>>(
                                n, [&](int64_t i) { return leaf_value(member_at(px[size_t(i)], leaf.path)); },
                                [&](int64_t i) { return leaf_value(member_at(py[size_t(i)], leaf.path)); },
                                shown, leaf_done));
                    }
                    done += n;
                } else if constexpr (std::is_same_v<E, std::complex<double>>) {
                    report(what, cmp.compare<std::complex<double>>(
                                     n, [&](int64_t i) { return px[size_t(i)]; },
                                     [&](int64_t i) { return py[size_t(i)]; }, shown, done));
                } else {
                    // Integers are compared as doubles, so the same tolerances apply to them.
                    report(what, cmp.compare<double>(
                                     n, [&](int64_t i) { return double(px[size_t(i)]); },
                                     [&](int64_t i) { return double(py[size_t(i)]); }, shown, done));
                }
            });
            return same;
        };

        // A difference in the sweep makes the files differ but is not counted among the signals.
        if (!compare_vectors("sweep " + quoted(sweep_name), *wa, *wb,
                             pa.empty() ? nullptr : a.get_sweep_param_type(pa.front())))
            structure_differs = true;
        for (size_t k = 0; k < common.size(); ++k) {
            ++compared;
            if (!va[k] || !vb[k]) throw Failure(a_path, "a trace without values: " + common[k]);
            if (!compare_vectors("signal " + quoted(common[k]), *va[k], *vb[k], a.get_trace_type(common[k])))
                ++signal_diffs;
        }
    } else {
        // Disabled; compare() needs one to call, and single values take no noticeable time.
        Progress shown(false, "");
        int64_t done = 0;
        for (const std::string& name : common) {
            ++compared;
            const PSFScalar* x = a.get_signal_value(name);
            const PSFScalar* y = b.get_signal_value(name);
            const std::string kx = scalar_kind(x), ky = scalar_kind(y);
            if (kx != ky) {
                cmp.line("signal " + quoted(name) + ": " + kx + " in A, " + ky + " in B");
                ++signal_diffs;
                continue;
            }
            bool same = true;
            // The leaves come from A's type; a member that B lacks turns into NaN there and is
            // reported as different.
            for (const Leaf& leaf : leaves_of(name, a.get_signal_type(name))) {
                const PSFScalar* lx = leaf_of(x, leaf);
                const PSFScalar* ly = leaf_of(y, leaf);
                // A series of one value, so the getters ignore the index.
                const Mismatch m = cmp.compare<std::complex<double>>(
                    1, [&](int64_t) { return leaf_value(lx); }, [&](int64_t) { return leaf_value(ly); },
                    shown, done);
                if (m.count == 0) continue;
                same = false;
                const bool real = !leaf.complex;
                // compare() worked on complex numbers, so its text for a real 1.5 would be
                // "(1.5,0)"; the real part is formatted again to show plain 1.5.
                const std::string ta = real ? text_of(leaf_value(lx).real()) : m.a_text;
                const std::string tb = real ? text_of(leaf_value(ly).real()) : m.b_text;
                cmp.line("signal " + quoted(leaf.label) + ": out of tolerance, difference " +
                         text_of(m.largest) + ": " + ta + " in A, " + tb + " in B");
            }
            // A struct counts as one differing signal however many of its members differ.
            if (!same) ++signal_diffs;
        }
    }

    // Header differences are listed in either case but decide the result only with strict set.
    const bool differs = structure_differs || signal_diffs > 0 || only_a > 0 || only_b > 0 ||
                         (options.strict && header_diffs > 0);
    cmp.line(std::to_string(compared) + " signals compared: " + std::to_string(signal_diffs) + " differ, " +
             std::to_string(only_a) + " only in A, " + std::to_string(only_b) + " only in B; " +
             std::to_string(header_diffs) + " header properties differ" +
             (header_diffs && !options.strict ? " (not counted without --strict)" : "") +
             (differs ? "; the files differ" : "; no differences"));
    out.finish();
    // True means no difference that counts, the opposite sense of differs.
    return !differs;
}

}  // namespace psfdump
