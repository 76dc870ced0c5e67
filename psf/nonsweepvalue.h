// The non-swept value section (section 4 of a file without sweeps).
//
// An indexed container of value chunks, each checked completely at open (by
// decoding it); a struct value and properties are then kept as their bytes
// and decoded again when asked for:
//   0  16      4  id      8  name (string, s bytes)      8+s  typedef_id
//   12+s  the value, encoded as its type prescribes (v bytes)
//   12+s+v  properties, up to the first word that is not a property id
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "psf/chunk.h"
#include "psf/datatype.h"
#include "psf/filecontext.h"
#include "psf/indexedcontainer.h"
#include "psf/propertyblock.h"
#include "psf/scalar.h"

namespace psf {

class NonSweepValue : public Chunk {
public:
    // `arena`: where the value keeps, instead of their decoded objects, the
    // bytes of a struct value and of its properties (the section's, which
    // outlives the value); null: the objects are kept.
    explicit NonSweepValue(const FileContext* context, std::vector<char>* arena_arg = nullptr)
        : arena(arena_arg), file_image(context) {}
    ~NonSweepValue() override;

    // Checks and decodes the value and its properties, as the format says.
    int64_t deserialize(Cursor& c) override;
    const std::string& get_name() const override { return name; }

    // Kept as bytes, the value and the properties are decoded on first use
    // and stay; several threads may ask at once.
    const PSFScalar* get_value() const;
    int32_t get_typedef_id() const { return typedef_id; }
    // The properties that follow the value (an empty block when none does).
    const PropertyBlock& get_properties() const;
    // Calls `f` with what get_value and get_properties give; what is kept as
    // bytes and not decoded yet is decoded for the call only, so that a walk
    // over every value holds one value's objects at a time.
    void with_decoded(const std::function<void(const PSFScalar*, const PropertyBlock&)>& f) const;

private:
    // A large section holds millions of values, most of them without
    // properties: a value holds its name as a plain string and a block only
    // when properties follow it.
    void release_value();
    // The kept bytes decoded again: the value, then (when `props`) the properties.
    std::unique_ptr<PSFScalar> decode_kept(std::unique_ptr<PropertyBlock>* props) const;
    bool kept_as_bytes() const { return slice_length > 0; }

    int32_t id = 0;
    int32_t typedef_id = 0;
    bool value_in_room = false;
    bool has_properties = false;
    // The kept bytes in the arena: from the value to the word after its
    // properties (the word that ends their run).
    uint32_t slice_begin = 0;
    uint32_t slice_length = 0;
    std::string name;
    // The decoded value, owned: a number is made in `room`, inside the value
    // itself, which spares a section of millions of numbers as many
    // allocations; a struct is made apart.
    mutable std::atomic<PSFScalar*> value{nullptr};
    alignas(DataTypeDef::PLAIN_SCALAR_ALIGN) unsigned char room[DataTypeDef::PLAIN_SCALAR_ROOM];
    mutable std::atomic<PropertyBlock*> properties{nullptr};
    std::vector<char>* arena;
    const FileContext* file_image;
};

class ValueSectionNonSweep : public IndexedContainer {
public:
    explicit ValueSectionNonSweep(const FileContext* context) : file_image(context) {}

    std::unique_ptr<Chunk> make_child(int32_t child_type) override;

    // Lookups by signal name; NotFound when no value has the name.
    const PSFScalar* get_value(const std::string& name) const;
    int32_t get_value_typedef_id(const std::string& name) const;
    const PropertyBlock& get_value_properties(const std::string& name) const;
    // Every value in file order as the lookup by its name finds it (for a
    // name that appears twice, the later value both times), without a lookup
    // when the names are distinct.
    void visit_values(const std::function<void(const NonSweepValue&)>& visit) const;

private:
    const NonSweepValue& find_value(const std::string& name) const;

    const FileContext* file_image;
    // The bytes of the struct values and of the properties, which the values
    // keep instead of their objects until someone asks for them.
    std::vector<char> arena;
};

}  // namespace psf
