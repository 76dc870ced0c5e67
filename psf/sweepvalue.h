// The swept value section (section 4 of a file with sweeps).
//
// Section head: 21, end offset. Two layouts follow.
//
// Simple: one point record per sweep point, back to back:
//   16, id of the sweep parameter, the parameter's value (v bytes), then the
//   trace area (record_size bytes): the top-level traces in order, each 8
//   skipped bytes and its value (d bytes) - a trace whose type's "key" is
//   "sweep" takes no room - and each group 8 skipped bytes and its members'
//   values.
//
// Windowed (the header has "PSF window size" W; "PSF traces" is T): a zero
// pad chunk (20, size z, z bytes), then blocks until the points add up to
// "PSF sweep points": 16, a count word whose low 16 bits are m, m parameter
// values, then T windows of W bytes. The k-th member trace (across all groups)
// owns window k; its m values lie back to back at the end of the window.
//
// Opening reads only the framing and computes where each trace lies; every
// query makes one forward pass over the points, jumping straight to the
// wanted traces, and never reads outside the section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "psf/chunk.h"
#include "psf/filecontext.h"
#include "psf/scalar.h"
#include "psf/wire.h"

namespace psf {

class DataTypeDef;
class PSFVector;

// The values read by one query: the parameter's values and one vector per
// trace of the filter, in filter order. It owns them until they are taken.
class SweepValue : public Chunk, public std::vector<std::unique_ptr<PSFVector>> {
public:
    SweepValue() { chunk_type = CHUNK_TYPED_ITEM; }
    ~SweepValue() override;

    const std::string& get_name() const override { return name.value; }
    // Reads `npoints` points starting at the position of `data`, never past
    // its end; leaves `data` after them and returns the bytes consumed.
    virtual int64_t read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                                const std::vector<const Chunk*>& filter);
    // The parameter's values: looked at, or taken over by the caller.
    const PSFVector* get_param_values() const { return param_values.get(); }
    std::unique_ptr<PSFVector> take_param_values() { return std::move(param_values); }
    // Whether read_points decodes the parameter's values (on by default);
    // queries that would drop them switch it off.
    void set_read_param_values(bool read) { read_param_values = read; }
    // Whether read_points keeps only the first and the last point of each
    // filtered trace. Every point's framing is checked all the same, so the
    // query fails exactly where the full one fails.
    void set_ends_only(bool ends) { ends_only = ends; }

protected:
    bool decodes_params(const DataTypeDef& paramdef) const;

    PSFScalarT<std::string> name;
    std::unique_ptr<PSFVector> param_values;
    bool read_param_values = true;
    bool ends_only = false;
};

class SweepValueSimple : public SweepValue {
public:
    int64_t read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                        const std::vector<const Chunk*>& filter) override;
};

class SweepValueWindowed : public SweepValue {
public:
    int64_t read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                        const std::vector<const Chunk*>& filter) override;

private:
    void reserve_for_blocks(int64_t remaining, int64_t n, int64_t m, int64_t block_bytes, bool with_params);
};

// Zero padding: 20, size z, z bytes.
class ZeroPad : public Chunk {
public:
    ZeroPad() { chunk_type = CHUNK_ZERO_PAD; }
    int64_t deserialize(Cursor& c) override;
};

class ValueSectionSweep : public Chunk {
public:
    explicit ValueSectionSweep(const FileContext* file_image);

    // Reads the section's framing at the cursor (whose offsets are absolute
    // offsets in the file); returns end offset - the section's offset.
    int64_t deserialize(Cursor& c) override;

    // New vectors, owned by the caller.
    std::unique_ptr<PSFVector> get_sweep_values() const;
    std::unique_ptr<PSFVector> get_trace_values(const std::string& name) const;
    // The values of several traces from one pass over the points, in the
    // order of `names`; the same vectors as one get_trace_values per name.
    std::vector<std::unique_ptr<PSFVector>> get_trace_values(const std::vector<std::string>& names) const;
    // Like get_trace_values(names), but each vector holds only the trace's
    // first and last point (one point when it has one, none when it has none).
    std::vector<std::unique_ptr<PSFVector>> get_trace_ends(const std::vector<std::string>& names) const;
    std::unique_ptr<SweepValue> read_values(const std::vector<const Chunk*>& filter) const;

    // Offset of a trace in a point record's (or block's) trace area; NotFound when none.
    int32_t get_trace_offset(int32_t trace_id) const;
    int32_t get_record_size() const { return record_size; }
    bool is_windowed() const { return windowed; }

private:
    std::unique_ptr<SweepValue> new_sweep_value() const;
    void read_points(SweepValue& values, const std::vector<const Chunk*>& filter) const;
    // The filtered traces' vectors, without the parameter's values.
    std::vector<std::unique_ptr<PSFVector>> read_traces(const std::vector<const Chunk*>& filter,
                                                        bool ends_only = false) const;
    std::vector<const Chunk*> find_traces(const std::vector<std::string>& names) const;
    void compute_offsets_simple();
    void compute_offsets_windowed();

    const FileContext* file_image;
    int32_t record_size = 0;
    std::unordered_map<int32_t, int32_t> trace_offsets;
    // From the first point to the end of the section: no query reads past it.
    Cursor data;
    bool windowed;
};

}  // namespace psf
