// psfdump over a results directory: the analyses it lists, and the file an
// analysis name stands for.
#include "tools/psfdump/results_mode.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "psf/describe.h"
#include "psf/reader.h"
#include "psf/results.h"
#include "tools/psfdump/failure.h"
#include "tools/psfdump/input.h"
#include "tools/psfdump/output.h"

namespace psfdump {

using psf::Analysis;
using psf::ResultsDirectory;

namespace {

// The directory read through the library, its failures in psfdump's terms.
ResultsDirectory read_directory(const std::string& directory) {
    CaptureCerr said;
    try {
        return psf::read_results_directory(directory);
    } catch (const std::exception& e) {
        throw Failure(directory, "cannot be read as a results directory", said.text() + reason_of(e));
    }
}

// Whether anything is at `path`, told without opening it: opening a FIFO
// would block, or take the bytes its one reader is to read.
bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}

// The index of a results directory.
std::string index_of(const std::string& directory) { return directory + "/" + psf::RESULTS_INDEX; }

}  // namespace

void write_results_list(const std::string& directory, const std::vector<std::string>& patterns, Output& out) {
    const ResultsDirectory results = read_directory(directory);
    std::vector<const Analysis*> chosen;
    for (const Analysis& a : results.analyses)
        if (psf::matches_any(patterns, a.name)) chosen.push_back(&a);
    if (chosen.empty())
        throw Failure(directory, patterns.empty() ? (results.indexed ? "the index lists no analysis"
                                                                     : "the directory holds no PSF file")
                                                  : "no analysis matches the -s patterns");
    std::string text;
    std::unique_ptr<Failure> first_failure;
    for (const Analysis* a : chosen) {
        std::string points;
        if (!a->refused.empty()) {
            // Listed in its place; the listing fails after it, as for a file
            // that cannot be read.
            points = "refused";
            if (!first_failure)
                first_failure = std::make_unique<Failure>(index_of(results.directory), "refuses an analysis",
                                                          a->refused + "\n");
            text += a->name + "\t" + a->type + "\t" + a->file + "\t" + points + "\t" + a->description + "\n";
            continue;
        }
        try {
            const std::unique_ptr<psf::PSFReader> reader = open_input(a->path);
            points =
                reader->is_swept() ? std::to_string(reader->get_sweep_npoints()) + " points" : "non-swept";
        } catch (const Failure& f) {
            points = "cannot be read";
            if (!first_failure) first_failure = std::make_unique<Failure>(f);
        } catch (const std::exception& e) {
            points = "cannot be read";
            if (!first_failure) first_failure = std::make_unique<Failure>(a->path, reason_of(e));
        }
        text += a->name + "\t" + a->type + "\t" + a->file + "\t" + points + "\t" + a->description + "\n";
    }
    out.open();
    out.write(text);
    out.finish();
    if (first_failure) throw *first_failure;
}

std::string analysis_file(const std::string& path) {
    if (exists(path)) return path;
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos || slash + 1 == path.size()) return path;
    const std::string directory = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    // Without an index a directory's analyses are its files, named as they
    // are: a name that is no file is none of them.
    const std::string index = index_of(directory);
    if (!is_directory(directory) || !exists(index)) return path;
    const ResultsDirectory results = read_directory(directory);
    if (const Analysis* a = results.find(name)) {
        if (!a->refused.empty()) throw Failure(path, "refused by the index", a->refused + "\n");
        return a->path;
    }
    throw Failure(path, "no such file, and " + index + " lists no analysis \"" + name + "\"");
}

}  // namespace psfdump
