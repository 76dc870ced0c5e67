// The model of one PSF file as the facade (psf/reader.h) queries it, whatever
// form the file has.
//
// The simulator writes a result in binary or as text. Each form has its own
// parser, and each parser builds an image that answers these queries: the
// header, the types, the sweep parameter, the traces and their swept values,
// the non-swept values with their properties. The facade and every front-end
// above it never ask which form a file came from, except to show it (form()).
//
// Pointers and references an image returns stay valid while it lives;
// vectors it returns are new and belong to the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace psf {

class DataTypeDef;
class PropertyBlock;
class PSFScalar;
class PSFVector;
class ValueView;
class WordArray;
struct WordLoan;

// One signal as the queries by name answer it: get_signal_type,
// get_signal_value and get_signal_properties, each null where the query has no
// answer (a name that is no non-swept value).
struct SignalEntry {
    const std::string& name;
    const DataTypeDef* type;
    const PSFScalar* value;
    const std::map<std::string, PSFScalar*>* properties;
};

class PSFImage {
public:
    PSFImage() = default;
    PSFImage(const PSFImage&) = delete;
    PSFImage& operator=(const PSFImage&) = delete;
    virtual ~PSFImage();

    // "binary" or "text".
    virtual const char* form() const = 0;

    // Reads and parses the file unless it has been; the errors of the form's
    // parser (FileOpenError, InvalidFileError, ...).
    virtual void open() = 0;
    virtual bool is_loaded() const = 0;

    // A file its writer may not have finished, opened to be read in part:
    // whether it was complete when last read (always, for an image not
    // opened so); why not, for a prefix ("no section table: the file ends
    // at byte K; N of the points are complete"); and reading what was
    // appended since, which returns how many more points are complete
    // (FileChangedError when the file shrank or was written again). The
    // point count (get_sweep_npoints) is that of the complete points.
    virtual bool complete() const { return true; }
    virtual std::string partial_reason() const { return {}; }
    virtual int64_t refresh() { return 0; }
    // The bytes of the file that were read (a prefix's end); -1 when unknown.
    virtual int64_t file_end() const { return -1; }

    virtual const PropertyBlock& get_header_block() const = 0;
    // How many sweep parameters, and points, the file has; PropertyNotFound
    // when the file cannot say.
    virtual int get_nsweeps() const = 0;
    virtual int get_sweep_npoints() const = 0;

    virtual std::vector<std::string> get_sweep_param_names() const = 0;
    virtual std::unique_ptr<PSFVector> get_sweep_values() const = 0;  // new, or null
    virtual std::vector<std::string> get_signal_names() const = 0;
    virtual size_t get_signal_count() const = 0;

    // A non-swept value's type; null when the name is no non-swept value.
    virtual const DataTypeDef* get_signal_type(const std::string& name) const = 0;
    // A non-swept value, or null in a file without non-swept values;
    // NotFound for a name that is none of them.
    virtual const PSFScalar* get_value(const std::string& name) const = 0;
    // A non-swept value's properties; NotFound when there is no such value.
    virtual const PropertyBlock& get_value_properties(const std::string& name) const = 0;
    // `transient`: the caller copies each entry out during its call, so a
    // value not yet decoded may be decoded for that call only (an image
    // that keeps every value decoded ignores it).
    virtual void visit_signals(const std::function<void(const SignalEntry&)>& visit,
                               bool transient) const = 0;
    // The same walk as transient visit_signals, each signal as a view that
    // decodes only what its caller asks for (psf/model/valueview.h). An image that
    // keeps its values decoded shows its objects; this is that walk.
    virtual void visit_values(const std::function<void(const ValueView&)>& visit) const;

    // Swept values: new vectors, or nulls in a file without swept values;
    // NotFound for a name that is no trace.
    virtual std::unique_ptr<PSFVector> get_trace_values(const std::string& name) const = 0;
    virtual std::vector<std::unique_ptr<PSFVector>> get_trace_values(
        const std::vector<std::string>& names) const = 0;
    virtual std::vector<std::unique_ptr<PSFVector>> get_trace_ends(
        const std::vector<std::string>& names) const = 0;
    // Traces of plain words (double or int32) decoded straight into arrays
    // of their own, where the image can (a large binary file read by several
    // threads); empty, with nothing decided, where it cannot, and the caller
    // asks get_trace_values. A name that is no trace throws as there.
    // `loans` (none, or one per name) lends memory to decode into (WordLoan).
    // `sweep`, when not null, gets the sweep parameter's values of the same
    // pass (or the query is empty, as above).
    virtual std::vector<std::unique_ptr<WordArray>> get_trace_words(const std::vector<std::string>& names,
                                                                    const std::vector<WordLoan>& loans,
                                                                    WordArray* sweep) const = 0;
    // The sweep parameter's values the same way; null where get_sweep_values
    // must answer.
    virtual std::unique_ptr<WordArray> get_sweep_words() const = 0;
    // Points [first, first + count) of plain-word traces (and the sweep's
    // when `sweep` is not null) as doubles, read where they lie in the file
    // (PSFReader::read_point_run); false, with nothing read, where the image
    // does not read so.
    virtual bool read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count,
                                double* sweep, const std::vector<double*>& outs) const {
        (void)names, (void)first, (void)count, (void)sweep, (void)outs;
        return false;
    }

    // The top-level type definitions, in file order.
    virtual std::vector<const DataTypeDef*> get_type_views() const = 0;
    // A trace's, or a sweep parameter's, type and a trace's properties: null
    // (or NotFound for the properties) in a file without traces, NotFound for
    // a name that is not there.
    virtual const DataTypeDef* get_trace_type(const std::string& name) const = 0;
    virtual const DataTypeDef* get_sweep_param_type(const std::string& name) const = 0;
    virtual const PropertyBlock& get_trace_properties(const std::string& name) const = 0;
    // The properties stored with a sweep parameter itself (its reference in
    // the sweep section), apart from its type's: NotFound in a file without a
    // sweep or for a name that is not a parameter.
    virtual const PropertyBlock& get_sweep_param_properties(const std::string& name) const = 0;
};

}  // namespace psf
