// The large swept files of the benchmarks, written by our own writer
// (testkit/): `points` points of `traces` double traces named v0, v1, ...,
// in the simple layout (one record per point) or the windowed layout
// (4096-byte windows: blocks of 512 points, all traces in one group). Used by
// bench_swept and by write_swept_files, which writes them for the Python
// benchmark.
#pragma once

#include <cstdint>
#include <string>

namespace benchsupport {

constexpr int32_t kSweptWindow = 4096;               // bytes per trace window
constexpr int kSweptBlockPoints = kSweptWindow / 8;  // doubles that fill one window

inline std::string swept_trace_name(int k) { return "v" + std::to_string(k); }
inline double swept_trace_value(int64_t i, int k) { return double(k) + double(i) * 1e-3; }
inline double swept_sweep_value(int64_t i) { return double(i) * 1e-9; }

struct SweptImage {
    int64_t bytes = 0;        // file size
    int64_t data_offset = 0;  // first point record or block
};

// Writes the file; throws std::runtime_error when that fails.
SweptImage write_swept_file(const std::string& path, bool windowed, int64_t points, int traces);

}  // namespace benchsupport
