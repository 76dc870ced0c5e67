// The non-swept value section (section 4 of a file without sweeps).
//
// An indexed container of value chunks, decoded completely at open:
//   0  16      4  id      8  name (string, s bytes)      8+s  typedef_id
//   12+s  the value, encoded as its type prescribes (v bytes)
//   12+s+v  properties, up to the first word that is not a property id
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "psf/chunk.h"
#include "psf/datatype.h"
#include "psf/filecontext.h"
#include "psf/indexedcontainer.h"
#include "psf/propertyblock.h"
#include "psf/scalar.h"

namespace psf {

class NonSweepValue : public Chunk {
public:
    explicit NonSweepValue(const FileContext* context) : file_image(context) {}
    ~NonSweepValue() override;

    int64_t deserialize(Cursor& c) override;
    const std::string& get_name() const override { return name; }

    const PSFScalar* get_value() const { return value; }
    int32_t get_typedef_id() const { return typedef_id; }
    // The properties that follow the value (an empty block when none does).
    const PropertyBlock& get_properties() const;

private:
    // A large section holds millions of values, most of them without
    // properties: a value holds its name as a plain string and a block only
    // when properties follow it.
    void release_value();

    int32_t id = 0;
    int32_t typedef_id = 0;
    bool value_in_room = false;
    std::string name;
    // The decoded value, owned: a number is made in `room`, inside the value
    // itself, which spares a section of millions of numbers as many
    // allocations; a struct is made apart.
    PSFScalar* value = nullptr;
    alignas(DataTypeDef::PLAIN_SCALAR_ALIGN) unsigned char room[DataTypeDef::PLAIN_SCALAR_ROOM];
    std::unique_ptr<PropertyBlock> properties;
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
};

}  // namespace psf
