// Whether an output of psfdump is one of its inputs, so that writing it
// would destroy what is being read.
#pragma once

#include <string>

namespace psfdump {

// Whether `a` and `b` name one existing file, after following links: the
// same device and inode (on Windows the same volume and file index). False
// when either cannot be looked at.
bool same_file(const std::string& a, const std::string& b);

// Whether the standard output stream is the regular file at `path` (as in
// "psfdump --csv run.psf >> run.psf", which would append to what it reads).
bool stdout_is_file(const std::string& path);

}  // namespace psfdump
