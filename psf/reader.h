// The dataset facade: one PSF file, opened on construction, answering the
// queries of the exports about its header, sweeps, signals, values and types.
// It asks them of the file's image (psf/model/image.h): the binary form's, or, for
// the front-ends that open either form (open_any), the text form's.
//
// Pointers and references it returns point into the file image and stay
// valid while the facade lives; the vectors of get_sweep_values,
// get_signal_vector and the object of get_signal are new and belong to the
// caller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psf/io/bytesource.h"
#include "psf/io/filebytes.h"
#include "psf/model/image.h"

namespace psf {

class PSFScalar;
class PSFVector;
class WordArray;
struct WordLoan;
class PSFBase;
class DataTypeDef;
class ValueView;

// How a front-end opens a file.
struct OpenOptions {
    // A file its writer has not finished (a binary file without its section
    // table, a text file without END) is read for its complete points
    // instead of refused; a complete file reads as always.
    bool partial = false;
};

class PSFReader {
public:
    // Opens the file; whatever opening throws leaves the constructor unchanged.
    explicit PSFReader(std::string path);
    // Parses bytes the caller hands over (a std::vector<char> or std::string
    // moved in); `name` stands for the file where one is named. The file
    // system is not touched.
    PSFReader(std::string name, FileBytes bytes);
    // Reads through `source`: with open_positional(path), a swept file's
    // open reads only what comes before its values, and each query only the
    // bytes it needs; a query after the file changed throws FileChangedError.
    PSFReader(std::string name, std::unique_ptr<ByteSource> source);
    // Over an image of either form, not yet opened; `name` names the file.
    PSFReader(std::string name, std::unique_ptr<PSFImage> image);
    // The file at `path` in whichever form it has, told by its content: text
    // when its first token is HEADER, binary otherwise, read through
    // open_positional (only what each query needs). The exports read the
    // binary form only, whole, and never come here.
    static std::unique_ptr<PSFReader> open_any(const std::string& path);
    // The same for bytes the caller holds.
    static std::unique_ptr<PSFReader> open_any(std::string name, FileBytes bytes);
    // Either form with the options; a prefix of a file without a sweep, or
    // one that ends before its first point, is IncompleteFile. Without
    // `partial`, a binary file whose section table and trailer are written
    // but whose end words are not patched yet (0 or past the end) is
    // IncompleteFile too, its cause "end offsets not written yet", where
    // the strict open fails on it (only then is the file looked at again);
    // the open_any above says what the strict open says.
    static std::unique_ptr<PSFReader> open_any(const std::string& path, const OpenOptions& options);
    static std::unique_ptr<PSFReader> open_any(std::string name, FileBytes bytes, const OpenOptions& options);
    PSFReader(const PSFReader&) = delete;
    PSFReader& operator=(const PSFReader&) = delete;
    ~PSFReader();

    // The form of the file: "binary" or "text".
    const char* get_form() const;

    // Opening an open reader does nothing; after close it is open again
    // without reading the file a second time.
    void open();
    void close();

    // Whether the file was complete when it was last read: false for a
    // prefix opened with OpenOptions::partial.
    bool complete() const;
    // The points every query answers for (of a prefix, the complete ones);
    // 0 for a file without a sweep.
    int64_t npoints() const;
    // For a prefix: "no section table: the file ends at byte K; N of the
    // points are complete" (the text form: "no END: ..."); empty otherwise.
    std::string partial_reason() const;
    // Reads what was appended to a prefix since it was read and returns how
    // many more points are complete (0 when nothing changed or the file was
    // complete); queries then answer for them all. A file that shrank or was
    // written again is FileChangedError.
    int64_t refresh();
    // The bytes of the file that were read when it was opened in part (a
    // prefix's end); -1 for a file read as complete.
    int64_t file_end() const;

    bool get_use_vector_struct() const;
    void set_use_vector_struct(bool value);

    const std::map<std::string, PSFScalar*>& get_header_properties() const;
    bool is_swept() const;
    int get_nsweeps() const;
    int get_sweep_npoints() const;
    std::vector<std::string> get_sweep_param_names() const;
    std::unique_ptr<PSFVector> get_sweep_values() const;
    std::vector<std::string> get_signal_names() const;
    const DataTypeDef* get_signal_type(const std::string& name) const;
    const PSFScalar* get_signal_value(const std::string& name) const;
    std::unique_ptr<PSFVector> get_signal_vector(const std::string& name) const;
    // The vectors of several signals read in one pass over the points, in the
    // order of `names`, owned by the caller: element for element what one
    // get_signal_vector per name returns (nulls for a file without swept
    // values), and the first name that does not resolve throws as it would.
    std::vector<std::unique_ptr<PSFVector>> get_signal_vectors(const std::vector<std::string>& names) const;
    // The same one pass, checking every point as get_signal_vectors does, but
    // each vector holds only the signal's first and last point (its only
    // point when it has one, none when it has none).
    std::vector<std::unique_ptr<PSFVector>> get_signal_ends(const std::vector<std::string>& names) const;
    // For a front-end that hands values to an array library: the values of
    // signals of plain words (double or int32), in the order of `names`, each
    // decoded straight into an array of its own, where the file is read by
    // several threads (a large swept binary file opened with open_any);
    // empty where it is not, and the caller asks get_signal_vectors, which
    // answers, or fails, as always. The values are get_signal_vectors'.
    std::vector<std::unique_ptr<WordArray>> get_signal_words(const std::vector<std::string>& names) const;
    // The same, `loans` (one per name) lending memory of the caller's to
    // decode into (psf/model/vector.h, WordLoan): an array whose values went
    // there says so (in_loan). A query that lends memory is read into it
    // however small the file: a caller with its memory ready (a row of an
    // array of many runs) gets no vectors to copy from.
    std::vector<std::unique_ptr<WordArray>> get_signal_words(const std::vector<std::string>& names,
                                                             const std::vector<WordLoan>& loans) const;
    // The same, and the sweep parameter's values of the same pass into
    // `sweep` (a WordArray of the sweep's word size, 8 for doubles, which may
    // hold a loan of its own); empty where the values are not all plain
    // words, and the caller asks the queries above.
    std::vector<std::unique_ptr<WordArray>> get_signal_words(const std::vector<std::string>& names,
                                                             const std::vector<WordLoan>& loans,
                                                             WordArray& sweep) const;
    // The sweep parameter's values the same way (get_sweep_values' values);
    // null where get_sweep_values must answer.
    std::unique_ptr<WordArray> get_sweep_words() const;
    // For a front-end that shows a trace too large to hold: points [first,
    // first + count) of the traces `names` (double or int32) as doubles into
    // outs[k][0, count), and of the sweep parameter into sweep[0, count)
    // when `sweep` is not null, read where they lie in the file (a swept
    // binary file opened with open_any): only the records, or the blocks'
    // heads and runs, that hold those points. The values are those of
    // get_signal_vectors. False, with nothing read, where the file is not
    // read so (the text form, bytes in memory, a value that is not a plain
    // word); std::out_of_range for points outside the sweep; a name that is
    // no trace throws NotFound.
    bool read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count, double* sweep,
                        const std::vector<double*>& outs) const;
    const std::map<std::string, PSFScalar*>& get_signal_properties(const std::string& name) const;
    // Every name of get_signal_names, in its order, with what the three
    // queries by name answer for it; in a non-swept file without traces that
    // takes no lookup by name. What `visit` throws ends the walk.
    void visit_signals(const std::function<void(const SignalEntry&)>& visit) const;
    // The same walk for a caller that copies each entry out during its call
    // (the exports): a struct value or properties not asked for before are
    // decoded for that call only, so the walk holds one value's objects at a
    // time; the entry's pointers are valid during the call only.
    void visit_signals_once(const std::function<void(const SignalEntry&)>& visit) const;
    // The same walk as visit_signals_once, each signal as a view that
    // decodes only what its caller asks for (psf/model/valueview.h): the exports
    // copy their records out of it. The view is valid during the call only.
    void visit_values(const std::function<void(const ValueView&)>& visit) const;
    // How many names get_signal_names lists.
    size_t get_signal_count() const;
    std::unique_ptr<PSFBase> get_signal(const std::string& name) const;
    std::vector<const DataTypeDef*> get_type_views() const;
    // The type definition of a trace, or of a sweep parameter, of a swept
    // file (get_signal_type answers for non-swept values only); null when the
    // file has no trace (sweep) section. A name that is not there throws
    // NotFound; the name of a group std::bad_cast, as get_signal_vector does.
    const DataTypeDef* get_trace_type(const std::string& name) const;
    const DataTypeDef* get_sweep_param_type(const std::string& name) const;
    // The properties stored with a trace of a swept file (get_signal_properties
    // answers for non-swept values only); NotFound when the file has no trace
    // section or no such trace, std::bad_cast for the name of a group.
    const std::map<std::string, PSFScalar*>& get_trace_properties(const std::string& name) const;
    // The properties stored with a sweep parameter itself, in the sweep
    // section (a simulator may put "units" there rather than in the type);
    // NotFound when the file has no sweep section or no such parameter.
    const std::map<std::string, PSFScalar*>& get_sweep_param_properties(const std::string& name) const;

private:
    void walk_signals(const std::function<void(const SignalEntry&)>& visit, bool transient) const;
    void ensure_open() const;

    std::unique_ptr<PSFImage> file;
    std::string path;
    bool use_vector_struct;
    bool is_open;
};

}  // namespace psf
