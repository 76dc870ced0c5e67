// The plain mode: the text dump of DumpPsf, onto standard output or a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "exports/korvel.h"
#include "tools/psfdump_modes.h"

namespace psfdump {

namespace {

// A fresh, empty file for the dump on its way to standard output; "" when
// none can be made (errno says why).
std::string make_temp_file() {
#ifdef _WIN32
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "psf", 0, name)) return "";
    return name;
#else
    const char* tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/psfdump-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) return "";
    close(fd);
    return name;
#endif
}

// Copies the file at `path` to standard output.
void copy_to_stdout(const std::string& path) {
    Output out("-");
    out.open();
    std::ifstream in(path, std::ios::binary);
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        out.write(std::string(block, size_t(in.gcount())));
    out.finish();
}

}  // namespace

int run_dump(const std::string& file, const std::string& out_path) {
    const bool to_stdout = out_path == "-";
    std::string target = out_path;
    if (is_directory(file)) {
        std::cerr << Failure(file, system_reason(EISDIR)).report();
        return 1;
    }
    if (to_stdout) {
        target = make_temp_file();
        if (target.empty()) {
            std::cerr << Failure("temporary file", system_reason(errno)).report();
            return 1;
        }
    }
    bool ok;
    std::string said;
    {
        CaptureCerr capture;
        ok = DumpPsf(file, target);
        said = capture.text();
    }
    int status = ok ? 0 : 1;
    if (!ok) {
        // The reason in the user's terms: the input, the output, or else the
        // dump itself (a file the reader opens but cannot dump to its end).
        std::string subject = file;
        std::string reason = input_problem(file);
        if (reason.empty() && !to_stdout) {
            errno = 0;
            if (std::FILE* f = std::fopen(target.c_str(), "ab")) {
                std::fclose(f);
            } else {
                subject = target;
                reason = system_reason(errno);
            }
        }
        if (reason.empty())
            reason = "the dump to " + (to_stdout ? std::string("standard output") : target) + " failed";
        std::cerr << Failure(subject, reason, said).report();
    } else {
        std::cerr << said;
    }
    if (to_stdout) {
        try {
            copy_to_stdout(target);
        } catch (const Failure& f) {
            std::cerr << f.report();
            status = 1;
        }
        std::remove(target.c_str());
    }
    return status;
}

// ---- values, one dispatch on their element type --------------------------------------

}  // namespace psfdump
