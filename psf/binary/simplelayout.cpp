// The simple layout of the swept values: one record per point, of a fixed
// length, with the parameter's value and every trace's at known places.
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

#include "psf/base/debug_assert.h"
#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/decode.h"
#include "psf/binary/filecontext.h"
#include "psf/binary/header.h"
#include "psf/binary/sweep.h"
#include "psf/binary/sweptvalues.h"
#include "psf/binary/sweptvalues_detail.h"
#include "psf/binary/trace.h"
#include "psf/io/bytesource.h"
#include "psf/io/workerpool.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"

namespace psf {

using namespace swept_detail;

namespace {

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
            read_struct(c.first->back(), value);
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
// record's parameter id in order, so it always walks. `alone`: a small
// query is read the same way by one thread (into destinations regardless).
template <typename Storage>
bool read_records_in_parallel(SimpleQuery& q, const ValueSectionSweep& section, const ByteSource& source,
                              int64_t begin, const Storage& storage, bool alone) {
#if defined(KORVEL_DEBUG_ASSERTS)
    return false;
#endif
    if (!q.columns.plain()) return false;
    const int64_t n = q.n;
    const int64_t length = q.record_length;
    const int threads = threads_for(n * length, n * length / kRecordReadBytes);
    if (threads < 2 && !alone) return false;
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
    if (!ends_only && read_records_in_parallel(q, section, source, begin, storage, reads_at_once(1))) {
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

}  // namespace psf
