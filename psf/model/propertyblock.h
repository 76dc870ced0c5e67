// Properties and property blocks.
//
// A property chunk is an id (33 string, 34 int32, 35 double), a name string
// and the value. Type definitions, typed references and non-swept values end
// with a run of properties that stops at the first word that is not a
// property id; the header section (psf/binary/header.h) is nothing but properties.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psf/binary/chunk.h"
#include "psf/model/scalar.h"

namespace psf {

class Property : public Chunk {
public:
    Property() = default;
    // A copy has chunk type -1, the source's name and a clone of its value;
    // a copy of a property without a value has an empty name and no value.
    Property(const Property& other);
    // Moving keeps the value object itself (the block's list relies on it).
    Property(Property&& other) noexcept;
    Property& operator=(const Property&) = delete;

    std::ostream& print(std::ostream& os) const override;
    int64_t deserialize(Cursor& c) override;
    const std::string& get_name() const override { return name.value; }
    const PSFScalar* get_value() const { return value.get(); }

    PSFScalarT<std::string> name;
    std::unique_ptr<PSFScalar> value;
};

class PropertyBlock {
public:
    PropertyBlock() = default;
    PropertyBlock(const PropertyBlock&) = delete;
    PropertyBlock& operator=(const PropertyBlock&) = delete;
    virtual ~PropertyBlock();

    // Reads a run of property chunks; the id that ends it is not consumed.
    // Adds a property as the last of the list, its value the one its name
    // answers; the list keeps `prop` itself (moved), the map a clone.
    void add_property(Property&& prop);
    void add_property(const Property& prop);
    // The value mapped to `name`; PropertyNotFound when there is none.
    const PSFScalar* get_property(const std::string& name) const;
    bool has_property(const std::string& name) const;
    const std::map<std::string, PSFScalar*>& get_property_map() const { return property_map; }
    const std::vector<Property>& get_property_list() const { return property_list; }

private:
    std::vector<Property> property_list;
    // Name to the latest clone of that name's value; the clones are owned by
    // `clones` (a clone that a later property of the same name replaced stays
    // there, unreachable, until the block goes: never more than the list).
    std::map<std::string, PSFScalar*> property_map;
    std::vector<std::unique_ptr<PSFScalar>> clones;
};

}  // namespace psf
