// Which form of PSF a file is in, told by its content alone: the one place
// that looks at a file's first and last bytes to decide.
//
//   text     the first token is the word HEADER (a UTF-8 byte-order mark
//            and whitespace before it are passed over) within the first
//            FORM_HEAD_BYTES bytes
//   binary   the file ends in the binary form's trailer: the word "Clarissa"
//            and the section table's offset, its last FORM_TRAILER_BYTES
//   neither  anything else
//
// The text test comes first: a file that passes both is text. Neither says
// nothing about whether a file parses; the form's reader decides that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace psf {

class ByteSource;

enum class Form { Binary, Text, Neither };

constexpr size_t FORM_HEAD_BYTES = 64;
constexpr size_t FORM_TRAILER_BYTES = 12;

// The form of the `size` bytes at `data`, a whole file.
Form form_of(const char* data, size_t size);
// The form of the file behind `source`: its first and last bytes only.
Form form_of(const ByteSource& source);
// The form of the file at `path`: its first and last bytes only; Neither
// when it cannot be read.
Form form_of(const std::string& path);

// The length of a UTF-8 byte-order mark at the start of the bytes (3), or 0.
// An editor may put one before HEADER; the text form skips it.
size_t byte_order_mark(const char* data, size_t size);

// Whether `size` bytes end in the binary form's trailer (the word
// "Clarissa" and a table offset): what the binary reader requires of a file
// before it reads the offset.
bool has_binary_trailer(const char* data, size_t size);

}  // namespace psf
