/*
 * Supplies the default behaviour of a chunk and reads containers of chunks from a byte range. A
 * container looks at the next id, lets make_child choose an object for it, and has that object
 * parse itself; the byte count it returns moves the position on. A null from make_child ends the
 * list. The container owns its children, and lookups hand out borrowed pointers.
 */
#include "psf/chunk.h"

#include <memory>
#include <ostream>

#include "psf/exceptions.h"
#include "psf/scalar.h"
#include "psf/vector.h"
#include "psf/wire.h"

namespace psf {

Chunk::~Chunk() = default;

std::ostream& Chunk::print(std::ostream& os) const { return os << "Chunk()"; }

// A chunk_type of -1 accepts whatever id is found. The result counts only the id's 4 bytes.
int64_t Chunk::deserialize(const char* pos, const char* end) {
    const int32_t id = read_int32(pos, end);
    if (chunk_type != -1 && id != chunk_type) throw IncorrectChunk(id);
    return 4;
}

int32_t Chunk::get_id() const { return -1; }

const std::string& Chunk::get_name() const { throw NotImplemented(); }

Storage Chunk::new_storage() const { return Storage(nullptr, [](void*) {}); }

std::unique_ptr<PSFScalar> Chunk::new_scalar() const { return nullptr; }

std::unique_ptr<PSFVector> Chunk::new_vector() const { return nullptr; }

int32_t Chunk::get_datasize() const { return 0; }

std::ostream& operator<<(std::ostream& os, const Chunk& chunk) { return chunk.print(os); }

Container::~Container() {
    for (auto& child : children) child.reset();
}

std::unique_ptr<Chunk> Container::make_child(int32_t) { return nullptr; }

std::vector<std::string> Container::get_child_names() const {
    std::vector<std::string> result;
    result.reserve(children.size());
    for (const auto& child : children) result.push_back(child->get_name());
    return result;
}

void Container::add_child(std::unique_ptr<const Chunk> child) { children.push_back(std::move(child)); }

// With duplicate names the first child added wins. A child that keeps the default get_name throws
// if the search reaches it.
const Chunk* Container::find_child_by_name(const std::string& name) const {
    for (const auto& child : children) {
        if (child->get_name() == name) return child.get();
    }
    return nullptr;
}

const Chunk* Container::find_child_by_id(int32_t id) const {
    for (const auto& child : children) {
        if (child->get_id() == id) return child.get();
    }
    return nullptr;
}

std::unique_ptr<Chunk> Container::read_child(const char*& pos, const char* end) {
    const int32_t id = read_int32(pos, end);
    std::unique_ptr<Chunk> child = make_child(id);
    if (!child) {
        // The id that ended the list is consumed too, so pos stands just after it.
        advance(pos, end, 4);
        return nullptr;
    }
    // The child reads its id again, so pos must still point at the id here.
    advance(pos, end, child->deserialize(pos, end));
    return child;
}

std::ostream& Container::print_children(std::ostream& os, const char* label) const {
    os << label << "(";
    for (const auto& child : children) {
        child->print(os);
        os << " ";
    }
    return os << ")";
}

std::ostream& SimpleContainer::print(std::ostream& os) const { return print_children(os, "SimpleContainer"); }

int64_t SimpleContainer::deserialize(const char* section_start, int32_t section_file_offset,
                                     const char* end) {
    Chunk::deserialize(section_start, end);
    const uint32_t end_offset = uint32_t(read_int32(section_start + 4, end));
    const char* pos = section_start + 8;
    // The stored end counts from the start of the file, not of the section: with a section at 100
    // and an end of 160, children are read while fewer than 60 bytes, the 8-byte header included,
    // are used.
    while (int64_t(section_file_offset) + (pos - section_start) < int64_t(end_offset)) {
        std::unique_ptr<Chunk> child = read_child(pos, end);
        if (!child) break;
        add_child(std::move(child));
    }
    return pos - section_start;
}

}  // namespace psf
