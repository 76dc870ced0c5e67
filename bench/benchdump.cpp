/*
 * Runs the text dump export for the benchmarks, turning a false result into an exception so a
 * failed dump is never measured, and reports its peak heap without a target.
 */
#include "benchdump.h"

#include <stdexcept>

#include "benchsupport.h"
#include "exports/korvel.h"
#include "heapcount.h"

namespace benchsupport {

void dump_or_throw(const std::string& psf, const std::string& out) {
    if (!DumpPsf(psf, out)) throw std::runtime_error("bench: DumpPsf failed on " + psf);
}

void report_dump_peak(benchmark::State& state, const std::string& label, const std::string& psf,
                      const std::string& out, int64_t base) {
    heapcount::Peak peak;
    dump_or_throw(psf, out);
    report_peak(state, "DumpPsf " + label, peak.bytes(), base, 0, 0);
}

}  // namespace benchsupport
