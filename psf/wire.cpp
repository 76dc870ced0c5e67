#include "psf/wire.h"

#include <stdexcept>

namespace psf {

std::string Cursor::str() {
    const int32_t n = peek_i32();
    if (n < 0) throw std::length_error("string too long");
    // The filler is skipped, never read, but the position after the string
    // must still lie inside the buffer.
    const int64_t padded = int64_t(n) + ((4 - int64_t(n) % 4) % 4);
    Cursor text(begin_, end_, pos_ + 4);
    text.require(padded);
    std::string out(pos_ + 4, size_t(n));
    pos_ += 4 + padded;
    return out;
}

}  // namespace psf
