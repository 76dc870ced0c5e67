#include "tools/input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "psf/describe.h"
#include "psf/reader.h"
#include "tools/failure.h"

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

}  // namespace

std::string input_problem(const std::string& path) {
    if (is_directory(path)) return system_reason(EISDIR);
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return system_reason(errno ? errno : ENOENT);
    std::fclose(f);
    std::ifstream in(path, std::ios::binary);
    char head[64];
    in.read(head, sizeof head);
    // The text form's parser names the place of what is wrong itself.
    if (psf::is_ascii_psf(std::string(head, size_t(in.gcount())))) return "";
    // A binary file ends in its section table, the word "Clarissa" and the
    // table's offset.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 12) return kNotBinary;
    char trailer[8];
    in.seekg(size - 12);
    in.read(trailer, 8);
    if (!in || std::memcmp(trailer, "Clarissa", 8) != 0) return kNotBinary;
    return "";
}

std::unique_ptr<PSFReader> open_input(const std::string& path) {
    std::string problem = input_problem(path);
    // A directory is not handed to the reader; everything else is, so that
    // the report carries the library's own words.
    if (is_directory(path)) throw Failure(path, problem);
    CaptureCerr said;
    try {
        std::unique_ptr<PSFReader> reader = PSFReader::open_any(path);
        reader->is_swept();  // a header without a sweep count cannot be read as a result
        return reader;
    } catch (const std::exception& e) {
        if (problem.empty()) problem = "cannot be read as a PSF result";
        throw Failure(path, problem, said.text() + e.what());
    }
}

// ---- the text dump ---------------------------------------------------------------------

}  // namespace psfdump
