// How psfdump opens the files it reads, and says why one cannot be read.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace psf {
class PSFReader;
}

namespace psfdump {

// Whether `path` names a directory.
bool is_directory(const std::string& path);

// Whether `path` names something that can be read only once (a pipe, a FIFO,
// a character device), not a regular file or directory.
bool is_stream(const std::string& path);

// All bytes of such a stream, read once. Throws Failure when it cannot be
// opened or read, or holds more than a PSF file can.
std::vector<char> read_stream(const std::string& path);

// The reason of a failure to read a file when no other words are known.
extern const char* const UNREADABLE;

// Opens a PSF file of either form with the facade (PSFReader::open_any).
// When it cannot be read, throws Failure whose reason says why: the
// system's reason for a file that cannot be opened, else the reader's
// reason (reason_of: what is wrong and where, as the Python module says
// it), and whose detail holds the lines the reader wrote meanwhile.
//
// `partial`: a file its writer has not finished is read for its complete
// points (psf::OpenOptions::partial), and a line on the standard error
// stream says so: "psfdump: FILE: incomplete: N points are complete (the
// file ends at byte K)". Without it such a file is refused with "incomplete:
// no section table (the file ends at byte K; use --partial to read the
// complete points)", or "incomplete: end offsets not written yet (...)" for
// one whose table and trailer are written but not yet its end offsets.
std::unique_ptr<psf::PSFReader> open_input(const std::string& path, bool partial = false);

// The line above for a reader opened in part; empty for a complete file.
std::string incomplete_note(const psf::PSFReader& reader, const std::string& path);

// The reason a file cannot be read that shows before any parsing: the
// system's reason when it cannot be opened or is a directory. Empty when
// it can be opened.
std::string input_problem(const std::string& path);

}  // namespace psfdump
