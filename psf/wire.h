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
#include <vector>

#include "psf/exceptions.h"

namespace psf {

// Big-endian to host order for a 32-bit word (the role ntohl plays elsewhere).
inline uint32_t be32_to_host(uint32_t word) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&word);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// The same for a 64-bit word. Compilers turn both into one byte-swap
// instruction, which matters in the loops that decode millions of values.
inline uint64_t be64_to_host(uint64_t word) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&word);
    return (uint64_t(b[0]) << 56) | (uint64_t(b[1]) << 48) | (uint64_t(b[2]) << 40) | (uint64_t(b[3]) << 32) |
           (uint64_t(b[4]) << 24) | (uint64_t(b[5]) << 16) | (uint64_t(b[6]) << 8) | uint64_t(b[7]);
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

// Decoding of one value whose bytes the caller has already checked; only the
// read primitives below call these.
namespace wire_detail {
inline double decode_double(const char* pos) {
    uint64_t word;
    std::memcpy(&word, pos, 8);
    word = be64_to_host(word);
    double value;
    std::memcpy(&value, &word, 8);
    return value;
}
inline int32_t decode_int32(const char* pos) {
    uint32_t word;
    std::memcpy(&word, pos, 4);
    return int32_t(be32_to_host(word));
}

// Bytes one value of T takes in the file, and its decoding.
template <typename T>
constexpr int64_t wire_size();
template <>
constexpr int64_t wire_size<signed char>() {
    return 4;
}
template <>
constexpr int64_t wire_size<int>() {
    return 4;
}
template <>
constexpr int64_t wire_size<double>() {
    return 8;
}
template <>
constexpr int64_t wire_size<std::complex<double>>() {
    return 16;
}

template <typename T>
T decode(const char* pos);
template <>
inline signed char decode<signed char>(const char* pos) {
    return static_cast<signed char>(pos[3]);
}
template <>
inline int decode<int>(const char* pos) {
    return decode_int32(pos);
}
template <>
inline double decode<double>(const char* pos) {
    return decode_double(pos);
}
template <>
inline std::complex<double> decode<std::complex<double>>(const char* pos) {
    return {decode_double(pos), decode_double(pos + 8)};
}
}  // namespace wire_detail

inline int32_t read_int32(const char* pos, const char* end) {
    require_bytes(pos, end, 4);
    return wire_detail::decode_int32(pos);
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
    return wire_detail::decode<signed char>(pos);
}

// IEEE 754 binary64, most significant byte first: the bytes are reversed here.
inline double read_double(const char* pos, const char* end) {
    require_bytes(pos, end, 8);
    return wire_detail::decode_double(pos);
}

inline std::complex<double> read_complex(const char* pos, const char* end) {
    require_bytes(pos, end, 16);
    return wire_detail::decode<std::complex<double>>(pos);
}

// Runs of values: `count` values of T, `stride` bytes apart from `pos`
// (stride at least the size of one value), appended to `out`; the caller
// reserves. The whole run is checked against `end` once, before anything is
// appended, so a run that passes the end appends nothing and throws
// InvalidFileError. These are the loops that read swept results: one trace
// or the sweep parameter over many points. T is signed char (an 8-bit
// integer in a 4-byte word), int, double or std::complex<double>.
template <typename T>
void read_run(const char* pos, const char* end, int64_t count, int64_t stride, std::vector<T>& out) {
    if (count <= 0) return;
    constexpr int64_t size = wire_detail::wire_size<T>();
    constexpr int64_t limit = int64_t(1) << 31;  // keeps (count - 1) * stride far from overflow
    if (stride < size || count > limit || stride > limit) throw InvalidFileError();
    require_bytes(pos, end, (count - 1) * stride + size);
    for (int64_t k = 0; k < count; ++k) out.push_back(wire_detail::decode<T>(pos + k * stride));
}

// Reads a padded string into `out` and returns the bytes consumed:
// 4 + n + ((4 - n mod 4) mod 4). A negative length is an impossible length
// (std::length_error "string too long"); a length that runs past the end is
// InvalidFileError. `out` is unchanged on failure.
int64_t read_string(const char* pos, const char* end, std::string& out);

}  // namespace psf
