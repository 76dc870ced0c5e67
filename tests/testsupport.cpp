#include "testsupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempFile::TempFile(const std::string& name) {
    char tmpl[] = "/tmp/korvel-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/" + name;
}

TempFile::~TempFile() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) std::cerr << "could not remove " << dir_ << "\n";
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
