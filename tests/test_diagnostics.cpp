// The reader's lines on standard error: written as the exports' hosts have
// always seen them, and silenced on one thread by QuietDiagnostics.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "psf/base/diagnostics.h"
#include "psf/base/exceptions.h"
#include "psf/io/filebytes.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psf;
using testsupport::CaptureStderr;

namespace {

// What the reader writes on standard error while opening `path` fails.
std::string lines_of_failure(const std::string& path) {
    CaptureStderr err;
    EXPECT_ANY_THROW(PSFReader reader(path));
    return err.text();
}

// A header whose first property has a chunk id that is no property's.
std::string bad_header_chunk() {
    psftest::PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    return psftest::with_word(b, "header.PSF sweeps", 0, 99);
}

}  // namespace

TEST(Diagnostics, ReaderLinesAreWrittenUnlessAQuietScopeLivesOnTheThread) {
    testsupport::TempFile bad;
    bad.write(bad_header_chunk());
    const std::string missing = bad.dir() + "/missing.psf";
    const std::string missing_line = "Error: could not open file " + missing + "\n";
    EXPECT_TRUE(diagnostics_on());
    EXPECT_EQ(lines_of_failure(missing), missing_line);
    EXPECT_EQ(lines_of_failure(bad.path()), "Incorrect chunk: 99\n");
    {
        const QuietDiagnostics quiet;
        EXPECT_FALSE(diagnostics_on());
        EXPECT_EQ(lines_of_failure(missing), "");
        EXPECT_EQ(lines_of_failure(bad.path()), "");
        {
            const QuietDiagnostics nested;
            EXPECT_FALSE(diagnostics_on());
        }
        EXPECT_FALSE(diagnostics_on());  // the outer scope still lives
        // Another thread is not silenced by this one's scope.
        bool other_on = false;
        std::thread([&] { other_on = diagnostics_on(); }).join();
        EXPECT_TRUE(other_on);
    }
    EXPECT_TRUE(diagnostics_on());
    EXPECT_EQ(lines_of_failure(missing), missing_line);
}
