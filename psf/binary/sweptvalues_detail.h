// What the swept-values section and its two layouts (simple: one record per
// point; windowed: blocks of points, one run per trace) share: the checks of
// a point's head, the traces a query wants resolved to their places, and the
// plain-word runs that both layouts swap straight into their vectors.
#pragma once

#include <cstdint>
#include <vector>

namespace psf {

class Chunk;
class Cursor;
class DataTypeDef;
class DataTypeRef;
class FileContext;
class PSFVector;
class ValueSectionSweep;

namespace swept_detail {

// The sweep parameter whose values every point carries: child 0 of the sweep section.
const DataTypeRef& sweep_parameter(const FileContext& file_image);

// The chunk id that starts every point record and every block.
void check_record_header(const Cursor& at);

int32_t checked_int32(int64_t value);

// One filtered trace, resolved once per query.
struct Wanted {
    const DataTypeDef* type;
    int32_t offset;
    int32_t datasize;
};

std::vector<Wanted> resolve(const ValueSectionSweep& section, const std::vector<const Chunk*>& filter);

// The storage of a vector of plain words (double or int) that a block's run
// is swapped straight into, and the size of one word; null for other types.
unsigned char* word_storage(PSFVector& vec, int64_t& size);

bool is_word_vector(const PSFVector& vec);

// `count` words of `size` bytes, checked by the cursor, to `dst` in host order.
void swap_run(const Cursor& at, int64_t count, int64_t size, unsigned char* dst);

// How many threads share `bytes` bytes in `reads` reads: one per few
// megabytes or few hundred reads, at most one per processor and eight.
int threads_for(int64_t bytes, int64_t reads);

}  // namespace swept_detail
}  // namespace psf
