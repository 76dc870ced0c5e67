// Helpers shared by the unit tests that reach the reader's internals: open a
// file image or a reader on bytes (in memory), and copy the elements out of
// a vector.
// Header-only on purpose: korvel_testsupport is also linked by the host
// test, which sees only the public header and must not depend on psf/.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "psf/binary/cursor.h"
#include "psf/binary/fileimage.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "testsupport.h"

namespace testsupport {

// A file image opened on `bytes`, parsed in memory.
inline std::unique_ptr<psf::PSFFileImage> open_image(const std::string& bytes) {
    auto image = std::make_unique<psf::PSFFileImage>(kInMemoryName, bytes);
    image->open();
    return image;
}

// A reader opened on `bytes`, parsed in memory.
inline std::unique_ptr<psf::PSFReader> open_reader(const std::string& bytes) {
    return std::make_unique<psf::PSFReader>(kInMemoryName, bytes);
}

// A cursor for one parser call, written in place: `read_chunk(chunk, at(b, e))`
// reads the bytes [b, e) from b; `at(file, end, pos)` reads at pos inside the
// file [file, end), so offsets count from `file`.
class At {
public:
    At(const char* begin, const char* end) : cursor(begin, end) {}
    At(const char* begin, const char* end, const char* pos) : cursor(begin, end, pos) {}
    operator psf::Cursor&() { return cursor; }

private:
    psf::Cursor cursor;
};
inline At at(const char* begin, const char* end) { return At(begin, end); }
inline At at(const char* begin, const char* end, const char* pos) { return At(begin, end, pos); }

// The elements of `vec`, which must be a vector of T; anything else (also
// no vector at all) throws, so a wrong element type fails the test.
template <typename T>
std::vector<T> elements(const psf::PSFVector* vec) {
    const auto* typed = dynamic_cast<const psf::PSFVectorT<T>*>(vec);
    if (!typed) throw std::runtime_error(std::string("not a vector of ") + typeid(T).name());
    return std::vector<T>(typed->begin(), typed->end());
}

}  // namespace testsupport
