#include "psf/binary/valuebytes.h"

#include <map>
#include <string>
#include <string_view>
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

void BinaryValueBytes::for_each_property(
    const ValueBytesAt& at,
    const std::function<void(std::string_view name, const PSFScalar& value)>& f) const {
    Cursor c(at.begin, at.end, at.value);
    c.skip(at.type->get_datasize());
    while (is_property_id(c.peek_i32())) {
        const int32_t kind = c.i32();
        const std::string_view prop_name = c.str_view();
        switch (kind) {
            case CHUNK_PROP_STRING: f(prop_name, PSFScalarT<std::string>(std::string(c.str_view()))); break;
            case CHUNK_PROP_INT: f(prop_name, PSFScalarT<int>(c.i32())); break;
            default: f(prop_name, PSFScalarT<double>(c.f64())); break;
        }
    }
}

void BinaryValueBytes::property_texts(const ValueBytesAt& at, std::map<std::string, std::string>& out) const {
    // The walk of for_each_property, each value formatted as its scalar's
    // to_string would (the text of a string, a number through a stream),
    // straight into the map. A property goes into the map only once it is
    // read whole.
    Cursor c(at.begin, at.end, at.value);
    c.skip(at.type->get_datasize());
    while (is_property_id(c.peek_i32())) {
        const int32_t kind = c.i32();
        const std::string_view prop_name = c.str_view();
        switch (kind) {
            case CHUNK_PROP_STRING: {
                const std::string_view text = c.str_view();
                out[std::string(prop_name)].assign(text.data(), text.size());
                break;
            }
            case CHUNK_PROP_INT: {
                std::string text = scalar_ops::to_string(c.i32());
                out[std::string(prop_name)] = std::move(text);
                break;
            }
            default: {
                std::string text = scalar_ops::to_string(c.f64());
                out[std::string(prop_name)] = std::move(text);
                break;
            }
        }
    }
}

}  // namespace psf
