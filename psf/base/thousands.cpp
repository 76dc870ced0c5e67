/*
 * Groups decimal digits in threes from the right, with the sign set aside first.
 */
#include "psf/base/thousands.h"

namespace psf {

std::string with_thousands(int64_t n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // 1234567 gets commas before indexes 1 and 4, where 6 and 3 digits remain.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

}  // namespace psf
