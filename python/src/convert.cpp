#include "convert.h"

#include <pybind11/complex.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "psf/describe.h"

namespace korvel_py {

namespace {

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

// The numpy format of a member of plain type T, and its bytes in an element.
template <typename T>
const char* field_format() {
    if constexpr (std::is_same_v<T, signed char>) return "i1";
    if constexpr (std::is_same_v<T, int>) return "<i4";
    if constexpr (std::is_same_v<T, double>) return "<f8";
    if constexpr (std::is_same_v<T, std::complex<double>>) return "<c16";
}

int64_t field_size(const StructLayout::Field& field) {
    if (field.members) return field.members->itemsize;
    return psf::visit_type(field.type_id, [](auto tag) -> int64_t { return sizeof(typename decltype(tag)::type); });
}

void fill_struct(const StructLayout& layout, const psf::Struct& value, char* out) {
    for (const StructLayout::Field& field : layout.fields) {
        const auto found = value.members.find(field.name);
        char* at = out + field.offset;
        if (found == value.members.end()) {
            std::memset(at, 0, size_t(field_size(field)));
            continue;
        }
        psf::visit(*found->second, [&](const auto& member) {
            using T = std::decay_t<decltype(member.value)>;
            // The member's value has the type of the field's definition.
            const bool fits = psf::visit_type(field.type_id, [](auto tag) {
                return std::is_same_v<typename decltype(tag)::type, T>;
            });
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
    return psf::visit(scalar, [&](const auto& typed) -> py::object {
        using T = std::decay_t<decltype(typed.value)>;
        if constexpr (std::is_same_v<T, double>) return py::float_(typed.value);
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, signed char>) return py::int_(int(typed.value));
        if constexpr (std::is_same_v<T, std::complex<double>>) return py::cast(typed.value);
        if constexpr (std::is_same_v<T, std::string>) return to_str(typed.value);
        if constexpr (std::is_same_v<T, psf::Struct>) return struct_to_python(typed.value, type);
        if constexpr (std::is_same_v<T, psf::Array>) {
            const psf::DataTypeDef* element = type ? type->get_element_def() : nullptr;
            py::list items;
            for (const auto& item : typed.value.items) items.append(scalar_to_python(*item, element));
            return std::move(items);
        }
    });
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
        offset += field_size(f);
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
                if constexpr (std::is_same_v<T, psf::Struct>)
                    throw std::logic_error("a struct member without its layout");
                else
                    return py::dtype(field_format<T>());
            }));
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
    return psf::visit(*vec, [&](auto& typed) -> py::array {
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
