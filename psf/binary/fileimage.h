// The in-memory image of one PSF file and its section table.
//
// File layout (absolute offsets, big-endian int32):
//   0 .. table_offset            the sections
//   table_offset .. length-12    section table: (section number, offset) pairs
//   length-12                    the trailer signature "Clarissa"
//   length-4                     table_offset
// Sections: 0 header, 1 types, 2 sweeps, 3 traces, 4 values (swept when the
// file has a sweep section). They are always read in that order, whatever the
// order of the table, because each may rely on the ones before it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psf/binary/filecontext.h"
#include "psf/binary/prefixwalk.h"
#include "psf/io/bytesource.h"
#include "psf/io/filebytes.h"

namespace psf {

class Cursor;
class HeaderSection;
class TypeSection;
class SweepSection;
class TraceSection;
class ValueSectionSweep;
class ValueSectionNonSweep;
class PropertyBlock;
class PSFScalar;
class PSFVector;
class WordArray;
struct WordLoan;
class DataTypeDef;

class PSFFileImage : public FileContext {
public:
    // The file at `filename`, read when the image is opened.
    explicit PSFFileImage(const std::string& filename);
    // Bytes the caller holds; `name` stands for the file where one is named.
    PSFFileImage(std::string name, FileBytes bytes);
    // The file behind `source`. A whole source is parsed as bytes in memory.
    // Through a positional source the open reads the trailer, the section
    // table, the sections before the values and the value section's framing;
    // a swept file's queries then read their points from the source, which
    // the image owns. A non-swept file is read whole, as are files whose
    // layout the open cannot follow from those bytes alone (it then parses
    // the whole file, so it fails exactly as a whole-file image does).
    PSFFileImage(std::string name, std::unique_ptr<ByteSource> source);
    PSFFileImage(const PSFFileImage&) = delete;
    PSFFileImage& operator=(const PSFFileImage&) = delete;
    ~PSFFileImage() override;

    // Reads the whole file (unless the image holds its bytes already) and
    // parses every section; FileOpenError, InvalidFileError or the exception
    // of the section that does not parse.
    void open();
    // Whether open has read the file (the header is the first section read).
    bool is_loaded() const { return header != nullptr; }

    // Opens a swept file that its writer may not have finished (see
    // psf/binary/prefixwalk.h): a complete file as open does, a prefix by
    // walking its sections from the start, its queries then answering for
    // its complete points. A prefix that ends before its first point, or
    // one of a file without a sweep, is IncompleteFile.
    void open_prefix();
    // After open failed: whether the file is one whose writer has written
    // its section table and trailer but not yet patched its end words (one
    // of them still 0 or past the end of the file), which open_prefix reads
    // for its points. The file's end then, else -1 (the failure of open
    // stands). The image is not usable for queries afterwards.
    int64_t unpatched_end();
    // Whether the file was complete (its table and trailer there) when it
    // was last read.
    bool complete() const;
    // The points the queries answer for: the complete ones of a prefix.
    int64_t complete_points() const;
    // For a prefix, "no section table: the file ends at byte K; N of the
    // points are complete" ("end offsets not written yet: ..." for a file
    // with its trailer that does not read as complete); empty for a
    // complete file.
    std::string partial_reason() const;
    // Reads what was appended to a prefix since it was last read, and
    // returns how many more points are complete (0 when nothing changed or
    // the file was complete). FileChangedError when the file shrank or its
    // first sections changed.
    int64_t refresh();
    // The bytes of the file that were read: a prefix's end; -1 when the
    // file was read as a complete one.
    int64_t file_end() const { return prefix.active ? prefix.length : -1; }

    const PropertyBlock& get_header_block() const override;
    int32_t get_header_int(const char* name) const override;
    const TypeSection* get_type_section() const override { return types.get(); }
    const SweepSection* get_sweep_section() const override { return sweeps.get(); }
    const TraceSection* get_trace_section() const override { return traces.get(); }
    const ValueSectionSweep* get_value_section_sweep() const override { return swept_values.get(); }
    const ValueSectionNonSweep* get_value_section_nonsweep() const { return nonswept_values.get(); }

    // The type definition that typed references and values name by id;
    // NotFound when the file has no type section or no definition of that id.
    const DataTypeDef& find_datatype(int32_t typedef_id) const override;

    std::vector<std::string> get_sweep_param_names() const;
    std::vector<std::string> get_signal_names() const;
    std::unique_ptr<PSFVector> get_sweep_values() const;        // new, or null
    const PSFScalar* get_value(const std::string& name) const;  // or null
    const PropertyBlock& get_value_properties(const std::string& name) const;
    std::unique_ptr<PSFVector> get_trace_values(const std::string& name) const;  // new, or null
    // One pass for several traces: one vector per name, or one null per
    // name when the file has no swept values.
    std::vector<std::unique_ptr<PSFVector>> get_trace_values(const std::vector<std::string>& names) const;
    // The same pass keeping each trace's first and last point only.
    std::vector<std::unique_ptr<PSFVector>> get_trace_ends(const std::vector<std::string>& names) const;
    // Traces of plain words decoded into arrays of their own where several
    // threads read them (ValueSectionSweep::get_trace_words); empty otherwise.
    std::vector<std::unique_ptr<WordArray>> get_trace_words(const std::vector<std::string>& names,
                                                            const std::vector<WordLoan>& loans,
                                                            WordArray* sweep) const;
    std::unique_ptr<WordArray> get_sweep_words() const;  // the same for the sweep; or null
    // A run of points where they lie (ValueSectionSweep::read_point_run); false without swept values.
    bool read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count, double* sweep,
                        const std::vector<double*>& outs) const;

private:
    bool has_trailer() const;
    void read_sections(const Cursor& file);
    // Sections 0 to 3 from `file` (which starts at offset 0) and the entry of
    // each section; `length` is the whole file's. Returns the value section's
    // start, or null when the file has none.
    void read_sections_before_values(const Cursor& file, int64_t length,
                                     std::map<int32_t, int32_t>& sections);
    // The positional open; false when the file is to be read whole instead.
    bool open_positional();
    void reset_sections();
    // The prefix walk (psf/binary/prefixwalk.cpp): the sections before the
    // values from `file` (the first bytes of the file), returning where the
    // values start; then the points as far as they are there.
    int64_t read_prefix_sections(const Cursor& file);
    // The read of a file with its trailer, as open does it, but keeping the
    // source when the file does not read as complete; false then.
    bool open_if_complete();
    // open_prefix past the complete read: the sections from the start and
    // the points as far as they are there; `table_at` where the section
    // table starts, -1 without a trailer.
    void walk_prefix(int64_t table_at);
    void walk_values();
    bool valid_end(int32_t end, int64_t start) const;
    void mask(std::string& print) const;
    // The end words of `masks` and of the value section, as the file has
    // them now.
    std::string read_end_words() const;

    struct PrefixState {
        bool active = false;
        int64_t length = 0;      // the bytes read of the file
        int64_t values_at = 0;   // the value section's offset
        int32_t values_end = 0;  // its end word, perhaps a placeholder
        // Where the section table starts when the trailer is there but the
        // file does not read as complete (its end words not patched yet);
        // -1 without a trailer.
        int64_t table_at = -1;
        // Then the end words as they were read (those of `masks` and the
        // value section's): the writer patches them in place.
        std::string end_words;
        bool walk_started = false;
        PointWalk walk;
        std::unique_ptr<SplicedSource> spliced;
        // The first bytes before the values, the end words (`masks`, which
        // the writer may patch) zeroed.
        std::string fingerprint;
        std::vector<int64_t> masks;
    };
    PrefixState prefix;

    std::string filename;
    // The whole file, read once or handed over; the sections are parsed from
    // it. Kept after the open for the value sections, which decode from it:
    // the swept one on every query, the non-swept one a value when it is
    // first asked for.
    FileBytes buffer;
    bool has_bytes = false;
    // Where the bytes come from when the image reads them itself; kept after
    // the open when the swept values are read from it.
    std::unique_ptr<ByteSource> source;
    std::unique_ptr<HeaderSection> header;
    std::unique_ptr<TypeSection> types;
    std::unique_ptr<SweepSection> sweeps;
    std::unique_ptr<TraceSection> traces;
    std::unique_ptr<ValueSectionSweep> swept_values;
    std::unique_ptr<ValueSectionNonSweep> nonswept_values;
};

}  // namespace psf
