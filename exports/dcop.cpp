// ReadKivDcOp: a non-swept result (typically a DC operating point) as plain values.
#include <stdexcept>

#include "exports/kivvalue.h"
#include "exports/korvel.h"
#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"
#include "psf/model/valueview.h"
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
        // Each entry straight from the value's bytes: the name copied into
        // the record, the number decoded for the call.
        reader.visit_values([&](const ValueView& signal) {
            // Only a name that is no non-swept value has neither.
            if (!signal.type() || !signal.has_value()) throw NotFound();
            data.values.emplace_back(std::string(signal.name()), signal.type()->get_name(),
                                     signal.with_scalar(to_kiv_value));
        });
    } catch (const std::exception& e) {
        result = false;
        error = e.what();
    }
    return result;
}
