// psfdump: the text dump of a PSF file from the command line.
//
//   psfdump FILE            the dump on standard output
//   psfdump FILE -o OUT     the dump in OUT
//
// A host program like any other: it includes only the public header and
// calls DumpPsf from the shared library. DumpPsf writes to a file, so for
// standard output the dump goes to a temporary file first, is copied out and
// removed. On failure DumpPsf has already written the reason to the standard
// error stream; whatever part of the dump was written still appears.
//
// Exit status: 0 success, 1 the dump failed, 2 bad command line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "korvel.h"

namespace {

const char* const kUsage =
    "usage: psfdump FILE [-o OUT]\n"
    "\n"
    "Writes a text dump of the PSF result file FILE: its header properties,\n"
    "whether it is swept (with the sweep counts and parameters), and one line\n"
    "per signal (a non-swept value with its type and properties, or the first\n"
    "and last point of a swept signal).\n"
    "\n"
    "  psfdump FILE           write the dump to standard output\n"
    "  psfdump FILE -o OUT    write the dump to the file OUT\n"
    "  psfdump --help         show this text\n"
    "\n"
    "Exit status: 0 when the dump ran to its end, 1 when it failed (the reason\n"
    "is on standard error; a partial dump is kept), 2 for a bad command line.\n";

int usage_error(const std::string& problem) {
    std::cerr << "psfdump: " << problem << "\n" << kUsage;
    return 2;
}

// Copies the file at `path` to standard output; false when that fails.
bool copy_to_stdout(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    if (in.peek() != std::ifstream::traits_type::eof()) std::cout << in.rdbuf();
    std::cout.flush();
    return bool(std::cout);
}

int dump_to_stdout(const std::string& psf_path) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/psfdump-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        std::cerr << "psfdump: cannot create a temporary file in " << name.substr(0, name.rfind('/')) << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    close(fd);
    const bool ok = DumpPsf(psf_path, name);
    const bool copied = copy_to_stdout(name);
    std::remove(name.c_str());
    if (!copied) {
        std::cerr << "psfdump: cannot write the dump to standard output\n";
        return 1;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input;
    std::string output;
    bool have_input = false;
    bool have_output = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_done && (arg == "--help" || arg == "-h")) {
            std::cout << kUsage;
            return 0;
        }
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg == "-o") {
            if (i + 1 >= argc) return usage_error("-o needs a file name");
            if (have_output) return usage_error("-o given twice");
            output = argv[++i];
            have_output = true;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else {
            if (have_input) return usage_error("more than one FILE: " + arg);
            input = arg;
            have_input = true;
        }
    }
    if (!have_input) return usage_error("missing FILE");
    if (have_output) return DumpPsf(input, output) ? 0 : 1;
    return dump_to_stdout(input);
}
