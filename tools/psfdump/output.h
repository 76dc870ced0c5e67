// Where a psfdump mode writes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace psfdump {

// Where a mode writes: standard output ("-") or a file, through one buffer
// of its own. Nothing is opened before open(), so a mode that fails on its
// input leaves an existing output file untouched. Every failure to create,
// write or close throws Failure with the system's reason.
class Output {
public:
    explicit Output(std::string path);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();  // closes a file that finish() did not, reporting nothing

    void open();
    // At least n free bytes at the returned position; advance() says how
    // many of them were filled.
    char* room(size_t n) {
        if (size_t(end_ - next_) < n) make_room(n);
        return next_;
    }
    void advance(char* filled_to) { next_ = filled_to; }
    void write(const std::string& text);
    // Everything written out and the file closed.
    void finish();
    // Everything written so far out, the file left open.
    void flush();
    // The path, or "standard output".
    const std::string& label() const { return label_; }

private:
    void make_room(size_t n);
    void flush_buffer();
    [[noreturn]] void fail(int error) const;

    std::string path_;
    std::string label_;
    std::FILE* file_ = nullptr;
    bool owns_file_ = false;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace psfdump
