// psfdump: what is in a PSF result file, from the command line.
//
//   psfdump FILE [-o OUT]                 the text dump (DumpPsf)
//   psfdump --list FILE [-s GLOB]...      the signals, one line each
//   psfdump --csv FILE [-s GLOB]...       the values as CSV
//   psfdump --diff A B [options]          compare two results
//   psfdump --list DIR [-s GLOB]...       the analyses of a results directory
//
// The modes themselves are in the files beside this one (dump_mode.cpp,
// list_mode.cpp, csv_mode.cpp, diff_mode.cpp, results_mode.cpp; declared in
// psfdump_modes.h and results_mode.h); this file reads the command line and
// turns failures into messages and exit statuses.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "psf/reader.h"
#include "tools/psfdump/psfdump_modes.h"
#include "tools/psfdump/results_mode.h"
#include "tools/psfdump/same_file.h"

#ifndef KORVEL_VERSION
#error "KORVEL_VERSION is set by the build (CMake's project version)"
#endif

namespace {

const char* const kUsage =
    "usage: psfdump FILE [-o OUT]\n"
    "       psfdump --list FILE|DIR [-s GLOB]... [-o OUT]\n"
    "       psfdump --csv FILE [-s GLOB]... [-o OUT]\n"
    "       psfdump --diff A B [--rtol R] [--atol T] [--strict] [-s GLOB]... [-o OUT]\n"
    "       psfdump --version | --help\n";

const char* const kHelp =
    "\n"
    "Modes:\n"
    "  psfdump FILE           the text dump of the PSF result file FILE: its header\n"
    "                         properties, whether it is swept (with the sweep counts\n"
    "                         and parameters), and one line per signal (a non-swept\n"
    "                         value with its type and properties, or the first and\n"
    "                         last point of a swept signal)\n"
    "  psfdump FILE -o OUT    the same dump in the file OUT\n"
    "  --list FILE            the sweep parameter (name, kind, units, point count) of\n"
    "                         a swept file, then one line per signal in file order:\n"
    "                         name, kind (double, int32, int8, complex, struct), type\n"
    "                         name and units, separated by tabs\n"
    "  --list DIR             the analyses of the results directory DIR (from its\n"
    "                         index logFile, else its PSF files), one line each:\n"
    "                         name, type, file, point count or \"non-swept\", and\n"
    "                         description, separated by tabs; -s selects analyses\n"
    "  DIR/NAME               in place of a FILE: the file of the analysis NAME that\n"
    "                         the index of DIR lists\n"
    "  --csv FILE             the values as CSV (RFC 4180, lines end in CR LF): for a\n"
    "                         swept file the sweep parameter and one column per\n"
    "                         signal, one row per point; complex signals as re(NAME)\n"
    "                         and im(NAME), structs as NAME.member; for a non-swept\n"
    "                         file rows of name,value (and an im column when a\n"
    "                         complex value is selected). Numbers are written in\n"
    "                         the shortest form that reads back to the same double.\n"
    "  --diff A B             compares B with A, in either form of PSF: header\n"
    "                         properties (listed; numbers agree within the\n"
    "                         tolerances; they count only with --strict), signals\n"
    "                         present in one only,\n"
    "                         point counts, sweep values and every value, each within\n"
    "                         |a - b| <= T + R * |b|; prints per differing signal the\n"
    "                         points out of tolerance and the largest difference\n"
    "\n"
    "Options:\n"
    "  -o OUT                 write to the file OUT instead of standard output\n"
    "                         (\"-\": standard output)\n"
    "  -s GLOB                select the signals whose names match the shell-style\n"
    "                         pattern GLOB (*, ?, [set]); may be repeated\n"
    "  --rtol R               relative tolerance of --diff (default 1e-9), a number >= 0\n"
    "  --atol T               absolute tolerance of --diff (default 0), a number >= 0\n"
    "  --strict               --diff: differing header properties are differences\n"
    "  --version              the version of psfdump and its library\n"
    "  -h, --help             this text\n"
    "\n"
    "An output that is also an input (the same file, through a link too) is\n"
    "refused. --csv and --diff show their progress on standard error while it is\n"
    "a terminal and their output does not go to that terminal.\n"
    "\n"
    "Exit status: 0 success (--diff: everything compared is within tolerance);\n"
    "1 failure, reported on standard error (--diff: the files differ); 2 bad\n"
    "command line or an output that is also an input (--diff: also a file that\n"
    "cannot be read or a failed write).\n";

int usage_error(const std::string& problem) {
    std::cerr << "psfdump: " << problem << "\n" << kUsage << "Try 'psfdump --help' for more.\n";
    return 2;
}

// A tolerance: a finite number >= 0 that is the whole argument (no blanks,
// no trailing text, nothing out of range).
bool parse_tolerance(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto res = std::from_chars(text.data(), end, value);
    return res.ec == std::errc() && res.ptr == end && std::isfinite(value) && value >= 0;
}

// What --help and --version print: a write that fails (a full disk) is a
// failure like any other.
int print(const std::string& text) {
    errno = 0;
    std::cout << text << std::flush;
    if (std::cout) return 0;
    std::cerr << psfdump::Failure("standard output", errno ? psfdump::system_reason(errno) : "write error")
                     .report();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("psfdump", "psfdump");
    app.set_help_flag();
    // Paths such as /tmp/run.psf are files, not Windows-style options.
    app.allow_windows_style_options(false);
    bool help = false, version = false, list = false, csv = false, diff = false, strict = false;
    std::vector<std::string> files, patterns;
    std::string out = "-";
    std::string rtol_text, atol_text;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    CLI::Option* list_opt = app.add_flag("--list", list);
    CLI::Option* csv_opt = app.add_flag("--csv", csv);
    CLI::Option* diff_opt = app.add_flag("--diff", diff);
    list_opt->excludes(csv_opt)->excludes(diff_opt);
    csv_opt->excludes(diff_opt);
    app.add_option("-o", out)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    CLI::Option* select_opt = app.add_option("-s", patterns)->allow_extra_args(false);
    CLI::Option* rtol_opt = app.add_option("--rtol", rtol_text)->type_name("NUMBER");
    CLI::Option* atol_opt = app.add_option("--atol", atol_text)->type_name("NUMBER");
    CLI::Option* strict_opt = app.add_flag("--strict", strict);
    for (CLI::Option* o : {rtol_opt, atol_opt, strict_opt}) o->needs(diff_opt);
    app.add_option("FILE", files);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }
    if (help) return print(std::string(kUsage) + kHelp);
    if (version) return print("psfdump (Korvel) " KORVEL_VERSION "\n");
    double rtol = 1e-9, atol = 0;
    if (rtol_opt->count() && !parse_tolerance(rtol_text, rtol))
        return usage_error("--rtol: expected a non-negative number, got \"" + rtol_text + "\"");
    if (atol_opt->count() && !parse_tolerance(atol_text, atol))
        return usage_error("--atol: expected a non-negative number, got \"" + atol_text + "\"");
    const size_t wanted = diff ? 2 : 1;
    if (files.size() < wanted) return usage_error(diff ? "--diff needs two files, A and B" : "missing FILE");
    if (files.size() > wanted)
        return usage_error("more than " + std::string(diff ? "two files" : "one FILE") + ": " +
                           files[wanted]);
    if (select_opt->count() && !list && !csv && !diff)
        return usage_error("-s selects signals for --list, --csv and --diff");
    // DIR/NAME stands for the file of analysis NAME of the results directory
    // DIR. Resolved first, so that the output is compared with the files
    // that are read.
    try {
        for (std::string& file : files) file = psfdump::analysis_file(file);
    } catch (const psfdump::Failure& f) {
        std::cerr << f.report();
        return diff ? 2 : 1;
    }
    // An output that is also an input would be truncated (or appended to)
    // before it is read: refused before anything is opened for writing.
    for (const std::string& file : files) {
        if (out == "-" ? psfdump::stdout_is_file(file) : psfdump::same_file(out, file)) {
            std::cerr << psfdump::Failure(out == "-" ? "standard output" : out, "is also an input").report();
            return 2;
        }
    }

    if (!list && !csv && !diff) return psfdump::run_dump(files[0], out);

    // A failed --diff cannot say whether the files differ: 2, not 1.
    const int failed = diff ? 2 : 1;
    try {
        psfdump::Output output(out);
        const bool progress = psfdump::progress_wanted(out);
        if (list && psfdump::is_directory(files[0])) {
            psfdump::write_results_list(files[0], patterns, output);
            return 0;
        }
        std::unique_ptr<psf::PSFReader> a = psfdump::open_input(files[0]);
        try {
            if (list) {
                psfdump::write_list(*a, files[0], patterns, output);
                return 0;
            }
            if (csv) {
                psfdump::write_csv(*a, files[0], patterns, output, progress);
                return 0;
            }
            std::unique_ptr<psf::PSFReader> b = psfdump::open_input(files[1]);
            psfdump::DiffOptions options;
            options.rtol = rtol;
            options.atol = atol;
            options.strict = strict;
            options.patterns = patterns;
            options.progress = progress;
            try {
                return psfdump::write_diff(*a, files[0], *b, files[1], options, output) ? 0 : 1;
            } catch (const psfdump::Failure&) {
                throw;
            } catch (const std::exception& e) {
                throw psfdump::Failure(files[0] + " or " + files[1], "cannot be compared",
                                       psfdump::reason_of(e));
            }
        } catch (const psfdump::Failure&) {
            throw;
        } catch (const std::exception& e) {
            const std::string reason = psfdump::reason_of(e);
            throw psfdump::Failure(files[0], reason.empty() ? std::string(psfdump::UNREADABLE) : reason);
        }
    } catch (const psfdump::Failure& f) {
        std::cerr << f.report();
        return failed;
    } catch (const std::exception& e) {
        std::cerr << "psfdump: " << psfdump::reason_of(e) << "\n";
        return failed;
    }
}
