// The bytes of one PSF file, and the one place that reads a file from disk.
//
// Parsing never touches the file system: it takes bytes. They come either
// from load_file or from a caller that holds them already (tests, fuzz
// targets, a host with the file in memory).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace psf {

// The bytes of one whole file, owned: read by load_file, or handed over by a
// caller that holds them already (a std::vector<char> or std::string moved
// in). Whoever parses them holds the object still while the parsed sections
// point into its bytes (a short std::string moves its bytes with it).
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(std::vector<char> bytes) : vec(std::move(bytes)), kind(Kind::Vector) {}
    FileBytes(std::string bytes) : str(std::move(bytes)), kind(Kind::String) {}
    // The first `length` bytes of `bytes`.
    FileBytes(std::unique_ptr<char[]> bytes, size_t length)
        : raw(std::move(bytes)), raw_size(length), kind(Kind::Raw) {}

    const char* data() const;
    size_t size() const;

private:
    enum class Kind { None, Raw, Vector, String };
    std::unique_ptr<char[]> raw;
    size_t raw_size = 0;
    std::vector<char> vec;
    std::string str;
    Kind kind = Kind::None;
};

// Reads the whole file at `path`: the one function of the reader that touches
// the file system. Writes "Error: could not open file <path>" to the standard
// error stream (unless silenced, psf/base/diagnostics.h) and throws FileOpenError
// when it cannot be read; a file larger
// than the format can address is InvalidFileError.
FileBytes load_file(const std::string& path);

// The same for a path in UTF-8, whatever the system's own encoding of names:
// on Windows the file is opened by the wide (UTF-16) form of the name, since
// a narrow name there is read in the ANSI code page; elsewhere names are
// bytes and this is load_file. A name that is not valid UTF-8 cannot be
// opened on Windows (FileOpenError).
FileBytes load_file_utf8(const std::string& path);

}  // namespace psf
