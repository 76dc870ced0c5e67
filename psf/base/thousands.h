// Counts and offsets as the messages about a file read in part write them:
// "10,231,807".
#pragma once

#include <cstdint>
#include <string>

namespace psf {

std::string with_thousands(int64_t n);

}  // namespace psf
