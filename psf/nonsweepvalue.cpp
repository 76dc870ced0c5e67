#include "psf/nonsweepvalue.h"

#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/file.h"
#include "psf/wire.h"

namespace psf {

int64_t NonSweepValue::deserialize(const char* pos, const char* end) {
    const char* p = pos;
    advance(p, end, Chunk::deserialize(p, end));
    id = take_int32(p, end);
    advance(p, end, read_string(p, end, name));
    typedef_id = take_int32(p, end);

    if (!file_image) throw NotFound();
    const DataTypeDef& datatype = file_image->find_datatype(typedef_id);
    value = datatype.new_scalar();
    advance(p, end, datatype.read_value(value->value_ptr(), p, end));
    // The run of properties ends at the first word that is not a property id;
    // that word must be there even when no property comes.
    if (is_property_id(read_int32(p, end))) {
        properties = std::make_unique<PropertyBlock>();
        advance(p, end, properties->deserialize(p, end));
    }
    return p - pos;
}

const PropertyBlock& NonSweepValue::get_properties() const {
    static const PropertyBlock none;
    return properties ? *properties : none;
}

std::unique_ptr<Chunk> ValueSectionNonSweep::make_child(int32_t chunk_type) {
    if (chunk_type == CHUNK_TYPED_ITEM) return std::make_unique<NonSweepValue>(file_image);
    reject_chunk(chunk_type);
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
