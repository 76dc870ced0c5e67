/*
 * Reads a tree of chunks through a cursor. SimpleContainer::deserialize loops over read_child,
 * which gets an empty element from make_child for the id ahead and passes it to read_chunk to be
 * filled by the reader for its kind. A null from make_child ends the list.
 */
#include "psf/binary/chunk.h"

#include <iostream>
#include <memory>
#include <ostream>
#include <typeinfo>

#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/decode.h"
#include "psf/model/propertyblock.h"

namespace psf {

int64_t read_chunk_id(const Chunk& chunk, Cursor& c) {
    // Peeked first, so a mismatch throws with the cursor still on the id.
    const int32_t id = c.peek_i32();
    if (chunk.chunk_type != -1 && id != chunk.chunk_type) throw IncorrectChunk(id);
    c.skip(4);
    return 4;
}

int32_t read_item_head(const Chunk& chunk, Cursor& c, std::string& name) {
    read_chunk_id(chunk, c);
    const int32_t id = c.i32();
    name = c.str();
    return id;
}

void reject_chunk(int32_t chunk_type) {
    if (diagnostics_on()) std::cerr << "Incorrect chunk: " << chunk_type << std::endl;
    throw IncorrectChunk(chunk_type);
}

BinaryChunk::~BinaryChunk() = default;

int64_t read_chunk(Chunk& chunk, Cursor& c) {
    // Tested first: a Property is no BinaryChunk, so otherwise only its id would be consumed.
    if (typeid(chunk) == typeid(Property)) return read_property(static_cast<Property&>(chunk), c);
    if (auto* own = dynamic_cast<BinaryChunk*>(&chunk)) return own->deserialize(c);
    return read_chunk_id(chunk, c);
}

std::unique_ptr<Chunk> BinaryContainer::make_child(int32_t) { return nullptr; }

std::unique_ptr<Chunk> BinaryContainer::read_child(Cursor& c) {
    std::unique_ptr<Chunk> child = make_child(c.peek_i32());
    if (!child) {
        c.skip(4);
        return nullptr;
    }
    // Read through a copy: a child that fails leaves the position where it was.
    Cursor at = c;
    read_chunk(*child, at);
    c = at;
    return child;
}

std::ostream& SimpleContainer::print(std::ostream& os) const { return print_children(os, "SimpleContainer"); }

int64_t SimpleContainer::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    read_chunk_id(*this, c);
    // Unsigned keeps ends from 2 GiB up positive: 0x80000000 gives 2147483648, not a negative
    // bound that stops the loop at once.
    const uint32_t end_offset = uint32_t(c.i32());
    while (open_ended || c.offset() < int64_t(end_offset)) {
        std::unique_ptr<Chunk> child = read_child(c);
        // read_child has consumed the terminating id, so the returned length includes it.
        if (!child) break;
        add_child(std::move(child));
    }
    return c.offset() - start;
}

}  // namespace psf
