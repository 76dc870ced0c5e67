// Wire primitives: the only code that reads bytes of a PSF file.
//
// Every number in the file is big-endian. An 8-bit integer occupies a whole
// 4-byte word (its last byte is the value), a double 8 bytes, a complex value
// 16 and a string a 4-byte length, the bytes and filler up to a multiple of 4.
//
// Each primitive takes the read position and the end of the readable bytes
// and throws InvalidFileError when the value would pass that end, so no
// parser ever reads outside the file image. Positions are only ever moved by
// byte counts that a primitive has checked, or through checked_seek.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <string>

#include "psfexceptions.h"

namespace psf {

// Big-endian to host order for a 32-bit word (the role ntohl plays elsewhere).
inline uint32_t be32_to_host(uint32_t word) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&word);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// Throws InvalidFileError unless `n` bytes can be read at `pos`.
inline void require_bytes(const char* pos, const char* end, int64_t n) {
    if (n < 0 || pos > end || end - pos < n) throw InvalidFileError();
}

// A position `delta` bytes from `pos`, which must stay within [begin, end];
// computed in integers first so that no pointer outside the buffer is formed.
inline const char* checked_seek(const char* begin, const char* pos, int64_t delta, const char* end) {
    const int64_t at = int64_t(pos - begin) + delta;
    if (at < 0 || at > int64_t(end - begin)) throw InvalidFileError();
    return begin + at;
}

// Moves `pos` forward by `count` bytes, which must not pass `end`.
inline void advance(const char*& pos, const char* end, int64_t count) {
    require_bytes(pos, end, count);
    pos += count;
}

inline int32_t read_int32(const char* pos, const char* end) {
    require_bytes(pos, end, 4);
    uint32_t word;
    std::memcpy(&word, pos, 4);
    return int32_t(be32_to_host(word));
}

// Reads an int32 at `pos` and moves `pos` past it.
inline int32_t take_int32(const char*& pos, const char* end) {
    const int32_t value = read_int32(pos, end);
    pos += 4;
    return value;
}

// The value of an 8-bit integer is the last byte of its 4-byte word.
inline signed char read_int8(const char* pos, const char* end) {
    require_bytes(pos, end, 4);
    return static_cast<signed char>(pos[3]);
}

// IEEE 754 binary64, most significant byte first: the bytes are reversed here.
inline double read_double(const char* pos, const char* end) {
    require_bytes(pos, end, 8);
    char reversed[8];
    for (int i = 0; i < 8; ++i) reversed[i] = pos[7 - i];
    double value;
    std::memcpy(&value, reversed, 8);
    return value;
}

inline std::complex<double> read_complex(const char* pos, const char* end) {
    require_bytes(pos, end, 16);
    return {read_double(pos, end), read_double(pos + 8, end)};
}

// Reads a padded string into `out` and returns the bytes consumed:
// 4 + n + ((4 - n mod 4) mod 4). A negative length is an impossible length
// (std::length_error "string too long"); a length that runs past the end is
// InvalidFileError. `out` is unchanged on failure.
int64_t read_string(const char* pos, const char* end, std::string& out);

}  // namespace psf
