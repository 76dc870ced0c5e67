// The words and selections the front-ends share: kinds, units, struct
// members in file order and shell-style patterns.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"

using namespace psf;
using psftest::ac_units_on_reference;
using psftest::DT_DOUBLE;
using psftest::PsfBuilder;

// An id outside the known types, 7 here, yields the word "unknown" instead of an exception, unlike
// the factories of a type definition, which throw UnknownType for it.
TEST(Describe, KindNames) {
    const std::pair<int32_t, const char*> cases[] = {
        {TYPE_DOUBLE, "double"},   {TYPE_INT32, "int32"},   {TYPE_INT8, "int8"},
        {TYPE_COMPLEX, "complex"}, {TYPE_STRUCT, "struct"}, {7, "unknown"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    for (const auto& c : cases) EXPECT_STREQ(kind_name(c.first), c.second) << c.first;
}

// The kind follows from the class of the value, not its content, so empty vectors and default
// scalars are enough, and a vector gives the same word as a scalar of its element type.
TEST(Describe, KindNamesOfValues) {
    EXPECT_STREQ(kind_name(PSFVectorT<double>()), "double");
    EXPECT_STREQ(kind_name(PSFVectorT<int>()), "int32");
    EXPECT_STREQ(kind_name(PSFVectorT<signed char>()), "int8");
    EXPECT_STREQ(kind_name(PSFVectorT<std::complex<double>>()), "complex");
    EXPECT_STREQ(kind_name(PSFVectorT<Struct>()), "struct");
    EXPECT_STREQ(kind_name(PSFScalarT<double>(1.5)), "double");
    EXPECT_STREQ(kind_name(PSFScalarT<signed char>(1)), "int8");
    EXPECT_STREQ(kind_name(PSFScalarT<Struct>()), "struct");
    // Values of the text form's own kinds.
    EXPECT_STREQ(kind_name(PSFScalarT<std::string>("x")), "string");
    EXPECT_STREQ(kind_name(PSFScalarT<Array>()), "array");
}

// A pattern has to cover the whole name: "x.*.n1" rejects "x.blk.n12" because a 2 is left over. A
// closing bracket directly after the opening one belongs to the set, so "n[]]" matches "n]".
TEST(Describe, GlobMatch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},
        {"*", "xtop.n1", true},
        {"v*", "vout", true},
        {"v*", "out", false},
        {"*out", "vout", true},
        {"*o*t*", "vout", true},
        {"v?ut", "vout", true},
        {"v?ut", "vut", false},
        {"V0:p", "V0:p", true},
        {"V0:p", "V0:n", false},
        {"n[0-9]", "n5", true},
        {"n[0-9]", "nx", false},
        {"n[!0-9]", "nx", true},
        {"n[!0-9]", "n5", false},
        {"n[]]", "n]", true},
        {"a[bc", "a[bc", true},  // an unclosed set is a literal bracket
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"x.*.n1", "x.blk.n1", true},
        {"x.*.n1", "x.blk.n12", false},
        {"**a", "ba", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"", "", true},
        {"", "a", false},
    };
    // The row with five stars has no b in its name, so a matcher that retried every split between
    // the stars would take very long before it answered false.
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// An empty list means no filter. Otherwise one matching pattern is enough: "bx" fails "a*" but
// passes "b*".
TEST(Describe, MatchesAnyOfNoPatternsSelectsAll) {
    EXPECT_TRUE(matches_any({}, "anything"));
    EXPECT_TRUE(matches_any({"a*", "b*"}, "bx"));
    EXPECT_FALSE(matches_any({"a*", "b*"}, "cx"));
}

// Units stored on the typed reference (sweep parameter, trace) or on a
// non-swept value come before the type's; the type's count when the signal
// has none of its own.
TEST(Describe, UnitsOfTheSignalOrParameterComeBeforeTheTypes) {
    const auto swept = testsupport::open_reader(ac_units_on_reference().build());
    const auto& freq = swept->get_sweep_param_properties("freq");
    // ASSERT ends the test here if the key is missing, before at() would throw.
    ASSERT_EQ(freq.count("units"), 1u);
    EXPECT_EQ(freq.at("units")->to_string(), "Hz");
    EXPECT_EQ(units_of(*swept->get_sweep_param_type("freq")), "");  // the type has none
    EXPECT_EQ(units_of(&freq, swept->get_sweep_param_type("freq")), "Hz");
    // The lookup covers sweep parameters only; "out" is a trace of the same file, so it is not
    // found.
    EXPECT_THROW(swept->get_sweep_param_properties("out"), NotFound);

    // The four values pair a type with or without units with a value with or without its own.
    // "both" has V from its type and mV of its own, and mV wins; "none" has neither and gives an
    // empty string.
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    b.type(2, "raw", DT_DOUBLE);
    b.value("typed", 1, 1.0);
    b.value("own", 2, 2.0, {{"units", "K"}});
    b.value("both", 1, 3.0, {{"units", "mV"}});
    b.value("none", 2, 4.0);
    const auto nonswept = testsupport::open_reader(b.build());
    EXPECT_THROW(nonswept->get_sweep_param_properties("typed"), NotFound);  // no sweep section

    struct Case {
        const PSFReader& reader;
        bool swept;
        const char* name;
        const char* units;
    };
    const Case cases[] = {
        {*swept, true, "out", "V"},        {*swept, true, "i", "mA"},        {*nonswept, false, "typed", "V"},
        {*nonswept, false, "own", "K"},    {*nonswept, false, "both", "mV"}, {*nonswept, false, "none", ""},
        {*nonswept, false, "nothing", ""},
    };
    for (const Case& c : cases) {
        // Traces and non-swept values are looked up by different calls. The absent name "nothing"
        // must pass through without an exception and end in empty units.
        const DataTypeDef* type =
            c.swept ? c.reader.get_trace_type(c.name) : c.reader.get_signal_type(c.name);
        EXPECT_EQ(units_of(own_properties(c.reader, c.swept, c.name), type), c.units) << c.name;
    }
    EXPECT_EQ(own_properties(*nonswept, false, "nothing"), nullptr);
    // Both property sources may be null; the result is then null too.
    EXPECT_EQ(property_of(nullptr, nullptr, "units"), nullptr);
}
