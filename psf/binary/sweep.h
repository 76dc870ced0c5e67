// The sweep section (section 2): a simple container of typed references,
// the sweep parameters, ended by its end offset or the word 3.
#pragma once

#include "psf/binary/chunk.h"
#include "psf/binary/datatyperef.h"
#include "psf/binary/filecontext.h"

namespace psf {

class SweepSection : public SimpleContainer {
public:
    explicit SweepSection(const FileContext* context) : file_image(context) { chunk_type = CHUNK_SECTION; }
    std::unique_ptr<Chunk> make_child(int32_t child_type) override;

private:
    const FileContext* file_image;
};

}  // namespace psf
