// DumpPsf: whole dumps compared line for line, and the partial dump and the
// error-stream line that each failure leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exports/dump.h"
#include "exports/korvel.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "testsupport.h"
#include "writtenforms.h"

using namespace psftest;
using testsupport::CaptureStderr;
using testsupport::TempFile;

namespace {

// The text split at the platform's line ends (CRLF on Windows, where a bare
// line feed then stays inside a line and fails the comparison); a text that
// ends with a line end gives a last, empty element, and one that ends in a
// bare label keeps that label.
std::vector<std::string> split(const std::string& text) {
    const std::string eol = testsupport::kLineEnd;
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (;;) {
        const auto nl = text.find(eol, start);
        if (nl == std::string::npos) break;
        lines.push_back(text.substr(start, nl - start));
        start = nl + eol.size();
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Complete lines, each ended by a line feed, then `tail` with none.
std::vector<std::string> expected(std::vector<std::string> lines, const std::string& tail = "") {
    lines.push_back(tail);
    return lines;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

struct DumpRun {
    bool ok;
    std::vector<std::string> lines;  // split() of the dump file
    std::string err;                 // the error stream
};

// DumpPsf reads the binary form; a text-form file gets the same dump from
// write_dump over open_any (what psfdump does), so a suite over both forms
// expects the same lines.
using testsupport::Written;

// Writes `bytes` as a PSF file, dumps it beside it and returns what came out.
struct DumpFixture {
    TempFile psf{"run.psf"};
    std::string dump_path = psf.dir() + "/run.txt";

    DumpRun run(const std::string& bytes) {
        psf.write(bytes);
        return run_path(psf.path());
    }
    DumpRun run_path(const std::string& psf_path) {
        CaptureStderr err;
        const bool ok = DumpPsf(psf_path, dump_path);
        return {ok, split(read_file(dump_path)), err.text()};
    }
    // The builder's file in `form`, dumped.
    DumpRun run(const PsfBuilder& b, Written form) {
        if (form == Written::Binary) return run(b.build());
        psf.write(b.text());
        CaptureStderr err;
        std::ostringstream dump;
        bool ok = true;
        try {
            psf::write_dump(dump, *psf::PSFReader::open_any(psf.path()), psf.path());
        } catch (const std::exception&) {
            ok = false;
        }
        // Through a file in text mode, as DumpPsf writes its dump, so that
        // both forms' lines end as the platform's text files do.
        {
            std::ofstream out(dump_path);
            out << dump.str();
        }
        return {ok, split(read_file(dump_path)), err.text()};
    }
};

class DumpWhole : public testing::TestWithParam<Written> {};

INSTANTIATE_TEST_SUITE_P(BothForms, DumpWhole, testing::Values(Written::Binary, Written::Text),
                         testsupport::written_name);

// The 12 lines of a small DC operating point.
PsfBuilder small_dc() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}});
    b.type(1, "V", DT_DOUBLE);
    b.value("out", 1, 1.5);
    b.value("vdd", 1, 3.3);
    return b;
}

// A simple-layout run: one parameter "time" and `npoints` points; traces out
// (0.5 + i/100) and a group "supply" with V0:p (-(i+1)/1000) and vdd (1.8).
// `sweeps` is the header's "PSF sweeps".
PsfBuilder simple_tran(int npoints, int sweeps = 1) {
    PsfBuilder s;
    s.header({{"PSF sweeps", sweeps}, {"PSF sweep points", npoints}});
    s.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    s.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    s.type(3, "I", DT_DOUBLE, {{"key", "branch"}});
    s.sweep(10, "time", 1);
    s.trace(11, "out", 2);
    s.group(12, "supply", {{13, "V0:p", 3}, {14, "vdd", 2}});
    for (int i = 0; i < npoints; ++i) s.point((i + 1) * 1e-9, {0.5 + i / 100.0, -(i + 1) / 1000.0, 1.8});
    return s;
}

}  // namespace

// ---- whole dumps ------------------------------------------------------------------

TEST_P(DumpWhole, SmallNonSweptFileIsTwelveLines) {
    DumpFixture f;
    const DumpRun r = f.run(small_dc(), GetParam());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    // The type has no properties and the values none of their own: each
    // signal line ends right after the type's name.
    EXPECT_EQ(r.lines, expected({
                           "PSF File : " + f.psf.path(),
                           "",
                           "Header properties :",
                           "    PSF sweeps = 0",
                           "    PSF version = 1.0",
                           "",
                           "is_swept = 0",
                           "",
                           "Signal (value or trace) names :",
                           "out = 1.5, Type=V",
                           "vdd = 3.3, Type=V",
                           "",
                       }));
    EXPECT_EQ(r.lines.size(), 13u);  // 12 lines and nothing after the last line feed
}

TEST_P(DumpWhole, NonSweptValuesOfEveryTypeWithPropertiesInNameOrder) {
    PsfBuilder b;
    // Header properties in a file order that differs from name order.
    b.header({{"simulator", "spectre"},
              {"PSF version", "1.0"},
              {"PSF sweeps", 0},
              {"date", "10:42:07 AM, Tue Mar 4, 2025"},
              {"temp", 27.0},
              {"tolerance", 1e-6}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}, {"key", "node"}});
    b.type(2, "I", DT_DOUBLE);
    b.type(3, "count", DT_INT32, {{"key", "int"}});
    b.type(4, "flag", DT_INT8);
    b.type(5, "Z", DT_COMPLEX);
    b.struct_type(6, "mos", {member(20, "vth", DT_DOUBLE), member(21, "region", DT_INT32)},
                  {{"key", "inst"}});
    b.value("vdd", 1, 3.3);
    b.value("V0:p", 2, -0.00125, {{"unit", "A"}, {"origin", "src"}, {"index", 2}});
    b.value("n", 3, 42);
    b.value("f", 4, 65);
    b.value("z", 5, std::complex<double>(1, -2));
    b.value("M1", 6, {0.45, 3}, {{"model", "nch"}});
    DumpFixture f;
    const DumpRun r = f.run(b, GetParam());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.lines, expected({
                           "PSF File : " + f.psf.path(),
                           "",
                           "Header properties :",
                           "    PSF sweeps = 0",
                           "    PSF version = 1.0",
                           "    date = 10:42:07 AM, Tue Mar 4, 2025",
                           "    simulator = spectre",
                           "    temp = 27",
                           "    tolerance = 1e-06",
                           "",
                           "is_swept = 0",
                           "",
                           "Signal (value or trace) names :",
                           "vdd = 3.3, Type=V, key=node, units=V",
                           "V0:p = -0.00125, Type=I, index=2, origin=src, unit=A",
                           "n = 42, Type=count, key=int",
                           "f = A, Type=flag",
                           "z = (1,-2), Type=Z",
                           "M1 = Struct((region,3)(vth,0.45)), Type=mos, key=inst, model=nch",
                           "",
                       }));
}

TEST_P(DumpWhole, SimpleSweptFileShowsFirstSweepPointAndFirstAndLastValues) {
    DumpFixture f;
    const DumpRun r = f.run(simple_tran(101), GetParam());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.lines, expected({
                           "PSF File : " + f.psf.path(),
                           "",
                           "Header properties :",
                           "    PSF sweep points = 101",
                           "    PSF sweeps = 1",
                           "",
                           "is_swept = 1",
                           "get_nsweeps = 1",
                           "get_sweep_npoints = 101",
                           "sweep_param_names :",
                           "    time = 1e-09",
                           "",
                           "Signal (value or trace) names :",
                           "out = 0.5 ... 1.5",
                           "V0:p = -0.001 ... -0.101",
                           "vdd = 1.8 ... 1.8",
                           "",
                       }));
}

TEST_P(DumpWhole, WindowedSweptFile) {
    PsfBuilder w;
    w.header({{"PSF sweeps", 1}, {"PSF sweep points", 5}, {"PSF window size", 32}, {"PSF traces", 3}});
    w.type(1, "freq", DT_DOUBLE, {{"key", "sweep"}});
    w.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    w.type(3, "I", DT_DOUBLE, {{"key", "branch"}});
    w.sweep(10, "freq", 1);
    w.group(20, "nodes", {{21, "in", 2}, {22, "out", 2}});
    w.group(30, "currents", {{31, "V0:p", 3}});
    w.windowed(32, 4);
    // Two full blocks of two points and a last block of one.
    w.block({1.0, 10.0}, {{1.0, 1.0}, {0.25, 0.5}, {-1e-3, -2e-3}});
    w.block({100.0, 1e3}, {{1.0, 1.0}, {0.75, 1.0}, {-3e-3, -4e-3}});
    w.block({1e4}, {{1.0}, {1.25}, {-5e-3}});
    DumpFixture f;
    const DumpRun r = f.run(w, GetParam());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.lines, expected({
                           "PSF File : " + f.psf.path(),
                           "",
                           "Header properties :",
                           "    PSF sweep points = 5",
                           "    PSF sweeps = 1",
                           "    PSF traces = 3",
                           "    PSF window size = 32",
                           "",
                           "is_swept = 1",
                           "get_nsweeps = 1",
                           "get_sweep_npoints = 5",
                           "sweep_param_names :",
                           "    freq = 1",
                           "",
                           "Signal (value or trace) names :",
                           "in = 1 ... 1",
                           "out = 0.25 ... 1.25",
                           "V0:p = -0.001 ... -0.005",
                           "",
                       }));
}

TEST(DumpWhole, PathIsWrittenExactlyAsGiven) {
    DumpFixture f;
    f.psf.write(small_dc().build());
    // A path with a redundant component is not normalised.
    const std::string given = f.psf.dir() + "/./run.psf";
    const DumpRun r = f.run_path(given);
    EXPECT_TRUE(r.ok);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "PSF File : " + given);
}

TEST(DumpWhole, ExistingDumpFileIsReplaced) {
    DumpFixture f;
    write_file(f.dump_path, std::string(5000, 'x'));
    const DumpRun r = f.run(small_dc().build());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.lines.size(), 13u);
    EXPECT_EQ(r.lines.front(), "PSF File : " + f.psf.path());
}

// ---- the failure table --------------------------------------------------------------

TEST(DumpFailure, PsfFileMissingCreatesNoDumpFile) {
    DumpFixture f;
    const std::string missing = f.psf.dir() + "/absent.psf";
    CaptureStderr err;
    EXPECT_FALSE(DumpPsf(missing, f.dump_path));
    EXPECT_EQ(err.text(),
              "Error: could not open file " + missing + "\ncaught exception : Error opening PSF file\n");
    EXPECT_FALSE(exists(f.dump_path));
}

TEST(DumpFailure, UnreadablePsfFileLeavesAnExistingDumpUntouched) {
    struct Case {
        const char* what;
        std::string psf_bytes;  // empty: the PSF file is not written
        std::string err_tail;
    };
    const Case cases[] = {
        {"missing", "", "caught exception : Error opening PSF file\n"},
        {"not a PSF file", std::string(64, 'z'), "caught exception : Invalid PSF binary File\n"},
        {"wrong trailer", small_dc().trailer("clarissa").build(),
         "caught exception : Invalid PSF binary File\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DumpFixture f;
        if (!c.psf_bytes.empty()) f.psf.write(c.psf_bytes);
        const std::string old = "an earlier dump\nkept as it was\n";
        write_file(f.dump_path, old);
        CaptureStderr err;
        EXPECT_FALSE(DumpPsf(f.psf.path(), f.dump_path));
        const std::string text = err.text();
        ASSERT_GE(text.size(), c.err_tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - c.err_tail.size()), c.err_tail);
        if (!c.psf_bytes.empty()) {
            EXPECT_EQ(text, c.err_tail);
        }
        EXPECT_EQ(read_file(f.dump_path), old);
    }
}

TEST(DumpFailure, InvalidPsfFileCreatesNoDumpFile) {
    DumpFixture f;
    f.psf.write(std::string("this is a text file, not a simulator result\n"));
    CaptureStderr err;
    EXPECT_FALSE(DumpPsf(f.psf.path(), f.dump_path));
    EXPECT_EQ(err.text(), "caught exception : Invalid PSF binary File\n");
    EXPECT_FALSE(exists(f.dump_path));
}

// A failure ends the dump where the value that failed was fetched: after the
// label written before it, or after the last complete signal line.
TEST(DumpFailure, AFailureEndsTheDumpWhereItsValueWasFetched) {
    // No "PSF sweeps": is_swept fails behind its label.
    PsfBuilder no_sweeps;
    no_sweeps.header({{"PSF version", "1.0"}});
    no_sweeps.type(1, "V", DT_DOUBLE);
    no_sweeps.value("out", 1, 1.5);
    // Swept, but no "PSF sweep points".
    PsfBuilder no_points;
    no_points.header({{"PSF sweeps", 1}});
    no_points.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    no_points.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    no_points.sweep(10, "time", 1);
    no_points.trace(11, "out", 2);
    no_points.point(0.0, {1.0});
    // A top-level trace keyed "sweep" takes no room in a simple record, so it
    // is listed as a signal but has no values to find.
    PsfBuilder unfound;
    unfound.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    unfound.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    unfound.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    unfound.sweep(10, "time", 1);
    unfound.trace(11, "out", 2);
    unfound.trace(12, "time", 1);
    unfound.trace(13, "vdd", 2);
    unfound.point(0.0, {1.0, 1.8});
    unfound.point(1e-9, {2.0, 1.8});
    // The sweep values read as ever, but every trace query fails on the third
    // point of a block that claims more points than the header has.
    PsfBuilder overrun;
    overrun.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}, {"PSF window size", 32}, {"PSF traces", 2}});
    overrun.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    overrun.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    overrun.sweep(10, "time", 1);
    overrun.group(20, "nodes", {{21, "a", 2}, {22, "b", 2}});
    overrun.windowed(32);
    overrun.block({0.0, 1.0, 2.0}, {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});

    const struct {
        const char* what;
        const PsfBuilder& file;
        const char* err;
        std::vector<std::string> lines;  // after the "PSF File : " line
        const char* tail;                // the bare label the dump ends in, or ""
    } cases[] = {
        {"header without a sweep count",
         no_sweeps,
         "caught exception : PSF property not found\n",
         {"", "Header properties :", "    PSF version = 1.0", ""},
         "is_swept = "},
        {"swept file without a point count",
         no_points,
         "caught exception : PSF property not found\n",
         {"", "Header properties :", "    PSF sweeps = 1", "", "is_swept = 1", "get_nsweeps = 1"},
         "get_sweep_npoints = "},
        {"signal the reader cannot find",
         unfound,
         "caught exception : PSF entry not found\n",
         {"", "Header properties :", "    PSF sweep points = 2", "    PSF sweeps = 1", "", "is_swept = 1",
          "get_nsweeps = 1", "get_sweep_npoints = 2", "sweep_param_names :", "    time = 0", "",
          "Signal (value or trace) names :", "out = 1 ... 2"},
         ""},
        {"windowed block past the point count",
         overrun,
         "caught exception : invalid vector subscript\n",
         {"", "Header properties :", "    PSF sweep points = 2", "    PSF sweeps = 1", "    PSF traces = 2",
          "    PSF window size = 32", "", "is_swept = 1", "get_nsweeps = 1", "get_sweep_npoints = 2",
          "sweep_param_names :", "    time = 0", "", "Signal (value or trace) names :"},
         ""},
    };
    for (const auto& c : cases) {
        DumpFixture f;
        const DumpRun r = f.run(c.file.build());
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        std::vector<std::string> lines = {"PSF File : " + f.psf.path()};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(r.lines, expected(lines, c.tail)) << c.what;
    }
}

TEST(DumpFailure, DumpPathThatCannotBeOpenedIsAFailure) {
    // Reported as a failure, not as a success that lost every line.
    DumpFixture f;
    f.psf.write(small_dc().build());
    const std::string dump = f.psf.dir() + "/no/such/dir/run.txt";
    CaptureStderr err;
    EXPECT_FALSE(DumpPsf(f.psf.path(), dump));
    EXPECT_EQ(err.text(), "caught exception : Error opening dump file " + dump + "\n");
    EXPECT_FALSE(exists(dump));
    EXPECT_FALSE(exists(f.psf.dir() + "/no"));
}

TEST(DumpFailure, WriteFailureAfterTheDumpFileOpenedIsAFailure) {
    // /dev/full opens like any file and fails every write with "no space
    // left on device": the dump is lost, and DumpPsf says so.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system to fail the writes";
    DumpFixture f;
    f.psf.write(small_dc().build());
    CaptureStderr err;
    EXPECT_FALSE(DumpPsf(f.psf.path(), "/dev/full"));
    EXPECT_EQ(err.text(), "caught exception : Error writing dump file /dev/full\n");
}

// ---- values that are not real numbers, empty and missing vectors --------------------

TEST(DumpSweptKinds, VectorsOfOtherTypesPrintTheirScalarTextForm) {
    PsfBuilder s;
    s.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}});
    s.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    s.type(2, "count", DT_INT32, {{"key", "int"}});
    s.type(3, "flag", DT_INT8, {{"key", "flag"}});
    s.type(4, "Z", DT_COMPLEX, {{"key", "node"}});
    s.struct_type(5, "op", {member(20, "vth", DT_DOUBLE), member(21, "region", DT_INT32)}, {{"key", "inst"}});
    s.sweep(10, "time", 1);
    s.trace(11, "n", 2);
    s.trace(12, "f", 3);
    s.trace(13, "z", 4);
    s.trace(14, "M1", 5);
    s.point(0.0, {-7, 65, std::complex<double>(1, -2), {0.4, 1}});
    s.point(1.0, {0, 66, std::complex<double>(0, 0), {0.45, 2}});
    s.point(2.0, {123456, 90, std::complex<double>(0.5, 3e-9), {0.5, 3}});
    DumpFixture f;
    const DumpRun r = f.run(s.build());
    EXPECT_TRUE(r.ok) << r.err;
    ASSERT_EQ(r.lines.size(), 19u);
    EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 13, r.lines.end()),
              (std::vector<std::string>{
                  "n = -7 ... 123456",
                  "f = A ... Z",
                  "z = (1,-2) ... (0.5,3e-09)",
                  "M1 = Struct((region,1)(vth,0.4)) ... Struct((region,3)(vth,0.5))",
                  "",
                  "",
              }));
}

TEST(DumpSweptKinds, SweepValuesThatAreNotRealPrintTheirScalarTextForm) {
    PsfBuilder s;
    s.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    s.type(1, "index", DT_INT32, {{"key", "sweep"}});
    s.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    s.sweep(10, "run", 1);
    s.trace(11, "out", 2);
    s.point(17, {1.0});
    s.point(18, {2.0});
    DumpFixture f;
    const DumpRun r = f.run(s.build());
    EXPECT_TRUE(r.ok) << r.err;
    ASSERT_GE(r.lines.size(), 11u);
    EXPECT_EQ(r.lines[9], "sweep_param_names :");
    EXPECT_EQ(r.lines[10], "    run = 17");
    EXPECT_EQ(r.lines[11], "");
}

TEST(DumpSweptKinds, FewerSweepValuesThanNamesPrintWhatThereIs) {
    // Two sweep parameters but one point: the sweep values hold one element,
    // so the second name has nothing to pair with.
    PsfBuilder s;
    s.header({{"PSF sweeps", 2}, {"PSF sweep points", 1}});
    s.type(1, "Vsrc", DT_DOUBLE, {{"key", "sweep"}});
    s.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    s.sweep(10, "vin", 1);
    s.sweep(11, "vdd", 1);
    s.trace(12, "out", 2);
    s.point(0.25, {3.0});
    DumpFixture f;
    const DumpRun r = f.run(s.build());
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 6, r.lines.end()),
              (std::vector<std::string>{
                  "is_swept = 1",
                  "get_nsweeps = 2",
                  "get_sweep_npoints = 1",
                  "sweep_param_names :",
                  "    vin = 0.25",
                  "    vdd = ",
                  "",
                  "Signal (value or trace) names :",
                  "out = 3 ... 3",
                  "",
                  "",
              }));
}

TEST(DumpSweptKinds, VectorWithoutPointsPrintsTheNameAndNothingElse) {
    PsfBuilder s = simple_tran(0);
    s.section(SEC_VALUES).present = true;
    DumpFixture f;
    const DumpRun r = f.run(s.build());
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 6, r.lines.end()),
              (std::vector<std::string>{
                  "is_swept = 1",
                  "get_nsweeps = 1",
                  "get_sweep_npoints = 0",
                  "sweep_param_names :",
                  "    time = ",
                  "",
                  "Signal (value or trace) names :",
                  "out = ",
                  "V0:p = ",
                  "vdd = ",
                  "",
                  "",
              }));
}

TEST(DumpSweptKinds, SweptFileWithoutSweptValuesEndsAtTheMissingVector) {
    // The sweep values are the first vector asked for; no line follows them.
    PsfBuilder s = simple_tran(0);
    s.section(SEC_VALUES).present = false;
    DumpFixture f;
    const DumpRun r = f.run(s.build());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "caught exception : PSF entry not found\n");
    EXPECT_EQ(r.lines, expected({
                           "PSF File : " + f.psf.path(),
                           "",
                           "Header properties :",
                           "    PSF sweep points = 0",
                           "    PSF sweeps = 1",
                           "",
                           "is_swept = 1",
                           "get_nsweeps = 1",
                           "get_sweep_npoints = 0",
                           "sweep_param_names :",
                       }));
}

TEST(DumpSweptKinds, NonSweptSignalWithoutTypeOrValueEndsThroughTheCaughtException) {
    // The header says not swept, but the values are swept: the signals are
    // traces, which have neither a non-swept type nor a scalar.
    const PsfBuilder s = simple_tran(2, 0);
    DumpFixture f;
    const DumpRun r = f.run(s.build());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "caught exception : PSF entry not found\n");
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[r.lines.size() - 2], "Signal (value or trace) names :");
    EXPECT_EQ(r.lines.back(), "");
}
