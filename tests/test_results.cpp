// Results directories: the analyses of logFile in its order, members found by
// name, a directory without an index listed by content, and the indexes
// that are refused (with the place, or the analysis and why).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/results.h"
#include "psfwriter.h"
#include "resultsdir.h"
#include "testsupport.h"

using namespace psftest;
using psf::Analysis;
using psf::ResultsDirectory;

namespace {

// A small binary file of either kind; what is in it does not matter here.
std::string binary_file(bool swept) {
    PsfBuilder b;
    if (swept) {
        b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
        b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
        b.type(2, "V", DT_DOUBLE);
        b.sweep(10, "time", 1);
        b.trace(11, "out", 2);
        b.point(0.0, {1.0});
        b.point(1.0, {2.0});
    } else {
        b.header({{"PSF sweeps", 0}});
        b.type(1, "V", DT_DOUBLE);
        b.value("vdd", 1, 1.8);
    }
    return b.build();
}

const char kTextFile[] =
    "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n\"V\" FLOAT DOUBLE\nVALUE\n\"vdd\" \"V\" 1.8\nEND\n";

IndexEntry entry(const std::string& name, const std::string& type, const std::string& file) {
    IndexEntry e;
    e.name = name;
    e.type = type;
    e.file = file;
    return e;
}

std::vector<std::string> names_of(const ResultsDirectory& d) {
    std::vector<std::string> names;
    for (const Analysis& a : d.analyses) names.push_back(a.name);
    return names;
}

class ResultsDirectoryTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return tmp.dir() + "/" + name; }
    void add(const std::string& name, const std::string& bytes) const { write_file(path(name), bytes); }
    void index(const std::string& text) const { add("logFile", text); }

    testsupport::TempFile tmp{"unused"};
};

}  // namespace

TEST_F(ResultsDirectoryTest, TheIndexGivesTheAnalysesInItsOrder) {
    IndexEntry ac = entry("ac1-ac", "ac", "ac1.ac");
    ac.sweep_variables = {"freq"};
    ac.description = "AC Analysis `ac1': freq = (100 kHz -> 10 GHz)";
    ac.data_type = "swept_scalar";
    IndexEntry dc = entry("dcOp-dc", "dc", "dcOp.dc");
    dc.parent = "ac1-ac";
    IndexEntry sweep = entry("dc1-dc", "dc", "dc1.dc");
    sweep.sweep_variables = {"vi", "temp"};
    // Names the file does not sort by: the index's order holds.
    write_results_directory(tmp.dir(),
                            {{ac, binary_file(true)}, {sweep, kTextFile}, {dc, binary_file(false)}});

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
}

TEST_F(ResultsDirectoryTest, MembersAreFoundByNameNotByPlace) {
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
    IndexEntry e = entry("odd \"name\"", "dc", "dc.dc");
    e.description = "a \\ and a \" in `it'";
    index(results_index({e}));
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    ASSERT_EQ(d.analyses.size(), 1u);
    EXPECT_EQ(d.analyses[0].name, "odd \"name\"");
    EXPECT_EQ(d.analyses[0].description, "a \\ and a \" in `it'");
}

TEST_F(ResultsDirectoryTest, WithoutAnIndexThePsfFilesByContentInNameOrder) {
    add("z.tran", binary_file(true));
    add("a.dc", binary_file(false));
    add("m.txt", kTextFile);  // text form, whatever its name says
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

TEST_F(ResultsDirectoryTest, NoDirectoryIsAnOpenError) {
    EXPECT_THROW(psf::read_results_directory(path("missing")), psf::FileOpenError);
    add("file", binary_file(false));
    EXPECT_THROW(psf::read_results_directory(path("file")), psf::FileOpenError);
}

TEST(ResultsFileNames, OnlyPlainNamesInTheDirectory) {
    for (const char* ok : {"ac1.ac", "dcOp.dc", "tran", ".hidden", "a b", "x.y.z"}) {
        SCOPED_TRACE(ok);
        EXPECT_TRUE(psf::is_plain_file_name(ok));
    }
    for (const char* bad : {"", ".", "..", "../x", "a/../b", "x..", "/etc/passwd", "sub/file", "sub\\file",
                            "C:\\x", "\\\\server\\share"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(psf::is_plain_file_name(bad));
    }
    EXPECT_FALSE(psf::is_plain_file_name(std::string("a\0b", 3)));
}

// Each index that cannot be read, and the start of what the error says.
TEST_F(ResultsDirectoryTest, RefusedIndexesSayWhereAndWhy) {
    const std::string log = path("logFile");
    IndexEntry good = entry("dc-dc", "dc", "dc.dc");
    auto with_file = [&](const std::string& file) {
        IndexEntry e = good;
        e.file = file;
        return results_index({e});
    };
    const std::string whole = results_index({good});
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        // Parse errors carry the line and column.
        {whole.substr(0, whole.size() - 4),
         "Invalid PSF text File: " + log + ":24:1: the file ends before END"},
        {"HEADER\nTYPE\n\"analysisInst\" STRUCT(\n\"dataFile\" STRING *\nVALUE\nEND\n",
         "Invalid PSF text File: " + log + ":5:1:"},
        // What leads outside the directory, at the entry it belongs to.
        {with_file("../outside.psf"), "Invalid PSF text File: " + log +
                                          ":14:1: analysis \"dc-dc\": dataFile \"../outside.psf\" is not the "
                                          "name of a file in the directory"},
        {with_file("/etc/passwd"), "Invalid PSF text File: " + log + ":14:1: analysis \"dc-dc\": dataFile"},
        {with_file("sub/dc.dc"), "Invalid PSF text File: " + log + ":14:1: analysis \"dc-dc\": dataFile"},
        {with_file(""), "Invalid PSF text File: " + log + ":14:1: analysis \"dc-dc\": dataFile \"\""},
        {results_index({good}, {"analysisType", "description"}),
         "Invalid PSF text File: " + log + ":10:1: analysis \"dc-dc\": no member \"dataFile\""},
        // The entry is found among others, and past values that hold its name.
        {results_index({entry("a", "dc", "a.dc"), entry("b", "dc", "dc-dc"), entry("dc-dc", "dc", "../x")}),
         "Invalid PSF text File: " + log + ":34:1: analysis \"dc-dc\": dataFile \"../x\""},
        {"HEADER\nTYPE\n\"analysisInst\" STRUCT(\n\"dataFile\" FLOAT DOUBLE\n)\nVALUE\n"
         "\"dc-dc\" \"analysisInst\" (1.5)\nEND\n",
         "Invalid PSF text File: " + log + ":7:1: analysis \"dc-dc\": member \"dataFile\" is no string"},
        {"HEADER\nTYPE\n\"analysisInst\" FLOAT DOUBLE\nVALUE\n\"dc-dc\" \"analysisInst\" 1.5\nEND\n",
         "Invalid PSF text File: " + log + ":5:1: analysis \"dc-dc\": \"analysisInst\" is no struct"},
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

TEST_F(ResultsDirectoryTest, EntriesOfOtherTypesAreNoAnalyses) {
    index(
        "HEADER\nTYPE\n\"analysisInst\" STRUCT(\n\"dataFile\" STRING *\n)\n\"note\" STRING *\nVALUE\n"
        "\"remark\" \"note\" \"hello\"\n\"tran\" \"analysisInst\" (\"tran.tran\")\nEND\n");
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    EXPECT_EQ(names_of(d), std::vector<std::string>{"tran"});
}

TEST_F(ResultsDirectoryTest, ANameGivenTwiceIsOneAnalysisAsTheLaterEntrySaysInTheFirstPlace) {
    index(results_index(
        {entry("a", "dc", "old.dc"), entry("b", "ac", "b.ac"), entry("a", "tran", "new.tran")}));
    const ResultsDirectory d = psf::read_results_directory(tmp.dir());
    EXPECT_EQ(names_of(d), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.analyses[0].type, "tran");
    EXPECT_EQ(d.analyses[0].file, "new.tran");
}
