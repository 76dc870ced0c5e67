/*
 * Gives tree elements their default answers and lets a container own, search and print its
 * children. An element that overrides nothing has id -1, empty value objects and size 0, and
 * throws when asked for its name. Lookups and printing walk the children in the order they were
 * added, through those same virtual methods.
 */
#include "psf/model/tree.h"

#include <memory>
#include <ostream>

#include "psf/base/exceptions.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"

namespace psf {

Chunk::~Chunk() = default;

std::ostream& Chunk::print(std::ostream& os) const { return os << "Chunk()"; }

int32_t Chunk::get_id() const { return -1; }

const std::string& Chunk::get_name() const { throw NotImplemented(); }

Storage Chunk::new_storage() const {
    return Storage(nullptr, [](void*) {});
}

std::unique_ptr<PSFScalar> Chunk::new_scalar() const { return nullptr; }

std::unique_ptr<PSFVector> Chunk::new_vector() const { return nullptr; }

int32_t Chunk::get_datasize() const { return 0; }

std::ostream& operator<<(std::ostream& os, const Chunk& chunk) { return chunk.print(os); }

Container::~Container() {
    // A vector's own destructor promises no order for its elements, so they are released here one
    // by one, first to last.
    for (auto& child : children) child.reset();
}

std::vector<std::string> Container::get_child_names() const {
    std::vector<std::string> result;
    result.reserve(children.size());
    for (const auto& child : children) result.push_back(child->get_name());
    return result;
}

void Container::add_child(std::unique_ptr<const Chunk> child) { children.push_back(std::move(child)); }

const Chunk* Container::find_child_by_name(const std::string& name) const {
    for (const auto& child : children) {
        // A child that keeps the default get_name throws here, which ends the search even if a
        // later child would match.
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

std::ostream& Container::print_children(std::ostream& os, const char* label) const {
    os << label << "(";
    for (const auto& child : children) {
        child->print(os);
        os << " ";
    }
    return os << ")";
}

}  // namespace psf
