#include "psf/io/bytesource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace psf {

namespace {

void check_range(int64_t offset, int64_t length, int64_t size) {
    if (offset < 0 || length < 0 || offset > size || length > size - offset)
        throw std::out_of_range("read outside the file");
}

}  // namespace

ByteSource::~ByteSource() = default;

FileBytes ByteSource::read_all() const {
    if (const FileBytes* bytes = whole()) {
        return FileBytes(std::vector<char>(bytes->data(), bytes->data() + bytes->size()));
    }
    const int64_t n = size();
    std::unique_ptr<char[]> bytes(new char[size_t(n)]);
    read(0, n, bytes.get());
    return FileBytes(std::move(bytes), size_t(n));
}

void WholeFileSource::read(int64_t offset, int64_t length, char* dst) const {
    check_range(offset, length, size());
    if (length > 0) std::memcpy(dst, bytes.data() + offset, size_t(length));
}

#ifndef _WIN32

namespace {

int64_t mtime_of(const struct stat& st) {
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

[[noreturn]] void cannot_open(const std::string& path) {
    if (diagnostics_on()) std::cerr << "Error: could not open file " << path << std::endl;
    throw FileOpenError();
}

// Everything a stream that cannot seek holds, read once.
FileBytes read_stream(int fd, const std::string& path) {
    std::vector<char> bytes;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            cannot_open(path);
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Offsets in the format are signed 32-bit: larger files cannot be addressed.
        if (bytes.size() > size_t(std::numeric_limits<int32_t>::max())) throw InvalidFileError();
    }
    return FileBytes(std::move(bytes));
}

}  // namespace

PositionalFileSource::PositionalFileSource(Handle fd, int64_t size_arg, int64_t mtime_arg)
    : file(fd), length(size_arg), mtime(mtime_arg) {}

PositionalFileSource::~PositionalFileSource() { ::close(file); }

void PositionalFileSource::check_unchanged() const {
    struct stat st;
    if (::fstat(file, &st) != 0) throw FileChangedError();
    if (growing) {
        if (int64_t(st.st_size) < length) throw FileChangedError();
        return;
    }
    if (int64_t(st.st_size) != length || mtime_of(st) != mtime) throw FileChangedError();
}

int64_t PositionalFileSource::grow() {
    struct stat st;
    if (::fstat(file, &st) != 0 || int64_t(st.st_size) < length) throw FileChangedError();
    if (int64_t(st.st_size) > std::numeric_limits<int32_t>::max()) throw InvalidFileError();
    length = int64_t(st.st_size);
    mtime = mtime_of(st);
    return length;
}

void PositionalFileSource::read(int64_t offset, int64_t count, char* dst) const {
    check_range(offset, count, length);
    while (count > 0) {
        const ssize_t got = ::pread(file, dst, size_t(count), off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        // A file that shrank ends early; one that cannot be read any more
        // is not the file that was opened either.
        if (got <= 0) throw FileChangedError();
        dst += got;
        offset += got;
        count -= got;
    }
}

std::unique_ptr<ByteSource> open_positional(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) cannot_open(path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        cannot_open(path);
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
        // A device or the like: loaded as it always was (a terminal cannot
        // be read as a file; an endless device is not read without end).
        ::close(fd);
        return std::make_unique<WholeFileSource>(load_file(path));
    }
    if (!S_ISREG(st.st_mode)) {
        try {
            FileBytes bytes = read_stream(fd, path);
            ::close(fd);
            return std::make_unique<WholeFileSource>(std::move(bytes));
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    // Offsets in the format are signed 32-bit: larger files cannot be addressed.
    if (int64_t(st.st_size) > std::numeric_limits<int32_t>::max()) {
        ::close(fd);
        throw InvalidFileError();
    }
    return std::make_unique<PositionalFileSource>(fd, int64_t(st.st_size), mtime_of(st));
}

std::unique_ptr<ByteSource> open_growing(const std::string& path) { return open_positional(path); }

#else

namespace {

[[noreturn]] void cannot_open(const std::string& path) {
    if (diagnostics_on()) std::cerr << "Error: could not open file " << path << std::endl;
    throw FileOpenError();
}

// The file's length and modification time (in nanoseconds since 1601, which
// only ever compares with itself); false when the handle cannot tell.
bool stat_of(HANDLE file, int64_t& size, int64_t& mtime) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    size = int64_t(uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    const uint64_t ticks =
        uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
    mtime = int64_t(ticks) * 100;
    return true;
}

}  // namespace

PositionalFileSource::PositionalFileSource(Handle handle, int64_t size_arg, int64_t mtime_arg)
    : file(handle), length(size_arg), mtime(mtime_arg) {}

PositionalFileSource::~PositionalFileSource() { CloseHandle(file); }

void PositionalFileSource::check_unchanged() const {
    int64_t size = 0;
    int64_t now = 0;
    if (!stat_of(file, size, now)) throw FileChangedError();
    if (growing) {
        if (size < length) throw FileChangedError();
        return;
    }
    if (size != length || now != mtime) throw FileChangedError();
}

int64_t PositionalFileSource::grow() {
    int64_t size = 0;
    int64_t now = 0;
    if (!stat_of(file, size, now) || size < length) throw FileChangedError();
    if (size > std::numeric_limits<int32_t>::max()) throw InvalidFileError();
    length = size;
    mtime = now;
    return length;
}

void PositionalFileSource::read(int64_t offset, int64_t count, char* dst) const {
    check_range(offset, count, length);
    while (count > 0) {
        // The offset goes with each read, so that reads from several
        // threads at once do not share a file position.
        OVERLAPPED at{};
        at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
        const DWORD want = DWORD(std::min<int64_t>(count, int64_t(1) << 30));
        DWORD got = 0;
        // A file that shrank ends early; one that cannot be read any more
        // is not the file that was opened either.
        if (!ReadFile(file, dst, want, &got, &at) || got == 0) throw FileChangedError();
        dst += got;
        offset += got;
        count -= got;
    }
}

std::unique_ptr<ByteSource> open_positional(const std::string& path) {
    return std::make_unique<WholeFileSource>(load_file(path));
}

std::unique_ptr<ByteSource> open_growing(const std::string& path) {
    // Shared for writing and deleting too: the writer goes on appending
    // while the file is followed, and may replace it.
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A directory does not open without backup semantics.
    if (file == INVALID_HANDLE_VALUE) cannot_open(path);
    if (GetFileType(file) != FILE_TYPE_DISK) {
        // A pipe or a device: read once, whole, as open_positional does.
        CloseHandle(file);
        return open_positional(path);
    }
    int64_t size = 0;
    int64_t mtime = 0;
    if (!stat_of(file, size, mtime)) {
        CloseHandle(file);
        cannot_open(path);
    }
    // Offsets in the format are signed 32-bit: larger files cannot be addressed.
    if (size > std::numeric_limits<int32_t>::max()) {
        CloseHandle(file);
        throw InvalidFileError();
    }
    return std::make_unique<PositionalFileSource>(file, size, mtime);
}

#endif

}  // namespace psf
