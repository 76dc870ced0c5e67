// What a section may ask of the file it belongs to.
//
// Typed references, traces, groups and the value sections read their types,
// a few header integers and sibling sections while they are read or queried.
// They keep a non-owning pointer to this interface, which the file image
// implements, so that no section depends on the file image itself: bytes
// flow one way, from the image down into its sections.
#pragma once

#include <cstdint>

namespace psf {

class DataTypeDef;
class PropertyBlock;
class SweepSection;
class TraceSection;
class TypeSection;
class ValueSectionSweep;

class FileContext {
public:
    virtual ~FileContext();

    // The header section's properties.
    virtual const PropertyBlock& get_header_block() const = 0;
    // A header property as an integer; PropertyNotFound when it is absent.
    virtual int32_t get_header_int(const char* name) const = 0;
    // The type definition of that id; NotFound when the file has no type
    // section or no definition of that id.
    virtual const DataTypeDef& find_datatype(int32_t typedef_id) const = 0;
    // The sibling sections, or null when the file has none.
    virtual const TypeSection* get_type_section() const = 0;
    virtual const SweepSection* get_sweep_section() const = 0;
    virtual const TraceSection* get_trace_section() const = 0;
    virtual const ValueSectionSweep* get_value_section_sweep() const = 0;
};

}  // namespace psf
