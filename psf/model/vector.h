// Vector values: the values of one signal (or sweep parameter) over all the
// points of a swept result, one element per point, all of one data type.
//
// PSFVectorT<T> is also a std::vector<T>: callers read the elements directly
// (front, back, indexing, size). VectorStruct regroups a vector of structs
// into one vector per struct member, keyed by member name. WordArray holds
// the values of a trace of plain words for a front-end that hands them to an
// array library.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psf/model/scalar.h"

namespace psf {

class PSFVector : public PSFBase {
public:
    virtual uint64_t size() const = 0;
    // New elements are copies of the vector's fill value.
    virtual void resize(uint64_t n) = 0;
    // Appends copies of every element of `other`, a vector of the same type.
    virtual void append(const PSFVector& other);
    // Element i becomes the value of `s`, a scalar of the same type.
    virtual void set(int i, const PSFScalar& s);
    // Address of element i, for a type's read_value to decode into.
    virtual void* at(int i) = 0;
    // Room for n elements without reallocating.
    virtual void reserve(uint64_t n) = 0;
};

template <typename T>
class PSFVectorT : public PSFVector, public std::vector<T> {
public:
    PSFVectorT() : fill_value() {}
    explicit PSFVectorT(const T& fill) : fill_value(fill) {}

    uint64_t size() const override { return std::vector<T>::size(); }
    void resize(uint64_t n) override;
    void append(const PSFVector& other) override;
    void set(int i, const PSFScalar& s) override;
    void* at(int i) override;
    using std::vector<T>::at;
    void reserve(uint64_t n) override;

    T fill_value;
};

extern template class PSFVectorT<signed char>;
extern template class PSFVectorT<int>;
extern template class PSFVectorT<double>;
extern template class PSFVectorT<std::complex<double>>;
extern template class PSFVectorT<Struct>;

// The members of a vector of structs, regrouped: member name to the vector of
// that member's values over all points. It owns its member vectors.
class VectorStruct : public PSFBase {
public:
    explicit VectorStruct(const PSFVectorT<Struct>& src);

    std::map<std::string, std::unique_ptr<PSFVector>> vectors;
    uint64_t npoints = 0;
};

// The values of a swept trace of plain words (doubles or 32-bit integers, in
// host order) in memory of their own, which a query decodes every value
// straight into: unlike a growing std::vector, nothing writes the elements
// before (for a large trace, setting them first costs as much as decoding
// them). The query sizes it once it has checked that the file holds that many
// points; until then it holds nothing.
//
// A caller that holds the memory the values are to end in (an array of its
// own, of a size it knows) lends it (WordLoan): the query then decodes
// straight into it rather than into memory of the WordArray's, when the
// trace has exactly that many words of that size; otherwise the loan is not
// touched and the array allocates as always.
struct WordLoan {
    unsigned char* memory = nullptr;
    int64_t words = 0;      // the room, in words of word_size bytes
    int32_t word_size = 0;  // the loan fits only an array of this word size
};

class WordArray {
public:
    explicit WordArray(int32_t word_size_arg) : word(word_size_arg) {}

    // Room for `n` words, uninitialised: the loan's memory when it fits
    // exactly, else memory of its own; std::length_error for a size no
    // memory holds.
    unsigned char* allocate(int64_t n);
    void lend(const WordLoan& memory) { loan = memory; }
    unsigned char* data() { return used_loan ? loan.memory : bytes.get(); }
    const unsigned char* data() const { return used_loan ? loan.memory : bytes.get(); }
    int64_t size() const { return count; }
    int32_t word_size() const { return word; }
    // Whether the values are in the lent memory.
    bool in_loan() const { return used_loan; }

private:
    std::unique_ptr<unsigned char[]> bytes;
    int64_t count = 0;
    int32_t word;
    WordLoan loan;
    bool used_loan = false;
};

}  // namespace psf
