// The types section (section 1) and the type definitions in it.
//
// A type-definition chunk (id 16):
//   0  16      4  id      8  name (string, L bytes)
//   8+L   a word that is read past        12+L  data-type id
//   16+L  member list, only for data-type id 16 (struct): member definitions
//         (chunk 16 each) ended by the word 18
//   then  properties, up to the first word that is not a property id
//
// A value of a struct type is its members' values one after another, so
// reading the definitions also lays out the values: where each member's
// bytes start and how many bytes the value takes. That layout is the binary
// form's alone; the section keeps it beside the definitions it read.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "psf/binary/indexedcontainer.h"

namespace psf {

class Cursor;
class DataTypeDef;
class StructDef;

// A value of a struct type makes one scalar per member (and per member of a
// nested struct), while members of empty struct types take no bytes at all:
// a small file could then make a vast number of scalars. The members of a
// struct type may make at most one scalar per byte of its value, plus one
// (an empty struct member); device tables, whose members are numbers of 4
// bytes or more, stay far inside that.
constexpr int64_t MAX_EMPTY_MEMBER_SCALARS = 1;

// Where the members of a struct type lie in one of its values.
struct StructLayout {
    std::vector<int32_t> offsets;  // member k's first byte, from the value's
    int32_t datasize = 0;          // the bytes of the whole value

    // Lays out one more member of `size` bytes after the others;
    // InvalidFileError when the value would pass the int32 range.
    void add(int32_t size);
};

// The layouts of the struct types read, by their member list.
using StructLayouts = std::unordered_map<const StructDef*, StructLayout>;

// Reads the type definition at the cursor into `def` (empty); its struct
// member lists, nested ones too, are laid out into `layouts` when given.
// `depth` is the number of struct types around the definition: past
// MAX_STRUCT_NESTING the file is refused as invalid. Returns the bytes read.
int64_t read_type_def(DataTypeDef& def, Cursor& c, StructLayouts* layouts = nullptr, int depth = 0);

class TypeSection : public IndexedContainer {
public:
    TypeSection() { chunk_type = CHUNK_SECTION; }
    std::unique_ptr<Chunk> make_child(int32_t child_type) override;

    // The layout of a struct type's members read with this section; NotFound
    // for a member list that is not this section's.
    const StructLayout& layout_of(const StructDef& members) const;
    // The same, null when there is none.
    const StructLayout* find_layout(const StructDef& members) const;

protected:
    std::unique_ptr<Chunk> read_child(Cursor& c) override;

private:
    StructLayouts layouts;
};

}  // namespace psf
