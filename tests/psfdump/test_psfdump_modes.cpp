// psfdump's modes end to end: the program run on files from our writer, one
// table of command lines with their exit status, output and first error line;
// then the CSV round trip, bit for bit, and the progress line on a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfdump_run.h"
#include "psfwriter.h"
#include "resultsdir.h"
#include "testsupport.h"

using namespace psftest;
using namespace psfdumptest;

namespace {

// A swept run of three points with a trace of every kind, one whose name
// needs quoting in CSV, and a struct with a complex member.
PsfBuilder swept(double out1 = 0.75, const char* analysis = "tran", const char* out_name = "out",
                 std::complex<double> y2 = {7, 8}) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"analysis name", analysis}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(3, "Z", DT_COMPLEX, {{"key", "node"}, {"units", "Ohm"}});
    b.type(4, "count", DT_INT32, {{"key", "node"}});
    b.struct_type(5, "mos",
                  {member(20, "vth", DT_DOUBLE), member(21, "region", DT_INT32), member(22, "y", DT_COMPLEX)},
                  {{"key", "instance"}});
    b.sweep(10, "time", 1);
    b.trace(11, out_name, 2);
    b.trace(12, "a,b", 2);
    b.trace(13, "z", 3);
    b.trace(14, "n", 4);
    b.trace(15, "m1", 5);
    b.point(0.0, {0.5, 1.0, std::complex<double>(1, 2), 7, {0.45, 2, std::complex<double>(3, 4)}});
    b.point(1e-9, {out1, 1.5, std::complex<double>(0.1, -0.2), 8, {0.46, 3, std::complex<double>(5, 6)}});
    b.point(2e-9, {1.0, 2.0, std::complex<double>(-1, 0), 9, {0.47, 1, y2}});
    return b;
}

// A DC operating point with a real, a complex and a struct value.
PsfBuilder nonswept(double r = 1000.0) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"analysis name", "dcOp"}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    b.type(2, "Z", DT_COMPLEX);
    b.struct_type(3, "res", {member(20, "r", DT_DOUBLE), member(21, "i", DT_DOUBLE)});
    b.value("vdd", 1, 1.8);
    b.value("z", 2, std::complex<double>(0.5, -0.25));
    b.value("R0", 3, {r, 1e-3});
    return b;
}

// A struct whose definition names a member twice (the format allows it): a
// double "x", a complex "x" and an int32 "n", in this order.
std::vector<TypeDef> twice_x() {
    return {member(20, "x", DT_DOUBLE), member(21, "x", DT_COMPLEX), member(22, "n", DT_INT32)};
}

PsfBuilder swept_twice(double second_im = 4) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.struct_type(2, "dev", twice_x(), {{"key", "instance"}});
    b.sweep(10, "time", 1);
    b.trace(11, "d", 2);
    b.point(0.0, {{0.5, std::complex<double>(3, 4), 7}});
    b.point(1.0, {{1.5, std::complex<double>(5, second_im), 8}});
    return b;
}

PsfBuilder nonswept_twice() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "dev", twice_x());
    b.value("d", 1, {0.5, std::complex<double>(3, 4), 7});
    return b;
}

// Files without signals: a swept one (the sweep only) and a non-swept one.
PsfBuilder swept_without_signals(double second = 1e-9) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.sweep(10, "time", 1);
    b.point(0.0, std::vector<Val>());
    b.point(second, std::vector<Val>());
    return b;
}

PsfBuilder nonswept_without_signals() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE);
    return b;
}

// A type of data-type id 99, which the format does not have.
PsfBuilder unknown_type() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "weird", 99);
    return b;
}

// A chunk of type 99 where the header's end should be.
PsfBuilder unexpected_chunk() {
    PsfBuilder b = nonswept();
    b.section(SEC_HEADER).terminator = false;
    b.section(SEC_HEADER).trailing = std::string("\0\0\0\x63", 4);
    return b;
}

// The swept run whose sweep parameter shares its name with a trace.
PsfBuilder sweep_named_like_a_trace() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    b.type(1, "sweep", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.sweep(10, "vin", 1);
    b.trace(11, "vin", 2);
    b.point(0.0, {5.0});
    b.point(1.0, {6.0});
    return b;
}

class PsfdumpModes : public PsfdumpTest {
protected:
    void SetUp() override {
        files["tran"] = add("tran.psf", swept().build());
        files["same"] = add("same.psf", swept().build());
        files["point"] = add("point.psf", swept(0.7500001).build());
        files["header"] = add("header.psf", swept(0.75, "tran2").build());
        files["member"] = add("member.psf", swept(0.75, "tran", "out", {7, 8.5}).build());
        files["renamed"] = add("renamed.psf", swept(0.75, "tran", "vout").build());
        files["dc"] = add("dc.psf", nonswept().build());
        files["dc2"] = add("dc2.psf", nonswept(1000.5).build());
        files["text"] = add("text.psf", "just some text, long enough to have a trailer\n");
        files["twice"] = add("twice.psf", swept_twice().build());
        files["twice2"] = add("twice2.psf", swept_twice(4.5).build());
        files["twicedc"] = add("twicedc.psf", nonswept_twice().build());
        files["nosig"] = add("nosig.psf", swept_without_signals().build());
        files["nosigdc"] = add("nosigdc.psf", nonswept_without_signals().build());
        files["chunk"] = add("chunk.psf", unexpected_chunk().build());
        files["nosig2"] = add("nosig2.psf", swept_without_signals().build());
        files["later"] = add("later.psf", swept_without_signals(2e-9).build());
        files["likeatrace"] = add("likeatrace.psf", sweep_named_like_a_trace().build());
        {
            const std::string bytes = unknown_type().build();
            files["unknown"] = add("unknown.psf", bytes);
            // Where the id 99 of "weird" is: after its name.
            files["unknown_at"] =
                std::to_string(bytes.find(std::string("\0\0\0\x63", 4), bytes.find("weird")));
        }
        files["ascii"] = add("ascii.psf", "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n");
        files["missing"] = dir.dir() + "/missing.psf";
        files["dir"] = dir.dir();
    }
};

}  // namespace

TEST_F(PsfdumpModes, CommandLines) {
    const Row rows[] = {
        // --list: the sweep parameter, then name, kind, type name, units.
        {"--list {tran}", 0,
         "time\tdouble\ts\t3 points\nout\tdouble\tV\tV\na,b\tdouble\tV\tV\nz\tcomplex\tZ\tOhm\n"
         "n\tint32\tcount\t\nm1\tstruct\tmos\t\n",
         ""},
        {"--list {tran} -s 'o*' -s '[mn]*'", 0,
         "time\tdouble\ts\t3 points\nout\tdouble\tV\tV\nn\tint32\tcount\t\nm1\tstruct\tmos\t\n", ""},
        {"--list {dc}", 0, "vdd\tdouble\tV\tV\nz\tcomplex\tZ\t\nR0\tstruct\tres\t\n", ""},
        {"--list {tran} -s 'nothing*'", 1, "", "psfdump: {tran}: no signal matches the -s patterns"},
        // --csv: one pass, complex as re/im, struct members in file order.
        {"--csv {tran}", 0,
         "time,out,\"a,b\",re(z),im(z),n,m1.vth,m1.region,re(m1.y),im(m1.y)\r\n"
         "0,0.5,1,1,2,7,0.45,2,3,4\r\n"
         "1e-09,0.75,1.5,0.1,-0.2,8,0.46,3,5,6\r\n"
         "2e-09,1,2,-1,0,9,0.47,1,7,8\r\n",
         ""},
        {"--csv {tran} -s z -o -", 0, "time,re(z),im(z)\r\n0,1,2\r\n1e-09,0.1,-0.2\r\n2e-09,-1,0\r\n", ""},
        {"--csv {dc}", 0, "name,value,im\r\nvdd,1.8,\r\nz,0.5,-0.25\r\nR0.r,1000,\r\nR0.i,0.001,\r\n", ""},
        {"--csv {dc} -s vdd", 0, "name,value\r\nvdd,1.8\r\n", ""},
        // A member name defined twice: a column per member, values by place.
        {"--csv {twice}", 0, "time,d.x,re(d.x),im(d.x),d.n\r\n0,0.5,3,4,7\r\n1,1.5,5,4,8\r\n", ""},
        {"--csv {twicedc}", 0, "name,value,im\r\nd.x,0.5,\r\nd.x,3,4\r\nd.n,7,\r\n", ""},
        // The sweep parameter first, then the trace of the same name.
        {"--csv {likeatrace}", 0, "vin,vin\r\n0,5\r\n1,6\r\n", ""},
        // Files without signals: what there is, exit 0.
        {"--csv {nosig}", 0, "time\r\n0\r\n1e-09\r\n", ""},
        {"--csv {nosigdc}", 0, "name,value\r\n", ""},
        {"--csv {nosig} -s 'v*'", 1, "", "psfdump: {nosig}: no signal matches the -s patterns"},
        // --diff: exit 0 within tolerance, 1 when anything differs.
        {"--diff {tran} {same}", 0,
         "A = {tran}\nB = {same}\n5 signals compared: 0 differ, 0 only in A, 0 only in B; 0 header "
         "properties "
         "differ; no differences\n",
         ""},
        {"--diff {tran} {point}", 1,
         "A = {tran}\nB = {point}\nsignal \"out\": 1 of 3 points out of tolerance, largest difference "
         "9.999999994736442e-08 at point 1 (time = 1e-09): 0.75 in A, 0.7500001 in B\n"
         "5 signals compared: 1 differ, 0 only in A, 0 only in B; 0 header properties differ; the files "
         "differ\n",
         ""},
        {"--diff {tran} {renamed}", 1,
         "A = {tran}\nB = {renamed}\nsignal \"out\": only in A\nsignal \"vout\": only in B\n"
         "4 signals compared: 0 differ, 1 only in A, 1 only in B; 0 header properties differ; the files "
         "differ\n",
         ""},
        {"--diff {tran} {member}", 1,
         "A = {tran}\nB = {member}\nsignal \"m1\" member \"y\": 1 of 3 points out of tolerance, largest "
         "difference "
         "0.5 at point 2 (time = 2e-09): (7,8) in A, (7,8.5) in B\n"
         "5 signals compared: 1 differ, 0 only in A, 0 only in B; 0 header properties differ; the files "
         "differ\n",
         ""},
        {"--diff {tran} {point} --rtol 1e-6", 0, nullptr, ""},
        {"--diff {tran} {point} --rtol 0 --atol 2e-7", 0, nullptr, ""},
        {"--diff {tran} {point} -s 'a*'", 0, nullptr, ""},
        {"--diff {tran} {header}", 0,
         "A = {tran}\nB = {header}\nheader \"analysis name\": \"tran\" in A, \"tran2\" in B\n"
         "5 signals compared: 0 differ, 0 only in A, 0 only in B; 1 header properties differ (not counted "
         "without --strict); no differences\n",
         ""},
        {"--diff {tran} {header} --strict", 1, nullptr, ""},
        {"--diff {tran} {dc}", 1, nullptr, ""},
        {"--diff {dc} {dc2}", 1,
         "A = {dc}\nB = {dc2}\nsignal \"R0.r\": out of tolerance, difference 0.5: 1000 in A, 1000.5 in B\n"
         "3 signals compared: 1 differ, 0 only in A, 0 only in B; 0 header properties differ; the files "
         "differ\n",
         ""},
        {"--diff {dc} {dc2} --atol 0.5", 0, nullptr, ""},
        {"--diff {twice} {twice2}", 1,
         "A = {twice}\nB = {twice2}\nsignal \"d\" member \"x\": 1 of 2 points out of tolerance, largest "
         "difference 0.5 at point 1 (time = 1): (5,4) in A, (5,4.5) in B\n"
         "1 signals compared: 1 differ, 0 only in A, 0 only in B; 0 header properties differ; the files "
         "differ\n",
         ""},
        // Only the sweep differs: the summary says so.
        {"--diff {nosig} {later}", 1,
         "A = {nosig}\nB = {later}\n"
         "sweep \"time\": 1 of 2 points out of tolerance, largest difference 1e-09 at point 1 (time = "
         "1e-09): "
         "1e-09 in A, 2e-09 in B\n"
         "0 signals compared: 0 differ, 0 only in A, 0 only in B; the sweep differs; 0 header properties "
         "differ; the files differ\n",
         ""},
        {"--diff {nosig} {nosig2}", 0,
         "A = {nosig}\nB = {nosig2}\n0 signals compared: 0 differ, 0 only in A, 0 only in B; 0 header "
         "properties differ; no differences\n",
         ""},
        {"--diff {tran} {missing}", 2, "", "psfdump: {missing}: No such file or directory"},
        // Files that cannot be read, in every mode: psfdump's line first.
        {"{missing}", 1, "", "psfdump: {missing}: No such file or directory"},
        {"--csv {missing}", 1, "", "psfdump: {missing}: No such file or directory"},
        {"--csv {dir}", 1, "", "psfdump: {dir}: Is a directory"},
        {"{dir}", 1, "", "psfdump: {dir}: Is a directory"},
        {"--list {text}", 1, "", "psfdump: {text}: not a binary PSF file"},
        {"{text}", 1, "", "psfdump: {text}: not a binary PSF file"},
        // A text-form file is read as text: one cut short says so.
        {"--csv {ascii}", 1, "",
         "psfdump: {ascii}: incomplete: no END (the file ends at byte 32; use --partial to read the complete "
         "points)"},
        // A reader failure whose text says nothing ("Unknown exception"):
        // its reason names it.
        {"--list {unknown}", 1, "", "psfdump: {unknown}: Unknown data type id 99 at byte {unknown_at}"},
        {"{unknown}", 1, "", "psfdump: {unknown}: Unknown data type id 99 at byte {unknown_at}"},
        {"--list {chunk}", 1, "", "psfdump: {chunk}: Incorrect chunk: 99"},
        {"--diff {tran} {unknown}", 2, "",
         "psfdump: {unknown}: Unknown data type id 99 at byte {unknown_at}"},
        // Write failures are failures, with the system's reason.
        {"--csv {tran} -o /dev/full", 1, "", "psfdump: /dev/full: No space left on device"},
        {"--list {tran} -o /dev/full", 1, "", "psfdump: /dev/full: No space left on device"},
        {"--diff {tran} {same} -o /dev/full", 2, "", "psfdump: /dev/full: No space left on device"},
        {"{dc} -o /dev/full", 1, "", "psfdump: {dc}: the dump to /dev/full failed"},
        {"--csv {tran} -o {tmp}/no/such/out.csv", 1, "",
         "psfdump: {tmp}/no/such/out.csv: No such file or directory"},
        // The command line.
        {"--version", 0, "psfdump (Korvel) " KORVEL_VERSION "\n", ""},
        {"--csv", 2, "", "psfdump: missing FILE"},
        {"--diff {tran}", 2, "", "psfdump: --diff needs two files, A and B"},
        {"--list --csv {tran}", 2, "", "psfdump: --list excludes --csv"},
        {"--csv {tran} --rtol 1", 2, "", "psfdump: --rtol requires --diff"},
        // Tolerances: a finite number >= 0, the whole argument.
        {"--diff {tran} {same} --atol -1", 2, "",
         "psfdump: --atol: expected a non-negative number, got \"-1\""},
        {"--diff {tran} {same} --rtol abc", 2, "",
         "psfdump: --rtol: expected a non-negative number, got \"abc\""},
        {"--diff {tran} {same} --rtol ''", 2, "",
         "psfdump: --rtol: expected a non-negative number, got \"\""},
        {"--diff {tran} {same} --rtol ' 1'", 2, "",
         "psfdump: --rtol: expected a non-negative number, got \" 1\""},
        {"--diff {tran} {same} --rtol '1 '", 2, "",
         "psfdump: --rtol: expected a non-negative number, got \"1 \""},
        {"--diff {tran} {same} --rtol 1e400", 2, "",
         "psfdump: --rtol: expected a non-negative number, got \"1e400\""},
        {"--diff {tran} {same} --atol inf", 2, "",
         "psfdump: --atol: expected a non-negative number, got \"inf\""},
        {"--diff {tran} {same} --atol nan", 2, "",
         "psfdump: --atol: expected a non-negative number, got \"nan\""},
        {"--diff {tran} {same} --atol 1e-3x", 2, "",
         "psfdump: --atol: expected a non-negative number, got \"1e-3x\""},
        {"--diff {tran} {same} --atol 0x10", 2, "",
         "psfdump: --atol: expected a non-negative number, got \"0x10\""},
        {"--diff {tran} {point} --rtol 0 --atol .5", 0, nullptr, ""},
        {"--diff {tran} {point} --rtol 0 --atol 1E-6", 0, nullptr, ""},
        {"-s out {tran}", 2, "", "psfdump: -s selects signals for --list, --csv and --diff"},
    };
    check(rows);
}

// The text form's own values (strings, arrays, structs of them) in every
// mode that shows values: CSV fields quoted as RFC 4180 needs, arrays in the
// plain dump's notation, and one line per signal however a string breaks.
TEST_F(PsfdumpModes, TextFormStringsAndArraysAreWrittenInEveryMode) {
    const std::string types =
        "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n\"s\" STRING *\n\"a\" ARRAY ( * ) FLOAT DOUBLE\n"
        "\"z\" COMPLEX DOUBLE\n\"st\" STRUCT(\n\"name\" STRING *\n\"list\" ARRAY ( * ) STRING *\n"
        "\"x\" FLOAT DOUBLE\n)\nVALUE\n";
    auto file = [&](const char* name, const std::string& broken) {
        return add(name,
                   types + "\"s1\" \"s\" \"hello\"\n\"s2\" \"s\" \"" + broken +
                       "\"\n\"a1\" \"a\" (1 2.5 -3)\n\"empty\" \"a\" ( )\n\"z1\" \"z\" (1 2)\n"
                       "\"m\" \"st\" (\"n, m\" (\"freq\" \"x\") 2.5)\n\"two\\nlines\" \"s\" \"\"\nEND\n");
    };
    // s2 holds a comma, quotes, a line feed and a backslash; a name holds
    // the two characters backslash and n.
    files["strings"] = file("strings.txt", "a, \\\"b\\\"\nline\\\\two");
    files["strings2"] = file("strings2.txt", "a, \\\"b\\\"\nlime\\\\two");
    // A byte-order mark before HEADER, as an editor may write it.
    files["bom"] =
        add("bom.txt", "\xEF\xBB\xBFHEADER\nTYPE\n\"s\" STRING *\nVALUE\n\"s1\" \"s\" \"x\"\nEND\n");
    const Row rows[] = {
        {"--csv {strings}", 0,
         "name,value,im\r\ns1,hello,\r\ns2,\"a, \"\"b\"\"\nline\\two\",\r\na1,(1 2.5 -3),\r\nempty,(),\r\n"
         "z1,1,2\r\nm.name,\"n, m\",\r\nm.list,(freq x),\r\nm.x,2.5,\r\ntwo\\nlines,,\r\n",
         ""},
        {"--csv {strings} -s s1 -s a1", 0, "name,value\r\ns1,hello\r\na1,(1 2.5 -3)\r\n", ""},
        {"--list {strings} -s 's2' -s 'two*'", 0, "s2\tstring\ts\t\ntwo\\\\nlines\tstring\ts\t\n", ""},
        {"--diff {strings} {strings}", 0, nullptr, ""},
        {"--diff {strings} {strings2}", 1,
         "A = {strings}\nB = {strings2}\nsignal \"s2\": \"a, \"b\"\\nline\\\\two\" in A, \"a, "
         "\"b\"\\nlime\\\\two\" "
         "in B\n7 signals compared: 1 differ, 0 only in A, 0 only in B; 0 header properties differ; the "
         "files "
         "differ\n",
         ""},
        {"--list {bom}", 0, "s1\tstring\ts\t\n", ""},
        {"--csv {bom}", 0, "name,value\r\ns1,x\r\n", ""},
    };
    check(rows);
    // The plain dump: one line per signal, each text reversibly on its line.
    const Run r = run("{strings}");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\ns2 = a, \"b\"\\nline\\\\two, Type=s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntwo\\\\nlines = , Type=s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\na1 = (1 2.5 -3), Type=a\n"), std::string::npos) << r.out;
}

// A results directory's index is a text-form file of structs of strings:
// its CSV holds them.
TEST_F(PsfdumpModes, TheCsvOfAnIndexHoldsItsStrings) {
    IndexEntry ac{"ac1-ac", "ac", "ac1.ac"};
    ac.sweep_variables = {"freq"};
    ac.description = "AC Analysis `ac1': freq = (100 kHz -> 10 GHz)";
    const std::string path = add("logFile", results_index({ac}));
    const Run r = run("--csv '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "name,value\r\nac1-ac.analysisType,ac\r\nac1-ac.dataFile,ac1.ac\r\nac1-ac.format,PSF\r\n"
              "ac1-ac.parent,\r\nac1-ac.sweepVariable,(freq)\r\nac1-ac.description,AC Analysis `ac1': freq = "
              "(100 kHz -> 10 GHz)\r\n");
}

// A simulator puts units on the typed references (the sweep parameter's in
// the sweep section, a trace's in the trace section): they come before the
// type's.
TEST_F(PsfdumpModes, ListShowsUnitsStoredOnTheReferences) {
    const Run r = run("--list '" + add("ac.psf", ac_units_on_reference().build()) + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "freq\tdouble\tHz\t3 points\nout\tcomplex\tV\tV\ni\tdouble\tI\tmA\n");
}

TEST_F(PsfdumpModes, FailuresGiveTheLibrarysOwnLinesAfterPsfdumps) {
    Run r = run("--list {missing}");
    EXPECT_EQ(r.err, expand("psfdump: {missing}: No such file or directory\nError: could not open file "
                            "{missing}\n"));
    r = run("{unknown}");
    EXPECT_EQ(r.err, expand("psfdump: {unknown}: Unknown data type id 99 at byte {unknown_at}\n"
                            "caught exception : Unknown exception\n"));
    r = run("--list {chunk}");
    EXPECT_EQ(r.err, expand("psfdump: {chunk}: Incorrect chunk: 99\nIncorrect chunk: 99\n"));
    r = run("{chunk}");
    EXPECT_EQ(r.err, expand("psfdump: {chunk}: Incorrect chunk: 99\nIncorrect chunk: 99\n"
                            "caught exception : Unknown exception\n"));
    r = run("--csv {unknown}");
    EXPECT_EQ(r.err, expand("psfdump: {unknown}: Unknown data type id 99 at byte {unknown_at}\n"));
    r = run("{dc} -o /dev/full");
    EXPECT_EQ(r.err, expand("psfdump: {dc}: the dump to /dev/full failed\n"
                            "caught exception : Error writing dump file /dev/full\n"));
    // The text parser's reason names the line and column.
    r = run("--list {ascii}");
    EXPECT_EQ(r.err,
              expand("psfdump: {ascii}: incomplete: no END (the file ends at byte 32; use --partial to "
                     "read the complete points)\n"
                     "Invalid PSF text File: {ascii}:4:1: the file ends before END\n"));
}

TEST_F(PsfdumpModes, OutputFilesAndDashHoldWhatStandardOutputGets) {
    for (const char* mode : {"", "--list ", "--csv "}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.dir() + "/out.txt";
        const Run plain = run(std::string(mode) + "{tran}");
        const Run to_file = run(std::string(mode) + "{tran} -o " + path);
        EXPECT_EQ(to_file.status, 0);
        EXPECT_EQ(to_file.out, "");
        EXPECT_EQ(read_file(path), plain.out);
        EXPECT_EQ(run(std::string(mode) + "{tran} -o -").out, plain.out);
    }
}

TEST_F(PsfdumpModes, AnInputThatFailsLeavesAnExistingOutputUntouched) {
    const std::string path = dir.dir() + "/keep.csv";
    write_file(path, "kept\n");
    EXPECT_EQ(run("--csv {missing} -o " + path).status, 1);
    EXPECT_EQ(read_file(path), "kept\n");
}

TEST_F(PsfdumpModes, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    // {victim} is a result file; {link} a symbolic link to it.
    files["victim"] = dir.dir() + "/victim.psf";
    files["link"] = dir.dir() + "/link.psf";
    const std::string bytes = swept().build();
    struct Refusal {
        const char* args;
        const char* out;  // as the message names it
    };
    const Refusal cases[] = {
        {"{victim} -o {victim}", "{victim}"},
        {"--list {victim} -o {victim}", "{victim}"},
        {"--csv {victim} -o {victim}", "{victim}"},
        {"--csv -o {link} {victim}", "{link}"},
        {"--list {link} -o {victim}", "{victim}"},
        {"--diff {tran} {victim} -o {victim}", "{victim}"},
        {"--diff {victim} {tran} -o {link}", "{link}"},
        {"--csv {victim} -o {tmp}/../{tmp_base}/victim.psf", "{tmp}/../{tmp_base}/victim.psf"},
        // Standard output appended to the input.
        {"--csv {victim} >>{victim}", "standard output"},
        {"{victim} -o - >>{link}", "standard output"},
    };
    files["tmp_base"] = dir.dir().substr(dir.dir().rfind('/') + 1);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.args);
        write_file(files["victim"], bytes);
        unlink(files["link"].c_str());
        ASSERT_EQ(symlink(files["victim"].c_str(), files["link"].c_str()), 0);
        // The redirection of the case comes before run()'s own, so that
        // run()'s file for standard output does not replace it.
        const std::string args = c.args;
        const size_t redirect = args.find(">>");
        Run r;
        if (redirect == std::string::npos) {
            r = run(args);
        } else {
            const std::string err = dir.dir() + "/stderr";
            const std::string cmd = "'" PSFDUMP_PATH "' " + expand(args) + " 2>'" + err + "'";
            const int rc = std::system(cmd.c_str());
            r = {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, "", read_file(err)};
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, expand(std::string("psfdump: ") + c.out + ": is also an input\n"));
        EXPECT_EQ(read_file(files["victim"]), bytes);
    }
    // Another file of the same content is no input.
    write_file(files["victim"], bytes);
    EXPECT_EQ(run("--csv {tran} -o {victim}").status, 0);
}

TEST_F(PsfdumpModes, PermissionDeniedNamesTheSystemsReason) {
    // Root reads any file, so the program runs as the unprivileged user
    // "nobody" on a file only its owner may read.
    if (geteuid() != 0) {
        const std::string path = add("secret.psf", swept().build());
        chmod(path.c_str(), 0);
        EXPECT_EQ(first_line(run("--list " + path).err), "psfdump: " + path + ": Permission denied");
        return;
    }
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "running as root without setpriv: no way to be refused a file";
    const std::string path = add("secret.psf", swept().build());
    chmod(dir.dir().c_str(), 0777);  // the output files are written by nobody too
    chmod(path.c_str(), 0600);
    const Run r = run("--list " + path, "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), "psfdump: " + path + ": Permission denied");
}

TEST_F(PsfdumpModes, CsvReadsBackBitForBit) {
    // Awkward doubles and many random bit patterns (no NaNs, whose payload a
    // text form does not keep), in a run of 2000 points over three traces.
    const double awkward[] = {0.1,
                              1.0 / 3,
                              -0.0,
                              5e-324,
                              2.2250738585072014e-308,
                              1.7976931348623157e308,
                              -1.7976931348623157e308,
                              123456789.12345679,
                              1e21,
                              1e-7,
                              9007199254740993.0,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    std::mt19937_64 bits(14);
    auto value = [&](int i) {
        if (i < int(std::size(awkward))) return awkward[i];
        for (;;) {
            const uint64_t b = bits();
            double d;
            std::memcpy(&d, &b, 8);
            if (!std::isnan(d)) return d;
        }
    };
    PsfBuilder b;
    const int points = 2000;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}});
    b.type(1, "x", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "Z", DT_COMPLEX, {{"key", "node"}});
    b.sweep(10, "x", 1);
    b.trace(11, "a", 2);
    b.trace(12, "z", 3);
    for (int i = 0; i < points; ++i) b.point(value(i), {value(i), std::complex<double>(value(i), value(i))});
    const std::string path = add("bits.psf", b.build());

    const Run r = run("--csv " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    psf::PSFReader reader(path);
    std::vector<std::vector<double>> want(4);
    {
        const auto sweep = reader.get_sweep_values();
        const auto vectors = reader.get_signal_vectors({"a", "z"});
        want[0] = dynamic_cast<const psf::PSFVectorT<double>&>(*sweep);
        want[1] = dynamic_cast<const psf::PSFVectorT<double>&>(*vectors[0]);
        for (const auto& c : dynamic_cast<const psf::PSFVectorT<std::complex<double>>&>(*vectors[1])) {
            want[2].push_back(c.real());
            want[3].push_back(c.imag());
        }
    }
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "x,a,re(z),im(z)\r");
    size_t row = 0;
    for (; std::getline(lines, line); ++row) {
        ASSERT_LT(row, size_t(points));
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        const char* p = line.data();
        const char* end = line.data() + line.size() - 1;
        for (size_t col = 0; col < 4; ++col) {
            double got = 0;
            const auto res = std::from_chars(p, end, got);
            ASSERT_EQ(res.ec, std::errc()) << "row " << row << ": " << line;
            EXPECT_EQ(std::memcmp(&got, &want[col][row], 8), 0)
                << "row " << row << " column " << col << ": " << std::string(p, res.ptr);
            p = res.ptr + (col < 3 ? 1 : 0);
        }
        EXPECT_EQ(p, end);
    }
    EXPECT_EQ(row, size_t(points));
}

TEST_F(PsfdumpModes, ProgressOnlyWhileStandardErrorIsATerminalThatTheDataDoesNotGoTo) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    // Each command line runs with a terminal as standard output and error;
    // the typescript holds everything written to it.
    const std::string log = dir.dir() + "/typescript";
    const std::string csv = dir.dir() + "/redirected.csv";
    const std::string plain_csv = run("--csv {tran}").out;
    struct Terminal {
        const char* args;
        bool progress;
    };
    const Terminal cases[] = {
        {"--csv {tran} -o /dev/null", true},
        {"--csv {tran} >'{tmp}/redirected.csv'", true},
        {"--diff {tran} {same} -o /dev/null", true},
        // The data on the terminal: no progress in it.
        {"--csv {tran}", false},
        {"--csv {tran} -o -", false},
        {"--csv {tran} -o /dev/stderr", false},
        {"--diff {tran} {same}", false},
    };
    for (const Terminal& c : cases) {
        SCOPED_TRACE(c.args);
        std::remove(csv.c_str());
        const std::string cmd = "script -qec \"'" PSFDUMP_PATH "' " + expand(c.args) + "\" '" + log +
                                "' >/dev/null 2>&1 </dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string shown = read_file(log);
        EXPECT_EQ(shown.find(" points") != std::string::npos, c.progress) << shown;
        EXPECT_EQ(shown.find(": reading") != std::string::npos, c.progress) << shown;
        if (std::string(c.args).find("redirected") != std::string::npos) {
            EXPECT_EQ(read_file(csv), plain_csv);
        }
    }
    // Redirected, the error stream stays empty.
    EXPECT_EQ(run("--csv {tran} -o /dev/null").err, "");
}
