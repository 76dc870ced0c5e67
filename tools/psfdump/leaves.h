// The leaves of a value as the CSV and diff modes see it (the value itself,
// or a member of a struct at any depth), and numbers as text.
#pragma once

#include <charconv>
#include <complex>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "psf/model/scalar.h"
#include "psf/model/visit.h"

namespace psf {
class DataTypeDef;
}

namespace psfdump {

// Calls f with the value of a scalar (a non-swept value, a struct member);
// false for a scalar of another type (a string, an array).
template <typename F>
bool visit_scalar(const psf::PSFScalar& s, F&& f) {
    return psf::visit(s, [&](const auto& typed) {
        using T = std::decay_t<decltype(typed.value)>;
        if constexpr (std::is_same<T, std::string>::value || std::is_same<T, psf::Array>::value) {
            return false;
        } else {
            f(typed.value);
            return true;
        }
    });
}

// A leaf of a value: the value itself, or a member of a struct (at any
// depth), named NAME or NAME.member.sub; a complex leaf has two parts.
// Members are addressed by their place in the definition, not by name: a
// struct may define two members of one name, and each is a leaf of its own.
struct Leaf {
    std::string label;
    std::vector<size_t> path;  // member positions from the top-level value
    bool complex = false;
};

// The leaves of a value of `type` named `name`, in member order.
std::vector<Leaf> leaves_of(const std::string& name, const psf::DataTypeDef* type);

// The member of a struct value at `path`; null when the value has none.
const psf::PSFScalar* member_at(const psf::Struct& value, const std::vector<size_t>& path);

constexpr size_t kNumberRoom = 32;  // the longest shortest form of a double is 24 bytes

inline char* put(char* p, double v) { return std::to_chars(p, p + kNumberRoom, v).ptr; }
inline char* put(char* p, int v) { return std::to_chars(p, p + kNumberRoom, v).ptr; }
inline char* put(char* p, signed char v) { return put(p, int(v)); }

std::string text_of(double v);
std::string text_of(std::complex<double> v);

// The text of a value that only the text form has: a string as it is, an
// array as the plain dump shows it ("(1 2 3)", its elements in file order).
// False, with `out` untouched, for any other value and for null.
bool text_value(const psf::PSFScalar* s, std::string& out);

// One leaf's fields of a scalar: its number, or re,im for a complex leaf;
// empty fields where the value has no such leaf.
char* put_leaf(char* p, const psf::PSFScalar* s, bool complex);

}  // namespace psfdump
