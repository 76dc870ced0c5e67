// The progress line of the long modes on the standard error stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace psfdump {

// Whether the standard error stream is a terminal (progress lines go there
// only then).
bool stderr_is_terminal();

// "points done of total" on the standard error stream, redrawn in place a
// few times a second (and "reading" while the values are read); the line is
// cleared when the work ends. Disabled, it costs one comparison per update.
class Progress {
public:
    Progress(bool enabled, std::string label);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();
    void reading();
    void start(int64_t total);
    void update(int64_t done) {
        if (enabled_ && done >= next_check_) check(done);
    }

private:
    void check(int64_t done);
    void draw(const std::string& text);

    bool enabled_;
    std::string label_;
    int64_t total_ = 0;
    int64_t next_check_ = 0;
    double last_draw_ = -1;
    size_t drawn_ = 0;  // length of the line on the terminal
};

}  // namespace psfdump
