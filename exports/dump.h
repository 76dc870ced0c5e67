// The text dump that DumpPsf writes, as a function of an open reader: for a
// front-end that dumps a file DumpPsf does not take (the text form of PSF,
// which DumpPsf refuses as a binary reader).
#pragma once

#include <ostream>
#include <string>

namespace psf {
class PSFReader;

// Writes the dump of `reader` to `dump`, naming the file `psf_path` on its
// first line; what a query throws ends it, the lines so far written. With
// `one_line` every text taken from the file (names, strings, the values that
// hold them) is written through psf::one_line, so that a string with a line
// break keeps its signal on one line; DumpPsf writes them as they are.
void write_dump(std::ostream& dump, const PSFReader& reader, const std::string& psf_path,
                bool one_line = false);

}  // namespace psf
