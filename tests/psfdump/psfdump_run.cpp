/*
 * Runs psfdump through the shell and compares its exit status and captured streams with a table
 * row. Arguments and expected texts pass through the same placeholder expansion, so `files` must
 * hold a key before a row uses it. Each run overwrites `stdout` and `stderr` in the test's
 * directory.
 */
#include "psfdump_run.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "psfwriter.h"

namespace psfdumptest {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Without a line feed, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string PsfdumpTest::add(const std::string& name, const std::string& bytes) const {
    psftest::write_file(path(name), bytes);
    return path(name);
}

std::string PsfdumpTest::mkdir(const std::string& name) const {
    std::filesystem::create_directory(path(name));
    return path(name);
}

std::string PsfdumpTest::expand(std::string text) const {
    for (const auto& f : files) {
        const std::string key = "{" + f.first + "}";
        // Each search restarts at the beginning, so a value containing its own {key} would loop
        // forever.
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), f.second);
    }
    return text;
}

Run PsfdumpTest::run(const std::string& args, const std::string& prefix) const {
    const std::string out = path("stdout"), err = path("stderr");
    // A psfdump that hangs ends with status 124.
    const std::string cmd =
        prefix + "timeout 60 '" PSFDUMP_PATH "' " + expand(args) + " >'" + out + "' 2>'" + err + "'";
    const int rc = std::system(cmd.c_str());
    // -1 means the shell itself did not exit normally.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
}

void PsfdumpTest::check(const Row& row) const {
    SCOPED_TRACE(row.args);
    const Run r = run(row.args);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    if (row.out) {
        EXPECT_EQ(r.out, expand(row.out));
    }
    if (!row.err) return;
    const std::string err = expand(row.err);
    // Testing empty() first matters: back() on an empty string is undefined.
    if (err.empty() || err.back() == '\n') {
        EXPECT_EQ(r.err, err);
    } else {
        EXPECT_EQ(first_line(r.err), err);
    }
}

}  // namespace psfdumptest
