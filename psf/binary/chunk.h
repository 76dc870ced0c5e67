// The chunk framework.
//
// Everything below the section table of a PSF file is a tree of chunks: a
// 4-byte chunk-type id followed by fields whose layout depends on the id.
// A chunk object is created empty, read once by `deserialize` through a
// cursor over the in-memory file image, and is read-only afterwards.
// `deserialize` reads from the cursor's position, leaves the cursor after
// what it read and returns the chunk's length in bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace psf {

class Cursor;
class PSFScalar;
class PSFVector;

// Storage for one value of some data type, typed only by the chunk that made
// it; the deleter knows the type, so the storage is released correctly.
using Storage = std::unique_ptr<void, void (*)(void*)>;

template <typename T, typename... Args>
Storage make_storage(Args&&... args) {
    return Storage(new T(std::forward<Args>(args)...),
                   [](void* p) { std::default_delete<T>()(static_cast<T*>(p)); });
}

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

class Chunk {
public:
    Chunk() = default;
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    virtual ~Chunk();

    virtual std::ostream& print(std::ostream& os) const;
    // Checks the id at the position against `chunk_type` (-1 accepts any) and consumes it.
    virtual int64_t deserialize(Cursor& c);
    virtual int32_t get_id() const;
    virtual const std::string& get_name() const;
    // New objects for one value of the chunk's data type, owned by the caller;
    // empty for chunks that have no data type.
    virtual Storage new_storage() const;
    virtual std::unique_ptr<PSFScalar> new_scalar() const;
    virtual std::unique_ptr<PSFVector> new_vector() const;
    virtual int32_t get_datasize() const;

    int32_t chunk_type = -1;

protected:
    // The head of a named item (a type definition, typed reference, value or
    // group): the chunk id, checked as deserialize checks it, the item's id
    // and its name, which goes to `name`. Returns the id.
    int32_t read_item_head(Cursor& c, std::string& name);
};

std::ostream& operator<<(std::ostream& os, const Chunk& chunk);

// Writes the "Incorrect chunk: " line of a section factory and throws
// IncorrectChunk with the id.
[[noreturn]] void reject_chunk(int32_t chunk_type);

// A chunk that owns child chunks, in the order in which they were read.
class Container : public Chunk {
public:
    using Children = std::vector<std::unique_ptr<const Chunk>>;

    // Releases the children in the order in which they were read.
    ~Container() override;

    // Creates an empty child for an id met in the data, or null to end the list.
    virtual std::unique_ptr<Chunk> make_child(int32_t child_type);
    virtual std::vector<std::string> get_child_names() const;
    virtual void add_child(std::unique_ptr<const Chunk> child);
    // First child whose name equals `name` byte for byte; null when none does.
    virtual const Chunk* find_child_by_name(const std::string& name) const;
    // First child whose id equals `id`; null when none does.
    virtual const Chunk* find_child_by_id(int32_t id) const;

    const Children& get_children() const { return children; }

protected:
    // Reads the id at the position, lets make_child create the child and the
    // child read itself. Returns the child (not yet added) or null, in which
    // case the id alone was consumed.
    std::unique_ptr<Chunk> read_child(Cursor& c);
    // "<label>(", each child's text form followed by a space, ")".
    std::ostream& print_children(std::ostream& os, const char* label) const;

    Children children;
};

// A section-level container whose children run up to an end offset:
//   0  chunk-type id    4  end: absolute offset of the first byte after it
//   8  children, one chunk after another
// The cursor's offsets are absolute offsets in the file.
class SimpleContainer : public Container {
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
