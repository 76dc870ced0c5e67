#include "psf/indexedcontainer.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

#include "psf/debug_assert.h"
#include "psf/exceptions.h"
#include "psf/wire.h"

namespace psf {

namespace {

size_t hash_name(std::string_view name) { return std::hash<std::string_view>()(name); }

}  // namespace

int64_t Index::deserialize(Cursor& c) {
    // Reading moves a copy, so a throw part way leaves the caller's cursor at the chunk's start.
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

    // The id index is not sized for every child: the non-swept values, the
    // largest sections by far, all share the id -1. The name index is sized
    // once for them all.
    for (const auto& child : children) id_index[child->get_id()] = child.get();
    index_names();
    return int64_t(section_end) - section_offset;
}

// At most half the slots are taken, so a probe ends soon at an empty slot. A
// later child of a name takes the earlier one's slot.
void IndexedContainer::index_names() {
    name_slots.clear();
    distinct_names = 0;
    if (children.empty()) return;
    size_t capacity = 2;
    while (capacity < 2 * children.size()) capacity *= 2;
    name_slots.assign(capacity, NameSlot{-1, 0});
    const size_t mask = capacity - 1;
    for (size_t p = 0; p < children.size(); ++p) {
        const std::string& name = children[p]->get_name();
        const size_t h = hash_name(name);
        size_t i = h & mask;
        for (;; i = (i + 1) & mask) {
            NameSlot& slot = name_slots[i];
            if (slot.position < 0) {
                ++distinct_names;
                break;
            }
            if (slot.hash == uint32_t(h) && children[size_t(slot.position)]->get_name() == name) break;
        }
        name_slots[i] = NameSlot{int32_t(p), uint32_t(h)};
    }
}

int32_t IndexedContainer::get_child_index(const std::string& name) const {
    if (name_slots.empty()) return -1;
    const size_t h = hash_name(name);
    const size_t mask = name_slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const NameSlot& slot = name_slots[i];
        if (slot.position < 0) return -1;
        if (slot.hash == uint32_t(h) && children[size_t(slot.position)]->get_name() == name)
            return slot.position;
    }
}

const Chunk* IndexedContainer::find_child_by_name(const std::string& name) const {
    // The qualified call keeps to this class's index even where a derived class overrides
    // get_child_index.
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
