// A results directory: what one run of the simulator writes, one file per
// analysis (in either form of PSF) and, in the text form, the index
// `logFile`, whose values describe the analyses.
//
// The index defines a struct type "analysisInst" whose string members name an
// analysis's type (analysisType), its file in the directory (dataFile), its
// format, the analysis it belongs to (parent), its swept names
// (sweepVariable, an array of strings) and a description; each value of that
// type is one analysis, named by the value's name. Members are found by their
// names in the type, not by their place, and members the index lacks read as
// empty (dataFile excepted: an analysis without a file is an error).
//
// A directory without an index still lists its analyses: every regular file
// in it that is a PSF file by its content (text whose first token is HEADER,
// or bytes that end in the binary form's trailer), under its file name.
//
// Both front-ends (psfdump, the Python module) read a directory through this
// one reading, so that they list the same analyses in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace psf {

class PSFReader;

// The file name of a results directory's index.
extern const char* const RESULTS_INDEX;  // "logFile"

struct Analysis {
    std::string name;         // the index's name for it, or its file name
    std::string type;         // analysisType ("" without an index)
    std::string file;         // its file's name in the directory (dataFile)
    std::string path;         // the directory joined with file
    std::string format;       // "PSF" as the simulator writes it
    std::string parent;       // the analysis it belongs to, or ""
    std::string description;  // the simulator's words for it, or ""
    std::vector<std::string> sweep_variables;
    std::string data_type;  // the value's "data_type" property, or ""
    // Why the index's entry for it is refused ("" when it is not): the
    // reason() of the InvalidFileError that opening it raises, the words
    // with the line and column of the entry in the index ("Invalid PSF text
    // File at line L, column C: ...", as refused_line, refused_column, from
    // 1), as psfdump and the Python module word every other fault. A
    // refused analysis has no path; its file is the dataFile as the index
    // gives it, for showing only.
    std::string refused;
    int64_t refused_line = -1;
    int64_t refused_column = -1;
};

struct ResultsDirectory {
    std::string directory;
    bool indexed = false;  // whether the analyses come from logFile
    // In the index's order; without an index, by file name (byte order).
    // Entries the index gives but that cannot be read (a dataFile that is no
    // name of a file in the directory, a member of the wrong kind) are listed
    // in their place, refused: one bad entry does not hide the others.
    std::vector<Analysis> analyses;

    // The analysis of that name, or null.
    const Analysis* find(const std::string& name) const;
};

// Reads the directory: its index when it has one (FileOpenError when that
// cannot be read or is no regular file, InvalidFileError when it does not
// parse), else its PSF files. FileOpenError when `directory` is no directory
// that can be read.
ResultsDirectory read_results_directory(const std::string& directory);

// The analyses an opened index describes, their files in `directory`;
// `index_name` names the index in the refusals, and `text`, the index's
// bytes, gives the line and column of an entry that is refused.
std::vector<Analysis> read_results_index(const PSFReader& index, const std::string& index_name,
                                         const std::string& directory, std::string_view text);

// Whether `name`, a dataFile of an index, names a file in the directory
// itself: not empty, not "." or "..", without a path separator ('/' or '\\'),
// a NUL or a drive (':'). Anything else would lead the reader outside the
// directory the user named. Dots elsewhere are part of a name ("ac1..ac").
// A name that is a symbolic link in the directory is followed: the link is
// the user's own, where the index is only the simulator's words.
bool is_plain_file_name(const std::string& name);

// Whether the file at `path` is a PSF file by its content, in either form:
// a regular file whose first token is HEADER, or that ends in the binary
// form's trailer.
bool looks_like_psf(const std::string& path);

}  // namespace psf
