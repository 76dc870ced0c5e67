#include "tools/psfdump/failure.h"

#include <system_error>
#include <utility>

#include "psf/base/exceptions.h"

namespace psfdump {

Failure::Failure(std::string subject_, std::string reason_, std::string detail_)
    : subject(std::move(subject_)), reason(std::move(reason_)), detail(std::move(detail_)) {
    if (!detail.empty() && detail.back() != '\n') detail += '\n';
}

std::string Failure::report() const { return "psfdump: " + subject + ": " + reason + "\n" + detail; }

std::string system_reason(int error) { return std::generic_category().message(error); }

std::string reason_of(const std::exception& e) {
    if (const auto* unknown = dynamic_cast<const psf::UnknownType*>(&e)) {
        std::string text = "unknown data type id " + std::to_string(unknown->type_id);
        if (unknown->offset >= 0) text += " at offset " + std::to_string(unknown->offset);
        return text;
    }
    if (const auto* chunk = dynamic_cast<const psf::IncorrectChunk*>(&e))
        return "unexpected chunk type " + std::to_string(chunk->chunk_type);
    return "";
}

}  // namespace psfdump
