/*
 * Tells text from binary by a file's first 64 and last 12 bytes. The form_of overloads differ in
 * how they get those bytes: from memory, through a ByteSource, or from a stream opened on a path.
 * Each tests the head before the trailer, so the trailer decides only when the head is not text.
 */
#include "psf/io/form.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include "psf/io/bytesource.h"

namespace psf {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The head: its first token (after a byte-order mark) is the word HEADER,
// followed by whitespace or the end of the bytes seen.
bool starts_text_form(const char* data, size_t size) {
    size = std::min(size, FORM_HEAD_BYTES);
    size_t i = byte_order_mark(data, size);
    while (i < size && is_space(data[i])) ++i;
    // i never passes size, so the subtraction cannot wrap. A mark followed by HEADER alone is 9
    // bytes: i is 3 and exactly 6 remain.
    if (size - i < 6 || std::string_view(data + i, 6) != "HEADER") return false;
    return i + 6 == size || is_space(data[i + 6]);
}

Form decide(const char* head, size_t head_size, const char* trailer, size_t trailer_size) {
    if (starts_text_form(head, head_size)) return Form::Text;
    if (has_binary_trailer(trailer, trailer_size)) return Form::Binary;
    return Form::Neither;
}

}  // namespace

size_t byte_order_mark(const char* data, size_t size) {
    return size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

bool has_binary_trailer(const char* data, size_t size) {
    // The size test comes first, so the pointer never starts before data. The last 4 bytes, the
    // offset, are not compared.
    return size >= FORM_TRAILER_BYTES && std::memcmp(data + size - FORM_TRAILER_BYTES, "Clarissa", 8) == 0;
}

Form form_of(const char* data, size_t size) { return decide(data, size, data, size); }

Form form_of(const ByteSource& source) {
    const int64_t size = source.size();
    char head[FORM_HEAD_BYTES];
    const int64_t head_size = std::min<int64_t>(size, int64_t(sizeof head));
    source.read(0, head_size, head);
    char trailer[FORM_TRAILER_BYTES];
    size_t trailer_size = 0;
    // Under 12 bytes trailer_size stays 0, and has_binary_trailer refuses before it touches the
    // unfilled array.
    if (size >= int64_t(sizeof trailer)) {
        source.read(size - int64_t(sizeof trailer), int64_t(sizeof trailer), trailer);
        trailer_size = sizeof trailer;
    }
    return decide(head, size_t(head_size), trailer, trailer_size);
}

Form form_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Form::Neither;
    char head[FORM_HEAD_BYTES];
    in.read(head, sizeof head);
    const size_t head_size = size_t(in.gcount());
    if (starts_text_form(head, head_size)) return Form::Text;
    // A file shorter than 64 bytes has set the end and fail bits; while they stand, tellg returns
    // -1.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < std::streamoff(FORM_TRAILER_BYTES)) return Form::Neither;
    char trailer[FORM_TRAILER_BYTES];
    in.seekg(size - std::streamoff(sizeof trailer));
    in.read(trailer, sizeof trailer);
    if (!in) return Form::Neither;
    return has_binary_trailer(trailer, sizeof trailer) ? Form::Binary : Form::Neither;
}

}  // namespace psf
