// Type definitions and the type section (section 1).
//
// A type-definition chunk (id 16):
//   0  16      4  id      8  name (string, L bytes)
//   8+L   a word that is read past        12+L  data-type id
//   16+L  member list, only for data-type id 16 (struct): member definitions
//         (chunk 16 each) ended by the word 18
//   then  properties, up to the first word that is not a property id
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psf/binary/chunk.h"
#include "psf/binary/indexedcontainer.h"
#include "psf/model/propertyblock.h"
#include "psf/model/scalar.h"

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

// A value of a struct type makes one scalar per member (and per member of a
// nested struct), while members of empty struct types take no bytes at all:
// a small file could then make a vast number of scalars. The members of a
// struct type may make at most one scalar per byte of its value, plus one
// (an empty struct member); device tables, whose members are numbers of 4
// bytes or more, stay far inside that.
constexpr int64_t MAX_EMPTY_MEMBER_SCALARS = 1;

class StructDef;

class DataTypeDef : public Container {
public:
    explicit DataTypeDef(int depth = 0) : nesting(depth) { chunk_type = CHUNK_TYPED_ITEM; }
    ~DataTypeDef() override;  // out of line: StructDef is complete only there

    int64_t deserialize(Cursor& c) override;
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
    int32_t get_datasize() const override { return datasize; }
    std::unique_ptr<Chunk> make_child(int32_t child_type) override;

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

    // Filling a definition, for a parser that builds it from what it reads
    // (the text form's names; the binary form reads its chunk itself).
    void set_name(int32_t type_def_id, std::string type_name);
    // A type that is no struct or array: its data-type id, the bytes one
    // value takes in the binary form, and the text form's own kind word
    // ("single", "string") where it has one.
    void set_plain(int32_t data_type, int32_t size, const char* kind = nullptr);
    // Makes this a struct type; its members are added to what this returns.
    StructDef& set_struct();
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
    int nesting;
    const char* text_kind = nullptr;
    std::unique_ptr<const DataTypeDef> element_def;

    // A fresh value of this type: zero, or an empty struct of this definition.
    template <typename T>
    T empty_value() const;
};

// The member list of a struct type: its children are the member definitions.
class StructDef : public Container {
public:
    explicit StructDef(int depth = 0) : nesting(depth) {}

    int64_t deserialize(Cursor& c) override;
    Storage new_storage() const override;
    int32_t get_datasize() const override { return datasize; }
    std::unique_ptr<Chunk> make_child(int32_t child_type) override;
    // Scalars the members of one value make, nested members included.
    int64_t get_scalar_count() const { return scalar_count; }
    // Where member k's bytes start in a value of the struct (a definition
    // read from the binary form; the text form's values are no bytes).
    int64_t member_offset(size_t k) const { return offsets.at(k); }
    // Adds a member definition built by a parser, after the others.
    void add_member(std::unique_ptr<DataTypeDef> member);

private:
    std::vector<int32_t> offsets;
    int32_t datasize = 0;
    int64_t scalar_count = 0;
    int nesting;
};

class TypeSection : public IndexedContainer {
public:
    TypeSection() { chunk_type = CHUNK_SECTION; }
    std::unique_ptr<Chunk> make_child(int32_t child_type) override;
};

}  // namespace psf
