// psfdump on files a simulation has not finished: --partial in every mode and
// the lines that say what such a file is; --csv --follow on a file that a
// writer appends to in pieces, each piece written once the follower has
// printed the rows of the one before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "psf/base/thousands.h"
#include "psfdump_run.h"
#include "psfwriter.h"
#include "testsupport.h"

using namespace psftest;
using namespace psfdumptest;

namespace {

PsfBuilder simple_run(int points) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}, {"analysis name", "tran"}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(3, "Z", DT_COMPLEX, {{"key", "node"}});
    b.sweep(10, "time", 1);
    b.trace(11, "out", 2);
    b.trace(12, "z", 3);
    for (int i = 0; i < points; ++i) b.point(i * 1e-9, {0.5 * i, std::complex<double>(i, -i)});
    return b;
}

PsfBuilder windowed_run(int points) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}, {"PSF window size", 32}, {"PSF traces", 2}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.sweep(10, "time", 1);
    b.group(20, "all", {{21, "a", 2}, {22, "b", 2}});
    b.windowed(32, 8);
    for (int s = 0; s < points; s += 4) {
        std::vector<Val> params;
        std::vector<std::vector<Val>> traces(2);
        for (int j = s; j < std::min(points, s + 4); ++j) {
            params.push_back(j * 1.0);
            traces[0].push_back(j * 0.5);
            traces[1].push_back(j * -2.0);
        }
        b.block(params, traces);
    }
    return b;
}

PsfBuilder dc_run() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE);
    for (int i = 0; i < 10; ++i) b.value("v" + std::to_string(i), 1, 0.1 * i);
    return b;
}

// The first `rows` lines (CR LF ended) of a CSV text and its header line.
std::string first_rows(const std::string& csv, int rows) {
    size_t at = 0;
    for (int i = 0; i <= rows; ++i) at = csv.find("\r\n", at) + 2;
    return csv.substr(0, at);
}

int row_count(const std::string& csv) {
    int lines = 0;
    for (size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    return lines > 0 ? lines - 1 : 0;
}

class PsfdumpPartial : public PsfdumpTest {};

TEST_F(PsfdumpPartial, EveryModeReadsTheCompletePointsOfAPrefixAndSaysSo) {
    struct Case {
        const char* name;
        PsfImage image;
        std::string cut_at;  // the prefix ends 3 bytes after this place
        int points;
        bool text;
    };
    const PsfImage simple = simple_run(6).image();
    const PsfImage windowed = windowed_run(10).image();
    const Case cases[] = {
        {"simple", simple, "point.4", 4, false},
        {"windowed", windowed, "block.2", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = add(std::string(c.name) + "-whole.psf", c.image.bytes);
        const std::string bytes = written_prefix(c.image, c.image.at(c.cut_at) + 3, EndWords::AtFileClose);
        const std::string file = add(std::string(c.name) + ".psf", bytes);
        const std::string note = "psfdump: " + file + ": incomplete: " + std::to_string(c.points) +
                                 " points are complete (the file ends at byte " +
                                 psf::with_thousands(int64_t(bytes.size())) + ")\n";
        const std::string refusal =
            "psfdump: " + file + ": incomplete: no section table (the file ends at byte " +
            psf::with_thousands(int64_t(bytes.size())) + "; use --partial to read the complete points)";
        const Run whole_csv = run("--csv '" + whole + "'");
        ASSERT_EQ(whole_csv.status, 0) << whole_csv.err;

        Run r = run("--csv --partial '" + file + "'");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, note);
        EXPECT_EQ(r.out, first_rows(whole_csv.out, c.points));
        r = run("--list --partial '" + file + "'");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, note);
        EXPECT_NE(r.out.find(std::to_string(c.points) + " points"), std::string::npos) << r.out;
        r = run("--partial '" + file + "'");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, note);
        EXPECT_FALSE(r.out.empty());
        // A prefix compared with the whole file: the points it has agree,
        // the point counts differ.
        r = run("--diff --partial '" + file + "' '" + whole + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("point"), std::string::npos) << r.out;

        // Without --partial, every mode refuses it and says what it is.
        for (const char* mode : {"", "--list ", "--csv "}) {
            r = run(std::string(mode) + "'" + file + "'");
            EXPECT_EQ(r.status, 1) << mode;
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), refusal) << mode;
        }
        r = run("--diff '" + file + "' '" + whole + "'");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), refusal);

        // The complete file with --partial reads as always, without a note.
        r = run("--csv --partial '" + whole + "'");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, whole_csv.out);
    }
}

TEST_F(PsfdumpPartial, APrefixOfAFileWithoutASweepIsRefusedAlsoWithPartial) {
    const PsfImage image = dc_run().image();
    const std::string bytes = written_prefix(image, image.at("values") + 30, EndWords::AsClosed);
    const std::string file = add("dc.psf", bytes);
    const std::string end = psf::with_thousands(int64_t(bytes.size()));
    for (const char* mode : {"", "--list ", "--csv "}) {
        Run r = run(std::string(mode) + "--partial '" + file + "'");
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(
            r.err.substr(0, r.err.find('\n')),
            "psfdump: " + file +
                ": incomplete: no section table, and a file without a sweep has no complete points (the "
                "file ends at byte " +
                end + ")")
            << mode;
    }
}

TEST_F(PsfdumpPartial, AFileWithItsTrailerButNotItsEndWordsIsRefusedAsIncompleteWithoutPartial) {
    // The writer patches its end words only when it closes the file: between
    // writing its table and trailer and patching them, they are placeholders
    // (0, or past the end). Read strictly such a file fails in whichever
    // section first needs an end word; psfdump says what the file is.
    struct Unpatched {
        const char* key;
        PsfImage image;
        int32_t placeholder;
    };
    const Unpatched files_of[] = {
        {"simple-0", simple_run(6).image(), 0},
        {"simple-past", simple_run(6).image(), 0x7FFFFFF0},
        {"windowed-0", windowed_run(10).image(), 0},
        {"windowed-past", windowed_run(10).image(), 0x7FFFFFF0},
    };
    for (const Unpatched& f : files_of) {
        const std::string bytes = unpatched(f.image, f.placeholder);
        files[f.key] = add(std::string(f.key) + ".psf", bytes);
        files[std::string(f.key) + "-end"] = psf::with_thousands(int64_t(bytes.size()));
    }
    // Unpatched and corrupt besides (the type section's chunk id): not a
    // file --partial reads, so it keeps the section's own words.
    std::string corrupt = unpatched(files_of[0].image, 0);
    set_i32(corrupt, files_of[0].image.at("types"), 99);
    files["corrupt"] = add("corrupt.psf", corrupt);
    // Complete, its value section's chunk id corrupt: not unpatched either.
    std::string bad_values = files_of[0].image.bytes;
    set_i32(bad_values, files_of[0].image.at("values"), 98);
    files["bad-values"] = add("bad-values.psf", bad_values);

#define REFUSED(key)                                                                           \
    "psfdump: {" key "}: incomplete: end offsets not written yet (the file ends at byte {" key \
    "-end}; "                                                                                  \
    "use --partial to read the complete points)"
    const Row rows[] = {
        {"--csv {simple-0}", 1, "", REFUSED("simple-0")},
        {"--list {simple-0}", 1, "", REFUSED("simple-0")},
        {"{simple-0}", 1, "", REFUSED("simple-0")},
        {"--csv {simple-past}", 1, "", REFUSED("simple-past")},
        {"{simple-past}", 1, "", REFUSED("simple-past")},
        {"--csv {windowed-0}", 1, "", REFUSED("windowed-0")},
        {"--list {windowed-0}", 1, "", REFUSED("windowed-0")},
        {"--csv {windowed-past}", 1, "", REFUSED("windowed-past")},
        {"{windowed-past}", 1, "", REFUSED("windowed-past")},
        {"--diff {simple-0} {simple-past}", 2, "", REFUSED("simple-0")},
        {"--csv {corrupt}", 1, "", "psfdump: {corrupt}: Incorrect chunk: 99"},
        {"--list {bad-values}", 1, "", "psfdump: {bad-values}: Incorrect chunk: 98"},
    };
#undef REFUSED
    check(rows);

    // What the refusal advises reads every point; and a pipe, read once into
    // memory, is refused in the same words.
    for (const Unpatched& f : files_of) {
        SCOPED_TRACE(f.key);
        const std::string whole = add("whole.psf", f.image.bytes);
        const Run expected = run("--csv '" + whole + "'");
        ASSERT_EQ(expected.status, 0) << expected.err;
        Run r = run("--csv --partial {" + std::string(f.key) + "}");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected.out);
        r = run("--csv /dev/stdin", "cat '" + files[f.key] + "' | ");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(first_line(r.err),
                  "psfdump: /dev/stdin: incomplete: end offsets not written yet (the file "
                  "ends at byte " +
                      files[std::string(f.key) + "-end"] + "; use --partial to read the complete points)");
    }
}

TEST_F(PsfdumpPartial, TheTextFormCutShortReadsItsCompletePoints) {
    const std::string text = simple_run(6).text();
    const std::string whole = add("whole.txt", text);
    const Run whole_csv = run("--csv '" + whole + "'");
    ASSERT_EQ(whole_csv.status, 0) << whole_csv.err;
    const std::string cut = text.substr(0, text.size() * 3 / 4);
    const std::string file = add("cut.txt", cut);
    const Run r = run("--csv --partial '" + file + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    const int rows = row_count(r.out);
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 6);
    EXPECT_EQ(r.out, first_rows(whole_csv.out, rows));
    EXPECT_EQ(r.err, "psfdump: " + file + ": incomplete: " + std::to_string(rows) +
                         " points are complete (the file ends at byte " +
                         psf::with_thousands(int64_t(cut.size())) + ")\n");
}

// ---- --follow ---------------------------------------------------------------------

// The writer going on: `bytes` is what the file holds next, which differs
// from what it holds now only where end words get patched, and is longer.
// Written in place, never truncated (a follower sees the file grow, as it
// would a simulator's): the bytes already there first, then the rest.
void grow_to(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const off_t had = lseek(fd, 0, SEEK_END);
    const size_t head = std::min(size_t(had), bytes.size());
    ASSERT_EQ(pwrite(fd, bytes.data(), head, 0), ssize_t(head));
    ASSERT_EQ(pwrite(fd, bytes.data() + head, bytes.size() - head, off_t(head)),
              ssize_t(bytes.size() - head));
    close(fd);
}

// psfdump as a child whose standard output the test reads as it comes.
class Follower {
public:
    explicit Follower(const std::vector<std::string>& args, const std::string& err_path) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            FILE* err = std::fopen(err_path.c_str(), "w");
            if (err) dup2(fileno(err), 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(PSFDUMP_PATH));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(PSFDUMP_PATH, argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Follower() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }

    // Reads until the output holds `rows` rows (or the stream ends); false
    // when that does not happen within the bound.
    bool wait_for_rows(int rows, std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (row_count(text) < rows || text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
            if (!read_some(until)) return false;
        }
        return true;
    }
    // Reads to the end of the output and returns the exit status (-1 when
    // that does not happen within the bound).
    int finish(std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (read_some(until)) {
        }
        if (!ended) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void interrupt() const { kill(pid, SIGINT); }

    std::string text;

private:
    bool read_some(std::chrono::steady_clock::time_point until) {
        if (ended) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            return false;
        }
        text.append(buffer, size_t(n));
        return true;
    }

    pid_t pid = -1;
    int out = -1;
    bool ended = false;
    bool reaped = false;
};

TEST_F(PsfdumpPartial, FollowPrintsTheRowsAsTheFileGrowsUntilItIsComplete) {
    struct Case {
        const char* name;
        PsfImage image;
        const char* place;  // pieces end 5 bytes after place.<i>
        int points;
        int per_piece;
        EndWords mode;
    };
    const Case cases[] = {
        {"simple, end words as closed", simple_run(12).image(), "point.", 12, 3, EndWords::AsClosed},
        {"windowed, end words at the close", windowed_run(20).image(), "block.", 20, 4,
         EndWords::AtFileClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = add("whole.psf", c.image.bytes);
        const Run expected = run("--csv '" + whole + "'");
        ASSERT_EQ(expected.status, 0);
        const std::string file = dir.dir() + "/growing.psf";
        // The first piece: the sections before the values and no point yet.
        write_file(file, written_prefix(c.image, c.image.at("data") + 5, c.mode));
        Follower follower({"--csv", "--follow", file, "--timeout", "120"}, dir.dir() + "/follow.err");
        ASSERT_TRUE(follower.wait_for_rows(0)) << follower.text;
        int rows = 0;
        const std::string piece_place = c.place;
        for (int k = c.per_piece; k < c.points / c.per_piece * c.per_piece; k += c.per_piece) {
            const size_t index = c.place == std::string("block.") ? size_t(k / 4) : size_t(k);
            grow_to(file,
                    written_prefix(c.image, c.image.at(piece_place + std::to_string(index)) + 5, c.mode));
            rows = k;
            ASSERT_TRUE(follower.wait_for_rows(rows)) << k << ": " << follower.text;
            EXPECT_EQ(follower.text, first_rows(expected.out, rows));
        }
        grow_to(file, c.image.bytes);
        EXPECT_EQ(follower.finish(), 0) << read_file(dir.dir() + "/follow.err");
        EXPECT_EQ(follower.text, expected.out);
    }
}

TEST_F(PsfdumpPartial, FollowInterruptedKeepsTheRowsWrittenAndExits130) {
    const PsfImage image = simple_run(10).image();
    const std::string file =
        add("growing.psf", written_prefix(image, image.at("point.4") + 2, EndWords::AsClosed));
    const Run expected = run("--csv '" + add("whole.psf", image.bytes) + "'");
    Follower follower({"--csv", "--follow", file}, dir.dir() + "/follow.err");
    ASSERT_TRUE(follower.wait_for_rows(4)) << follower.text;
    follower.interrupt();
    EXPECT_EQ(follower.finish(), 130);
    EXPECT_EQ(follower.text, first_rows(expected.out, 4));
}

TEST_F(PsfdumpPartial, FollowGivesUpWhenTheFileDoesNotGrowForTheTimeout) {
    const PsfImage image = simple_run(10).image();
    const std::string file =
        add("stuck.psf", written_prefix(image, image.at("point.2") + 2, EndWords::AsClosed));
    Follower follower({"--csv", "--follow", file, "--timeout", "1"}, dir.dir() + "/follow.err");
    EXPECT_EQ(follower.finish(), 1);
    EXPECT_EQ(row_count(follower.text), 2);
    const std::string err = read_file(dir.dir() + "/follow.err");
    EXPECT_NE(err.find("did not grow for 1 s"), std::string::npos) << err;
}

}  // namespace
