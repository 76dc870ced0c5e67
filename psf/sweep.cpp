#include "psf/sweep.h"

#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/file.h"
#include "psf/vector.h"
#include "psf/wire.h"

namespace psf {

int64_t DataTypeRef::deserialize(const char* pos, const char* end) {
    const char* p = pos;
    advance(p, end, Chunk::deserialize(p, end));
    id = take_int32(p, end);
    advance(p, end, name.deserialize(p, end));
    typedef_id = take_int32(p, end);
    advance(p, end, properties.deserialize(p, end));
    return p - pos;
}

const DataTypeDef& DataTypeRef::get_datatype() const {
    if (!file_image) throw NotFound();
    return file_image->find_datatype(typedef_id);
}

int64_t DataTypeRef::read_value(void* storage, const char* pos, const char* end) const {
    return get_datatype().read_value(storage, pos, end);
}

Storage DataTypeRef::new_storage() const { return get_datatype().new_storage(); }
std::unique_ptr<PSFVector> DataTypeRef::new_vector() const { return get_datatype().new_vector(); }
int32_t DataTypeRef::get_datasize() const { return get_datatype().get_datasize(); }

std::unique_ptr<Chunk> DataTypeRef::make_child(int32_t chunk_type) {
    if (is_property_id(chunk_type)) return std::make_unique<Property>();
    throw IncorrectChunk(chunk_type);
}

std::unique_ptr<Chunk> SweepSection::make_child(int32_t chunk_type) {
    if (chunk_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeRef>(file_image);
    if (chunk_type == CHUNK_SWEEP_END) return nullptr;
    reject_chunk(chunk_type);
}

}  // namespace psf
