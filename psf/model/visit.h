// One dispatch on the element type of a value.
//
// A vector or scalar is one of a closed set of concrete classes, one per
// value type of the format. Code that needs the concrete type asks here once
// instead of trying casts one after another:
//
//   visit(vec, [&](const auto& typed) { ... typed is a PSFVectorT<T> ... });
//   visit(scalar, [&](const auto& typed) { ... a PSFScalarT<T> ... });
//   visit_type(type_id, [&](auto tag) { using T = typename decltype(tag)::type; ... });
//
// The element types: signed char (data-type id 1), int (5), double (11),
// std::complex<double> (12) and Struct (16); scalars also come as
// std::string (names and string properties, string values of the text form)
// and Array (array values of the text form).
#pragma once

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"

namespace psf {

// Names the element type T of a data-type id for visit_type.
template <typename T>
struct TypeTag {
    using type = T;
};

namespace visit_detail {

// T, const when V is.
template <typename V, typename T>
using As = std::conditional_t<std::is_const<V>::value, const T, T>;

// The concrete classes are compared exactly: nothing derives from them.
template <typename V, typename F>
decltype(auto) vector(V& v, F&& f) {
    const std::type_info& t = typeid(v);
    if (t == typeid(PSFVectorT<double>)) return f(static_cast<As<V, PSFVectorT<double>>&>(v));
    if (t == typeid(PSFVectorT<int>)) return f(static_cast<As<V, PSFVectorT<int>>&>(v));
    if (t == typeid(PSFVectorT<signed char>)) return f(static_cast<As<V, PSFVectorT<signed char>>&>(v));
    if (t == typeid(PSFVectorT<std::complex<double>>))
        return f(static_cast<As<V, PSFVectorT<std::complex<double>>>&>(v));
    if (t == typeid(PSFVectorT<Struct>)) return f(static_cast<As<V, PSFVectorT<Struct>>&>(v));
    throw std::logic_error("vector of no element type");
}

template <typename S, typename F>
decltype(auto) scalar(S& s, F&& f) {
    const std::type_info& t = typeid(s);
    if (t == typeid(PSFScalarT<double>)) return f(static_cast<As<S, PSFScalarT<double>>&>(s));
    if (t == typeid(PSFScalarT<int>)) return f(static_cast<As<S, PSFScalarT<int>>&>(s));
    if (t == typeid(PSFScalarT<signed char>)) return f(static_cast<As<S, PSFScalarT<signed char>>&>(s));
    if (t == typeid(PSFScalarT<std::complex<double>>))
        return f(static_cast<As<S, PSFScalarT<std::complex<double>>>&>(s));
    if (t == typeid(PSFScalarT<Struct>)) return f(static_cast<As<S, PSFScalarT<Struct>>&>(s));
    if (t == typeid(PSFScalarT<std::string>)) return f(static_cast<As<S, PSFScalarT<std::string>>&>(s));
    if (t == typeid(PSFScalarT<Array>)) return f(static_cast<As<S, PSFScalarT<Array>>&>(s));
    throw std::logic_error("scalar of no value type");
}

}  // namespace visit_detail

// Calls f with `vec` as the PSFVectorT<T> it is and returns what f returns
// (f returns the same type for every T); std::logic_error for a vector of no
// element type of the format.
template <typename F>
decltype(auto) visit(const PSFVector& vec, F&& f) {
    return visit_detail::vector(vec, std::forward<F>(f));
}
template <typename F>
decltype(auto) visit(PSFVector& vec, F&& f) {
    return visit_detail::vector(vec, std::forward<F>(f));
}

// Calls f with `scalar` as the PSFScalarT<T> it is, the same way.
template <typename F>
decltype(auto) visit(const PSFScalar& scalar, F&& f) {
    return visit_detail::scalar(scalar, std::forward<F>(f));
}
template <typename F>
decltype(auto) visit(PSFScalar& scalar, F&& f) {
    return visit_detail::scalar(scalar, std::forward<F>(f));
}

// Calls f with TypeTag<T>, T the element type of the data-type id, and
// returns what f returns; for an id the format does not have, what
// on_unknown() returns.
template <typename F, typename G>
decltype(auto) visit_type(int32_t type_id, F&& f, G&& on_unknown) {
    switch (type_id) {
        case TYPE_INT8: return f(TypeTag<signed char>());
        case TYPE_INT32: return f(TypeTag<int>());
        case TYPE_DOUBLE: return f(TypeTag<double>());
        case TYPE_COMPLEX: return f(TypeTag<std::complex<double>>());
        case TYPE_STRUCT: return f(TypeTag<Struct>());
        default: return on_unknown();
    }
}

// The same, with UnknownType for an id the format does not have.
template <typename F>
decltype(auto) visit_type(int32_t type_id, F&& f) {
    return visit_type(type_id, std::forward<F>(f),
                      [type_id]() -> decltype(f(TypeTag<int>())) { throw UnknownType(type_id); });
}

}  // namespace psf
