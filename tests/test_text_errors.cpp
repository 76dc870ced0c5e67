// Malformed text-form files: each is an InvalidFileError whose text names
// the file, the line and column, and what was expected there; none crashes
// or gives a short vector.
#include <gtest/gtest.h>

#include <string>

#include "psf/base/exceptions.h"
#include "psf/reader.h"
#include "psfwriter.h"

using psf::PSFReader;

namespace {

// The error opening `text` gives, or "" when it opens.
std::string error_of(const std::string& text) {
    // Only InvalidFileError is caught. Any other exception leaves this function and fails the
    // running test, which is how a wrong error type shows.
    try {
        // The reader is dropped as soon as it is made, so an error counts only if the opening
        // itself raises it, not a later query.
        PSFReader::open_any("t.txt", std::string(text));
    } catch (const psf::InvalidFileError& e) {
        // The checks here are EXPECT_ ones because a gtest ASSERT_ macro returns without a value
        // and so cannot stand in a function that returns a string.
        EXPECT_TRUE(e.has_text());
        // The place travels as data too.
        const std::string place = ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": ";
        EXPECT_NE(std::string(e.what()).find(place), std::string::npos) << e.what();
        return e.what();
    }
    return "";
}

const char* const kSwept =
    "HEADER\n\"PSFversion\" \"1.00\"\nTYPE\n\"sweep\" FLOAT DOUBLE\n\"V\" FLOAT DOUBLE\n"
    "SWEEP\n\"freq\" \"sweep\"\nTRACE\n\"a\" \"V\"\n\"b\" \"V\"\nVALUE\n";

}  // namespace

// Lines and columns both count from 1. In `"a" 1 2` the name takes columns 1 to 3, the first
// number column 5 and the surplus one column 7, hence "2:7" for a record on the second line.
TEST(TextErrors, EachNamesItsPlaceAndWhatWasExpected) {
    // A std::string, since the cases append to it with + and two character pointers cannot be
    // added.
    const std::string swept = kSwept;
    const struct {
        std::string text;
        const char* error;  // after "Invalid PSF text File: t.txt:"
    } cases[] = {
        // The file's shape.
        {"HEADER\n\"a\" 1\n", "3:1: the file ends before END"},
        {"HEADER\nEND\nEND\n", "3:1: expected the end of the file after END"},
        {"HEADER\n\"a\" 1 2\nEND\n", "2:7: expected an entry or TYPE, SWEEP, VALUE or END, found 2"},
        {"HEADER\nVALUE\nTYPE\nEND\n", "3:1: expected an entry or END, found TYPE"},
        {"HEADER\nTRACE\nEND\n", "2:1: expected an entry or TYPE, SWEEP, VALUE or END, found TRACE"},
        {"HEADER\n\"a\" \"open\nEND\n", "2:5: expected '\"' at the end of the string that starts here"},
        {"HEADER\n\"a\" # 1\nEND\n", "2:5: unexpected character '#'"},
        {"HEADER\n\"a\" 12abc\nEND\n", "2:5: expected a number, a word or a string, found 12abc"},
        {"HEADER\n\"a\" -x\nEND\n", "2:5: expected a number after '-'"},
        // Types.
        {"HEADER\nTYPE\n\"t\" FLOAT LONG\nEND\n", "3:11: expected DOUBLE or SINGLE after FLOAT"},
        {"HEADER\nTYPE\n\"t\" REAL\nEND\n",
         "3:5: expected a type (FLOAT, INT, COMPLEX, STRING, STRUCT or ARRAY) for \"t\""},
        {"HEADER\nTYPE\n\"m1\" STRUCT(\n\"a\" FLOAT DOUBLE\nVALUE\nEND\n",
         "5:1: expected ')' after the members of \"m1\""},
        {"HEADER\nTYPE\n\"t\" ARRAY ( 3 ) FLOAT DOUBLE\nEND\n", "3:13: expected '*' in ARRAY ( * )"},
        {"HEADER\nTYPE\n\"t\" FLOAT DOUBLE PROP(\n\"units\" \"V\"\nEND\n",
         "5:1: expected ')' after the properties of \"t\""},
        {"HEADER\nTYPE\n\"t\" FLOAT DOUBLE PROP(\n\"units\" (\n)\nEND\n",
         "4:9: expected the value of \"units\" (a string or a number)"},
        {"HEADER\nTYPE\n\"t\"" + std::string(70, ' ') +
             [] {
                 // Built in place so that the nesting is deeper than the limit by a few levels,
                 // whatever follows it.
                 std::string s;
                 // Each " ARRAY(*)" is 9 characters. The name and the 70 spaces fill columns 1 to
                 // 73, so the first ARRAY starts at column 75 and the 65th at 75 + 64 * 9 = 651.
                 // That is the expected column: 64 levels are accepted and the next one is refused
                 // where it starts.
                 for (int i = 0; i < 70; ++i) s += " ARRAY(*)";
                 return s;
             }() +
             " FLOAT DOUBLE\nEND\n",
         "3:651: types nest deeper than 64 levels"},
        // References to types.
        {"HEADER\nTYPE\n\"t\" FLOAT DOUBLE\nVALUE\n\"x\" \"nosuch\" 1\nEND\n",
         "5:5: unknown type name \"nosuch\" for \"x\""},
        {"HEADER\nTYPE\n\"t\" FLOAT DOUBLE\nSWEEP\n\"f\" \"t\"\nTRACE\n\"grp\" GROUP 2\nEND\n",
         "7:7: expected the type name of \"grp\""},
        {"HEADER\nTYPE\n\"t\" FLOAT DOUBLE\nSWEEP\n\"f\" \"t\"\n\"g\" \"t\"\nEND\n",
         "6:1: expected TRACE, VALUE or END after the sweep parameter \"f\""},
        {"HEADER\nTYPE\n\"t\" FLOAT DOUBLE\nSWEEP\nTRACE\nEND\n",
         "5:1: expected the sweep parameter after SWEEP"},
        {"HEADER\nTYPE\n\"t\" FLOAT DOUBLE\n\"s\" STRING *\nSWEEP\n\"f\" \"t\"\nTRACE\n\"name\" \"s\"\nEND\n",
         "8:8: expected a type of numbers for \"name\", found \"s\" (string)"},
        // Values that do not fit their type.
        {"HEADER\nTYPE\n\"b\" INT BYTE\nVALUE\n\"x\" \"b\" 128\nEND\n",
         "5:9: 128 does not fit INT BYTE for \"x\""},
        {"HEADER\nTYPE\n\"b\" INT BYTE\nVALUE\n\"x\" \"b\" -129\nEND\n",
         "5:9: -129 does not fit INT BYTE for \"x\""},
        {"HEADER\nTYPE\n\"l\" INT LONG\nVALUE\n\"x\" \"l\" 2147483648\nEND\n",
         "5:9: 2147483648 does not fit INT LONG for \"x\""},
        {"HEADER\nTYPE\n\"l\" INT LONG\nVALUE\n\"x\" \"l\" 99999999999999999999999\nEND\n",
         "5:9: 99999999999999999999999 does not fit INT LONG for \"x\""},
        {"HEADER\nTYPE\n\"l\" INT LONG\nVALUE\n\"x\" \"l\" 1.0\nEND\n", "5:9: expected an integer for \"x\""},
        {"HEADER\nTYPE\n\"d\" FLOAT DOUBLE\nVALUE\n\"x\" \"d\" \"1\"\nEND\n",
         "5:9: expected a number for \"x\""},
        {"HEADER\nTYPE\n\"d\" FLOAT DOUBLE\nVALUE\n\"x\" \"d\" 1e400\nEND\n",
         "5:9: 1e400 is outside the range of a double"},
        {"HEADER\nTYPE\n\"s\" STRING *\nVALUE\n\"x\" \"s\" 1\nEND\n", "5:9: expected a string for \"x\""},
        {"HEADER\nTYPE\n\"c\" COMPLEX DOUBLE\nVALUE\n\"x\" \"c\" (1 2 3)\nEND\n",
         "5:14: expected ')' after the complex value of \"x\""},
        {"HEADER\nTYPE\n\"m\" STRUCT( \"a\" FLOAT DOUBLE \"b\" INT BYTE )\nVALUE\n\"m1\" \"m\" (1 2 "
         "3)\nEND\n",
         "5:15: expected ')' after the members of \"m1\""},
        {"HEADER\nTYPE\n\"m\" STRUCT( \"a\" FLOAT DOUBLE \"b\" INT BYTE )\nVALUE\n\"m1\" \"m\" (1 "
         "2.5)\nEND\n",
         "5:13: expected an integer for \"m1.b\""},
        {"HEADER\nTYPE\n\"a\" ARRAY ( * ) STRING *\nVALUE\n\"x\" \"a\" (\"p\" 1)\nEND\n",
         "5:14: expected a string for \"x\""},
        // Swept records: by position, in TRACE order, complete.
        {swept + "\"freq\" 1\n\"b\" 2\n\"a\" 3\nEND\n", "13:1: expected \"a\" in point 1, found \"b\""},
        {swept + "\"freq\" 1\n\"a\" 2\n\"b\" 3\n\"a\" 1\nEND\n",
         "15:1: expected \"freq\" in point 2, found \"a\""},
        {swept + "\"freq\" 1\n\"a\" 2\nEND\n", "14:1: expected \"b\" in point 1, found END"},
        {swept + "\"freq\" 1\n\"a\" 2\n\"b\"\nEND\n", "15:1: expected a number for \"b\""},
        // What the records' fast path leaves to the general one.
        {swept + "\"freq\" 1\n\"a\" +-2\n", "13:5: expected a number, a word or a string, found +-2"},
        {swept + "\"freq\" 1\n\"a\" 2x\n", "13:5: expected a number, a word or a string, found 2x"},
        {swept + "\"freq\" 1\n\"a\" 1e999\n", "13:5: 1e999 is outside the range of a double"},
        {swept + "\"freq\" 1\n\"a\" infinity\n", "13:5: expected a number for \"a\""},
        {swept + "\"freq\" 1\n\"a\" 1e+\n", "13:5: expected a number, a word or a string, found 1e+"},
        {swept + "\"freq\" 1\n\"ab\" 1\n", "13:1: expected \"a\" in point 1, found \"ab\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The whole message is compared, wording included. A text that opens gives "" and fails
        // here too, so no separate check for a missing error is needed.
        EXPECT_EQ(error_of(c.text), std::string("Invalid PSF text File: t.txt:") + c.error);
    }
}

TEST(TextErrors, AFileCutAtAnyLineIsAnErrorAtItsEnd) {
    // A small swept twin and a small non-swept one, cut after each line: the
    // error is where the text stops, never a crash or a shorter result.
    psftest::PsfBuilder s;
    // The point count matches the two point() calls below; change them together.
    s.header({{"PSF sweeps", 1}, {"PSF sweep points", 2}});
    s.type(1, "f", psftest::DT_DOUBLE, {{"key", "sweep"}});
    s.type(2, "V", psftest::DT_COMPLEX, {{"key", "node"}, {"units", "V"}});
    s.struct_type(3, "r",
                  {psftest::member(20, "x", psftest::DT_DOUBLE), psftest::member(21, "n", psftest::DT_INT8)},
                  {{"key", "inst"}});
    // The last argument of sweep() and trace() is the id of a type declared above: 1 for "f", 2
    // for the complex "V" and 3 for the struct "r".
    s.sweep(10, "f", 1);
    s.trace(11, "v", 2);
    s.trace(12, "r1", 3);
    // The sweep value comes first, then one value for each trace in the order they were declared:
    // a complex for "v" and the two struct members for "r1".
    s.point(1.0, {std::complex<double>(1, 2), {0.5, 1}});
    s.point(2.0, {std::complex<double>(3, 4), {0.25, -1}});
    psftest::PsfBuilder n;
    n.header({{"PSF sweeps", 0}});
    n.type(1, "V", psftest::DT_DOUBLE, {{"units", "V"}});
    n.struct_type(
        2, "m", {psftest::member(20, "a", psftest::DT_DOUBLE), psftest::member(21, "b", psftest::DT_INT32)});
    n.value("out", 1, 1.5, {{"k", "v"}});
    n.value("m1", 2, {2.5, 3});
    for (const std::string& whole : {s.text(), n.text()}) {
        // The uncut text has to open first. If the fixture itself were malformed, its error could
        // pass for one caused by a cut, so the test stops here.
        ASSERT_EQ(error_of(whole), "");
        size_t cut = 0;
        for (int64_t line = 1; (cut = whole.find('\n', cut)) != std::string::npos; ++line) {
            // Steps past the line feed, which keeps it in the cut text and lets the next find()
            // start behind it. Without this step the same line feed would be found forever.
            ++cut;
            // The complete text opens without an error, so it must not reach the check below.
            if (cut == whole.size()) break;  // the whole file
            SCOPED_TRACE(whole.substr(0, cut));
            const std::string error = error_of(whole.substr(0, cut));
            // rfind() with position 0 matches only at the start, which makes this a prefix test.
            // What was expected there is left open, because it depends on the section in which the
            // text was cut.
            EXPECT_EQ(error.rfind("Invalid PSF text File: t.txt:" + std::to_string(line + 1) + ":1: ", 0), 0u)
                << error;
        }
    }
}
