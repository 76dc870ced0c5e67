// The facade's queries on header, types, signals and non-swept values, as
// the exports put them: one non-swept file holding a value of every data
// type, plus the edge cases of the header count, absent sections, names that
// are not values and duplicate type names.

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"
#include "writtenforms.h"

using namespace psf;
using namespace psftest;
using testsupport::CaptureStderr;

namespace {

// A suite over both forms writes each fixture with both of our writers and
// expects the same answers.
using testsupport::Written;

// A reader on the builder's file, parsed in memory, in the binary form or
// (open_any) the text form.
class ReaderFile {
public:
    // The file is built in full here, so the builder may be a temporary, as in most tests that
    // pass every_type() directly.
    explicit ReaderFile(const PsfBuilder& b, Written form = Written::Binary)
        : reader(form == Written::Binary ? testsupport::open_reader(b.build())
                                         : PSFReader::open_any("t.txt", FileBytes(b.text()))) {}
    PSFReader& operator*() { return *reader; }
    PSFReader* operator->() { return reader.get(); }

private:
    // The types and values that the queries return as plain pointers belong to this reader, so a
    // test must keep its ReaderFile alive while it uses them.
    std::unique_ptr<PSFReader> reader;
};

// Comparing texts drops the kind of the value: the int 0 and the string "0" look alike, and the
// double 27.0 becomes "27". The result is in name order whatever the file order was.
std::map<std::string, std::string> as_text(const std::map<std::string, PSFScalar*>& props) {
    std::map<std::string, std::string> out;
    for (const auto& entry : props) out[entry.first] = entry.second->to_string();
    return out;
}

// A non-swept file with one value of every data type. The struct "pt"
// declares its members out of name order; "dev" nests a struct.
PsfBuilder every_type() {
    // The tests below depend on the order of these calls as well as on their values:
    // kEveryTypeNames repeats the order of the values, and the type views are checked by index.
    // The ids only have to agree between a type and the values that refer to it.
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSF version", "1.0"}, {"temp", 27.0}});
    b.type(1, "byte", DT_INT8, {{"key", "b"}});
    b.type(2, "int", DT_INT32);
    b.type(3, "real", DT_DOUBLE, {{"units", "V"}});
    b.type(4, "cplx", DT_COMPLEX);
    // A struct value lists its members in this declared order, so {2.5, 3, 66} in "s" means z =
    // 2.5, a = 3 and m = 66, although its text comes out as a, m, z.
    b.struct_type(5, "pt", {member(51, "z", DT_DOUBLE), member(52, "a", DT_INT32), member(53, "m", DT_INT8)},
                  {{"key", "pt"}});
    b.struct_type(6, "dev",
                  {member(61, "vth", DT_DOUBLE),
                   struct_member(62, "geom", {member(63, "w", DT_DOUBLE), member(64, "l", DT_DOUBLE)}),
                   member(65, "id", DT_INT32)});
    b.value("c8", 1, 65, {{"note", "letter"}});
    // -1 is the byte 0xFF, which shows whether an int8 is read as signed: to_int must give -1 and
    // not 255.
    b.value("neg8", 1, -1);
    b.value("n", 2, -7, {{"scale", 3}});
    b.value("x", 3, 0.1234567, {{"units", "V"}, {"tol", 0.01}});
    b.value("zc", 4, std::complex<double>(1.0, -2.0));
    b.value("s", 5, {2.5, 3, 66}, {{"kind", "point"}});
    // The inner braces are the nested struct "geom", with w = 2e-6 and l = 1e-7 in declared order.
    b.value("d", 6, {0.45, {2e-6, 1e-7}, 12});
    return b;
}

// This must follow the order of the value calls in every_type, as get_signal_names answers in file
// order.
const std::vector<std::string> kEveryTypeNames = {"c8", "neg8", "n", "x", "zc", "s", "d"};

// The queries that answer the same for a file in either form.
class ReaderQueriesEveryType : public testing::TestWithParam<Written> {};

}  // namespace

// --- the file with every data type, in both forms ----------------------------

INSTANTIATE_TEST_SUITE_P(BothForms, ReaderQueriesEveryType, testing::Values(Written::Binary, Written::Text),
                         testsupport::written_name);

TEST_P(ReaderQueriesEveryType, HeaderAndSweepQueries) {
    ReaderFile r(every_type(), GetParam());
    EXPECT_EQ(
        as_text(r->get_header_properties()),
        (std::map<std::string, std::string>{{"PSF sweeps", "0"}, {"PSF version", "1.0"}, {"temp", "27"}}));
    EXPECT_FALSE(r->is_swept());
    EXPECT_EQ(r->get_nsweeps(), 0);
    // The header has no "PSF sweep points", so the count of points throws, while the other sweep
    // queries below answer empty or null for a file that is not swept.
    EXPECT_THROW(r->get_sweep_npoints(), PropertyNotFound);
    EXPECT_TRUE(r->get_sweep_param_names().empty());
    EXPECT_EQ(r->get_sweep_values(), nullptr);
    EXPECT_EQ(r->get_signal_vector("x"), nullptr);
}

TEST_P(ReaderQueriesEveryType, NamesTypesValuesTextsAndProperties) {
    ReaderFile r(every_type(), GetParam());
    EXPECT_EQ(r->get_signal_names(), kEveryTypeNames);

    // The texts follow the stream defaults. An int8 prints as a character, so 65 is "A"; a double
    // has six significant digits, so 0.1234567 is "0.123457"; struct members come in name order at
    // both levels. The properties are the value's own: "c8" does not show the "key" of its type.
    const struct {
        std::string name;
        std::string type;
        int32_t type_id;
        std::string text;
        std::map<std::string, std::string> props;
    } cases[] = {
        {"c8", "byte", DT_INT8, "A", {{"note", "letter"}}},
        {"neg8", "byte", DT_INT8, "\xFF", {}},
        {"n", "int", DT_INT32, "-7", {{"scale", "3"}}},
        {"x", "real", DT_DOUBLE, "0.123457", {{"tol", "0.01"}, {"units", "V"}}},
        {"zc", "cplx", DT_COMPLEX, "(1,-2)", {}},
        {"s", "pt", DT_STRUCT, "Struct((a,3)(m,B)(z,2.5))", {{"kind", "point"}}},
        {"d", "dev", DT_STRUCT, "Struct((geom,Struct((l,1e-07)(w,2e-06)))(id,12)(vth,0.45))", {}},
    };
    for (const auto& c : cases) {
        const DataTypeDef* type = r->get_signal_type(c.name);
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(type->get_name(), c.type) << c.name;
        // Values whose types have different names can share a type id: "s" and "d" are both
        // DT_STRUCT and differ only in their definitions.
        EXPECT_EQ(type->get_type_id(), c.type_id) << c.name;
        const PSFScalar* value = r->get_signal_value(c.name);
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(value->to_string(), c.text) << c.name;
        // A fresh stream has the default format, so printing must give the same text as to_string.
        std::ostringstream printed;
        printed << *value;
        EXPECT_EQ(printed.str(), c.text) << c.name;
        EXPECT_EQ(as_text(r->get_signal_properties(c.name)), c.props) << c.name;
    }
}

TEST_P(ReaderQueriesEveryType, NumericFormsOfTheValues) {
    ReaderFile r(every_type(), GetParam());
    EXPECT_EQ(r->get_signal_value("c8")->to_int(), 65);
    EXPECT_EQ(r->get_signal_value("c8")->to_double(), 65.0);
    EXPECT_EQ(r->get_signal_value("neg8")->to_int(), -1);
    EXPECT_EQ(r->get_signal_value("neg8")->to_double(), -1.0);
    EXPECT_EQ(r->get_signal_value("n")->to_int(), -7);
    EXPECT_EQ(r->get_signal_value("x")->to_double(), 0.1234567);
    // The conversion to int truncates, so 0.1234567 becomes 0 without an error.
    EXPECT_EQ(r->get_signal_value("x")->to_int(), 0);
    // A complex value has no single number to give and throws in both conversions.
    EXPECT_THROW(r->get_signal_value("zc")->to_int(), NotImplemented);
    EXPECT_THROW(r->get_signal_value("zc")->to_double(), NotImplemented);
    // A struct answers -1 where a complex value throws. That is also the true value of "neg8", so
    // a caller cannot recognise a struct by the number and has to look at the type.
    EXPECT_EQ(r->get_signal_value("s")->to_int(), -1);
    EXPECT_EQ(r->get_signal_value("s")->to_double(), -1.0);
}

TEST_P(ReaderQueriesEveryType, PrintUsesTheCallersStreamWhileToStringDoesNot) {
    ReaderFile r(every_type(), GetParam());
    std::ostringstream os;
    // The precision set once holds for both values, since it stays on the stream.
    os << std::setprecision(3) << *r->get_signal_value("x") << " " << *r->get_signal_value("zc");
    EXPECT_EQ(os.str(), "0.123 (1,-2)");
    std::ostringstream nested;
    // The precision reaches the members of a struct too. The double nearest to 0.45 lies slightly
    // above it, so one digit gives 0.5; 1e-07 and 2e-06 need only one digit, and the int 12 is not
    // affected.
    nested << std::setprecision(1) << *r->get_signal_value("d");
    EXPECT_EQ(nested.str(), "Struct((geom,Struct((l,1e-07)(w,2e-06)))(id,12)(vth,0.5))");
    // The text from to_string still has six digits after the printing above, so it depends on no
    // caller's stream.
    EXPECT_EQ(r->get_signal_value("x")->to_string(), "0.123457");
}

TEST_P(ReaderQueriesEveryType, StructMembersAreInFileOrderAndNestedStructsAreStructs) {
    ReaderFile r(every_type(), GetParam());
    const auto* s = dynamic_cast<const PSFScalarT<Struct>*>(r->get_signal_value("s"));
    ASSERT_NE(s, nullptr);
    std::vector<std::string> names;
    // The same struct has two orders: by_name walks the members by name, while the members vector
    // and name_of use the index in the file's order. Mixing the two would pair "a" with the value
    // of "z".
    for (const auto& m : s->value.by_name()) names.push_back(*m.first);
    EXPECT_EQ(names, std::vector<std::string>({"a", "m", "z"}));
    ASSERT_EQ(s->value.members.size(), 3u);
    EXPECT_EQ(s->value.members[0]->to_double(), 2.5);  // z, the first defined
    EXPECT_EQ(s->value.name_of(0), "z");
    EXPECT_EQ(s->value.find("z")->to_double(), 2.5);
    EXPECT_EQ(s->value.find("a")->to_int(), 3);
    EXPECT_EQ(s->value.find("m")->to_int(), 66);
    // The value points at the definition held by its type and has no copy of it, so equality of
    // the addresses is what is checked.
    EXPECT_EQ(s->value.definition, r->get_signal_type("s")->get_struct_def());
    // The struct definition keeps the file order of its members.
    EXPECT_EQ(r->get_signal_type("s")->get_struct_def()->get_child_names(),
              std::vector<std::string>({"z", "a", "m"}));

    const auto* d = dynamic_cast<const PSFScalarT<Struct>*>(r->get_signal_value("d"));
    ASSERT_NE(d, nullptr);
    // Lookup works one level at a time: find on the outer value gives "geom" as a scalar, which
    // must be cast to a struct before its own members can be found.
    const auto* geom = dynamic_cast<const PSFScalarT<Struct>*>(d->value.find("geom"));
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->value.find("w")->to_double(), 2e-6);
    EXPECT_EQ(geom->value.find("l")->to_double(), 1e-7);
    EXPECT_EQ(d->value.find("id")->to_int(), 12);
}

TEST_P(ReaderQueriesEveryType, TypeViewsListEveryDefinitionInFileOrder) {
    ReaderFile r(every_type(), GetParam());
    const std::vector<const DataTypeDef*> views = r->get_type_views();
    std::vector<std::string> names;
    for (const DataTypeDef* t : views) names.push_back(t->get_name());
    EXPECT_EQ(names, std::vector<std::string>({"byte", "int", "real", "cplx", "pt", "dev"}));
    // The views are the same objects that the signals refer to, so a caller may match a signal's
    // type to a view by address.
    EXPECT_EQ(views[0], r->get_signal_type("c8"));
    EXPECT_EQ(views[5], r->get_signal_type("d"));
    EXPECT_EQ(views[0]->get_properties().get_property("key")->to_string(), "b");
    EXPECT_EQ(views[2]->get_properties().get_property("units")->to_string(), "V");
    EXPECT_EQ(views[4]->get_properties().get_property("key")->to_string(), "pt");
    // A struct's size is its value's bytes in the binary form: the text
    // form has no bytes to size.
    if (GetParam() == Written::Binary) {
        // An int8 member takes 4 bytes in the file, like an int32, so "pt" is 16 bytes. For "dev"
        // the nested struct counts with its two doubles, giving 28.
        EXPECT_EQ(views[4]->get_datasize(), 8 + 4 + 4);
        EXPECT_EQ(views[5]->get_datasize(), 8 + 16 + 4);
    }
}

TEST_P(ReaderQueriesEveryType, GetSignalReturnsAnIndependentCloneOfTheValue) {
    ReaderFile r(every_type(), GetParam());
    for (const std::string& name : kEveryTypeNames) {
        // The caller owns what get_signal returns and has to release it, in contrast to the
        // pointer from get_signal_value, which stays with the reader.
        std::unique_ptr<PSFBase> signal(r->get_signal(name));
        const auto* scalar = dynamic_cast<const PSFScalar*>(signal.get());
        ASSERT_NE(scalar, nullptr) << name;
        EXPECT_NE(scalar, r->get_signal_value(name)) << name;
        EXPECT_EQ(scalar->to_string(), r->get_signal_value(name)->to_string()) << name;
    }
    // Deleting a struct clone leaves the section's struct intact.
    r->get_signal("d");
    EXPECT_EQ(r->get_signal_value("d")->to_string(),
              "Struct((geom,Struct((l,1e-07)(w,2e-06)))(id,12)(vth,0.45))");
}

TEST_P(ReaderQueriesEveryType, NameThatIsNotAValue) {
    ReaderFile r(every_type(), GetParam());
    // Besides an unknown and an empty name, "pt" is the name of a type and "vth" that of a struct
    // member: both occur in the file but neither is a value. Only the type query answers null; the
    // others throw.
    for (const std::string name : {"nosuch", "pt", "vth", ""}) {
        EXPECT_EQ(r->get_signal_type(name), nullptr) << name;
        EXPECT_THROW(r->get_signal_value(name), NotFound) << name;
        EXPECT_THROW(r->get_signal_properties(name), NotFound) << name;
        EXPECT_THROW(r->get_signal(name), NotFound) << name;
    }
}

// --- the header count ----------------------------------------------------------

TEST(ReaderQueriesHeader, WithoutPsfSweepsTheHeaderIsStillThere) {
    PsfBuilder b;
    b.header({{"PSF version", "1.0"}, {"PSF sweep points", 5}});
    b.type(1, "real", DT_DOUBLE);
    b.value("x", 1, 1.0);
    ReaderFile r(b);
    EXPECT_EQ(as_text(r->get_header_properties()),
              (std::map<std::string, std::string>{{"PSF sweep points", "5"}, {"PSF version", "1.0"}}));
    // The number of points is a property of its own and is answered without the number of sweeps.
    EXPECT_EQ(r->get_sweep_npoints(), 5);
    EXPECT_THROW(r->is_swept(), PropertyNotFound);
    EXPECT_THROW(r->get_nsweeps(), PropertyNotFound);
    // Although "x" has a value, get_signal needs the sweep count first and fails on it, while
    // get_signal_value below does not ask for it.
    EXPECT_THROW(r->get_signal("x"), PropertyNotFound);
    try {
        // No failure is recorded if this returns, because the check above has already established
        // that it throws. The block is here for the exception's contents: the message is the same
        // for whatever property is missing, and the field names it.
        r->is_swept();
    } catch (const PropertyNotFound& e) {
        EXPECT_STREQ(e.what(), "PSF property not found");
        EXPECT_EQ(e.property, "PSF sweeps");
    }
    // The queries that do not read the count still answer.
    EXPECT_EQ(r->get_signal_value("x")->to_double(), 1.0);
}

TEST(ReaderQueriesHeader, EmptyHeader) {
    PsfBuilder b;
    // The header section is present but has no properties, so the map is empty and the counts
    // throw instead of falling back to 0.
    b.header({});
    ReaderFile r(b);
    EXPECT_TRUE(r->get_header_properties().empty());
    EXPECT_THROW(r->get_nsweeps(), PropertyNotFound);
    EXPECT_THROW(r->get_sweep_npoints(), PropertyNotFound);
}

TEST(ReaderQueriesHeader, SweepCountIsReadAsAnInteger) {
    // The count may be stored as any property kind and is converted to an int before the test for
    // swept, which in these rows holds from 1 upwards. So 0.7 becomes 0 and is not swept, 2.9
    // becomes 2, the string "2" is read as a number, and a string without a number counts as 0.
    const struct {
        const char* what;
        Prop sweeps;
        bool swept;
        int nsweeps;
    } cases[] = {
        {"zero", {"PSF sweeps", 0}, false, 0},
        {"negative", {"PSF sweeps", -3}, false, -3},
        {"one", {"PSF sweeps", 1}, true, 1},
        {"double truncated", {"PSF sweeps", 0.7}, false, 0},
        {"double above one", {"PSF sweeps", 2.9}, true, 2},
        {"text", {"PSF sweeps", "2"}, true, 2},
        {"text without a number", {"PSF sweeps", "none"}, false, 0},
    };
    for (const auto& c : cases) {
        PsfBuilder b;
        // The number of points is passed on as it stands: a negative one is neither refused nor
        // set to 0, so a caller that sizes a buffer by it has to check it first.
        b.header({c.sweeps, {"PSF sweep points", -4}});
        ReaderFile r(b);
        EXPECT_EQ(r->is_swept(), c.swept) << c.what;
        EXPECT_EQ(r->get_nsweeps(), c.nsweeps) << c.what;
        EXPECT_EQ(r->get_sweep_npoints(), -4) << c.what;
    }
}

// --- absent sections -----------------------------------------------------------

TEST(ReaderQueriesAbsent, FileWithOnlyAHeader) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    ReaderFile r(b);
    EXPECT_TRUE(r->get_type_views().empty());
    EXPECT_TRUE(r->get_signal_names().empty());
    EXPECT_TRUE(r->get_sweep_param_names().empty());
    EXPECT_EQ(r->get_signal_type("x"), nullptr);
    // Without a value section the lookup answers null, whereas an unknown name in a section that
    // exists throws NotFound. Callers have to handle both.
    EXPECT_EQ(r->get_signal_value("x"), nullptr);
    EXPECT_EQ(r->get_signal("x"), nullptr);
    EXPECT_EQ(r->get_sweep_values(), nullptr);
    EXPECT_EQ(r->get_signal_vector("x"), nullptr);
    // This query returns a reference, which cannot be null, so it throws here where its neighbours
    // answer null.
    EXPECT_THROW(r->get_signal_properties("x"), NotFound);
}

TEST(ReaderQueriesAbsent, TypesWithoutValues) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "real", DT_DOUBLE);
    ReaderFile r(b);
    ASSERT_EQ(r->get_type_views().size(), 1u);
    EXPECT_EQ(r->get_type_views()[0]->get_name(), "real");
    // "real" is the name of a type, and the query wants the name of a signal: it does not fall
    // back to the type section.
    EXPECT_EQ(r->get_signal_type("real"), nullptr);
    EXPECT_EQ(r->get_signal("real"), nullptr);
    EXPECT_THROW(r->get_signal_properties("real"), NotFound);
}

TEST(ReaderQueriesAbsent, SweptFileHasNoNonSweptValues) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.sweep(10, "time", 1);
    b.trace(11, "out", 2);
    b.trace(12, "in", 2);
    // A point is the sweep's value followed by one value per trace in the order of their
    // declaration, so here "out" is 1 and "in" is 2.
    b.point(0.0, {1.0, 2.0});
    b.point(1.0, {3.0, 4.0});
    ReaderFile r(b);
    EXPECT_TRUE(r->is_swept());
    EXPECT_EQ(r->get_nsweeps(), 1);
    EXPECT_EQ(r->get_sweep_npoints(), 2);
    // The names of a swept file are its traces in file order, without the sweep parameter "time".
    // The same names give null or NotFound in the queries for non-swept values below, so being
    // listed does not mean that a value can be fetched.
    EXPECT_EQ(r->get_signal_names(), std::vector<std::string>({"out", "in"}));
    EXPECT_EQ(r->get_signal_type("out"), nullptr);
    EXPECT_EQ(r->get_signal_value("out"), nullptr);
    EXPECT_THROW(r->get_signal_properties("out"), NotFound);
    EXPECT_EQ(r->get_type_views().size(), 2u);
}

TEST(ReaderQueriesTraces, OwnPropertiesOfTracesAndGroupMembers) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 1}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    b.type(3, "I", DT_INT32, {{"key", "branch"}});
    b.sweep(10, "time", 1);
    b.trace(11, "out", 2, {{"probe", "p1"}});
    // The member "b0" lies inside the group but is found by its own name, without the name of the
    // group.
    b.group(12, "bus", {{13, "b0", 3, {{"bit", 0}}}});
    b.point(0.0, {1.0, 2});
    ReaderFile r(b);
    // Only the trace's own properties are given: the "key" and "units" of its type V are not
    // merged in.
    EXPECT_EQ(as_text(r->get_trace_properties("out")), (std::map<std::string, std::string>{{"probe", "p1"}}));
    EXPECT_EQ(as_text(r->get_trace_properties("b0")), (std::map<std::string, std::string>{{"bit", "0"}}));
    EXPECT_THROW(r->get_trace_properties("nothing"), NotFound);
    // The name "bus" is found but stands for a group and not a trace, so the failure is a bad cast
    // and not NotFound. A caller that catches only NotFound would miss it.
    EXPECT_THROW(r->get_trace_properties("bus"), std::bad_cast);
}

TEST(ReaderQueriesSweptTypes, TracesGroupMembersAndSweepParametersHaveTheirTypes) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 1}});
    b.type(1, "freq", DT_DOUBLE, {{"key", "sweep"}, {"units", "Hz"}});
    b.type(2, "V", DT_COMPLEX, {{"key", "node"}, {"units", "V"}});
    b.type(3, "I", DT_DOUBLE, {{"key", "branch"}});
    b.sweep(10, "freq", 1);
    b.trace(11, "out", 2);
    b.group(12, "supply", {{13, "V0:p", 3}});
    // The values must follow the types: "out" is complex and the group member "V0:p" is a double.
    b.point(1.0, {std::complex<double>(1, 2), 3.0});
    ReaderFile r(b);
    EXPECT_EQ(r->get_trace_type("out")->get_name(), "V");
    EXPECT_EQ(r->get_trace_type("V0:p")->get_name(), "I");
    // The sweep parameter and its type have the same name here, but they are separate items with
    // the ids 10 and 1.
    EXPECT_EQ(r->get_sweep_param_type("freq")->get_name(), "freq");
    EXPECT_THROW(r->get_trace_type("nothing"), NotFound);
    EXPECT_THROW(r->get_trace_type("supply"), std::bad_cast);
    // Traces and sweep parameters are looked up separately, so the name of a trace is unknown
    // among the parameters.
    EXPECT_THROW(r->get_sweep_param_type("out"), NotFound);
}

TEST(ReaderQueriesSweptTypes, NonSweptFileHasNoTraceOrSweepTypes) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE);
    b.value("out", 1, 1.5);
    ReaderFile r(b);
    // Both type queries answer null in a file that is not swept, even for the name of an existing
    // value, while the query for properties throws.
    EXPECT_EQ(r->get_trace_type("out"), nullptr);
    EXPECT_EQ(r->get_sweep_param_type("out"), nullptr);
    EXPECT_THROW(r->get_trace_properties("out"), NotFound);
}

// --- type views ------------------------------------------------------------------

TEST(ReaderQueriesTypeViews, DuplicateNamesGiveTheDefinitionTheNameIndexFinds) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "dup", DT_INT32);
    b.type(2, "other", DT_DOUBLE);
    b.type(3, "dup", DT_COMPLEX);
    b.value("a", 1, 4);
    ReaderFile r(b);
    const std::vector<const DataTypeDef*> views = r->get_type_views();
    ASSERT_EQ(views.size(), 3u);
    // The views keep one place per definition but fill it by name, and the name leads to the later
    // definition. Both places of "dup" therefore hold id 3, and id 1 does not appear in the list
    // at all.
    EXPECT_EQ(views[0]->get_id(), 3);
    EXPECT_EQ(views[1]->get_id(), 2);
    EXPECT_EQ(views[2], views[0]);
    // A value still finds its own definition by id.
    ASSERT_NE(r->get_signal_type("a"), nullptr);
    // This is how the hidden definition can still be reached: the value "a" was written with type
    // id 1 and so stays an int32, although its type's name leads to a complex type.
    EXPECT_EQ(r->get_signal_type("a")->get_id(), 1);
    EXPECT_EQ(r->get_signal_type("a")->get_type_id(), int32_t(DT_INT32));
}

// --- the open check -------------------------------------------------------------

TEST(ReaderQueriesClosed, QueriesThatCheckReportAndThrowTheOthersAnswer) {
    ReaderFile r(every_type());
    r->close();
    // The name "x" used in these calls exists in the file, so the exception can come only from the
    // closed state. A new query that checks the state belongs in this table.
    const struct {
        const char* what;
        std::function<void(PSFReader&)> query;
    } checked[] = {
        {"get_use_vector_struct", [](PSFReader& p) { p.get_use_vector_struct(); }},
        {"set_use_vector_struct", [](PSFReader& p) { p.set_use_vector_struct(true); }},
        {"get_header_properties", [](PSFReader& p) { p.get_header_properties(); }},
        {"is_swept", [](PSFReader& p) { p.is_swept(); }},
        {"get_nsweeps", [](PSFReader& p) { p.get_nsweeps(); }},
        {"get_sweep_npoints", [](PSFReader& p) { p.get_sweep_npoints(); }},
        {"get_sweep_param_names", [](PSFReader& p) { p.get_sweep_param_names(); }},
        {"get_sweep_values", [](PSFReader& p) { p.get_sweep_values(); }},
        {"get_signal_names", [](PSFReader& p) { p.get_signal_names(); }},
        {"get_signal_value", [](PSFReader& p) { p.get_signal_value("x"); }},
        {"get_signal_vector", [](PSFReader& p) { p.get_signal_vector("x"); }},
        {"get_signal_vectors", [](PSFReader& p) { p.get_signal_vectors({"x"}); }},
        {"get_signal_ends", [](PSFReader& p) { p.get_signal_ends({"x"}); }},
        {"visit_signals", [](PSFReader& p) { p.visit_signals([](const SignalEntry&) {}); }},
        {"get_signal_count", [](PSFReader& p) { p.get_signal_count(); }},
        {"get_signal_properties", [](PSFReader& p) { p.get_signal_properties("x"); }},
        {"get_signal", [](PSFReader& p) { p.get_signal("x"); }},
        {"get_trace_type", [](PSFReader& p) { p.get_trace_type("x"); }},
        {"get_sweep_param_type", [](PSFReader& p) { p.get_sweep_param_type("x"); }},
    };
    for (const auto& c : checked) {
        // A new capture for each query shows that the line is written once per call.
        CaptureStderr err;
        try {
            c.query(*r);
            ADD_FAILURE() << c.what << " answered on a closed reader";
        } catch (const DataSetNotOpen& e) {
            EXPECT_STREQ(e.what(), "PSF Dataset not open") << c.what;
        }
        EXPECT_EQ(err.text(), "Data set is not open\n") << c.what;
    }
    // The state did not change: still closed, and a second close is harmless.
    EXPECT_NO_THROW(r->close());
    {
        // The capture only keeps the expected line out of the test's own output.
        CaptureStderr quiet;
        EXPECT_THROW(r->get_signal_names(), DataSetNotOpen);
    }
    CaptureStderr err;
    // These two queries do not check the state: they still answer from the parsed sections, which
    // close does not release, and write no line.
    ASSERT_NE(r->get_signal_type("x"), nullptr);
    EXPECT_EQ(r->get_signal_type("x")->get_name(), "real");
    EXPECT_EQ(r->get_type_views().size(), 6u);
    EXPECT_EQ(err.text(), "");
    // Opening again makes the checked queries work with the same content.
    r->open();
    EXPECT_EQ(r->get_signal_value("x")->to_string(), "0.123457");
}

// --- the walk over every signal -----------------------------------------------

// visit_signals must answer, name for name, what the queries by name answer.
TEST(ReaderQueriesVisit, EachEntryIsWhatTheQueriesByNameAnswer) {
    // Distinct names; a name given twice (both entries are the later value);
    // names of a trace section in a file whose header says it is not swept
    // (no non-swept values: every entry empty); a file with no values.
    PsfBuilder dup;
    dup.header({{"PSF sweeps", 0}});
    dup.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    dup.type(2, "I", DT_INT32);
    dup.value("a", 1, 1.5, {{"which", "first"}});
    dup.value("b", 2, 7);
    dup.value("a", 2, 9, {{"which", "second"}});
    PsfBuilder traces;
    traces.header({{"PSF sweeps", 0}});
    traces.type(1, "V", DT_DOUBLE);
    traces.trace(11, "out", 1);
    traces.trace(12, "in", 1);
    PsfBuilder none;
    none.header({{"PSF sweeps", 0}});
    // The builders are copied into the table, and a fresh reader is made from each of them below.
    const struct {
        const char* what;
        PsfBuilder file;
    } cases[] = {{"every type", every_type()}, {"duplicate names", dup}, {"traces", traces}, {"none", none}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderFile r(c.file);
        // The names are taken before the walk, and the visitor compares by position, so the walk
        // has to follow the order of get_signal_names.
        const std::vector<std::string> names = r->get_signal_names();
        EXPECT_EQ(r->get_signal_count(), names.size());
        size_t i = 0;
        r->visit_signals([&](const SignalEntry& e) {
            // A failed assertion here leaves only the visitor, not the test, and the walk goes on.
            // It has to come before the index is used, or an extra entry would read past the end
            // of the names.
            ASSERT_LT(i, names.size());
            const std::string& name = names[i++];
            EXPECT_EQ(e.name, name);
            EXPECT_EQ(e.type, r->get_signal_type(name));
            // The query by name may answer null or throw NotFound when there is no value. Both
            // leave this null, which is what the entry must then hold.
            const PSFScalar* value = nullptr;
            try {
                value = r->get_signal_value(name);
            } catch (const NotFound&) {
            }
            // The addresses are compared, not the contents: an entry must point at the reader's
            // own value and must not carry a copy.
            EXPECT_EQ(e.value, value);
            if (value)
                EXPECT_EQ(e.properties, &r->get_signal_properties(name));
            else
                EXPECT_EQ(e.properties, nullptr);
        });
        // The checks inside the visitor cannot notice a walk that stops early, so the number of
        // visits is compared here. For the file without values it is 0.
        EXPECT_EQ(i, names.size());
    }
    // What the visitor throws ends the walk.
    ReaderFile r(every_type());
    // The second of seven signals throws, so a count of 2 shows both that the exception came
    // through and that no further signal was visited.
    int visited = 0;
    EXPECT_THROW(r->visit_signals([&](const SignalEntry&) {
        if (++visited == 2) throw NotFound();
    }),
                 NotFound);
    EXPECT_EQ(visited, 2);
}
