// A failure as psfdump reports it, and the lines the library writes while
// psfdump works, held back so that psfdump's own line comes first.
#pragma once

#include <exception>
#include <iostream>
#include <sstream>
#include <string>

namespace psfdump {

// A failure as psfdump reports it: "psfdump: SUBJECT: REASON" on a line of
// its own, then DETAIL, the library's own lines (possibly none), unchanged.
class Failure : public std::exception {
public:
    Failure(std::string subject, std::string reason, std::string detail = "");
    const char* what() const noexcept override { return reason.c_str(); }
    // The report above, with a line feed after every line.
    std::string report() const;

    std::string subject;
    std::string reason;
    std::string detail;
};

// The system's words for an errno value.
std::string system_reason(int error);

// What a failure of the reader means: the reason of a psf::Error (what is
// wrong and where), the words that the Python module gives for the same
// fault; the text of any other exception.
std::string reason_of(const std::exception& e);

// What the library writes on std::cerr while it lives, kept instead, so that
// psfdump's own line can come first.
class CaptureCerr {
public:
    CaptureCerr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    CaptureCerr(const CaptureCerr&) = delete;
    CaptureCerr& operator=(const CaptureCerr&) = delete;
    ~CaptureCerr() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

}  // namespace psfdump
