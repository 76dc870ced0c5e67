#include "psf/sweepvalue.h"

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "psf/bytesource.h"
#include "psf/datatype.h"
#include "psf/debug_assert.h"
#include "psf/exceptions.h"
#include "psf/filecontext.h"
#include "psf/header.h"
#include "psf/sweep.h"
#include "psf/trace.h"
#include "psf/vector.h"
#include "psf/visit.h"
#include "psf/wire.h"
#include "psf/workerpool.h"

namespace psf {

namespace {

// The sweep parameter whose values every point carries: child 0 of the sweep section.
const DataTypeRef& sweep_parameter(const FileContext& file_image) {
    const SweepSection* sweeps = file_image.get_sweep_section();
    if (!sweeps || sweeps->get_children().empty()) throw InvalidFileError();
    return dynamic_cast<const DataTypeRef&>(*sweeps->get_children().front());
}

// The chunk id that starts every point record and every block.
void check_record_header(const Cursor& at) {
    const int32_t id = at.peek_i32();
    if (id != CHUNK_TYPED_ITEM) throw IncorrectChunk(id);
}

int32_t checked_int32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) throw InvalidFileError();
    return int32_t(value);
}

// One filtered trace, resolved once per query.
struct Wanted {
    const DataTypeDef* type;
    int32_t offset;
    int32_t datasize;
};

std::vector<Wanted> resolve(const ValueSectionSweep& section, const std::vector<const Chunk*>& filter) {
    std::vector<Wanted> wanted;
    for (const Chunk* entry : filter) {
        const auto& trace = dynamic_cast<const DataTypeRef&>(*entry);
        const DataTypeDef& type = trace.get_datatype();
        const int32_t offset = section.get_trace_offset(trace.get_id());
        // A value that takes no bytes (a struct of empty structs) lets any
        // number of traces share the same bytes of every record or window, so
        // a dump of such traces would cost the square of the file's size.
        // Such a trace has no values to read: it is refused.
        if (type.get_datasize() <= 0) throw InvalidFileError();
        wanted.push_back({&type, offset, type.get_datasize()});
    }
    return wanted;
}

// The columns that a simple-layout query takes out of every record (the
// parameter, the filtered traces), grouped by element type: a record is then
// read without a virtual call, and, its bytes being checked as a whole, each
// plain value is decoded without a check of its own. `offset` is the value's
// place in the record; every column lies inside the record.
class RecordColumns {
public:
    void add(PSFVector* vec, int64_t offset) {
        visit(*vec, [&](auto& typed) { columns_of(typed).push_back({&typed, offset}); });
    }

    // `bytes`: the record's checked bytes; `record`: a cursor at its first
    // byte, through which structs (whose length varies) read.
    void read(const char* bytes, const Cursor& record) {
        using wire_detail::decode;
        for (const auto& c : int8s) c.first->push_back(decode<signed char>(bytes + c.second));
        for (const auto& c : ints) c.first->push_back(decode<int>(bytes + c.second));
        for (const auto& c : doubles) c.first->push_back(decode<double>(bytes + c.second));
        for (const auto& c : complexes) c.first->push_back(decode<std::complex<double>>(bytes + c.second));
        for (const auto& c : structs) {
            Cursor value = record;
            value.skip(c.second);
            c.first->push_back(c.first->fill_value);
            c.first->back().deserialize(value);
        }
    }

    // Whether every column holds plain values (no struct).
    bool plain() const { return structs.empty(); }
    // Makes room for `n` more values in every (plain) column: in the array
    // `storage` gives for its vector, else at the vector's end; fill() then
    // writes value `i` of those, so that disjoint ranges of records can be
    // read at once.
    template <typename Storage>
    void grow(int64_t n, const Storage& storage) {
        grow_columns(int8s, int8_places, n, storage);
        grow_columns(ints, int_places, n, storage);
        grow_columns(doubles, double_places, n, storage);
        grow_columns(complexes, complex_places, n, storage);
    }
    void fill(const char* bytes, int64_t i) const {
        fill_columns(int8s, int8_places, bytes, i);
        fill_columns(ints, int_places, bytes, i);
        fill_columns(doubles, double_places, bytes, i);
        fill_columns(complexes, complex_places, bytes, i);
    }

private:
    template <typename T>
    using Columns = std::vector<std::pair<PSFVectorT<T>*, int64_t>>;

    template <typename T, typename Storage>
    static void grow_columns(const Columns<T>& columns, std::vector<unsigned char*>& places, int64_t n,
                             const Storage& storage) {
        places.clear();
        for (const auto& c : columns) {
            if (unsigned char* own = storage(c.first, n, int64_t(sizeof(T)))) {
                places.push_back(own);
                continue;
            }
            const size_t base = size_t(c.first->size());
            c.first->resize(c.first->size() + uint64_t(n));
            places.push_back(reinterpret_cast<unsigned char*>(c.first->data() + base));
        }
    }
    template <typename T>
    static void fill_columns(const Columns<T>& columns, const std::vector<unsigned char*>& places,
                             const char* bytes, int64_t i) {
        for (size_t k = 0; k < columns.size(); ++k) {
            const T value = wire_detail::decode<T>(bytes + columns[k].second);
            std::memcpy(places[k] + size_t(i) * sizeof(T), &value, sizeof(T));
        }
    }

    Columns<signed char>& columns_of(PSFVectorT<signed char>&) { return int8s; }
    Columns<int>& columns_of(PSFVectorT<int>&) { return ints; }
    Columns<double>& columns_of(PSFVectorT<double>&) { return doubles; }
    Columns<std::complex<double>>& columns_of(PSFVectorT<std::complex<double>>&) { return complexes; }
    Columns<Struct>& columns_of(PSFVectorT<Struct>&) { return structs; }

    Columns<signed char> int8s;
    Columns<int> ints;
    Columns<double> doubles;
    Columns<std::complex<double>> complexes;
    Columns<Struct> structs;
    std::vector<unsigned char*> int8_places, int_places, double_places, complex_places;
};

}  // namespace

namespace {

// The storage of a vector of plain words (double or int) that a block's run
// is swapped straight into, and the size of one word; null for other types.
unsigned char* word_storage(PSFVector& vec, int64_t& size) {
    if (auto* d = dynamic_cast<PSFVectorT<double>*>(&vec)) {
        size = 8;
        return reinterpret_cast<unsigned char*>(d->data());
    }
    if (auto* i = dynamic_cast<PSFVectorT<int>*>(&vec)) {
        size = 4;
        return reinterpret_cast<unsigned char*>(i->data());
    }
    return nullptr;
}

bool is_word_vector(const PSFVector& vec) {
    return dynamic_cast<const PSFVectorT<double>*>(&vec) || dynamic_cast<const PSFVectorT<int>*>(&vec);
}

// `count` words of `size` bytes, checked by the cursor, to `dst` in host order.
void swap_run(const Cursor& at, int64_t count, int64_t size, unsigned char* dst) {
    const char* src = at.span(count * size);
    if (size == 8)
        wire_detail::swap_words64(src, count, dst);
    else
        wire_detail::swap_words32(src, count, dst);
}

// How many threads share `bytes` bytes in `reads` reads: one per few
// megabytes or few hundred reads, at most one per processor and eight.
int threads_for(int64_t bytes, int64_t reads) {
    const int64_t by_size = bytes / (int64_t(2) << 20);
    const int64_t by_reads = reads / 256;
    const int64_t hardware = std::max<int64_t>(1, int64_t(std::thread::hardware_concurrency()));
    return int(std::max<int64_t>(1, std::min({std::max(by_size, by_reads), hardware, int64_t(8)})));
}

}  // namespace

// ---- SweepValue ----------------------------------------------------------------

SweepValue::~SweepValue() = default;

// Plain parameter values can be left out without a trace: their bytes are
// checked all the same. A struct is still decoded, since decoding a member
// can fail on its type.
bool SweepValue::decodes_params(const DataTypeDef& paramdef) const {
    return read_param_values || paramdef.get_type_id() == TYPE_STRUCT;
}

int64_t SweepValue::read_points(Cursor&, const int&, const FileContext*, const std::vector<const Chunk*>&) {
    return 0;
}

void SweepValue::read_points_from(const ByteSource&, int64_t, int64_t, int, const FileContext*,
                                  const std::vector<const Chunk*>&) {}

void SweepValue::reset() {
    clear();
    param_values.reset();
}

unsigned char* SweepValue::trace_storage(size_t j, int64_t n, int64_t word) {
    if (j < destinations.size()) return destinations[j]->allocate(n);
    PSFVector& vec = *(*this)[j];
    vec.reserve(uint64_t(n));
    vec.resize(uint64_t(n));
    return word_storage(vec, word);
}

// Simple layout. Records have a fixed length, so the point count and every
// wanted value's place are checked against the data before anything is
// allocated; then each record is read front to back, as it lies in memory.
//
// Every record's head (16, the parameter's id) is checked by the first query
// that walks all the records; the section keeps the outcome (the first
// record with a wrong head, if any), and later queries only gather their
// columns, failing at that same record with the same exception.
namespace {

struct SimpleQuery {
    const DataTypeRef* paramtype = nullptr;
    int64_t n = 0;
    int64_t record_length = 0;
    RecordColumns columns;
    bool framing_known = false;
    int64_t first_bad = 0;
    int32_t bad_id = 0;
};

// Reads records [from, to), whose bytes start at `bytes`; struct values read
// through a cursor bounded by [begin, end).
void walk_records(SimpleQuery& q, const ValueSectionSweep& section, int64_t from, int64_t to,
                  const char* bytes, const char* begin, const char* end, bool ends_only) {
    for (int64_t i = from; i < to; ++i) {
        const char* record = bytes + (i - from) * q.record_length;
        if (!q.framing_known) {
            const int32_t id = wire_detail::decode<int>(record);
            if (id != CHUNK_TYPED_ITEM) {
                section.set_framing(i, id);
                throw IncorrectChunk(id);
            }
            const int32_t paramtypeid = wire_detail::decode<int>(record + 4);
            const DataTypeRef& paramtype = *q.paramtype;
            KORVEL_ASSERT(paramtypeid == paramtype.get_id());
        } else if (i == q.first_bad) {
            throw IncorrectChunk(q.bad_id);
        }
        // The wanted values lie inside the record (checked before): leaving
        // the inner points out skips no check.
        if (!ends_only || i == 0 || i == q.n - 1) q.columns.read(record, Cursor(begin, end, record));
    }
}

// Resolves the filter, checks that the records fit in `remaining` bytes
// (`offset` being where they start) and makes the vectors in `out` (with
// room for the points unless `reserve` is false: their values then go to
// arrays of their own) and the parameter's in `params`.
void prepare_simple(SimpleQuery& q, std::vector<std::unique_ptr<PSFVector>>& out,
                    std::unique_ptr<PSFVector>& params, bool read_params, bool ends_only, bool reserve,
                    int64_t remaining, int64_t offset, int npoints, const FileContext* file_image,
                    const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    q.paramtype = &sweep_parameter(*file_image);
    const DataTypeDef& paramdef = q.paramtype->get_datatype();
    const std::vector<Wanted> wanted = resolve(section, filter);
    const int64_t n = npoints;
    q.n = n;

    const int64_t param_size = paramdef.get_datasize();
    q.record_length = 8 + param_size + section.get_record_size();
    if (n > remaining / q.record_length) throw InvalidFileError(offset);
    for (const Wanted& w : wanted) {
        if (int64_t(w.offset) + w.datasize > section.get_record_size()) throw InvalidFileError();
    }

    for (const Wanted& w : wanted) {
        out.push_back(w.type->new_vector());
        if (reserve) out.back()->reserve(uint64_t(ends_only ? std::min<int64_t>(n, 2) : n));
        q.columns.add(out.back().get(), 8 + param_size + w.offset);
    }
    if (!params) params = paramdef.new_vector();
    // Plain parameter values can be left out; a struct is still decoded.
    if (read_params || paramdef.get_type_id() == TYPE_STRUCT) {
        params->reserve(params->size() + uint64_t(n));
        q.columns.add(params.get(), 8);
    }
#if defined(KORVEL_DEBUG_ASSERTS)
    // The debug configuration reports a wrong parameter id in every record
    // on every query, as it always has: it walks the framing every time.
    q.framing_known = false;
#else
    q.framing_known = section.known_framing(q.first_bad, q.bad_id);
#endif
}

// With the framing known, a query of the first and last points reads those
// two records only, through `record(i)`, failing where the walk would.
template <typename Record>
void read_known_ends(SimpleQuery& q, const Record& record) {
    if (q.n == 0) return;
    if (q.first_bad == 0) throw IncorrectChunk(q.bad_id);
    record(int64_t(0));
    if (q.first_bad < q.n) throw IncorrectChunk(q.bad_id);
    if (q.n > 1) record(q.n - 1);
}

constexpr int64_t kRecordReadBytes = int64_t(4) << 20;  // one positional read of records

// A large query of plain values (no struct) over several threads, each
// reading and checking a contiguous range of the records in reads like the
// walk's and filling its part of the columns. The first wrong head of all
// is the one the walk meets: plain values cannot fail before it. False when
// the query is small or has structs; the debug configuration reports every
// record's parameter id in order, so it always walks.
template <typename Storage>
bool read_records_in_parallel(SimpleQuery& q, const ValueSectionSweep& section, const ByteSource& source,
                              int64_t begin, const Storage& storage) {
#if defined(KORVEL_DEBUG_ASSERTS)
    return false;
#endif
    if (!q.columns.plain()) return false;
    const int64_t n = q.n;
    const int64_t length = q.record_length;
    const int threads = threads_for(n * length, n * length / kRecordReadBytes);
    if (threads < 2) return false;
    if (q.framing_known && q.first_bad < n) throw IncorrectChunk(q.bad_id);
    q.columns.grow(n, storage);
    std::vector<int64_t> first_bad(static_cast<size_t>(threads), n);
    std::vector<int32_t> bad_id(static_cast<size_t>(threads), 0);
    std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
    auto work = [&](int t) {
        try {
            const int64_t from = n * t / threads;
            const int64_t to = n * (t + 1) / threads;
            const int64_t per_read =
                std::max<int64_t>(1, std::min<int64_t>(to - from, kRecordReadBytes / length));
            std::vector<char> buffer(static_cast<size_t>(per_read * length));
            for (int64_t at = from; at < to; at += per_read) {
                const int64_t count = std::min(per_read, to - at);
                source.read(begin + at * length, count * length, buffer.data());
                // The records lie inside the bytes read: checked as one run.
                const char* bytes =
                    Cursor(buffer.data(), buffer.data() + count * length).span(count * length);
                for (int64_t i = 0; i < count; ++i) {
                    const char* record = bytes + i * length;
                    if (!q.framing_known) {
                        const int32_t id = wire_detail::decode<int>(record);
                        if (id != CHUNK_TYPED_ITEM) {
                            first_bad[size_t(t)] = at + i;
                            bad_id[size_t(t)] = id;
                            return;
                        }
                    }
                    q.columns.fill(record, at + i);
                }
            }
        } catch (...) {
            errors[size_t(t)] = std::current_exception();
        }
    };
    run_tasks(threads, work);
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
    for (size_t t = 0; t < first_bad.size(); ++t) {
        if (first_bad[t] < n) {
            section.set_framing(first_bad[t], bad_id[t]);
            throw IncorrectChunk(bad_id[t]);
        }
    }
    if (!q.framing_known) section.set_framing(n, 0);
    return true;
}

}  // namespace

int64_t SweepValueSimple::read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                                      const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    SimpleQuery q;
    prepare_simple(q, *this, param_values, read_param_values, ends_only, true, data.remaining(),
                   data.offset(), npoints, file_image, filter);
    const int64_t n = q.n;
    // Every record lies inside the data (n was checked against it): the
    // records are checked once, as one run, and read without a check each.
    const char* first = data.span(n * q.record_length);
    const char* begin = data.begin();
    const char* end = data.end();
    if (q.framing_known && ends_only) {
        read_known_ends(q, [&](int64_t i) {
            const char* bytes = first + i * q.record_length;
            q.columns.read(bytes, Cursor(begin, end, bytes));
        });
    } else {
        walk_records(q, section, 0, n, first, begin, end, ends_only);
        if (!q.framing_known) section.set_framing(n, 0);
    }
    data.skip(n * q.record_length);
    return n * q.record_length;
}

// The records in large sequential reads, a few megabytes at a time, each
// read as one run of records exactly as above.
void SweepValueSimple::read_points_from(const ByteSource& source, int64_t begin, int64_t end, int npoints,
                                        const FileContext* file_image,
                                        const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    SimpleQuery q;
    prepare_simple(q, *this, param_values, read_param_values, ends_only, destinations.empty(), end - begin,
                   begin, npoints, file_image, filter);
    const int64_t n = q.n;
    const int64_t length = q.record_length;
    if (q.framing_known && ends_only) {
        std::unique_ptr<char[]> buffer(new char[size_t(length)]);
        read_known_ends(q, [&](int64_t i) {
            source.read(begin + i * length, length, buffer.get());
            q.columns.read(buffer.get(), Cursor(buffer.get(), buffer.get() + length, buffer.get()));
        });
        return;
    }
    // A trace with an array of its own is decoded into it.
    auto storage = [&](const PSFVector* vec, int64_t count, int64_t) -> unsigned char* {
        for (size_t j = 0; j < destinations.size(); ++j)
            if ((*this)[j].get() == vec) return destinations[j]->allocate(count);
        if (param_destination && vec == param_values.get()) return param_destination->allocate(count);
        return nullptr;
    };
    if (!ends_only && read_records_in_parallel(q, section, source, begin, storage)) {
        destinations_filled = has_destinations();
        return;
    }
    if (has_destinations()) return;
    const int64_t per_read = std::max<int64_t>(1, std::min<int64_t>(n, kRecordReadBytes / length));
    std::unique_ptr<char[]> buffer(new char[size_t(per_read * length)]);
    for (int64_t from = 0; from < n; from += per_read) {
        const int64_t count = std::min(per_read, n - from);
        source.read(begin + from * length, count * length, buffer.get());
        walk_records(q, section, from, from + count, buffer.get(), buffer.get(),
                     buffer.get() + count * length, ends_only);
    }
    if (!q.framing_known) section.set_framing(n, 0);
}

// The run of `count` values at `at`, points s .. s + count - 1 of `n`; or,
// when only the ends are kept, the first and the last point among them. The
// run lies inside its block, whose bytes were required before.
void SweepValueWindowed::append_ends_or_run(PSFVector& vec, const Cursor& at, int64_t s, int64_t count,
                                            int64_t n, int64_t datasize) const {
    if (!ends_only) {
        vec.append_run(at, count, datasize);
        return;
    }
    if (s == 0) vec.append_run(at, 1, datasize);
    if (s + count == n && n > 1) {
        Cursor last = at;
        last.skip((count - 1) * datasize);
        vec.append_run(last, 1, datasize);
    }
}

// Windowed layout: per block, each wanted column is one contiguous run.
int64_t SweepValueWindowed::read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                                        const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
    const int64_t traces = file_image->get_header_int(PROP_TRACES);
    // Every member trace owns one window of the trace area.
    if (window <= 0 || traces < 0 || traces * window < section.get_record_size()) throw InvalidFileError();
    const int64_t trace_area_size = traces * window;

    const DataTypeRef& paramtype = sweep_parameter(*file_image);
    const DataTypeDef& paramdef = paramtype.get_datatype();
    const int64_t param_size = paramdef.get_datasize();  // > 0, checked at open
    if (!param_values) param_values = paramdef.new_vector();
    const bool with_params = decodes_params(paramdef);
    const std::vector<Wanted> wanted = resolve(section, filter);
    for (const Wanted& w : wanted) {
        if (int64_t(w.offset) + window > section.get_record_size()) throw InvalidFileError();
        push_back(w.type->new_vector());
    }

    const int64_t n = npoints;
    const int64_t start = data.offset();
    int64_t s = 0;
    while (s < n) {
        check_record_header(data);
        const int64_t m = uint32_t(data.value_at<int>(4)) & 0xFFFFu;
        if (m == 0) throw InvalidFileError(data.offset());  // a block without points would never end the walk
        // The whole block, its m parameter values and its trace area, must be
        // there before room is made for its points: a count word alone, in a
        // block cut short, must not reserve for a block of 65535 points.
        const int64_t block_bytes = 8 + m * param_size + trace_area_size;
        data.require(block_bytes);
        if (s == 0 && !ends_only) reserve_for_blocks(data.remaining(), n, m, block_bytes, with_params);

        Cursor values = data;
        values.skip(8);
        if (with_params) param_values->append_run(values, m, param_size);
        Cursor trace_area = values;
        trace_area.skip(m * param_size);

        // A block that overruns the point count fails on the first value past it.
        const int64_t count = std::min(m, n - s);
        for (size_t j = 0; j < wanted.size(); ++j) {
            const int64_t run = m * wanted[j].datasize;
            if (run > window) throw InvalidFileError(trace_area.offset());
            Cursor at = trace_area;
            at.skip(wanted[j].offset + window - run);
            append_ends_or_run(*(*this)[j], at, s, count, n, wanted[j].datasize);
            if (count < m) throw std::out_of_range("invalid vector subscript");
        }
        trace_area.skip(trace_area_size);
        data = trace_area;
        s += m;
    }
    return data.offset() - start;
}

namespace {
constexpr int64_t kTouchStride = 4096;  // no page is smaller
}  // namespace

// Blocks of the same size, as a simulator writes them (every block holds as
// many points as the first, but the last, which holds the rest), lie at
// places known from the first block's head: several threads then read and
// decode disjoint ranges of blocks at once, each checking that every head
// it reads is the one the walk would find there. Only plain words (double
// or int traces and parameter) are decoded so; any block that is not as
// expected, and every other case, leaves the query to the walk (false).
bool SweepValueWindowed::read_blocks_in_parallel(const ValueSectionSweep& section, const ByteSource& source,
                                                 int64_t begin, int64_t end, int64_t n, int64_t window,
                                                 int64_t trace_area_size, int64_t param_size,
                                                 bool with_params, const std::vector<int64_t>& offsets,
                                                 const std::vector<int64_t>& datasizes, bool whole_blocks) {
    if (n <= 0 || end - begin < 8) return false;
    if (with_params && !is_word_vector(*param_values)) return false;
    for (const auto& vec : *this)
        if (!is_word_vector(*vec)) return false;
    // Heads checked by an earlier query of this reader need no second look.
    const int64_t known = section.known_block_points();
    int64_t m0 = known;
    if (!known) {
        char first[8];
        source.read(begin, 8, first);
        const Cursor at_first(first, first + 8);
        if (at_first.peek_i32() != CHUNK_TYPED_ITEM) return false;
        m0 = uint32_t(at_first.value_at<int>(4)) & 0xFFFFu;
        if (m0 == 0) return false;
    }
    const bool read_heads = !known || with_params || whole_blocks;
    const int64_t blocks = (n + m0 - 1) / m0;
    const int64_t block_bytes = 8 + m0 * param_size + trace_area_size;
    const int64_t wanted_bytes = int64_t(offsets.size()) * m0 * 8 + (with_params ? m0 * param_size : 0);
    const int threads = threads_for(blocks * wanted_bytes, blocks * int64_t(1 + offsets.size()));
    if (threads < 2) return false;
    // Every block lies inside the section (the last one the shortest).
    const int64_t m_last = n - (blocks - 1) * m0;
    if ((blocks - 1) > (end - begin) / block_bytes) return false;
    if (end - begin - (blocks - 1) * block_bytes < 8 + m_last * param_size + trace_area_size) return false;
    for (size_t j = 0; j < datasizes.size(); ++j) {
        int64_t size = 0;
        word_storage(*(*this)[j], size);
        // One value is one word of the vector's type, as the run decodes it.
        if (datasizes[j] != size || m0 * datasizes[j] > window) return false;
    }
    if (with_params) {
        int64_t size = 0;
        word_storage(*param_values, size);
        if (param_size != size) return false;
    }

    // Room first (which asks for huge pages where the system gives them),
    // then the values' places, which the threads fill.
    const size_t params_before = size_t(param_values->size());
    int64_t param_word = 0;
    unsigned char* params = nullptr;
    if (with_params && param_destination) {
        word_storage(*param_values, param_word);
        params = param_destination->allocate(n);
    } else if (with_params) {
        param_values->reserve(params_before + uint64_t(n));
        param_values->resize(params_before + uint64_t(n));
        params = word_storage(*param_values, param_word) + params_before * param_word;
    }
    std::vector<unsigned char*> outs;
    std::vector<int64_t> words;
    for (size_t j = 0; j < size(); ++j) {
        int64_t word = 0;
        word_storage(*(*this)[j], word);
        outs.push_back(trace_storage(j, n, word));
        words.push_back(word);
    }

    std::atomic<bool> unexpected{false};
    std::vector<std::exception_ptr> errors(static_cast<size_t>(threads));
    auto work = [&](int t) {
        try {
            std::vector<char> bytes;
            for (int64_t b = blocks * t / threads; b < blocks * (t + 1) / threads && !unexpected; ++b) {
                const int64_t pos = begin + b * block_bytes;
                const int64_t m = b + 1 < blocks ? m0 : m_last;
                const int64_t length = 8 + m * param_size + trace_area_size;
                const int64_t head = !read_heads    ? 0
                                     : whole_blocks ? length
                                                    : 8 + (with_params ? m * param_size : 0);
                bytes.resize(static_cast<size_t>(head));
                if (head) source.read(pos, head, bytes.data());
                const Cursor at(bytes.data(), bytes.data() + head);
                if (read_heads && (at.peek_i32() != CHUNK_TYPED_ITEM ||
                                   (uint32_t(at.value_at<int>(4)) & 0xFFFFu) != uint32_t(m))) {
                    unexpected = true;
                    return;
                }
                if (with_params) {
                    Cursor values = at;
                    values.skip(8);
                    swap_run(values, m, param_size, params + b * m0 * param_word);
                }
                for (size_t j = 0; j < outs.size(); ++j) {
                    const int64_t run = m * datasizes[j];
                    const int64_t from = 8 + m * param_size + offsets[j] + window - run;
                    unsigned char* dst = outs[j] + b * m0 * words[j];
                    if (whole_blocks) {
                        Cursor values = at;
                        values.skip(from);
                        swap_run(values, m, words[j], dst);
                    } else {
                        // The run's bytes are read into their own place and
                        // swapped there: one pass over the memory, not two.
                        // Pages the read would be the first to touch are
                        // touched here first: a fault taken inside the
                        // system's copy costs several times one taken by
                        // a write of ours (measured: 5 ms against 2 ms
                        // for a trace of 8 MB in fresh memory).
                        char* bytes_at = reinterpret_cast<char*>(dst);
                        for (int64_t k = 0; k < run; k += kTouchStride)
                            reinterpret_cast<volatile char*>(bytes_at)[k] = 0;
                        source.read(pos + from, run, bytes_at);
                        swap_run(Cursor(bytes_at, bytes_at + run), m, words[j], dst);
                    }
                }
            }
        } catch (...) {
            errors[size_t(t)] = std::current_exception();
            unexpected = true;
        }
    };
    run_tasks(threads, work);
    // A file that changed says so; anything else unexpected goes to the walk.
    for (const auto& error : errors) {
        if (!error) continue;
        try {
            std::rethrow_exception(error);
        } catch (const FileChangedError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
        }
    }
    if (!unexpected) {
        section.set_block_points(m0);
        destinations_filled = has_destinations();
        return true;
    }
    if (with_params && !param_destination) param_values->resize(params_before);
    for (const auto& vec : *this) vec->resize(0);
    return false;
}

// The same walk with positional reads: per block its head (and the
// parameter's values when they are decoded), then each wanted trace's run;
// a block of which most is wanted is read in one piece. Every value is
// decoded through a cursor over the bytes read, with the checks above; a
// bounds check that fails in such a small buffer is InvalidFileError, which
// sends the query to the whole file.
void SweepValueWindowed::read_points_from(const ByteSource& source, int64_t begin, int64_t end, int npoints,
                                          const FileContext* file_image,
                                          const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
    const int64_t traces = file_image->get_header_int(PROP_TRACES);
    if (window <= 0 || traces < 0 || traces * window < section.get_record_size()) throw InvalidFileError();
    const int64_t trace_area_size = traces * window;

    const DataTypeRef& paramtype = sweep_parameter(*file_image);
    const DataTypeDef& paramdef = paramtype.get_datatype();
    const int64_t param_size = paramdef.get_datasize();
    if (!param_values) param_values = paramdef.new_vector();
    const bool with_params = decodes_params(paramdef);
    const std::vector<Wanted> wanted = resolve(section, filter);
    int64_t wanted_bytes = 0;
    for (const Wanted& w : wanted) {
        if (int64_t(w.offset) + window > section.get_record_size()) throw InvalidFileError();
        push_back(w.type->new_vector());
        wanted_bytes += window;
    }
    const bool whole_blocks = wanted.size() > 1 && 2 * wanted_bytes >= trace_area_size;
    if (!ends_only) {
        std::vector<int64_t> offsets;
        std::vector<int64_t> datasizes;
        for (const Wanted& w : wanted) {
            offsets.push_back(w.offset);
            datasizes.push_back(w.datasize);
        }
        if (read_blocks_in_parallel(section, source, begin, end, npoints, window, trace_area_size, param_size,
                                    with_params, offsets, datasizes, whole_blocks))
            return;
    }
    if (has_destinations()) return;

    const int64_t n = npoints;
    int64_t pos = begin;
    int64_t s = 0;
    std::vector<char> head;
    std::vector<char> bytes;
    int64_t last_m = 0;
    while (s < n) {
        // The head, and as many parameter values as the block before had.
        const int64_t left = end - pos;
        if (left < 8) throw InvalidFileError();
        head.resize(size_t(std::min(left, 8 + (with_params ? last_m * param_size : 0))));
        source.read(pos, int64_t(head.size()), head.data());
        const Cursor at_head(head.data(), head.data() + head.size());
        check_record_header(at_head);
        const int64_t m = uint32_t(at_head.value_at<int>(4)) & 0xFFFFu;
        if (m == 0) throw InvalidFileError();
        const int64_t block_bytes = 8 + m * param_size + trace_area_size;
        if (left < block_bytes) throw InvalidFileError();
        if (s == 0 && !ends_only) reserve_for_blocks(left, n, m, block_bytes, with_params);
        last_m = m;

        const int64_t count = std::min(m, n - s);
        const int64_t trace_area = pos + 8 + m * param_size;
        if (whole_blocks) {
            bytes.resize(size_t(block_bytes));
            source.read(pos, block_bytes, bytes.data());
            const Cursor block(bytes.data(), bytes.data() + block_bytes);
            if (with_params) {
                Cursor values = block;
                values.skip(8);
                param_values->append_run(values, m, param_size);
            }
            for (size_t j = 0; j < wanted.size(); ++j) {
                const int64_t run = m * wanted[j].datasize;
                if (run > window) throw InvalidFileError();
                Cursor at = block;
                at.skip(trace_area - pos + wanted[j].offset + window - run);
                append_ends_or_run(*(*this)[j], at, s, count, n, wanted[j].datasize);
                if (count < m) throw std::out_of_range("invalid vector subscript");
            }
        } else {
            if (with_params) {
                if (int64_t(head.size()) < 8 + m * param_size) {
                    head.resize(size_t(8 + m * param_size));
                    source.read(pos, int64_t(head.size()), head.data());
                }
                Cursor values(head.data(), head.data() + head.size());
                values.skip(8);
                param_values->append_run(values, m, param_size);
            }
            for (size_t j = 0; j < wanted.size(); ++j) {
                const int64_t run = m * wanted[j].datasize;
                if (run > window) throw InvalidFileError();
                bytes.resize(size_t(run));
                source.read(trace_area + wanted[j].offset + window - run, run, bytes.data());
                const Cursor at(bytes.data(), bytes.data() + run);
                append_ends_or_run(*(*this)[j], at, s, count, n, wanted[j].datasize);
                if (count < m) throw std::out_of_range("invalid vector subscript");
            }
        }
        pos = trace_area + trace_area_size;
        s += m;
    }
}

// The number of points is known up front, but only the bytes say how many
// can really follow: room is made for min(n, the points of as many blocks
// like the first as fit in the data), which is exact for a complete file
// and never more than the file's bytes can hold.
void SweepValueWindowed::reserve_for_blocks(int64_t remaining, int64_t n, int64_t m, int64_t block_bytes,
                                            bool with_params) {
    // The last block of a complete file is usually shorter: it counts too.
    const int64_t blocks = (remaining + block_bytes - 1) / block_bytes;
    const int64_t points = std::min(n, blocks * m);
    if (with_params) param_values->reserve(param_values->size() + uint64_t(points));
    for (const auto& vec : *this) vec->reserve(uint64_t(points));
}

// ---- ZeroPad ---------------------------------------------------------------------

int64_t ZeroPad::deserialize(Cursor& c) {
    Cursor at = c;
    Chunk::deserialize(at);
    const int64_t z = uint32_t(at.i32());
    at.skip(z);
    c = at;
    return 8 + z;
}

// ---- ValueSectionSweep --------------------------------------------------------------

ValueSectionSweep::ValueSectionSweep(const FileContext* context)
    : file_image(context), windowed(context->get_header_block().has_property(PROP_WINDOW_SIZE)) {
    chunk_type = CHUNK_SECTION;
}

int64_t ValueSectionSweep::deserialize(Cursor& c) {
    const int64_t section_offset = c.offset();
    Chunk::deserialize(c);
    const int32_t end_offset = c.i32();
    // The section's own end bounds every query; it must lie inside the file.
    if (int64_t(end_offset) < section_offset + 8 || end_offset > c.end() - c.begin())
        throw InvalidFileError(section_offset + 4);
    Cursor points = c.until(end_offset);
    if (windowed) ZeroPad().deserialize(points);
    // Every point carries the sweep parameter; without one there is no layout.
    const DataTypeRef& param = sweep_parameter(*file_image);
    if (windowed) {
        // A parameter value takes room in every point, which bounds the
        // number of points a block can claim.
        if (param.get_datasize() <= 0) throw InvalidFileError();
        compute_offsets_windowed();
    } else {
        compute_offsets_simple();
    }
    data = points;
    return int64_t(end_offset) - section_offset;
}

void ValueSectionSweep::deserialize_framing(Cursor& c, int64_t file_length, const ByteSource* from) {
    const int64_t section_offset = c.offset();
    Chunk::deserialize(c);
    const int32_t end_offset = c.i32();
    if (int64_t(end_offset) < section_offset + 8 || end_offset > file_length)
        throw InvalidFileError(section_offset + 4);
    int64_t first = section_offset + 8;
    if (windowed) {
        // The zero pad: 20, its size z, z bytes that are skipped unread.
        if (int64_t(end_offset) < first + 8) throw InvalidFileError();
        const int32_t id = c.peek_i32();
        if (id != CHUNK_ZERO_PAD) throw IncorrectChunk(id);
        const int64_t z = uint32_t(c.value_at<int>(4));
        if (z > int64_t(end_offset) - first - 8) throw InvalidFileError();
        first += 8 + z;
    }
    const DataTypeRef& param = sweep_parameter(*file_image);
    if (windowed) {
        if (param.get_datasize() <= 0) throw InvalidFileError();
        compute_offsets_windowed();
    } else {
        compute_offsets_simple();
    }
    data = Cursor();
    source = from;
    points_begin = first;
    points_end = end_offset;
}

bool ValueSectionSweep::known_framing(int64_t& first_bad, int32_t& bad_id) const {
    const int64_t known = framing.load(std::memory_order_acquire);
    if (known < 0) return false;
    first_bad = known;
    bad_id = framing_bad_id.load(std::memory_order_relaxed);
    return true;
}

void ValueSectionSweep::set_framing(int64_t first_bad, int32_t bad_id) const {
    framing_bad_id.store(bad_id, std::memory_order_relaxed);
    framing.store(first_bad, std::memory_order_release);
}

void ValueSectionSweep::compute_offsets_simple() {
    const TraceSection* traces = file_image->get_trace_section();
    if (!traces) return;
    int64_t r = 0;
    for (const auto& child : traces->get_children()) {
        if (const auto* group = dynamic_cast<const GroupDef*>(child.get())) {
            int64_t member_at = r + 8;
            for (const auto& member : group->get_children()) {
                trace_offsets[member->get_id()] = checked_int32(member_at);
                member_at += member->get_datasize();
            }
            r = member_at;
        } else {
            const auto& trace = dynamic_cast<const DataTypeRef&>(*child);
            const DataTypeDef& type = trace.get_datatype();
            if (type.get_properties().get_property("key")->to_string() == "sweep") continue;
            trace_offsets[trace.get_id()] = checked_int32(r + 8);
            r += 8 + int64_t(type.get_datasize());
        }
        checked_int32(r);
    }
    record_size = checked_int32(r);
}

void ValueSectionSweep::compute_offsets_windowed() {
    const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
    if (window <= 0) throw InvalidFileError();
    const TraceSection* traces = file_image->get_trace_section();
    if (!traces) return;
    int64_t r = 0;
    for (const auto& child : traces->get_children()) {
        const auto* group = dynamic_cast<const GroupDef*>(child.get());
        if (!group) throw IncorrectChunk(child->chunk_type);
        for (const auto& member : group->get_children()) {
            trace_offsets[member->get_id()] = checked_int32(r);
            r = checked_int32(r + window);
        }
    }
    record_size = checked_int32(r);
}

int32_t ValueSectionSweep::get_trace_offset(int32_t trace_id) const {
    const auto found = trace_offsets.find(trace_id);
    if (found == trace_offsets.end()) throw NotFound();
    return found->second;
}

std::unique_ptr<SweepValue> ValueSectionSweep::new_sweep_value() const {
    if (windowed) return std::make_unique<SweepValueWindowed>();
    return std::make_unique<SweepValueSimple>();
}

void ValueSectionSweep::read_points(SweepValue& values, const std::vector<const Chunk*>& filter) const {
    const int npoints = file_image->get_header_int(PROP_SWEEP_POINTS);
    if (npoints < 0) throw InvalidFileError();
    if (!source) {
        Cursor points = data;
        values.read_points(points, npoints, file_image, filter);
        return;
    }
    // Every query reads one version of the file: the one that was opened.
    source->check_unchanged();
    try {
        values.read_points_from(*source, points_begin, points_end, npoints, file_image, filter);
        source->check_unchanged();
        return;
    } catch (const InvalidFileError&) {
        // Decided over the whole file below, with its offsets.
    }
    values.reset();
    const FileBytes whole = source->read_all();
    source->check_unchanged();
    const Cursor file(whole.data(), whole.data() + whole.size());
    Cursor at = file;
    at.seek_to(points_begin);
    Cursor points = at.until(points_end);
    values.read_points(points, npoints, file_image, filter);
}

std::unique_ptr<SweepValue> ValueSectionSweep::read_values(const std::vector<const Chunk*>& filter) const {
    std::unique_ptr<SweepValue> result = new_sweep_value();
    read_points(*result, filter);
    return result;
}

std::unique_ptr<PSFVector> ValueSectionSweep::get_sweep_values() const {
    return read_values({})->take_param_values();
}

std::unique_ptr<PSFVector> ValueSectionSweep::get_trace_values(const std::string& name) const {
    const TraceSection* traces = file_image->get_trace_section();
    if (!traces) throw NotFound();
    const DataTypeRef& trace = traces->find_trace(name);
    std::vector<std::unique_ptr<PSFVector>> vectors = read_traces({&trace});
    return std::move(vectors.front());
}

std::vector<const Chunk*> ValueSectionSweep::find_traces(const std::vector<std::string>& names) const {
    const TraceSection* traces = file_image->get_trace_section();
    if (!traces) throw NotFound();
    std::vector<const Chunk*> filter;
    for (const std::string& name : names) filter.push_back(&traces->find_trace(name));
    return filter;
}

std::vector<std::unique_ptr<PSFVector>> ValueSectionSweep::get_trace_values(
    const std::vector<std::string>& names) const {
    // No name, no query: nothing is read.
    if (names.empty()) return {};
    return read_traces(find_traces(names));
}

std::vector<std::unique_ptr<PSFVector>> ValueSectionSweep::get_trace_ends(
    const std::vector<std::string>& names) const {
    if (names.empty()) return {};
    return read_traces(find_traces(names), true);
}

std::vector<std::unique_ptr<PSFVector>> ValueSectionSweep::read_traces(
    const std::vector<const Chunk*>& filter, bool ends_only) const {
    std::unique_ptr<SweepValue> values = new_sweep_value();
    // The parameter's values would be thrown away: they are not decoded.
    values->set_read_param_values(false);
    values->set_ends_only(ends_only);
    read_points(*values, filter);
    return std::move(static_cast<std::vector<std::unique_ptr<PSFVector>>&>(*values));
}

std::vector<std::unique_ptr<WordArray>> ValueSectionSweep::get_trace_words(
    const std::vector<std::string>& names) const {
    if (names.empty()) return {};
    const std::vector<const Chunk*> filter = find_traces(names);
    // Only the points behind a positional source are read by several threads.
    if (!source) return {};
    std::vector<std::unique_ptr<WordArray>> arrays;
    std::vector<WordArray*> destinations;
    for (const Chunk* entry : filter) {
        const std::unique_ptr<PSFVector> vec =
            dynamic_cast<const DataTypeRef&>(*entry).get_datatype().new_vector();
        if (!is_word_vector(*vec)) return {};
        int64_t word = 0;
        word_storage(*vec, word);
        arrays.push_back(std::make_unique<WordArray>(int32_t(word)));
        destinations.push_back(arrays.back().get());
    }
    std::unique_ptr<SweepValue> values = new_sweep_value();
    values->set_read_param_values(false);
    values->set_destinations(std::move(destinations));
    if (!read_into(*values, filter)) return {};
    return arrays;
}

std::unique_ptr<WordArray> ValueSectionSweep::get_sweep_words() const {
    if (!source) return nullptr;
    const std::unique_ptr<PSFVector> vec = sweep_parameter(*file_image).get_datatype().new_vector();
    if (!is_word_vector(*vec)) return nullptr;
    int64_t word = 0;
    word_storage(*vec, word);
    auto array = std::make_unique<WordArray>(int32_t(word));
    std::unique_ptr<SweepValue> values = new_sweep_value();
    values->set_param_destination(array.get());
    if (!read_into(*values, {})) return nullptr;
    return array;
}

// The query of `values` (with its destinations set) by the threads that read
// the points at once; false where it is not one they read, or where the
// walk over the whole file must decide.
bool ValueSectionSweep::read_into(SweepValue& values, const std::vector<const Chunk*>& filter) const {
    const int npoints = file_image->get_header_int(PROP_SWEEP_POINTS);
    if (npoints < 0) return false;
    source->check_unchanged();
    try {
        values.read_points_from(*source, points_begin, points_end, npoints, file_image, filter);
    } catch (const InvalidFileError&) {
        // What the walk over the whole file decides.
        return false;
    }
    if (!values.filled()) return false;
    source->check_unchanged();
    return true;
}

namespace {

// A column of a run query: where its value lies (in a record, or in a
// block's trace area) and whether it is a double (8) or an int32 (4).
struct RunColumn {
    int64_t offset;
    int64_t word;
    double* out;
};

// The word size of a plain-word type (8 double, 4 int32), 0 for any other.
int64_t plain_word(const DataTypeDef& type) {
    const std::unique_ptr<PSFVector> vec = type.new_vector();
    if (!is_word_vector(*vec)) return 0;
    int64_t word = 0;
    word_storage(*vec, word);  // null storage (it holds nothing), but its word size
    return word == type.get_datasize() ? word : 0;
}

// One big-endian word at `bytes` as a double; the caller checked its bytes.
double decode_word(const char* bytes, int64_t word) {
    return word == 8 ? wire_detail::decode<double>(bytes) : double(wire_detail::decode<int>(bytes));
}

// The most bytes one positional read of a run takes.
constexpr int64_t kRunReadBytes = int64_t(4) << 20;
// ... and of whole blocks: few enough to stay in the cache while they are decoded.
constexpr int64_t kRunBlockBytes = int64_t(64) << 10;

}  // namespace

bool ValueSectionSweep::read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count,
                                       double* sweep, const std::vector<double*>& outs) const {
    if (outs.size() != names.size()) return false;
    const int64_t n = file_image->get_header_int(PROP_SWEEP_POINTS);
    if (n < 0) throw InvalidFileError();
    if (first < 0 || count < 0 || first > n || count > n - first)
        throw std::out_of_range("points outside the sweep");
    const std::vector<const Chunk*> filter = names.empty() ? std::vector<const Chunk*>{} : find_traces(names);
    const DataTypeDef& paramdef = sweep_parameter(*file_image).get_datatype();
    const int64_t param_size = paramdef.get_datasize();
    const int64_t param_word = sweep ? plain_word(paramdef) : 0;
    if (sweep && param_word == 0) return false;
    if (param_size <= 0) throw InvalidFileError();
    std::vector<RunColumn> columns;
    for (size_t k = 0; k < filter.size(); ++k) {
        const auto& trace = dynamic_cast<const DataTypeRef&>(*filter[k]);
        const int64_t word = plain_word(trace.get_datatype());
        if (word == 0) return false;
        columns.push_back({get_trace_offset(trace.get_id()), word, outs[k]});
    }
    if (count == 0) return true;
    // The points' bytes from their first: behind the source, or in memory.
    const int64_t begin = 0;
    const int64_t base = source ? points_begin : data.offset();  // where they lie in the file
    const int64_t end = source ? points_end - points_begin : data.remaining();
    auto read = [&](int64_t offset, int64_t length, char* dst) {
        if (offset < 0 || length < 0 || offset > end || length > end - offset) throw InvalidFileError();
        if (source) {
            source->read(points_begin + offset, length, dst);
            return;
        }
        Cursor at = data;
        at.skip(offset);
        if (length) std::memcpy(dst, at.span(length), size_t(length));
    };
    if (source) source->check_unchanged();
    std::vector<char> buffer;
    if (!windowed) {
        // Records of one length, one after the other from the first point.
        const int64_t length = 8 + param_size + record_size;
        if (n > (end - begin) / length) throw InvalidFileError(base);
        for (const RunColumn& c : columns)
            if (c.offset + c.word > record_size) throw InvalidFileError();
        const int64_t per_read = std::max<int64_t>(1, kRunReadBytes / length);
        for (int64_t done = 0; done < count;) {
            const int64_t m = std::min(per_read, count - done);
            buffer.resize(static_cast<size_t>(m * length));
            read(begin + (first + done) * length, m * length, buffer.data());
            const char* bytes = Cursor(buffer.data(), buffer.data() + m * length).span(m * length);
            for (int64_t i = 0; i < m; ++i) {
                const char* record = bytes + i * length;
                const int32_t id = wire_detail::decode<int>(record);
                if (id != CHUNK_TYPED_ITEM) throw IncorrectChunk(id);
                if (sweep) sweep[done + i] = decode_word(record + 8, param_word);
                for (const RunColumn& c : columns)
                    c.out[done + i] = decode_word(record + 8 + param_size + c.offset, c.word);
            }
            done += m;
        }
    } else {
        // Blocks of the first block's points (the last one the rest), each a
        // head, its parameter values and a window per trace whose values
        // fill the window's end.
        const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
        const int64_t traces = file_image->get_header_int(PROP_TRACES);
        if (window <= 0 || traces < 0 || traces * window < record_size) throw InvalidFileError();
        const int64_t area = traces * window;
        char head[8];
        if (end - begin < 8) throw InvalidFileError(base);
        read(begin, 8, head);
        const Cursor at_head(head, head + 8);
        check_record_header(at_head);
        const int64_t m0 = uint32_t(at_head.value_at<int>(4)) & 0xFFFFu;
        if (m0 == 0) throw InvalidFileError(base);
        const int64_t block_bytes = 8 + m0 * param_size + area;
        const int64_t blocks = (n + m0 - 1) / m0;
        for (const RunColumn& c : columns)
            if (c.offset + window > record_size || m0 * c.word > window) throw InvalidFileError();
        // The head and the parameter's values, then each trace's run: whole
        // blocks, several in one read, when most of a block is wanted.
        const bool whole = 2 * (8 + m0 * param_size + int64_t(columns.size()) * m0 * 8) >= block_bytes;
        const int64_t last_block = (first + count - 1) / m0;
        std::vector<char> run;
        for (int64_t b = first / m0; b <= last_block;) {
            if (b > (end - begin) / block_bytes) throw InvalidFileError(base + end);
            // Blocks b .. b + together - 1 in this read; every one but the
            // file's last is block_bytes long.
            const int64_t together =
                whole ? std::min(last_block - b + 1, std::max<int64_t>(1, kRunBlockBytes / block_bytes)) : 1;
            const int64_t last_m = b + together < blocks ? m0 : n - (b + together - 1) * m0;
            const int64_t pos = begin + b * block_bytes;
            const int64_t span = (together - 1) * block_bytes +
                                 (whole ? 8 + last_m * param_size + area : 8 + last_m * param_size);
            if (end - pos < span) throw InvalidFileError(base + pos);
            buffer.resize(static_cast<size_t>(span));
            read(pos, span, buffer.data());
            for (int64_t k = 0; k < together; ++k, ++b) {
                const int64_t m = b + 1 < blocks ? m0 : n - b * m0;
                const int64_t at = k * block_bytes;
                const int64_t length = whole ? 8 + m * param_size + area : 8 + m * param_size;
                Cursor block(buffer.data(), buffer.data() + buffer.size());
                block.skip(at);
                block = block.until(block.offset() + length);
                check_record_header(block);
                if ((uint32_t(block.value_at<int>(4)) & 0xFFFFu) != uint32_t(m))
                    throw InvalidFileError(base + pos + at);
                // The points of this block that the run wants: [lo, hi).
                const int64_t lo = std::max<int64_t>(first, b * m0) - b * m0;
                const int64_t hi = std::min<int64_t>(first + count, b * m0 + m) - b * m0;
                const char* bytes = block.span(length);
                if (sweep) {
                    double* const sweep_at = sweep + (b * m0 + lo - first);
                    for (int64_t i = lo; i < hi; ++i)
                        sweep_at[i - lo] = decode_word(bytes + 8 + i * param_size, param_word);
                }
                for (const RunColumn& c : columns) {
                    const int64_t from = 8 + m * param_size + c.offset + window - m * c.word;
                    // The values of points lo .. hi - 1 of the block.
                    const char* values = nullptr;
                    if (whole) {
                        values = bytes + from + lo * c.word;
                    } else {
                        run.resize(static_cast<size_t>((hi - lo) * c.word));
                        read(pos + at + from + lo * c.word, (hi - lo) * c.word, run.data());
                        values = Cursor(run.data(), run.data() + run.size()).span(int64_t(run.size()));
                    }
                    double* out = c.out + (b * m0 + lo - first);
                    for (int64_t i = 0; i < hi - lo; ++i) out[i] = decode_word(values + i * c.word, c.word);
                }
            }
        }
    }
    if (source) source->check_unchanged();
    return true;
}

}  // namespace psf
