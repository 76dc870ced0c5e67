/*
 * Picks signals by name and finds their types. selected_signals may return an empty list;
 * require_selection turns that into a Failure.
 */
#include "tools/psfdump/selection.h"

#include "psf/describe.h"
#include "psf/reader.h"
#include "tools/psfdump/failure.h"

namespace psfdump {

using psf::DataTypeDef;
using psf::PSFReader;

const DataTypeDef* type_of(const PSFReader& reader, bool swept, const std::string& name) {
    // Traces and signals are looked up separately, so `swept` has to fit the reader's file.
    return swept ? reader.get_trace_type(name) : reader.get_signal_type(name);
}

std::vector<std::string> selected_signals(const PSFReader& reader, const std::vector<std::string>& patterns) {
    std::vector<std::string> names;
    for (const std::string& name : reader.get_signal_names())
        if (psf::matches_any(patterns, name)) names.push_back(name);
    return names;
}

void require_selection(const std::vector<std::string>& names, const std::string& file,
                       const std::vector<std::string>& patterns) {
    if (!names.empty()) return;
    // Without patterns nothing was filtered out, so the file itself is empty of signals.
    throw Failure(file, patterns.empty() ? "the file has no signals" : "no signal matches the -s patterns");
}

}  // namespace psfdump
