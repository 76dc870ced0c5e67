// Indexed containers: the type, trace and non-swept value sections.
//
// Byte layout (offsets from the section's first byte, big-endian int32):
//   0  chunk-type id (21; the non-swept value section accepts any)
//   4  section end: absolute offset of the first byte after the section
//   8  id of the inner list, 22
//  12  list end: absolute offset of the first byte after the children
//  16  the children, up to the list end
//      then an index chunk: id 19, byte count N, N bytes of entries
// The stored index is stepped over; lookups by id and by name go through hash
// indexes built from the children once they are read.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "psf/binary/chunk.h"
#include "psf/model/nameindex.h"

namespace psf {

class IndexedContainer : public Container, public BinaryContainer {
public:
    std::ostream& print(std::ostream& os) const override;
    // The child of that name (the last one stored); NotFound when none.
    const Chunk* find_child_by_name(const std::string& name) const override;
    // The child of that id (the last one stored); NotFound when none.
    const Chunk* find_child_by_id(int32_t id) const override;
    // Reads the section at the cursor (whose offsets are absolute offsets in
    // the file) up to and including the index chunk; returns section end -
    // the section's offset.
    int64_t deserialize(Cursor& c) override;
    // Position of the named child in the children, or -1.
    virtual int32_t get_child_index(const std::string& name) const;
    // For a file still being written, whose end words may be placeholders
    // (zero, or past what is there): the children run up to the index
    // chunk, wherever the list end points, and deserialize returns the
    // length up to the index chunk's end.
    void set_open_ended(bool value) { open_ended = value; }

protected:
    // Whether no two children share a name: then every child is the one its
    // name finds.
    bool has_distinct_names() const { return distinct_names == children.size(); }

private:
    void index_names();

    std::unordered_map<int32_t, const Chunk*> id_index;
    // The children by name (psf/model/nameindex.h), over their own names.
    NameIndex by_name;
    size_t distinct_names = 0;
    bool open_ended = false;
};

// What follows an indexed section's chunk id: the offset where the section
// ends, the type of its list of children (22) and the offset where that list
// ends. Read by every section laid out so, whatever keeps its children.
struct IndexedSectionHead {
    int32_t section_end;
    int32_t list_end;
};
IndexedSectionHead read_indexed_section_head(Cursor& c);

// The index chunk that follows the children: id 19, N, N bytes of entries,
// which are stepped over.
class Index : public Chunk, public BinaryChunk {
public:
    Index() { chunk_type = CHUNK_INDEX; }
    int64_t deserialize(Cursor& c) override;
};

// The trace section's index has 16-byte entries where the others have 8, but
// it is stepped over in the same way: the same class.
using TraceIndex = Index;

}  // namespace psf
