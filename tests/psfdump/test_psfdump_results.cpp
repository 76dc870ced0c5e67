// psfdump over results directories and over both forms of PSF: --list of a
// directory (by its index, or by content without one), DIR/NAME for an
// analysis's file, each with the analyses' files in the binary form, the
// text form and both mixed; and --diff of a binary file with its text twin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psfdump_run.h"
#include "psfwriter.h"
#include "resultsdir.h"
#include "testsupport.h"
#include "writtenforms.h"

using namespace psftest;
using namespace psfdumptest;

namespace {

// `v` as the simulator's 6 significant digits would give it back.
double six_digits(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5e", v);
    return std::strtod(text, nullptr);
}

// A transient run of three points. `simulator`: as the simulator's text
// form has it, with the values to 6 digits, a tolerance written in decimal,
// and without the header entries only the binary layout needs.
PsfBuilder tran(bool simulator = false, double scale = 1.0) {
    auto v = [&](double x) { return simulator ? six_digits(x * scale) : x * scale; };
    PsfBuilder b;
    if (simulator)
        b.header({{"PSF sweeps", 1}, {"analysis name", "tran"}, {"tolerance.relative", 0.0001}});
    else
        b.header({{"PSF sweeps", 1},
                  {"PSF sweep points", 3},
                  {"analysis name", "tran"},
                  {"tolerance.relative", 9.999999999999999e-05}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(3, "Z", DT_COMPLEX, {{"key", "node"}});
    b.sweep(10, "time", 1);
    b.trace(11, "out", 2);
    b.trace(12, "z", 3);
    b.point(0.0, {v(0.123456789), std::complex<double>(v(1.0 / 3), v(-2.0 / 3))});
    b.point(1e-9, {v(0.987654321), std::complex<double>(v(0.1), v(0.2))});
    b.point(2e-9, {v(1.0 / 7), std::complex<double>(v(-1.5), v(2.5))});
    return b;
}

// A DC operating point with a struct value.
PsfBuilder dc(double r = 1000.0) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"analysis name", "dcOp"}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    b.struct_type(2, "res", {member(20, "r", DT_DOUBLE), member(21, "i", DT_DOUBLE)});
    b.value("vdd", 1, 1.8);
    b.value("R0", 2, {r, 1e-3});
    return b;
}

IndexEntry entry(const std::string& name, const std::string& type, const std::string& file,
                 const std::string& description) {
    IndexEntry e;
    e.name = name;
    e.type = type;
    e.file = file;
    e.description = description;
    return e;
}

using testsupport::Written;

// Twins: our writer's (bit for bit) and the simulator's (6 digits).
class PsfdumpTwins : public PsfdumpTest {
protected:
    void SetUp() override {
        add("tran.bin", tran().build());
        add("tran.txt", tran().text());
        add("tran.sim", tran(true).text());
        add("tran.off", tran(true, 1.0001).text());
        add("dc.bin", dc().build());
        add("dc.txt", dc().text());
        add("dc2.txt", dc(1000.5).text());
    }
};

// Results directories of an index alone.
class PsfdumpIndexes : public PsfdumpTest {};

// Results directories whose analyses' files are in the form of the
// parameter, beside the twins.
class PsfdumpResults : public PsfdumpTwins, public testing::WithParamInterface<Written> {
protected:
    void SetUp() override {
        PsfdumpTwins::SetUp();
        const Written form = GetParam();
        // An indexed run: its analyses listed in an order that is not that
        // of their names.
        const std::string run = mkdir("run");
        IndexEntry t =
            entry("tran-tran", "tran", "tran.tran", "Transient Analysis `tran': time = (0 s -> 2 ns)");
        t.sweep_variables = {"time"};
        write_results_directory(run, {{t, testsupport::written(tran(), form, 0)},
                                      {entry("dcOp-dc", "dc", "dcOp.dc", "DC Analysis `dcOp'"),
                                       testsupport::written(dc(), form, 1)},
                                      {entry("gone-dc", "dc", "gone.dc", ""), ""}});
        // Without an index: the PSF files by content, in name order.
        const std::string plain = mkdir("plain");
        write_file(plain + "/a.dc", testsupport::written(dc(), form, 0));
        write_file(plain + "/b.tran", testsupport::written(tran(), form, 1));
        write_file(plain + "/readme", "not a PSF file, however long it is, it has no trailer\n");
        // An index with an entry that would lead outside its directory,
        // among entries that read (dots are part of a name).
        const std::string bad = mkdir("bad");
        write_results_directory(
            bad, {{entry("ok-dc", "dc", "ok.dc", ""), testsupport::written(dc(), form, 0)},
                  {entry("dots-dc", "dc", "dc1..dc", ""), testsupport::written(dc(), form, 1)}});
        write_file(bad + "/logFile",
                   results_index({entry("x", "dc", "../run/dcOp.dc", ""), entry("ok-dc", "dc", "ok.dc", ""),
                                  entry("dots-dc", "dc", "dc1..dc", "")}));
        // An index that is a FIFO: read, it would wait for a writer forever.
        const std::string fifo = mkdir("fifo");
        write_file(fifo + "/tran.tran", testsupport::written(tran(), form, 0));
        EXPECT_EQ(mkfifo((fifo + "/logFile").c_str(), 0600), 0);
        mkdir("empty");
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothForms, PsfdumpResults,
                         testing::Values(Written::Binary, Written::Text, Written::Mixed),
                         testsupport::written_name);

TEST_P(PsfdumpResults, ListsAndAnalysisNames) {
    const Row rows[] = {
        // The index's order; an analysis whose file is missing keeps its
        // line, and the listing fails after it.
        {"--list {tmp}/run", 1,
         "tran-tran\ttran\ttran.tran\t3 points\tTransient Analysis `tran': time = (0 s -> 2 ns)\n"
         "dcOp-dc\tdc\tdcOp.dc\tnon-swept\tDC Analysis `dcOp'\n"
         "gone-dc\tdc\tgone.dc\tcannot be read\t\n",
         "psfdump: {tmp}/run/gone.dc: No such file or directory\nError: could not open file "
         "{tmp}/run/gone.dc\n"},
        {"--list {tmp}/run -s '*-tran' -s 'dc*'", 0,
         "tran-tran\ttran\ttran.tran\t3 points\tTransient Analysis `tran': time = (0 s -> 2 ns)\n"
         "dcOp-dc\tdc\tdcOp.dc\tnon-swept\tDC Analysis `dcOp'\n",
         ""},
        {"--list {tmp}/run -s 'ac*'", 1, "", "psfdump: {tmp}/run: no analysis matches the -s patterns\n"},
        {"--list {tmp}/plain", 0, "a.dc\t\ta.dc\tnon-swept\t\nb.tran\t\tb.tran\t3 points\t\n", ""},
        {"--list {tmp}/empty", 1, "", "psfdump: {tmp}/empty: the directory holds no PSF file\n"},
        // A refused entry is listed in its place, the others read, and the
        // listing fails after them; its name is refused alone.
        {"--list {tmp}/bad", 1,
         "x\tdc\t../run/dcOp.dc\trefused\t\nok-dc\tdc\tok.dc\tnon-swept\t\n"
         "dots-dc\tdc\tdc1..dc\tnon-swept\t\n",
         "psfdump: {tmp}/bad/logFile: refuses an analysis\nInvalid PSF text File at line 14, column 1: "
         "analysis \"x\": dataFile \"../run/dcOp.dc\" is not the name of a file in "
         "the directory\n"},
        {"{tmp}/bad/x", 1, "",
         "psfdump: {tmp}/bad/x: refused by the index\nInvalid PSF text File at line 14, column 1: "
         "analysis \"x\": dataFile \"../run/dcOp.dc\" is not the name of a file in "
         "the directory\n"},
        {"--list {tmp}/bad/dots-dc -s vdd", 0, "vdd\tdouble\tV\tV\n", ""},
        // An index that is no regular file is an error naming it, at once.
        {"--list {tmp}/fifo", 1, "",
         "psfdump: {tmp}/fifo: cannot be read as a results directory\nError: {tmp}/fifo/logFile is no "
         "regular file\nError opening PSF file\n"},
        {"{tmp}/fifo/tran", 1, "",
         "psfdump: {tmp}/fifo: cannot be read as a results directory\nError: {tmp}/fifo/logFile is no "
         "regular file\nError opening PSF file\n"},
        // An analysis name stands for its file, binary or text.
        {"--list {tmp}/run/tran-tran", 0, "time\tdouble\ts\t3 points\nout\tdouble\tV\tV\nz\tcomplex\tZ\t\n",
         ""},
        {"--list {tmp}/run/dcOp-dc", 0, "vdd\tdouble\tV\tV\nR0\tstruct\tres\t\n", ""},
        {"--csv {tmp}/run/dcOp-dc -s vdd", 0, "name,value\r\nvdd,1.8\r\n", ""},
        {"--list {tmp}/run/nope", 1, "",
         "psfdump: {tmp}/run/nope: no such file, and {tmp}/run/logFile lists no analysis \"nope\"\n"},
        // The plain dump takes an analysis name too.
        {"{tmp}/run/nope", 1, "",
         "psfdump: {tmp}/run/nope: no such file, and {tmp}/run/logFile lists no analysis \"nope\"\n"},
        // A file name in the directory is still the file.
        {"--list {tmp}/run/dcOp.dc -s vdd", 0, "vdd\tdouble\tV\tV\n", ""},
        // Without an index a name is a file or nothing.
        {"--list {tmp}/plain/b", 1, "", nullptr},
    };
    check(rows);
    EXPECT_EQ(run("--list {tmp}/plain/b")
                  .err.rfind(expand("psfdump: {tmp}/plain/b: No such file or directory\n"), 0),
              0u);
}

TEST_F(PsfdumpTwins, ABinaryFileAndItsTextTwinCompareEqual) {
    const Row rows[] = {
        // Our writer's twins agree bit for bit, header included.
        {"--diff {tmp}/tran.bin {tmp}/tran.txt --rtol 0", 0,
         "A = {tmp}/tran.bin\nB = {tmp}/tran.txt\n2 signals compared: 0 differ, 0 only in A, 0 only in B; 0 "
         "header properties differ; no differences\n",
         ""},
        {"--diff {tmp}/dc.txt {tmp}/dc.bin --rtol 0", 0, nullptr, ""},
        // The simulator's text twin: equal to the precision of its text; the
        // header entry only the binary form has is listed, and counts only
        // with --strict; the tolerance written in decimal agrees as a number.
        {"--diff {tmp}/tran.bin {tmp}/tran.sim --rtol 1e-5", 0,
         "A = {tmp}/tran.bin\nB = {tmp}/tran.sim\nheader \"PSF sweep points\": only in A\n"
         "2 signals compared: 0 differ, 0 only in A, 0 only in B; 1 header properties differ (not counted "
         "without --strict); no differences\n",
         ""},
        {"--diff {tmp}/tran.bin {tmp}/tran.sim --rtol 1e-5 --strict", 1, nullptr, ""},
        {"--diff {tmp}/tran.bin {tmp}/tran.sim", 1, nullptr, ""},
        // Beyond that precision the twins differ.
        {"--diff {tmp}/tran.bin {tmp}/tran.off --rtol 1e-5", 1, nullptr, ""},
        {"--diff {tmp}/dc.bin {tmp}/dc2.txt", 1,
         "A = {tmp}/dc.bin\nB = {tmp}/dc2.txt\nsignal \"R0.r\": out of tolerance, difference 0.5: 1000 in A, "
         "1000.5 in B\n2 signals compared: 1 differ, 0 only in A, 0 only in B; 0 header properties differ; "
         "the "
         "files differ\n",
         ""},
    };
    check(rows);
}

TEST_F(PsfdumpIndexes, StringValuesCompareByTheirText) {
    auto index = [](const std::string& description) {
        IndexEntry e = entry("dc-dc", "dc", "dc.dc", description);
        return results_index({e});
    };
    write_file(path("log1"), index("one"));
    write_file(path("log2"), index("one"));
    write_file(path("log3"), index("two"));
    EXPECT_EQ(run("--diff {tmp}/log1 {tmp}/log2").status, 0);
    const Run r = run("--diff {tmp}/log1 {tmp}/log3");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("1 signals compared: 1 differ"), std::string::npos) << r.out;
}

// An index that does not parse: the directory cannot be read, and the
// parser's reason says where, as it does for any text-form file.
TEST_F(PsfdumpIndexes, AnIndexThatDoesNotParseGivesTheParsersReason) {
    const std::string index = "HEADER\nTYPE\n\"analysisInst\" STRUCT(\n\"dataFile\" STRING *\nVALUE\nEND\n";
    add("logFile", index);
    mkdir("broken");
    add("broken/logFile", index);
#define KORVEL_TEST_REASON \
    "Invalid PSF text File at line 5, column 1: expected ')' after the members of \"analysisInst\"\n"
    const Row rows[] = {
        {"--list {tmp}/logFile", 1, "", "psfdump: {tmp}/logFile: " KORVEL_TEST_REASON},
        {"--list {tmp}/broken", 1, "",
         "psfdump: {tmp}/broken: cannot be read as a results directory\n" KORVEL_TEST_REASON},
        {"{tmp}/broken/dc", 1, "",
         "psfdump: {tmp}/broken: cannot be read as a results directory\n" KORVEL_TEST_REASON},
    };
#undef KORVEL_TEST_REASON
    check(rows);
}

// DumpPsf reads the binary form only; psfdump dumps a text-form file from the
// reader's model, line for line what the binary twin's dump holds.
TEST_F(PsfdumpTwins, TheDumpOfATextTwinIsTheBinaryOnesLineForLine) {
    for (const char* name : {"tran", "dc"}) {
        SCOPED_TRACE(name);
        const Run bin = run(std::string("{tmp}/") + name + ".bin");
        const Run text = run(std::string("{tmp}/") + name + ".txt");
        ASSERT_EQ(bin.status, 0) << bin.err;
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        const std::string first_bin = expand("PSF File : {tmp}/") + name + ".bin\n";
        const std::string first_text = expand("PSF File : {tmp}/") + name + ".txt\n";
        ASSERT_EQ(bin.out.rfind(first_bin, 0), 0u);
        ASSERT_EQ(text.out.rfind(first_text, 0), 0u);
        EXPECT_EQ(text.out.substr(first_text.size()), bin.out.substr(first_bin.size()));
    }
    // A text file cut short: psfdump's line, then the parser's place.
    write_file(path("cut.txt"), "HEADER\n\"PSFversion\" \"1.00\"\n");
    const Run cut = run("{tmp}/cut.txt");
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err.rfind(expand("psfdump: {tmp}/cut.txt: "), 0), 0u) << cut.err;
    EXPECT_NE(cut.err.find("Invalid PSF text File"), std::string::npos) << cut.err;
}

// An analysis name stands for its file, in either form, in --diff and in
// the plain dump into a file.
TEST_P(PsfdumpResults, AnAnalysisNameStandsForItsFileInDiffAndDump) {
    const Row rows[] = {
        {"--diff {tmp}/run/tran-tran {tmp}/tran.txt --rtol 0", 0, nullptr, ""},
        {"--diff {tmp}/run/dcOp-dc {tmp}/dc.bin --rtol 0", 0, nullptr, ""},
    };
    check(rows);
    const Run to_file = run("{tmp}/run/dcOp-dc -o {tmp}/dc.dump");
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(read_file(path("dc.dump")).rfind(expand("PSF File : {tmp}/run/dcOp.dc\n"), 0), 0u);
}

// An analysis name stands for its file in the same-file check too: its file
// as the output is refused before anything is written.
TEST_P(PsfdumpResults, TheFileOfAnAnalysisNameIsNoOutput) {
    const std::string before = read_file(path("run/dcOp.dc"));
    for (const char* args :
         {"--csv {tmp}/run/dcOp-dc -o {tmp}/run/dcOp.dc", "{tmp}/run/dcOp-dc -o {tmp}/run/dcOp.dc"}) {
        SCOPED_TRACE(args);
        const Run r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, expand("psfdump: {tmp}/run/dcOp.dc: is also an input\n"));
        EXPECT_EQ(read_file(path("run/dcOp.dc")), before);
    }
}
