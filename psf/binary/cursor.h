// Wire primitives: the only code that reads bytes of a PSF file.
//
// Every number in the file is big-endian. An 8-bit integer occupies a whole
// 4-byte word (its last byte is the value), a double 8 bytes, a complex value
// 16 and a string a 4-byte length, the bytes and filler up to a multiple of 4.
//
// Every read goes through a Cursor, which throws InvalidFileError when a
// value would pass the end of the readable bytes, so no parser ever reads
// outside the file image.
#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "psf/base/exceptions.h"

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

// Contiguous runs (values one wire size apart, as in a window of a swept
// result): `n` big-endian words of 8 or 4 bytes from `src`, which the caller
// has checked, in host order to the bytes at `dst`. Separate from the
// iterator below so that the compiler can swap several words per
// instruction.
void swap_words64(const char* src, int64_t n, unsigned char* dst);
void swap_words32(const char* src, int64_t n, unsigned char* dst);

// Whether a contiguous run of T is a plain array of swapped words.
template <typename T>
constexpr bool is_word() {
    return std::is_same_v<T, double> || std::is_same_v<T, int>;
}

// The values of a run that Cursor::run has checked, as a random-access
// iterator by index: no pointer outside the run is ever formed.
template <typename T>
class RunIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = int64_t;
    using pointer = const T*;
    using reference = T;

    RunIterator(const char* pos, int64_t stride, int64_t index) : pos_(pos), stride_(stride), index_(index) {}
    T operator*() const { return decode<T>(pos_ + index_ * stride_); }
    T operator[](int64_t n) const { return *(*this + n); }
    RunIterator& operator++() { return *this += 1; }
    RunIterator operator++(int) {
        RunIterator old = *this;
        ++*this;
        return old;
    }
    RunIterator& operator--() { return *this -= 1; }
    RunIterator operator--(int) {
        RunIterator old = *this;
        --*this;
        return old;
    }
    RunIterator& operator+=(int64_t n) {
        index_ += n;
        return *this;
    }
    RunIterator& operator-=(int64_t n) {
        index_ -= n;
        return *this;
    }
    RunIterator operator+(int64_t n) const { return RunIterator(pos_, stride_, index_ + n); }
    RunIterator operator-(int64_t n) const { return RunIterator(pos_, stride_, index_ - n); }
    friend RunIterator operator+(int64_t n, const RunIterator& it) { return it + n; }
    int64_t operator-(const RunIterator& other) const { return index_ - other.index_; }
    bool operator==(const RunIterator& other) const { return index_ == other.index_; }
    bool operator!=(const RunIterator& other) const { return index_ != other.index_; }
    bool operator<(const RunIterator& other) const { return index_ < other.index_; }
    bool operator>(const RunIterator& other) const { return index_ > other.index_; }
    bool operator<=(const RunIterator& other) const { return index_ <= other.index_; }
    bool operator>=(const RunIterator& other) const { return index_ >= other.index_; }

private:
    const char* pos_;
    int64_t stride_;
    int64_t index_;
};
}  // namespace wire_detail

// A view of readable bytes and a position in them, through which every
// parser reads. `begin` is the first byte of the file, so `offset()` is the
// absolute offset that the format's own offsets count in; `end` bounds every
// read. Each read checks that its bytes lie before `end` and only then moves
// the position; a read that fails throws InvalidFileError (carrying the
// offset where it failed) and leaves the position where it was. The position
// only ever moves by amounts that were checked, so no pointer outside the
// bytes is ever formed.
class Cursor {
public:
    Cursor() : Cursor(nullptr, nullptr) {}
    Cursor(const char* begin, const char* end) : begin_(begin), pos_(begin), end_(end) {}
    // A cursor at `pos`, which lies within [begin, end].
    Cursor(const char* begin, const char* end, const char* pos) : begin_(begin), pos_(pos), end_(end) {}

    int32_t i32() { return take<int>(); }
    // An 8-bit integer: the last byte of its 4-byte word.
    signed char i8() { return take<signed char>(); }
    // IEEE 754 binary64, most significant byte first.
    double f64() { return take<double>(); }
    // Real part, then imaginary part.
    std::complex<double> complex() { return take<std::complex<double>>(); }
    // A length n, the n bytes and filler up to a multiple of 4. A negative
    // length is an impossible length (std::length_error "string too long"); a
    // length that runs past the end is InvalidFileError.
    std::string str();
    // The same string as a view of its bytes, with the same checks and the
    // same exceptions; the bytes stay where they are.
    std::string_view str_view();
    // The int32 at the position, which stays where it is.
    int32_t peek_i32() const { return value_at<int>(0); }
    // The value of T `delta` bytes after the position, which stays where it
    // is: the checked read of one column of a record.
    template <typename T>
    T value_at(int64_t delta) const {
        constexpr int64_t size = wire_detail::wire_size<T>();
        if (delta < 0 || end_ - pos_ - size < delta) fail();
        return wire_detail::decode<T>(pos_ + delta);
    }

    // Moves the position `n` bytes forward (n >= 0), not past the end.
    void skip(int64_t n) {
        require(n);
        pos_ += n;
    }
    // Moves the position to `offset` from begin, within [begin, end].
    void seek_to(int64_t offset) {
        if (offset < 0 || offset > int64_t(end_ - begin_)) fail();
        pos_ = begin_ + offset;
    }
    // Moves the position by `delta` (either way), staying within [begin, end].
    void seek_by(int64_t delta) { seek_to(offset() + delta); }
    int64_t offset() const { return pos_ - begin_; }
    int64_t remaining() const { return end_ - pos_; }
    // A cursor at the same position whose end lies `length` bytes on: the
    // bounded view of a section or a chunk. Offsets still count from begin.
    Cursor sub(int64_t length) const {
        require(length);
        return Cursor(begin_, pos_ + length, pos_);
    }
    // A cursor at the same position that ends at the absolute `end_offset`,
    // which must lie between the position and the end.
    Cursor until(int64_t end_offset) const { return sub(end_offset - offset()); }

    // The `n` bytes at the position, checked once for a loop that decodes
    // values inside them (wire_detail::decode) without a check each; the
    // position does not move.
    const char* span(int64_t n) const {
        require(n);
        return pos_;
    }

    // Throws InvalidFileError unless `n` bytes can be read at the position.
    void require(int64_t n) const {
        if (n < 0 || end_ - pos_ < n) fail();
    }
    [[noreturn]] void fail() const { throw InvalidFileError(offset()); }

    // Runs of values: `count` values of T, `stride` bytes apart from the
    // position (stride at least the size of one value), appended to `out`;
    // the caller reserves. The whole run is checked once, before anything is
    // appended, so a run that passes the end appends nothing and throws
    // InvalidFileError. These are the loops that read swept results (one
    // trace or the sweep parameter over many points), so they decode straight
    // from the checked bytes. The position does not move. T is signed char
    // (an 8-bit integer in a 4-byte word), int, double or std::complex<double>.
    template <typename T>
    void run(int64_t count, int64_t stride, std::vector<T>& out) const {
        if (count <= 0) return;
        constexpr int64_t size = wire_detail::wire_size<T>();
        constexpr int64_t limit = int64_t(1) << 31;  // keeps (count - 1) * stride far from overflow
        if (stride < size || count > limit || stride > limit) fail();
        require((count - 1) * stride + size);
        if constexpr (wire_detail::is_word<T>()) {
            if (stride == size) return run_contiguous(count, out);
        }
        // One insert of the whole run: one capacity check, not one per value,
        // so the loop keeps the vector's end in a register.
        out.insert(out.end(), wire_detail::RunIterator<T>(pos_, stride, 0),
                   wire_detail::RunIterator<T>(pos_, stride, count));
    }

    const char* begin() const { return begin_; }
    const char* pos() const { return pos_; }
    const char* end() const { return end_; }

private:
    // The checked run of `count` contiguous values of T (double or int):
    // the vector grows once, then the words are swapped a block at a time
    // into a small buffer that stays in the first-level cache and appended
    // from there (a vector cannot grow without writing its new elements, so
    // decoding into them would cost one more pass over the memory).
    template <typename T>
    void run_contiguous(int64_t count, std::vector<T>& out) const {
        const size_t n = size_t(count);
        if (out.capacity() - out.size() < n) out.reserve(std::max(out.size() + n, 2 * out.size()));
        constexpr int64_t block = 512;
        T buffer[block];
        for (int64_t done = 0; done < count; done += block) {
            const int64_t k = std::min(block, count - done);
            const char* src = pos_ + done * int64_t(sizeof(T));
            unsigned char* dst = reinterpret_cast<unsigned char*>(buffer);
            if constexpr (sizeof(T) == 8)
                wire_detail::swap_words64(src, k, dst);
            else
                wire_detail::swap_words32(src, k, dst);
            out.insert(out.end(), buffer, buffer + k);
        }
    }

    template <typename T>
    T take() {
        constexpr int64_t size = wire_detail::wire_size<T>();
        require(size);
        const T value = wire_detail::decode<T>(pos_);
        pos_ += size;
        return value;
    }

    const char* begin_;
    const char* pos_;
    const char* end_;
};

}  // namespace psf
