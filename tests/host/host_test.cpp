// The exports as a host application uses them: this program includes only
// the public header and links the shared library (Korvel64u or Korvel64ud).
// The reader's internals are out of reach here; the exception classes that
// can leave an export are caught by type, which needs their type information
// to be exported from the library.
//
// Fixtures are written by our own writer (testkit) to temporary files.
#include <gtest/gtest.h>

#include <boost/variant.hpp>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "korvel.h"
#include "psfwriter.h"
#include "testsupport.h"

using namespace psftest;
using testsupport::CaptureStderr;
using testsupport::TempFile;

namespace {

using Texts = std::map<std::string, std::string>;

// A fixture file written from a builder; removed with the object.
struct Fixture {
    // The temporary file is a member, so it exists before this body runs, even though it is
    // declared last. The builder can therefore write straight to its path.
    explicit Fixture(const PsfBuilder& b) { b.write(file.path()); }
    explicit Fixture(const std::string& bytes) { file.write(bytes); }
    // The reference points into `file` and is good only while the Fixture lives. Tests therefore
    // keep the Fixture in a named local that outlasts the read.
    const std::string& path() const { return file.path(); }
    // Public because some tests also need the directory, to put a dump beside the fixture or to
    // spell the path in another way.
    TempFile file;
};

// A non-swept file of device tables: a real type and two struct types of
// three and two members, four devices.
PsfBuilder devices() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"simulator", "spectre"}});
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.struct_type(2, "mos",
                  {member(20, "vth", DT_DOUBLE, {{"units", "V"}}), member(21, "region", DT_INT32),
                   member(22, "flag", DT_INT8)},
                  {{"key", "inst"}});
    b.struct_type(3, "res", {member(30, "r", DT_DOUBLE, {{"units", "Ohm"}}), member(31, "tc", DT_DOUBLE)});
    // Struct values are given in declaration order: vth 0.45, region 3, flag -2. ReadKivDeviceInfo
    // is expected to return them by member name instead, as -2, 3, 0.45.
    b.value("m1", 2, {0.45, 3, -2}, {{"model", "nch"}});
    // r1 has no properties and its type has no "key", so this device covers the empty results for
    // both.
    b.value("r1", 3, {1000.0, 0.002});
    b.value("m2", 2, {-0.5, 1, 7}, {{"model", "pch"}, {"m", 2}});
    b.value("r2", 3, {50.0, -0.25}, {{"model", "rpoly"}});
    return b;
}

// A swept file (simple layout, two points).
PsfBuilder swept() {
    PsfBuilder b;
    // A "PSF sweeps" of 1 is what both readers must refuse. The tests also look for the two header
    // entries to see how far a refused call got.
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.sweep(10, "time", 1);
    b.trace(11, "time", 1);
    b.trace(12, "out", 2);
    b.point(0.0, {1.0});
    b.point(1e-9, {1.1});
    return b;
}

// Unwraps the values so that a test can compare a whole signal with one vector. The check on
// which() does not stop the loop, so for another alternative its message is recorded first and
// then boost::get throws, which ends the test.
std::vector<double> doubles(const std::vector<KivValue>& values) {
    std::vector<double> out;
    for (const KivValue& v : values) {
        EXPECT_EQ(v.which(), 0) << "a struct member value must hold the double alternative";
        out.push_back(boost::get<double>(v));
    }
    return out;
}

// Keeps the order of the entries, because the tests compare declaration order and not just the set
// of names.
std::vector<std::string> entry_names(const KivType& type) {
    std::vector<std::string> out;
    for (const KivTypeEntry& e : type.entries) out.push_back(e.name);
    return out;
}

}  // namespace

// --- KivValue ---------------------------------------------------------------

TEST(HostValue, AlternativesInTheDescribedOrder) {
    // A default-constructed variant holds its first alternative, value-initialised, so an unset
    // KivValue is the double 0.0. The readers' tests rely on this numbering: 0 double, 1 int, 2
    // string, 3 complex.
    EXPECT_EQ(KivValue().which(), 0);
    EXPECT_EQ(boost::get<double>(KivValue()), 0.0);
    EXPECT_EQ(KivValue(1.5).which(), 0);
    // An int argument must select the int alternative and not be widened to double, or hosts could
    // not tell a count from a real value.
    EXPECT_EQ(KivValue(7).which(), 1);
    EXPECT_EQ(KivValue(std::string("x")).which(), 2);
    EXPECT_EQ(KivValue(std::complex<double>(1, 2)).which(), 3);
}

// --- ReadKivDcOp ------------------------------------------------------------

TEST(HostDcOp, ThreeValuesKeepTheirAlternativesInValueSectionOrder) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"temp", 27.5}});
    b.type(1, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(2, "count", DT_INT32);
    // Names deliberately out of name order: entries follow the file.
    b.value("vout", 1, 1.25);
    b.value("n", 2, -7);
    b.value("ibias", 1, -3e-6);
    Fixture f(b);

    KivDcOpData data;
    // The output arguments start with the caller's own contents, so that a reader which cleared or
    // overwrote them would be noticed.
    data.reserved_list = {"caller's"};
    std::string error = "caller's text";
    ASSERT_TRUE(ReadKivDcOp(f.path(), data, error));
    EXPECT_EQ(error, "caller's text") << "untouched on success";
    // Header values arrive as texts whatever their kind in the file: the integer 0 as "0" and the
    // real 27.5 as "27.5".
    EXPECT_EQ(data.header, (Texts{{"PSF sweeps", "0"}, {"PSF version", "1.0"}, {"temp", "27.5"}}));
    EXPECT_EQ(data.reserved_list, std::vector<std::string>{"caller's"});

    // A fatal check, because the lines below index the vector; a short result must end the test
    // before they do.
    ASSERT_EQ(data.values.size(), 3u);
    const struct {
        const char* name;
        const char* type;
        int which;
    } expected[] = {{"vout", "V", 0}, {"n", "count", 1}, {"ibias", "V", 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(std::get<0>(data.values[i]), expected[i].name);
        EXPECT_EQ(std::get<1>(data.values[i]), expected[i].type);
        EXPECT_EQ(std::get<2>(data.values[i]).which(), expected[i].which);
    }
    EXPECT_EQ(boost::get<double>(std::get<2>(data.values[0])), 1.25);
    EXPECT_EQ(boost::get<int>(std::get<2>(data.values[1])), -7);
    EXPECT_EQ(boost::get<double>(std::get<2>(data.values[2])), -3e-6);
}

// These two kinds have no alternative of their own in KivValue. The entry must still appear, with
// its name and type name, so that the list stays complete.
TEST(HostDcOp, Int8AndStructValuesAreTheDoubleZeroWithTheirTypeName) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "byte", DT_INT8);
    b.struct_type(2, "mos", {member(20, "vth", DT_DOUBLE), member(21, "region", DT_INT32)});
    // The stored values 5 and {0.45, 3} are not zero, so the 0.0 expected below cannot come from
    // the file. A host must look at the type name, since the number alone looks like a real zero.
    b.value("flag", 1, 5);
    b.value("m1", 2, {0.45, 3});
    Fixture f(b);

    KivDcOpData data;
    std::string error;
    ASSERT_TRUE(ReadKivDcOp(f.path(), data, error)) << error;
    ASSERT_EQ(data.values.size(), 2u);
    EXPECT_EQ(std::get<0>(data.values[0]), "flag");
    EXPECT_EQ(std::get<1>(data.values[0]), "byte");
    EXPECT_EQ(std::get<0>(data.values[1]), "m1");
    EXPECT_EQ(std::get<1>(data.values[1]), "mos");
    for (const KivDcOpEntry& e : data.values) {
        SCOPED_TRACE(std::get<0>(e));
        ASSERT_EQ(std::get<2>(e).which(), 0);
        EXPECT_EQ(boost::get<double>(std::get<2>(e)), 0.0);
    }
}

TEST(HostDcOp, ComplexValueIsKeptWhole) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "VC", DT_COMPLEX);
    b.value("z", 1, std::complex<double>(1.5, -2.5));
    Fixture f(b);

    KivDcOpData data;
    std::string error;
    ASSERT_TRUE(ReadKivDcOp(f.path(), data, error)) << error;
    ASSERT_EQ(data.values.size(), 1u);
    EXPECT_EQ(std::get<1>(data.values[0]), "VC");
    // Fatal, because boost::get on the next line would throw for another alternative.
    ASSERT_EQ(std::get<2>(data.values[0]).which(), 3);
    EXPECT_EQ(boost::get<std::complex<double>>(std::get<2>(data.values[0])), std::complex<double>(1.5, -2.5));
}

TEST(HostDcOp, RepeatedCallsAppend) {
    PsfBuilder first;
    first.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"simulator", "one"}});
    first.type(1, "V", DT_DOUBLE);
    first.value("a", 1, 1.0);
    PsfBuilder second;
    // "PSF version" clashes with the first file and "extra" is new. The merged header must keep
    // "1.0" and gain "extra", so a second call adds missing names but does not replace present
    // ones.
    second.header({{"PSF sweeps", 0}, {"PSF version", "2.0"}, {"extra", 3}});
    second.type(1, "I", DT_DOUBLE);
    second.value("b", 1, 2.0);
    second.value("a", 1, 3.0);
    Fixture f1(first), f2(second);

    KivDcOpData data;
    std::string error;
    ASSERT_TRUE(ReadKivDcOp(f1.path(), data, error)) << error;
    ASSERT_TRUE(ReadKivDcOp(f2.path(), data, error)) << error;
    EXPECT_EQ(data.header,
              (Texts{{"PSF sweeps", "0"}, {"PSF version", "1.0"}, {"simulator", "one"}, {"extra", "3"}}));
    ASSERT_EQ(data.values.size(), 3u);
    const std::pair<const char*, double> expected[] = {{"a", 1.0}, {"b", 2.0}, {"a", 3.0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::get<0>(data.values[i]), expected[i].first);
        EXPECT_EQ(boost::get<double>(std::get<2>(data.values[i])), expected[i].second);
    }
    EXPECT_EQ(std::get<1>(data.values[0]), "V");
    EXPECT_EQ(std::get<1>(data.values[2]), "I");
}

TEST(HostDcOp, SweptFileIsRefusedAfterTheHeader) {
    Fixture f(swept());
    KivDcOpData data;
    // The file has this name too, with the value 1. The caller's text must survive while "PSF
    // sweep points" is added, which shows that the header is merged before the sweep is refused.
    data.header["PSF sweeps"] = "caller's";
    // An earlier entry with an int value, to show that a refused call neither clears the list nor
    // appends to it.
    data.values.emplace_back("old", "T", KivValue(9));
    std::string error = "caller's text";
    EXPECT_FALSE(ReadKivDcOp(f.path(), data, error));
    EXPECT_EQ(error, "Invalid DC sweep");
    EXPECT_EQ(data.header, (Texts{{"PSF sweeps", "caller's"}, {"PSF sweep points", "2"}}));
    ASSERT_EQ(data.values.size(), 1u);
    EXPECT_EQ(std::get<0>(data.values[0]), "old");
    EXPECT_EQ(boost::get<int>(std::get<2>(data.values[0])), 9);
}

TEST(HostDcOp, FailuresInsideTheQueriesReturnFalse) {
    // No "PSF sweeps" in the header.
    PsfBuilder no_sweeps;
    // The header still reaches the caller although the call fails, because it is copied before
    // "PSF sweeps" is looked up.
    no_sweeps.header({{"PSF version", "1.0"}});
    no_sweeps.type(1, "V", DT_DOUBLE);
    no_sweeps.value("a", 1, 1.0);
    // A trace listed without a non-swept value.
    PsfBuilder unlisted;
    // Signal names come from the traces here. "a" has a value and is appended, then "b" has none
    // and the call fails, so one entry is left behind. Callers must not take a false result to
    // mean that `data` is unchanged.
    unlisted.header({{"PSF sweeps", 0}});
    unlisted.type(1, "V", DT_DOUBLE);
    unlisted.trace(10, "a", 1);
    unlisted.trace(11, "b", 1);
    unlisted.value("a", 1, 1.0);
    // Signals but no value section at all: the facade reports them as absent.
    PsfBuilder no_values;
    no_values.header({{"PSF sweeps", 0}});
    no_values.type(1, "V", DT_DOUBLE);
    no_values.trace(10, "a", 1);

    // `header` and `values` give what remains in `data` after the failure, which fixes the order
    // of the steps: header first, then the sweep check, then the values one by one.
    const struct {
        const char* name;
        PsfBuilder b;
        const char* error;
        Texts header;
        size_t values;
    } cases[] = {
        {"no PSF sweeps", no_sweeps, "PSF property not found", {{"PSF version", "1.0"}}, 0},
        {"trace without value", unlisted, "PSF entry not found", {{"PSF sweeps", "0"}}, 1},
        {"no value section", no_values, "PSF entry not found", {{"PSF sweeps", "0"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.b);
        KivDcOpData data;
        std::string error;
        EXPECT_FALSE(ReadKivDcOp(f.path(), data, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(data.header, c.header);
        EXPECT_EQ(data.values.size(), c.values);
    }
}

// Unlike ReadKivDeviceInfo, this export lets the errors of opening and parsing a file leave as
// exceptions. Only failures in the queries after that become a false result with a text.
TEST(HostDcOp, MissingFileLeavesAsFileOpenError) {
    TempFile f("absent.psf");  // the directory exists, the file does not
    KivDcOpData data;
    std::string error = "caller's text";
    // Must be in place before the call, because the reader writes its line to stderr before the
    // exception gets here.
    CaptureStderr err;
    try {
        ReadKivDcOp(f.path(), data, error);
        // Reached only if the call returns. It records a failure without throwing, so the checks
        // after the try block still run.
        ADD_FAILURE() << "no exception";
    } catch (const psf::FileOpenError& e) {
        EXPECT_STREQ(e.what(), "Error opening PSF file");
    }
    EXPECT_NE(err.text().find("Error: could not open file " + f.path()), std::string::npos) << err.text();
    EXPECT_EQ(error, "caller's text");
    EXPECT_TRUE(data.header.empty());
    EXPECT_TRUE(data.values.empty());
}

TEST(HostDcOp, FileThatDoesNotParseLeavesAsTheReadersException) {
    // Shared by the four blocks below, so that the checks at the end show that none of the calls
    // left anything in the outputs.
    KivDcOpData data;
    std::string error = "caller's text";
    {
        Fixture f(std::string("this is not a PSF file, only some text of no use"));
        EXPECT_THROW(ReadKivDcOp(f.path(), data, error), psf::InvalidFileError);
    }
    {
        PsfBuilder b = devices();
        // The rest of the file is sound; only the trailer is changed. This separates the check of
        // the trailer from the plain text above, which has nothing of the format.
        b.trailer("clarissa");
        Fixture f(b);
        try {
            ReadKivDcOp(f.path(), data, error);
            ADD_FAILURE() << "no exception";
        } catch (const psf::InvalidFileError& e) {
            EXPECT_STREQ(e.what(), "Invalid PSF binary File");
        }
    }
    {
        PsfBuilder b = devices();
        // Changes the id of one section in an otherwise good file. The exception must carry the
        // number that was found, so 99 is expected back in `chunk_type`.
        b.section(SEC_TYPES).chunk_id = 99;
        Fixture f(b);
        try {
            ReadKivDcOp(f.path(), data, error);
            ADD_FAILURE() << "no exception";
        } catch (const psf::IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, 99);
        }
    }
    {
        PsfBuilder b;
        b.header({{"PSF sweeps", 0}});
        // 99 is used as a data type code that the reader does not know. No value is needed, as the
        // type definition alone makes the read fail.
        b.type(1, "odd", 99);
        Fixture f(b);
        try {
            ReadKivDcOp(f.path(), data, error);
            ADD_FAILURE() << "no exception";
        } catch (const psf::UnknownType& e) {
            EXPECT_EQ(e.type_id, 99);
        }
    }
    EXPECT_EQ(error, "caller's text");
    // The last three files have a usable header, yet nothing of it may arrive: a file that fails
    // to parse fails before `data` is filled.
    EXPECT_TRUE(data.header.empty());
    EXPECT_TRUE(data.values.empty());
}

// --- ReadKivDeviceInfo ------------------------------------------------------

TEST(HostDeviceInfo, TwoStructTypesAndFourDevices) {
    Fixture f(devices());
    KivDeviceInfoData data;
    std::string error = "caller's text";
    ASSERT_TRUE(ReadKivDeviceInfo(f.path(), data, error));
    EXPECT_EQ(error, "caller's text") << "untouched on success";
    EXPECT_EQ(data.header, (Texts{{"PSF sweeps", "0"}, {"PSF version", "1.0"}, {"simulator", "spectre"}}));

    // The list holds the file's types in order, the plain one included, and not only the struct
    // types that the devices use.
    ASSERT_EQ(data.types.size(), 3u);
    // A plain real type: no entries, its own properties.
    EXPECT_EQ(data.types[0].name, "V");
    EXPECT_TRUE(data.types[0].entries.empty());
    EXPECT_EQ(data.types[0].properties, (Texts{{"key", "node"}, {"units", "V"}}));
    // Struct types: entries in declaration order, with the members' properties.
    EXPECT_EQ(data.types[1].name, "mos");
    EXPECT_EQ(entry_names(data.types[1]), (std::vector<std::string>{"vth", "region", "flag"}));
    EXPECT_EQ(data.types[1].entries[0].properties, (Texts{{"units", "V"}}));
    EXPECT_TRUE(data.types[1].entries[1].properties.empty());
    EXPECT_EQ(data.types[1].properties, (Texts{{"key", "inst"}}));
    EXPECT_EQ(data.types[2].name, "res");
    EXPECT_EQ(entry_names(data.types[2]), (std::vector<std::string>{"r", "tc"}));
    EXPECT_EQ(data.types[2].entries[0].properties, (Texts{{"units", "Ohm"}}));
    EXPECT_TRUE(data.types[2].properties.empty());

    // Signals: values in member-name order (mos: flag, region, vth; res: r, tc),
    // 8-bit and 32-bit members as their numbers.
    const struct {
        const char* name;
        const char* type;
        // The key is the "key" property of the signal's type, not of the signal. "res" has none,
        // so r1 and r2 get an empty text.
        const char* key;
        std::vector<double> values;
        Texts properties;
    } expected[] = {
        {"m1", "mos", "inst", {-2, 3, 0.45}, {{"model", "nch"}}},
        {"r1", "res", "", {1000.0, 0.002}, {}},
        {"m2", "mos", "inst", {7, 1, -0.5}, {{"m", "2"}, {"model", "pch"}}},
        {"r2", "res", "", {50.0, -0.25}, {{"model", "rpoly"}}},
    };
    ASSERT_EQ(data.signals.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        const KivSignalValue& s = data.signals[i];
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_EQ(s.type_name, expected[i].type);
        EXPECT_EQ(s.key, expected[i].key);
        // Exact comparison is right here: the doubles are stored and read back without arithmetic,
        // and small integers convert to double exactly.
        EXPECT_EQ(doubles(s.values), expected[i].values);
        EXPECT_EQ(s.properties, expected[i].properties);
    }
}

// A signal's properties as texts: a string as it is, numbers as a stream
// prints them, and of a name given twice the later one.
TEST(HostDeviceInfo, SignalPropertiesOfEveryKindAsTexts) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "mos", {member(10, "vth", DT_DOUBLE)});
    // "model" is given twice with other properties between, and the later "pch" must win. The
    // numbers show the default stream format: 2.5e6 becomes "2.5e+06" and 1e-12 stays "1e-12".
    b.value(
        "m1", 1, {0.45},
        {{"model", "nch"}, {"m", 4}, {"w", 1e-12}, {"l", 2.5e6}, {"nf", -3}, {"model", "pch"}, {"x", 0.5}});
    // The repeated name changes its kind from number to string. The later one wins whatever its
    // kind, which is the opposite of the header over repeated calls, where the first one stays.
    b.value("m2", 1, {0.5}, {{"m", 1}, {"m", "two"}});
    b.value("m3", 1, {0.55});
    Fixture f(b);

    KivDeviceInfoData data;
    std::string error;
    ASSERT_TRUE(ReadKivDeviceInfo(f.path(), data, error)) << error;
    ASSERT_EQ(data.signals.size(), 3u);
    EXPECT_EQ(
        data.signals[0].properties,
        (Texts{{"l", "2.5e+06"}, {"m", "4"}, {"model", "pch"}, {"nf", "-3"}, {"w", "1e-12"}, {"x", "0.5"}}));
    EXPECT_EQ(data.signals[1].properties, (Texts{{"m", "two"}}));
    EXPECT_TRUE(data.signals[2].properties.empty());
}

TEST(HostDeviceInfo, EntriesFollowDeclarationValuesFollowNames) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    // w is declared before l so that declaration order and name order differ. With members already
    // in name order this test could not tell the two apart.
    b.struct_type(1, "geom", {member(10, "w", DT_DOUBLE), member(11, "l", DT_DOUBLE)});
    b.value("g1", 1, {2e-6, 1e-7});  // w, l
    Fixture f(b);

    KivDeviceInfoData data;
    std::string error;
    ASSERT_TRUE(ReadKivDeviceInfo(f.path(), data, error)) << error;
    ASSERT_EQ(data.types.size(), 1u);
    // entries[i] does not describe values[i]: entries[0] is w while values[0] is 1e-7, the value
    // of l. A host must sort the entry names before it pairs them with the values.
    EXPECT_EQ(entry_names(data.types[0]), (std::vector<std::string>{"w", "l"}));
    ASSERT_EQ(data.signals.size(), 1u);
    EXPECT_EQ(doubles(data.signals[0].values), (std::vector<double>{1e-7, 2e-6})) << "l first, then w";
}

TEST(HostDeviceInfo, KeyPropertyPresentOrAbsent) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "text", {member(10, "a", DT_DOUBLE)}, {{"key", "inst"}});
    // The lookup takes the whole name, so "keys" does not count as "key". The missing key gives an
    // empty text and the call still succeeds.
    b.struct_type(2, "none", {member(20, "a", DT_DOUBLE)}, {{"keys", "near miss"}});
    // A numeric key is turned into text like the other properties, so 5 is expected as "5".
    b.struct_type(3, "number", {member(30, "a", DT_DOUBLE)}, {{"key", 5}});
    b.value("s1", 1, {1.0});
    b.value("s2", 2, {2.0});
    b.value("s3", 3, {3.0});
    Fixture f(b);

    KivDeviceInfoData data;
    std::string error;
    ASSERT_TRUE(ReadKivDeviceInfo(f.path(), data, error)) << error;
    ASSERT_EQ(data.signals.size(), 3u);
    EXPECT_EQ(data.signals[0].key, "inst");
    EXPECT_EQ(data.signals[1].key, "");
    EXPECT_EQ(data.signals[2].key, "5");
}

TEST(HostDeviceInfo, NestedStructMemberGivesMinusOne) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "dev",
                  {member(10, "b", DT_DOUBLE), struct_member(11, "a", {member(12, "x", DT_DOUBLE)})});
    b.value("d1", 1, {4.5, {8.0}});
    Fixture f(b);

    KivDeviceInfoData data;
    std::string error;
    ASSERT_TRUE(ReadKivDeviceInfo(f.path(), data, error)) << error;
    ASSERT_EQ(data.types.size(), 1u);
    EXPECT_EQ(entry_names(data.types[0]), (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(data.signals.size(), 1u);
    // The nested 8.0 is not returned. Since -1 is also a possible real value, a host must know
    // from elsewhere that the member is a struct.
    EXPECT_EQ(doubles(data.signals[0].values), (std::vector<double>{-1.0, 4.5}));
}

TEST(HostDeviceInfo, ValueThatIsNotAStructFailsWithBadCast) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE);
    b.struct_type(2, "mos", {member(20, "vth", DT_DOUBLE)});
    b.value("m1", 2, {0.45});
    // Placed between two good devices: m1 is already appended when this value fails, and m2 after
    // it is never reached.
    b.value("out", 1, 1.5);
    b.value("m2", 2, {0.5});
    Fixture f(b);

    KivDeviceInfoData data;
    std::string error;
    EXPECT_FALSE(ReadKivDeviceInfo(f.path(), data, error));
    // The text of std::bad_cast depends on the standard library, so it is taken from an object
    // here and not written as a literal.
    EXPECT_EQ(error, std::bad_cast().what());
    EXPECT_EQ(data.header, (Texts{{"PSF sweeps", "0"}}));
    ASSERT_EQ(data.types.size(), 2u);
    ASSERT_EQ(data.signals.size(), 1u) << "earlier signals stay, the failing one is not appended";
    EXPECT_EQ(data.signals[0].name, "m1");
}

TEST(HostDeviceInfo, ComplexMemberIsNotImplemented) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "mos", {member(10, "vth", DT_DOUBLE)});
    b.struct_type(2, "ac", {member(20, "g", DT_DOUBLE), member(21, "y", DT_COMPLEX)});
    b.value("m1", 1, {0.45});
    // The first member, 1.0, could be converted, but the complex one makes the whole signal fail.
    // No half-filled a1 may be left in the list, so m1 stays the only signal.
    b.value("a1", 2, {1.0, std::complex<double>(1, 2)});
    Fixture f(b);

    KivDeviceInfoData data;
    std::string error;
    EXPECT_FALSE(ReadKivDeviceInfo(f.path(), data, error));
    EXPECT_EQ(error, "PSF Reader feature not implemented");
    ASSERT_EQ(data.types.size(), 2u);
    // The types are complete even though the signals are not, because they are filled in before
    // the first signal is read.
    EXPECT_EQ(entry_names(data.types[1]), (std::vector<std::string>{"g", "y"}));
    ASSERT_EQ(data.signals.size(), 1u);
    EXPECT_EQ(data.signals[0].name, "m1");
}

TEST(HostDeviceInfo, SweptFileIsRefusedAfterTheHeader) {
    Fixture f(swept());
    KivDeviceInfoData data;
    // Old contents of both lists, to show that the refusal comes before types or signals are
    // touched. The header starts empty here, so the file's two entries arrive in full.
    data.types.push_back(KivType{"old", {}, {}});
    data.signals.push_back(KivSignalValue{"old", "T", "", {KivValue(1.0)}, {}});
    std::string error;
    EXPECT_FALSE(ReadKivDeviceInfo(f.path(), data, error));
    EXPECT_EQ(error, "Invalid info sweep");
    EXPECT_EQ(data.header, (Texts{{"PSF sweeps", "1"}, {"PSF sweep points", "2"}}));
    ASSERT_EQ(data.types.size(), 1u);
    EXPECT_EQ(data.types[0].name, "old");
    ASSERT_EQ(data.signals.size(), 1u);
    EXPECT_EQ(data.signals[0].name, "old");
}

TEST(HostDeviceInfo, RepeatedCallsAppend) {
    Fixture f(devices());
    PsfBuilder other;
    // As with ReadKivDcOp, the first "PSF version" must stay and only "extra" is new. The real 1.5
    // arrives as a text.
    other.header({{"PSF sweeps", 0}, {"PSF version", "2.0"}, {"extra", 1.5}});
    other.struct_type(1, "cap", {member(10, "c", DT_DOUBLE)});
    other.value("c1", 1, {1e-12});
    Fixture g(other);

    KivDeviceInfoData data;
    std::string error;
    ASSERT_TRUE(ReadKivDeviceInfo(f.path(), data, error)) << error;
    ASSERT_TRUE(ReadKivDeviceInfo(g.path(), data, error)) << error;
    EXPECT_EQ(
        data.header,
        (Texts{{"PSF sweeps", "0"}, {"PSF version", "1.0"}, {"simulator", "spectre"}, {"extra", "1.5"}}));
    // Three types from the first file and one from the second, so the new one is at index 3.
    // Likewise four signals and one make five, with c1 at index 4.
    ASSERT_EQ(data.types.size(), 4u);
    EXPECT_EQ(data.types[3].name, "cap");
    ASSERT_EQ(data.signals.size(), 5u);
    EXPECT_EQ(data.signals[0].name, "m1");
    EXPECT_EQ(data.signals[4].name, "c1");
    EXPECT_EQ(doubles(data.signals[4].values), std::vector<double>{1e-12});
}

TEST(HostDeviceInfo, EveryFailureReturnsFalse) {
    PsfBuilder no_sweeps;
    no_sweeps.header({{"PSF version", "1.0"}});
    no_sweeps.struct_type(1, "mos", {member(10, "vth", DT_DOUBLE)});
    no_sweeps.value("m1", 1, {0.45});
    PsfBuilder unlisted;
    unlisted.header({{"PSF sweeps", 0}});
    unlisted.struct_type(1, "mos", {member(10, "vth", DT_DOUBLE)});
    unlisted.trace(10, "m1", 1);
    unlisted.trace(11, "m2", 1);
    unlisted.value("m1", 1, {0.45});
    PsfBuilder no_values;
    no_values.header({{"PSF sweeps", 0}});
    no_values.struct_type(1, "mos", {member(10, "vth", DT_DOUBLE)});
    no_values.trace(10, "m1", 1);
    PsfBuilder bad_trailer = devices();
    // These are the same broken files that make ReadKivDcOp throw. Here nothing may leave the
    // call, so they stand in one table with the failures of the queries.
    bad_trailer.trailer("clarissa");
    PsfBuilder bad_section = devices();
    bad_section.section(SEC_TYPES).chunk_id = 99;  // IncorrectChunk
    PsfBuilder bad_type;
    bad_type.header({{"PSF sweeps", 0}});
    bad_type.type(1, "odd", 99);  // UnknownType
    bad_type.value("x", 1, Val::raw(std::string(8, '\0')));

    // The counts show how far each call got. Without "PSF sweeps" it stops after the header, with
    // 0 types. A missing value stops it after the types, with the signals found so far. A file
    // that does not parse leaves all three empty.
    const struct {
        const char* name;
        PsfBuilder b;
        // IncorrectChunk and UnknownType both end as "Unknown exception", so the text cannot tell
        // them apart. Only ReadKivDcOp lets a host see the exception and its number.
        const char* error;
        Texts header;
        size_t types;
        size_t signals;
    } cases[] = {
        {"no PSF sweeps", no_sweeps, "PSF property not found", {{"PSF version", "1.0"}}, 0, 0},
        {"trace without value", unlisted, "PSF entry not found", {{"PSF sweeps", "0"}}, 1, 1},
        {"no value section", no_values, "PSF entry not found", {{"PSF sweeps", "0"}}, 1, 0},
        {"wrong trailer", bad_trailer, "Invalid PSF binary File", {}, 0, 0},
        {"incorrect chunk", bad_section, "Unknown exception", {}, 0, 0},
        {"unknown type", bad_type, "Unknown exception", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.b);
        KivDeviceInfoData data;
        std::string error;
        CaptureStderr err;  // the reader's own lines (e.g. "Incorrect chunk: ")
        EXPECT_FALSE(ReadKivDeviceInfo(f.path(), data, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(data.header, c.header);
        EXPECT_EQ(data.types.size(), c.types);
        EXPECT_EQ(data.signals.size(), c.signals);
    }
}

TEST(HostDeviceInfo, MissingOrInvalidFileReturnsFalse) {
    TempFile missing("absent.psf");
    Fixture text(std::string("this is not a PSF file, only some text of no use"));
    const struct {
        const char* name;
        std::string path;
        const char* error;
    } cases[] = {
        {"missing", missing.path(), "Error opening PSF file"},
        {"not a PSF file", text.path(), "Invalid PSF binary File"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KivDeviceInfoData data;
        std::string error;
        CaptureStderr err;
        // Starts as true so that the check for false cannot pass unless the call really returned
        // and assigned it.
        bool result = true;
        EXPECT_NO_THROW(result = ReadKivDeviceInfo(c.path, data, error));
        EXPECT_FALSE(result);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(data.header.empty());
        EXPECT_TRUE(data.types.empty());
        EXPECT_TRUE(data.signals.empty());
    }
    // The captures in the loop ended with their iterations. The call is repeated under a new one
    // only for the line on stderr; its result is already checked above.
    CaptureStderr err;
    KivDeviceInfoData data;
    std::string error;
    ReadKivDeviceInfo(missing.path(), data, error);
    EXPECT_NE(err.text().find("Error: could not open file " + missing.path()), std::string::npos)
        << err.text();
}

// ---- The platform: the same behaviour on Linux and on Windows ------------

namespace {

// Opened in binary mode, or Windows would turn CR LF into LF and hide the line ends under test. A
// file that cannot be opened gives an empty string, so the comparison fails without an exception.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// `lines`, each ended as a text file of the platform ends its lines.
std::string text_file(const std::vector<std::string>& lines) {
    // An empty element gives a blank line: {"a", ""} becomes "a" and two line ends. The closing ""
    // in the expected dump therefore stands for a blank last line.
    std::string out;
    for (const std::string& line : lines) out += line + testsupport::kLineEnd;
    return out;
}

}  // namespace

// The dump is a text file of the platform, as the host's own text files are:
// on Windows every line ends in CR LF, elsewhere in a line feed alone.
TEST(HostPlatform, DumpIsATextFileOfThePlatform) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    b.value("out", 1, 1.5);
    Fixture f(b);
    const std::string dump = f.file.dir() + "/out.txt";

    CaptureStderr err;
    ASSERT_TRUE(DumpPsf(f.path(), dump)) << err.text();
    // Compares the whole file, so blank lines and the order of the parts count as well. The units
    // shown for "out" are those of its type, as the value has no properties.
    EXPECT_EQ(read_bytes(dump),
              text_file({"PSF File : " + f.path(), "", "Header properties :", "    PSF sweeps = 0",
                         "    PSF version = 1.0", "", "is_swept = 0", "",
                         "Signal (value or trace) names :", "out = 1.5, Type=V, units=V", ""}));
    EXPECT_EQ(err.text(), "");
}

// PSF files are binary: bytes that a text-mode read would change (CR LF
// pairs, which it shortens to LF, and 0x1A, where Windows ends a text file)
// reach the values and strings unchanged.
TEST(HostPlatform, PsfFileIsReadAsBytes) {
    const std::string text = std::string("a\r\nb\x1a") + "c\n\r";  // "\x1ac" would be one escape
    // If the CR LF pair inside the number were shortened, each later byte would move forward by
    // one, and "after" would no longer read as 2.5.
    const int32_t word = 0x0D0A1A0D;                               // big-endian bytes 0D 0A 1A 0D
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"note", text}});
    b.type(1, "count", DT_INT32);
    b.type(2, "V", DT_DOUBLE);
    b.value("n", 1, word);
    b.value("after", 2, 2.5);  // a value behind the awkward bytes
    Fixture f(b);

    KivDcOpData data;
    std::string error;
    ASSERT_TRUE(ReadKivDcOp(f.path(), data, error)) << error;
    // operator[] adds an empty text if "note" is absent, so a lost property shows as a failed
    // comparison and not as an exception.
    EXPECT_EQ(data.header["note"], text);
    ASSERT_EQ(data.values.size(), 2u);
    EXPECT_EQ(boost::get<int>(std::get<2>(data.values[0])), word);
    EXPECT_EQ(boost::get<double>(std::get<2>(data.values[1])), 2.5);
}

// Paths are taken as given: not normalised, and shown in the dump and in the
// error line exactly as the caller wrote them. On Windows a path may use
// either separator.
TEST(HostPlatform, PathsAreTakenAsGiven) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE);
    b.value("out", 1, 1.5);
    Fixture f(b);
    const std::string dir = f.file.dir();
    // All of these name the fixture's file, whose name must therefore be file.psf. A reader that
    // tidied "//" or "/./" would still open it, but the path shown in the dump would differ.
    std::vector<std::string> spellings = {f.path(), dir + "//file.psf", dir + "/./file.psf"};
#if defined(_WIN32)
    std::string backslashed = f.path();
    for (char& c : backslashed) {
        if (c == '/') c = '\\';
    }
    spellings.push_back(backslashed);
#endif
    for (const std::string& path : spellings) {
        SCOPED_TRACE(path);
        KivDcOpData data;
        std::string error;
        EXPECT_TRUE(ReadKivDcOp(path, data, error)) << error;
        EXPECT_EQ(data.values.size(), 1u);

        // The same dump file is used for each spelling. DumpPsf has to replace the old contents,
        // or the first line would still show the previous path.
        const std::string dump = dir + "/dump.txt";
        CaptureStderr err;
        ASSERT_TRUE(DumpPsf(path, dump)) << err.text();
        const std::string first_line = "PSF File : " + path + testsupport::kLineEnd;
        // substr cuts off at the end of the text, so a dump that is too short gives a failed
        // comparison and not an exception.
        EXPECT_EQ(read_bytes(dump).substr(0, first_line.size()), first_line);
    }

    const std::string missing = dir + "//absent.psf";
    KivDeviceInfoData info;
    std::string error;
    CaptureStderr err;
    // ReadKivDeviceInfo is used because it reports a missing file by returning false, where
    // ReadKivDcOp would throw.
    EXPECT_FALSE(ReadKivDeviceInfo(missing, info, error));
    EXPECT_EQ(error, "Error opening PSF file");
    // The line feed in the searched text marks the end of the path, so extra characters after it
    // would be noticed too.
    EXPECT_NE(err.text().find("Error: could not open file " + missing + "\n"), std::string::npos)
        << err.text();
}
