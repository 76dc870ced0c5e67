// Fuzz target: parses the input as a text-form PSF file (whatever its first
// token) and asks the facade every question it answers. A malformed file is
// an InvalidFileError, and a query may throw a standard exception; anything
// else - a crash, a sanitizer report, a leak, a hang, an allocation beyond
// the limits - is a fault of the text parser.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"
#include "psf/results.h"
#include "psf/text/textimage.h"

using namespace psf;
using korvel_fuzz::guarded;

namespace {

void touch_scalar(const PSFScalar& scalar) {
    std::ostringstream os;
    scalar.print(os);
    (void)kind_name(scalar);
    guarded([&] { (void)scalar.to_string(); });
    guarded([&] { (void)scalar.to_int(); });
    guarded([&] { (void)scalar.to_double(); });
    std::unique_ptr<PSFScalar> copy(scalar.clone());
}

void touch_properties(const std::map<std::string, PSFScalar*>& properties) {
    for (const auto& prop : properties)
        if (prop.second) touch_scalar(*prop.second);
}

void touch_type(const DataTypeDef& def, int depth = 0) {
    if (depth > 200) __builtin_trap();  // the parser bounds the nesting
    (void)kind_name(def);
    (void)units_of(def);
    touch_properties(def.get_properties().get_property_map());
    for (const DataTypeDef* member : struct_members(def)) touch_type(*member, depth + 1);
    if (const DataTypeDef* element = def.get_element_def()) touch_type(*element, depth + 1);
}

void touch_vector(const PSFVector* vec, int64_t points) {
    if (!vec) return;
    // Every trace has one value per point: never a short vector.
    if (int64_t(vec->size()) != points) __builtin_trap();
    visit(*vec, [](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        if (!typed.empty()) {
            touch_scalar(PSFScalarT<T>(typed.front()));
            touch_scalar(PSFScalarT<T>(typed.back()));
        }
    });
}

void walk(const PSFReader& reader) {
    guarded([&] { touch_properties(reader.get_header_properties()); });
    // First the walk that decodes each value for its call only (nothing is
    // kept yet), then the queries that keep what they decode.
    reader.visit_signals_once([](const SignalEntry& e) {
        if (e.value) touch_scalar(*e.value);
        if (e.properties) touch_properties(*e.properties);
    });
    bool swept = reader.is_swept();
    int64_t points = 0;
    if (swept) points = reader.get_sweep_npoints();
    guarded([&] { touch_vector(reader.get_sweep_values().get(), points); });
    for (const DataTypeDef* def : reader.get_type_views()) touch_type(*def);
    for (const std::string& name : reader.get_sweep_param_names())
        guarded([&] { touch_type(*reader.get_sweep_param_type(name)); });
    const std::vector<std::string> names = reader.get_signal_names();
    for (const std::string& name : names) {
        guarded([&] {
            if (const DataTypeDef* def = reader.get_signal_type(name)) touch_type(*def);
        });
        guarded([&] {
            if (const PSFScalar* value = reader.get_signal_value(name)) touch_scalar(*value);
        });
        guarded([&] { touch_properties(reader.get_signal_properties(name)); });
        guarded([&] { touch_properties(reader.get_trace_properties(name)); });
        guarded([&] {
            if (const DataTypeDef* def = reader.get_trace_type(name)) touch_type(*def);
        });
        guarded([&] { touch_vector(reader.get_signal_vector(name).get(), points); });
    }
    guarded([&] {
        for (const auto& v : reader.get_signal_vectors(names)) touch_vector(v.get(), points);
    });
    reader.visit_signals([](const SignalEntry& e) {
        if (e.value) touch_scalar(*e.value);
        if (e.properties) touch_properties(*e.properties);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvel_fuzz::scratch();  // silences std::cerr
    const std::string name = "fuzz-input.txt";
    std::unique_ptr<PSFReader> reader;
    try {
        reader = std::make_unique<PSFReader>(
            name, std::make_unique<TextImage>(name, std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const InvalidFileError& e) {
        // Every error of the text parser names the place.
        if (!e.has_text()) __builtin_trap();
        return 0;
    }
    walk(*reader);
    // The same file read as the index of a results directory: every analysis
    // it gives names a file in the directory, or is refused, without a path
    // and with a message that a NUL does not cut short.
    try {
        for (const Analysis& a : read_results_index(
                 *reader, name, "dir", std::string_view(reinterpret_cast<const char*>(data), size))) {
            if (a.refused.empty() && (!is_plain_file_name(a.file) || a.path != "dir/" + a.file))
                __builtin_trap();
            if (!a.refused.empty() && (!a.path.empty() || a.refused.find('\0') != std::string::npos ||
                                       a.file.find('\0') != std::string::npos))
                __builtin_trap();
        }
    } catch (const InvalidFileError&) {
    }
    return 0;
}
