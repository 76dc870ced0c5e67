// Which signals a mode works on: the -s patterns over the file's names.
#pragma once

#include <string>
#include <vector>

namespace psf {
class DataTypeDef;
class PSFReader;
}  // namespace psf

namespace psfdump {

// The type definition of a signal, whichever kind of file it is in.
const psf::DataTypeDef* type_of(const psf::PSFReader& reader, bool swept, const std::string& name);

// The signals whose names match any of `patterns` (all when there are none),
// in file order.
std::vector<std::string> selected_signals(const psf::PSFReader& reader,
                                          const std::vector<std::string>& patterns);

// Throws Failure when `names` is empty: the file has no signals, or no
// signal matches the patterns.
void require_selection(const std::vector<std::string>& names, const std::string& file,
                       const std::vector<std::string>& patterns);

}  // namespace psfdump
