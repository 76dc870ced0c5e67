#include "psf/indexedcontainer.h"

#include <memory>
#include <ostream>

#include "psf/assert.h"
#include "psf/exceptions.h"
#include "psf/wire.h"

namespace psf {

int64_t Index::deserialize(Cursor& c) {
    Cursor at = c;
    Chunk::deserialize(at);
    const int32_t n = at.i32();
    at.skip(n);
    c = at;
    return 8 + int64_t(n);
}

std::ostream& IndexedContainer::print(std::ostream& os) const {
    return print_children(os, "IndexedContainer");
}

int64_t IndexedContainer::deserialize(Cursor& c) {
    const int64_t section_offset = c.offset();
    Chunk::deserialize(c);
    const int32_t section_end = c.i32();
    const int32_t subcontainer_typeid = c.i32();
    KORVEL_ASSERT(subcontainer_typeid == 22);
    const int32_t list_end = c.i32();

    while (c.offset() < int64_t(list_end)) {
        std::unique_ptr<Chunk> child = read_child(c);
        if (!child) break;
        add_child(std::move(child));
    }

    Index().deserialize(c);

    // Sized once: growing the indexes child by child rehashes them over and
    // over, which costs more than the lookups of a large section.
    id_index.reserve(children.size());
    name_index.reserve(children.size());
    int32_t p = 0;
    for (const auto& child : children) {
        id_index[child->get_id()] = child.get();
        name_index[child->get_name()] = p++;
    }
    return int64_t(section_end) - section_offset;
}

const Chunk* IndexedContainer::find_child_by_name(const std::string& name) const {
    const auto found = name_index.find(name);
    if (found == name_index.end()) throw NotFound();
    return children.at(size_t(found->second)).get();
}

const Chunk* IndexedContainer::find_child_by_id(int32_t id) const {
    const auto found = id_index.find(id);
    if (found == id_index.end()) throw NotFound();
    return found->second;
}

int32_t IndexedContainer::get_child_index(const std::string& name) const {
    const auto found = name_index.find(name);
    return found == name_index.end() ? -1 : found->second;
}

}  // namespace psf
