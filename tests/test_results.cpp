// Results directories: the analyses of logFile in its order, members found by
// name, a directory without an index listed by content, and the indexes
// that are refused (with the place, or the analysis and why).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/reader.h"
#include "psf/results.h"
#include "psfwriter.h"
#include "resultsdir.h"
#include "testsupport.h"
#include "writtenforms.h"

using namespace psftest;
using psf::Analysis;
using psf::ResultsDirectory;

namespace {

using testsupport::Written;

// A small swept or non-swept file; what is in it does not matter here, so
// long as it opens (a simple-layout trace's type needs its "key").
PsfBuilder analysis(bool swept) {
    PsfBuilder b;
    if (swept) {
        b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
        b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
        b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
        b.sweep(10, "time", 1);
        b.trace(11, "out", 2);
        b.point(0.0, {1.0});
        b.point(1.0, {2.0});
    } else {
        b.header({{"PSF sweeps", 0}});
        b.type(1, "V", DT_DOUBLE);
        b.value("vdd", 1, 1.8);
    }
    return b;
}

// Sets only what each analysis here needs. The other fields keep their defaults, and a test that
// cares about them fills them in afterwards.
IndexEntry entry(const std::string& name, const std::string& type, const std::string& file) {
    IndexEntry e;
    e.name = name;
    e.type = type;
    e.file = file;
    return e;
}

// Keeps the order of the analyses, so a comparison with the result checks the order as well as the
// names.
std::vector<std::string> names_of(const ResultsDirectory& d) {
    std::vector<std::string> names;
    for (const Analysis& a : d.analyses) names.push_back(a.name);
    return names;
}

// gtest makes a new fixture object for each test, so tmp is constructed anew and no test relies on
// files that another one added.
class ResultsDirectoryTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return tmp.dir() + "/" + name; }
    void add(const std::string& name, const std::string& bytes) const { write_file(path(name), bytes); }
    // logFile is the name under which the index is looked for. Calling this again in one test
    // replaces the earlier index.
    void index(const std::string& text) const { add("logFile", text); }

    // Wanted only for its directory; the tests add their own files there by name.
    testsupport::TempFile tmp{"unused"};
};

// The cases whose directories hold analyses' files: run over the files in
// each form and in both at once. The cases of the plain suite above hold an
// index only, always of the text form, as the simulator writes it.
class ResultsDirectoryForms : public ResultsDirectoryTest, public testing::WithParamInterface<Written> {
protected:
    std::string file(bool swept, int k) const { return testsupport::written(analysis(swept), GetParam(), k); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothForms, ResultsDirectoryForms,
                         testing::Values(Written::Binary, Written::Text, Written::Mixed),
                         testsupport::written_name);

TEST_P(ResultsDirectoryForms, TheIndexGivesTheAnalysesInItsOrder) {
    IndexEntry ac = entry("ac1-ac", "ac", "ac1.ac");
    ac.sweep_variables = {"freq"};
    ac.description = "AC Analysis `ac1': freq = (100 kHz -> 10 GHz)";
    ac.data_type = "swept_scalar";
    IndexEntry dc = entry("dcOp-dc", "dc", "dcOp.dc");
    dc.parent = "ac1-ac";
    IndexEntry sweep = entry("dc1-dc", "dc", "dc1.dc");
    sweep.sweep_variables = {"vi", "temp"};
    // Names the file does not sort by: the index's order holds.
    write_results_directory(tmp.dir(), {{ac, file(true, 0)}, {sweep, file(false, 1)}, {dc, file(false, 2)}});

    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    EXPECT_TRUE(d.indexed);
    EXPECT_EQ(names_of(d), (std::vector<std::string>{"ac1-ac", "dc1-dc", "dcOp-dc"}));
    const Analysis& a = d.analyses[0];
    EXPECT_EQ(a.type, "ac");
    EXPECT_EQ(a.file, "ac1.ac");
    EXPECT_EQ(a.path, path("ac1.ac"));
    EXPECT_EQ(a.format, "PSF");
    EXPECT_EQ(a.parent, "");
    EXPECT_EQ(a.description, ac.description);
    EXPECT_EQ(a.sweep_variables, std::vector<std::string>{"freq"});
    EXPECT_EQ(a.data_type, "swept_scalar");
    EXPECT_EQ(d.analyses[1].sweep_variables, (std::vector<std::string>{"vi", "temp"}));
    EXPECT_EQ(d.analyses[2].parent, "ac1-ac");
    EXPECT_TRUE(d.analyses[2].sweep_variables.empty());
    ASSERT_NE(d.find("dc1-dc"), nullptr);
    EXPECT_EQ(d.find("dc1-dc")->file, "dc1.dc");
    EXPECT_EQ(d.find("dc1.dc"), nullptr);
    // Each path is its analysis's file, in the form it was written in.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(d.analyses[size_t(k)].path);
        const auto reader = psf::PSFReader::open_any(d.analyses[size_t(k)].path);
        EXPECT_STREQ(reader->get_form(), testsupport::written_as_text(GetParam(), k) ? "text" : "binary");
    }
}

TEST_F(ResultsDirectoryTest, MembersAreFoundByNameNotByPlace) {
    // The data file is never written in this test. Reading the index succeeds all the same, so an
    // entry does not prove that its file exists.
    IndexEntry e = entry("tran-tran", "tran", "tran.tran");
    e.description = "Transient";
    e.sweep_variables = {"time"};
    // Reversed, and without format and parent: those read as empty.
    index(results_index({e}, {"description", "sweepVariable", "dataFile", "analysisType"}));
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    ASSERT_EQ(d.analyses.size(), 1u);
    EXPECT_EQ(d.analyses[0].type, "tran");
    EXPECT_EQ(d.analyses[0].file, "tran.tran");
    EXPECT_EQ(d.analyses[0].description, "Transient");
    EXPECT_EQ(d.analyses[0].sweep_variables, std::vector<std::string>{"time"});
    EXPECT_EQ(d.analyses[0].format, "");
    EXPECT_EQ(d.analyses[0].parent, "");
}

TEST_F(ResultsDirectoryTest, QuotesAndBackslashesInTheIndexReadBack) {
    // The name and the description hold the characters that need escaping inside a quoted string.
    // They must come back unchanged after being written to the index and read again.
    IndexEntry e = entry("odd \"name\"", "dc", "dc.dc");
    e.description = "a \\ and a \" in `it'";
    index(results_index({e}));
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    ASSERT_EQ(d.analyses.size(), 1u);
    EXPECT_EQ(d.analyses[0].name, "odd \"name\"");
    EXPECT_EQ(d.analyses[0].description, "a \\ and a \" in `it'");
}

// A file's form is its content's, whatever its name says.
TEST_P(ResultsDirectoryForms, WithoutAnIndexThePsfFilesByContentInNameOrder) {
    add("z.tran", file(true, 0));
    add("m.txt", file(false, 1));
    add("a.dc", file(false, 2));
    add("notes.psf", "not a PSF file at all, though long enough for a trailer\n");
    add("empty", "");
    std::filesystem::create_directory(path("sub.psf"));
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    EXPECT_FALSE(d.indexed);
    EXPECT_EQ(names_of(d), (std::vector<std::string>{"a.dc", "m.txt", "z.tran"}));
    EXPECT_EQ(d.analyses[0].file, "a.dc");
    EXPECT_EQ(d.analyses[0].path, path("a.dc"));
    EXPECT_EQ(d.analyses[0].type, "");
}

TEST_P(ResultsDirectoryForms, NoDirectoryIsAnOpenError) {
    EXPECT_THROW(psf::read_results_directory(path("missing")), psf::FileOpenError);
    add("file", file(false, 0));
    EXPECT_THROW(psf::read_results_directory(path("file")), psf::FileOpenError);
}

TEST(ResultsFileNames, OnlyPlainNamesInTheDirectory) {
    // Dots are part of a name; only ".." itself leads up.
    for (const char* ok :
         {"ac1.ac", "dcOp.dc", "tran", ".hidden", "a b", "x.y.z", "ac1..ac", "x..", "..x", "..."}) {
        SCOPED_TRACE(ok);
        EXPECT_TRUE(psf::is_plain_file_name(ok));
    }
    for (const char* bad : {"", ".", "..", "../x", "a/../b", "x/..", "/etc/passwd", "sub/file", "sub\\file",
                            "C:\\x", "\\\\server\\share"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(psf::is_plain_file_name(bad));
    }
    EXPECT_FALSE(psf::is_plain_file_name(std::string("a\0b", 3)));
}

// Each index that does not parse, and the start of what the error says.
TEST_F(ResultsDirectoryTest, IndexesThatDoNotParseSayWhere) {
    const std::string log = path("logFile");
    const std::string whole = results_index({entry("dc-dc", "dc", "dc.dc")});
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {whole.substr(0, whole.size() - 4),
         "Invalid PSF text File: " + log + ":24:1: the file ends before END"},
        {"HEADER\nTYPE\n\"analysisInst\" STRUCT(\n\"dataFile\" STRING *\nVALUE\nEND\n",
         "Invalid PSF text File: " + log + ":5:1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        index(c.text);
        try {
            psf::read_results_directory(tmp.dir());
            ADD_FAILURE() << "no error";
        } catch (const psf::InvalidFileError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
        }
    }
}

// Each entry that cannot be read: listed in its place, after and before the
// entries that can, refused with the place of the entry and why.
TEST_F(ResultsDirectoryTest, RefusedEntriesSayWhereAndWhyAndTheOthersStay) {
    const IndexEntry before = entry("a-dc", "dc", "a.dc");
    const IndexEntry after = entry("z-dc", "dc", "z.dc");
    IndexEntry good = entry("dc-dc", "dc", "dc.dc");
    auto with_file = [&](const std::string& file) {
        IndexEntry e = good;
        e.file = file;
        return results_index({before, e, after});
    };
    struct Case {
        std::string text;
        std::string message;  // the start of it
        int64_t line;
        std::string file;  // as the listing shows it
    };
    const Case cases[] = {
        // What leads outside the directory.
        {with_file("../outside.psf"),
         "Invalid PSF text File at line 24, column 1: analysis \"dc-dc\": dataFile \"../outside.psf\" is not "
         "the name of a file in the directory",
         24, "../outside.psf"},
        {with_file("/etc/passwd"), "Invalid PSF text File at line 24, column 1: analysis \"dc-dc\": dataFile",
         24, "/etc/passwd"},
        {with_file("sub/dc.dc"), "Invalid PSF text File at line 24, column 1: analysis \"dc-dc\": dataFile",
         24, "sub/dc.dc"},
        {with_file(".."), "Invalid PSF text File at line 24, column 1: analysis \"dc-dc\": dataFile \"..\"",
         24, ".."},
        {with_file(""), "Invalid PSF text File at line 24, column 1: analysis \"dc-dc\": dataFile \"\"", 24,
         ""},
        // A NUL would end the message (and a C path) where it stands: it is
        // shown as an escape, as are other control bytes.
        {with_file(std::string("dc\0/../x\x01", 9)),
         "Invalid PSF text File at line 24, column 1: analysis \"dc-dc\": dataFile \"dc\\0/../x\\x01\" is "
         "not the name of a file in the directory",
         24, "dc\\0/../x\\x01"},
        // The entry is found past values that hold its name.
        {results_index({before, entry("b", "dc", "dc-dc"), entry("dc-dc", "dc", "../x"), after}),
         "Invalid PSF text File at line 34, column 1: analysis \"dc-dc\": dataFile \"../x\"", 34, "../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        index(c.text);
        const ResultsDirectory d = psf::read_results_directory(tmp.dir());
        ASSERT_EQ(names_of(d).front(), "a-dc");
        EXPECT_EQ(names_of(d).back(), "z-dc");
        EXPECT_TRUE(d.find("a-dc")->refused.empty());
        EXPECT_EQ(d.find("z-dc")->path, path("z.dc"));
        const Analysis* bad = d.find("dc-dc");
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(bad->refused.substr(0, c.message.size()), c.message);
        EXPECT_EQ(bad->refused_line, c.line);
        EXPECT_EQ(bad->refused_column, 1);
        EXPECT_EQ(bad->file, c.file);
        EXPECT_EQ(bad->path, "");
    }
}

// A member missing or of the wrong kind refuses its entry.
TEST_F(ResultsDirectoryTest, AMemberMissingOrOfTheWrongKindRefusesItsEntry) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {results_index({entry("dc-dc", "dc", "dc.dc")}, {"analysisType", "description"}),
         " at line 10, column 1: analysis \"dc-dc\": no member \"dataFile\""},
        {"HEADER\nTYPE\n\"analysisInst\" STRUCT(\n\"dataFile\" FLOAT DOUBLE\n)\nVALUE\n"
         "\"dc-dc\" \"analysisInst\" (1.5)\nEND\n",
         " at line 7, column 1: analysis \"dc-dc\": member \"dataFile\" is no string"},
        {"HEADER\nTYPE\n\"analysisInst\" FLOAT DOUBLE\nVALUE\n\"dc-dc\" \"analysisInst\" 1.5\nEND\n",
         " at line 5, column 1: analysis \"dc-dc\": \"analysisInst\" is no struct"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        index(c.text);
        const ResultsDirectory d = psf::read_results_directory(tmp.dir());
        ASSERT_EQ(names_of(d), std::vector<std::string>{"dc-dc"});
        EXPECT_EQ(d.analyses[0].refused, "Invalid PSF text File" + c.message);
    }
}

#ifndef _WIN32
// An index that is no regular file is not read: a FIFO would wait for a
// writer forever. A hang would show as the test's timeout, so the check runs
// in a child that is killed if it does not answer.
TEST_F(ResultsDirectoryTest, AnIndexThatIsNoRegularFileIsAnOpenError) {
    ASSERT_EQ(mkfifo(path("logFile").c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            alarm(20);
            try {
                psf::read_results_directory(tmp.dir());
            } catch (const psf::FileOpenError&) {
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    std::filesystem::remove(path("logFile"));
    std::filesystem::create_directory(path("logFile"));
    EXPECT_THROW(psf::read_results_directory(tmp.dir()), psf::FileOpenError);
}

// A dataFile that is a symbolic link in the directory is followed: the link
// is the user's own doing, not the index's.
TEST_P(ResultsDirectoryForms, ALinkInTheDirectoryIsFollowed) {
    testsupport::TempFile elsewhere{"unused"};
    write_file(elsewhere.dir() + "/real.dc", file(false, 0));
    std::filesystem::create_symlink(elsewhere.dir() + "/real.dc", path("dc.dc"));
    index(results_index({entry("dc-dc", "dc", "dc.dc")}));
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    ASSERT_EQ(d.analyses.size(), 1u);
    EXPECT_EQ(d.analyses[0].refused, "");
    EXPECT_EQ(d.analyses[0].path, path("dc.dc"));
}
#endif

TEST_F(ResultsDirectoryTest, EntriesOfOtherTypesAreNoAnalyses) {
    // Two types are declared, and "remark" is of the type "note". Such an entry is skipped without
    // an error, even though it stands before the analysis.
    index(
        "HEADER\nTYPE\n\"analysisInst\" STRUCT(\n\"dataFile\" STRING *\n)\n\"note\" STRING *\nVALUE\n"
        "\"remark\" \"note\" \"hello\"\n\"tran\" \"analysisInst\" (\"tran.tran\")\nEND\n");
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    EXPECT_EQ(names_of(d), std::vector<std::string>{"tran"});
}

TEST_F(ResultsDirectoryTest, ANameGivenTwiceIsOneAnalysisAsTheLaterEntrySaysInTheFirstPlace) {
    // The later "a" replaces type and file but keeps the place of the first, so the result is a, b
    // and not b, a, and the names stay unique.
    index(results_index(
        {entry("a", "dc", "old.dc"), entry("b", "ac", "b.ac"), entry("a", "tran", "new.tran")}));
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    EXPECT_EQ(names_of(d), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.analyses[0].type, "tran");
    EXPECT_EQ(d.analyses[0].file, "new.tran");
}
