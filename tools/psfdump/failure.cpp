/*
 * Puts the words of a failure together, with reasons drawn from errno values or caught exceptions.
 */
#include "tools/psfdump/failure.h"

#include <system_error>
#include <utility>

#include "psf/base/exceptions.h"

namespace psfdump {

Failure::Failure(std::string subject_, std::string reason_, std::string detail_)
    : subject(std::move(subject_)), reason(std::move(reason_)), detail(std::move(detail_)) {
    // An empty detail stays empty, so the report then ends after its first line.
    if (!detail.empty() && detail.back() != '\n') detail += '\n';
}

std::string Failure::report() const { return "psfdump: " + subject + ": " + reason + "\n" + detail; }

std::string system_reason(int error) { return std::generic_category().message(error); }

std::string reason_of(const std::exception& e) {
    // The pointer cast gives null for other types instead of throwing.
    if (const auto* error = dynamic_cast<const psf::Error*>(&e)) return error->reason();
    return e.what();
}

}  // namespace psfdump
