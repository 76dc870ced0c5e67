// --list: the sweep parameter and one line per selected signal (names and
// units through psf::one_line, so that a line break in them keeps the line).
#include <string>
#include <vector>

#include "psf/describe.h"
#include "psf/model/datatype.h"
#include "psf/reader.h"
#include "tools/psfdump/psfdump_modes.h"
#include "tools/psfdump/selection.h"

namespace psfdump {

using psf::DataTypeDef;
using psf::one_line;
using psf::PSFReader;

// Collects the whole listing in memory and opens the output last, so a failure while reading types
// or matching patterns leaves an existing file as it was.
void write_list(const PSFReader& reader, const std::string& file, const std::vector<std::string>& patterns,
                Output& out) {
    const bool swept = reader.is_swept();
    std::string text;
    if (swept) {
        const int points = reader.get_sweep_npoints();
        for (const std::string& name : reader.get_sweep_param_names()) {
            const DataTypeDef* type = reader.get_sweep_param_type(name);
            // A sweep line has name, kind, units and point count, whereas a signal line has name,
            // kind, type name and units.
            text += one_line(name) + "\t" + (type ? psf::kind_name(*type) : "unknown") + "\t" +
                    one_line(psf::units_of(&reader.get_sweep_param_properties(name), type)) + "\t" +
                    std::to_string(points) + " points\n";
        }
    }
    const std::vector<std::string> names = selected_signals(reader, patterns);
    // An empty selection is an error only when patterns were given; a file without signals still
    // lists successfully.
    if (!patterns.empty()) require_selection(names, file, patterns);
    for (const std::string& name : names) {
        const DataTypeDef* type = type_of(reader, swept, name);
        // Without a type the kind reads "unknown" and the type name is empty, but its tab is still
        // written, which keeps the units in the fourth column.
        text += one_line(name) + "\t" + (type ? psf::kind_name(*type) : "unknown") + "\t" +
                (type ? one_line(type->get_name()) : "") + "\t" +
                one_line(psf::units_of(psf::own_properties(reader, swept, name), type)) + "\n";
    }
    out.open();
    out.write(text);
    out.finish();
}

}  // namespace psfdump
