// The reader's lifecycle: construction opens the file, close refuses the
// checked queries, open never reads the file a second time, and a failed
// construction leaves nothing behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "testsupport.h"

using namespace psftest;
using psf::PSFReader;
using testsupport::CaptureStderr;
using testsupport::TempFile;

namespace {

std::string dc_file(double out) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"run", "first"}});
    b.type(1, "V", DT_DOUBLE);
    b.value("out", 1, out, {{"u", "V"}});
    return b.build();
}

double out_value(const PSFReader& r) { return r.get_signal_value("out")->to_double(); }

}  // namespace

TEST(ReaderLifecycle, ConstructionOpens) {
    TempFile file;
    file.write(dc_file(1.5));
    CaptureStderr err;
    PSFReader r(file.path());
    EXPECT_FALSE(r.get_use_vector_struct());
    r.set_use_vector_struct(true);
    EXPECT_TRUE(r.get_use_vector_struct());
    EXPECT_EQ(out_value(r), 1.5);
    EXPECT_EQ(err.text(), "");
}

// Bytes handed over are parsed where they are: the name is only a name, and
// no file of that name is looked for, now or when the reader opens again.
TEST(ReaderLifecycle, BytesHandedOverAreParsedWithoutAFile) {
    const std::string bytes = dc_file(1.5);
    CaptureStderr err;
    PSFReader from_string("/no/such/dir/dc.psf", std::string(bytes));
    PSFReader from_vector("/no/such/dir/dc.psf", std::vector<char>(bytes.begin(), bytes.end()));
    for (PSFReader* r : {&from_string, &from_vector}) {
        EXPECT_EQ(out_value(*r), 1.5);
        r->close();
        r->open();
        EXPECT_EQ(r->get_signal_names(), std::vector<std::string>{"out"});
    }
    EXPECT_EQ(err.text(), "");
    // Bytes that are no PSF file fail as a file of them would.
    EXPECT_THROW(PSFReader("x", std::string("short")), psf::InvalidFileError);
}

// The queries on a closed reader: one table, in test_reader_queries.cpp.

TEST(ReaderLifecycle, OpenOnAnOpenReaderDoesNotReadAgain) {
    TempFile file;
    file.write(dc_file(1.5));
    PSFReader r(file.path());
    file.write("garbage, not a PSF file");
    EXPECT_NO_THROW(r.open());
    EXPECT_EQ(out_value(r), 1.5);
}

// Decided: open after close sets the reader open again without reading the
// file a second time; the queries answer from the first read.
TEST(ReaderLifecycle, OpenAfterCloseAnswersFromTheFirstRead) {
    struct Case {
        const char* what;
        std::function<void(const TempFile&)> change;
    };
    const std::vector<Case> cases = {
        {"file removed", [](const TempFile& f) { std::remove(f.path().c_str()); }},
        {"file replaced by another PSF file", [](const TempFile& f) { f.write(dc_file(9.0)); }},
        {"file replaced by garbage", [](const TempFile& f) { f.write("garbage"); }},
    };
    for (const Case& c : cases) {
        TempFile file;
        file.write(dc_file(1.5));
        PSFReader r(file.path());
        c.change(file);
        r.close();
        CaptureStderr err;
        EXPECT_NO_THROW(r.open()) << c.what;
        EXPECT_EQ(out_value(r), 1.5) << c.what;
        EXPECT_EQ(r.get_header_properties().at("run")->to_string(), "first") << c.what;
        EXPECT_EQ(err.text(), "") << c.what;
        r.close();
        r.open();  // again
        EXPECT_EQ(r.get_signal_names(), std::vector<std::string>{"out"}) << c.what;
    }
}

TEST(ReaderLifecycle, DestroyingAClosedReaderReleasesEverything) {
    auto r = std::make_unique<PSFReader>(testsupport::kInMemoryName, dc_file(1.5));
    r->close();
    r->close();
    r.reset();  // the leak checker of the sanitizer build sees the image freed once
}

TEST(ReaderLifecycle, MissingPathFailsTheConstructor) {
    TempFile file;  // not written
    CaptureStderr err;
    try {
        PSFReader r(file.path());
        FAIL() << "constructed";
    } catch (const psf::FileOpenError& e) {
        EXPECT_STREQ(e.what(), "Error opening PSF file");
    }
    EXPECT_EQ(err.text(), "Error: could not open file " + file.path() + "\n");
}

TEST(ReaderLifecycle, ConstructorPassesOpenFailuresThroughUnchanged) {
    {
        CaptureStderr err;
        EXPECT_THROW(PSFReader r(testsupport::kInMemoryName, std::string("short")), psf::InvalidFileError);
        EXPECT_EQ(err.text(), "");  // the facade adds no line of its own
    }
    {
        // A header child the header does not accept: the section's line and
        // its IncorrectChunk with the id, with the sections built so far freed.
        PsfBuilder b;
        b.header({{"a", 1}});
        b.type(1, "V", DT_DOUBLE);
        b.section(SEC_HEADER).terminator = false;
        b.section(SEC_HEADER).trailing = std::string("\0\0\0\x11", 4);
        CaptureStderr err;
        try {
            PSFReader r(testsupport::kInMemoryName, b.build());
            FAIL();
        } catch (const psf::IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, 17);
        }
        EXPECT_EQ(err.text(), "Incorrect chunk: 17\n");
    }
    {
        // A later section fails: the header and types already built are freed.
        PsfBuilder b;
        b.header({{"PSF sweeps", 0}});
        b.type(1, "V", DT_DOUBLE);
        b.value("out", 7, Val::raw(std::string(8, '\0')));  // type 7 does not exist
        EXPECT_THROW(PSFReader r(testsupport::kInMemoryName, b.build()), std::exception);
    }
}

TEST(ReaderLifecycle, UncheckedQueriesStillAnswerAfterClose) {
    PSFReader r(testsupport::kInMemoryName, dc_file(1.5));
    r.close();
    CaptureStderr err;
    EXPECT_NE(r.get_signal_type("out"), nullptr);
    EXPECT_EQ(r.get_type_views().size(), 1u);
    EXPECT_EQ(err.text(), "");
}
