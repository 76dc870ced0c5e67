#include "psf/io/filebytes.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>

#include "psf/base/debug_assert.h"
#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"

namespace psf {

const char* FileBytes::data() const {
    switch (kind) {
        case Kind::Raw: return raw.get();
        case Kind::Vector: return vec.data();
        case Kind::String: return str.data();
        default: return nullptr;
    }
}

size_t FileBytes::size() const {
    switch (kind) {
        case Kind::Raw: return raw_size;
        case Kind::Vector: return vec.size();
        case Kind::String: return str.size();
        default: return 0;
    }
}

FileBytes load_file(const std::string& path) {
    auto cannot_open = [&path]() {
        if (diagnostics_on()) std::cerr << "Error: could not open file " << path << std::endl;
        return FileOpenError();
    };
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) throw cannot_open();
    // A directory opens, but its first read fails (and some file systems
    // report it as 2^63 - 1 bytes long); an empty file only reaches its end.
    file.peek();
    if (file.bad()) throw cannot_open();
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    if (length < 0 || !file) throw cannot_open();  // not a regular file that can be read
    // Offsets in the format are signed 32-bit: larger files cannot be addressed.
    if (length > std::numeric_limits<int32_t>::max()) throw InvalidFileError();
    // Not zero-filled first: the read overwrites every byte that is kept.
    std::unique_ptr<char[]> bytes(new char[size_t(length)]);
    file.read(bytes.get(), length);
    KORVEL_ASSERT(file.gcount() == length);
    // A file that shrank under us would leave bytes unread: they count as absent.
    return FileBytes(std::move(bytes), size_t(std::min<std::streamoff>(file.gcount(), length)));
}

}  // namespace psf
