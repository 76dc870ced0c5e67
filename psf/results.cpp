#include "psf/results.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/io/filebytes.h"
#include "psf/io/form.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/reader.h"
#include "psf/text/tokens.h"

namespace psf {

const char* const RESULTS_INDEX = "logFile";

namespace fs = std::filesystem;

namespace {

// The type name of the index's analysis entries.
const char kAnalysisType[] = "analysisInst";

std::string join(const std::string& directory, const std::string& file) {
    if (directory.empty()) return file;
    const char last = directory.back();
    if (last == '/' || last == '\\') return directory + file;
    return directory + "/" + file;
}

// What is wrong with an analysis entry of an index that parsed; where the
// entry is in the text is found once it is known to be wrong.
struct EntryFault {
    std::string analysis;
    std::string reason;
};

// A name from the index as a message shows it: a NUL or another control
// byte would cut the message or garble the terminal, so each one is written
// as an escape (\0, \t, \n, \r or \xNN); the rest is as it is.
std::string shown(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (byte == 0) {
            out += "\\0";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

[[noreturn]] void refuse(const std::string& analysis, const std::string& why) {
    throw EntryFault{analysis, "analysis \"" + shown(analysis) + "\": " + why};
}

// The line and column of the value entry `name` of type "analysisInst" in
// the text of an index: a string at the top level of VALUE followed by the
// string "analysisInst", the last of that name (the one a lookup by name
// answers with). 1:1 when the text does not show it (an index in the binary
// form).
std::pair<int64_t, int64_t> entry_place(const std::string& index_name, std::string_view text,
                                        const std::string& name) {
    std::pair<int64_t, int64_t> place{1, 1};
    try {
        TextTokens tokens(index_name, text.data(), text.size());
        bool in_values = false;
        int depth = 0;
        for (TextToken t = tokens.next(); t.kind != TextToken::End; t = tokens.next()) {
            if (t.kind == TextToken::Open) ++depth;
            if (t.kind == TextToken::Close) --depth;
            // The section keywords; PROP, the other word at the top level,
            // belongs to the entry before it.
            if (t.kind == TextToken::Word && depth == 0 && t.text != "PROP") in_values = t.text == "VALUE";
            if (!in_values || depth != 0 || t.kind != TextToken::String || string_value(t) != name) continue;
            const TextToken& type = tokens.peek();
            if (type.kind == TextToken::String && string_value(type) == kAnalysisType)
                place = {t.line, t.column};
        }
    } catch (const InvalidFileError&) {
    }
    return place;
}

// The member `name` of an analysis entry: null when the type has none.
const PSFScalar* member(const Struct& value, const char* name) { return value.find(name); }

// A member that must be a string: "" when absent, an error when it is of
// another kind (a number where a name belongs says the index is not one).
std::string string_member(const Struct& value, const char* name, const std::string& analysis) {
    const PSFScalar* m = member(value, name);
    if (!m) return "";
    const auto* text = dynamic_cast<const PSFScalarT<std::string>*>(m);
    if (!text) refuse(analysis, std::string("member \"") + name + "\" is no string");
    return text->value;
}

// sweepVariable: an array of names as the simulator writes it; a single
// string stands for one name (none when it is empty).
std::vector<std::string> names_member(const Struct& value, const char* name, const std::string& analysis) {
    std::vector<std::string> out;
    const PSFScalar* m = member(value, name);
    if (!m) return out;
    if (const auto* text = dynamic_cast<const PSFScalarT<std::string>*>(m)) {
        if (!text->value.empty()) out.push_back(text->value);
        return out;
    }
    const auto* array = dynamic_cast<const PSFScalarT<Array>*>(m);
    if (!array) refuse(analysis, std::string("member \"") + name + "\" is no array of strings");
    // An empty array has no elements to say what it holds.
    if (array->value.storage != Array::Strings && array->value.size() != 0)
        refuse(analysis, std::string("member \"") + name + "\" is no array of strings");
    out.insert(out.end(), array->value.strings.begin(), array->value.strings.end());
    return out;
}

}  // namespace

const Analysis* ResultsDirectory::find(const std::string& name) const {
    for (const Analysis& a : analyses)
        if (a.name == name) return &a;
    return nullptr;
}

bool is_plain_file_name(const std::string& name) {
    // Without a separator the only name that leads up is ".." itself.
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
#ifdef _WIN32
    if (name.find(':') != std::string::npos) return false;  // C:name is relative to a drive
#endif
    return true;
}

bool looks_like_psf(const std::string& path) {
    // A regular file only: a directory holds no bytes to look at, and
    // opening a FIFO to look would block or take its reader's bytes.
    std::error_code error;
    if (!fs::is_regular_file(fs::path(path), error)) return false;
    return form_of(path) != Form::Neither;
}

namespace {

// A member of an entry that is refused, as far as it can be shown: the
// string it holds, or "" (absent, or of another kind).
std::string shown_member(const Struct& value, const char* name) {
    const auto* text = dynamic_cast<const PSFScalarT<std::string>*>(member(value, name));
    return text ? shown(text->value) : "";
}

// The analysis an entry describes, its file in `directory`; EntryFault when
// the entry cannot be read as one.
Analysis read_entry(const SignalEntry& entry, const std::string& directory) {
    const auto* value = dynamic_cast<const PSFScalarT<Struct>*>(entry.value);
    if (!value) refuse(entry.name, std::string("\"") + kAnalysisType + "\" is no struct");
    const Struct& s = value->value;
    Analysis a;
    a.name = entry.name;
    a.type = string_member(s, "analysisType", entry.name);
    if (!member(s, "dataFile")) refuse(entry.name, "no member \"dataFile\"");
    a.file = string_member(s, "dataFile", entry.name);
    if (!is_plain_file_name(a.file))
        refuse(entry.name, "dataFile \"" + shown(a.file) + "\" is not the name of a file in the directory");
    a.path = join(directory, a.file);
    a.format = string_member(s, "format", entry.name);
    a.parent = string_member(s, "parent", entry.name);
    a.sweep_variables = names_member(s, "sweepVariable", entry.name);
    a.description = string_member(s, "description", entry.name);
    if (entry.properties) {
        const auto found = entry.properties->find("data_type");
        if (found != entry.properties->end() && found->second) a.data_type = found->second->to_string();
    }
    return a;
}

// A refused entry as it is listed: its name, what can be shown of its type
// and file, and the error that opening it raises, at its place in the index.
Analysis refused_entry(const SignalEntry& entry, const EntryFault& fault, const std::string& index_name,
                       std::string_view text) {
    Analysis a;
    a.name = entry.name;
    if (const auto* value = dynamic_cast<const PSFScalarT<Struct>*>(entry.value)) {
        a.type = shown_member(value->value, "analysisType");
        a.file = shown_member(value->value, "dataFile");
        a.description = shown_member(value->value, "description");
    }
    const auto place = entry_place(index_name, text, fault.analysis);
    const InvalidFileError error =
        InvalidFileError::in_text(index_name, place.first, place.second, fault.reason);
    a.refused = error.reason();
    a.refused_line = error.line;
    a.refused_column = error.column;
    return a;
}

}  // namespace

std::vector<Analysis> read_results_index(const PSFReader& index, const std::string& index_name,
                                         const std::string& directory, std::string_view text) {
    std::vector<Analysis> analyses;
    std::map<std::string, size_t> by_name;
    index.visit_signals([&](const SignalEntry& entry) {
        // Entries of other types are none of the analyses; they are passed by.
        if (!entry.type || entry.type->get_name() != kAnalysisType) return;
        Analysis a;
        try {
            a = read_entry(entry, directory);
        } catch (const EntryFault& fault) {
            a = refused_entry(entry, fault, index_name, text);
        }
        // A name given twice describes one analysis: the later entry holds,
        // in the place of the first (as a lookup by name in the file finds
        // the last value of a name).
        const auto seen = by_name.find(a.name);
        if (seen != by_name.end()) {
            analyses[seen->second] = std::move(a);
        } else {
            by_name.emplace(a.name, analyses.size());
            analyses.push_back(std::move(a));
        }
    });
    return analyses;
}

ResultsDirectory read_results_directory(const std::string& directory) {
    std::error_code ec;
    if (!fs::is_directory(fs::u8path(directory), ec)) throw FileOpenError();
    ResultsDirectory out;
    out.directory = directory;
    const std::string index_path = join(directory, RESULTS_INDEX);
    const fs::file_status index_status = fs::status(fs::u8path(index_path), ec);
    if (fs::exists(index_status)) {
        // Only a regular file is read: opening a FIFO would wait for a
        // writer, forever, and a device or directory holds no index.
        if (!fs::is_regular_file(index_status)) {
            if (diagnostics_on()) std::cerr << "Error: " << index_path << " is no regular file" << std::endl;
            throw FileOpenError();
        }
        out.indexed = true;
        FileBytes bytes = load_file(index_path);
        const std::string text(bytes.data(), bytes.size());  // an index is small: a few lines per analysis
        std::unique_ptr<PSFReader> index = PSFReader::open_any(index_path, std::move(bytes));
        out.analyses = read_results_index(*index, index_path, directory, text);
        return out;
    }
    std::vector<std::string> names;
    fs::directory_iterator it(fs::u8path(directory), ec);
    if (ec) throw FileOpenError();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw FileOpenError();
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        names.push_back(it->path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Analysis a;
        a.name = name;
        a.file = name;
        a.path = join(directory, name);
        if (looks_like_psf(a.path)) out.analyses.push_back(std::move(a));
    }
    return out;
}

}  // namespace psf
