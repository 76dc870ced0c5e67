// The tree that a file's contents form once they are read: elements (type
// definitions, their member lists, properties, references, sections), each
// with a kind, an id, a name and, for those that have a data type, the
// objects that hold one of its values; containers own child elements in the
// order in which they were read.
//
// Both forms build the same tree: the binary form reads each element from
// its chunk (psf/binary/chunk.h), the text form from its tokens. Nothing
// here knows either form's bytes; an element is read-only once built.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace psf {

class PSFScalar;
class PSFVector;

// Storage for one value of some data type, typed only by the element that
// made it; the deleter knows the type, so the storage is released correctly.
using Storage = std::unique_ptr<void, void (*)(void*)>;

template <typename T, typename... Args>
Storage make_storage(Args&&... args) {
    return Storage(new T(std::forward<Args>(args)...),
                   [](void* p) { std::default_delete<T>()(static_cast<T*>(p)); });
}

class Chunk {
public:
    Chunk() = default;
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    virtual ~Chunk();

    virtual std::ostream& print(std::ostream& os) const;
    virtual int32_t get_id() const;
    virtual const std::string& get_name() const;
    // New objects for one value of the element's data type, owned by the
    // caller; empty for elements that have no data type.
    virtual Storage new_storage() const;
    virtual std::unique_ptr<PSFScalar> new_scalar() const;
    virtual std::unique_ptr<PSFVector> new_vector() const;
    virtual int32_t get_datasize() const;

    // The element's kind, as the binary form numbers its chunks (-1: any).
    int32_t chunk_type = -1;
};

std::ostream& operator<<(std::ostream& os, const Chunk& chunk);

// An element that owns child elements, in the order in which they were read.
class Container : public Chunk {
public:
    using Children = std::vector<std::unique_ptr<const Chunk>>;

    // Releases the children in the order in which they were read.
    ~Container() override;

    virtual std::vector<std::string> get_child_names() const;
    virtual void add_child(std::unique_ptr<const Chunk> child);
    // First child whose name equals `name` byte for byte; null when none does.
    virtual const Chunk* find_child_by_name(const std::string& name) const;
    // First child whose id equals `id`; null when none does.
    virtual const Chunk* find_child_by_id(int32_t id) const;

    const Children& get_children() const { return children; }

protected:
    // "<label>(", each child's text form followed by a space, ")".
    std::ostream& print_children(std::ostream& os, const char* label) const;

    Children children;
};

}  // namespace psf
