// The forms a test writes its fixtures in, with our two writers (the
// builder's build() and text()), for the suites that run over both forms:
// each fixture in the binary form, in the text form, or, for a set of files,
// the two in turn (binary first), as one run of a simulator may leave files
// of both forms side by side.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "psfwriter.h"

namespace testsupport {

enum class Written { Binary, Text, Mixed };

// The parameter's name in the test's name.
inline std::string written_name(const testing::TestParamInfo<Written>& written) {
    switch (written.param) {
        case Written::Binary: return "Binary";
        case Written::Text: return "Text";
        case Written::Mixed: break;
    }
    return "Mixed";
}

// How GoogleTest prints the parameter (else as its bytes).
inline void PrintTo(Written written, std::ostream* os) { *os << written_name({written, 0}); }

// Whether the `k`-th file (from 0) of a set written in `form` is text.
inline bool written_as_text(Written form, int k = 0) {
    return form == Written::Text || (form == Written::Mixed && k % 2 == 1);
}

// The builder's file as the `k`-th of a set written in `form`.
inline std::string written(const psftest::PsfBuilder& b, Written form, int k = 0) {
    return written_as_text(form, k) ? b.text() : b.build();
}

}  // namespace testsupport
