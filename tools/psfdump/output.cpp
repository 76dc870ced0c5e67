/*
 * Gathers output in one heap buffer and passes it to stdio in large blocks. Bytes from the
 * buffer's start to next_ are pending, and those up to end_ are free; room() calls make_room when
 * too few are left. finish() comes last, as the destructor closes a file without writing pending
 * bytes.
 */
#include "tools/psfdump/output.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/psfdump/failure.h"

namespace psfdump {

namespace {

#ifdef _WIN32
void binary_mode(std::FILE* f) { _setmode(_fileno(f), _O_BINARY); }
#else
void binary_mode(std::FILE*) {}
#endif

}  // namespace

// ---- output ----------------------------------------------------------------------------

Output::Output(std::string path) : path_(std::move(path)), label_(path_ == "-" ? "standard output" : path_) {}

Output::~Output() {
    if (owns_file_ && file_) std::fclose(file_);
}

void Output::open() {
    // A second call must not truncate the file or drop the buffer.
    if (file_) return;
    if (path_ == "-") {
        file_ = stdout;
        binary_mode(stdout);  // CSV lines end in CR LF already
    } else {
        errno = 0;
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_) fail(errno);
        owns_file_ = true;
    }
    capacity_ = size_t(1) << 20;
    buffer_.reset(new char[capacity_]);
    next_ = buffer_.get();
    end_ = next_ + capacity_;
}

void Output::fail(int error) const {
    // Callers zero errno before the stdio call, so 0 here means that the system gave no reason.
    throw Failure(label_, error ? system_reason(error) : std::string("write error"));
}

void Output::flush_buffer() {
    const size_t n = size_t(next_ - buffer_.get());
    if (n == 0) return;
    errno = 0;
    if (std::fwrite(buffer_.get(), 1, n, file_) != n) fail(errno);
    next_ = buffer_.get();
}

void Output::make_room(size_t n) {
    if (!file_) open();
    // Pending bytes go out first, because replacing the buffer below frees them.
    flush_buffer();
    // Only a request above the current capacity reallocates: with 1048576 bytes, asking for
    // 2000000 makes the capacity exactly that.
    if (n > capacity_) {
        capacity_ = n;
        buffer_.reset(new char[capacity_]);
        next_ = buffer_.get();
        end_ = next_ + capacity_;
    }
}

void Output::write(const std::string& text) {
    char* p = room(text.size());
    std::memcpy(p, text.data(), text.size());
    advance(p + text.size());
}

void Output::flush() {
    if (!file_) open();
    flush_buffer();
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) fail(errno);
}

void Output::finish() {
    if (!file_) open();
    flush_buffer();
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) fail(errno);
    if (owns_file_) {
        // Cleared before fclose, since fail() throws and the destructor must not close the same
        // stream again.
        owns_file_ = false;
        errno = 0;
        if (std::fclose(file_) != 0) {
            file_ = nullptr;
            fail(errno);
        }
        file_ = nullptr;
    }
}

}  // namespace psfdump
