// The progress line of the long modes on the standard error stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace psfdump {

// Whether the standard error stream is a terminal.
bool stderr_is_terminal();

// Whether the long modes show their progress: while the standard error
// stream is a terminal and the data, written to `out_path` ("-": standard
// output), does not go to that same terminal, where the two would mix.
bool progress_wanted(const std::string& out_path);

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
    // The line blanked (before data is written); a later update draws anew.
    void clear();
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
