#include "psf/binary/cursor.h"

#include <stdexcept>

namespace psf {

std::string Cursor::str() { return std::string(str_view()); }

std::string_view Cursor::str_view() {
    const int32_t n = peek_i32();
    if (n < 0) throw std::length_error("string too long");
    // The filler is skipped, never read, but the position after the string
    // must still lie inside the buffer.
    const int64_t padded = int64_t(n) + ((4 - int64_t(n) % 4) % 4);
    Cursor text(begin_, end_, pos_ + 4);
    text.require(padded);
    const std::string_view out(pos_ + 4, size_t(n));
    pos_ += 4 + padded;
    return out;
}

namespace wire_detail {

namespace {

// Where the toolchain can pick a version of a function per processor when the
// library loads (GCC on x86-64 Linux), the swaps are built twice: for AVX2,
// whose byte shuffle swaps four 8-byte words per instruction, and for the
// baseline. Elsewhere (Windows, clang) they are the plain loops; so too under
// ThreadSanitizer, whose instrumented code cannot run in the loader's choice
// of version before its runtime starts. The versions and their chooser are
// local to this file (GCC gives the chooser of an external function default
// visibility, which would put it among the shared libraries' exports).
#if defined(__linux__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define KORVEL_SWAP_VERSIONS __attribute__((target_clones("avx2", "default"), optimize("tree-vectorize")))
#else
#define KORVEL_SWAP_VERSIONS
#endif

KORVEL_SWAP_VERSIONS
void swap64(const char* src, int64_t n, unsigned char* dst) {
    for (int64_t i = 0; i < n; ++i) {
        uint64_t word;
        std::memcpy(&word, src + 8 * i, 8);
        word = be64_to_host(word);
        std::memcpy(dst + 8 * i, &word, 8);
    }
}

KORVEL_SWAP_VERSIONS
void swap32(const char* src, int64_t n, unsigned char* dst) {
    for (int64_t i = 0; i < n; ++i) {
        uint32_t word;
        std::memcpy(&word, src + 4 * i, 4);
        word = be32_to_host(word);
        std::memcpy(dst + 4 * i, &word, 4);
    }
}

}  // namespace

void swap_words64(const char* src, int64_t n, unsigned char* dst) { swap64(src, n, dst); }
void swap_words32(const char* src, int64_t n, unsigned char* dst) { swap32(src, n, dst); }

}  // namespace wire_detail

}  // namespace psf
