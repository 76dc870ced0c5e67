// Shared by the fuzz targets: one temporary file per process that each input
// is written to for the exports (they take a path; the reader itself parses
// the input in memory), and a silenced std::cerr (the reader writes a line for some malformed chunks, the
// dump export one per failure: millions of lines in a fuzzing run).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>

namespace korvel_fuzz {

// Runs `f`, for a query that may refuse the input: a refusal is an
// exception, which the target lets go; a crash or a sanitizer report is not.
template <typename F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

// A stream buffer that drops everything.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class Scratch {
public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-fuzz-XXXXXX";
        if (!mkdtemp(&templ[0])) {
            std::perror("korvel fuzz: mkdtemp");
            std::abort();
        }
        dir_ = templ;
        input_ = dir_ + "/input.psf";
        if (!std::getenv("KORVEL_FUZZ_VERBOSE")) saved_ = std::cerr.rdbuf(&null_);
    }
    ~Scratch() {
        if (saved_) std::cerr.rdbuf(saved_);
        std::remove(input_.c_str());
        rmdir(dir_.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes the input and returns its path.
    const std::string& write(const uint8_t* data, size_t size) {
        std::ofstream out(input_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        out.close();
        if (!out) {
            std::perror("korvel fuzz: cannot write the input file");
            std::abort();
        }
        return input_;
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string input_;
    NullBuffer null_;
    std::streambuf* saved_ = nullptr;
};

inline Scratch& scratch() {
    static Scratch instance;
    return instance;
}

}  // namespace korvel_fuzz
