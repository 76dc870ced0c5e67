#include "psf/binary/chunk.h"

#include <iostream>
#include <memory>
#include <ostream>

#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"

namespace psf {

Chunk::~Chunk() = default;

std::ostream& Chunk::print(std::ostream& os) const { return os << "Chunk()"; }

int64_t Chunk::deserialize(Cursor& c) {
    const int32_t id = c.peek_i32();
    if (chunk_type != -1 && id != chunk_type) throw IncorrectChunk(id);
    c.skip(4);
    return 4;
}

int32_t Chunk::read_item_head(Cursor& c, std::string& name) {
    Chunk::deserialize(c);
    const int32_t id = c.i32();
    name = c.str();
    return id;
}

int32_t Chunk::get_id() const { return -1; }

const std::string& Chunk::get_name() const { throw NotImplemented(); }

Storage Chunk::new_storage() const {
    return Storage(nullptr, [](void*) {});
}

std::unique_ptr<PSFScalar> Chunk::new_scalar() const { return nullptr; }

std::unique_ptr<PSFVector> Chunk::new_vector() const { return nullptr; }

int32_t Chunk::get_datasize() const { return 0; }

std::ostream& operator<<(std::ostream& os, const Chunk& chunk) { return chunk.print(os); }

void reject_chunk(int32_t chunk_type) {
    if (diagnostics_on()) std::cerr << "Incorrect chunk: " << chunk_type << std::endl;
    throw IncorrectChunk(chunk_type);
}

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

std::unique_ptr<Chunk> Container::read_child(Cursor& c) {
    std::unique_ptr<Chunk> child = make_child(c.peek_i32());
    if (!child) {
        c.skip(4);
        return nullptr;
    }
    // Read through a copy: a child that fails leaves the position where it was.
    Cursor at = c;
    child->deserialize(at);
    c = at;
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

int64_t SimpleContainer::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    Chunk::deserialize(c);
    const uint32_t end_offset = uint32_t(c.i32());
    while (open_ended || c.offset() < int64_t(end_offset)) {
        std::unique_ptr<Chunk> child = read_child(c);
        if (!child) break;
        add_child(std::move(child));
    }
    return c.offset() - start;
}

}  // namespace psf
