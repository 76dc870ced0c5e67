// ReadKivDcOp: a non-swept result (typically a DC operating point) as plain values.
#include <stdexcept>

#include "exports/kivvalue.h"
#include "exports/korvel.h"
#include "psf/datatype.h"
#include "psf/exceptions.h"
#include "psf/reader.h"

using namespace psf;

bool ReadKivDcOp(const std::string& path, KivDcOpData& data, std::string& error) {
    bool result = true;
    // Constructed outside the protected region: a file that cannot be opened
    // or parsed leaves this function as the reader's exception.
    PSFReader reader(path);
    try {
        // A copy: the header map is walked while nothing else holds it.
        const std::map<std::string, PSFScalar*> header = reader.get_header_properties();
        insert_texts(header, data.header);
        if (reader.is_swept()) throw std::runtime_error("Invalid DC sweep");
        data.values.reserve(data.values.size() + reader.get_signal_count());
        reader.visit_signals_once([&](const SignalEntry& signal) {
            // Only a name that is no non-swept value has neither.
            if (!signal.type || !signal.value) throw NotFound();
            data.values.emplace_back(signal.name, signal.type->get_name(), to_kiv_value(*signal.value));
        });
    } catch (const std::exception& e) {
        result = false;
        error = e.what();
    }
    return result;
}
