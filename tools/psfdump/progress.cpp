#include "tools/psfdump/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace psfdump {

// ---- progress ------------------------------------------------------------------------

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

bool progress_wanted(const std::string& out_path) {
    if (!stderr_is_terminal()) return false;
#ifdef _WIN32
    // One console per process: standard output on a console is that one.
    return out_path != "-" || _isatty(_fileno(stdout)) == 0;
#else
    struct stat err, out;
    if (fstat(fileno(stderr), &err) != 0) return false;
    const bool looked =
        out_path == "-" ? fstat(fileno(stdout), &out) == 0 : stat(out_path.c_str(), &out) == 0;
    // A file that does not exist yet is no terminal.
    return !looked || out.st_dev != err.st_dev || out.st_ino != err.st_ino;
#endif
}

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kProgressStride = 1 << 14;  // points between looks at the clock
constexpr double kProgressInterval = 0.25;    // seconds between redraws

}  // namespace

Progress::Progress(bool enabled, std::string label) : enabled_(enabled), label_(std::move(label)) {}

void Progress::draw(const std::string& text) {
    const std::string line = "psfdump: " + label_ + ": " + text;
    // Blanks cover what is left of a longer line before it.
    std::fprintf(stderr, "\r%s%*s", line.c_str(), int(drawn_ > line.size() ? drawn_ - line.size() : 0), "");
    std::fflush(stderr);
    drawn_ = std::max(drawn_, line.size());
}

void Progress::reading() {
    if (enabled_) draw("reading");
}

void Progress::start(int64_t total) {
    total_ = total;
    next_check_ = 0;
    last_draw_ = -1;
}

void Progress::check(int64_t done) {
    next_check_ = done + kProgressStride;
    const double t = now_seconds();
    if (last_draw_ >= 0 && t - last_draw_ < kProgressInterval) return;
    last_draw_ = t;
    draw(std::to_string(done) + " of " + std::to_string(total_) + " points");
}

void Progress::clear() {
    if (!drawn_) return;
    // Blank the line and return to its start, leaving the terminal clean.
    std::fprintf(stderr, "\r%*s\r", int(drawn_), "");
    std::fflush(stderr);
    drawn_ = 0;
    last_draw_ = -1;
}

Progress::~Progress() { clear(); }

}  // namespace psfdump
