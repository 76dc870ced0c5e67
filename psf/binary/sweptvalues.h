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
//
// The points come either from the whole file in memory or, through a
// positional byte source, straight from the file: a query then reads only
// what it needs (the simple layout's records in large sequential reads; the
// windowed layout's block heads and the wanted traces' runs), through the
// same checks. A read that those small buffers cannot decide (InvalidFileError,
// whose offset would count in the buffer, not the file) is made again over
// the whole file, so a query fails exactly as it does on the file in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "psf/binary/chunk.h"
#include "psf/binary/cursor.h"
#include "psf/binary/filecontext.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"

namespace psf {

class ByteSource;
class DataTypeDef;
class PSFVector;
class ValueSectionSweep;
class WordArray;
struct WordLoan;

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
    // The same points, [begin, end) of the file behind `source` (absolute
    // offsets: `begin` the first point, `end` the section's end), read with
    // positional reads. Throws what read_points throws, except that a failed
    // bounds check may throw InvalidFileError with an offset that does not
    // count in the file: the caller then reads again over the whole file.
    virtual void read_points_from(const ByteSource& source, int64_t begin, int64_t end, int npoints,
                                  const FileContext* file_image, const std::vector<const Chunk*>& filter);
    // Drops whatever a failed read appended.
    void reset();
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
    // Where read_points_from decodes the filtered traces (one array per
    // filter entry, of its vector's word size) when several threads read the
    // query at once; the vectors then stay empty. Any other query, which
    // would walk the points, is left undone: filled() tells which happened.
    void set_destinations(std::vector<WordArray*> arrays) { destinations = std::move(arrays); }
    // The same for the parameter's values (a query that decodes them).
    void set_param_destination(WordArray* array) { param_destination = array; }
    // Whether a query with destinations is read into them even where it is
    // too small to share among threads: one thread then reads it the way
    // several would.
    void set_destinations_always(bool always) { destinations_always = always; }
    bool filled() const { return destinations_filled; }

protected:
    bool decodes_params(const DataTypeDef& paramdef) const;
    // Storage for trace j of `n` values, of `word` bytes each: its array, or
    // else its vector sized to n.
    unsigned char* trace_storage(size_t j, int64_t n, int64_t word);

    PSFScalarT<std::string> name;
    std::unique_ptr<PSFVector> param_values;
    bool read_param_values = true;
    bool ends_only = false;
    std::vector<WordArray*> destinations;
    WordArray* param_destination = nullptr;
    bool destinations_filled = false;
    bool destinations_always = false;

    bool has_destinations() const { return !destinations.empty() || param_destination; }
    // Whether a query that threads_for gives `threads` is read at once (by
    // them, or by one thread into destinations regardless) rather than
    // walked.
    bool reads_at_once(int threads) const {
        return threads >= 2 || (destinations_always && has_destinations());
    }
};

class SweepValueSimple : public SweepValue {
public:
    int64_t read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                        const std::vector<const Chunk*>& filter) override;
    void read_points_from(const ByteSource& source, int64_t begin, int64_t end, int npoints,
                          const FileContext* file_image, const std::vector<const Chunk*>& filter) override;
};

class SweepValueWindowed : public SweepValue {
public:
    int64_t read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                        const std::vector<const Chunk*>& filter) override;
    void read_points_from(const ByteSource& source, int64_t begin, int64_t end, int npoints,
                          const FileContext* file_image, const std::vector<const Chunk*>& filter) override;

private:
    bool read_blocks_in_parallel(const ValueSectionSweep& section, const ByteSource& source, int64_t begin,
                                 int64_t end, int64_t n, int64_t window, int64_t trace_area_size,
                                 int64_t param_size, bool with_params, const std::vector<int64_t>& offsets,
                                 const std::vector<int64_t>& datasizes, bool whole_blocks);
    void append_ends_or_run(PSFVector& vec, const Cursor& at, int64_t s, int64_t count, int64_t n,
                            int64_t datasize) const;
    void reserve_for_blocks(int64_t remaining, int64_t n, int64_t m, int64_t block_bytes, bool with_params);
};

// Zero padding: 20, size z, z bytes.
class ZeroPad : public Chunk, public BinaryChunk {
public:
    ZeroPad() { chunk_type = CHUNK_ZERO_PAD; }
    int64_t deserialize(Cursor& c) override;
};

class ValueSectionSweep : public Chunk, public BinaryChunk {
public:
    explicit ValueSectionSweep(const FileContext* file_image);

    // Reads the section's framing at the cursor (whose offsets are absolute
    // offsets in the file); returns end offset - the section's offset.
    int64_t deserialize(Cursor& c) override;
    // The same framing for a file whose points stay behind `source`: `c`
    // holds the file's bytes from 0 at least up to the section's first 16
    // bytes (or the file's end), `file_length` is the whole file's. Queries
    // then read their points from `source`, which outlives the section.
    // Throws InvalidFileError when these bytes cannot decide; the caller then
    // parses the whole file instead.
    void deserialize_framing(Cursor& c, int64_t file_length, const ByteSource* source);

    // The points of a file its writer has not finished (psf/binary/
    // prefixwalk.h): `npoints` complete points in [begin, end) of `source`,
    // whatever the header promises; set again as the file grows.
    void set_prefix(int64_t begin, int64_t end, int64_t npoints, const ByteSource* source);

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
    // The values of several traces of plain words (double or int32), in the
    // order of `names`, decoded straight into arrays of their own, where the
    // points stay in the file and several threads read them at once (a large
    // query, plain records or blocks alike). Empty, with nothing decided,
    // when the query is not one of those: the caller then asks
    // get_trace_values, which answers (or fails) as always. A name that does
    // not resolve throws as there. `loans`: none, or memory lent for each
    // name (WordLoan). A query that lends memory is read into it however
    // small it is: its caller has the memory ready and shares out its own
    // work (many files at once), so one thread reads it the way several
    // would, rather than into vectors that the caller would copy. `sweep`,
    // when not null, gets the parameter's values of the same pass.
    std::vector<std::unique_ptr<WordArray>> get_trace_words(const std::vector<std::string>& names,
                                                            const std::vector<WordLoan>& loans,
                                                            WordArray* sweep) const;
    // The sweep parameter's values the same way: null, with nothing decided,
    // where get_sweep_values must answer.
    std::unique_ptr<WordArray> get_sweep_words() const;
    // Points [first, first + count) of plain-word traces (double or int32)
    // and, when `sweep` is not null, of a plain-word sweep parameter, as
    // doubles into outs[k][0, count) and sweep[0, count), read where they lie
    // in the file: the records, or per block the head and the runs, that hold
    // them. False, with nothing read, where the points are not behind a
    // positional source or a value is not a plain word; std::out_of_range for
    // points outside the sweep; InvalidFileError where the records or blocks
    // are not where the section's framing puts them.
    bool read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count, double* sweep,
                        const std::vector<double*>& outs) const;

    // Offset of a trace in a point record's (or block's) trace area; NotFound when none.
    int32_t get_trace_offset(int32_t trace_id) const;
    int32_t get_record_size() const { return record_size; }
    bool is_windowed() const { return windowed; }

    // The simple layout's record framing (every record starts with 16, the
    // chunk id of a typed item), checked once per section by the first query
    // that walks every record; later queries only gather their columns.
    // `first_bad` is the index of the first record whose head is wrong
    // (`npoints` when none) and `bad_id` its word; false while unknown.
    bool known_framing(int64_t& first_bad, int32_t& bad_id) const;
    void set_framing(int64_t first_bad, int32_t bad_id) const;
    // The windowed layout's blocks, once every head has been read where a
    // block of the first block's size puts it and found as the walk finds
    // it: the points per block (0 while unknown). Later queries read only
    // the runs they want.
    int64_t known_block_points() const { return block_points.load(std::memory_order_acquire); }
    void set_block_points(int64_t m) const { block_points.store(m, std::memory_order_release); }

private:
    // The header's point count, or the prefix's complete points.
    int point_count() const;
    std::unique_ptr<SweepValue> new_sweep_value() const;
    void read_points(SweepValue& values, const std::vector<const Chunk*>& filter) const;
    // The filtered traces' vectors, without the parameter's values.
    std::vector<std::unique_ptr<PSFVector>> read_traces(const std::vector<const Chunk*>& filter,
                                                        bool ends_only = false) const;
    std::vector<const Chunk*> find_traces(const std::vector<std::string>& names) const;
    bool read_into(SweepValue& values, const std::vector<const Chunk*>& filter) const;
    // Every trace's place in a record (simple) or in a block's trace area
    // (windowed), from the trace section; once per section.
    void compute_offsets();
    void compute_offsets_simple();
    void compute_offsets_windowed();

    const FileContext* file_image;
    int32_t record_size = 0;
    std::unordered_map<int32_t, int32_t> trace_offsets;
    // From the first point to the end of the section: no query reads past it.
    Cursor data;
    bool windowed;
    // Where the points are read from when they are not in memory, and their
    // absolute place in the file.
    const ByteSource* source = nullptr;
    int64_t points_begin = 0;
    int64_t points_end = 0;
    // The framing once checked: -1 while unknown, else first_bad. Written
    // once by whichever query gets there first (each computes the same
    // value); bad_id is stored before it and read after it.
    mutable std::atomic<int64_t> framing{-1};
    mutable std::atomic<int32_t> framing_bad_id{0};
    mutable std::atomic<int64_t> block_points{0};
    int64_t prefix_points = -1;  // -1: the header's count
};

}  // namespace psf
