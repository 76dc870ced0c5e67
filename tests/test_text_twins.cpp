// Twins: one fixture written by our writer in binary and in text. Both are
// read through the facade, and every query must answer the same, values bit
// for bit (the text carries 17 significant digits).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/describe.h"
#include "psf/io/form.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/model/visit.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"

using namespace psftest;
using psf::PSFReader;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Exact text of a double: its bits.
std::string bits(double d) {
    // The bits are compared because == would not do: it holds for 0.0 and -0.0 and fails for two
    // equal NaNs. As bits, -0.0 gives "8000000000000000" and 0.0 gives "0". The memcpy is the
    // defined way to read them and needs a double of 64 bits.
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    std::ostringstream os;
    os << std::hex << u;
    return os.str();
}

// Declared ahead because the two call each other: render_value() renders the members of structs
// and the items of arrays through this function.
std::string render(const psf::PSFScalar& s);

// Turns a value into text that is equal only for equal kind and content. The prefix of each branch
// keeps kinds apart, and `if constexpr` drops the other branches, so that members such as
// name_of() are needed only for the type that has them.
template <typename T>
std::string render_value(const T& v) {
    if constexpr (std::is_same_v<T, double>) {
        return "d:" + bits(v);
    } else if constexpr (std::is_same_v<T, std::complex<double>>) {
        return "c:" + bits(v.real()) + "," + bits(v.imag());
    } else if constexpr (std::is_same_v<T, psf::Struct>) {
        // Names and values are written in member order, so a swapped or renamed member shows as a
        // difference, at any depth.
        std::string out = "s{";
        for (size_t k = 0; k < v.members.size(); ++k) out += v.name_of(k) + "=" + render(*v.members[k]) + ";";
        return out + "}";
    } else if constexpr (std::is_same_v<T, psf::Array>) {
        // Goes through item(), which gives an element as a scalar however the array stores it, so
        // one loop serves all storages.
        std::string out = "a[";
        for (size_t i = 0; i < v.size(); ++i) out += render(*v.item(i)) + ";";
        return out + "]";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "t:" + v;
    } else {
        // Types without a branch above are written as an int. The type's name in front keeps an
        // int8 of 5 from matching an int32 of 5, and the conversion makes a byte print as a
        // number. The name differs between compilers, but both sides are rendered by the same
        // program.
        return std::string(typeid(T).name()) + ":" + std::to_string(int(v));
    }
}

std::string render(const psf::PSFScalar& s) {
    // visit() hands the lambda the scalar in its concrete type, and the type of its `value` then
    // picks the branch in render_value().
    return psf::visit(s, [](const auto& typed) { return render_value(typed.value); });
}

std::string render(const psf::PSFVector* v) {
    // A missing vector must not look like an empty one, which renders as its kind and "[]".
    if (!v) return "null";
    return psf::visit(*v, [](const auto& typed) {
        // The kind goes first so that two empty vectors of different kinds still differ.
        std::string out = std::string(psf::kind_name(typed)) + "[";
        for (const auto& e : typed) out += render_value(e) + " ";
        return out + "]";
    });
}

std::string render(const std::map<std::string, psf::PSFScalar*>& props) {
    std::string out;
    // A map is walked in key order, so the order in which a file lists its properties is not
    // compared here.
    for (const auto& p : props) out += p.first + "=" + render(*p.second) + ";";
    return out;
}

std::string render(const psf::DataTypeDef* t) {
    if (!t) return "null";
    // A type is compared by name, kind, units and properties. Its id is not part of the text.
    std::string out = t->get_name() + ":" + psf::kind_name(*t) + ":" + psf::units_of(*t) + ":" +
                      render(t->get_properties().get_property_map()) + "{";
    // Members are types themselves, so nested structs are followed down to their innermost
    // members.
    for (const psf::DataTypeDef* m : psf::struct_members(*t)) out += render(m) + ",";
    return out + "}";
}

// What a query answers, or the exception it throws.
std::string answer(const std::function<std::string()>& query) {
    try {
        // The query runs inside the try, so one that throws becomes an answer like any other and
        // the comparison goes on with the next query.
        return query();
    } catch (const std::exception& e) {
        // typeid on the reference names the exception's actual class, not std::exception. The
        // message is left out, so the two forms must agree on the class of an error but not on its
        // wording.
        return std::string("throws ") + typeid(e).name();
    }
}

// Every query of the facade on both readers, compared one by one.
void expect_same_answers(const PSFReader& a, const PSFReader& b) {
    // Takes the query once and runs it on both readers, so the two sides cannot be asked different
    // things. A mismatch is reported under the label `what`, and the remaining queries still run.
    auto same = [&](const std::string& what, const std::function<std::string(const PSFReader&)>& q) {
        EXPECT_EQ(answer([&] { return q(a); }), answer([&] { return q(b); })) << what;
    };
    // The bar after each name keeps the lists unambiguous: one name "ab" gives "ab|", while "a"
    // and "b" give "a|b|".
    auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names) out += n + "|";
        return out;
    };
    same("header", [](const PSFReader& r) { return render(r.get_header_properties()); });
    same("is_swept", [](const PSFReader& r) { return std::to_string(r.is_swept()); });
    same("nsweeps", [](const PSFReader& r) { return std::to_string(r.get_nsweeps()); });
    same("npoints", [](const PSFReader& r) { return std::to_string(r.get_sweep_npoints()); });
    same("sweep names", [&](const PSFReader& r) { return list(r.get_sweep_param_names()); });
    same("sweep values", [](const PSFReader& r) { return render(r.get_sweep_values().get()); });
    // The names are joined unsorted, so the order of the signals has to agree as well.
    same("signal names", [&](const PSFReader& r) { return list(r.get_signal_names()); });
    same("signal count", [](const PSFReader& r) { return std::to_string(r.get_signal_count()); });
    same("types", [](const PSFReader& r) {
        std::string out;
        for (const psf::DataTypeDef* t : r.get_type_views()) out += render(t) + "|";
        return out;
    });
    // Taking the names from `a` alone is enough, since lists that differ have already been
    // reported by "sweep names".
    for (const std::string& name : a.get_sweep_param_names())
        same("sweep type " + name, [&](const PSFReader& r) { return render(r.get_sweep_param_type(name)); });
    std::vector<std::string> names = a.get_signal_names();
    // Each query by name is also asked for a name neither file holds, so that what they do for an
    // unknown signal is compared too.
    names.push_back("no such name");
    // The queries are asked of swept and non-swept files alike. Where one does not apply, the
    // twins must still agree, be it on a null, an empty answer or an exception.
    for (const std::string& name : names) {
        same("signal type " + name, [&](const PSFReader& r) { return render(r.get_signal_type(name)); });
        same("signal value " + name, [&](const PSFReader& r) {
            const psf::PSFScalar* s = r.get_signal_value(name);
            return s ? render(*s) : "null";
        });
        same("signal properties " + name,
             [&](const PSFReader& r) { return render(r.get_signal_properties(name)); });
        same("trace type " + name, [&](const PSFReader& r) { return render(r.get_trace_type(name)); });
        same("trace properties " + name,
             [&](const PSFReader& r) { return render(r.get_trace_properties(name)); });
        same("vector " + name, [&](const PSFReader& r) { return render(r.get_signal_vector(name).get()); });
    }
    // Takes the unknown name out again before the queries for many names. An exception for it
    // would become the whole answer and hide the vectors of the real names. The lambdas below hold
    // `names` by reference, so this has to come first.
    names.pop_back();
    // Asks for the vectors together, after the loop has asked for each alone, and keeps them in
    // the order requested.
    same("vectors", [&](const PSFReader& r) {
        std::string out;
        for (const auto& v : r.get_signal_vectors(names)) out += render(v.get()) + "|";
        return out;
    });
    same("ends", [&](const PSFReader& r) {
        std::string out;
        for (const auto& v : r.get_signal_ends(names)) out += render(v.get()) + "|";
        return out;
    });
    same("visit", [](const PSFReader& r) {
        std::string out;
        // Type, value and properties may each be absent in an entry and are then written as
        // "null". The entries are joined in the order of the walk, so the order is compared as
        // well.
        r.visit_signals([&](const psf::SignalEntry& e) {
            out += e.name + ":" + render(e.type) + ":" + (e.value ? render(*e.value) : "null") + ":" +
                   (e.properties ? render(*e.properties) : "null") + "|";
        });
        return out;
    });
}

// A file without a sweep that puts the doubles hardest to carry through text beside complex,
// integer, byte and nested struct values.
PsfBuilder nonswept() {
    PsfBuilder b;
    // The header mixes integers, a string and a double, so the kind of each property is compared
    // along with its value.
    b.header({{"PSF sweeps", 0}, {"PSFversion", "1.00"}, {"tolerance.relative", 1e-4}, {"count", 3}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}, {"key", "node"}, {"tolerance", 1e-6}});
    b.type(2, "I", DT_COMPLEX, {{"units", "A"}});
    b.type(3, "n", DT_INT32);
    b.type(4, "b", DT_INT8);
    b.struct_type(5, "mos",
                  {member(20, "vth", DT_DOUBLE, {{"units", "V"}}), member(21, "region", DT_INT32),
                   struct_member(22, "inner", {member(23, "x", DT_DOUBLE), member(24, "y", DT_INT8)})},
                  {{"key", "inst"}});
    // The quotes and the backslash have to be escaped in the text form and come back as single
    // characters. The backslash at the end stands right before the closing quote.
    b.value("out", 1, 1.5, {{"note", "a \"quoted\" text\\"}});
    // The smallest positive double; a reader that flushed it to zero would give other bits.
    b.value("tiny", 1, 4.9406564584124654e-324);
    b.value("neg0", 1, -0.0);
    b.value("inf", 1, -kInf);
    b.value("nan", 1, kNaN);
    // 0.1 has no exact binary form, so too few digits in the text would read back as a
    // neighbouring double.
    b.value("tenth", 1, 0.1);
    // The largest finite double: rounding its text upwards would leave the range.
    b.value("big", 1, 1.7976931348623157e308);
    b.value("cur", 2, std::complex<double>(-2.99164e-11, 1.0 / 3));
    // Written as a difference because 2147483648 does not fit an int, so its negation would not be
    // an int either. The result is the lowest int32.
    b.value("count", 3, -2147483647 - 1);
    b.value("byte", 4, 200);  // the binary form keeps the byte: -56
    // The braces follow the type: 0.45 for "vth", 3 for "region", then the members "x" and "y" of
    // "inner". -128 is the lowest value of an int8.
    b.value("m1", 5, {0.45, 3, {1e-300, -128}}, {{"model", "nch"}, {"w", 2e-6}});
    b.value("out", 1, 2.5);  // a name given twice: the later value answers
    return b;
}

PsfBuilder swept_simple() {
    PsfBuilder s;
    // The count of points has to match the loop below.
    s.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"analysis type", "tran"}});
    s.type(1, "time", DT_DOUBLE, {{"key", "sweep"}, {"units", "s"}});
    s.type(2, "V", DT_DOUBLE, {{"key", "node"}, {"units", "V"}});
    // The binary layout needs a "key" on every trace's type.
    s.type(3, "I", DT_COMPLEX, {{"units", "A"}, {"key", "branch"}});
    s.struct_type(4, "res", {member(20, "rn", DT_DOUBLE), member(21, "total", DT_DOUBLE)}, {{"key", "inst"}});
    s.type(5, "k", DT_INT32, {{"key", "count"}});
    s.sweep(10, "time", 1, {{"grid", 3}});
    s.trace(11, "out", 2, {{"plot", 0}});
    s.trace(12, "time", 2);  // a trace named as the parameter
    // The members of the group have types of their own, complex for "b0" and int32 for "b1", and
    // take their places in each point as if they were plain traces.
    s.group(13, "bus", {{14, "b0", 3}, {15, "b1", 5}});
    s.trace(16, "rl", 4);
    for (int i = 0; i < 3; ++i) {
        // The added third keeps the sweep values from having a short decimal form, the first one
        // included, so all of them depend on the digits written.
        const double t = i * 1e-9 + 1e-10 / 3;
        // Five values for "out", "time", "b0", "b1" and "rl", in that order. "b1" runs through -5,
        // 2 and 9, and the second member of "rl" is a NaN in each point.
        s.point(t, {std::sin(t) * 1e9, -t, std::complex<double>(t, 1 / (t + 1)), i * 7 - 5, {t / 3, kNaN}});
    }
    return s;
}

// The same kind of data laid out in blocks. Three points are split into a block of two and a block
// of one, so the last block is shorter than the first.
PsfBuilder swept_windowed() {
    PsfBuilder w;
    // The window size stands here and again in the call of windowed(); the two must stay equal.
    w.header({{"PSF sweeps", 1}, {"PSF sweep points", 3}, {"PSF window size", 32}, {"PSF traces", 2}});
    w.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    w.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    w.sweep(10, "time", 1);
    w.group(20, "all", {{21, "a", 2}, {22, "b", 2}});
    w.windowed(32, 4);
    // The sweep values of the block come first, then one list for each trace. Over both blocks "a"
    // is 10/3, 11, 12 and "b" is 20, 21, 22/7.
    w.block({0.0, 1.0}, {{10.0 / 3, 11.0}, {20.0, 21.0}});
    w.block({2.0}, {{12.0}, {22.0 / 7}});
    return w;
}

}  // namespace

// Both files come from one builder, so any difference lies in how a form is written or read and
// not in the data.
TEST(TextTwins, EveryQueryAnswersAsForTheBinaryTwin) {
    const struct {
        const char* name;
        PsfBuilder builder;
    } cases[] = {{"nonswept", nonswept()}, {"simple", swept_simple()}, {"windowed", swept_windowed()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<PSFReader> binary = PSFReader::open_any("twin.psf", c.builder.build());
        const std::unique_ptr<PSFReader> text = PSFReader::open_any("twin.txt", c.builder.text());
        // Checked before the comparison: if both files opened in the same form, equal answers
        // would say nothing about the other.
        EXPECT_STREQ(binary->get_form(), "binary");
        EXPECT_STREQ(text->get_form(), "text");
        expect_same_answers(*binary, *text);
        // Only the tokens count: CR LF line ends and tabs read the same.
        std::string crlf;
        // Each line feed becomes CR LF and a tab, which also indents the next line. This is
        // harmless to the values only as long as no string in the fixtures holds a line feed. Both
        // branches are strings because ?: needs one common type.
        for (char ch : c.builder.text()) crlf += ch == '\n' ? std::string("\r\n\t") : std::string(1, ch);
        expect_same_answers(*binary, *PSFReader::open_any("twin.txt", std::move(crlf)));
    }
}

// Covers what the built twins above do not hold: string members, arrays and single floats, and
// values spread over several lines.
TEST(TextTwins, TheTextFormsOwnKindsHaveTheirNamesAndValues) {
    // The index of a results directory: a struct of strings and an array of
    // strings, as the simulator writes it.
    const std::string log =
        "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n"
        "\"analysisInst\" STRUCT(\n\"analysisType\" STRING *\n\"dataFile\" STRING *\n\"format\" STRING *\n"
        "\"parent\" STRING *\n\"sweepVariable\" ARRAY ( * ) STRING *\n\"description\" STRING *\n)\n"
        "\"s\" FLOAT SINGLE\n"
        "VALUE\n"
        "\"ac1-ac\" \"analysisInst\" (\n\"ac\"\n\"ac1.ac\"\n\"PSF\"\n\"\"\n(\"freq\")\n"
        "\"AC Analysis `ac1': freq = (100 kHz -> 10 GHz)\"\n) PROP(\n\"data_type\" \"swept_scalar\"\n)\n"
        "\"dc1\" \"analysisInst\" (\"dc\" \"dc1.dc\" \"PSF\" \"ac1-ac\" () \"DC\")\n"
        "\"gain\" \"s\" 0.5\n"
        "END\n";
    const std::unique_ptr<PSFReader> r = PSFReader::open_any("logFile", std::string(log));
    // Only \" and \\ are escapes; every other byte of a string stands as it is.
    const auto escapes = PSFReader::open_any("e.txt", std::string("HEADER \"a\" \"x\\\"y\\\\z\\n\" END"));
    // The file holds `x\"y\\z\n`. The first two escapes lose their backslash, while the backslash
    // and the n at the end stay two characters and do not become a line feed.
    EXPECT_EQ(escapes->get_header_properties().at("a")->to_string(), "x\"y\\z\\n");
    EXPECT_STREQ(r->get_form(), "text");
    EXPECT_FALSE(r->is_swept());
    EXPECT_EQ(r->get_signal_names(), (std::vector<std::string>{"ac1-ac", "dc1", "gain"}));
    const psf::DataTypeDef* inst = r->get_signal_type("ac1-ac");
    ASSERT_NE(inst, nullptr);
    EXPECT_STREQ(psf::kind_name(*inst), "struct");
    std::vector<std::string> kinds;
    // The members come in the order of their declaration, which the comparison below relies on.
    for (const psf::DataTypeDef* m : psf::struct_members(*inst))
        kinds.push_back(m->get_name() + " " + psf::kind_name(*m));
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"analysisType string", "dataFile string", "format string",
                                        "parent string", "sweepVariable array", "description string"}));
    // Index 4 is "sweepVariable". The kind of an array says nothing about its elements, so the
    // element type is checked separately.
    EXPECT_STREQ(psf::kind_name(*psf::struct_members(*inst)[4]->get_element_def()), "string");
    EXPECT_STREQ(psf::kind_name(*r->get_signal_type("gain")), "single");
    // 0.5 is exact in single and in double precision, so == is enough here.
    EXPECT_EQ(r->get_signal_value("gain")->to_double(), 0.5);

    // The cast is to a reference: if the value were no struct, it would throw std::bad_cast and
    // fail the test instead of giving a null to check.
    const auto& value =
        dynamic_cast<const psf::PSFScalarT<psf::Struct>&>(*r->get_signal_value("ac1-ac")).value;
    EXPECT_EQ(value.find("dataFile")->to_string(), "ac1.ac");
    // An empty string is a value of its own and takes its place among the members; dropping it
    // would shift those behind it.
    EXPECT_EQ(value.find("parent")->to_string(), "");
    EXPECT_EQ(value.find("description")->to_string(), "AC Analysis `ac1': freq = (100 kHz -> 10 GHz)");
    const auto& sweep_vars = dynamic_cast<const psf::PSFScalarT<psf::Array>&>(*value.find("sweepVariable"));
    ASSERT_EQ(sweep_vars.value.size(), 1u);
    EXPECT_EQ(sweep_vars.value.item(0)->to_string(), "freq");
    EXPECT_EQ(r->get_signal_properties("ac1-ac").at("data_type")->to_string(), "swept_scalar");
    const auto& dc = dynamic_cast<const psf::PSFScalarT<psf::Struct>&>(*r->get_signal_value("dc1")).value;
    // `()` is an array without elements, not a missing member, so the cast has to succeed before
    // the size is looked at.
    EXPECT_TRUE(dynamic_cast<const psf::PSFScalarT<psf::Array>&>(*dc.find("sweepVariable")).value.size() ==
                0);
    // The record before this one has properties. They must not carry over to a record that has
    // none.
    EXPECT_TRUE(r->get_signal_properties("dc1").empty());
}

// Each spelling is read twice, once as a value of a non-swept file and once as a sweep value,
// because the two are parsed by different code.
TEST(TextTwins, NumbersReadAsTheSimulatorWritesThem) {
    // Seen forms, and the lenient ones: inf and nan in any case, a sign for inf.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"2", 2.0},
        {"27.0000", 27.0},
        {"0.000100000", 0.0001},
        {"100000.", 100000.0},
        {"1.00000e+10", 1e10},
        {"-2.99164e-11", -2.99164e-11},
        {"9.000000000000000e-01", 0.9},
        {"+5", 5.0},
        {"1e-400", 0.0},  // below the smallest double: its nearest double
        {"inf", kInf},
        {"-INF", -kInf},
        {"+Inf", kInf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text =
            std::string("HEADER\nTYPE \"t\" FLOAT DOUBLE\nVALUE \"x\" \"t\" ") + c.text + "\nEND\n";
        const auto r = PSFReader::open_any("n.txt", std::string(text));
        const double got = r->get_signal_value("x")->to_double();
        // Compared as bits, so that a result off by the last digit or by the sign of a zero fails.
        EXPECT_EQ(bits(got), bits(c.value));
        // The same in the point records of a swept file, which take numbers
        // by a path of their own.
        const std::string swept =
            std::string("HEADER\nTYPE \"t\" FLOAT DOUBLE\nSWEEP \"p\" \"t\"\nVALUE \"p\" ") + c.text +
            "\nEND\n";
        // The elements are copied into a vector of their own, so they outlast the reader and the
        // sweep vector, which both end with this statement.
        const auto values = testsupport::elements<double>(
            PSFReader::open_any("s.txt", std::string(swept))->get_sweep_values().get());
        // Stops the test before the access below if the record gave no point or more than one.
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(bits(values[0]), bits(c.value));
    }
    // NaN in any case and with either sign, as printf writes it ("-nan" for
    // a NaN whose sign bit is set, which the value keeps).
    const struct {
        const char* text;
        bool negative;
    } nans[] = {{"nan", false}, {"NaN", false},  {"NAN", false},
                {"-nan", true}, {"+nan", false}, {"-NaN", true}};
    for (const auto& c : nans) {
        SCOPED_TRACE(c.text);
        const std::string text =
            std::string("HEADER\nTYPE \"t\" FLOAT DOUBLE\nVALUE \"x\" \"t\" ") + c.text + "\nEND\n";
        const double got =
            PSFReader::open_any("n.txt", std::string(text))->get_signal_value("x")->to_double();
        // A NaN equals nothing, not even itself, so it is asked for with isnan() and its sign with
        // signbit().
        EXPECT_TRUE(std::isnan(got));
        EXPECT_EQ(std::signbit(got), c.negative);
        const std::string swept =
            std::string("HEADER\nTYPE \"t\" FLOAT DOUBLE\nSWEEP \"p\" \"t\"\nVALUE \"p\" ") + c.text +
            "\nEND\n";
        const auto values = testsupport::elements<double>(
            PSFReader::open_any("s.txt", std::string(swept))->get_sweep_values().get());
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(std::isnan(values[0]));
    }
    // The limits of the integer kinds are values; integers of header and
    // properties are int32, beyond that doubles.
    const std::string ints =
        "HEADER \"big\" 3000000000 \"small\" -7\nTYPE \"b\" INT BYTE \"l\" INT LONG\n"
        "VALUE \"b1\" \"b\" -128 \"b2\" \"b\" 127 \"l1\" \"l\" -2147483648 \"l2\" \"l\" 2147483647\nEND";
    const auto r = PSFReader::open_any("i.txt", std::string(ints));
    // -128 and 127 are the ends of a byte, and the two values after them those of an int32; a
    // limit wrong by one would turn them into errors.
    EXPECT_EQ(r->get_signal_value("b1")->to_int(), -128);
    EXPECT_EQ(r->get_signal_value("b2")->to_int(), 127);
    EXPECT_EQ(r->get_signal_value("l1")->to_int(), INT32_MIN);
    EXPECT_EQ(r->get_signal_value("l2")->to_int(), INT32_MAX);
    EXPECT_STREQ(psf::kind_name(*r->get_header_properties().at("small")), "int32");
    // 3000000000 is above 2147483647, so it becomes a double instead of an error or a wrapped
    // integer. A header entry declares no type, so the number alone decides. A double holds 3e9
    // exactly.
    EXPECT_STREQ(psf::kind_name(*r->get_header_properties().at("big")), "double");
    EXPECT_EQ(r->get_header_properties().at("big")->to_double(), 3e9);
}

TEST(TextTwins, FormIsToldByTheFirstToken) {
    const PsfBuilder b = nonswept();
    // Asks form_of() about the bytes alone, without opening them, so that inputs which are no
    // complete file can be tried as well.
    const auto is_text = [](const std::string& bytes) {
        return psf::form_of(bytes.data(), bytes.size()) == psf::Form::Text;
    };
    // Whitespace before HEADER is no token, nor is a UTF-8 byte-order mark
    // that an editor put first.
    EXPECT_STREQ(PSFReader::open_any("t", std::string(" \r\n\tHEADER\nEND"))->get_form(), "text");
    EXPECT_TRUE(is_text("\xEF\xBB\xBFHEADER\n"));
    {
        const auto r = PSFReader::open_any("m", std::string("\xEF\xBB\xBFHEADER\n\"a\" \"b\"\nEND\n"));
        EXPECT_STREQ(r->get_form(), "text");
        EXPECT_EQ(r->get_header_properties().at("a")->to_string(), "b");
        // Columns count from after the mark.
        try {
            PSFReader::open_any("m", std::string("\xEF\xBB\xBF"
                                                 "HEADER ("));
            ADD_FAILURE() << "opened";
        } catch (const psf::InvalidFileError& e) {
            // HEADER takes columns 1 to 6 and the bracket is at column 8. Had the three bytes of
            // the mark been counted, it would be column 11.
            EXPECT_STREQ(
                e.what(),
                "Invalid PSF text File: m:1:8: expected an entry or TYPE, SWEEP, VALUE or END, found '('");
        }
    }
    // A mark alone, or one in the middle, decides nothing.
    EXPECT_FALSE(is_text("\xEF\xBB\xBF"));
    // Here a space comes before the mark, so the mark no longer stands at the start and is not
    // skipped.
    EXPECT_FALSE(is_text(" \xEF\xBB\xBFHEADER\n"));
    EXPECT_STREQ(PSFReader::open_any("b", b.build())->get_form(), "binary");
    // Not the word HEADER: the binary reader's error, as before.
    for (const char* head : {"HEADERS\nEND", "header\nEND", "\"HEADER\"", ""}) {
        SCOPED_TRACE(head);
        try {
            PSFReader::open_any("x", std::string(head));
            ADD_FAILURE() << "opened";
        } catch (const psf::InvalidFileError& e) {
            // A longer word, lower case, a quoted word and an empty input all miss the exact
            // token. The message therefore has neither a file name nor a place, unlike the errors
            // of the text form.
            EXPECT_STREQ(e.what(), "Invalid PSF binary File");
        }
    }
    // The constructor the exports use reads binary only.
    EXPECT_THROW(PSFReader("t", std::string("HEADER\nEND\n")), psf::InvalidFileError);
}

// An array keeps its numbers and strings in one vector of their type, and
// its structs and arrays as scalars: every kind answers as its elements'
// scalars would, through the queries, a copy and the walk that decodes for
// its call only.
TEST(TextTwins, ArraysOfEveryElementKindAnswerAsTheirElements) {
    const struct {
        const char* element;  // the element's TYPE-SPEC
        const char* value;
        const char* printed;  // the plain dump's notation
        // Numbers and strings each have a storage of their own, while structs and nested arrays
        // share Items. A single float is kept among the Reals, so its elements answer as "double".
        psf::Array::Storage storage;
        size_t size;
        // Left empty for the array without elements, where the loop over the items never runs.
        const char* kind;  // of each element
    } cases[] = {
        // An unsigned NaN: the sign a NaN prints with is the C library's
        // (glibc writes "-nan", mingw-w64's "nan").
        {"FLOAT DOUBLE", "(1 -2.5e-3 inf nan 100000.)", "(1 -0.0025 inf nan 100000)", psf::Array::Reals, 5,
         "double"},
        {"FLOAT SINGLE", "(0.5)", "(0.5)", psf::Array::Reals, 1, "double"},
        {"INT LONG", "(1 -2147483648)", "(1 -2147483648)", psf::Array::Ints, 2, "int32"},
        {"INT BYTE", "(65 66)", "(A B)", psf::Array::Bytes, 2, "int8"},  // an int8 prints as its character
        {"COMPLEX DOUBLE", "((1 2) (3 -4))", "((1,2) (3,-4))", psf::Array::Complexes, 2, "complex"},
        {"STRING *", "(\"a b\" \"\" \"c\\\"d\")", "(a b  c\"d)", psf::Array::Strings, 3, "string"},
        {"STRUCT( \"x\" FLOAT DOUBLE \"n\" INT LONG )", "((1 2) (3 4))",
         "(Struct((n,2)(x,1)) Struct((n,4)(x,3)))", psf::Array::Items, 2, "struct"},
        {"ARRAY ( * ) INT LONG", "((1 2) ())", "((1 2) ())", psf::Array::Items, 2, "array"},
        {"FLOAT DOUBLE", "( )", "()", psf::Array::Reals, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.value);
        // The same value is written twice, with a property for "v" and without one for "w", so
        // that a property left over from the first record would show in the second.
        const std::string text = std::string("HEADER\nTYPE\n\"a\" ARRAY ( * ) ") + c.element +
                                 "\nVALUE\n\"v\" \"a\" " + c.value + " PROP( \"p\" 1 )\n\"w\" \"a\" " +
                                 c.value + "\nEND\n";
        const auto r = PSFReader::open_any("a.txt", std::string(text));
        std::vector<std::string> walked;
        r->visit_signals_once([&](const psf::SignalEntry& e) {
            // Turned into text inside the callback, because the value is decoded for this call
            // only and must not be kept beyond it.
            walked.push_back(e.name + "=" + e.value->to_string() + ";" +
                             std::to_string(e.properties->size()));
        });
        EXPECT_EQ(walked, (std::vector<std::string>{std::string("v=") + c.printed + ";1",
                                                    std::string("w=") + c.printed + ";0"}));
        const auto* value = dynamic_cast<const psf::PSFScalarT<psf::Array>*>(r->get_signal_value("v"));
        ASSERT_NE(value, nullptr);
        const psf::Array& a = value->value;
        EXPECT_EQ(a.storage, c.storage);
        ASSERT_EQ(a.size(), c.size);
        EXPECT_EQ(value->to_string(), c.printed);
        // A clone and, below, a scalar built from a copied array must print like the original, so
        // a copy that lost its storage or its elements would show.
        EXPECT_EQ(value->clone()->to_string(), c.printed);
        EXPECT_EQ(psf::PSFScalarT<psf::Array>(psf::Array(a)).to_string(), c.printed);
        std::string items = "(";
        // Rebuilds the printed form from single items. For the bytes 65 and 66 it goes from "(A"
        // to "(A B" and gets its closing bracket in the comparison, so item() and to_string() must
        // agree on each element.
        for (size_t i = 0; i < a.size(); ++i) {
            const std::unique_ptr<psf::PSFScalar> item = a.item(i);
            EXPECT_STREQ(psf::kind_name(*item), c.kind);
            items += (i ? " " : "") + item->to_string();
        }
        EXPECT_EQ(items + ")", c.printed);
        EXPECT_EQ(r->get_signal_properties("v").at("p")->to_int(), 1);
        EXPECT_TRUE(r->get_signal_properties("w").empty());
    }
}

// A struct trace is kept as one vector per member that is no struct (at any
// depth); the queries give the structs back, member for member.
TEST(TextTwins, StructTracesOfNestedAndMixedMembersReadBackWhole) {
    // "dev" comes apart into four vectors: "c", "in.n", "in.b" and "x". The empty struct "e" adds
    // none, yet it has to reappear in each point.
    const std::string text =
        "HEADER\nTYPE\n\"t\" FLOAT DOUBLE\n"
        "\"dev\" STRUCT( \"c\" COMPLEX DOUBLE \"in\" STRUCT( \"n\" INT LONG \"b\" INT BYTE ) \"x\" FLOAT "
        "DOUBLE "
        "\"e\" STRUCT( ) )\n"
        "SWEEP \"t\" \"t\"\nTRACE \"d\" \"dev\"\nVALUE\n"
        "\"t\" 0 \"d\" ((1 2) (3 65) 0.5 ())\n\"t\" 1 \"d\" ((5 -6) (-7 66) 1.5 ())\n"
        "\"t\" 2 \"d\" ((9 10) (11 67) nan ())\nEND\n";
    const auto r = PSFReader::open_any("s.txt", std::string(text));
    const std::unique_ptr<psf::PSFVector> all = r->get_signal_vector("d");
    const auto* structs = dynamic_cast<const psf::PSFVectorT<psf::Struct>*>(all.get());
    ASSERT_NE(structs, nullptr);
    std::vector<std::string> points;
    // A struct prints its members sorted by name, so "e" comes before "in" and "b" before "n",
    // although they are declared the other way round. The bytes 65 to 67 print as A to C.
    for (const psf::Struct& s : *structs) points.push_back(psf::PSFScalarT<psf::Struct>(s).to_string());
    EXPECT_EQ(points,
              (std::vector<std::string>{"Struct((c,(1,2))(e,Struct())(in,Struct((b,A)(n,3)))(x,0.5))",
                                        "Struct((c,(5,-6))(e,Struct())(in,Struct((b,B)(n,-7)))(x,1.5))",
                                        "Struct((c,(9,10))(e,Struct())(in,Struct((b,C)(n,11)))(x,nan))"}));
    // Each value knows its definition, as a binary file's do.
    EXPECT_EQ((*structs)[1].definition, r->get_trace_type("d")->get_struct_def());
    // Looks at a point in the middle, so a nested struct has to be put together from the right row
    // of each vector and not just from the first.
    EXPECT_EQ((*structs)[1].find("in")->to_string(), "Struct((b,B)(n,-7))");
    // The ends are the first and the last point.
    const auto ends = r->get_signal_ends({"d"});
    // The result has one vector for each name asked for, here a single one holding two points.
    // They are compared with the first and the third of the full read.
    const auto* two = dynamic_cast<const psf::PSFVectorT<psf::Struct>*>(ends.at(0).get());
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ(psf::PSFScalarT<psf::Struct>((*two)[0]).to_string(), points[0]);
    EXPECT_EQ(psf::PSFScalarT<psf::Struct>((*two)[1]).to_string(), points[2]);
    // A member that does not parse names its path.
    const std::string bad = std::string(text).replace(text.find("(3 65)"), 6, "(3 x)");
    try {
        // The edit puts the word x where the byte "b" of the first point belongs.
        PSFReader::open_any("s.txt", std::string(bad));
        ADD_FAILURE() << "opened";
    } catch (const psf::InvalidFileError& e) {
        // The path leads from the trace "d" through the member "in" to "b". Only this part of the
        // message is looked for; its line and column are left open.
        EXPECT_NE(std::string(e.what()).find("expected an integer for \"d.in.b\""), std::string::npos)
            << e.what();
    }
}
