// Helpers shared by the unit tests: temporary files and captured stderr.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The name that file images and readers made from bytes in memory go by.
constexpr const char* kInMemoryName = "in-memory.psf";

// A file in a fresh temporary directory, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& name = "file.psf");
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }
    void write(const std::vector<char>& bytes) const;
    void write(const std::string& bytes) const;
    std::string read() const;

private:
    std::string dir_;
    std::string path_;
};

// Captures what std::cerr receives while it lives.
class CaptureStderr {
public:
    CaptureStderr();
    CaptureStderr(const CaptureStderr&) = delete;
    CaptureStderr& operator=(const CaptureStderr&) = delete;
    ~CaptureStderr();
    std::string text() const;

private:
    struct Impl;
    Impl* impl;
};

// How a text file of the platform ends its lines, as DumpPsf writes them
// (the dump is opened in text mode): CRLF on Windows, LF elsewhere.
#if defined(_WIN32)
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// True in the debug configuration (Korvel64ud), whose assertions write
// lines of their own to the standard error stream.
inline bool debug_config() {
#if defined(KORVEL_TEST_DEBUG_CONFIG)
    return true;
#else
    return false;
#endif
}

}  // namespace testsupport
