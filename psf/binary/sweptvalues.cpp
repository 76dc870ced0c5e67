#include "psf/binary/sweptvalues.h"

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
#include "psf/binary/filecontext.h"
#include "psf/binary/header.h"
#include "psf/binary/sweep.h"
#include "psf/binary/sweptvalues_detail.h"
#include "psf/binary/trace.h"
#include "psf/io/bytesource.h"
#include "psf/io/workerpool.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"

namespace psf {

namespace swept_detail {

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

}  // namespace swept_detail

using namespace swept_detail;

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

// ---- ZeroPad ---------------------------------------------------------------------

int64_t ZeroPad::deserialize(Cursor& c) {
    Cursor at = c;
    read_chunk_id(*this, at);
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
    read_chunk_id(*this, c);
    const int32_t end_offset = c.i32();
    // The section's own end bounds every query; it must lie inside the file.
    if (int64_t(end_offset) < section_offset + 8 || end_offset > c.end() - c.begin())
        throw InvalidFileError(section_offset + 4);
    Cursor points = c.until(end_offset);
    if (windowed) ZeroPad().deserialize(points);
    compute_offsets();
    data = points;
    return int64_t(end_offset) - section_offset;
}

void ValueSectionSweep::deserialize_framing(Cursor& c, int64_t file_length, const ByteSource* from) {
    const int64_t section_offset = c.offset();
    read_chunk_id(*this, c);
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
    compute_offsets();
    data = Cursor();
    source = from;
    points_begin = first;
    points_end = end_offset;
}

void ValueSectionSweep::set_prefix(int64_t begin, int64_t end, int64_t npoints, const ByteSource* from) {
    if (trace_offsets.empty() && record_size == 0) compute_offsets();
    data = Cursor();
    source = from;
    points_begin = begin;
    points_end = end;
    prefix_points = npoints;
    // What earlier queries learnt holds for fewer points only.
    framing.store(-1, std::memory_order_release);
    block_points.store(0, std::memory_order_release);
}

int ValueSectionSweep::point_count() const {
    if (prefix_points >= 0) return int(prefix_points);
    return file_image->get_header_int(PROP_SWEEP_POINTS);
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

// Every point carries the sweep parameter; without one there is no layout.
void ValueSectionSweep::compute_offsets() {
    const DataTypeRef& param = sweep_parameter(*file_image);
    if (!windowed) {
        compute_offsets_simple();
        return;
    }
    // A parameter value takes room in every point, which bounds the number
    // of points a block can claim.
    if (param.get_datasize() <= 0) throw InvalidFileError();
    compute_offsets_windowed();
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
    const int npoints = point_count();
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
    const std::vector<std::string>& names, const std::vector<WordLoan>& loans, WordArray* sweep) const {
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
        if (arrays.size() <= loans.size()) arrays.back()->lend(loans[arrays.size() - 1]);
        destinations.push_back(arrays.back().get());
    }
    if (sweep) {
        const std::unique_ptr<PSFVector> vec = sweep_parameter(*file_image).get_datatype().new_vector();
        int64_t word = 0;
        if (!is_word_vector(*vec) || (word_storage(*vec, word), word != sweep->word_size())) return {};
    }
    std::unique_ptr<SweepValue> values = new_sweep_value();
    values->set_read_param_values(sweep != nullptr);
    values->set_destinations(std::move(destinations));
    if (sweep) values->set_param_destination(sweep);
    values->set_destinations_always(!loans.empty());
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
    const int npoints = point_count();
    if (npoints < 0 || !source) return false;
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

}  // namespace psf
