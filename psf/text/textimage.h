// The text form's image: the model of psf/model/image.h read from a file in the
// text form of PSF (psf/text/parser.h), which the simulator writes for
// scripts and for the index of a results directory (logFile).
//
// The whole file is parsed and checked when the image is opened. A swept
// file's values are decoded then, into one vector per trace (per member of
// a struct trace), and its bytes are let go. A non-swept file keeps its
// bytes and a small record per value: a query decodes a value (with its
// properties) from its text when it first asks for it, and keeps it; a walk
// that copies each value out decodes it for that call only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "psf/io/filebytes.h"
#include "psf/model/image.h"
#include "psf/model/nameindex.h"
#include "psf/text/parser.h"

namespace psf {

class TextImage : public PSFImage {
public:
    // Bytes the caller holds; `name` names the file in the errors.
    TextImage(std::string name, FileBytes bytes);
    // The same for a text its writer may not have finished: read in part
    // (its complete points) when it has no END; `path` is where refresh
    // reads it again.
    TextImage(std::string name, FileBytes bytes, std::string path);
    ~TextImage() override;

    const char* form() const override { return "text"; }
    void open() override;
    bool is_loaded() const override { return loaded; }
    bool complete() const override { return content->complete; }
    std::string partial_reason() const override;
    // Reads the text appended since the last read, from the end of the last
    // complete point on, and parses it on: the points are those a fresh
    // open of the whole text shows (a failure there is decided as such an
    // open decides it). A file that shrank or whose first bytes changed is
    // FileChangedError.
    int64_t refresh() override;
    int64_t file_end() const override { return partial ? file_end_ : -1; }

    const PropertyBlock& get_header_block() const override;
    // 1 with a SWEEP section, else 0; the number of point records.
    int get_nsweeps() const override;
    int get_sweep_npoints() const override;
    std::vector<std::string> get_sweep_param_names() const override;
    std::unique_ptr<PSFVector> get_sweep_values() const override;
    std::vector<std::string> get_signal_names() const override;
    size_t get_signal_count() const override;
    const DataTypeDef* get_signal_type(const std::string& name) const override;
    const PSFScalar* get_value(const std::string& name) const override;
    const PropertyBlock& get_value_properties(const std::string& name) const override;
    void visit_signals(const std::function<void(const SignalEntry&)>& visit, bool transient) const override;
    std::unique_ptr<PSFVector> get_trace_values(const std::string& name) const override;
    std::vector<std::unique_ptr<PSFVector>> get_trace_values(
        const std::vector<std::string>& names) const override;
    std::vector<std::unique_ptr<PSFVector>> get_trace_ends(
        const std::vector<std::string>& names) const override;
    // Its columns are decoded at the open: nothing to decode into arrays.
    std::vector<std::unique_ptr<WordArray>> get_trace_words(const std::vector<std::string>& names,
                                                            const std::vector<WordLoan>& loans,
                                                            WordArray* sweep) const override;
    std::unique_ptr<WordArray> get_sweep_words() const override;
    std::vector<const DataTypeDef*> get_type_views() const override;
    const DataTypeDef* get_trace_type(const std::string& name) const override;
    const DataTypeDef* get_sweep_param_type(const std::string& name) const override;
    const PropertyBlock& get_trace_properties(const std::string& name) const override;
    const PropertyBlock& get_sweep_param_properties(const std::string& name) const override;

    // The parsed content, for what the facade's queries do not cover.
    const TextContent& get_content() const { return *content; }

private:
    void parse_in_part();
    // Parses `text` (`size` bytes from byte `at` of the file, where the last
    // complete point ended) on to the points; false, with the content as it
    // was, when it does not parse.
    bool read_on(const char* text, size_t size, int64_t at);
    // What the open does once the text is parsed.
    void index_content();
    int64_t find_position(std::string_view name) const;  // the value a name finds, or -1
    std::string_view name_of(size_t position) const;
    // The value at `position` as the queries keep it, decoded on first use.
    const TextDecoded& decoded_at(size_t position) const;
    const TextColumn& trace_column(const std::string& name) const;
    // Points [first, first + count) of a column as a new vector of its type.
    std::unique_ptr<PSFVector> points_of(const TextColumn& column, const DataTypeDef& type, size_t first,
                                         size_t count) const;

    std::string name;
    FileBytes bytes;  // a non-swept file's, which its records point into
    bool loaded = false;
    std::unique_ptr<TextContent> content;
    bool partial = false;
    std::string path;
    int64_t file_end_ = 0;
    std::string fingerprint;
    NameIndex by_name;
    bool distinct_names = true;
    PropertyBlock no_properties;

    // What the queries decoded, by position, made on the first query.
    mutable std::mutex decoded_mutex;
    mutable std::unordered_map<size_t, TextDecoded> decoded;
    // Lets a walk skip the lock while nothing is decoded.
    mutable std::atomic<bool> decoded_any{false};
};

}  // namespace psf
