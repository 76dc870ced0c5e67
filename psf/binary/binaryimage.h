// The binary form's image: the model of psf/model/image.h answered from the
// sections that PSFFileImage (psf/binary/fileimage.h) parses.
#pragma once

#include <memory>
#include <string>

#include "psf/io/bytesource.h"
#include "psf/io/filebytes.h"
#include "psf/model/image.h"

namespace psf {

class PSFFileImage;

class BinaryImage : public PSFImage {
public:
    // The file at `path`, read when the image is opened.
    explicit BinaryImage(const std::string& path);
    // Bytes the caller holds; `name` stands for the file where one is named.
    BinaryImage(std::string name, FileBytes bytes);
    // Through a byte source (positional reads: only what each query needs).
    BinaryImage(std::string name, std::unique_ptr<ByteSource> source);
    // The same for a file its writer may not have finished: a prefix is read
    // for its complete points (psf/binary/prefixwalk.h).
    BinaryImage(std::string name, std::unique_ptr<ByteSource> source, bool partial);
    ~BinaryImage() override;

    const char* form() const override { return "binary"; }
    void open() override;
    bool is_loaded() const override;
    // After a strict open failed: the file's end when it is one whose end
    // words its writer has not patched yet (PSFFileImage::unpatched_end),
    // else -1.
    int64_t unpatched_end();
    bool complete() const override;
    std::string partial_reason() const override;
    int64_t refresh() override;
    int64_t file_end() const override;

    const PropertyBlock& get_header_block() const override;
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
    void visit_values(const std::function<void(const ValueView&)>& visit) const override;
    std::unique_ptr<PSFVector> get_trace_values(const std::string& name) const override;
    std::vector<std::unique_ptr<PSFVector>> get_trace_values(
        const std::vector<std::string>& names) const override;
    std::vector<std::unique_ptr<PSFVector>> get_trace_ends(
        const std::vector<std::string>& names) const override;
    std::vector<std::unique_ptr<WordArray>> get_trace_words(const std::vector<std::string>& names,
                                                            const std::vector<WordLoan>& loans,
                                                            WordArray* sweep) const override;
    std::unique_ptr<WordArray> get_sweep_words() const override;
    bool read_point_run(const std::vector<std::string>& names, int64_t first, int64_t count, double* sweep,
                        const std::vector<double*>& outs) const override;
    std::vector<const DataTypeDef*> get_type_views() const override;
    const DataTypeDef* get_trace_type(const std::string& name) const override;
    const DataTypeDef* get_sweep_param_type(const std::string& name) const override;
    const PropertyBlock& get_trace_properties(const std::string& name) const override;
    const PropertyBlock& get_sweep_param_properties(const std::string& name) const override;

private:
    std::unique_ptr<PSFFileImage> file;
    bool partial = false;
};

}  // namespace psf
