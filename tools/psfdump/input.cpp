#include "tools/psfdump/input.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "psf/io/form.h"
#include "psf/reader.h"
#include "tools/psfdump/failure.h"

namespace psfdump {

using psf::PSFReader;

bool is_directory(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

namespace {

const char kNotBinary[] = "not a binary PSF file";

// The reason whole bytes are no binary PSF file, shown before any parsing:
// an ASCII PSF file, no trailer. Empty when neither holds.
std::string content_problem(const std::vector<char>& bytes) {
    // The text form's parser names the place of what is wrong itself.
    return psf::form_of(bytes.data(), bytes.size()) == psf::Form::Neither ? kNotBinary : "";
}

}  // namespace

const char* const UNREADABLE = "cannot be read as a PSF result";

std::string input_problem(const std::string& path) {
    if (is_directory(path)) return system_reason(EISDIR);
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return system_reason(errno ? errno : ENOENT);
    std::fclose(f);
    // The text form's parser names the place of what is wrong itself.
    return psf::form_of(path) == psf::Form::Neither ? kNotBinary : "";
}

// ---- pipes and FIFOs ---------------------------------------------------------------------

bool is_stream(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
#endif
}

std::vector<char> read_stream(const std::string& path) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw Failure(path, system_reason(errno ? errno : ENOENT));
    // Offsets in the format are signed 32-bit: more bytes cannot be one file.
    const size_t limit = size_t(std::numeric_limits<int32_t>::max());
    std::vector<char> bytes;
    char block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        if (bytes.size() + n > limit) {
            std::fclose(f);
            throw Failure(path, "larger than a PSF file can be");
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    const int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (error) throw Failure(path, system_reason(error));
    return bytes;
}

// ---- opening ------------------------------------------------------------------------------

std::unique_ptr<PSFReader> open_input(const std::string& path) {
    // A pipe or FIFO can be read only once: its bytes are read here, and both
    // the checks and the reader work on them. A file is read by path.
    const bool stream = is_stream(path);
    std::vector<char> bytes;
    if (stream) bytes = read_stream(path);
    std::string problem = stream ? content_problem(bytes) : input_problem(path);
    // A directory is not handed to the reader; everything else is, so that
    // the report carries the library's own words.
    if (!stream && is_directory(path)) throw Failure(path, problem);
    CaptureCerr said;
    try {
        std::unique_ptr<PSFReader> reader =
            stream ? PSFReader::open_any(path, psf::FileBytes(std::move(bytes))) : PSFReader::open_any(path);
        reader->is_swept();  // a header without a sweep count cannot be read as a result
        return reader;
    } catch (const std::exception& e) {
        // psfdump's line names the reason; the exception's own text only
        // when nothing better is known.
        std::string detail = said.text();
        if (problem.empty()) problem = reason_of(e);
        if (problem.empty()) {
            problem = UNREADABLE;
            detail += e.what();
        }
        throw Failure(path, problem, detail);
    }
}

}  // namespace psfdump
