/*
 * Grows and fills the typed vectors that hold decoded values. Callers working through the
 * PSFVector base reach the overrides here, which recover the element type by dynamic_cast, so
 * mixing element types throws std::bad_cast. Runs of file bytes are added by append_run, and
 * VectorStruct splits a vector of structs into one column per member.
 */
#include "psf/vector.h"

#include <memory>
#include <stdexcept>

#include "psf/datatype.h"
#include "psf/wire.h"

namespace psf {

void PSFVector::append(const PSFVector&) {}
void PSFVector::set(int, const PSFScalar&) {}

template <typename T>
void PSFVectorT<T>::resize(uint64_t n) {
    // The 64-bit count is checked before the cast to size_t could narrow it.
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
    // The pointer goes into the vector's own storage, so growing the vector may invalidate it.
    return &(*this)[size_t(i)];
}

template <typename T>
void PSFVectorT<T>::reserve(uint64_t n) {
    if (n > std::vector<T>::max_size()) throw std::length_error("vector too long");
    std::vector<T>::reserve(size_t(n));
}

template <typename T>
void PSFVectorT<T>::append_run(const char* pos, const char* end, int64_t count, int64_t stride) {
    read_run<T>(pos, end, count, stride, *this);
}

// A struct decodes member by member; each value is checked on its own.
template <>
void PSFVectorT<Struct>::append_run(const char* pos, const char* end, int64_t count, int64_t stride) {
    for (int64_t k = 0; k < count; ++k) {
        // Each start is measured from the beginning of the run: with a stride of 24, value 2
        // starts at byte 48. The element begins as a copy of fill_value and is then decoded in
        // place.
        const char* value = checked_seek(pos, pos, k * stride, end);
        push_back(fill_value);
        back().deserialize(value, end);
    }
}

template class PSFVectorT<signed char>;
template class PSFVectorT<int>;
template class PSFVectorT<double>;
template class PSFVectorT<std::complex<double>>;
template class PSFVectorT<Struct>;

VectorStruct::VectorStruct(const PSFVectorT<Struct>& src) {
    const StructDef* def = src.fill_value.definition;
    if (def) {
        for (const auto& itemdef : def->get_children()) vectors[itemdef->get_name()] = itemdef->new_vector();
    }
    for (auto& entry : vectors) {
        entry.second->resize(src.size());
        for (size_t j = 0; j < src.size(); ++j) {
            const auto& members = src[j].members;
            const auto member = members.find(entry.first);
            // A struct without this member leaves the column's fill value at j.
            if (member != members.end()) entry.second->set(int(j), *member->second);
        }
    }
    npoints = src.size();
}

}  // namespace psf
