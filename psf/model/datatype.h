// Type definitions: the data type of every value, sweep parameter and
// trace. A definition has an id, a name, a data-type id (DataTypeId below),
// properties, and for a struct type its member definitions in order. Both
// forms fill them: the binary form from the types section
// (psf/binary/typesection.h), which also keeps where each member's bytes lie
// in a value, the text form from its TYPE section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psf/model/propertyblock.h"
#include "psf/model/scalar.h"
#include "psf/model/tree.h"

namespace psf {

// Data-type ids: the only value kinds the format has.
enum DataTypeId : int32_t {
    TYPE_INT8 = 1,
    TYPE_INT32 = 5,
    TYPE_DOUBLE = 11,
    TYPE_COMPLEX = 12,
    TYPE_STRUCT = 16,
};

// Value kinds of the text form that have no data-type id in the binary form:
// only the text parser gives these ids to its definitions, and nothing that
// reads a binary file accepts them (visit_type knows the ids above only).
// A FLOAT SINGLE definition has TYPE_DOUBLE: its values are read as doubles.
constexpr int32_t TEXT_TYPE_STRING = -1;
constexpr int32_t TEXT_TYPE_ARRAY = -2;
// Structs nest by definition; deeper nesting than this is refused as an
// invalid file rather than followed into a stack overflow.
constexpr int MAX_STRUCT_NESTING = 64;

class StructDef;

class DataTypeDef : public Container {
public:
    // The chunk kind of a typed item in the binary form's numbering.
    static constexpr int32_t KIND = 16;

    DataTypeDef() { chunk_type = KIND; }
    ~DataTypeDef() override;  // out of line: StructDef is complete only there

    int32_t get_id() const override { return id; }
    const std::string& get_name() const override { return name.value; }
    Storage new_storage() const override;
    std::unique_ptr<PSFScalar> new_scalar() const override;
    // Bytes (and alignment) of the room in which new_scalar_in makes the
    // scalar of a type that is no struct.
    static constexpr size_t PLAIN_SCALAR_ROOM = sizeof(PSFScalarT<std::complex<double>>);
    static constexpr size_t PLAIN_SCALAR_ALIGN = alignof(PSFScalarT<std::complex<double>>);
    // Makes the scalar of a type that is no struct in `room` (the caller
    // destroys it there) and returns it; null for a struct type, whose scalar
    // only new_scalar makes. UnknownType as new_scalar.
    PSFScalar* new_scalar_in(void* room) const;
    std::unique_ptr<PSFVector> new_vector() const override;
    // The bytes one value takes in the binary form (the text form gives its
    // numbers the same sizes, its strings, arrays and structs none).
    int32_t get_datasize() const override { return datasize; }

    int32_t get_type_id() const { return type_id; }
    // Scalars one value of this type makes: 1, plus the members' for a struct.
    int64_t get_scalar_count() const;
    const PropertyBlock& get_properties() const { return properties; }
    const StructDef* get_struct_def() const { return struct_def.get(); }
    // The text form's own kind word ("single", "string", "array") of a
    // definition read from a text file; null for every other definition.
    const char* get_text_kind() const { return text_kind; }
    // The element type of an array type (text form only); null otherwise.
    const DataTypeDef* get_element_def() const { return element_def.get(); }

    // Filling a definition, for a parser that builds it from what it reads.
    void set_name(int32_t type_def_id, std::string type_name);
    // A type that is no struct or array: its data-type id, the bytes one
    // value takes in the binary form, and the text form's own kind word
    // ("single", "string") where it has one.
    void set_plain(int32_t data_type, int32_t size, const char* kind = nullptr);
    // Makes this a struct type; its members are added to what this returns.
    StructDef& set_struct();
    // The bytes one value of a struct type takes in the binary form.
    void set_datasize(int32_t size) { datasize = size; }
    // Makes this an array type (text form only) of `element`s.
    void set_array(std::unique_ptr<const DataTypeDef> element);
    PropertyBlock& edit_properties() { return properties; }

private:
    int32_t id = 0;
    PSFScalarT<std::string> name;
    int32_t type_id = 0;
    PropertyBlock properties;
    std::unique_ptr<StructDef> struct_def;
    int32_t datasize = 0;
    const char* text_kind = nullptr;
    std::unique_ptr<const DataTypeDef> element_def;

    // A fresh value of this type: zero, or an empty struct of this definition.
    template <typename T>
    T empty_value() const;
};

// The member list of a struct type: its children are the member
// definitions (DataTypeDef), in order.
class StructDef : public Container {
public:
    Storage new_storage() const override;
    // Scalars the members of one value make, nested members included.
    int64_t get_scalar_count() const { return scalar_count; }
    // Adds a member definition built by a parser, after the others.
    void add_member(std::unique_ptr<DataTypeDef> member);
    // Member k's definition.
    const DataTypeDef& member(size_t k) const { return static_cast<const DataTypeDef&>(*children.at(k)); }

private:
    int64_t scalar_count = 0;
};

}  // namespace psf
