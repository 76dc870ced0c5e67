#include "psf/base/exceptions.h"

namespace psf {

const char* FileOpenError::what() const noexcept { return "Error opening PSF file"; }
InvalidFileError InvalidFileError::in_text(const std::string& file, int64_t line, int64_t column,
                                           const std::string& reason) {
    InvalidFileError error;
    error.text =
        std::make_shared<const std::string>("Invalid PSF text File: " + file + ":" + std::to_string(line) +
                                            ":" + std::to_string(column) + ": " + reason);
    error.line = line;
    error.column = column;
    return error;
}

const char* InvalidFileError::what() const noexcept {
    return text ? text->c_str() : "Invalid PSF binary File";
}
const char* IncorrectChunk::what() const noexcept { return "Unknown exception"; }
const char* NotImplemented::what() const noexcept { return "PSF Reader feature not implemented"; }
const char* NotFound::what() const noexcept { return "PSF entry not found"; }
const char* PropertyNotFound::what() const noexcept { return "PSF property not found"; }
const char* UnknownType::what() const noexcept { return "Unknown exception"; }
const char* DataSetNotOpen::what() const noexcept { return "PSF Dataset not open"; }

}  // namespace psf
