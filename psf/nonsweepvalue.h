// The non-swept value section (section 4 of a file without sweeps).
//
// An indexed container of value chunks, decoded completely at open:
//   0  16      4  id      8  name (string, s bytes)      8+s  typedef_id
//   12+s  the value, encoded as its type prescribes (v bytes)
//   12+s+v  properties, up to the first word that is not a property id
#pragma once

#include <memory>

#include "psf/chunk.h"
#include "psf/filecontext.h"
#include "psf/indexedcontainer.h"
#include "psf/propertyblock.h"
#include "psf/scalar.h"

namespace psf {


class NonSweepValue : public Chunk {
public:
    explicit NonSweepValue(const FileContext* file_image) : file_image(file_image) {}

    int64_t deserialize(Cursor& c) override;
    const std::string& get_name() const override { return name.value; }

    const PSFScalar* get_value() const { return value.get(); }
    int32_t get_typedef_id() const { return typedef_id; }
    const PropertyBlock& get_properties() const { return properties; }

private:
    int32_t id = 0;
    PSFScalarT<std::string> name;
    int32_t typedef_id = 0;
    std::unique_ptr<PSFScalar> value;
    PropertyBlock properties;
    const FileContext* file_image;
};

class ValueSectionNonSweep : public IndexedContainer {
public:
    explicit ValueSectionNonSweep(const FileContext* file_image) : file_image(file_image) {}

    std::unique_ptr<Chunk> make_child(int32_t chunk_type) override;

    // Lookups by signal name; NotFound when no value has the name.
    const PSFScalar* get_value(const std::string& name) const;
    int32_t get_value_typedef_id(const std::string& name) const;
    const PropertyBlock& get_value_properties(const std::string& name) const;

private:
    const NonSweepValue& find_value(const std::string& name) const;

    const FileContext* file_image;
};

}  // namespace psf
