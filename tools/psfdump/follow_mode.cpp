// --csv --follow: the rows of a file that is still being written, as its
// points complete.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "psf/io/bytesource.h"
#include "psf/reader.h"
#include "tools/psfdump/psfdump_modes.h"

namespace psfdump {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) { interrupted = 1; }

// How often the file is looked at: a point shows well within half a second
// of its writing, and an idle follower costs next to nothing.
constexpr std::chrono::milliseconds kPoll(20);

// The file's size, -1 while it is not there. The path is UTF-8 on every
// platform, as psfdump's other opens take it.
int64_t size_of(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    return ec ? -1 : int64_t(size);
}

// Waits one poll; false when the user interrupted.
bool wait_a_little() {
    if (interrupted) return false;
    std::this_thread::sleep_for(kPoll);
    return !interrupted;
}

}  // namespace

int run_follow(const std::string& file, const std::vector<std::string>& patterns, Output& out,
               double timeout) {
    interrupted = 0;
    std::signal(SIGINT, on_interrupt);
    using Clock = std::chrono::steady_clock;
    auto last_growth = Clock::now();
    int64_t last_size = size_of(file);
    // Whether `timeout` seconds have passed without the file growing.
    auto idle_too_long = [&]() {
        const int64_t size = size_of(file);
        if (size != last_size) {
            last_size = size;
            last_growth = Clock::now();
            return false;
        }
        return timeout > 0 && Clock::now() - last_growth >= std::chrono::duration<double>(timeout);
    };
    auto timed_out = [&]() {
        std::cerr << Failure(file, "did not grow for " + std::to_string(int64_t(timeout)) + " s").report();
        return 1;
    };

    // The file may not be there yet, or not reach its first point.
    std::unique_ptr<psf::PSFReader> reader;
    for (;;) {
        try {
            reader = open_input(file, true);
            break;
        } catch (const Failure& f) {
            const bool not_yet = f.reason.rfind("incomplete: the file ends before its first point", 0) == 0 ||
                                 size_of(file) < 0;
            if (!not_yet) {
                std::cerr << f.report();
                return 1;
            }
        }
        if (idle_too_long()) return timed_out();
        if (!wait_a_little()) return 130;
    }

    try {
        size_t written = write_csv_rows(*reader, file, patterns, out, 0, true);
        while (!reader->complete()) {
            if (!wait_a_little()) {
                out.flush();
                return 130;
            }
            if (reader->refresh() > 0) {
                written = write_csv_rows(*reader, file, patterns, out, written, false);
                last_growth = Clock::now();
                last_size = size_of(file);
                continue;
            }
            if (idle_too_long()) {
                out.flush();
                return timed_out();
            }
        }
        out.finish();
        return 0;
    } catch (const psf::FileChangedError&) {
        std::cerr << Failure(file, "changed while it was followed (it shrank or was written again)").report();
        return 1;
    }
}

}  // namespace psfdump
