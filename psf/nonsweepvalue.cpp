#include "psf/nonsweepvalue.h"

#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/filecontext.h"
#include "psf/wire.h"

namespace psf {

int64_t NonSweepValue::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    id = read_item_head(c, name);
    typedef_id = c.i32();

    if (!file_image) throw NotFound();
    const DataTypeDef& datatype = file_image->find_datatype(typedef_id);
    release_value();
    value = datatype.new_scalar_in(room);
    value_in_room = value != nullptr;
    if (!value) value = datatype.new_scalar().release();
    datatype.read_value(value->value_ptr(), c);
    // The run of properties ends at the first word that is not a property id;
    // that word must be there even when no property comes.
    if (is_property_id(c.peek_i32())) {
        properties = std::make_unique<PropertyBlock>();
        properties->deserialize(c);
    }
    return c.offset() - start;
}

NonSweepValue::~NonSweepValue() { release_value(); }

void NonSweepValue::release_value() {
    if (value_in_room)
        value->~PSFScalar();
    else
        delete value;
    value = nullptr;
    value_in_room = false;
}

const PropertyBlock& NonSweepValue::get_properties() const {
    static const PropertyBlock none;
    return properties ? *properties : none;
}

std::unique_ptr<Chunk> ValueSectionNonSweep::make_child(int32_t child_type) {
    if (child_type == CHUNK_TYPED_ITEM) return std::make_unique<NonSweepValue>(file_image);
    reject_chunk(child_type);
}

const NonSweepValue& ValueSectionNonSweep::find_value(const std::string& name) const {
    return static_cast<const NonSweepValue&>(*find_child_by_name(name));
}

const PSFScalar* ValueSectionNonSweep::get_value(const std::string& name) const {
    return find_value(name).get_value();
}

int32_t ValueSectionNonSweep::get_value_typedef_id(const std::string& name) const {
    return find_value(name).get_typedef_id();
}

const PropertyBlock& ValueSectionNonSweep::get_value_properties(const std::string& name) const {
    return find_value(name).get_properties();
}

void ValueSectionNonSweep::visit_values(const std::function<void(const NonSweepValue&)>& visit) const {
    const bool distinct = has_distinct_names();
    for (const auto& child : children) {
        const auto& value = static_cast<const NonSweepValue&>(*child);
        visit(distinct ? value : find_value(value.get_name()));
    }
}

}  // namespace psf
