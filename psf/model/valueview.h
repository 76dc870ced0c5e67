// One non-swept value as a walk over a file's values meets it
// (PSFReader::visit_values): what the queries by its name answer, decoded
// only as far as the caller asks, for a caller that copies what it needs out
// during its call (the exports). A view is valid during that call only.
//
// A view either reads the value's bytes, checked when the file was opened
// (the binary form's value section), through the reader of the form they
// are in (ValueBytes), or shows objects that the image keeps decoded (the
// text form); it answers the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "psf/model/datatype.h"
#include "psf/model/image.h"
#include "psf/model/scalar.h"

namespace psf {

// Where the form that keeps a struct value as bytes lays out its members;
// only that form knows it (the binary form's in psf/binary/typesection.h).
struct StructLayout;

// Where a value kept as bytes lies: `value` is the first byte of the value
// of `type`, which a checked read found followed by its properties and the
// word that ends them, inside the file's bytes [begin, end). `layout`, for a
// struct value, spares its reader the lookup of the members' layout.
struct ValueBytesAt {
    const DataTypeDef* type;
    const char* begin;
    const char* end;
    const char* value;
    const StructLayout* layout = nullptr;
};

// What reads a value kept as bytes, as the form that keeps it lays it out.
class ValueBytes {
public:
    virtual ~ValueBytes();
    // The value into `out`, a scalar of its type.
    virtual void read(const ValueBytesAt& at, PSFScalar& out) const = 0;
    // Member k of a struct value as ValueView::member_to_double gives it.
    virtual double member_to_double(const ValueBytesAt& at, size_t k) const = 0;
    // Members ks[0..n) of a struct value into out[0..n), each as
    // member_to_double gives it, in that order (the first that fails throws):
    // one call for a whole value, where a walk over millions of values would
    // otherwise pay a call per member.
    virtual void members_to_double(const ValueBytesAt& at, const size_t* ks, size_t n, double* out) const;
    // The value's properties in file order.
    virtual void for_each_property(
        const ValueBytesAt& at,
        const std::function<void(std::string_view name, const PSFScalar& value)>& f) const = 0;
    // The value's properties into `out` as ValueView::property_texts gives
    // them: one call for a whole value, with no scalar made and no call per
    // property, where a walk over millions of values would otherwise pay both
    // (this default walks for_each_property, for a reader that has no faster
    // way).
    virtual void property_texts(const ValueBytesAt& at, std::map<std::string, std::string>& out) const;
};

class ValueView {
public:
    // A value kept as its bytes, read by `reader`, which outlives the view.
    ValueView(std::string_view name, const ValueBytesAt& at, const ValueBytes& reader);
    // A signal that the image keeps decoded (null members: no such value).
    explicit ValueView(const SignalEntry& entry);
    ValueView(const ValueView&) = delete;
    ValueView& operator=(const ValueView&) = delete;

    std::string_view name() const { return name_; }
    // get_signal_type's answer; null when the name is no non-swept value.
    const DataTypeDef* type() const { return type_; }
    // Whether get_signal_value has a value to answer.
    bool has_value() const { return reader_ || scalar_; }

    // Calls f with the value as get_signal_value answers it (a scalar made
    // for the call when the value is kept as bytes) and returns what f
    // returns. The value must be there (has_value).
    template <typename F>
    decltype(auto) with_scalar(F&& f) const {
        if (scalar_) return f(*scalar_);
        Decoded made(*this);
        return f(made.get());
    }

    // Whether the value is a struct (what get_signal_value answers is a
    // PSFScalarT<Struct>), and its member k (the definition's member k) as
    // that member's to_double gives it: a number's value, -1 for a struct,
    // NotImplemented for a complex member.
    bool is_struct() const;
    double member_to_double(size_t k) const {
        // Kept as bytes: straight to their reader (an export asks this for
        // every member of millions of values).
        if (!scalar_) return reader_->member_to_double(at_, k);
        return kept_member_to_double(k);
    }

    // Members ks[0..n) into out[0..n), as member_to_double gives each, in
    // that order: for a caller that wants many members of the value.
    void members_to_double(const size_t* ks, size_t n, double* out) const {
        if (!scalar_) return reader_->members_to_double(at_, ks, n, out);
        for (size_t i = 0; i < n; ++i) out[i] = kept_member_to_double(ks[i]);
    }

    // Calls f with each of the value's properties in file order (a later
    // property of a name replaces an earlier one in get_signal_properties'
    // map, which holds the later one only).
    void for_each_property(const std::function<void(std::string_view name, const PSFScalar& value)>& f) const;

    // The value's properties into `out`, each name with the text of its
    // value as the value's to_string gives it; a property of a name already
    // in `out` (an earlier one of the value's, or the caller's) replaces it,
    // so that a fresh map holds what get_signal_properties' map holds, as
    // texts.
    void property_texts(std::map<std::string, std::string>& out) const {
        // Kept as bytes: straight to their reader, which formats as it reads.
        if (reader_) return reader_->property_texts(at_, out);
        kept_property_texts(out);
    }

private:
    double kept_member_to_double(size_t k) const;
    void kept_property_texts(std::map<std::string, std::string>& out) const;

    // The value decoded from its bytes for one call: a number in room of
    // its own, a struct on the heap.
    class Decoded {
    public:
        explicit Decoded(const ValueView& view);
        Decoded(const Decoded&) = delete;
        Decoded& operator=(const Decoded&) = delete;
        ~Decoded();
        const PSFScalar& get() const { return *scalar; }

    private:
        alignas(DataTypeDef::PLAIN_SCALAR_ALIGN) unsigned char room[DataTypeDef::PLAIN_SCALAR_ROOM];
        std::unique_ptr<PSFScalar> made;
        PSFScalar* scalar = nullptr;
    };

    std::string_view name_;
    const DataTypeDef* type_ = nullptr;
    // The bytes and their reader, or the decoded objects.
    ValueBytesAt at_{};
    const ValueBytes* reader_ = nullptr;
    const PSFScalar* scalar_ = nullptr;
    const std::map<std::string, PSFScalar*>* properties_ = nullptr;
};

}  // namespace psf
