/*
 * Turns the header section's chunks into Property children and, once the base class has read them,
 * adds each one to the block that answers lookups by name.
 */
#include "psf/binary/header.h"

namespace psf {

const char* const PROP_SWEEPS = "PSF sweeps";
const char* const PROP_SWEEP_POINTS = "PSF sweep points";
const char* const PROP_WINDOW_SIZE = "PSF window size";
const char* const PROP_TRACES = "PSF traces";

std::unique_ptr<Chunk> HeaderSection::make_child(int32_t child_type) {
    if (is_property_id(child_type)) return std::make_unique<Property>();
    if (child_type == CHUNK_HEADER_END) return nullptr;
    reject_chunk(child_type);
}

int64_t HeaderSection::deserialize(Cursor& c) {
    const int64_t count = SimpleContainer::deserialize(c);
    // The unchecked cast relies on make_child creating nothing but Property.
    for (const auto& ichild : children) properties.add_property(static_cast<const Property&>(*ichild));
    return count;
}

}  // namespace psf
