#include "psf/io/filebytes.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>

#include "psf/base/debug_assert.h"
#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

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

#ifdef _WIN32

FileBytes load_file_utf8(const std::string& path) {
    auto cannot_open = [&path]() {
        if (diagnostics_on()) std::cerr << "Error: could not open file " << path << std::endl;
        return FileOpenError();
    };
    if (path.empty() || path.size() > size_t(std::numeric_limits<int>::max())) throw cannot_open();
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), nullptr, 0);
    if (n <= 0) throw cannot_open();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), &wide[0], n);
    if (wide.find(L'\0') != std::wstring::npos) throw cannot_open();
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(wide.c_str(), L"rb"), &std::fclose);
    if (!file) throw cannot_open();
    if (_fseeki64(file.get(), 0, SEEK_END) != 0) throw cannot_open();
    const int64_t length = _ftelli64(file.get());
    if (length < 0 || _fseeki64(file.get(), 0, SEEK_SET) != 0) throw cannot_open();  // not a regular file
    // Offsets in the format are signed 32-bit: larger files cannot be addressed.
    if (length > std::numeric_limits<int32_t>::max()) throw InvalidFileError();
    std::unique_ptr<char[]> bytes(new char[size_t(length) + 1]);
    const size_t got = std::fread(bytes.get(), 1, size_t(length), file.get());
    // A directory opens but reads nothing; a file that shrank keeps what was read.
    if (got == 0 && length > 0) throw cannot_open();
    return FileBytes(std::move(bytes), got);
}

#else

FileBytes load_file_utf8(const std::string& path) { return load_file(path); }

#endif

}  // namespace psf
