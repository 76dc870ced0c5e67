/*
 * Maps a child's chunk id in the sweep section to a new object.
 */
#include "psf/binary/sweep.h"

#include "psf/model/propertyblock.h"

namespace psf {

std::unique_ptr<Chunk> SweepSection::make_child(int32_t child_type) {
    if (child_type == CHUNK_TYPED_ITEM) return std::make_unique<DataTypeRef>(file_image);
    if (child_type == CHUNK_SWEEP_END) return nullptr;
    // This call must not return: no return value follows.
    reject_chunk(child_type);
}

}  // namespace psf
