/*
 * Reads a typed reference and answers for its type through the definition. Reading stores only the
 * definition's id; get_datatype resolves it on each call.
 */
#include "psf/binary/datatyperef.h"

#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/decode.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"

namespace psf {

int64_t DataTypeRef::deserialize(Cursor& c) {
    const int64_t start = c.offset();
    id = read_item_head(*this, c, name.value);
    typedef_id = c.i32();
    // Peeks at the word after the last property to find the end, so four readable bytes must
    // follow.
    read_properties(properties, c);
    return c.offset() - start;
}

const DataTypeDef& DataTypeRef::get_datatype() const {
    if (!file_image) throw NotFound();
    return file_image->find_datatype(typedef_id);
}

int64_t DataTypeRef::read_value(void* storage, Cursor& c) const {
    // Qualified because this member's name hides the free function.
    return psf::read_value(get_datatype(), storage, c);
}

Storage DataTypeRef::new_storage() const { return get_datatype().new_storage(); }
std::unique_ptr<PSFVector> DataTypeRef::new_vector() const { return get_datatype().new_vector(); }
int32_t DataTypeRef::get_datasize() const { return get_datatype().get_datasize(); }

std::unique_ptr<Chunk> DataTypeRef::make_child(int32_t child_type) {
    if (is_property_id(child_type)) return std::make_unique<Property>();
    throw IncorrectChunk(child_type);
}

}  // namespace psf
