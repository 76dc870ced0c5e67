/*
 * Puts one interface over a PSF file of either form. The open_any functions look at the content,
 * build a binary or a text image and wrap it in a reader, whose constructor opens the image unless
 * it is loaded already. From then on queries check that the reader is open and pass the question
 * to the image, which holds the data; the reader itself adds little more than the open state and
 * the choice of struct vector class. Closing changes that state alone, so a reader can be closed
 * and opened again over the same image.
 */
#include "psf/reader.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/binary/binaryimage.h"
#include "psf/binary/prefixwalk.h"
#include "psf/io/bytesource.h"
#include "psf/io/form.h"
#include "psf/model/propertyblock.h"
#include "psf/model/vector.h"
#include "psf/text/textimage.h"

namespace psf {

// `file` is declared before `path` and so is initialized first: the image gets its name from
// path_arg before the move empties it. Swapping the two members in the class would hand the image
// a moved-from string.
PSFReader::PSFReader(std::string path_arg)
    : file(std::make_unique<BinaryImage>(path_arg)),
      path(std::move(path_arg)),
      use_vector_struct(false),
      is_open(false) {
    open();
}

PSFReader::PSFReader(std::string name, FileBytes bytes)
    : file(std::make_unique<BinaryImage>(name, std::move(bytes))),
      path(std::move(name)),
      use_vector_struct(false),
      is_open(false) {
    open();
}

// Takes an image that may be loaded already, as open_strictly passes one; open then only marks the
// reader open.
PSFReader::PSFReader(std::string name, std::unique_ptr<PSFImage> image)
    : file(std::move(image)), path(std::move(name)), use_vector_struct(false), is_open(false) {
    open();
}

namespace {

// A binary file opened strictly for a front-end. When the open fails, and
// only then, the file is looked at again: one whose section table and
// trailer are written but whose end words are not patched yet (its writer
// does that when it closes it) fails in whichever section first needs an
// end word, in words that do not say what the file is. It is said to be
// incomplete instead, as a file without its section table is, since a
// partial read gives its points; any other failure stands as it is.
std::unique_ptr<PSFReader> open_strictly(const std::string& name, std::unique_ptr<BinaryImage> image) {
    // The kinds named first already say what went wrong, or do not concern the file's format. They
    // must stay ahead of the std::exception handler, which could otherwise reword them as an
    // incomplete file.
    try {
        image->open();
    } catch (const IncompleteFile&) {
        throw;
    } catch (const FileOpenError&) {
        throw;
    } catch (const FileChangedError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A negative result means that unpatched end words are not the cause, and the bare throw
        // then passes on the first exception with its own type and text.
        const int64_t end = image->unpatched_end();
        if (end < 0) throw;
        throw IncompleteFile(InvalidFileError::because("incomplete: " + std::string(UNPATCHED_CAUSE)), end,
                             UNPATCHED_CAUSE);
    }
    return std::make_unique<PSFReader>(name, std::move(image));
}

// One open of the file (a pipe is read once, whole); its first bytes decide
// the form. The text form is parsed from all its bytes; the binary form
// reads only what each query needs, and through open_strictly where
// `say_unpatched`.
std::unique_ptr<PSFReader> open_path(const std::string& path, bool say_unpatched) {
    std::unique_ptr<ByteSource> source = open_positional(path);
    // Only Text is tested for, so a file of neither form goes to the binary image, and the error
    // comes from there.
    if (form_of(*source) != Form::Text) {
        auto image = std::make_unique<BinaryImage>(path, std::move(source));
        if (say_unpatched) return open_strictly(path, std::move(image));
        return std::make_unique<PSFReader>(path, std::move(image));
    }
    std::unique_ptr<char[]> bytes(new char[size_t(source->size())]);
    source->read(0, source->size(), bytes.get());
    auto image = std::make_unique<TextImage>(path, FileBytes(std::move(bytes), size_t(source->size())));
    return std::make_unique<PSFReader>(path, std::move(image));
}

}  // namespace

std::unique_ptr<PSFReader> PSFReader::open_any(const std::string& path) { return open_path(path, false); }

std::unique_ptr<PSFReader> PSFReader::open_any(const std::string& path, const OpenOptions& options) {
    if (!options.partial) return open_path(path, true);
    // A file read in part is read on by refresh as it grows.
    std::unique_ptr<ByteSource> source = open_growing(path);
    // A prefix goes straight to the constructor and not through open_strictly, because an
    // unfinished end is expected here and is no reason to refuse the file.
    if (form_of(*source) != Form::Text) {
        auto image = std::make_unique<BinaryImage>(path, std::move(source), true);
        return std::make_unique<PSFReader>(path, std::move(image));
    }
    std::unique_ptr<char[]> bytes(new char[size_t(source->size())]);
    source->read(0, source->size(), bytes.get());
    auto image = std::make_unique<TextImage>(path, FileBytes(std::move(bytes), size_t(source->size())), path);
    return std::make_unique<PSFReader>(path, std::move(image));
}

std::unique_ptr<PSFReader> PSFReader::open_any(std::string name, FileBytes bytes,
                                               const OpenOptions& options) {
    if (!options.partial) {
        if (form_of(bytes.data(), bytes.size()) != Form::Text)
            return open_strictly(name, std::make_unique<BinaryImage>(name, std::move(bytes)));
        return open_any(std::move(name), std::move(bytes));
    }
    if (form_of(bytes.data(), bytes.size()) != Form::Text) {
        // This way of building a BinaryImage takes a ByteSource, so bytes in memory are wrapped in
        // one. The form was told above, before the move; `bytes` must not be looked at afterwards.
        auto image =
            std::make_unique<BinaryImage>(name, std::make_unique<WholeFileSource>(std::move(bytes)), true);
        return std::make_unique<PSFReader>(std::move(name), std::move(image));
    }
    auto image = std::make_unique<TextImage>(name, std::move(bytes), std::string());
    return std::make_unique<PSFReader>(std::move(name), std::move(image));
}

std::unique_ptr<PSFReader> PSFReader::open_any(std::string name, FileBytes bytes) {
    if (form_of(bytes.data(), bytes.size()) != Form::Text)
        return std::make_unique<PSFReader>(name, std::move(bytes));
    auto image = std::make_unique<TextImage>(name, std::move(bytes));
    return std::make_unique<PSFReader>(std::move(name), std::move(image));
}

PSFReader::PSFReader(std::string name, std::unique_ptr<ByteSource> source)
    : file(std::make_unique<BinaryImage>(name, std::move(source))),
      path(std::move(name)),
      use_vector_struct(false),
      is_open(false) {
    open();
}

PSFReader::~PSFReader() = default;

const char* PSFReader::get_form() const { return file->form(); }

void PSFReader::open() {
    if (is_open) return;
    // The image reads its file once; after a close only the state returns.
    if (!file->is_loaded()) file->open();
    // Set last, so that an open that throws leaves the reader closed.
    is_open = true;
}

// Keeps the image and what it has read, so pointers handed out earlier stay valid.
void PSFReader::close() { is_open = false; }

// Called by a query itself or through another one, as is_swept does by way of get_nsweeps. The
// exception is thrown whether or not the message is printed.
void PSFReader::ensure_open() const {
    if (!is_open) {
        if (diagnostics_on()) std::cerr << "Data set is not open" << std::endl;
        throw DataSetNotOpen();
    }
}

bool PSFReader::get_use_vector_struct() const {
    ensure_open();
    return use_vector_struct;
}

// Changes the class of the object get_signal returns for a struct signal; the data in the image
// stays as it is.
void PSFReader::set_use_vector_struct(bool value) {
    ensure_open();
    use_vector_struct = value;
}

const std::map<std::string, PSFScalar*>& PSFReader::get_header_properties() const {
    ensure_open();
    // The map lies inside the block, so the image has to return the block by reference: a
    // temporary one would leave the caller with a dangling map. The other property getters rest on
    // the same rule.
    return file->get_header_block().get_property_map();
}

bool PSFReader::complete() const {
    ensure_open();
    return file->complete();
}

// complete() makes the open check. A complete file without sweeps gives 0 and its image is not
// asked for a point count; a sweep of 101 points gives 101.
int64_t PSFReader::npoints() const {
    // A prefix is read only when it has a sweep, whatever its header says.
    if (!complete()) return get_sweep_npoints();
    return is_swept() ? get_sweep_npoints() : 0;
}

std::string PSFReader::partial_reason() const {
    ensure_open();
    return file->partial_reason();
}

int64_t PSFReader::file_end() const {
    ensure_open();
    return file->complete() ? -1 : file->file_end();
}

int64_t PSFReader::refresh() {
    ensure_open();
    return file->refresh();
}

bool PSFReader::is_swept() const { return get_nsweeps() > 0; }

int PSFReader::get_nsweeps() const {
    ensure_open();
    return file->get_nsweeps();
}

int PSFReader::get_sweep_npoints() const {
    ensure_open();
    return file->get_sweep_npoints();
}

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
    return file->get_signal_type(name);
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

std::vector<std::unique_ptr<WordArray>> PSFReader::get_signal_words(
    const std::vector<std::string>& names) const {
    // The empty list means that no memory is lent. The forms with and without a sweep array end in
    // the same get_trace_words, where a null pointer says that the sweep's values are not wanted.
    return get_signal_words(names, {});
}

std::vector<std::unique_ptr<WordArray>> PSFReader::get_signal_words(
    const std::vector<std::string>& names, const std::vector<WordLoan>& loans) const {
    ensure_open();
    return file->get_trace_words(names, loans, nullptr);
}

std::vector<std::unique_ptr<WordArray>> PSFReader::get_signal_words(const std::vector<std::string>& names,
                                                                    const std::vector<WordLoan>& loans,
                                                                    WordArray& sweep) const {
    ensure_open();
    return file->get_trace_words(names, loans, &sweep);
}

std::unique_ptr<WordArray> PSFReader::get_sweep_words() const {
    ensure_open();
    return file->get_sweep_words();
}

bool PSFReader::read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count,
                               double* sweep, const std::vector<double*>& outs) const {
    ensure_open();
    // outs[k] goes with names[k], so three names with two outputs are refused before the file is
    // asked. With first 100 and count 50, each output needs room for 50 doubles: point 100 lands
    // at index 0 and point 149 at index 49.
    if (outs.size() != names.size()) throw std::invalid_argument("one output per trace");
    return file->read_point_run(names, first, count, sweep, outs);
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

// Shared by both public walks, so the open check is made in one place. `transient` alone tells
// them apart: false for entries whose objects may be used after the call, true for those good
// during it only.
void PSFReader::walk_signals(const std::function<void(const SignalEntry&)>& visit, bool transient) const {
    ensure_open();
    file->visit_signals(visit, transient);
}

void PSFReader::visit_values(const std::function<void(const ValueView&)>& visit) const {
    ensure_open();
    file->visit_values(visit);
}

size_t PSFReader::get_signal_count() const {
    ensure_open();
    return file->get_signal_count();
}

// The caller owns the result in either case: a clone of the scalar the image keeps, or a vector
// made for this query. A null from the image comes back as null.
std::unique_ptr<PSFBase> PSFReader::get_signal(const std::string& name) const {
    ensure_open();
    if (!is_swept()) {
        const PSFScalar* scalar = file->get_value(name);
        if (!scalar) return nullptr;
        return scalar->clone();
    }
    std::unique_ptr<PSFVector> vec = get_signal_vector(name);
    if (use_vector_struct) {
        // The cast gives null for a vector of another element type and for a null `vec` alike, and
        // both fall through to the plain return. For structs a new VectorStruct is built from the
        // vector, which is freed on leaving.
        if (const auto* structs = dynamic_cast<const PSFVectorT<Struct>*>(vec.get()))
            return std::make_unique<VectorStruct>(*structs);
    }
    return vec;
}

std::vector<const DataTypeDef*> PSFReader::get_type_views() const { return file->get_type_views(); }

const DataTypeDef* PSFReader::get_trace_type(const std::string& name) const {
    ensure_open();
    return file->get_trace_type(name);
}

const std::map<std::string, PSFScalar*>& PSFReader::get_trace_properties(const std::string& name) const {
    ensure_open();
    return file->get_trace_properties(name).get_property_map();
}

const DataTypeDef* PSFReader::get_sweep_param_type(const std::string& name) const {
    ensure_open();
    return file->get_sweep_param_type(name);
}

const std::map<std::string, PSFScalar*>& PSFReader::get_sweep_param_properties(
    const std::string& name) const {
    ensure_open();
    // As with the header's map, the reference stays good while the reader lives, even after close.
    return file->get_sweep_param_properties(name).get_property_map();
}

}  // namespace psf
