// The plain mode: the text dump of DumpPsf, onto standard output or a file.
// DumpPsf reads the binary form; a text-form file gets the same dump from
// the reader's model.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "exports/dump.h"
#include "exports/korvel.h"
#include "psf/io/form.h"
#include "psf/reader.h"
#include "tools/psfdump/psfdump_modes.h"

namespace psfdump {

namespace {

// A fresh, empty file for the dump on its way to standard output; "" when
// none can be made (errno says why).
std::string make_temp_file() {
#ifdef _WIN32
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "psf", 0, name)) return "";
    return name;
#else
    const char* tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/psfdump-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) return "";
    close(fd);
    return name;
#endif
}

// Copies the file at `path` to `out_path` ("-": standard output). A dump
// whose first line is `first_from` gets `first_to` in its place.
void copy_dump(const std::string& path, const std::string& out_path, const std::string& first_from = "",
               const std::string& first_to = "") {
    Output out(out_path);
    out.open();
    std::ifstream in(path, std::ios::binary);
    char block[1 << 16];
    bool first = !first_from.empty();
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        std::string text(block, size_t(in.gcount()));
        if (first && text.compare(0, first_from.size(), first_from) == 0)
            text.replace(0, first_from.size(), first_to);
        first = false;
        out.write(text);
    }
    out.finish();
}

// The bytes of a pipe or FIFO in a fresh file of their own, which the
// export reads by path; "" when none can be made (errno says why).
std::string copy_of_stream(const std::vector<char>& bytes) {
    const std::string name = make_temp_file();
    if (name.empty()) return "";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int error = errno;
    if (f && std::fclose(f) != 0) {
        std::remove(name.c_str());
        return "";
    }
    if (!written) {
        std::remove(name.c_str());
        errno = error;
        return "";
    }
    return name;
}

}  // namespace

namespace {

// Whether the file at `path` is of the text form (its first token HEADER).
bool is_text_form(const std::string& path) { return psf::form_of(path) == psf::Form::Text; }

// The dump of a text-form file `input`, named `file` on its first line: the
// lines DumpPsf writes, from the reader's model, with each text on one line
// (a string value may hold a line break). A failure to read is
// psfdump's line as in the other modes; a query that fails ends the dump
// where it fails, as DumpPsf's does, and is reported after it.
int run_text_dump(const std::string& input, const std::string& file, const std::string& out_path) {
    std::unique_ptr<psf::PSFReader> reader;
    try {
        reader = open_input(input);
    } catch (const Failure& f) {
        Failure named(file, f.reason, f.detail);
        std::cerr << named.report();
        return 1;
    }
    std::ostringstream text;
    std::string failure;
    try {
        psf::write_dump(text, *reader, file, true);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    try {
        Output out(out_path);
        out.open();
        out.write(text.str());
        out.finish();
    } catch (const Failure& f) {
        std::cerr << f.report();
        return 1;
    }
    if (failure.empty()) return 0;
    const std::string target = out_path == "-" ? std::string("standard output") : out_path;
    std::cerr << Failure(file, "the dump to " + target + " failed", "caught exception : " + failure).report();
    return 1;
}

}  // namespace

int run_dump(const std::string& file, const std::string& out_path) {
    if (is_directory(file)) {
        std::cerr << Failure(file, system_reason(EISDIR)).report();
        return 1;
    }
    // A pipe or FIFO can be read only once: the export reads a copy of its
    // bytes, and the dump names the stream, not the copy.
    std::string input = file;
    if (is_stream(file)) {
        std::vector<char> bytes;
        try {
            bytes = read_stream(file);
        } catch (const Failure& f) {
            std::cerr << f.report();
            return 1;
        }
        input = copy_of_stream(bytes);
        if (input.empty()) {
            std::cerr << Failure("temporary file", system_reason(errno)).report();
            return 1;
        }
    }
    const bool copied = input != file;
    if (is_text_form(input)) {
        const int status = run_text_dump(input, file, out_path);
        if (copied) std::remove(input.c_str());
        return status;
    }
    const bool to_stdout = out_path == "-";
    // The dump of a copy goes through a temporary file too, to put the
    // stream's name on its first line.
    const bool via_temp = to_stdout || copied;
    std::string target = out_path;
    if (via_temp) {
        target = make_temp_file();
        if (target.empty()) {
            std::cerr << Failure("temporary file", system_reason(errno)).report();
            if (copied) std::remove(input.c_str());
            return 1;
        }
    }
    bool ok;
    std::string said;
    {
        CaptureCerr capture;
        ok = DumpPsf(input, target);
        said = capture.text();
    }
    int status = ok ? 0 : 1;
    if (!ok) {
        // The reason in the user's terms: the input, the output, or else the
        // dump itself (a file the reader opens but cannot dump to its end).
        std::string subject = file;
        std::string reason = input_problem(input);
        if (reason.empty()) {
            // The reader's failure in psfdump's words, when it has any.
            try {
                open_input(input);
            } catch (const Failure& f) {
                if (f.reason != UNREADABLE) reason = f.reason;
            }
        }
        if (reason.empty() && !via_temp) {
            errno = 0;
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
        std::cerr << said;
    }
    if (via_temp) {
        try {
            // A failed dump into a file leaves that file untouched.
            if (ok || to_stdout) copy_dump(target, out_path, "PSF File : " + input, "PSF File : " + file);
        } catch (const Failure& f) {
            std::cerr << f.report();
            status = 1;
        }
        std::remove(target.c_str());
    }
    if (copied) std::remove(input.c_str());
    return status;
}

// ---- values, one dispatch on their element type --------------------------------------

}  // namespace psfdump
