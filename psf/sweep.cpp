/*
 * Decodes the items of a sweep section, each holding its data type as an id, and forwards value
 * reading, storage and size requests to the definition that id finds in the file image.
 */
#include "psf/sweep.h"

#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/filecontext.h"
#include "psf/vector.h"
#include "psf/wire.h"

namespace psf {

int64_t DataTypeRef::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    id = read_item_head(c, name.value);
    typedef_id = c.i32();
    properties.deserialize(c);
    return c.offset() - start;
}

// Looked up on each call; without a file image this throws NotFound, and so do the forwarding
// methods below.
const DataTypeDef& DataTypeRef::get_datatype() const {
    if (!file_image) throw NotFound();
    return file_image->find_datatype(typedef_id);
}

int64_t DataTypeRef::read_value(void* storage, Cursor& c) const { return get_datatype().read_value(storage, c); }

Storage DataTypeRef::new_storage() const { return get_datatype().new_storage(); }
std::unique_ptr<PSFVector> DataTypeRef::new_vector() const { return get_datatype().new_vector(); }
int32_t DataTypeRef::get_datasize() const { return get_datatype().get_datasize(); }

std::unique_ptr<Chunk> DataTypeRef::make_child(int32_t chunk_type) {
    if (is_property_id(chunk_type)) return std::make_unique<Property>();
    throw IncorrectChunk(chunk_type);
}

std::unique_ptr<Chunk> SweepSection::make_child(int32_t chunk_type) {
    // The item needs the file image to resolve its type id later.
    if (chunk_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeRef>(file_image);
    if (chunk_type == CHUNK_SWEEP_END) return nullptr;
    // Must not return, as no value follows it.
    reject_chunk(chunk_type);
}

}  // namespace psf
