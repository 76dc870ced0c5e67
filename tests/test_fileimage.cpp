// The file image: loading a file, the trailer check, the section table and
// the order in which sections are created; and the promise that no input,
// however cut or corrupted, crashes the reader.

#include <gtest/gtest.h>

#include <climits>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exports/korvel.h"
#include "psf/base/exceptions.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/nonsweptvalues.h"
#include "psf/binary/sweptvalues.h"
#include "psf/model/datatype.h"
#include "psf/model/propertyblock.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psftest;
using psf::PSFFileImage;
using psf::PSFReader;
using testsupport::CaptureStderr;
using testsupport::elements;
using testsupport::open_image;
using testsupport::TempFile;

namespace {

// A non-swept file with every value kind, a struct type and properties on
// the header, the types and the values.
PsfBuilder rich_nonswept() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"tolerance", 1e-3}});
    b.type(1, "real", DT_DOUBLE, {{"key", "node"}});
    b.type(2, "count", DT_INT32);
    b.type(3, "byte", DT_INT8);
    b.type(4, "cplx", DT_COMPLEX);
    b.struct_type(5, "mos", {member(20, "vth", DT_DOUBLE), member(21, "region", DT_INT32)}, {{"key", "dev"}});
    b.value("out", 1, 1.5, {{"units", "V"}});
    b.value("n", 2, 7);
    b.value("c", 3, 65);
    b.value("z", 4, std::complex<double>(1.0, -2.0));
    b.value("m1", 5, {0.45, 3}, {{"model", "nch"}});
    return b;
}

// A swept file in the simple layout, with a group.
PsfBuilder swept_simple() {
    PsfBuilder s;
    s.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    s.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    s.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    s.sweep(10, "time", 1);
    s.trace(11, "time", 1);
    s.trace(12, "out", 2);
    s.group(13, "bus", {{14, "b0", 2}, {15, "b1", 2}});
    s.point(0.0, {1.0, 2.0, 3.0});
    s.point(1e-9, {1.1, 2.1, 3.1});
    return s;
}

// A swept file in the windowed layout: two blocks over three points.
PsfBuilder swept_windowed() {
    PsfBuilder w;
    w.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"PSF window size", 32}, {"PSF traces", 2}});
    w.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    w.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    w.sweep(10, "time", 1);
    w.group(20, "all", {{21, "a", 2}, {22, "b", 2}});
    w.windowed(32, 4);
    w.block({0.0, 1.0}, {{10, 11}, {20, 21}});
    w.block({2.0}, {{12}, {22}});
    return w;
}

// Asks a reader everything a dump would: header, sweeps, every signal's
// type, value, vector and properties, every type. Results are only touched,
// not checked: the caller cares that nothing crashes.
void walk(const PSFReader& r) {
    std::ostringstream sink;
    for (const auto& p : r.get_header_properties()) sink << p.first << *p.second << p.second->to_string();
    auto guarded = [&](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            sink << e.what();
        }
    };
    bool swept = false;
    guarded([&] { swept = r.is_swept(); });
    guarded([&] { sink << r.get_nsweeps() << r.get_sweep_npoints(); });
    guarded([&] {
        for (const std::string& n : r.get_sweep_param_names()) sink << n;
    });
    guarded([&] { std::unique_ptr<psf::PSFVector> v(r.get_sweep_values()); });
    std::vector<std::string> names;
    guarded([&] { names = r.get_signal_names(); });
    for (const std::string& n : names) {
        guarded([&] {
            if (const psf::DataTypeDef* t = r.get_signal_type(n)) sink << t->get_name() << t->get_type_id();
        });
        guarded([&] {
            if (const psf::PSFScalar* s = r.get_signal_value(n)) {
                sink << *s << s->to_string();
                guarded([&] { sink << s->to_int() << s->to_double(); });
            }
        });
        guarded([&] { std::unique_ptr<psf::PSFVector> v(r.get_signal_vector(n)); });
        guarded([&] { std::unique_ptr<psf::PSFBase> v(r.get_signal(n)); });
        guarded([&] {
            for (const auto& p : r.get_signal_properties(n)) sink << p.first << *p.second;
        });
    }
    guarded([&] {
        for (const psf::DataTypeDef* t : r.get_type_views()) {
            sink << t->get_name();
            for (const auto& p : t->get_properties().get_property_map()) sink << *p.second;
        }
    });
    (void)swept;
}

// Opens `bytes` through the reader and walks it; true when it opened. Any
// failure must be a std::exception; anything else fails the test.
bool open_and_walk(const std::string& bytes, const std::string& what) {
    CaptureStderr err;  // the section factories' "Incorrect chunk" lines
    try {
        PSFReader r(testsupport::kInMemoryName, bytes);
        walk(r);
        return true;
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        ADD_FAILURE() << what << ": an exception not derived from std::exception";
        return false;
    }
}

struct Fixture {
    const char* name;
    PsfBuilder builder;
};

std::vector<Fixture> fixtures() {
    return {{"non-swept", rich_nonswept()},
            {"swept simple", swept_simple()},
            {"swept windowed", swept_windowed()}};
}

}  // namespace

// --- loading and the trailer ------------------------------------------------

TEST(FileImageOpen, MissingFileWritesOneLineAndThrowsFileOpenError) {
    TempFile file;  // never written
    PSFFileImage image(file.path());
    CaptureStderr err;
    try {
        image.open();
        FAIL() << "opened a missing file";
    } catch (const psf::FileOpenError& e) {
        EXPECT_STREQ(e.what(), "Error opening PSF file");
    }
    EXPECT_EQ(err.text(), "Error: could not open file " + file.path() + "\n");
}

TEST(FileImageOpen, ValidFixturesOpenAndAnswer) {
    auto image = open_image(rich_nonswept().build());
    EXPECT_EQ(image->get_header_block().get_property("PSF version")->to_string(), "1.0");
    EXPECT_NE(image->get_type_section(), nullptr);
    EXPECT_EQ(image->get_sweep_section(), nullptr);
    EXPECT_EQ(image->get_trace_section(), nullptr);
    EXPECT_EQ(image->get_value_section_sweep(), nullptr);
    ASSERT_NE(image->get_value_section_nonsweep(), nullptr);
    EXPECT_EQ(image->get_signal_names(), (std::vector<std::string>{"out", "n", "c", "z", "m1"}));
    EXPECT_EQ(image->get_value("out")->to_double(), 1.5);
    EXPECT_EQ(image->get_value("m1")->to_string(), "Struct((region,3)(vth,0.45))");
    EXPECT_EQ(image->get_value_properties("out").get_property("units")->to_string(), "V");
    EXPECT_EQ(image->get_sweep_values(), nullptr);
    EXPECT_EQ(image->get_trace_values("out"), nullptr);
    EXPECT_TRUE(image->get_sweep_param_names().empty());
}

TEST(FileImageOpen, FilesWithoutTheTrailerAreInvalid) {
    ByteWriter good;
    size_t hdr = good.open(CH_SECTION);
    good.i32(CH_HEADER_END);
    good.close(hdr);
    const int32_t table_at = good.here();
    good.table({{0, 0}});

    struct Case {
        const char* what;
        std::string bytes;
    };
    auto with_signature = [&](const std::string& sig) {
        ByteWriter w = good;
        w.trailer(table_at, sig);
        return w.bytes();
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"11 bytes", std::string("Clarissa\0\0\0", 11)},
        {"12 bytes, no table", std::string("Clarissa\0\0\0\0", 12)},
        {"lower-case signature", with_signature("clarissa")},
        {"upper-case signature", with_signature("CLARISSA")},
        {"signature with an early zero byte", with_signature(std::string("Clar\0ssa", 8))},
        {"signature one byte off", with_signature("Clarissb")},
    };
    for (const Case& c : cases) {
        PSFFileImage image(testsupport::kInMemoryName, c.bytes);
        try {
            image.open();
            ADD_FAILURE() << c.what << ": opened";
        } catch (const psf::InvalidFileError& e) {
            EXPECT_STREQ(e.what(), "Invalid PSF binary File") << c.what;
        }
    }
    // The same bytes with the right signature open.
    EXPECT_NO_THROW(open_image(with_signature("Clarissa")));
}

TEST(FileImageOpen, DirectoryIsNotAReadableFile) {
    TempFile file;
    PSFFileImage image(file.dir());
    CaptureStderr err;
    EXPECT_ANY_THROW(image.open());
}

// Decided: a path that opens but cannot be read as a file takes the path of
// a file that cannot be opened. On some file systems a directory reports a
// size of 2^63 - 1, which must not turn it into an over-large PSF file.
TEST(FileImageOpen, DirectoryFailsLikeAFileThatCannotBeOpened) {
    TempFile file;
    PSFFileImage image(file.dir());
    CaptureStderr err;
    EXPECT_THROW(image.open(), psf::FileOpenError);
    EXPECT_EQ(err.text(), "Error: could not open file " + file.dir() + "\n");
}

// --- the section table ------------------------------------------------------

// Decided: a table that points outside the file fails the open with
// InvalidFileError; nothing outside the buffer is read.
TEST(FileImageTable, TablePointingOutsideTheFileIsInvalid) {
    const PsfImage base = rich_nonswept().image();
    const int32_t length = int32_t(base.bytes.size());
    const size_t offset_word = size_t(length - 4);
    const size_t table = base.at("table");
    struct Case {
        const char* what;
        std::function<void(std::string&)> corrupt;
    };
    const std::vector<Case> cases = {
        {"table offset beyond length - 12", [&](std::string& b) { set_i32(b, offset_word, length - 11); }},
        {"table offset at the length", [&](std::string& b) { set_i32(b, offset_word, length); }},
        {"table offset far beyond", [&](std::string& b) { set_i32(b, offset_word, 0x7fffffff); }},
        {"table offset -1", [&](std::string& b) { set_i32(b, offset_word, -1); }},
        {"table offset INT32_MIN", [&](std::string& b) { set_i32(b, offset_word, INT32_MIN); }},
        {"table with no entries", [&](std::string& b) { set_i32(b, offset_word, length - 12); }},
        {"table shorter than one entry", [&](std::string& b) { set_i32(b, offset_word, length - 12 - 7); }},
        {"header offset at the length", [&](std::string& b) { set_i32(b, table + 4, length); }},
        {"header offset -1", [&](std::string& b) { set_i32(b, table + 4, -1); }},
        {"header offset INT32_MAX", [&](std::string& b) { set_i32(b, table + 4, 0x7fffffff); }},
        {"types offset INT32_MIN", [&](std::string& b) { set_i32(b, table + 8 + 4, INT32_MIN); }},
        {"values offset past the end", [&](std::string& b) { set_i32(b, table + 16 + 4, length + 100); }},
    };
    ASSERT_EQ(get_i32(base.bytes, table), SEC_HEADER);
    ASSERT_EQ(get_i32(base.bytes, table + 8), SEC_TYPES);
    ASSERT_EQ(get_i32(base.bytes, table + 16), SEC_VALUES);
    for (const Case& c : cases) {
        std::string bytes = base.bytes;
        c.corrupt(bytes);
        EXPECT_THROW(open_image(bytes), psf::InvalidFileError) << c.what;
    }
}

TEST(FileImageTable, EntryCountRoundsDownAndEntriesEndAtTheTrailer) {
    // Four stray bytes between the sections and the table: the span is not a
    // multiple of 8, the entries are still found counted back from the trailer.
    PsfBuilder b = rich_nonswept();
    const PsfImage img = b.image();
    std::string bytes = img.bytes;
    const size_t table = img.at("table");
    bytes.insert(table, std::string(4, '\x7f'));
    set_i32(bytes, bytes.size() - 4, int32_t(table));
    auto image = open_image(bytes);
    EXPECT_EQ(image->get_value("n")->to_int(), 7);
}

TEST(FileImageTable, SectionsAreReadInNumberOrderWhateverTheTableOrder) {
    PsfBuilder s = swept_simple();
    s.table_order({4, 0, 3, 1, 2});
    auto image = open_image(s.build());
    ASSERT_NE(image->get_value_section_sweep(), nullptr);
    EXPECT_EQ(image->get_value_section_nonsweep(), nullptr);
    std::unique_ptr<psf::PSFVector> out(image->get_trace_values("out"));
    EXPECT_EQ(elements<double>(out.get()), (std::vector<double>{1.0, 1.1}));
    std::unique_ptr<psf::PSFVector> params(image->get_sweep_values());
    EXPECT_EQ(elements<double>(params.get()), (std::vector<double>{0.0, 1e-9}));
}

TEST(FileImageTable, SectionsAreReadInNumberOrderWhateverTheFileOrder) {
    PsfBuilder s = swept_simple();
    s.file_order({4, 3, 2, 1, 0});
    auto image = open_image(s.build());
    std::unique_ptr<psf::PSFVector> b1(image->get_trace_values("b1"));
    EXPECT_EQ(elements<double>(b1.get()), (std::vector<double>{3.0, 3.1}));
    EXPECT_EQ(image->get_sweep_param_names(), std::vector<std::string>{"time"});
}

TEST(FileImageTable, WithoutEntryTwoValuesAreNonSwept) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE);
    b.trace(11, "out", 1);
    b.value("out", 1, 2.5);
    b.table_order({0, 1, 3, 4});
    auto image = open_image(b.build());
    EXPECT_EQ(image->get_sweep_section(), nullptr);
    EXPECT_NE(image->get_trace_section(), nullptr);
    EXPECT_EQ(image->get_value_section_sweep(), nullptr);
    ASSERT_NE(image->get_value_section_nonsweep(), nullptr);
    EXPECT_EQ(image->get_value("out")->to_double(), 2.5);
    // The trace section answers the signal names when there is one.
    EXPECT_EQ(image->get_signal_names(), std::vector<std::string>{"out"});
}

TEST(FileImageTable, SweepSectionInTheFileButNotInTheTableIsNotRead) {
    // The file holds swept values; without entry 2 they are read as
    // non-swept values, which they are not.
    PsfBuilder s = swept_simple();
    s.table_order({0, 1, 3, 4});
    EXPECT_THROW(open_image(s.build()), std::exception);
}

TEST(FileImageTable, WithoutEntryZeroTheHeaderIsReadAtOffsetZero) {
    PsfBuilder b = rich_nonswept();
    b.table([](const Layout& l) {
        return std::vector<TableEntry>{{SEC_TYPES, int32_t(l.at("types"))},
                                       {SEC_VALUES, int32_t(l.at("values"))}};
    });
    auto image = open_image(b.build());
    EXPECT_EQ(image->get_header_block().get_property("PSF version")->to_string(), "1.0");

    // Proof that offset 0 is taken: with the type section first in the file,
    // the header reader meets the type section's inner list id.
    PsfBuilder moved = rich_nonswept();
    moved.file_order({1, 0, 4});
    moved.table([](const Layout& l) {
        return std::vector<TableEntry>{{SEC_TYPES, int32_t(l.at("types"))},
                                       {SEC_VALUES, int32_t(l.at("values"))}};
    });
    CaptureStderr err;
    try {
        open_image(moved.build());
        FAIL() << "the header was not read at offset 0";
    } catch (const psf::IncorrectChunk& e) {
        EXPECT_EQ(e.chunk_type, CH_LIST);
    }
    EXPECT_EQ(err.text(), "Incorrect chunk: 22\n");
}

TEST(FileImageTable, LaterEntryOfTheSameNumberWins) {
    auto second_header = [](ByteWriter& w) {
        size_t h = w.open(CH_SECTION);
        w.prop({"which", "second"}).i32(CH_HEADER_END);
        w.close(h);
    };
    PsfBuilder b;
    b.header({{"which", "first"}});
    b.raw_section(SEC_HEADER, second_header);  // its entry follows the first header's
    EXPECT_EQ(open_image(b.build())->get_header_block().get_property("which")->to_string(), "second");

    PsfBuilder r;
    r.header({{"which", "first"}});
    r.raw_section(SEC_HEADER, second_header);
    r.table([](const Layout& l) {
        return std::vector<TableEntry>{{SEC_HEADER, int32_t(l.at("raw.0"))},
                                       {SEC_HEADER, int32_t(l.at("header"))}};
    });
    EXPECT_EQ(open_image(r.build())->get_header_block().get_property("which")->to_string(), "first");
}

TEST(FileImageTable, EntriesWithOtherNumbersAreIgnored) {
    PsfBuilder b = rich_nonswept();
    b.table([](const Layout& l) {
        return std::vector<TableEntry>{{5, -1},
                                       {SEC_HEADER, int32_t(l.at("header"))},
                                       {6, 0x7fffffff},
                                       {SEC_TYPES, int32_t(l.at("types"))},
                                       {-1, 12345678},
                                       {SEC_VALUES, int32_t(l.at("values"))},
                                       {1000, int32_t(l.at("values"))}};
    });
    auto image = open_image(b.build());
    EXPECT_EQ(image->get_value("z")->to_string(), "(1,-2)");
}

TEST(FileImageTable, FileWithOnlyAHeaderHasNoNamesAndNoValues) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    auto image = open_image(b.build());
    EXPECT_TRUE(image->get_sweep_param_names().empty());
    EXPECT_TRUE(image->get_signal_names().empty());
    EXPECT_EQ(image->get_value("x"), nullptr);
    EXPECT_EQ(image->get_sweep_values(), nullptr);
    EXPECT_EQ(image->get_trace_values("x"), nullptr);
}

TEST(FileImageTable, SectionThatThrowsStaysOwnedByTheImage) {
    // The value section names a type that does not exist: the header and
    // types are built, the failing section is released with the image (the
    // leak checker of the sanitizer build watches this).
    PsfBuilder b = rich_nonswept();
    b.section(SEC_VALUES).index = std::string("\0\0\0\x13\x7f\xff\xff\xff", 8);  // N past the end
    EXPECT_THROW(open_image(b.build()), std::exception);
}

// --- bad input never crashes ------------------------------------------------

// Cutting a file removes its trailer: every cut is an invalid file.
TEST(FileImageRobustness, EveryTruncationIsAnInvalidFile) {
    for (const Fixture& f : fixtures()) {
        const std::string bytes = f.builder.build();
        ASSERT_TRUE(open_and_walk(bytes, f.name)) << f.name;
        for (size_t len = 0; len < bytes.size(); ++len) {
            EXPECT_THROW(PSFReader r(testsupport::kInMemoryName, bytes.substr(0, len)), psf::InvalidFileError)
                << f.name << " cut at " << len;
        }
    }
}

// Cutting the sections but keeping a table and trailer behind them: the
// section readers meet data that stops anywhere, offsets that point past the
// cut, and end offsets beyond the bytes that are left.
TEST(FileImageRobustness, EveryTruncationOfTheSectionsFailsCleanly) {
    for (const Fixture& f : fixtures()) {
        const PsfImage img = f.builder.image();
        const size_t table = img.at("table");
        const std::string tail = img.bytes.substr(table, img.bytes.size() - 4 - table);  // table + "Clarissa"
        int opened = 0;
        for (size_t cut = 0; cut <= table; ++cut) {
            ByteWriter w;
            w.raw(img.bytes.substr(0, cut)).raw(tail).i32(int32_t(cut));
            if (open_and_walk(w.bytes(), std::string(f.name) + " cut at " + std::to_string(cut))) ++opened;
        }
        EXPECT_GE(opened, 1) << f.name;  // the uncut file at least
    }
}

// Every 4-byte word of each fixture in turn replaced by values that make
// lengths, counts, offsets and ids point anywhere.
TEST(FileImageRobustness, NastyWordsAnywhereNeverCrash) {
    const int32_t nasty[] = {0, -1, 0x7fffffff, INT32_MIN, 3};
    for (const Fixture& f : fixtures()) {
        const std::string bytes = f.builder.build();
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            for (int32_t v : nasty) {
                std::string b = bytes;
                set_i32(b, at, v);
                open_and_walk(
                    b, std::string(f.name) + " word " + std::to_string(at) + " = " + std::to_string(v));
            }
        }
    }
}

// The dump walks the same queries through the export; a corrupted file ends
// in a false result, never in a crash.
TEST(FileImageRobustness, DumpOfCorruptedFilesReturns) {
    TempFile file;
    TempFile dump("dump.txt");
    const int32_t nasty[] = {0, -1, 0x7fffffff, INT32_MIN, 3};
    for (const Fixture& f : fixtures()) {
        const std::string bytes = f.builder.build();
        file.write(bytes);
        {
            // The simple fixture's sweep-keyed trace has no values of its own,
            // so its dump ends early; the others run to the end.
            CaptureStderr err;
            const bool done = DumpPsf(file.path(), dump.path());
            if (std::string(f.name) != "swept simple") {
                EXPECT_TRUE(done) << f.name << ": " << err.text();
            }
        }
        for (size_t at = 0; at + 4 <= bytes.size(); at += 8) {
            for (int32_t v : nasty) {
                std::string b = bytes;
                set_i32(b, at, v);
                file.write(b);
                CaptureStderr err;
                DumpPsf(file.path(), dump.path());
            }
        }
    }
}
