// psfdump over a results directory: --list DIR, one line per analysis, and
// DIR/NAME, an analysis named by the directory's index, standing for its file.
#pragma once

#include <string>
#include <vector>

namespace psfdump {

class Output;

// --list DIR: per analysis (those whose names match `patterns`, all without
// patterns) its name, type, file, "N points" or "non-swept", and
// description, separated by tabs, in the index's order. An analysis whose
// file cannot be read still gets its line, with "cannot be read" in place of
// the points; the first such file is a Failure after the listing is written.
void write_results_list(const std::string& directory, const std::vector<std::string>& patterns, Output& out);

// The file `path` stands for: `path` itself when it exists or is not of the
// form DIR/NAME with DIR a directory; else the file of the analysis NAME in
// the results directory DIR. Failure when DIR lists no such analysis or its
// index cannot be read.
std::string analysis_file(const std::string& path);

}  // namespace psfdump
