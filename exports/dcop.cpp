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
    PSFReader PsfFile(path);
    try {
        // A copy: the header map is walked while nothing else holds it.
        const std::map<std::string, PSFScalar*> header = PsfFile.get_header_properties();
        insert_texts(header, data.header);
        if (PsfFile.is_swept()) throw std::runtime_error("Invalid DC sweep");
        for (const std::string& name : PsfFile.get_signal_names()) {
            const DataTypeDef* type = PsfFile.get_signal_type(name);
            const PSFScalar* scalar = PsfFile.get_signal_value(name);
            // Only a file without non-swept values reports them as absent.
            if (!type || !scalar) throw NotFound();
            data.values.emplace_back(name, type->get_name(), to_kiv_value(*scalar));
        }
    } catch (const std::exception& e) {
        result = false;
        error = e.what();
    }
    return result;
}
