#include "psf/binary/fileimage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>

#include "psf/base/debug_assert.h"
#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psf/binary/header.h"
#include "psf/binary/nonsweptvalues.h"
#include "psf/binary/sweep.h"
#include "psf/binary/sweptvalues.h"
#include "psf/binary/trace.h"
#include "psf/binary/typesection.h"
#include "psf/io/form.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psf/model/vector.h"

namespace psf {

namespace {

constexpr int32_t TRAILER_SIZE = 12;  // "Clarissa" and the table offset

}  // namespace

PSFFileImage::PSFFileImage(const std::string& path) : filename(path) {}

FileContext::~FileContext() = default;

PSFFileImage::~PSFFileImage() = default;

PSFFileImage::PSFFileImage(std::string name, FileBytes bytes)
    : filename(std::move(name)), buffer(std::move(bytes)), has_bytes(true) {}

PSFFileImage::PSFFileImage(std::string name, std::unique_ptr<ByteSource> from)
    : filename(std::move(name)), source(std::move(from)) {}

void PSFFileImage::open() {
    if (source && !source->whole()) {
        try {
            if (open_positional()) {
                source->check_unchanged();
                return;
            }
        } catch (const InvalidFileError&) {
            // A read that the bytes read so far cannot decide: the whole
            // file decides it below, with its own offsets.
        }
        reset_sections();
        buffer = source->read_all();
        has_bytes = true;
        source->check_unchanged();
        source.reset();
    } else if (source) {
        buffer = static_cast<WholeFileSource&>(*source).take();
        has_bytes = true;
        source.reset();
    }
    if (!has_bytes) {
        buffer = load_file(filename);
        has_bytes = true;
    }
    if (!has_trailer()) {
        // A file that starts as one does but has no trailer yet is one its
        // writer has not finished.
        if (buffer.size() >= 8 && Cursor(buffer.data(), buffer.data() + 8).peek_i32() == 21)
            throw IncompleteFile(InvalidFileError::because("incomplete: no section table"),
                                 int64_t(buffer.size()), "no section table");
        throw InvalidFileError::because("not a binary PSF file");
    }
    read_sections(Cursor(buffer.data(), buffer.data() + buffer.size()));
    // The value sections decode from the file's bytes after the open; every
    // other section copied what it decoded. Without values the bytes are let
    // go.
    if (!swept_values && !nonswept_values) buffer = FileBytes();
}

void PSFFileImage::reset_sections() {
    nonswept_values.reset();
    swept_values.reset();
    traces.reset();
    sweeps.reset();
    types.reset();
    header.reset();
}

bool PSFFileImage::has_trailer() const { return has_binary_trailer(buffer.data(), buffer.size()); }

namespace {

// The section table, read through `table`, which lies at the file's
// `length` - 12 - 8 * count; a later entry of a number replaces an earlier one.
std::map<int32_t, int32_t> read_table(Cursor table, uint32_t count) {
    std::map<int32_t, int32_t> sections;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t section_num = table.i32();
        sections[section_num] = table.i32();
    }
    return sections;
}

}  // namespace

void PSFFileImage::read_sections(const Cursor& file) {
    const int64_t length = file.remaining();
    Cursor trailer = file;
    trailer.seek_to(length - 4);
    const int32_t table_offset = trailer.i32();
    // The table must lie between the sections and the trailer and hold an entry.
    if (table_offset < 0 || table_offset > length - TRAILER_SIZE) throw InvalidFileError(length - 4);
    const uint32_t count = uint32_t(length - table_offset - TRAILER_SIZE) / 8;
    if (count == 0) throw InvalidFileError(table_offset);

    Cursor table = file;
    table.seek_to(length - TRAILER_SIZE - 8 * int64_t(count));
    std::map<int32_t, int32_t> sections = read_table(table, count);
    read_sections_before_values(file, length, sections);

    if (sections.count(4)) {
        const int32_t offset = sections[4];
        if (offset < 0 || offset >= length) throw InvalidFileError(offset);
        Cursor at = file;
        at.seek_to(offset);
        if (sweeps) {
            swept_values = std::make_unique<ValueSectionSweep>(this);
            swept_values->deserialize(at);
        } else {
            nonswept_values = std::make_unique<ValueSectionNonSweep>(this);
            nonswept_values->deserialize(at);
        }
    }
}

void PSFFileImage::read_sections_before_values(const Cursor& file, int64_t length,
                                               std::map<int32_t, int32_t>& sections) {
    // A section starts inside the file; its readers are bounded by the end.
    auto start_of = [&](int32_t num) {
        const int32_t offset = sections[num];
        if (offset < 0 || offset >= length) throw InvalidFileError(offset);
        Cursor at = file;
        at.seek_to(offset);
        return at;
    };

    Cursor at = start_of(0);  // no entry 0: the header is read at offset 0
    header = std::make_unique<HeaderSection>();
    header->deserialize(at);
    if (sections.count(1)) {
        at = start_of(1);
        types = std::make_unique<TypeSection>();
        types->deserialize(at);
    }
    if (sections.count(2)) {
        at = start_of(2);
        sweeps = std::make_unique<SweepSection>(this);
        sweeps->deserialize(at);
    }
    if (sections.count(3)) {
        at = start_of(3);
        traces = std::make_unique<TraceSection>(this);
        traces->deserialize(at);
    }
}

// Positional: the trailer and the table first, then everything before the
// value section in one read, and the value section's first 16 bytes (its
// head and, in the windowed layout, the zero pad's head). Every decision that
// needs more bytes than these returns false (read the file whole) or throws
// InvalidFileError (the caller then parses the whole file, which decides
// with its own offsets); the checks that these bytes decide are the same,
// on the same bytes, as over the whole file.
bool PSFFileImage::open_positional() {
    const int64_t length = source->size();
    if (length < TRAILER_SIZE) return false;
    char trailer[TRAILER_SIZE];
    source->read(length - TRAILER_SIZE, TRAILER_SIZE, trailer);
    if (!has_binary_trailer(trailer, sizeof trailer)) return false;
    const int32_t table_offset = Cursor(trailer + 8, trailer + TRAILER_SIZE).i32();
    if (table_offset < 0 || table_offset > length - TRAILER_SIZE) return false;
    const uint32_t count = uint32_t(length - table_offset - TRAILER_SIZE) / 8;
    if (count == 0) return false;
    std::vector<char> table(size_t(8) * count);
    source->read(length - TRAILER_SIZE - 8 * int64_t(count), int64_t(table.size()), table.data());
    std::map<int32_t, int32_t> sections =
        read_table(Cursor(table.data(), table.data() + table.size()), count);

    // A non-swept file is read whole: its values are all there is.
    if (!sections.count(2) || !sections.count(4)) return false;
    const int32_t values_at = sections[4];
    if (values_at <= 0 || values_at >= length) return false;
    for (int32_t num = 0; num < 4; ++num) {
        const auto entry = sections.find(num);
        if (entry != sections.end() && (entry->second < 0 || entry->second >= values_at)) return false;
    }

    const int64_t prefix_length = std::min<int64_t>(length, int64_t(values_at) + 16);
    std::unique_ptr<char[]> head_bytes(new char[size_t(prefix_length)]);
    source->read(0, prefix_length, head_bytes.get());
    const Cursor file(head_bytes.get(), head_bytes.get() + prefix_length);
    read_sections_before_values(file, length, sections);
    Cursor at = file;
    at.seek_to(values_at);
    swept_values = std::make_unique<ValueSectionSweep>(this);
    swept_values->deserialize_framing(at, length, source.get());
    return true;
}

const PropertyBlock& PSFFileImage::get_header_block() const {
    if (!header) throw DataSetNotOpen();
    return header->get_properties();
}

const DataTypeDef& PSFFileImage::find_datatype(int32_t typedef_id) const {
    if (!types) throw NotFound();
    return dynamic_cast<const DataTypeDef&>(*types->find_child_by_id(typedef_id));
}

int32_t PSFFileImage::get_header_int(const char* name) const {
    return get_header_block().get_property(name)->to_int();
}

std::vector<std::string> PSFFileImage::get_sweep_param_names() const {
    return sweeps ? sweeps->get_child_names() : std::vector<std::string>();
}

std::vector<std::string> PSFFileImage::get_signal_names() const {
    if (traces) return traces->get_child_names();
    if (nonswept_values) return nonswept_values->get_child_names();
    return {};
}

std::unique_ptr<PSFVector> PSFFileImage::get_sweep_values() const {
    return swept_values ? swept_values->get_sweep_values() : nullptr;
}

const PSFScalar* PSFFileImage::get_value(const std::string& name) const {
    return nonswept_values ? nonswept_values->get_value(name) : nullptr;
}

const PropertyBlock& PSFFileImage::get_value_properties(const std::string& name) const {
    // Only a file with non-swept values has value properties.
    if (!nonswept_values) throw NotFound();
    return nonswept_values->get_value_properties(name);
}

std::unique_ptr<PSFVector> PSFFileImage::get_trace_values(const std::string& name) const {
    return swept_values ? swept_values->get_trace_values(name) : nullptr;
}

std::vector<std::unique_ptr<PSFVector>> PSFFileImage::get_trace_values(
    const std::vector<std::string>& names) const {
    if (swept_values) return swept_values->get_trace_values(names);
    return std::vector<std::unique_ptr<PSFVector>>(names.size());
}

std::vector<std::unique_ptr<PSFVector>> PSFFileImage::get_trace_ends(
    const std::vector<std::string>& names) const {
    if (swept_values) return swept_values->get_trace_ends(names);
    return std::vector<std::unique_ptr<PSFVector>>(names.size());
}

std::vector<std::unique_ptr<WordArray>> PSFFileImage::get_trace_words(const std::vector<std::string>& names,
                                                                      const std::vector<WordLoan>& loans,
                                                                      WordArray* sweep) const {
    if (swept_values) return swept_values->get_trace_words(names, loans, sweep);
    return {};
}

std::unique_ptr<WordArray> PSFFileImage::get_sweep_words() const {
    return swept_values ? swept_values->get_sweep_words() : nullptr;
}

bool PSFFileImage::read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count,
                                  double* sweep, const std::vector<double*>& outs) const {
    return swept_values && swept_values->read_point_run(names, first, count, sweep, outs);
}

}  // namespace psf
