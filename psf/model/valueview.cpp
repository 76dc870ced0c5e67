/*
 * Answers queries on one value from either of two sources, fixed by the constructor: bytes decoded
 * on demand through a reader, or objects already decoded. The reader pointer or the scalar and
 * property pointers are set, and each method branches on them. The view owns neither source, so
 * both must outlive it.
 */
#include "psf/model/valueview.h"

#include <string>
#include <typeinfo>

namespace psf {

ValueBytes::~ValueBytes() = default;

void ValueBytes::members_to_double(const ValueBytesAt& at, const size_t* ks, size_t n, double* out) const {
    for (size_t i = 0; i < n; ++i) out[i] = member_to_double(at, ks[i]);
}

void ValueBytes::property_texts(const ValueBytesAt& at, std::map<std::string, std::string>& out) const {
    for_each_property(at, [&](std::string_view name, const PSFScalar& value) {
        // Assignment lets a later property win: a=1 followed by a=2 leaves "2" under a.
        out[std::string(name)] = value.to_string();
    });
}

ValueView::ValueView(std::string_view name, const ValueBytesAt& at, const ValueBytes& reader)
    : name_(name), type_(at.type), at_(at), reader_(&reader) {}

ValueView::ValueView(const SignalEntry& entry)
    : name_(entry.name), type_(entry.type), scalar_(entry.value), properties_(entry.properties) {}

ValueView::Decoded::Decoded(const ValueView& view) {
    scalar = view.type_->new_scalar_in(room);
    // A null result means the type builds no scalar in the room, so one is made on the heap and
    // owned by `made`.
    if (!scalar) {
        made = view.type_->new_scalar();
        scalar = made.get();
    }
    view.reader_->read(view.at_, *scalar);
}

ValueView::Decoded::~Decoded() {
    // A scalar built in the room has no owner, so its destructor is called by hand; a heap one is
    // left to `made`.
    if (!made && scalar) scalar->~PSFScalar();
}

bool ValueView::is_struct() const {
    if (scalar_) return dynamic_cast<const PSFScalarT<Struct>*>(scalar_) != nullptr;
    return reader_ && type_->get_type_id() == TYPE_STRUCT;
}

double ValueView::kept_member_to_double(size_t k) const {
    // The cast is unchecked, so the caller must know that the value is a struct; a k past the last
    // member throws std::out_of_range.
    return static_cast<const PSFScalarT<Struct>&>(*scalar_).value.members.at(k)->to_double();
}

void ValueView::for_each_property(
    const std::function<void(std::string_view name, const PSFScalar& value)>& f) const {
    if (properties_) {
        for (const auto& prop : *properties_) f(prop.first, *prop.second);
        return;
    }
    if (reader_) reader_->for_each_property(at_, f);
}

void ValueView::kept_property_texts(std::map<std::string, std::string>& out) const {
    if (!properties_) return;
    for (const auto& prop : *properties_) out[prop.first] = prop.second->to_string();
}

}  // namespace psf
