// The chunk framework of the binary form.
//
// Everything below the section table of a PSF file is a tree of chunks: a
// 4-byte chunk-type id followed by fields whose layout depends on the id.
// Each chunk becomes an element of the model's tree (psf/model/tree.h),
// created empty and read once through a cursor over the in-memory file
// image, read-only afterwards. The chunk classes of this form read
// themselves (BinaryChunk::deserialize); the model's own elements (type
// definitions, properties) are read by the functions that fill them
// (psf/binary/decode.h, psf/binary/typesection.h). Reading starts at the
// cursor's position, leaves the cursor after what it read and returns the
// chunk's length in bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "psf/model/tree.h"

namespace psf {

class Cursor;

// One numbering covers every chunk in the file.
enum ChunkTypeId : int32_t {
    CHUNK_HEADER_END = 1,     // ends the header's property list
    CHUNK_SWEEP_END = 3,      // ends the sweep-parameter list
    CHUNK_TYPED_ITEM = 16,    // type definition, typed reference, value, point record
    CHUNK_GROUP = 17,         // group of traces
    CHUNK_STRUCT_END = 18,    // ends a struct's member list
    CHUNK_INDEX = 19,         // index after the children of an indexed container
    CHUNK_ZERO_PAD = 20,      // zero padding in a swept value section
    CHUNK_SECTION = 21,       // start of a section
    CHUNK_SUBCONTAINER = 22,  // inner list of an indexed container
    CHUNK_PROP_STRING = 33,
    CHUNK_PROP_INT = 34,
    CHUNK_PROP_DOUBLE = 35,
};

// Property ids form the closed range 33..35.
inline bool is_property_id(int32_t id) { return id > 32 && id <= CHUNK_PROP_DOUBLE; }

// Checks the id at the position against `chunk`'s chunk_type (-1 accepts
// any) and consumes it: what every chunk's reading begins with. Returns 4.
int64_t read_chunk_id(const Chunk& chunk, Cursor& c);

// The head of a named item (a type definition, typed reference, value or
// group): the chunk id, checked as read_chunk_id checks it, the item's id
// and its name, which goes to `name`. Returns the id.
int32_t read_item_head(const Chunk& chunk, Cursor& c, std::string& name);

// Writes the "Incorrect chunk: " line of a section factory and throws
// IncorrectChunk with the id.
[[noreturn]] void reject_chunk(int32_t chunk_type);

// The binary form's side of a chunk class: it reads itself from the bytes.
class BinaryChunk {
public:
    virtual ~BinaryChunk();
    virtual int64_t deserialize(Cursor& c) = 0;
};

// Reads `chunk` at the cursor as its kind is read: a property by
// read_property, a chunk class of this form by its own deserialize, any
// other element by its chunk id alone.
int64_t read_chunk(Chunk& chunk, Cursor& c);

// The binary side of a container: the factory of its children by the ids
// met in the data, and the reading of one child.
class BinaryContainer : public BinaryChunk {
public:
    // Creates an empty child for an id met in the data, or null to end the list.
    virtual std::unique_ptr<Chunk> make_child(int32_t child_type);

protected:
    // Reads the id at the position, lets make_child create the child and
    // reads it (read_chunk). Returns the child (not yet added) or null, in
    // which case the id alone was consumed.
    virtual std::unique_ptr<Chunk> read_child(Cursor& c);
};

// A section-level container whose children run up to an end offset:
//   0  chunk-type id    4  end: absolute offset of the first byte after it
//   8  children, one chunk after another
// The cursor's offsets are absolute offsets in the file.
class SimpleContainer : public Container, public BinaryContainer {
public:
    std::ostream& print(std::ostream& os) const override;
    int64_t deserialize(Cursor& c) override;
    // For a file still being written, whose end word may be a placeholder
    // (zero, or past what is there): the children run up to the word that
    // ends the list, wherever the end word points.
    void set_open_ended(bool value) { open_ended = value; }

private:
    bool open_ended = false;
};

}  // namespace psf
