// The modes of psfdump as functions, so that the program and its benchmark
// run the same code: the text dump, --list, --csv and --diff, where they
// write, and how they fail.
//
// Everything here is a client of the facade (psf::PSFReader) and of the
// conversions the front-ends share (psf/describe.h); it adds no parsing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace psf {
class PSFReader;
}

namespace psfdump {

// A failure as psfdump reports it: "psfdump: SUBJECT: REASON" on a line of
// its own, then DETAIL, the library's own lines (possibly none), unchanged.
class Failure : public std::exception {
public:
    Failure(std::string subject, std::string reason, std::string detail = "");
    const char* what() const noexcept override { return reason.c_str(); }
    // The report above, with a line feed after every line.
    std::string report() const;

    std::string subject;
    std::string reason;
    std::string detail;
};

// Where a mode writes: standard output ("-") or a file, through one buffer
// of its own. Nothing is opened before open(), so a mode that fails on its
// input leaves an existing output file untouched. Every failure to create,
// write or close throws Failure with the system's reason.
class Output {
public:
    explicit Output(std::string path);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();  // closes a file that finish() did not, reporting nothing

    void open();
    // At least n free bytes at the returned position; advance() says how
    // many of them were filled.
    char* room(size_t n) {
        if (size_t(end_ - next_) < n) make_room(n);
        return next_;
    }
    void advance(char* filled_to) { next_ = filled_to; }
    void write(const std::string& text);
    // Everything written out and the file closed.
    void finish();
    // The path, or "standard output".
    const std::string& label() const { return label_; }

private:
    void make_room(size_t n);
    void flush_buffer();
    [[noreturn]] void fail(int error) const;

    std::string path_;
    std::string label_;
    std::FILE* file_ = nullptr;
    bool owns_file_ = false;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// Whether the standard error stream is a terminal (progress lines go there
// only then).
bool stderr_is_terminal();

// "points done of total" on the standard error stream, redrawn in place a
// few times a second (and "reading" while the values are read); the line is
// cleared when the work ends. Disabled, it costs one comparison per update.
class Progress {
public:
    Progress(bool enabled, std::string label);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();
    void reading();
    void start(int64_t total);
    void update(int64_t done) {
        if (enabled_ && done >= next_check_) check(done);
    }

private:
    void check(int64_t done);
    void draw(const std::string& text);

    bool enabled_;
    std::string label_;
    int64_t total_ = 0;
    int64_t next_check_ = 0;
    double last_draw_ = -1;
    size_t drawn_ = 0;  // length of the line on the terminal
};

// Opens a PSF file of either form with the facade (PSFReader::open_any).
// When it cannot be read, throws Failure whose reason says why in the user's
// terms (the system's reason for a file that cannot be opened, not a binary
// PSF file, ...) and whose detail holds what the reader itself said (for a
// text-form file, the line and column of what does not parse).
std::unique_ptr<psf::PSFReader> open_input(const std::string& path);

// The reason a file cannot be read that shows before any parsing: the
// system's reason when it cannot be opened or is a directory, no PSF
// trailer on a file that is not of the text form. Empty when none holds.
std::string input_problem(const std::string& path);

// The text dump of DumpPsf, into `out_path` or, for "-", onto standard
// output; returns the exit status (0 success, 1 failure, reported on the
// standard error stream).
int run_dump(const std::string& file, const std::string& out_path);

// --list: the sweep parameter (swept files) and one line per selected signal.
// Patterns that match no signal are a failure.
void write_list(const psf::PSFReader& reader, const std::string& file,
                const std::vector<std::string>& patterns, Output& out);

// --csv: the selected signals as RFC 4180 CSV, all traces read in one pass.
// The output is opened once the values are read.
void write_csv(const psf::PSFReader& reader, const std::string& file,
               const std::vector<std::string>& patterns, Output& out, bool progress);

struct DiffOptions {
    double rtol = 1e-9;
    double atol = 0;
    bool strict = false;  // differing header properties count as differences
    std::vector<std::string> patterns;
    bool progress = false;
};

// --diff: compares B with A as far as the options say, writes what differs
// and a closing summary line, and returns whether everything compared agrees.
bool write_diff(const psf::PSFReader& a, const std::string& a_path, const psf::PSFReader& b,
                const std::string& b_path, const DiffOptions& options, Output& out);

}  // namespace psfdump
