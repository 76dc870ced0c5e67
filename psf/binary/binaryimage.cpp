/*
 * Answers the queries of an image by forwarding them to the PSFFileImage it owns, or by searching
 * the sections which that object hands out. The constructors settle the input and whether it may
 * be partial, and open() then picks the strict or the prefix reading. A section pointer may be
 * null, so the methods that use one test it first. Whether a trace section exists decides where
 * signals come from: without one the value section supplies them directly, with one the signal
 * names lead and values are looked up by name.
 */
#include "psf/binary/binaryimage.h"

#include "psf/base/exceptions.h"
#include "psf/binary/datatyperef.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/header.h"
#include "psf/binary/nonsweptvalues.h"
#include "psf/binary/sweep.h"
#include "psf/binary/trace.h"
#include "psf/binary/typesection.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psf/model/valueview.h"
#include "psf/model/vector.h"

namespace psf {

PSFImage::~PSFImage() = default;

// The default for an image with no faster way to its values: each entry that visit_signals
// reports, asked for as transient, is wrapped in a view. That view is a temporary which ends with
// the call, so visit must not keep a reference to it.
void PSFImage::visit_values(const std::function<void(const ValueView&)>& visit) const {
    visit_signals([&](const SignalEntry& entry) { visit(ValueView(entry)); }, true);
}

BinaryImage::BinaryImage(const std::string& path) : file(std::make_unique<PSFFileImage>(path)) {}

BinaryImage::BinaryImage(std::string name, FileBytes bytes)
    : file(std::make_unique<PSFFileImage>(name, std::move(bytes))) {}

BinaryImage::BinaryImage(std::string name, std::unique_ptr<ByteSource> source)
    : file(std::make_unique<PSFFileImage>(std::move(name), std::move(source))) {}

BinaryImage::BinaryImage(std::string name, std::unique_ptr<ByteSource> source, bool partial_arg)
    : file(std::make_unique<PSFFileImage>(std::move(name), std::move(source))), partial(partial_arg) {}

// Defaulted here and not in the header, where PSFFileImage is only declared: unique_ptr needs the
// complete type to delete it.
BinaryImage::~BinaryImage() = default;

// The flag is fixed at construction; it is false unless the four-part constructor's last argument
// set it.
void BinaryImage::open() {
    if (partial)
        file->open_prefix();
    else
        file->open();
}

// A partial image answers -1 without asking the file, since its open() never takes the strict
// path.
int64_t BinaryImage::unpatched_end() { return partial ? -1 : file->unpatched_end(); }

bool BinaryImage::is_loaded() const { return file->is_loaded(); }

bool BinaryImage::complete() const { return file->complete(); }

std::string BinaryImage::partial_reason() const { return file->partial_reason(); }

int64_t BinaryImage::refresh() { return file->refresh(); }

int64_t BinaryImage::file_end() const { return file->file_end(); }

const PropertyBlock& BinaryImage::get_header_block() const { return file->get_header_block(); }

int BinaryImage::get_nsweeps() const { return file->get_header_int(PROP_SWEEPS); }

// For an incomplete file the header's count is passed over in favour of the points that are wholly
// there.
int BinaryImage::get_sweep_npoints() const {
    if (!file->complete()) return int(file->complete_points());
    return file->get_header_int(PROP_SWEEP_POINTS);
}

std::vector<std::string> BinaryImage::get_sweep_param_names() const { return file->get_sweep_param_names(); }

std::unique_ptr<PSFVector> BinaryImage::get_sweep_values() const { return file->get_sweep_values(); }

std::vector<std::string> BinaryImage::get_signal_names() const { return file->get_signal_names(); }

// Null stands both for a file without a value section and for a name that the section does not
// hold; the latter arrives as NotFound and is caught here, so a caller can probe names freely.
const DataTypeDef* BinaryImage::get_signal_type(const std::string& name) const {
    const ValueSectionNonSweep* values = file->get_value_section_nonsweep();
    if (!values) return nullptr;
    try {
        return &values->get_value_type(name);
    } catch (const NotFound&) {
        return nullptr;
    }
}

const PSFScalar* BinaryImage::get_value(const std::string& name) const { return file->get_value(name); }

const PropertyBlock& BinaryImage::get_value_properties(const std::string& name) const {
    return file->get_value_properties(name);
}

std::unique_ptr<PSFVector> BinaryImage::get_trace_values(const std::string& name) const {
    return file->get_trace_values(name);
}

std::vector<std::unique_ptr<PSFVector>> BinaryImage::get_trace_values(
    const std::vector<std::string>& names) const {
    return file->get_trace_values(names);
}

std::vector<std::unique_ptr<PSFVector>> BinaryImage::get_trace_ends(
    const std::vector<std::string>& names) const {
    return file->get_trace_ends(names);
}

std::vector<std::unique_ptr<WordArray>> BinaryImage::get_trace_words(const std::vector<std::string>& names,
                                                                     const std::vector<WordLoan>& loans,
                                                                     WordArray* sweep) const {
    return file->get_trace_words(names, loans, sweep);
}

std::unique_ptr<WordArray> BinaryImage::get_sweep_words() const { return file->get_sweep_words(); }

bool BinaryImage::read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count,
                                 double* sweep, const std::vector<double*>& outs) const {
    return file->read_point_run(names, first, count, sweep, outs);
}

void BinaryImage::visit_signals(const std::function<void(const SignalEntry&)>& visit, bool transient) const {
    const ValueSectionNonSweep* values = file->get_value_section_nonsweep();
    // Without a trace section the signal names are those of the values.
    if (values && !file->get_trace_section()) {
        // The flag for transient entries matters on this path only; the loop below does not use
        // it.
        values->visit_entries(visit, transient);
        return;
    }
    for (const std::string& name : get_signal_names()) {
        const DataTypeDef* type = get_signal_type(name);
        const PSFScalar* value = nullptr;
        try {
            // A trace name need not have a value. NotFound leaves the pointer null, and the signal
            // is still visited, with null properties, so no name drops out of the walk.
            value = get_value(name);
        } catch (const NotFound&) {
        }
        visit(
            SignalEntry{name, type, value, value ? &get_value_properties(name).get_property_map() : nullptr});
    }
}

void BinaryImage::visit_values(const std::function<void(const ValueView&)>& visit) const {
    const ValueSectionNonSweep* values = file->get_value_section_nonsweep();
    if (values && !file->get_trace_section()) {
        values->visit_views(visit);
        return;
    }
    // The names of the traces: each a value of that name, or none.
    for (const std::string& name : get_signal_names()) {
        // A true result means that the name has been dealt with, so the empty view below is
        // skipped. With no value section the test stops at the null pointer and each name gets an
        // empty view, whose type is null as well.
        if (values && values->view_of(name, visit)) continue;
        visit(ValueView(SignalEntry{name, nullptr, nullptr, nullptr}));
    }
}

// Branches on the same test as visit_signals, so that the count is taken from the source which the
// walk uses. The value section gives its size without a list of names being built.
size_t BinaryImage::get_signal_count() const {
    const ValueSectionNonSweep* values = file->get_value_section_nonsweep();
    if (values && !file->get_trace_section()) return values->size();
    return file->get_signal_names().size();
}

std::vector<const DataTypeDef*> BinaryImage::get_type_views() const {
    std::vector<const DataTypeDef*> result;
    const TypeSection* types = file->get_type_section();
    if (!types) return result;
    for (const std::string& name : types->get_child_names()) {
        const int32_t id = types->find_child_by_name(name)->get_id();
        // The name yields an id, and the definition is then fetched by that id. Casting to a
        // reference makes a child of another class throw std::bad_cast instead of leaving a null
        // in the result. The vector holds plain pointers and owns none of the definitions.
        result.push_back(&dynamic_cast<const DataTypeDef&>(*types->find_child_by_id(id)));
    }
    return result;
}

// Null means that there is no trace section at all; a name missing from an existing one is left to
// find_trace.
const DataTypeDef* BinaryImage::get_trace_type(const std::string& name) const {
    const TraceSection* traces = file->get_trace_section();
    return traces ? &traces->find_trace(name).get_datatype() : nullptr;
}

// A reference cannot be null, so a missing trace section has to be an exception here, unlike in
// get_trace_type.
const PropertyBlock& BinaryImage::get_trace_properties(const std::string& name) const {
    const TraceSection* traces = file->get_trace_section();
    if (!traces) throw NotFound();
    return traces->find_trace(name).get_properties();
}

// Two kinds of absence differ: no sweep section gives null, while an unknown parameter in an
// existing section throws NotFound.
const DataTypeDef* BinaryImage::get_sweep_param_type(const std::string& name) const {
    const SweepSection* sweeps = file->get_sweep_section();
    if (!sweeps) return nullptr;
    const Chunk* param = sweeps->find_child_by_name(name);
    if (!param) throw NotFound();
    return &dynamic_cast<const DataTypeRef&>(*param).get_datatype();
}

const PropertyBlock& BinaryImage::get_sweep_param_properties(const std::string& name) const {
    const SweepSection* sweeps = file->get_sweep_section();
    if (!sweeps) throw NotFound();
    const Chunk* param = sweeps->find_child_by_name(name);
    if (!param) throw NotFound();
    // The section hands out its children as Chunk, so the cast is needed to reach the properties;
    // it throws std::bad_cast for a child that is no DataTypeRef.
    return dynamic_cast<const DataTypeRef&>(*param).get_properties();
}

}  // namespace psf
