// The modes of psfdump as functions, so that the program and its benchmark
// run the same code: the text dump, --list, --csv and --diff. Each mode is a
// file of its own (dump_mode, list_mode, csv_mode, diff_mode); where they
// write, how they open their inputs and how they fail are the shared pieces
// included here.
//
// Everything here is a client of the facade (psf::PSFReader) and of the
// conversions the front-ends share (psf/describe.h); it adds no parsing.
#pragma once

#include <string>
#include <vector>

#include "tools/psfdump/failure.h"
#include "tools/psfdump/input.h"
#include "tools/psfdump/output.h"
#include "tools/psfdump/progress.h"

namespace psf {
class PSFReader;
}

namespace psfdump {

// The text dump of DumpPsf, into `out_path` or, for "-", onto standard
// output; returns the exit status (0 success, 1 failure, reported on the
// standard error stream).
// `partial`: a file its writer has not finished is dumped for its complete
// points (open_input's `partial`).
int run_dump(const std::string& file, const std::string& out_path, bool partial = false);

// --list: the sweep parameter (swept files) and one line per selected signal.
// Patterns that match no signal are a failure.
void write_list(const psf::PSFReader& reader, const std::string& file,
                const std::vector<std::string>& patterns, Output& out);

// --csv: the selected signals as RFC 4180 CSV, all traces read in one pass.
// The output is opened once the values are read.
void write_csv(const psf::PSFReader& reader, const std::string& file,
               const std::vector<std::string>& patterns, Output& out, bool progress);

// --csv --follow: the header row when `with_header`, and the rows of points
// `from` on (a file without a sweep: all of its rows with the header, none
// after), all written out; returns the number of points.
size_t write_csv_rows(const psf::PSFReader& reader, const std::string& file,
                      const std::vector<std::string>& patterns, Output& out, size_t from, bool with_header);

// --csv --follow FILE [--timeout SECONDS]: the rows of the complete points,
// then new rows as the file grows, until it is complete (0), the user
// interrupts (130, the rows written so far intact) or `timeout` seconds pass
// without the file growing (1; `timeout` <= 0: no limit). A file that is
// not there yet, or ends before its first point, is waited for as well.
int run_follow(const std::string& file, const std::vector<std::string>& patterns, Output& out,
               double timeout);

struct DiffOptions {
    double rtol = 1e-9;
    double atol = 0;
    bool strict = false;  // differing header properties count as differences
    std::vector<std::string> patterns;
    bool progress = false;
};

// --diff: compares B with A as far as the options say, writes what differs
// and a closing summary line, and returns whether everything compared agrees.
bool write_diff(const psf::PSFReader& a, const std::string& a_path, const psf::PSFReader& b,
                const std::string& b_path, const DiffOptions& options, Output& out);

}  // namespace psfdump
