// The records of a non-swept text file. A record of a double whose type name
// is that of the record before it is first tried in one pass over its bytes;
// anything else about it (another spacing, a name with an escape or a line
// feed, another type, a number of another spelling, properties, a text that
// ends inside it) leaves it to the token reader. Either way the record must
// read alike: the same names, values and properties, and the same error at
// the same line and column.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "psf/base/exceptions.h"
#include "psf/model/scalar.h"
#include "psf/reader.h"

using psf::PSFReader;

namespace {

const char* const kHead =
    "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n\"V\" FLOAT DOUBLE\n\"I\" INT LONG\n\"s\" STRING *\n"
    "VALUE\n";

// The text of a file whose values are a first record of type `first` (a
// double "V" lets the next record try the one-pass read, an integer "I" does
// not), then `records`, then END when `ends`. The two first records have the
// same length, so the lines and columns after them are the same.
std::string file_with(const char* first, const std::string& records, bool ends) {
    return std::string(kHead) + "\"p\" \"" + first + "\" 1\n" + records + (ends ? "\nEND\n" : "");
}

// Everything a file answers, as one text: each value in file order, as the
// walk and the query by name give it, with its properties; or the error the
// open gives.
std::string answers(const std::string& text) {
    std::unique_ptr<PSFReader> reader;
    try {
        // A buffer of exactly the text's bytes, so a read past them is one
        // the sanitizer build sees.
        reader = PSFReader::open_any("r.txt", std::string(text.data(), text.size()));
    } catch (const psf::InvalidFileError& e) {
        return e.what();
    }
    std::string out;
    auto show = [&](const psf::SignalEntry& e) {
        out += e.name + "=" + (e.value ? e.value->to_string() : "null");
        for (const auto& property : *e.properties)
            out += " " + property.first + ":" + property.second->to_string();
        out += "\n";
    };
    reader->visit_signals(show);
    const std::string walked = out;
    out.clear();
    reader->visit_signals_once(show);
    EXPECT_EQ(out, walked) << "the walk once answers otherwise";
    for (const std::string& name : reader->get_signal_names()) {
        const psf::PSFScalar* value = reader->get_signal_value(name);
        EXPECT_NE(walked.find(name + "=" + (value ? value->to_string() : "null")), std::string::npos) << name;
    }
    return walked;
}

std::string double_text(double v) { return psf::PSFScalarT<double>(v).to_string(); }

// What answers() gives for a file of the first record and `records` (each a
// line "name=value[ key:value ...]").
std::string values(const std::string& records) { return "p=" + double_text(1) + "\n" + records + "\n"; }
// ... or for a file that fails at `place_and_message` ("line:column: what").
std::string error(const std::string& place_and_message) {
    return "Invalid PSF text File: r.txt:" + place_and_message;
}

}  // namespace

TEST(TextRecords, EachRecordReadsAsTheTokenReaderReadsIt) {
    const struct {
        std::string records;  // after the first record, on line 9
        std::string want;     // what answers() gives
        bool ends = true;     // END follows
    } cases[] = {
        // The common shape, and the spacings it may have.
        {"\"b\" \"V\" 2", values("b=" + double_text(2))},
        {"\"b\"\t\"V\"\r\n   2   \t", values("b=" + double_text(2))},
        {"\"b\"\"V\"2", values("b=" + double_text(2))},
        {"\"\" \"V\" 2", values("=" + double_text(2))},
        {"\"b\" \"V\" 2\"c\" \"V\" 3", values("b=" + double_text(2) + "\nc=" + double_text(3))},
        // A record over several lines: the lines after it are counted.
        {"\"b\"\n\"V\"\n2\n\"c\" \"V\" x", error("12:9: expected a number for \"c\"")},
        // Names the one pass leaves: escapes, a line feed (counted too).
        {"\"a\\\"b\" \"V\" 2", values("a\"b=" + double_text(2))},
        {"\"a\\\\b\" \"V\" 2", values("a\\b=" + double_text(2))},
        {"\"a\nb\" \"V\" 2", values("a\nb=" + double_text(2))},
        {"\"a\nb\" \"V\" 2\n\"c\" \"V\" 2x", error("11:9: expected a number, a word or a string, found 2x")},
        {"\"abc", error("9:1: expected '\"' at the end of the string that starts here"), false},
        {"5 \"V\" 1", error("9:1: expected an entry or END, found 5")},
        // Type names: another type, none, an unknown one, one cut short.
        {"\"b\" \"I\" 7", values("b=7")},
        {"\"b\" \"s\" \"x y\"", values("b=x y")},
        {"\"b\" \"I\" 7\n\"c\" \"V\" 2", values("b=7\nc=" + double_text(2))},
        {"\"b\" \"VV\" 2", error("9:5: unknown type name \"VV\" for \"b\"")},
        {"\"b\" \"V\\\"\" 2", error("9:5: unknown type name \"V\"\" for \"b\"")},
        {"\"b\" V 2", error("9:5: expected the type name of \"b\"")},
        {"\"b\" 2", error("9:5: expected the type name of \"b\"")},
        {"\"b\" \"V", error("9:5: expected '\"' at the end of the string that starts here"), false},
        // Numbers of the other spellings, and what is no double.
        {"\"b\" \"V\" +2", values("b=" + double_text(2))},
        {"\"b\" \"V\" .5", values("b=" + double_text(0.5))},
        {"\"b\" \"V\" 2.", values("b=" + double_text(2))},
        {"\"b\" \"V\" -0", values("b=" + double_text(-0.0))},
        {"\"b\" \"V\" 1E+05", values("b=" + double_text(1e5))},
        {"\"b\" \"V\" 1e-999", values("b=" + double_text(0))},
        {"\"b\" \"V\" -1e-999", values("b=" + double_text(-0.0))},
        {"\"b\" \"V\" inf", values("b=" + double_text(HUGE_VAL))},
        {"\"b\" \"V\" -INF", values("b=" + double_text(-HUGE_VAL))},
        {"\"b\" \"V\" nan", values("b=" + double_text(std::nan("")))},
        {"\"b\" \"V\" -nan", values("b=" + double_text(-std::nan("")))},
        {"\"b\" \"V\" 1e999", error("9:9: 1e999 is outside the range of a double")},
        {"\"b\" \"V\" 2x", error("9:9: expected a number, a word or a string, found 2x")},
        {"\"b\" \"V\" 0x10", error("9:9: expected a number, a word or a string, found 0x10")},
        {"\"b\" \"V\" 2e", error("9:9: expected a number, a word or a string, found 2e")},
        {"\"b\" \"V\" +-2", error("9:9: expected a number, a word or a string, found +-2")},
        {"\"b\" \"V\" \"2\"", error("9:9: expected a number for \"b\"")},
        {"\"b\" \"V\" (2)", error("9:9: expected a number for \"b\"")},
        {"\"b\" \"V\"", error("10:1: expected a number for \"b\"")},
        // What follows the number: properties, or a token no record starts with.
        {"\"b\" \"V\" 2 PROP(\n\"units\" \"A\"\n)", values("b=" + double_text(2) + " units:A")},
        {"\"b\" \"V\" 2 PROP(\"units\" \"A\")\n\"c\" \"V\" 3",
         values("b=" + double_text(2) + " units:A\nc=" + double_text(3))},
        {"\"b\" \"V\" 2PROP(\n)", error("9:9: expected a number, a word or a string, found 2PROP")},
        {"\"b\" \"V\" 2 PROP(\n\"units\"",
         error("11:1: expected the value of \"units\" (a string or a number)")},
        {"\"b\" \"V\" 2 PROPX", error("9:11: expected an entry or END, found PROPX")},
        {"\"b\" \"V\" 2 P", error("9:11: expected an entry or END, found P")},
        {"\"b\" \"V\" 2 (", error("9:11: expected an entry or END, found '('")},
        // A text that ends inside or right after a record.
        {"\"b\" \"V\" 2", error("9:10: the file ends before END"), false},
        {"\"b\" \"V\" 2\n", error("10:1: the file ends before END"), false},
        {"\"b\" \"V\" ", error("9:9: expected a number for \"b\""), false},
        {"\"b\" ", error("9:5: expected the type name of \"b\""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        const std::string one_pass = answers(file_with("V", c.records, c.ends));
        EXPECT_EQ(one_pass, answers(file_with("I", c.records, c.ends)));
        EXPECT_EQ(one_pass, c.want);
    }
}

TEST(TextRecords, ARecordCutAtAnyByteReadsAsTheTokenReaderReadsIt) {
    // Cut at every byte, two records of the common shape: without END every
    // cut fails, where the token reader fails; with END after the cut, a cut
    // that leaves a number reads it, as the token reader does.
    const std::string records = "\"node1\" \"V\" -2.5e-3\n\"n\" \"V\" 7";
    for (const bool ends : {false, true}) {
        for (size_t cut = 0; cut <= records.size(); ++cut) {
            SCOPED_TRACE(records.substr(0, cut) + (ends ? " END" : ""));
            const std::string one_pass = answers(file_with("V", records.substr(0, cut), ends));
            if (!ends) {
                EXPECT_EQ(one_pass.rfind(error(""), 0), 0u) << one_pass;
            }
            EXPECT_EQ(one_pass, answers(file_with("I", records.substr(0, cut), ends)));
        }
    }
}
