#include "psf/model/valueview.h"

#include <complex>
#include <string>
#include <typeinfo>

#include "psf/base/exceptions.h"
#include "psf/binary/chunk.h"
#include "psf/binary/cursor.h"
#include "psf/binary/decode.h"

namespace psf {

ValueView::ValueView(std::string_view name, const DataTypeDef* type, const char* begin, const char* end,
                     const char* value)
    : name_(name), type_(type), begin_(begin), end_(end), value_pos_(value) {}

ValueView::ValueView(const SignalEntry& entry)
    : name_(entry.name), type_(entry.type), scalar_(entry.value), properties_(entry.properties) {}

ValueView::Decoded::Decoded(const ValueView& view) {
    Cursor c(view.begin_, view.end_, view.value_pos_);
    scalar = view.type_->new_scalar_in(room);
    if (!scalar) {
        made = view.type_->new_scalar();
        scalar = made.get();
    }
    read_value(*view.type_, scalar->value_ptr(), c);
}

ValueView::Decoded::~Decoded() {
    if (!made && scalar) scalar->~PSFScalar();
}

bool ValueView::is_struct() const {
    if (scalar_) return dynamic_cast<const PSFScalarT<Struct>*>(scalar_) != nullptr;
    return value_pos_ && type_->get_type_id() == TYPE_STRUCT;
}

double ValueView::member_to_double(size_t k) const {
    if (scalar_) return static_cast<const PSFScalarT<Struct>&>(*scalar_).value.members.at(k)->to_double();
    const StructDef& def = *type_->get_struct_def();
    const auto& member = static_cast<const DataTypeDef&>(*def.get_children().at(k));
    const Cursor c(begin_, end_, value_pos_);
    const int64_t at = def.member_offset(k);
    switch (member.get_type_id()) {
        case TYPE_INT8: return c.value_at<signed char>(at);
        case TYPE_INT32: return c.value_at<int>(at);
        case TYPE_DOUBLE: return c.value_at<double>(at);
        case TYPE_COMPLEX: throw NotImplemented();
        default: return -1.0;  // a struct member
    }
}

void ValueView::for_each_property(
    const std::function<void(std::string_view name, const PSFScalar& value)>& f) const {
    if (properties_) {
        for (const auto& prop : *properties_) f(prop.first, *prop.second);
        return;
    }
    if (!value_pos_) return;
    Cursor c(begin_, end_, value_pos_);
    c.skip(type_->get_datasize());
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

}  // namespace psf
