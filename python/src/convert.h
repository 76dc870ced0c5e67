// Conversions from the reader's values to Python objects: scalars to int,
// float, complex, str or dict, vectors to numpy arrays.
//
// A vector of numbers is not copied: the array takes over the vector that the
// reader decoded into (or the WordArray a large query decoded straight into)
// and uses its elements as its own buffer (freed with the array). A vector of structs becomes a numpy
// structured array, one field per member in file order, filled from the members.
//
// Functions that take a py::object or return one need the GIL; fill_struct_array
// does not and is called with the GIL released.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"

namespace korvel_py {

namespace py = pybind11;

// Texts of a file are bytes: as str they are UTF-8, with the bytes that are
// not kept as surrogate escapes, and a str goes back to the same bytes.
py::str to_str(const std::string& text);
std::string from_str(const py::handle& text);

// A scalar as int, float, complex or str; a struct as a dict of its members
// in the order of `type`'s member definitions, keyed by psf::member_keys (when
// given; name order otherwise).
py::object scalar_to_python(const psf::PSFScalar& scalar, const psf::DataTypeDef* type);

// A property map as a dict of int, float and str.
py::dict properties_to_python(const std::map<std::string, psf::PSFScalar*>& props);

// The layout of one struct value in a numpy structured array: each member's
// field, by position (member k of the definition is field k), its offset in
// the element and, for a struct member, its own layout.
struct StructLayout {
    struct Field {
        std::string name;  // its psf::member_keys key
        int32_t type_id;
        int64_t offset;
        std::unique_ptr<StructLayout> members;  // for a struct member
    };
    std::vector<Field> fields;
    std::vector<const psf::DataTypeDef*> members;  // the definition of each field
    int64_t itemsize = 0;
};
StructLayout struct_layout(const psf::DataTypeDef& type);
py::dtype struct_dtype(const StructLayout& layout);
// Writes each struct's members into the element bytes `out` (layout.itemsize
// bytes per struct); no Python object is touched.
void fill_struct_array(const StructLayout& layout, const psf::PSFVectorT<psf::Struct>& values, char* out);

// The array of a decoded vector; takes the vector over. `type` is the trace's
// type, needed for a vector of structs (its member order and kinds).
py::array vector_to_array(std::unique_ptr<psf::PSFVector> vec, const psf::DataTypeDef* type);

// The array of values decoded straight into a WordArray (float64 for 8-byte
// words, int32 for 4-byte ones); takes the memory over, as above.
py::array words_to_array(std::unique_ptr<psf::WordArray> words);

}  // namespace korvel_py
