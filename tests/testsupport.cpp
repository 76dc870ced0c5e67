#include "testsupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testsupport {

// The directory is new and ours alone: create_directory fails on a name that
// exists, and a random name is tried again. Portable, so the same tests run
// on Windows (under wine), where the path keeps the system's own form.
TempFile::TempFile(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
        const fs::path dir = base / ("korvel-test-" + std::to_string(pick() % 1000000000));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) dir_ = dir.string();
    }
    if (dir_.empty()) throw std::runtime_error("cannot create a temporary directory in " + base.string());
    path_ = dir_ + "/" + name;
}

TempFile::~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (ec) std::cerr << "could not remove " << dir_ << ": " << ec.message() << "\n";
}

void TempFile::write(const std::vector<char>& bytes) const { write(std::string(bytes.begin(), bytes.end())); }

void TempFile::write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path_);
}

std::string TempFile::read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

struct CaptureStderr::Impl {
    std::ostringstream buffer;
    std::streambuf* old = nullptr;
};

CaptureStderr::CaptureStderr() : impl(new Impl) { impl->old = std::cerr.rdbuf(impl->buffer.rdbuf()); }

CaptureStderr::~CaptureStderr() {
    std::cerr.rdbuf(impl->old);
    delete impl;
}

std::string CaptureStderr::text() const { return impl->buffer.str(); }

}  // namespace testsupport
