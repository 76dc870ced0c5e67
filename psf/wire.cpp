#include "psf/wire.h"

#include <stdexcept>

namespace psf {

int64_t read_string(const char* pos, const char* end, std::string& out) {
    const int32_t n = read_int32(pos, end);
    if (n < 0) throw std::length_error("string too long");
    // The filler is skipped, never read, but the position after the string
    // must still lie inside the buffer.
    const int64_t padded = int64_t(n) + ((4 - int64_t(n) % 4) % 4);
    require_bytes(pos + 4, end, padded);
    out.assign(pos + 4, size_t(n));
    return 4 + padded;
}

}  // namespace psf
