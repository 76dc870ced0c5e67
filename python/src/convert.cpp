/*
 * Turns PSF values into Python objects: scalars, structs and arrays become plain Python values,
 * and whole vectors become numpy arrays. Vectors of plain values are handed over without copying,
 * with a capsule that frees the C++ storage once numpy lets go of it. Vectors of structs are
 * copied into a structured array instead: struct_layout computes the byte offsets, struct_dtype
 * describes them to numpy and fill_struct writes each element by them. Text crosses through to_str
 * and from_str, which undo each other even for bytes that are not UTF-8.
 */
#include "convert.h"

#include <pybind11/complex.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "psf/describe.h"
#include "psf/model/vector.h"

namespace korvel_py {

namespace {

// Member k of a struct value: the value of the definition's child k (the
// k-th of `members`); null when the value holds none.
const psf::PSFScalar* member_at(const psf::Struct& value, const std::vector<const psf::DataTypeDef*>& members,
                                size_t k) {
    if (k >= members.size() || k >= value.members.size()) return nullptr;
    return value.members[k].get();
}

// A struct's members as a dict: in the file order of the definitions, keyed
// by psf::member_keys, when the type is known; otherwise in name order.
py::dict struct_to_python(const psf::Struct& value, const psf::DataTypeDef* type) {
    py::dict out;
    if (type) {
        const std::vector<const psf::DataTypeDef*> members = psf::struct_members(*type);
        const std::vector<std::string> keys = psf::member_keys(members);
        // The index k selects the definition, its key and the value's member alike. A member the
        // value lacks is left out of the dict, whereas fill_struct writes zeros for it.
        for (size_t k = 0; k < members.size(); ++k)
            if (const psf::PSFScalar* member = member_at(value, members, k))
                out[to_str(keys[k])] = scalar_to_python(*member, members[k]);
        return out;
    }
    for (const auto& entry : value.by_name())
        out[to_str(*entry.first)] = scalar_to_python(*entry.second, nullptr);
    return out;
}

// The numpy format of a member of plain type T, and its bytes in an element.
template <typename T>
const char* field_format() {
    // The widths named here must equal the sizeof that field_size adds up and fill_struct copies:
    // 1, 4, 8 and 16 bytes.
    if constexpr (std::is_same_v<T, signed char>) return "i1";
    if constexpr (std::is_same_v<T, int>) return "<i4";
    if constexpr (std::is_same_v<T, double>) return "<f8";
    if constexpr (std::is_same_v<T, std::complex<double>>) return "<c16";
}

int64_t field_size(const StructLayout::Field& field) {
    // A nested struct counts with its packed size, not with the size of the C++ object that holds
    // it. An 8-bit integer likewise takes 1 byte here, though it fills a 4-byte word in the file.
    if (field.members) return field.members->itemsize;
    return psf::visit_type(field.type_id,
                           [](auto tag) -> int64_t { return sizeof(typename decltype(tag)::type); });
}

void fill_struct(const StructLayout& layout, const psf::Struct& value, char* out) {
    for (size_t k = 0; k < layout.fields.size(); ++k) {
        const StructLayout::Field& field = layout.fields[k];
        const psf::PSFScalar* found = member_at(value, layout.members, k);
        char* at = out + field.offset;
        if (!found) {
            // numpy does not clear the memory of a new array, so a missing member must be zeroed
            // explicitly; for a nested struct this covers all of its fields.
            std::memset(at, 0, size_t(field_size(field)));
            continue;
        }
        psf::visit(*found, [&](const auto& member) {
            using T = std::decay_t<decltype(member.value)>;
            // The member's value has the type of the field's definition.
            const bool fits = psf::visit_type(
                field.type_id, [](auto tag) { return std::is_same_v<typename decltype(tag)::type, T>; });
            // The copy below writes sizeof(T) bytes of the value's actual type. Without this check
            // a double in an int field would write 8 bytes over a 4-byte slot and spill into the
            // next field.
            if (!fits) throw std::runtime_error("struct member of an unexpected type");
            if constexpr (std::is_same_v<T, psf::Struct>)
                fill_struct(*field.members, member.value, at);
            else if constexpr (!std::is_same_v<T, std::string> && !std::is_same_v<T, psf::Array>)
                std::memcpy(at, &member.value, sizeof(T));
        });
    }
}

// A numpy array over the elements of `vec`, which it owns from now on.
template <typename T>
py::array adopt(std::unique_ptr<psf::PSFVectorT<T>> vec) {
    const py::ssize_t n = py::ssize_t(vec->std::vector<T>::size());
    // An empty vector has no elements to share, so numpy gets a fresh empty array and the vector
    // is freed on return.
    if (n == 0) return py::array_t<T>(0);
    // The data pointer is fetched first because release() below empties `vec`. The capsule then
    // deletes the whole vector when the last array or view based on it is gone.
    T* data = vec->data();
    py::capsule owner(vec.release(), [](void* p) { delete static_cast<psf::PSFVectorT<T>*>(p); });
    return py::array_t<T>({n}, {py::ssize_t(sizeof(T))}, data, owner);
}

}  // namespace

py::array words_to_array(std::unique_ptr<psf::WordArray> words) {
    const py::ssize_t n = py::ssize_t(words->size());
    const int32_t word = words->word_size();
    // The word size picks the element type: 8 bytes are doubles, anything else is presented as
    // int32. An empty result keeps that type too.
    if (n == 0) return word == 8 ? py::array(py::array_t<double>(0)) : py::array(py::array_t<int32_t>(0));
    void* data = words->data();
    py::capsule owner(words.release(), [](void* p) { delete static_cast<psf::WordArray*>(p); });
    if (word == 8) return py::array_t<double>({n}, {py::ssize_t(8)}, static_cast<double*>(data), owner);
    return py::array_t<int32_t>({n}, {py::ssize_t(4)}, static_cast<int32_t*>(data), owner);
}

py::str to_str(const std::string& text) {
    // A byte that is not valid UTF-8 becomes a lone surrogate instead of an error: a stray 0xE9
    // turns into U+DCE9, and from_str turns it back into 0xE9.
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), py::ssize_t(text.size()), "surrogateescape");
    if (!str) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(str);
}

std::string from_str(const py::handle& text) {
    if (!PyUnicode_Check(text.ptr())) throw py::type_error("a name is a str");
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
    if (!bytes) throw py::error_already_set();
    // Takes over the new reference, so the bytes object lives until its contents are copied and is
    // released even if that copy throws.
    auto owner = py::reinterpret_steal<py::bytes>(bytes);
    return std::string(PyBytes_AS_STRING(bytes), size_t(PyBytes_GET_SIZE(bytes)));
}

// `type` matters only for structs, directly or inside arrays: it gives their members the file
// order. With null they come out in name order.
py::object scalar_to_python(const psf::PSFScalar& scalar, const psf::DataTypeDef* type) {
    return psf::visit(scalar, [&](const auto& typed) -> py::object {
        using T = std::decay_t<decltype(typed.value)>;
        if constexpr (std::is_same_v<T, double>) return py::float_(typed.value);
        // The cast to int makes an 8-bit integer a Python int like any other, not a character.
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, signed char>)
            return py::int_(int(typed.value));
        if constexpr (std::is_same_v<T, std::complex<double>>) return py::cast(typed.value);
        if constexpr (std::is_same_v<T, std::string>) return to_str(typed.value);
        if constexpr (std::is_same_v<T, psf::Struct>) return struct_to_python(typed.value, type);
        if constexpr (std::is_same_v<T, psf::Array>) {
            const psf::DataTypeDef* element = type ? type->get_element_def() : nullptr;
            py::list items;
            const psf::Array& array = typed.value;
            // Reals and strings are read straight from their own containers; any other storage
            // goes through item(i) and the general conversion.
            switch (array.storage) {
                case psf::Array::Reals:
                    for (const double v : array.reals) items.append(py::float_(v));
                    break;
                case psf::Array::Strings:
                    for (const std::string& v : array.strings) items.append(to_str(v));
                    break;
                case psf::Array::Items:
                    for (const auto& item : array.items) items.append(scalar_to_python(*item, element));
                    break;
                default:
                    for (size_t i = 0; i < array.size(); ++i)
                        items.append(scalar_to_python(*array.item(i), element));
            }
            return std::move(items);
        }
    });
}

py::dict properties_to_python(const std::map<std::string, psf::PSFScalar*>& props) {
    py::dict out;
    for (const auto& entry : props) out[to_str(entry.first)] = scalar_to_python(*entry.second, nullptr);
    return out;
}

// Fields are packed in definition order without alignment padding. Members of type int8, double
// and int get the offsets 0, 1 and 9, and an itemsize of 13.
StructLayout struct_layout(const psf::DataTypeDef& type) {
    StructLayout layout;
    layout.members = psf::struct_members(type);
    const std::vector<std::string> keys = psf::member_keys(layout.members);
    int64_t offset = 0;
    for (size_t k = 0; k < layout.members.size(); ++k) {
        const psf::DataTypeDef& member = *layout.members[k];
        StructLayout::Field field{keys[k], member.get_type_id(), offset, nullptr};
        if (field.type_id == psf::TYPE_STRUCT)
            field.members = std::make_unique<StructLayout>(struct_layout(member));
        // The nested layout must be in place by now, since field_size reads its itemsize; the
        // push_back after this moves the field away.
        offset += field_size(field);
        layout.fields.push_back(std::move(field));
    }
    layout.itemsize = offset;
    return layout;
}

py::dtype struct_dtype(const StructLayout& layout) {
    py::list names, formats, offsets;
    for (const auto& f : layout.fields) {
        names.append(to_str(f.name));
        if (f.members)
            formats.append(struct_dtype(*f.members));
        else
            formats.append(psf::visit_type(f.type_id, [](auto tag) -> py::object {
                using T = typename decltype(tag)::type;
                // struct_layout gives every struct field its nested layout, so this is reached
                // only with a layout built some other way.
                if constexpr (std::is_same_v<T, psf::Struct>)
                    throw std::logic_error("a struct member without its layout");
                else
                    return py::dtype(field_format<T>());
            }));
        offsets.append(f.offset);
    }
    // Offsets and itemsize are passed explicitly so that numpy uses exactly the positions
    // fill_struct writes to.
    py::dict spec;
    spec["names"] = names;
    spec["formats"] = formats;
    spec["offsets"] = offsets;
    spec["itemsize"] = layout.itemsize;
    return py::dtype::from_args(spec);
}

// `out` must have room for itemsize bytes per value; with an itemsize of 13, element 2 starts at
// byte 26.
void fill_struct_array(const StructLayout& layout, const psf::PSFVectorT<psf::Struct>& values, char* out) {
    for (size_t j = 0; j < values.std::vector<psf::Struct>::size(); ++j)
        fill_struct(layout, values[j], out + int64_t(j) * layout.itemsize);
}

py::array vector_to_array(std::unique_ptr<psf::PSFVector> vec, const psf::DataTypeDef* type) {
    return psf::visit(*vec, [&](auto& typed) -> py::array {
        using V = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<V, psf::PSFVectorT<psf::Struct>>) {
            if (!type) throw std::runtime_error("struct values without their type");
            const StructLayout layout = struct_layout(*type);
            const py::ssize_t n = py::ssize_t(typed.std::vector<psf::Struct>::size());
            py::array out(struct_dtype(layout), std::vector<py::ssize_t>{n});
            char* data = static_cast<char*>(out.mutable_data());
            {
                // Filling touches only C++ values and raw memory, so other Python threads may run
                // meanwhile. The data pointer is obtained before this, and the end of the block
                // takes the GIL back before `out` is returned. Code called from here must not use
                // Python objects.
                py::gil_scoped_release release;
                fill_struct_array(layout, typed, data);
            }
            return out;
        } else {
            // `typed` is the object `vec` owns. Ownership is given up first and then taken again
            // under the concrete type, so that just one pointer ever deletes it.
            vec.release();
            return adopt(std::unique_ptr<V>(&typed));
        }
    });
}

}  // namespace korvel_py
