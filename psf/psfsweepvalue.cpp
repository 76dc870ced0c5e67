/*
 * Decodes the points of a swept file into vectors, one for the sweep parameter and one for each
 * requested trace. ValueSectionSweep::deserialize has to run first: it fixes the bounds of the
 * data and the place of each trace, but decodes no points. A query then goes through read_values,
 * which picks the simple or windowed SweepValue and walks the data from its start. The SweepValue
 * owns its vectors as raw pointers until a getter takes one out.
 */
#include "psfsweepvalue.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "psfassert.h"
#include "psfdatatype.h"
#include "psfexceptions.h"
#include "psffile.h"
#include "psfsweep.h"
#include "psftrace.h"
#include "psfvector.h"
#include "psfwire.h"

namespace psf {

namespace {

// The sweep parameter whose values every point carries: child 0 of the sweep section.
const DataTypeRef& sweep_parameter(const PSFFileImage& file_image) {
    // The reference cast throws std::bad_cast when the first child is not a DataTypeRef, so
    // callers need no null check.
    const SweepSection* sweeps = file_image.get_sweep_section();
    if (!sweeps || sweeps->get_children().empty()) throw InvalidFileError();
    return dynamic_cast<const DataTypeRef&>(*sweeps->get_children().front());
}

void check_record_header(const char* pos, const char* end) {
    const int32_t id = read_int32(pos, end);
    if (id != CHUNK_TYPED_ITEM) throw IncorrectChunk(id);
}

// Offsets are summed in 64 bits and narrowed here, so 2147483648 throws instead of wrapping to a
// negative offset.
int32_t checked_int32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) throw InvalidFileError();
    return int32_t(value);
}

// One filtered trace, resolved once per query.
struct Wanted {
    const DataTypeDef* type;
    // Counted from the start of the trace area, not of the record.
    int32_t offset;
    int32_t datasize;
};

// Keeps the filter's order, repeats included, because read_points pairs wanted[j] with vector j. A
// trace without an offset throws NotFound.
std::vector<Wanted> resolve(const ValueSectionSweep& section, const std::vector<const Chunk*>& filter) {
    std::vector<Wanted> wanted;
    for (const Chunk* entry : filter) {
        const auto& trace = dynamic_cast<const DataTypeRef&>(*entry);
        const DataTypeDef& type = trace.get_datatype();
        wanted.push_back({&type, section.get_trace_offset(trace.get_id()), type.get_datasize()});
    }
    return wanted;
}

}  // namespace

// ---- SweepValue ----------------------------------------------------------------

SweepValue::~SweepValue() {
    // Deleting null does nothing, which covers parameter values already taken and a slot left null
    // when new_vector threw.
    delete param_values;
    for (PSFVector* vec : *this) delete vec;
}

int64_t SweepValue::read_points(const char*, const char*, const int&, PSFFileImage*,
                                const std::vector<const Chunk*>&) {
    return 0;
}

// With release the caller becomes the owner; without it the vector is only lent and dies with this
// object.
PSFVector* SweepValue::take_param_values(bool release) {
    PSFVector* result = param_values;
    if (release) param_values = nullptr;
    return result;
}

// Each record is an 8-byte header, the parameter value and the trace area. The object must hold no
// trace vectors yet, since (*this)[j] has to match wanted[j]; parameter values are appended to
// those already there.
int64_t SweepValueSimple::read_points(const char* buf, const char* end, const int& npoints,
                                      PSFFileImage* file_image, const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    const DataTypeRef& paramtype = sweep_parameter(*file_image);
    const DataTypeDef& paramdef = paramtype.get_datatype();
    const std::vector<Wanted> wanted = resolve(section, filter);
    const int64_t n = npoints;

    // Records have a fixed length, so the point count is checked against the
    // data before anything is allocated for it.
    const int64_t record_length = 8 + int64_t(paramdef.get_datasize()) + section.get_record_size();
    // With an 8-byte parameter and a 32-byte trace area a record takes 48 bytes, so 1000 bytes
    // allow 20 points and a count of 21 throws.
    if (n > (end - buf) / record_length) throw InvalidFileError();
    // A trace reaching past its record would pick up bytes of the next point, which the check
    // against the end of the data misses for all but the last records.
    for (const Wanted& w : wanted) {
        if (int64_t(w.offset) + w.datasize > section.get_record_size()) throw InvalidFileError();
    }

    for (const Wanted& w : wanted) {
        // The empty slot comes first so that the new vector has an owner at once; if push_back
        // threw after new_vector, the vector would leak.
        push_back(nullptr);
        back() = w.type->new_vector();
        back()->resize(uint64_t(n));
    }
    if (!param_values) param_values = paramdef.new_vector();
    const int64_t f = int64_t(param_values->size());
    param_values->resize(uint64_t(f + n));

    const char* pos = buf;
    for (int64_t i = 0; i < n; ++i) {
        check_record_header(pos, end);
        const int32_t paramtypeid = read_int32(pos + 4, end);
        KORVEL_ASSERT(paramtypeid == paramtype.get_id());
        const char* value = pos + 8;
        const char* trace_area =
            checked_seek(buf, value, paramdef.read_value(param_values->at(int(f + i)), value, end), end);
        for (size_t j = 0; j < wanted.size(); ++j) {
            const char* at = checked_seek(buf, trace_area, wanted[j].offset, end);
            wanted[j].type->read_value((*this)[j]->at(int(i)), at, end);
        }
        // Steps over the whole trace area, so traces that were not asked for are skipped as well.
        pos = checked_seek(buf, trace_area, section.get_record_size(), end);
    }
    return pos - buf;
}

// Each block is an 8-byte header, m parameter values in a row and one window per trace. Here s
// counts the points of finished blocks, which makes it the trace index of the next block's first
// point.
int64_t SweepValueWindowed::read_points(const char* buf, const char* end, const int& npoints,
                                        PSFFileImage* file_image, const std::vector<const Chunk*>& filter) {
    const ValueSectionSweep& section = *file_image->get_value_section_sweep();
    const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
    const int64_t traces = file_image->get_header_int(PROP_TRACES);
    // Every member trace owns one window of the trace area.
    if (window <= 0 || traces < 0 || traces * window < section.get_record_size()) throw InvalidFileError();
    const int64_t trace_area_size = traces * window;

    const DataTypeRef& paramtype = sweep_parameter(*file_image);
    const DataTypeDef& paramdef = paramtype.get_datatype();
    if (!param_values) param_values = paramdef.new_vector();
    const std::vector<Wanted> wanted = resolve(section, filter);
    for (const Wanted& w : wanted) {
        if (int64_t(w.offset) + window > section.get_record_size()) throw InvalidFileError();
        push_back(nullptr);
        back() = w.type->new_vector();
    }

    const int64_t n = npoints;
    int64_t s = 0;
    const char* pos = buf;
    while (s < n) {
        check_record_header(pos, end);
        // Only the low 16 bits count: 0x00030064 gives 100 points. A block can therefore grow the
        // parameter vector by at most 65535 before its data is checked.
        const int64_t m = uint32_t(read_int32(pos + 4, end)) & 0xFFFFu;
        if (m == 0) throw InvalidFileError();  // a block without points would never end the walk

        const int64_t b = int64_t(param_values->size());
        param_values->resize(uint64_t(b + m));
        const char* value = pos + 8;
        for (int64_t k = 0; k < m; ++k)
            value =
                checked_seek(buf, value, paramdef.read_value(param_values->at(int(b + k)), value, end), end);
        const char* trace_area = value;

        // The vectors grow with the blocks actually present, up to the point count;
        // a block that overruns it fails on the first element past the end.
        const int64_t grown = std::min(s + m, n);
        for (size_t j = 0; j < wanted.size(); ++j) {
            // Values sit at the end of their window: 100 values of 8 bytes in a 4096-byte window
            // make a run of 800 that starts at byte 3296. A longer run than the window would begin
            // before this trace's own bytes.
            const int64_t run = m * wanted[j].datasize;
            if (run > window) throw InvalidFileError();
            (*this)[j]->resize(uint64_t(grown));
            const char* at = checked_seek(buf, trace_area, wanted[j].offset + window - run, end);
            for (int64_t k = 0; k < m; ++k)
                at = checked_seek(buf, at, wanted[j].type->read_value((*this)[j]->at(int(s + k)), at, end),
                                  end);
        }
        // Counted from trace_area because the read position stops wherever the last wanted trace
        // lies.
        pos = checked_seek(buf, trace_area, trace_area_size, end);
        s += m;
    }
    return pos - buf;
}

// ---- ZeroPad ---------------------------------------------------------------------

int64_t ZeroPad::deserialize(const char* pos, const char* end) {
    Chunk::deserialize(pos, end);
    // Read as unsigned, so a count with its top bit set becomes a huge size that fails the bounds
    // check, not a step backwards.
    const int64_t z = uint32_t(read_int32(pos + 4, end));
    require_bytes(pos + 8, end, z);
    return 8 + z;
}

// ---- ValueSectionSweep --------------------------------------------------------------

ValueSectionSweep::ValueSectionSweep(PSFFileImage* file_image)
    : file_image(file_image), windowed(file_image->get_header_block().has_property(PROP_WINDOW_SIZE)) {
    chunk_type = CHUNK_SECTION;
}

int64_t ValueSectionSweep::deserialize(const char* section_start, int32_t section_file_offset,
                                       const char* end) {
    Chunk::deserialize(section_start, end);
    // The stored end counts from the start of the file: a section at 1000 with end 5000 is 4000
    // bytes long, including its 8-byte header.
    const int32_t end_offset = read_int32(section_start + 4, end);
    // The section's own end bounds every query; it must lie inside the file.
    const char* file_begin = section_start - section_file_offset;
    if (int64_t(end_offset) < int64_t(section_file_offset) + 8 || end_offset > end - file_begin)
        throw InvalidFileError();
    data_end = file_begin + end_offset;

    const char* pos = section_start + 8;
    if (windowed) {
        ZeroPad pad;
        advance(pos, data_end, pad.deserialize(pos, data_end));
    }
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
    data_start = pos;
    return int64_t(end_offset) - section_file_offset;
}

// A lone trace has its own 8-byte header, while the members of a group share one and follow each
// other directly. A lone 8-byte trace and then a group of two 8-byte members get offsets 8, 24 and
// 32, and the record size is 40.
void ValueSectionSweep::compute_offsets_simple() {
    const TraceSection* traces = file_image->get_trace_section();
    if (!traces) return;
    int64_t r = 0;
    for (const Chunk* child : traces->get_children()) {
        if (const auto* group = dynamic_cast<const GroupDef*>(child)) {
            int64_t member_at = r + 8;
            for (const Chunk* member : group->get_children()) {
                trace_offsets[member->get_id()] = checked_int32(member_at);
                member_at += member->get_datasize();
            }
            r = member_at;
        } else {
            const auto& trace = dynamic_cast<const DataTypeRef&>(*child);
            const DataTypeDef& type = trace.get_datatype();
            // A type marked this way takes no room in the trace area, so its trace gets no offset.
            if (type.get_properties().get_property("key")->to_string() == "sweep") continue;
            trace_offsets[trace.get_id()] = checked_int32(r + 8);
            r += 8 + int64_t(type.get_datasize());
        }
        checked_int32(r);
    }
    record_size = checked_int32(r);
}

// Each member takes a full window whatever its type: with a window of 4096, three members lie at
// 0, 4096 and 8192 and the record size is 12288.
void ValueSectionSweep::compute_offsets_windowed() {
    const int64_t window = file_image->get_header_int(PROP_WINDOW_SIZE);
    if (window <= 0) throw InvalidFileError();
    const TraceSection* traces = file_image->get_trace_section();
    if (!traces) return;
    int64_t r = 0;
    for (const Chunk* child : traces->get_children()) {
        const auto* group = dynamic_cast<const GroupDef*>(child);
        if (!group) throw IncorrectChunk(child->chunk_type);
        for (const Chunk* member : group->get_children()) {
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

// Nothing is cached, so each call decodes again. The unique_ptr frees half-filled vectors if
// reading throws; on success the caller owns the result.
SweepValue* ValueSectionSweep::read_values(const std::vector<const Chunk*>& filter) const {
    std::unique_ptr<SweepValue> result;
    if (windowed)
        result.reset(new SweepValueWindowed());
    else
        result.reset(new SweepValueSimple());
    const int npoints = file_image->get_header_int(PROP_SWEEP_POINTS);
    if (npoints < 0) throw InvalidFileError();
    result->read_points(data_start, data_end, npoints, file_image, filter);
    return result.release();
}

// The empty filter decodes the parameter alone, and releasing it keeps the SweepValue's destructor
// from deleting it.
PSFVector* ValueSectionSweep::get_sweep_values() const {
    std::unique_ptr<SweepValue> values(read_values({}));
    return values->take_param_values(true);
}

PSFVector* ValueSectionSweep::get_trace_values(const std::string& name) const {
    const TraceSection* traces = file_image->get_trace_section();
    if (!traces) throw NotFound();
    const DataTypeRef& trace = traces->find_trace(name);
    std::unique_ptr<SweepValue> values(read_values({&trace}));
    PSFVector* result = values->front();
    // Drops the pointer from the list so that the destructor spares the returned vector; the
    // parameter values read with it are freed.
    values->clear();
    return result;
}

}  // namespace psf
