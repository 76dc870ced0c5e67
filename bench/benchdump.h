// The text dump export as the benchmark programs run it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace benchsupport {

// DumpPsf of `psf` into `out`; throws std::runtime_error when it fails.
void dump_or_throw(const std::string& psf, const std::string& out);

// Records the peak heap of one DumpPsf of `psf` over `base` bytes as "DumpPsf <label>".
void report_dump_peak(benchmark::State& state, const std::string& label, const std::string& psf,
                      const std::string& out, int64_t base);

}  // namespace benchsupport
