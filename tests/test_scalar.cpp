// Scalar values: decoding each value kind from its file bytes, the text
// forms, the numeric conversions (including the saturation chosen for
// doubles and strings out of the 32-bit range), struct values and clones.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/decode.h"
#include "psf/binary/typesection.h"
#include "psf/model/datatype.h"
#include "psf/model/scalar.h"
#include "psfwriter.h"
#include "readersupport.h"

using namespace psf;
using psftest::ByteWriter;
using psftest::from_hex;
using testsupport::at;

namespace {

std::string printed(const PSFScalar& s) {
    std::ostringstream os;
    os << s;
    return os.str();
}

// A member definition: 16, id, name, an unused word, the data-type id.
void member_def(ByteWriter& w, int32_t id, const std::string& name, int32_t data_type) {
    // The words are read by position, so this order is the format: one word left out shifts the
    // data-type id behind it. Each call appends one whole member, so calls in a row build a member
    // list.
    w.i32(16).i32(id).str(name).i32(0).i32(data_type);
}

// A struct type definition whose members `members` writes (ended by 18 here).
std::unique_ptr<DataTypeDef> struct_type(const std::function<void(ByteWriter&)>& members) {
    // Encodes a whole definition and decodes it with the reader's own read_type_def, so the tests
    // work on a type built the way a file's type is. A struct value read later points at this
    // definition's struct part, so the returned object has to outlive the scalars made from it.
    ByteWriter w;
    w.i32(16).i32(1).str("st").i32(0).i32(psftest::DT_STRUCT);
    members(w);
    w.i32(18);
    w.i32(0);  // not a property id: ends the definition's properties
    std::unique_ptr<DataTypeDef> def(new DataTypeDef());
    // The pointers into the buffer are taken only after the last write, because a write may move
    // it.
    read_type_def(*def, at(w.bytes().data(), w.bytes().data() + w.size()));
    return def;
}

// b = int, then a = int: file order is not name order.
std::unique_ptr<DataTypeDef> b_then_a() {
    return struct_type([](ByteWriter& w) {
        member_def(w, 10, "b", psftest::DT_INT32);
        member_def(w, 11, "a", psftest::DT_INT32);
    });
}

// Makes an empty scalar of the definition's type, fills it from bytes and reports through consumed
// how many bytes it took. If read_scalar throws, the scalar is destroyed and *consumed keeps its
// old value, so a test that wants to look at a half-read struct must call read_scalar itself.
std::unique_ptr<PSFScalar> read_struct(const DataTypeDef& def, const std::string& bytes, int64_t* consumed) {
    std::unique_ptr<PSFScalar> s(def.new_scalar());
    *consumed = read_scalar(*s, at(bytes.data(), bytes.data() + bytes.size()));
    return s;
}

}  // namespace

// --- decoding ---------------------------------------------------------------

TEST(ScalarRead, EachKindFromItsBytes) {
    // make returns a bare pointer, which the loop takes into a unique_ptr at once. consumed counts
    // padding too: a string of 5 takes 4 bytes for its length, 5 for the text and 3 to reach a
    // multiple of four, 12 in all, while a string of 4 needs no padding and takes 8.
    struct Case {
        const char* what;
        std::function<PSFScalar*()> make;
        const char* bytes;
        int64_t consumed;
        // A std::string and not a const char*, because one expected text begins with a zero byte
        // and its length of 3 has to be given. That literal is also split before the A, since
        // "\xffA" would be read as a single hex escape.
        std::string text;
    };
    const std::vector<Case> cases = {
        {"int8 ignores the leading bytes", [] { return new PSFScalarT<signed char>(); }, "12 34 56 41", 4,
         "A"},
        {"int8 -1", [] { return new PSFScalarT<signed char>(); }, "00 00 00 FF", 4, "\xff"},
        {"int32", [] { return new PSFScalarT<int>(); }, "FF FF FF FE", 4, "-2"},
        {"double 1.0", [] { return new PSFScalarT<double>(); }, "3F F0 00 00 00 00 00 00", 8, "1"},
        {"double 0.5", [] { return new PSFScalarT<double>(); }, "3F E0 00 00 00 00 00 00", 8, "0.5"},
        {"complex", [] { return new PSFScalarT<std::complex<double>>(); },
         "3F F0 00 00 00 00 00 00 C0 00 00 00 00 00 00 00", 16, "(1,-2)"},
        {"string of 0", [] { return new PSFScalarT<std::string>(); }, "00 00 00 00", 4, ""},
        {"string of 4", [] { return new PSFScalarT<std::string>(); }, "00 00 00 04 61 62 63 64", 8, "abcd"},
        {"string of 5", [] { return new PSFScalarT<std::string>(); }, "00 00 00 05 61 62 63 64 65 00 00 00",
         12, "abcde"},
        {"string copied byte for byte", [] { return new PSFScalarT<std::string>(); },
         "00 00 00 03 00 FF 41 00", 8,
         std::string("\0\xff"
                     "A",
                     3)},
    };
    for (const Case& c : cases) {
        std::string bytes = from_hex(c.bytes) + std::string(8, '\x55');  // more bytes that are not its own
        std::unique_ptr<PSFScalar> s(c.make());
        EXPECT_EQ(read_scalar(*s, at(bytes.data(), bytes.data() + bytes.size())), c.consumed) << c.what;
        EXPECT_EQ(s->to_string(), c.text) << c.what;
        EXPECT_EQ(printed(*s), c.text) << c.what;
    }
}

// The value is the last byte of a four-byte word, taken as signed: 00 00 00 FF gives -1 and not
// 255, and 12 34 56 41 gives 0x41, which is 65.
TEST(ScalarRead, Int8Conversions) {
    const std::string minus_one = from_hex("00 00 00 FF");
    PSFScalarT<signed char> s;
    read_scalar(s, at(minus_one.data(), minus_one.data() + 4));
    EXPECT_EQ(int(s.value), -1);
    EXPECT_EQ(s.to_int(), -1);
    EXPECT_EQ(s.to_double(), -1.0);
    const std::string a = from_hex("12 34 56 41");
    read_scalar(s, at(a.data(), a.data() + 4));
    EXPECT_EQ(s.to_int(), 65);
}

// Each buffer is one byte shorter than its kind needs: 3, 3, 7 and 15 bytes. Strings are left out,
// as their size depends on their content; BadStringLengths covers them.
TEST(ScalarRead, EveryKindIsBoundedByTheEnd) {
    const std::vector<std::pair<const char*, std::function<PSFScalar*()>>> kinds = {
        {"int8", [] { return new PSFScalarT<signed char>(); }},
        {"int32", [] { return new PSFScalarT<int>(); }},
        {"double", [] { return new PSFScalarT<double>(); }},
        {"complex", [] { return new PSFScalarT<std::complex<double>>(); }},
    };
    // Matched to kinds by index, so a kind added above needs its width at the same place here.
    const int widths[] = {4, 4, 8, 16};
    for (size_t k = 0; k < kinds.size(); ++k) {
        const std::string bytes(size_t(widths[k]) - 1, '\0');
        std::unique_ptr<PSFScalar> s(kinds[k].second());
        EXPECT_THROW(read_scalar(*s, at(bytes.data(), bytes.data() + bytes.size())), InvalidFileError)
            << kinds[k].first;
    }
}

// Decided: a negative length is std::length_error("string too long"); a
// length past the end is InvalidFileError. The previous value stays.
TEST(ScalarRead, BadStringLengths) {
    PSFScalarT<std::string> s(std::string("before"));
    ByteWriter negative;
    // The -3 goes into the length word as it is. Four bytes of text follow, so that the sign and
    // not a lack of data is what fails.
    negative.str_raw(-3, "abcd");
    try {
        read_scalar(s, at(negative.bytes().data(), negative.bytes().data() + negative.size()));
        FAIL();
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "string too long");
    }
    EXPECT_EQ(s.value, "before");
    ByteWriter past;
    past.str_raw(9, "abcd");
    EXPECT_THROW(read_scalar(s, at(past.bytes().data(), past.bytes().data() + past.size())),
                 InvalidFileError);
    EXPECT_EQ(s.value, "before");
}

// --- conversions ------------------------------------------------------------

TEST(ScalarConvert, DoubleToIntTruncatesTowardZeroAndSaturates) {
    // Casting a NaN or a double outside the int range to int is undefined in C++, so these cases
    // pin what to_int() gives instead: the nearer limit, or 0 for NaN. The values around the
    // limits tell truncation from saturation: 2147483646.9 is in range and only drops its
    // fraction, 2147483648.0 is one too large and becomes INT32_MAX.
    struct Case {
        double value;
        int32_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {-2.7, -2},
        {2.7, 2},
        {-0.5, 0},
        {0.0, 0},
        {2147483646.9, 2147483646},
        {2147483647.0, INT32_MAX},
        {2147483648.0, INT32_MAX},
        {1e10, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {-1e300, INT32_MIN},
        {-inf, INT32_MIN},
        {nan, 0},
        {-nan, 0},
    };
    for (const Case& c : cases) {
        PSFScalarT<double> s(c.value);
        EXPECT_EQ(s.to_int(), c.expected) << c.value;
        // NaN is not equal to itself, so EXPECT_EQ would fail on it even if to_double() returned
        // it unchanged.
        if (!std::isnan(c.value)) {
            EXPECT_EQ(s.to_double(), c.value);
        }
    }
}

TEST(ScalarConvert, StringsConvertLikeAtoiAndAtofWithSaturation) {
    // The two conversions read the same text by different grammars: for "1e3" the integer stops at
    // the e and gives 1, while the double takes the exponent and gives 1000. Leading blanks and a
    // sign are accepted, and text without a number gives 0 rather than an error.
    struct Case {
        std::string text;
        int32_t as_int;
        double as_double;
    };
    const std::vector<Case> cases = {
        {"12abc", 12, 12.0},
        {"abc", 0, 0.0},
        {"", 0, 0.0},
        {"  42", 42, 42.0},
        {"\t-7x", -7, -7.0},
        {"+5", 5, 5.0},
        {"1e3", 1, 1000.0},
        {"2.5V", 2, 2.5},
        {"2147483647", INT32_MAX, 2147483647.0},
        {"2147483648", INT32_MAX, 2147483648.0},
        {"99999999999999999999", INT32_MAX, 1e20},
        {"-2147483648", INT32_MIN, -2147483648.0},
        {"-99999999999", INT32_MIN, -99999999999.0},
    };
    // For a number that does not fit an int, std::atoi has no defined result; here the nearer
    // limit is required, so "2147483648" must give INT32_MAX and "-99999999999" INT32_MIN.
    for (const Case& c : cases) {
        PSFScalarT<std::string> s(c.text);
        EXPECT_EQ(s.to_int(), c.as_int) << c.text;
        EXPECT_DOUBLE_EQ(s.to_double(), c.as_double) << c.text;
    }
}

TEST(ScalarConvert, IntegersConvertToThemselves) {
    PSFScalarT<int> i(-123456);
    EXPECT_EQ(i.to_int(), -123456);
    EXPECT_EQ(i.to_double(), -123456.0);
    PSFScalarT<signed char> c(static_cast<signed char>(-128));
    EXPECT_EQ(c.to_int(), -128);
    EXPECT_EQ(c.to_double(), -128.0);
}

TEST(ScalarConvert, ComplexHasNoNumericFormAndStaysUnchanged) {
    PSFScalarT<std::complex<double>> z({1.0, -2.0});
    try {
        z.to_int();
        FAIL();
    } catch (const NotImplemented& e) {
        EXPECT_STREQ(e.what(), "PSF Reader feature not implemented");
    }
    EXPECT_THROW(z.to_double(), NotImplemented);
    EXPECT_EQ(z.value, std::complex<double>(1.0, -2.0));
}

// --- text forms -------------------------------------------------------------

TEST(ScalarText, PrintUsesTheCallersStreamAndToStringAFreshOne) {
    PSFScalarT<double> d(0.1234567);
    EXPECT_EQ(d.to_string(), "0.123457");
    std::ostringstream wide;
    wide << std::setprecision(10);
    d.print(wide);
    EXPECT_EQ(wide.str(), "0.1234567");
    EXPECT_EQ(d.to_string(), "0.123457");  // unchanged by the caller's stream
    std::ostringstream sci;
    sci << std::scientific << std::setprecision(2);
    sci << d;
    EXPECT_EQ(sci.str(), "1.23e-01");

    EXPECT_EQ(PSFScalarT<double>(1e-12).to_string(), "1e-12");
    EXPECT_EQ(PSFScalarT<double>(0.5).to_string(), "0.5");

    PSFScalarT<std::complex<double>> z({1.25, -2.0});
    std::ostringstream narrow;
    // With two digits 1.25 prints as 1.2: the value is exact in binary, and the tie goes to the
    // even digit. So the caller's precision reaches the parts of a complex number too.
    narrow << std::setprecision(2);
    z.print(narrow);
    EXPECT_EQ(narrow.str(), "(1.2,-2)");
    EXPECT_EQ(z.to_string(), "(1.25,-2)");
}

TEST(ScalarText, Int8PrintsAsOneCharacterPaddedToTheWidth) {
    PSFScalarT<signed char> a(static_cast<signed char>(65));
    std::ostringstream os;
    os << std::setw(3) << std::setfill('*') << a;
    EXPECT_EQ(os.str(), "**A");
    EXPECT_EQ(PSFScalarT<signed char>(static_cast<signed char>(0)).to_string(), std::string(1, '\0'));
    std::ostringstream hexed;
    hexed << std::hex << PSFScalarT<int>(255);
    EXPECT_EQ(hexed.str(), "ff");  // integers take the stream's flags
}

TEST(ScalarText, PrintReturnsTheSameStream) {
    PSFScalarT<int> i(3);
    std::ostringstream os;
    EXPECT_EQ(&i.print(os), &os);
}

// --- structs ----------------------------------------------------------------

TEST(ScalarStruct, ReadsInFileOrderAndPrintsInNameOrder) {
    auto def = b_then_a();
    ByteWriter data;
    data.i32(2).i32(1);  // b = 2, a = 1
    int64_t consumed = 0;
    auto s = read_struct(*def, data.bytes(), &consumed);
    EXPECT_EQ(consumed, 8);
    EXPECT_EQ(s->to_string(), "Struct((a,1)(b,2))");
    EXPECT_EQ(printed(*s), "Struct((a,1)(b,2))");
    // A struct does not throw here as a complex value does: both conversions give -1. The -1.0 is
    // the struct's own answer, since the base class gives 0.0, as BaseOperations shows.
    EXPECT_EQ(s->to_int(), -1);
    EXPECT_EQ(s->to_double(), -1.0);
    auto* typed = dynamic_cast<PSFScalarT<Struct>*>(s.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->value.definition, def->get_struct_def());
    EXPECT_EQ(s->value_ptr(), &typed->value);
}

TEST(ScalarStruct, EmptyNestedAndShadowedMembers) {
    auto empty = struct_type([](ByteWriter&) {});
    int64_t consumed = -1;
    EXPECT_EQ(read_struct(*empty, "", &consumed)->to_string(), "Struct()");
    EXPECT_EQ(consumed, 0);

    auto nested = struct_type([](ByteWriter& w) {
        member_def(w, 10, "z", psftest::DT_DOUBLE);
        // member_def cannot write this member, because a struct needs a member list of its own,
        // closed by the 18 below; struct_type adds the 18 that closes the outer list.
        w.i32(16).i32(11).str("in").i32(0).i32(psftest::DT_STRUCT);
        member_def(w, 12, "y", psftest::DT_INT8);
        member_def(w, 13, "c", psftest::DT_COMPLEX);
        w.i32(18);
    });
    ByteWriter data;
    // 8 bytes for z, a word of 4 for y and 16 for c make the 28 checked below. The text sorts the
    // names on both levels, in before z and then c before y, and 66 prints as B.
    data.f64(0.5).i8word(66).c128(1.0, 2.0);
    auto s = read_struct(*nested, data.bytes(), &consumed);
    EXPECT_EQ(consumed, 8 + 4 + 16);
    EXPECT_EQ(s->to_string(), "Struct((in,Struct((c,(1,2))(y,B)))(z,0.5))");

    // Two members of one name: both are kept at their places; the views by
    // name (the text, find) see the later one.
    auto twice = struct_type([](ByteWriter& w) {
        member_def(w, 10, "m", psftest::DT_INT32);
        member_def(w, 11, "m", psftest::DT_DOUBLE);
    });
    ByteWriter both;
    both.i32(7).f64(2.5);
    s = read_struct(*twice, both.bytes(), &consumed);
    EXPECT_EQ(consumed, 12);
    EXPECT_EQ(s->to_string(), "Struct((m,2.5))");
    const Struct& value = dynamic_cast<PSFScalarT<Struct>&>(*s).value;
    ASSERT_EQ(value.members.size(), 2u);
    EXPECT_EQ(value.members[0]->to_string(), "7");
    EXPECT_EQ(value.members[1]->to_string(), "2.5");
    EXPECT_EQ(value.name_of(0), "m");
    EXPECT_EQ(value.find("m"), value.members[1].get());
    EXPECT_EQ(value.find("x"), nullptr);
    // The copy has to go through the member list by position; copying by name would find the
    // second m twice and lose the 7.
    Struct copy(value);
    ASSERT_EQ(copy.members.size(), 2u);
    EXPECT_EQ(copy.members[0]->to_string(), "7");
}

TEST(ScalarStruct, ShortDataKeepsTheMembersReadSoFar) {
    auto def = b_then_a();
    ByteWriter data;
    data.i32(2).raw({0, 0});  // b complete, a cut
    // Held here and not read through read_struct, which would destroy the scalar when the
    // exception passes through it.
    std::unique_ptr<PSFScalar> s(def->new_scalar());
    EXPECT_THROW(read_scalar(*s, at(data.bytes().data(), data.bytes().data() + data.size())),
                 InvalidFileError);
    // Whatever is stored is owned by the struct (the leak checker watches).
    const Struct& value = dynamic_cast<PSFScalarT<Struct>&>(*s).value;
    ASSERT_EQ(value.members.size(), 2u);
    ASSERT_NE(value.find("b"), nullptr);
    EXPECT_EQ(value.find("b")->to_int(), 2);
}

TEST(ScalarStruct, ClonesAreIndependentInEitherOrderOfDeletion) {
    auto def = b_then_a();
    ByteWriter data;
    data.i32(2).i32(1);
    int64_t consumed = 0;
    // Each pass deletes one of the two first and then prints the other; a member shared between
    // them would be gone by then, or be deleted twice.
    for (bool delete_source_first : {true, false}) {
        std::unique_ptr<PSFScalar> source = read_struct(*def, data.bytes(), &consumed);
        std::unique_ptr<PSFScalar> copy(source->clone());
        ASSERT_NE(dynamic_cast<PSFScalarT<Struct>*>(copy.get()), nullptr);
        auto& src_members = dynamic_cast<PSFScalarT<Struct>&>(*source).value.members;
        auto& copy_members = dynamic_cast<PSFScalarT<Struct>&>(*copy).value.members;
        EXPECT_NE(src_members[1], copy_members[1]);  // no shared member scalar ("a")
        *static_cast<int*>(copy_members[1]->value_ptr()) = 9;
        EXPECT_EQ(source->to_string(), "Struct((a,1)(b,2))");
        if (delete_source_first) {
            source.reset();
            EXPECT_EQ(copy->to_string(), "Struct((a,9)(b,2))");
        } else {
            copy.reset();
            EXPECT_EQ(source->to_string(), "Struct((a,1)(b,2))");
        }
    }
}

TEST(ScalarStruct, CopyAndAssignmentAreDeep) {
    auto def = b_then_a();
    ByteWriter data;
    data.i32(2).i32(1);
    int64_t consumed = 0;
    auto s = read_struct(*def, data.bytes(), &consumed);
    const Struct& source = dynamic_cast<PSFScalarT<Struct>&>(*s).value;
    Struct copy(source);
    EXPECT_EQ(copy.definition, source.definition);
    EXPECT_NE(copy.find("a"), source.find("a"));

    auto other_def = struct_type([](ByteWriter& w) { member_def(w, 10, "x", psftest::DT_INT32); });
    ByteWriter other_data;
    other_data.i32(5);
    auto t = read_struct(*other_def, other_data.bytes(), &consumed);
    // Starts with content of another type, so the assignment has to release the old member and
    // also replace the definition.
    Struct assigned = dynamic_cast<PSFScalarT<Struct>&>(*t).value;  // has its own member "x"
    assigned = source;                                              // "x" is released
    EXPECT_EQ(assigned.members.size(), 2u);
    EXPECT_EQ(assigned.definition, def->get_struct_def());
    // An assignment that released its members before copying would have nothing left to copy here.
    assigned = assigned;  // self-assignment keeps the members
    EXPECT_EQ(PSFScalarT<Struct>(assigned).to_string(), "Struct((a,1)(b,2))");
    // From here on source refers to a destroyed object; only the copies may be used.
    s.reset();
    EXPECT_EQ(assigned.find("b")->to_int(), 2);
}

// --- clones of every kind ---------------------------------------------------

TEST(ScalarClone, SameTypeSameValueNewObject) {
    std::vector<std::unique_ptr<PSFScalar>> originals;
    originals.emplace_back(new PSFScalarT<signed char>(static_cast<signed char>(65)));
    originals.emplace_back(new PSFScalarT<int>(-4));
    originals.emplace_back(new PSFScalarT<double>(0.25));
    originals.emplace_back(new PSFScalarT<std::complex<double>>({1.0, -2.0}));
    originals.emplace_back(new PSFScalarT<std::string>(std::string("text")));
    for (const auto& o : originals) {
        std::unique_ptr<PSFScalar> c(o->clone());
        EXPECT_NE(c.get(), o.get());
        // typeid on the dereferenced pointers gives the dynamic type, so a clone of another kind
        // with the same text would be caught.
        EXPECT_EQ(typeid(*c), typeid(*o));
        EXPECT_EQ(c->to_string(), o->to_string());
        EXPECT_NE(c->value_ptr(), o->value_ptr());
    }
    // Empty objects of the kinds without a read value.
    EXPECT_EQ(PSFScalarT<std::complex<double>>().to_string(), "(0,0)");
    EXPECT_EQ(PSFScalarT<std::string>().to_string(), "");
    EXPECT_EQ(PSFScalarT<Struct>().to_string(), "Struct()");
}

TEST(ScalarDefaults, BaseOperations) {
    // Overrides print, to_string, value_ptr and clone and leaves to_int() and to_double() to the
    // base class, so the two checks below see the defaults, -1 and 0.0.
    struct Bare : PSFScalar {
        std::ostream& print(std::ostream& os) const override { return os; }
        std::string to_string() const override { return ""; }
        void* value_ptr() override { return nullptr; }
        std::unique_ptr<PSFScalar> clone() const override { return std::make_unique<Bare>(); }
    } bare;
    EXPECT_EQ(bare.to_int(), -1);
    EXPECT_EQ(bare.to_double(), 0.0);
    // Needs a virtual destructor in PSFBase: without it, deleting a Bare through that pointer
    // would be undefined behaviour.
    std::unique_ptr<PSFBase> through_base(bare.clone());  // deleted through the root class
}
