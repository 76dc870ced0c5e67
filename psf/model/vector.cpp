#include "psf/model/vector.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "psf/model/datatype.h"

namespace psf {

namespace {

// A large trace is decoded into memory that nothing has touched yet, and the
// first write to each page costs a fault that takes longer than decoding the
// values on it. Where the system gives transparent huge pages on request
// (Linux), the room reserved for a large run asks for them, as numpy does for
// its large arrays: one fault per 2 MB instead of one per 4 kB. It is only
// advice; a system that refuses it reads the same values.
void advise_huge_pages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kThreshold = size_t(4) << 20;
    constexpr uintptr_t kPage = 4096;
    if (bytes < kThreshold) return;
    const uintptr_t begin = (uintptr_t(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = uintptr_t(data) + bytes;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace

unsigned char* WordArray::allocate(int64_t n) {
    if (n < 0 || word <= 0 || n > std::numeric_limits<int64_t>::max() / 2 / word)
        throw std::length_error("vector too long");
    const size_t length = size_t(n) * size_t(word);
    if (loan.memory && loan.word_size == word && loan.words == n) {
        bytes.reset();
        used_loan = true;
        count = n;
        return loan.memory;
    }
    used_loan = false;
    // new[] of unsigned char leaves the bytes as they are: the pages are
    // first touched by the threads that decode into them.
    bytes.reset(new unsigned char[length == 0 ? 1 : length]);
    count = n;
    advise_huge_pages(bytes.get(), length);
    return bytes.get();
}

void PSFVector::append(const PSFVector&) {}
void PSFVector::set(int, const PSFScalar&) {}

template <typename T>
void PSFVectorT<T>::resize(uint64_t n) {
    if (n > std::vector<T>::max_size()) throw std::length_error("vector too long");
    std::vector<T>::resize(size_t(n), fill_value);
}

template <typename T>
void PSFVectorT<T>::append(const PSFVector& other) {
    const auto& src = dynamic_cast<const PSFVectorT<T>&>(other);
    std::vector<T> copy(src.begin(), src.end());  // safe when appending a vector to itself
    this->reserve(std::vector<T>::size() + copy.size());
    this->insert(this->end(), copy.begin(), copy.end());
}

template <typename T>
void PSFVectorT<T>::set(int i, const PSFScalar& s) {
    const auto& scalar = dynamic_cast<const PSFScalarT<T>&>(s);
    if (i < 0 || uint64_t(i) >= size()) throw std::out_of_range("invalid vector subscript");
    (*this)[size_t(i)] = scalar.value;
}

template <typename T>
void* PSFVectorT<T>::at(int i) {
    if (i < 0 || uint64_t(i) >= size()) throw std::out_of_range("invalid vector subscript");
    return &(*this)[size_t(i)];
}

template <typename T>
void PSFVectorT<T>::reserve(uint64_t n) {
    if (n > std::vector<T>::max_size()) throw std::length_error("vector too long");
    const size_t before = std::vector<T>::capacity();
    std::vector<T>::reserve(size_t(n));
    if (std::vector<T>::capacity() != before)
        advise_huge_pages(std::vector<T>::data(), std::vector<T>::capacity() * sizeof(T));
}

template class PSFVectorT<signed char>;
template class PSFVectorT<int>;
template class PSFVectorT<double>;
template class PSFVectorT<std::complex<double>>;
template class PSFVectorT<Struct>;

VectorStruct::VectorStruct(const PSFVectorT<Struct>& src) {
    const StructDef* def = src.fill_value.definition;
    if (def) {
        // Member k of every value is the value of child k; a name defined
        // twice keeps the later member.
        const auto& children = def->get_children();
        for (size_t k = 0; k < children.size(); ++k) {
            std::unique_ptr<PSFVector> values = children[k]->new_vector();
            values->resize(src.size());
            for (size_t j = 0; j < src.size(); ++j) {
                const auto& members = src[j].members;
                if (k < members.size()) values->set(int(j), *members[k]);
            }
            vectors[children[k]->get_name()] = std::move(values);
        }
    }
    npoints = src.size();
}

}  // namespace psf
