#include "convert.h"

#include <pybind11/complex.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "psf/describe.h"

namespace korvel_py {

namespace {

template <typename T>
const T* value_of(const psf::PSFScalar& scalar) {
    const auto* typed = dynamic_cast<const psf::PSFScalarT<T>*>(&scalar);
    return typed ? &typed->value : nullptr;
}

// A struct's members as a dict: in the file order of the definitions when the
// type is known (a name defined twice holds the later member, as the struct
// does), otherwise in name order.
py::dict struct_to_python(const psf::Struct& value, const psf::DataTypeDef* type) {
    py::dict out;
    if (type) {
        for (const psf::DataTypeDef* member : psf::struct_members(*type)) {
            const auto found = value.members.find(member->get_name());
            if (found == value.members.end()) continue;
            py::str key = to_str(member->get_name());
            if (!out.contains(key)) out[key] = py::none();  // keeps the first place
        }
        for (const psf::DataTypeDef* member : psf::struct_members(*type)) {
            const auto found = value.members.find(member->get_name());
            if (found != value.members.end())
                out[to_str(member->get_name())] = scalar_to_python(*found->second, member);
        }
        return out;
    }
    for (const auto& entry : value.members) out[to_str(entry.first)] = scalar_to_python(*entry.second, nullptr);
    return out;
}

int64_t field_size(int32_t type_id) {
    switch (type_id) {
    case psf::TYPE_INT8: return 1;
    case psf::TYPE_INT32: return 4;
    case psf::TYPE_DOUBLE: return 8;
    case psf::TYPE_COMPLEX: return 16;
    default: throw std::runtime_error("struct member of unknown type");
    }
}

const char* field_format(int32_t type_id) {
    switch (type_id) {
    case psf::TYPE_INT8: return "i1";
    case psf::TYPE_INT32: return "<i4";
    case psf::TYPE_DOUBLE: return "<f8";
    case psf::TYPE_COMPLEX: return "<c16";
    default: throw std::runtime_error("struct member of unknown type");
    }
}

// The scalar's value bytes, checked against the field's type.
template <typename T>
void put(const psf::PSFScalar& scalar, char* at) {
    const T* value = value_of<T>(scalar);
    if (!value) throw std::runtime_error("struct member of an unexpected type");
    std::memcpy(at, value, sizeof(T));
}

void fill_struct(const StructLayout& layout, const psf::Struct& value, char* out) {
    for (const StructLayout::Field& field : layout.fields) {
        const auto found = value.members.find(field.name);
        char* at = out + field.offset;
        if (found == value.members.end()) {
            std::memset(at, 0, size_t(field.members ? field.members->itemsize : field_size(field.type_id)));
            continue;
        }
        const psf::PSFScalar& scalar = *found->second;
        switch (field.type_id) {
        case psf::TYPE_INT8: put<signed char>(scalar, at); break;
        case psf::TYPE_INT32: put<int>(scalar, at); break;
        case psf::TYPE_DOUBLE: put<double>(scalar, at); break;
        case psf::TYPE_COMPLEX: put<std::complex<double>>(scalar, at); break;
        default: {
            const psf::Struct* nested = value_of<psf::Struct>(scalar);
            if (!nested) throw std::runtime_error("struct member of an unexpected type");
            fill_struct(*field.members, *nested, at);
        }
        }
    }
}

// A numpy array over the elements of `vec`, which it owns from now on.
template <typename T>
py::array adopt(std::unique_ptr<psf::PSFVectorT<T>> vec) {
    const py::ssize_t n = py::ssize_t(vec->std::vector<T>::size());
    if (n == 0) return py::array_t<T>(0);
    T* data = vec->data();
    py::capsule owner(vec.release(), [](void* p) { delete static_cast<psf::PSFVectorT<T>*>(p); });
    return py::array_t<T>({n}, {py::ssize_t(sizeof(T))}, data, owner);
}

}  // namespace

py::str to_str(const std::string& text) {
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), py::ssize_t(text.size()), "surrogateescape");
    if (!str) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(str);
}

std::string from_str(const py::handle& text) {
    if (!PyUnicode_Check(text.ptr())) throw py::type_error("a name is a str");
    PyObject* bytes = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
    if (!bytes) throw py::error_already_set();
    auto owner = py::reinterpret_steal<py::bytes>(bytes);
    return std::string(PyBytes_AS_STRING(bytes), size_t(PyBytes_GET_SIZE(bytes)));
}

py::object scalar_to_python(const psf::PSFScalar& scalar, const psf::DataTypeDef* type) {
    if (const auto* v = value_of<double>(scalar)) return py::float_(*v);
    if (const auto* v = value_of<int>(scalar)) return py::int_(*v);
    if (const auto* v = value_of<signed char>(scalar)) return py::int_(int(*v));
    if (const auto* v = value_of<std::complex<double>>(scalar)) return py::cast(*v);
    if (const auto* v = value_of<std::string>(scalar)) return to_str(*v);
    if (const auto* v = value_of<psf::Struct>(scalar)) return struct_to_python(*v, type);
    throw std::runtime_error("value of an unknown kind");
}

py::dict properties_to_python(const std::map<std::string, psf::PSFScalar*>& props) {
    py::dict out;
    for (const auto& entry : props) out[to_str(entry.first)] = scalar_to_python(*entry.second, nullptr);
    return out;
}

StructLayout struct_layout(const psf::DataTypeDef& type) {
    StructLayout layout;
    for (const psf::DataTypeDef* member : psf::struct_members(type)) {
        // A name defined twice is one member in the value (the later one): it
        // keeps the first place with the later definition.
        StructLayout::Field* field = nullptr;
        for (auto& f : layout.fields)
            if (f.name == member->get_name()) field = &f;
        if (!field) {
            layout.fields.push_back({member->get_name(), 0, 0, nullptr});
            field = &layout.fields.back();
        }
        field->type_id = member->get_type_id();
        field->members.reset();
        if (field->type_id == psf::TYPE_STRUCT)
            field->members = std::make_unique<StructLayout>(struct_layout(*member));
    }
    int64_t offset = 0;
    for (auto& f : layout.fields) {
        f.offset = offset;
        offset += f.members ? f.members->itemsize : field_size(f.type_id);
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
            formats.append(py::dtype(field_format(f.type_id)));
        offsets.append(f.offset);
    }
    py::dict spec;
    spec["names"] = names;
    spec["formats"] = formats;
    spec["offsets"] = offsets;
    spec["itemsize"] = layout.itemsize;
    return py::dtype::from_args(spec);
}

void fill_struct_array(const StructLayout& layout, const psf::PSFVectorT<psf::Struct>& values, char* out) {
    for (size_t j = 0; j < values.std::vector<psf::Struct>::size(); ++j)
        fill_struct(layout, values[j], out + int64_t(j) * layout.itemsize);
}

py::array vector_to_array(std::unique_ptr<psf::PSFVector> vec, const psf::DataTypeDef* type) {
    return visit_vector(*vec, [&](auto& typed) -> py::array {
        using V = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<V, psf::PSFVectorT<psf::Struct>>) {
            if (!type) throw std::runtime_error("struct values without their type");
            const StructLayout layout = struct_layout(*type);
            const py::ssize_t n = py::ssize_t(typed.std::vector<psf::Struct>::size());
            py::array out(struct_dtype(layout), std::vector<py::ssize_t>{n});
            char* data = static_cast<char*>(out.mutable_data());
            {
                py::gil_scoped_release release;
                fill_struct_array(layout, typed, data);
            }
            return out;
        } else {
            vec.release();
            return adopt(std::unique_ptr<V>(&typed));
        }
    });
}

}  // namespace korvel_py
