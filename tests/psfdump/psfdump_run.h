// What psfdump's end-to-end tests share: psfdump run on a command line in a
// temporary directory of files from our writer, with its exit status,
// standard output and error stream, and a table row type for command lines
// and what each must give.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testsupport.h"

namespace psfdumptest {

// The bytes of the file at `path` ("" when it cannot be read).
std::string read_file(const std::string& path);
std::string first_line(const std::string& text);

struct Run {
    int status;  // the exit status; 124 when psfdump did not end in time
    std::string out, err;
};

// One command line and what it must give: the exit status, the whole
// standard output (null: not checked), and the error stream: the whole of
// it when `err` ends in a line feed, else its first line ("": nothing at
// all; null: not checked). Both texts are expanded (PsfdumpTest::expand).
struct Row {
    const char* args;
    int status;
    const char* out;
    const char* err;
};

class PsfdumpTest : public ::testing::Test {
protected:
    // Hides testing::Test::Run in the tests' bodies.
    using Run = psfdumptest::Run;

    PsfdumpTest() { files["tmp"] = dir.dir(); }

    std::string path(const std::string& name) const { return dir.dir() + "/" + name; }
    // Writes the file `name` into the directory; its path.
    std::string add(const std::string& name, const std::string& bytes) const;
    std::string mkdir(const std::string& name) const;
    // The text with every {key} of `files` replaced by its path ({tmp}: the
    // directory).
    std::string expand(std::string text) const;

    // psfdump on `args` (expanded), behind `prefix` (a command that runs it,
    // or nothing). Bounded: a psfdump that hangs fails its case.
    Run run(const std::string& args, const std::string& prefix = "") const;
    // Runs the row's command line and checks what it gave.
    void check(const Row& row) const;
    template <size_t N>
    void check(const Row (&rows)[N]) const {
        for (const Row& row : rows) check(row);
    }

    testsupport::TempFile dir{"unused"};
    std::map<std::string, std::string> files;
};

}  // namespace psfdumptest
