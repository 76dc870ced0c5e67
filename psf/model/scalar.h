// Scalar values: one decoded value of a PSF data type.
//
// The value classes form one hierarchy rooted at PSFBase and are deleted
// through it. PSFScalarT<T> exists for the five value types of the format
// (8-bit and 32-bit integers, doubles, complex numbers, structs) and for
// strings, which carry names and string properties. The text form adds
// arrays (Array), lists of values of one type of any length.
#pragma once

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace psf {

class StructDef;
class PSFScalar;

class PSFBase {
public:
    virtual ~PSFBase();
};

// The value of a struct type: one scalar per member definition, in file
// order, so that member k is the value of the definition's child k. A name
// may be defined twice in one struct; both members are kept, each at its
// place. The views by name (find, by_name) see the later of two members of
// one name, as the text dump and the device records always have.
class Struct {
public:
    explicit Struct(const StructDef* def = nullptr) : definition(def) {}
    // Copies hold clones of the members.
    Struct(const Struct& other);
    Struct& operator=(const Struct& other);
    Struct(Struct&&) noexcept = default;
    Struct& operator=(Struct&&) noexcept = default;
    ~Struct();

    // The name of member k (its definition's).
    const std::string& name_of(size_t k) const;
    // The last member named `name`; null when there is none.
    const PSFScalar* find(const std::string& name) const;
    // Each member name once, in name order, with the last member of that name.
    std::vector<std::pair<const std::string*, const PSFScalar*>> by_name() const;

    std::vector<std::unique_ptr<PSFScalar>> members;  // file order
    const StructDef* definition;
};

// The value of an array type, which only the text form has: its elements in
// file order, all of the array's element type. An array of numbers or
// strings keeps its elements in one contiguous vector of their type (an
// array may hold millions of numbers: a scalar object each would cost five
// times their bytes); an array of structs or of arrays keeps one scalar per
// element. `storage` says which vector holds them; the others are empty.
class Array {
public:
    enum Storage { Reals, Bytes, Ints, Complexes, Strings, Items };

    explicit Array(Storage kind = Items) : storage(kind) {}
    // Copies hold clones of the elements.
    Array(const Array& other);
    Array& operator=(const Array& other);
    Array(Array&&) noexcept = default;
    Array& operator=(Array&&) noexcept = default;
    ~Array();

    size_t size() const;
    // Element i as a new scalar of the element type (i < size()).
    std::unique_ptr<PSFScalar> item(size_t i) const;

    Storage storage;
    std::vector<double> reals;       // FLOAT DOUBLE, FLOAT SINGLE
    std::vector<signed char> bytes;  // INT BYTE
    std::vector<int> ints;           // INT LONG
    std::vector<std::complex<double>> complexes;
    std::vector<std::string> strings;               // STRING *
    std::vector<std::unique_ptr<PSFScalar>> items;  // STRUCT and ARRAY elements
};

class PSFScalar : public PSFBase {
public:
    virtual std::ostream& print(std::ostream& os) const = 0;
    virtual int32_t to_int() const;
    virtual double to_double() const;
    virtual std::string to_string() const = 0;
    virtual void* value_ptr() = 0;
    virtual std::unique_ptr<PSFScalar> clone() const = 0;
};

std::ostream& operator<<(std::ostream& os, const PSFScalar& scalar);

// What each value type does, one overload per type (defined in scalar.cpp).
namespace scalar_ops {
#define KORVEL_SCALAR_OPS(T)                               \
    std::ostream& print(std::ostream& os, const T& value); \
    int32_t to_int(const T& value);                        \
    double to_double(const T& value);
KORVEL_SCALAR_OPS(signed char)
KORVEL_SCALAR_OPS(int)
KORVEL_SCALAR_OPS(double)
KORVEL_SCALAR_OPS(std::complex<double>)
KORVEL_SCALAR_OPS(std::string)
KORVEL_SCALAR_OPS(Struct)
KORVEL_SCALAR_OPS(Array)
#undef KORVEL_SCALAR_OPS
// The text form through a fresh stream with default settings.
template <typename T>
std::string to_string(const T& value);
template <>
std::string to_string(const std::string& value);  // the text itself
}  // namespace scalar_ops

template <typename T>
class PSFScalarT : public PSFScalar {
public:
    PSFScalarT() : value() {}
    explicit PSFScalarT(const T& initial) : value(initial) {}

    std::ostream& print(std::ostream& os) const override { return scalar_ops::print(os, value); }
    int32_t to_int() const override { return scalar_ops::to_int(value); }
    double to_double() const override { return scalar_ops::to_double(value); }
    std::string to_string() const override { return scalar_ops::to_string(value); }
    void* value_ptr() override { return &value; }
    std::unique_ptr<PSFScalar> clone() const override { return std::make_unique<PSFScalarT<T>>(*this); }

    T value;
};

}  // namespace psf
