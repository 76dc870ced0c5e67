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

const char* const UNREADABLE = "cannot be read as a PSF result";

std::string input_problem(const std::string& path) {
    if (is_directory(path)) return system_reason(EISDIR);
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return system_reason(errno ? errno : ENOENT);
    std::fclose(f);
    // What is wrong with the content the reader says itself (reason_of),
    // as it does to the Python module.
    return "";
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
    std::string problem = stream ? "" : input_problem(path);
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
        // psfdump's line names the reason: what the file's first and last
        // bytes already say, else the reader's.
        if (problem.empty()) problem = reason_of(e);
        if (problem.empty()) problem = UNREADABLE;
        throw Failure(path, problem, said.text());
    }
}

}  // namespace psfdump
