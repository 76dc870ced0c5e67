// resultsdir.h - writes results directories for tests and examples: the
// analyses' files as the caller gives them and the index `logFile`, in the
// text form of PSF, as the simulator writes it.
//
//   IndexEntry ac{"ac1-ac", "ac", "ac1.ac"};
//   ac.sweep_variables = {"freq"};
//   ac.description = "AC Analysis `ac1'";
//   write_results_directory(dir, {{ac, ac_bytes}, {dc, dc_bytes}});
//
// The index holds one "analysisInst" value per entry, in the order given.
// Its members are written in `members` order (by default the simulator's:
// analysisType, dataFile, format, parent, sweepVariable, description); a
// test may reorder or leave out members to check that they are found by
// name. Strings are quoted with \" and \\ for a quote and a backslash.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "psfwriter.h"

namespace psftest {

struct IndexEntry {
    IndexEntry() = default;
    IndexEntry(std::string name_, std::string type_, std::string file_)
        : name(std::move(name_)), type(std::move(type_)), file(std::move(file_)) {}

    std::string name;
    std::string type;  // analysisType
    std::string file;  // dataFile
    std::string format = "PSF";
    std::string parent;
    std::vector<std::string> sweep_variables;
    std::string description;
    std::string data_type = "scalar";  // the value's property
};

// The simulator's order of the members of "analysisInst".
std::vector<std::string> default_index_members();

// The type of an index entry for a PsfBuilder that writes an index itself:
// "analysisInst", a struct of the members of default_index_members(), all
// strings but sweepVariable, an array of "name" strings (member ids 10 to 16).
TypeDef index_entry_type(int32_t id);

// The text of a logFile listing `entries`.
std::string results_index(const std::vector<IndexEntry>& entries,
                          const std::vector<std::string>& members = default_index_members());

// A quoted string of the text form.
std::string quoted_text(const std::string& s);

// Writes `directory`/logFile and, per entry, the bytes given for its file
// (directory must exist). An entry with empty bytes gets no file.
void write_results_directory(const std::string& directory,
                             const std::vector<std::pair<IndexEntry, std::string>>& analyses);

}  // namespace psftest
