// The exceptions of the reader, with their fixed texts.
//
// They are exported from the shared library so that a host can catch them
// by type: ReadKivDcOp lets the failures of opening a file leave as they are.
// IncorrectChunk and UnknownType carry no message of their own and answer the
// generic "Unknown exception"; they carry the offending id instead.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "psf/base/export.h"

namespace psf {

class KORVEL_API FileOpenError : public std::exception {
public:
    const char* what() const noexcept override;
};

class KORVEL_API InvalidFileError : public std::exception {
public:
    // `offset`: where in the file the read failed, or -1 when no read did
    // (a size or count that the bytes cannot back).
    explicit InvalidFileError(int64_t at = -1) : offset(at) {}
    // A text-form file that does not parse: the text is "Invalid PSF text
    // File: <file>:<line>:<column>: <reason>" (what was expected there).
    static InvalidFileError in_text(const std::string& file, int64_t line, int64_t column,
                                    const std::string& reason);
    const char* what() const noexcept override;
    // Whether the error carries a text of its own (a text-form file's).
    bool has_text() const { return text != nullptr; }
    int64_t offset;
    // Where in a text-form file (from 1), or -1 for a binary file.
    int64_t line = -1;
    int64_t column = -1;

private:
    // Shared, so that copying the exception never allocates or throws.
    std::shared_ptr<const std::string> text;
};

// A file whose writer has not finished it: a binary file without its
// section table and trailer, a text file without END. It is an
// InvalidFileError with the same text (the exports say what they always
// said); the front-ends that read such a file in part say more from
// `file_end` (the bytes that are there) and `reason`.
class KORVEL_API IncompleteFile : public InvalidFileError {
public:
    IncompleteFile(const InvalidFileError& error, int64_t end, std::string why)
        : InvalidFileError(error), file_end(end), reason(std::move(why)) {}
    int64_t file_end;
    // "no section table" (the file can be read in part), or why it cannot
    // be: "no section table, and a file without a sweep has no complete
    // points", "the file ends before its first point".
    std::string reason;
    // Whether reading the file in part gives its complete points.
    bool readable_in_part = true;
};

class KORVEL_API IncorrectChunk : public std::exception {
public:
    explicit IncorrectChunk(int32_t found) : chunk_type(found) {}
    const char* what() const noexcept override;
    int32_t chunk_type;  // the chunk-type id that was found
};

class KORVEL_API NotImplemented : public std::exception {
public:
    const char* what() const noexcept override;
};

class KORVEL_API NotFound : public std::exception {
public:
    const char* what() const noexcept override;
};

class KORVEL_API PropertyNotFound : public std::exception {
public:
    // `missing`: the name of the property that was looked for, where known;
    // what() stays the fixed text.
    explicit PropertyNotFound(std::string missing = "") : property(std::move(missing)) {}
    const char* what() const noexcept override;
    std::string property;
};

class KORVEL_API UnknownType : public std::exception {
public:
    // `at`: where in the file the id was read, or -1 when it was not read
    // from the file.
    explicit UnknownType(int32_t found, int64_t at = -1) : type_id(found), offset(at) {}
    const char* what() const noexcept override;
    int32_t type_id;  // the data-type id that was not recognised
    int64_t offset;
};

class KORVEL_API DataSetNotOpen : public std::exception {
public:
    const char* what() const noexcept override;
};

}  // namespace psf
