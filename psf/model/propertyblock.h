// Properties and property blocks.
//
// A property is a name and a value (a string, an int32 or a double); its
// kind (chunk_type) is the binary form's property id: 33 string, 34 int32,
// 35 double. Type definitions, typed references and non-swept values carry
// a block of properties; the header section is nothing but properties. Both
// forms fill them: the binary one in psf/binary/decode.h, the text one from
// its tokens.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psf/model/scalar.h"
#include "psf/model/tree.h"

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
