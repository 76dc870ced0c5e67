// Where the bytes of one file come from: "read these bytes at this offset",
// the file's size and the time it last changed.
//
// Parsing is the same over every source and every check stays in the cursor
// that reads the bytes a source hands out. Two sources exist:
//   WholeFileSource      the whole file in memory (read once, or handed over);
//                        the exports read through it.
//   PositionalFileSource one open file and positional reads, for front-ends
//                        that want only some of a large file's bytes. It remembers the size and modification
//                        time seen when it opened and refuses to hand out bytes of a file that has changed
//                        since, so that one reader never mixes two versions of a file.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "psf/base/exceptions.h"
#include "psf/io/filebytes.h"

namespace psf {

// The file changed (size or modification time) after it was opened.
class FileChangedError : public Error {
public:
    const char* what() const noexcept override { return "The file changed after it was opened"; }
};

class ByteSource {
public:
    virtual ~ByteSource();

    // The file's length in bytes, as seen when the source was opened.
    virtual int64_t size() const = 0;
    // The file's modification time in nanoseconds (0 for bytes in memory).
    virtual int64_t mtime_ns() const = 0;
    // Copies the `length` bytes at `offset` to `dst`; the range lies within
    // [0, size()] (std::out_of_range otherwise). FileChangedError when the
    // file is no longer the one that was opened.
    virtual void read(int64_t offset, int64_t length, char* dst) const = 0;
    // Throws FileChangedError when the file is no longer the one that was opened.
    virtual void check_unchanged() const = 0;
    // Every byte, when the source holds them in memory; null otherwise.
    virtual const FileBytes* whole() const { return nullptr; }
    // For a file that is still being written: from now on the file may grow
    // (the source goes on reading the length it has), but never shrink,
    // which check_unchanged and read take for a change. A source that
    // cannot tell ignores it.
    virtual void allow_growth() {}
    // The file's length now, which the source then reads up to; only after
    // allow_growth. FileChangedError when the file shrank.
    virtual int64_t grow() { return size(); }
    // The whole file, read (or copied) now.
    FileBytes read_all() const;
};

// The whole file in memory.
class WholeFileSource : public ByteSource {
public:
    explicit WholeFileSource(FileBytes bytes_arg) : bytes(std::move(bytes_arg)) {}
    int64_t size() const override { return int64_t(bytes.size()); }
    int64_t mtime_ns() const override { return 0; }
    void read(int64_t offset, int64_t length, char* dst) const override;
    void check_unchanged() const override {}
    const FileBytes* whole() const override { return &bytes; }
    // Hands the bytes over; the source is empty afterwards.
    FileBytes take() { return std::move(bytes); }

private:
    FileBytes bytes;
};

// Positional reads on one open file (pread on a file descriptor; on Windows
// ReadFile at an offset on a file handle), opened by open_positional or
// open_growing and closed with the source.
class PositionalFileSource : public ByteSource {
public:
#ifdef _WIN32
    using Handle = void*;  // a HANDLE
#else
    using Handle = int;  // a file descriptor
#endif
    PositionalFileSource(Handle file, int64_t size, int64_t mtime_ns);
    PositionalFileSource(const PositionalFileSource&) = delete;
    PositionalFileSource& operator=(const PositionalFileSource&) = delete;
    ~PositionalFileSource() override;

    int64_t size() const override { return length; }
    int64_t mtime_ns() const override { return mtime; }
    void read(int64_t offset, int64_t count, char* dst) const override;
    void check_unchanged() const override;
    void allow_growth() override { growing = true; }
    int64_t grow() override;

private:
    Handle file;
    int64_t length;
    int64_t mtime;
    bool growing = false;
};

// The source for a front-end that reads only what it is asked: positional
// reads for a regular file; a pipe, a FIFO or a socket cannot be read twice
// and is read whole, once, without seeking; anything else (a device) is
// loaded by load_file.
// Where the file cannot be opened, as load_file: "Error: could not open file
// <path>" on the standard error stream and FileOpenError; a file larger than
// the format can address is InvalidFileError. Where positional reads are not
// available (Windows), the whole file is read.
std::unique_ptr<ByteSource> open_positional(const std::string& path);

// The source for a file that its writer may still be appending to (a read in
// part, which refresh reads on from): as open_positional, but a regular file
// is read by positional reads on Windows too, so that what is appended after
// the open can be read (a file read whole when it opened would never grow).
// The writer may go on writing while the file is open.
std::unique_ptr<ByteSource> open_growing(const std::string& path);

}  // namespace psf
