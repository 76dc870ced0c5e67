// The text form's image: the model of psf/model/image.h read from a file in the
// text form of PSF (psf/text/parser.h), which the simulator writes for
// scripts and for the index of a results directory (logFile).
//
// The whole file is parsed when the image is opened; its bytes are let go
// then, and every query answers from the decoded content.
#pragma once

#include <memory>
#include <string>

#include "psf/io/filebytes.h"
#include "psf/model/image.h"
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
    // The text is read again, whole, and parsed again.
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
    std::vector<std::unique_ptr<WordArray>> get_trace_words(
        const std::vector<std::string>& names) const override;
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
    const TextValue* find_value(const std::string& name) const;  // or null
    const PSFVector& trace_column(const std::string& name) const;

    std::string name;
    FileBytes bytes;
    bool loaded = false;
    std::unique_ptr<TextContent> content;
    bool partial = false;
    std::string path;
    int64_t file_end_ = 0;
    std::string fingerprint;
    PropertyBlock no_properties;
};

}  // namespace psf
