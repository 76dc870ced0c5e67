#include "psf/binary/valuebytes.h"

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "psf/base/exceptions.h"
#include "psf/binary/chunk.h"
#include "psf/binary/cursor.h"
#include "psf/binary/decode.h"
#include "psf/binary/filecontext.h"
#include "psf/binary/typesection.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"

namespace psf {

const StructLayout& BinaryValueBytes::layout_of(const StructDef& members) const {
    const TypeSection* types = file_image ? file_image->get_type_section() : nullptr;
    if (!types) throw NotFound();
    return types->layout_of(members);
}

const StructLayout* BinaryValueBytes::find_layout(const DataTypeDef& type) const {
    const StructDef* members = type.get_struct_def();
    const TypeSection* types = file_image ? file_image->get_type_section() : nullptr;
    return members && types ? types->find_layout(*members) : nullptr;
}

void BinaryValueBytes::read(const ValueBytesAt& at, PSFScalar& out) const {
    Cursor c(at.begin, at.end, at.value);
    read_value(*at.type, out.value_ptr(), c);
}

namespace {

// Member k of a struct value laid out by `layout`, read through `c` (at the
// value's first byte) as ValueView::member_to_double gives it.
inline double member_at(const StructDef& def, const StructLayout& layout, const Cursor& c, size_t k) {
    const DataTypeDef& member = def.member(k);
    const int64_t offset = layout.offsets.at(k);
    switch (member.get_type_id()) {
        case TYPE_INT8: return c.value_at<signed char>(offset);
        case TYPE_INT32: return c.value_at<int>(offset);
        case TYPE_DOUBLE: return c.value_at<double>(offset);
        case TYPE_COMPLEX: throw NotImplemented();
        default: return -1.0;  // a struct member
    }
}

}  // namespace

double BinaryValueBytes::member_to_double(const ValueBytesAt& at, size_t k) const {
    const StructDef& def = *at.type->get_struct_def();
    const StructLayout& layout = at.layout ? *at.layout : layout_of(def);
    return member_at(def, layout, Cursor(at.begin, at.end, at.value), k);
}

void BinaryValueBytes::members_to_double(const ValueBytesAt& at, const size_t* ks, size_t n,
                                         double* out) const {
    // The definition, layout and cursor once for the whole value.
    const StructDef& def = *at.type->get_struct_def();
    const StructLayout& layout = at.layout ? *at.layout : layout_of(def);
    const Cursor c(at.begin, at.end, at.value);
    for (size_t i = 0; i < n; ++i) out[i] = member_at(def, layout, c, ks[i]);
}

namespace {

// The properties that follow a value's bytes, each handed to `f` with its
// name once it is read whole: a string as a view into the file, an int32_t
// or a double.
template <typename F>
void walk_properties(const ValueBytesAt& at, F&& f) {
    Cursor c(at.begin, at.end, at.value);
    c.skip(at.type->get_datasize());
    while (is_property_id(c.peek_i32())) {
        const int32_t kind = c.i32();
        const std::string_view name = c.str_view();
        switch (kind) {
            case CHUNK_PROP_STRING: f(name, c.str_view()); break;
            case CHUNK_PROP_INT: f(name, c.i32()); break;
            default: f(name, c.f64()); break;
        }
    }
}

}  // namespace

void BinaryValueBytes::for_each_property(
    const ValueBytesAt& at,
    const std::function<void(std::string_view name, const PSFScalar& value)>& f) const {
    walk_properties(at, [&](std::string_view name, auto value) {
        using T = decltype(value);
        if constexpr (std::is_same_v<T, std::string_view>)
            f(name, PSFScalarT<std::string>(std::string(value)));
        else
            f(name, PSFScalarT<T>(value));
    });
}

void BinaryValueBytes::property_texts(const ValueBytesAt& at, std::map<std::string, std::string>& out) const {
    // Each value formatted as its scalar's to_string would (the text of a
    // string, a number through a stream), straight into the map.
    walk_properties(at, [&](std::string_view name, auto value) {
        if constexpr (std::is_same_v<decltype(value), std::string_view>)
            out[std::string(name)].assign(value.data(), value.size());
        else
            out[std::string(name)] = scalar_ops::to_string(value);
    });
}

}  // namespace psf
