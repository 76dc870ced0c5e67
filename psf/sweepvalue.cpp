#include "psf/sweepvalue.h"

#include <algorithm>
#include <complex>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "psf/assert.h"
#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/filecontext.h"
#include "psf/header.h"
#include "psf/sweep.h"
#include "psf/trace.h"
#include "psf/vector.h"
#include "psf/visit.h"
#include "psf/wire.h"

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

private:
    template <typename T>
    using Columns = std::vector<std::pair<PSFVectorT<T>*, int64_t>>;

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
};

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

// Simple layout. Records have a fixed length, so the point count and every
// wanted value's place are checked against the data before anything is
// allocated; then each record is read front to back, as it lies in memory.
int64_t SweepValueSimple::read_points(Cursor& data, const int& npoints, const FileContext* file_image,
                                      const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    const DataTypeRef& paramtype = sweep_parameter(*file_image);
    const DataTypeDef& paramdef = paramtype.get_datatype();
    const std::vector<Wanted> wanted = resolve(section, filter);
    const int64_t n = npoints;

    const int64_t param_size = paramdef.get_datasize();
    const int64_t record_length = 8 + param_size + section.get_record_size();
    if (n > data.remaining() / record_length) throw InvalidFileError(data.offset());
    for (const Wanted& w : wanted) {
        if (int64_t(w.offset) + w.datasize > section.get_record_size()) throw InvalidFileError();
    }

    RecordColumns columns;
    for (const Wanted& w : wanted) {
        push_back(w.type->new_vector());
        back()->reserve(uint64_t(ends_only ? std::min<int64_t>(n, 2) : n));
        columns.add(back().get(), 8 + param_size + w.offset);
    }
    if (!param_values) param_values = paramdef.new_vector();
    if (decodes_params(paramdef)) {
        param_values->reserve(param_values->size() + uint64_t(n));
        columns.add(param_values.get(), 8);
    }

    // Every record lies inside the data (n was checked against it): the
    // records are checked once, as one run, and read without a check each.
    const char* first = data.span(n * record_length);
    const char* begin = data.begin();
    const char* end = data.end();
    for (int64_t i = 0; i < n; ++i) {
        const char* bytes = first + i * record_length;
        const Cursor record(begin, end, bytes);
        const int32_t id = wire_detail::decode<int>(bytes);
        if (id != CHUNK_TYPED_ITEM) throw IncorrectChunk(id);
        const int32_t paramtypeid = wire_detail::decode<int>(bytes + 4);
        KORVEL_ASSERT(paramtypeid == paramtype.get_id());
        // The wanted values lie inside the record (checked above): leaving
        // the inner points out skips no check.
        if (!ends_only || i == 0 || i == n - 1) columns.read(bytes, record);
    }
    data.skip(n * record_length);
    return n * record_length;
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
            if (!ends_only) {
                (*this)[j]->append_run(at, count, wanted[j].datasize);
            } else {
                // The run lies inside the block, whose bytes were required
                // above: only the first and the last point are decoded.
                if (s == 0) (*this)[j]->append_run(at, 1, wanted[j].datasize);
                if (s + count == n && n > 1) {
                    Cursor last = at;
                    last.skip((count - 1) * wanted[j].datasize);
                    (*this)[j]->append_run(last, 1, wanted[j].datasize);
                }
            }
            if (count < m) throw std::out_of_range("invalid vector subscript");
        }
        trace_area.skip(trace_area_size);
        data = trace_area;
        s += m;
    }
    return data.offset() - start;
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
    Cursor points = data;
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

}  // namespace psf
