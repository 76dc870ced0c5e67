// form_of: the one test of a file's form, over bytes in memory, a byte
// source and a path, which must agree on every case.
#include <gtest/gtest.h>

#include <string>

#include "psf/io/bytesource.h"
#include "psf/io/form.h"
#include "psfwriter.h"
#include "testsupport.h"

using namespace psf;
using namespace psftest;
using testsupport::TempFile;

namespace {

const char* name_of(Form f) { return f == Form::Binary ? "binary" : f == Form::Text ? "text" : "neither"; }

std::string trailer() { return std::string("Clarissa") + std::string("\0\0\0\0", 4); }

void expect_form(const std::string& bytes, Form expected, const std::string& label) {
    EXPECT_STREQ(name_of(form_of(bytes.data(), bytes.size())), name_of(expected)) << label << " (bytes)";
    WholeFileSource source{FileBytes(bytes)};
    EXPECT_STREQ(name_of(form_of(source)), name_of(expected)) << label << " (source)";
    TempFile file;
    file.write(bytes);
    EXPECT_STREQ(name_of(form_of(file.path())), name_of(expected)) << label << " (path)";
    EXPECT_STREQ(name_of(form_of(*open_positional(file.path()))), name_of(expected))
        << label << " (positional)";
}

}  // namespace

TEST(Form, TextIsAFirstWordHeaderBinaryATrailerNeitherTheRest) {
    struct Case {
        const char* label;
        std::string bytes;
        Form form;
    };
    const Case cases[] = {
        {"text", "HEADER\n\"PSFversion\" \"1.00\"\n", Form::Text},
        {"whitespace before HEADER", " \t\r\nHEADER \"x\"", Form::Text},
        {"HEADER alone", "HEADER", Form::Text},
        {"a longer word", "HEADERS\n", Form::Neither},
        {"lower case", "header\n", Form::Neither},
        {"empty", "", Form::Neither},
        {"binary bytes before the word", std::string("\0\0\0\x15HEADER", 10), Form::Neither},
        // The first 64 bytes decide: HEADER must end within them.
        {"HEADER ending at byte 64", std::string(58, ' ') + "HEADER\n", Form::Text},
        {"HEADER past byte 64", std::string(59, ' ') + "HEADER\n", Form::Neither},
        {"trailer only", trailer(), Form::Binary},
        {"bytes and a trailer", std::string(40, '\x01') + trailer(), Form::Binary},
        {"trailer one byte short", trailer().substr(1), Form::Neither},
        {"trailer not at the end", trailer() + "x", Form::Neither},
        {"wrong case in the trailer", std::string("clarissa") + std::string(4, '\0'), Form::Neither},
        // Both: the first word wins.
        {"text with a trailer", "HEADER\n" + trailer(), Form::Text},
    };
    for (const Case& c : cases) expect_form(c.bytes, c.form, c.label);
}

// What our writers write is told apart, the text form of a file as well as
// its binary form.
TEST(Form, BothFormsOfOneFileAreToldApart) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}, {"PSFversion", "1.00"}});
    b.type(1, "V", DT_DOUBLE, {{"units", "V"}});
    b.value("out", 1, 1.5);
    expect_form(b.build(), Form::Binary, "binary form");
    expect_form(b.text(), Form::Text, "text form");
    // A binary file cut before its trailer is neither.
    const std::string bytes = b.build();
    expect_form(bytes.substr(0, bytes.size() - 1), Form::Neither, "binary form cut short");
}

TEST(Form, AFileThatCannotBeReadIsNeither) {
    TempFile file;
    EXPECT_EQ(form_of(file.path()), Form::Neither);  // never written
    EXPECT_EQ(form_of(file.dir()), Form::Neither);   // a directory
}
