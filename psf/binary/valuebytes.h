// A non-swept value kept as its bytes, read as the binary form lays it out:
// the value as its type's encoding prescribes (psf/binary/decode.h), a
// struct's members where the types section laid them out
// (psf/binary/typesection.h), then the value's properties, up to the first
// word that is no property id.
#pragma once

#include "psf/model/valueview.h"

namespace psf {

class FileContext;
class StructDef;

class BinaryValueBytes final : public ValueBytes {
public:
    // `context` finds the types section; it outlives this reader.
    explicit BinaryValueBytes(const FileContext* context) : file_image(context) {}

    void read(const ValueBytesAt& at, PSFScalar& out) const override;
    double member_to_double(const ValueBytesAt& at, size_t k) const override;
    void members_to_double(const ValueBytesAt& at, const size_t* ks, size_t n, double* out) const override;
    void for_each_property(
        const ValueBytesAt& at,
        const std::function<void(std::string_view name, const PSFScalar& value)>& f) const override;
    void property_texts(const ValueBytesAt& at, std::map<std::string, std::string>& out) const override;

    // The layout of a struct type's members, for ValueBytesAt::layout; null
    // for a type that is no struct of the file's types section.
    const StructLayout* find_layout(const DataTypeDef& type) const;

private:
    const StructLayout& layout_of(const StructDef& members) const;  // NotFound when none

    const FileContext* file_image;
};

}  // namespace psf
