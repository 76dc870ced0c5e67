#include "psf/indexedcontainer.h"

#include <memory>
#include <ostream>

#include "psf/assert.h"
#include "psf/exceptions.h"
#include "psf/wire.h"

namespace psf {

namespace {

// id 19, then N bytes of entries that are stepped over.
int64_t skip_index(Chunk& index, const char* pos, const char* end) {
    index.Chunk::deserialize(pos, end);
    const int32_t n = read_int32(pos + 4, end);
    require_bytes(pos + 8, end, n);
    return 8 + int64_t(n);
}

}  // namespace

int64_t Index::deserialize(const char* pos, const char* end) { return skip_index(*this, pos, end); }
int64_t TraceIndex::deserialize(const char* pos, const char* end) { return skip_index(*this, pos, end); }

std::ostream& IndexedContainer::print(std::ostream& os) const {
    return print_children(os, "IndexedContainer");
}

int64_t IndexedContainer::deserialize(const char* section_start, int32_t section_file_offset,
                                      const char* end) {
    Chunk::deserialize(section_start, end);
    const int32_t section_end = read_int32(section_start + 4, end);
    const int32_t subcontainer_typeid = read_int32(section_start + 8, end);
    KORVEL_ASSERT(subcontainer_typeid == 22);
    const int32_t list_end = read_int32(section_start + 12, end);

    const char* pos = section_start + 16;
    while (int64_t(section_file_offset) + (pos - section_start) < int64_t(list_end)) {
        std::unique_ptr<Chunk> child = read_child(pos, end);
        if (!child) break;
        add_child(std::move(child));
    }

    if (has_trace_index())
        TraceIndex().deserialize(pos, end);
    else
        Index().deserialize(pos, end);

    // Sized once: growing the indexes child by child rehashes them over and
    // over, which costs more than the lookups of a large section.
    id_index.reserve(children.size());
    name_index.reserve(children.size());
    int32_t p = 0;
    for (const auto& child : children) {
        id_index[child->get_id()] = child.get();
        name_index[child->get_name()] = p++;
    }
    return int64_t(section_end) - section_file_offset;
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
