// The non-swept value section (section 4 of a file without sweeps).
//
// An indexed container of value chunks:
//   0  16      4  id      8  name (string, s bytes)      8+s  typedef_id
//   12+s  the value, encoded as its type prescribes (v bytes)
//   12+s+v  properties, up to the first word that is not a property id
//
// The open checks every chunk completely, with the same checks, in the same
// order and failing at the same offsets as decoding it would, but keeps only
// where each chunk lies in the file's bytes, which the image keeps: a large
// section holds millions of values, and most callers copy each out once (the
// exports) or ask for a few by name. A value and its properties are decoded
// when a query asks for them, once, and kept for every later caller; a walk
// over the values (ValueView) decodes only what its caller asks for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "psf/binary/chunk.h"
#include "psf/binary/filecontext.h"
#include "psf/binary/valuebytes.h"
#include "psf/model/image.h"
#include "psf/model/nameindex.h"

namespace psf {

class DataTypeDef;
class PropertyBlock;
class PSFScalar;
class ValueView;
class Cursor;

// Where one checked value chunk lies in the file's bytes, and its type.
struct NonSweepValue {
    uint32_t chunk_at = 0;     // offset of the chunk's first byte (its chunk id)
    uint32_t name_length = 0;  // the name's bytes, which start at chunk_at + 12
    const DataTypeDef* type = nullptr;

    // Checks the value chunk at the cursor (from its chunk id on, which is
    // not checked) as decoding it would, and records where it lies; the
    // cursor moves past it. `context` finds its type definition; `likely`,
    // when it has the chunk's typedef id, spares the lookup. Returns the
    // chunk's length.
    int64_t check(Cursor& c, const FileContext* context, const DataTypeDef* likely = nullptr);

    int64_t name_at() const { return int64_t(chunk_at) + 12; }
    // The first byte of the value, after the name's filler and the typedef id.
    int64_t value_at() const { return name_at() + ((int64_t(name_length) + 3) & ~int64_t(3)) + 4; }
};

class ValueSectionNonSweep : public Chunk, public BinaryChunk {
public:
    explicit ValueSectionNonSweep(const FileContext* context) : file_image(context), bytes_reader(context) {}
    ~ValueSectionNonSweep() override;

    // Reads the section at the cursor, whose bytes are the whole file and
    // must outlive the section (offsets count from the file's first byte):
    //   0  chunk-type id (any)   4  section end   8  22   12  list end
    //  16  the value chunks, up to the list end; then the index chunk
    //      (id 19, byte count N, N bytes), stepped over.
    // Returns section end - the section's offset.
    int64_t deserialize(Cursor& c) override;

    // The values' names in file order (a name stored twice is listed twice).
    std::vector<std::string> get_child_names() const;
    size_t size() const { return values.size(); }

    // Lookups by signal name (the later value of a name stored twice);
    // NotFound when no value has the name. The objects are made on the first
    // query of the name and stay, the same for every caller and thread.
    const PSFScalar* get_value(const std::string& name) const;
    int32_t get_value_typedef_id(const std::string& name) const;
    const DataTypeDef& get_value_type(const std::string& name) const;
    const PropertyBlock& get_value_properties(const std::string& name) const;

    // Every value in file order as the lookup by its name finds it (for a
    // name that appears twice, the later value both times), without a lookup
    // when the names are distinct. `transient`: the caller copies each entry
    // out during its call, so what no query has decoded yet is decoded for
    // that call only; otherwise it is decoded and kept, as a query keeps it.
    void visit_entries(const std::function<void(const SignalEntry&)>& visit, bool transient) const;
    // The same walk, each value as a view of its bytes.
    void visit_views(const std::function<void(const ValueView&)>& visit) const;
    // The view of the value that the lookup by `name` finds; false when none.
    bool view_of(const std::string& name, const std::function<void(const ValueView&)>& visit) const;

private:
    // Position of the value that `name` finds, or -1.
    int64_t find_position(std::string_view name) const;
    size_t find_value(const std::string& name) const;  // NotFound when none
    std::string_view name_of(size_t position) const;
    ValueView view_at(size_t position) const;
    void index_names();
    const PSFScalar* value_at(size_t position) const;
    const PropertyBlock& properties_at(size_t position) const;
    bool has_properties(size_t position) const;
    // What the queries have decoded, or null.
    const PSFScalar* decoded_value(size_t position) const;
    const PropertyBlock* decoded_properties(size_t position) const;

    const FileContext* file_image;
    // What the views of the values read their bytes with.
    BinaryValueBytes bytes_reader;
    const char* file_begin = nullptr;
    const char* file_end = nullptr;
    std::vector<NonSweepValue> values;
    // The values by name (psf/model/nameindex.h), over the names in the file's
    // bytes.
    NameIndex by_name;
    bool distinct_names = true;

    // What the queries by name decoded, by position; the objects stay while
    // the section lives. `decoded_any` lets a walk skip the lock while
    // nothing has been asked for.
    mutable std::mutex decoded_mutex;
    mutable std::unordered_map<size_t, std::unique_ptr<PSFScalar>> decoded;
    mutable std::unordered_map<size_t, std::unique_ptr<PropertyBlock>> decoded_props;
    mutable std::atomic<bool> decoded_any{false};
};

}  // namespace psf
