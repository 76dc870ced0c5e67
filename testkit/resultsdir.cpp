/*
 * Renders a list of analyses as the text of an index and writes that index beside the data files
 * it names. One list of member names drives both the type declaration and every value, so values
 * match the declared members by position. All strings pass through one quoting function, and an
 * unknown member name or a failed write leaves as an exception.
 */
#include "resultsdir.h"

#include <fstream>
#include <stdexcept>

namespace psftest {

std::vector<std::string> default_index_members() {
    return {"analysisType", "dataFile", "format", "parent", "sweepVariable", "description"};
}

TypeDef index_entry_type(int32_t id) {
    TypeDef inst;
    inst.id = id;
    inst.name = "analysisInst";
    inst.data_type = DT_STRUCT;
    inst.members = {member(10, "analysisType", DT_STRING), member(11, "dataFile", DT_STRING),
                    member(12, "format", DT_STRING),       member(13, "parent", DT_STRING),
                    member(14, "sweepVariable", DT_ARRAY), member(15, "description", DT_STRING)};
    // Index 4 is sweepVariable by position, so it must follow any reordering of the list above.
    // The array's element type takes the next free id, 16.
    inst.members[4].members = {member(16, "name", DT_STRING)};
    return inst;
}

std::string quoted_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // For example, a"b becomes "a\"b". Other bytes, line feeds included, pass through
        // unchanged.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

namespace {

std::string member_type(const std::string& member) {
    return member == "sweepVariable" ? "ARRAY ( * ) STRING *" : "STRING *";
}

std::string member_value(const IndexEntry& e, const std::string& member) {
    if (member == "analysisType") return quoted_text(e.type);
    if (member == "dataFile") return quoted_text(e.file);
    if (member == "format") return quoted_text(e.format);
    if (member == "parent") return quoted_text(e.parent);
    if (member == "description") return quoted_text(e.description);
    if (member == "sweepVariable") {
        std::string out = "(";
        // Two names give ("x" "y"), and an empty list gives ().
        for (size_t i = 0; i < e.sweep_variables.size(); ++i)
            out += (i ? " " : "") + quoted_text(e.sweep_variables[i]);
        return out + ")";
    }
    throw std::invalid_argument("no member of analysisInst is named " + member);
}

void write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // One check covers both steps, because a stream that failed to open also ignores the output
    // and stays failed.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string results_index(const std::vector<IndexEntry>& entries, const std::vector<std::string>& members) {
    std::string text =
        "HEADER\n\"PSFversion\" \"1.00\"\n\"simulator\" \"spectre\"\nTYPE\n\"analysisInst\" STRUCT(\n";
    for (const std::string& m : members) text += quoted_text(m) + " " + member_type(m) + "\n";
    text += ")\nVALUE\n";
    for (const IndexEntry& e : entries) {
        text += quoted_text(e.name) + " \"analysisInst\" (\n";
        for (const std::string& m : members) text += member_value(e, m) + "\n";
        text += ") PROP(\n\"data_type\" " + quoted_text(e.data_type) + "\n)\n";
    }
    return text + "END\n";
}

void write_results_directory(const std::string& directory,
                             const std::vector<std::pair<IndexEntry, std::string>>& analyses) {
    std::vector<IndexEntry> entries;
    for (const auto& a : analyses) {
        entries.push_back(a.first);
        // An entry without bytes is still listed in the index, which then names a file this call
        // did not write.
        if (!a.second.empty()) write(directory + "/" + a.first.file, a.second);
    }
    // Written last, so an exception from a data file leaves the index unwritten.
    write(directory + "/logFile", results_index(entries));
}

}  // namespace psftest
