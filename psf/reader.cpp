#include "psf/reader.h"

#include <iostream>
#include <memory>

#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/file.h"
#include "psf/header.h"
#include "psf/nonsweepvalue.h"
#include "psf/propertyblock.h"
#include "psf/sweep.h"
#include "psf/trace.h"
#include "psf/vector.h"

namespace psf {

PSFReader::PSFReader(std::string path_arg)
    : file(std::make_unique<PSFFileImage>(path_arg)),
      path(std::move(path_arg)),
      use_vector_struct(false),
      is_open(false) {
    open();
}

PSFReader::PSFReader(std::string name, FileBytes bytes)
    : file(std::make_unique<PSFFileImage>(name, std::move(bytes))),
      path(std::move(name)),
      use_vector_struct(false),
      is_open(false) {
    open();
}

PSFReader::PSFReader(std::string name, std::unique_ptr<ByteSource> source)
    : file(std::make_unique<PSFFileImage>(name, std::move(source))),
      path(std::move(name)),
      use_vector_struct(false),
      is_open(false) {
    open();
}

PSFReader::~PSFReader() = default;

void PSFReader::open() {
    if (is_open) return;
    // The image reads its file once; after a close only the state returns.
    if (!file->is_loaded()) file->open();
    is_open = true;
}

void PSFReader::close() { is_open = false; }

void PSFReader::ensure_open() const {
    if (!is_open) {
        std::cerr << "Data set is not open" << std::endl;
        throw DataSetNotOpen();
    }
}

bool PSFReader::get_use_vector_struct() const {
    ensure_open();
    return use_vector_struct;
}

void PSFReader::set_use_vector_struct(bool value) {
    ensure_open();
    use_vector_struct = value;
}

const std::map<std::string, PSFScalar*>& PSFReader::get_header_properties() const {
    ensure_open();
    return file->get_header_block().get_property_map();
}

int PSFReader::header_int(const char* name) const {
    ensure_open();
    return file->get_header_int(name);
}

bool PSFReader::is_swept() const { return header_int(PROP_SWEEPS) > 0; }

int PSFReader::get_nsweeps() const { return header_int(PROP_SWEEPS); }

int PSFReader::get_sweep_npoints() const { return header_int(PROP_SWEEP_POINTS); }

std::vector<std::string> PSFReader::get_sweep_param_names() const {
    ensure_open();
    return file->get_sweep_param_names();
}

std::unique_ptr<PSFVector> PSFReader::get_sweep_values() const {
    ensure_open();
    return file->get_sweep_values();
}

std::vector<std::string> PSFReader::get_signal_names() const {
    ensure_open();
    return file->get_signal_names();
}

const DataTypeDef* PSFReader::get_signal_type(const std::string& name) const {
    const ValueSectionNonSweep* values = file->get_value_section_nonsweep();
    if (!values) return nullptr;
    try {
        return &file->find_datatype(values->get_value_typedef_id(name));
    } catch (const NotFound&) {
        return nullptr;
    }
}

const PSFScalar* PSFReader::get_signal_value(const std::string& name) const {
    ensure_open();
    return file->get_value(name);
}

std::unique_ptr<PSFVector> PSFReader::get_signal_vector(const std::string& name) const {
    ensure_open();
    return file->get_trace_values(name);
}

std::vector<std::unique_ptr<PSFVector>> PSFReader::get_signal_vectors(
    const std::vector<std::string>& names) const {
    ensure_open();
    return file->get_trace_values(names);
}

std::vector<std::unique_ptr<PSFVector>> PSFReader::get_signal_ends(
    const std::vector<std::string>& names) const {
    ensure_open();
    return file->get_trace_ends(names);
}

const std::map<std::string, PSFScalar*>& PSFReader::get_signal_properties(const std::string& name) const {
    ensure_open();
    return file->get_value_properties(name).get_property_map();
}

void PSFReader::visit_signals(const std::function<void(const SignalEntry&)>& visit) const {
    walk_signals(visit, false);
}

void PSFReader::visit_signals_once(const std::function<void(const SignalEntry&)>& visit) const {
    walk_signals(visit, true);
}

void PSFReader::walk_signals(const std::function<void(const SignalEntry&)>& visit, bool transient) const {
    ensure_open();
    const ValueSectionNonSweep* values = file->get_value_section_nonsweep();
    // Without a trace section the signal names are those of the values.
    if (values && !file->get_trace_section()) {
        // Values name few types: a small table of the types met spares the
        // lookup by id for most of them.
        struct Seen {
            int32_t id;
            const DataTypeDef* type;
        } seen[16] = {};
        values->visit_values([&](const NonSweepValue& value) {
            const int32_t id = value.get_typedef_id();
            Seen& s = seen[uint32_t(id) % 16];
            if (!s.type || s.id != id) s = Seen{id, &file->find_datatype(id)};
            if (!transient) {
                visit(SignalEntry{value.get_name(), s.type, value.get_value(),
                                  &value.get_properties().get_property_map()});
                return;
            }
            value.with_decoded([&](const PSFScalar* scalar, const PropertyBlock& props) {
                visit(SignalEntry{value.get_name(), s.type, scalar, &props.get_property_map()});
            });
        });
        return;
    }
    for (const std::string& name : get_signal_names()) {
        const DataTypeDef* type = get_signal_type(name);
        const PSFScalar* value = nullptr;
        try {
            value = get_signal_value(name);
        } catch (const NotFound&) {
        }
        visit(SignalEntry{name, type, value, value ? &get_signal_properties(name) : nullptr});
    }
}

size_t PSFReader::get_signal_count() const {
    ensure_open();
    const ValueSectionNonSweep* values = file->get_value_section_nonsweep();
    if (values && !file->get_trace_section()) return values->get_children().size();
    return file->get_signal_names().size();
}

std::unique_ptr<PSFBase> PSFReader::get_signal(const std::string& name) const {
    ensure_open();
    if (!is_swept()) {
        const PSFScalar* scalar = file->get_value(name);
        if (!scalar) return nullptr;
        return scalar->clone();
    }
    std::unique_ptr<PSFVector> vec = get_signal_vector(name);
    if (use_vector_struct) {
        if (const auto* structs = dynamic_cast<const PSFVectorT<Struct>*>(vec.get()))
            return std::make_unique<VectorStruct>(*structs);
    }
    return vec;
}

std::vector<const DataTypeDef*> PSFReader::get_type_views() const {
    std::vector<const DataTypeDef*> result;
    const TypeSection* types = file->get_type_section();
    if (!types) return result;
    for (const std::string& name : types->get_child_names()) {
        const int32_t id = types->find_child_by_name(name)->get_id();
        result.push_back(&dynamic_cast<const DataTypeDef&>(*types->find_child_by_id(id)));
    }
    return result;
}

const DataTypeDef* PSFReader::get_trace_type(const std::string& name) const {
    ensure_open();
    const TraceSection* traces = file->get_trace_section();
    return traces ? &traces->find_trace(name).get_datatype() : nullptr;
}

const std::map<std::string, PSFScalar*>& PSFReader::get_trace_properties(const std::string& name) const {
    ensure_open();
    const TraceSection* traces = file->get_trace_section();
    if (!traces) throw NotFound();
    return traces->find_trace(name).get_properties().get_property_map();
}

const DataTypeDef* PSFReader::get_sweep_param_type(const std::string& name) const {
    ensure_open();
    const SweepSection* sweeps = file->get_sweep_section();
    if (!sweeps) return nullptr;
    const Chunk* param = sweeps->find_child_by_name(name);
    if (!param) throw NotFound();
    return &dynamic_cast<const DataTypeRef&>(*param).get_datatype();
}

}  // namespace psf
