// Typed references: sweep parameters, traces and group members.
//
// A typed reference (chunk 16) names a quantity and the id of its type
// definition without defining the type again:
//   0  16      4  id      8  name (string, s bytes)      8+s  typedef_id
//   12+s  properties, up to the first word that is not a property id
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "psf/binary/chunk.h"
#include "psf/binary/filecontext.h"
#include "psf/model/propertyblock.h"
#include "psf/model/scalar.h"

namespace psf {

class DataTypeDef;

class DataTypeRef : public Container, public BinaryContainer {
public:
    explicit DataTypeRef(const FileContext* context) : file_image(context) { chunk_type = CHUNK_TYPED_ITEM; }

    int64_t deserialize(Cursor& c) override;
    int32_t get_id() const override { return id; }
    const std::string& get_name() const override { return name.value; }
    Storage new_storage() const override;
    std::unique_ptr<PSFVector> new_vector() const override;
    int32_t get_datasize() const override;
    std::unique_ptr<Chunk> make_child(int32_t child_type) override;

    // The referenced definition, looked up in the type section on every call;
    // NotFound when the file has no type section or no definition of that id.
    const DataTypeDef& get_datatype() const;
    int64_t read_value(void* storage, Cursor& c) const;
    int32_t get_typedef_id() const { return typedef_id; }
    // The properties stored with the reference itself (not its type's).
    const PropertyBlock& get_properties() const { return properties; }

private:
    int32_t id = 0;
    PSFScalarT<std::string> name;
    int32_t typedef_id = 0;
    PropertyBlock properties;
    const FileContext* file_image;
};

}  // namespace psf
