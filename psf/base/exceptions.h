// The exceptions of the reader, with their fixed texts.
//
// Every one derives from Error, whose what() is the fixed text that hosts
// rely on and whose reason() gives the descriptive words a front-end shows:
// what is wrong, with the byte offset (binary form) or the line and column
// (text form) where it is known. psfdump and the Python module word every
// failure through reason(), so that both say the same thing for the same
// fault.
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

class KORVEL_API Error : public std::exception {
public:
    // The descriptive words: by default what() and the place where known,
    // " at byte N" or " at line L, column C".
    virtual std::string reason() const;

    // Where in the file: the byte where a read of a binary file failed, or
    // the line and column (from 1) of a text-form file; -1 where unknown.
    int64_t offset = -1;
    int64_t line = -1;
    int64_t column = -1;

protected:
    Error() = default;
    explicit Error(int64_t at) : offset(at) {}
    // " at byte N", " at line L, column C", or nothing.
    std::string place() const;
};

class KORVEL_API FileOpenError : public Error {
public:
    const char* what() const noexcept override;
};

class KORVEL_API InvalidFileError : public Error {
public:
    // `offset`: where in the file the read failed, or -1 when no read did
    // (a size or count that the bytes cannot back).
    explicit InvalidFileError(int64_t at = -1) : Error(at) {}
    // A text-form file that does not parse: the text is "Invalid PSF text
    // File: <file>:<line>:<column>: <reason>" (what was expected there).
    static InvalidFileError in_text(const std::string& file, int64_t line, int64_t column,
                                    const std::string& reason);
    // A binary file that fails as a whole, with the words that say why:
    // what() stays "Invalid PSF binary File"; reason() is `why`.
    static InvalidFileError because(const std::string& why);
    const char* what() const noexcept override;
    // "Invalid PSF text File at line L, column C: <reason>" for a text-form
    // file; the words of `because`, or the binary form's text and its offset.
    std::string reason() const override;
    // Whether the error carries a text of its own (a text-form file's).
    bool has_text() const { return text != nullptr; }

private:
    // Shared, so that copying the exception never allocates or throws: the
    // whole text of what() (text form only), and the reason the parser gave.
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const std::string> words;
};

class KORVEL_API IncorrectChunk : public Error {
public:
    explicit IncorrectChunk(int32_t found) : chunk_type(found) {}
    const char* what() const noexcept override;
    std::string reason() const override;  // "Incorrect chunk: N"
    int32_t chunk_type;                   // the chunk-type id that was found
};

class KORVEL_API NotImplemented : public Error {
public:
    const char* what() const noexcept override;
};

class KORVEL_API NotFound : public Error {
public:
    const char* what() const noexcept override;
};

class KORVEL_API PropertyNotFound : public Error {
public:
    // `missing`: the name of the property that was looked for, where known;
    // what() stays the fixed text.
    explicit PropertyNotFound(std::string missing = "") : property(std::move(missing)) {}
    const char* what() const noexcept override;
    std::string reason() const override;  // the text, then ': "name"' where known
    std::string property;
};

class KORVEL_API UnknownType : public Error {
public:
    // `at`: where in the file the id was read, or -1 when it was not read
    // from the file.
    explicit UnknownType(int32_t found, int64_t at = -1) : Error(at), type_id(found) {}
    const char* what() const noexcept override;
    std::string reason() const override;  // "Unknown data type id N" and its offset
    int32_t type_id;                      // the data-type id that was not recognised
};

class KORVEL_API DataSetNotOpen : public Error {
public:
    const char* what() const noexcept override;
};

}  // namespace psf
