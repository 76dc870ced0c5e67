/*
 * Reads a section of children framed by a head and an index chunk, then builds its own id and name
 * indexes over those children. The children are read first and indexed last, so lookups find
 * nothing until deserialize has finished, and children changed afterwards leave the indexes stale.
 */
#include "psf/binary/indexedcontainer.h"

#include <memory>
#include <ostream>

#include "psf/base/debug_assert.h"
#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"

namespace psf {

// Works on a copy of the cursor and stores it back last, so a read that throws leaves the caller's
// cursor at the chunk's start.
int64_t Index::deserialize(Cursor& c) {
    Cursor at = c;
    read_chunk_id(*this, at);
    const int32_t n = at.i32();
    at.skip(n);
    c = at;
    return 8 + int64_t(n);
}

std::ostream& IndexedContainer::print(std::ostream& os) const {
    return print_children(os, "IndexedContainer");
}

IndexedSectionHead read_indexed_section_head(Cursor& c) {
    const int32_t section_end = c.i32();
    const int32_t subcontainer_typeid = c.i32();
    KORVEL_ASSERT(subcontainer_typeid == 22);
    const int32_t list_end = c.i32();
    return {section_end, list_end};
}

int64_t IndexedContainer::deserialize(Cursor& c) {
    const int64_t section_offset = c.offset();
    read_chunk_id(*this, c);
    const auto [section_end, list_end] = read_indexed_section_head(c);

    while (open_ended ? c.peek_i32() != CHUNK_INDEX : c.offset() < int64_t(list_end)) {
        std::unique_ptr<Chunk> child = read_child(c);
        if (!child) break;
        add_child(std::move(child));
    }

    Index().deserialize(c);

    // The id index is not sized for every child: the non-swept values, the
    // largest sections by far, all share the id -1. The name index is sized
    // once for them all.
    for (const auto& child : children) id_index[child->get_id()] = child.get();
    index_names();
    // The stored end decides the length, not the cursor: a section at 100 whose end word is 500
    // returns 400.
    if (open_ended) return c.offset() - section_offset;
    return int64_t(section_end) - section_offset;
}

void IndexedContainer::index_names() {
    distinct_names = by_name.build(children.size(),
                                   [&](size_t p) -> const std::string& { return children[p]->get_name(); });
}

int32_t IndexedContainer::get_child_index(const std::string& name) const {
    return int32_t(
        by_name.find(name, [&](size_t p) -> const std::string& { return children[p]->get_name(); }));
}

const Chunk* IndexedContainer::find_child_by_name(const std::string& name) const {
    // The qualified call bypasses any override of this virtual method, because the result must be
    // a position in children.
    const int32_t position = IndexedContainer::get_child_index(name);
    if (position < 0) throw NotFound();
    return children.at(size_t(position)).get();
}

const Chunk* IndexedContainer::find_child_by_id(int32_t id) const {
    const auto found = id_index.find(id);
    if (found == id_index.end()) throw NotFound();
    return found->second;
}

}  // namespace psf
