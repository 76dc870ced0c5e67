/*
 * Builds the two wordings of a failure: the fixed text of what() and the longer one of reason(),
 * which ends in the place where that is known. The two factories of InvalidFileError fill the
 * shared strings, and which of them are set later decides the wording. Both are set for a
 * text-form file, only the words for a binary file with a stated cause, and neither for a plain
 * failed read.
 */
#include "psf/base/exceptions.h"

namespace psf {

std::string Error::reason() const { return what() + place(); }

std::string Error::place() const {
    // The offset goes first and hides a line; 0 is a real position, so it gives " at byte 0" and
    // only negative values count as unknown.
    if (offset >= 0) return " at byte " + std::to_string(offset);
    if (line >= 0) return " at line " + std::to_string(line) + ", column " + std::to_string(column);
    return "";
}

const char* FileOpenError::what() const noexcept { return "Error opening PSF file"; }
InvalidFileError InvalidFileError::in_text(const std::string& file, int64_t line, int64_t column,
                                           const std::string& reason) {
    InvalidFileError error;
    error.text =
        std::make_shared<const std::string>("Invalid PSF text File: " + file + ":" + std::to_string(line) +
                                            ":" + std::to_string(column) + ": " + reason);
    error.words = std::make_shared<const std::string>(reason);
    error.line = line;
    error.column = column;
    return error;
}

InvalidFileError InvalidFileError::because(const std::string& why) {
    InvalidFileError error;
    error.words = std::make_shared<const std::string>(why);
    return error;
}

std::string InvalidFileError::reason() const {
    // what() is virtual, so the base version still starts with this class's binary text.
    if (!words) return Error::reason();
    if (text) return "Invalid PSF text File" + place() + ": " + *words;
    return *words + place();
}

const char* InvalidFileError::what() const noexcept {
    return text ? text->c_str() : "Invalid PSF binary File";
}
const char* IncorrectChunk::what() const noexcept { return "Unknown exception"; }
std::string IncorrectChunk::reason() const {
    return "Incorrect chunk: " + std::to_string(chunk_type) + place();
}
const char* NotImplemented::what() const noexcept { return "PSF Reader feature not implemented"; }
const char* NotFound::what() const noexcept { return "PSF entry not found"; }
const char* PropertyNotFound::what() const noexcept { return "PSF property not found"; }
std::string PropertyNotFound::reason() const {
    // Without a name the colon and quotes go too, leaving the fixed text and the place.
    return what() + (property.empty() ? "" : ": \"" + property + "\"") + place();
}
const char* UnknownType::what() const noexcept { return "Unknown exception"; }
std::string UnknownType::reason() const {
    return "Unknown data type id " + std::to_string(type_id) + place();
}
const char* DataSetNotOpen::what() const noexcept { return "PSF Dataset not open"; }

}  // namespace psf
