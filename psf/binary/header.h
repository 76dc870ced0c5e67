// The header section (section 0): a simple container of properties ended by
// its end offset or the id 1, which it also holds in a property block for
// lookups by name.
#pragma once

#include <cstdint>
#include <memory>

#include "psf/binary/chunk.h"
#include "psf/model/propertyblock.h"

namespace psf {

// Names of the header properties that the reader itself looks up.
extern const char* const PROP_SWEEPS;        // "PSF sweeps"
extern const char* const PROP_SWEEP_POINTS;  // "PSF sweep points"
extern const char* const PROP_WINDOW_SIZE;   // "PSF window size"
extern const char* const PROP_TRACES;        // "PSF traces"

class HeaderSection : public SimpleContainer {
public:
    HeaderSection() { chunk_type = CHUNK_SECTION; }

    std::unique_ptr<Chunk> make_child(int32_t child_type) override;
    int64_t deserialize(Cursor& c) override;

    const PropertyBlock& get_properties() const { return properties; }

private:
    PropertyBlock properties;
};

}  // namespace psf
