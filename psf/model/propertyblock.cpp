#include "psf/model/propertyblock.h"

#include <iostream>
#include <memory>

#include "psf/base/debug_assert.h"
#include "psf/base/exceptions.h"

namespace psf {

Property::Property(const Property& other) : Chunk() {
    if (other.value) {
        name.value = other.name.value;
        value = other.value->clone();
    }
}

Property::Property(Property&& other) noexcept
    : Chunk(), name(std::move(other.name)), value(std::move(other.value)) {
    chunk_type = other.chunk_type;
}

std::ostream& Property::print(std::ostream& os) const {
    os << "Property(";
    name.print(os);
    os << ",";
    if (value) value->print(os);
    return os << ")";
}

namespace {

// Room for one more element, growing geometrically.
template <typename T>
void room_for_one(std::vector<T>& v) {
    if (v.size() == v.capacity()) v.reserve(v.empty() ? 1 : 2 * v.size());
}

}  // namespace

PropertyBlock::~PropertyBlock() = default;

void PropertyBlock::add_property(Property&& prop) {
    // The list keeps the property that was read (a move keeps its value
    // object); only the map's own clone is made.
    std::unique_ptr<PSFScalar> clone(prop.value ? prop.value->clone() : nullptr);
    room_for_one(clones);  // the push_backs below cannot throw
    room_for_one(property_list);
    property_map[prop.get_name()] = clone.get();
    clones.push_back(std::move(clone));
    property_list.push_back(std::move(prop));
}

void PropertyBlock::add_property(const Property& prop) {
    std::unique_ptr<PSFScalar> clone(prop.value ? prop.value->clone() : nullptr);
    clones.reserve(clones.size() + 1);  // the push_back below cannot throw
    property_list.push_back(prop);
    property_map[prop.get_name()] = clone.get();
    clones.push_back(std::move(clone));
}

const PSFScalar* PropertyBlock::get_property(const std::string& name) const {
    const auto found_prop_iter = property_map.find(name);
    if (found_prop_iter == property_map.end()) throw PropertyNotFound(name);
    KORVEL_ASSERT(found_prop_iter->second != NULL);
    return found_prop_iter->second;
}

bool PropertyBlock::has_property(const std::string& name) const { return property_map.count(name) != 0; }

}  // namespace psf
