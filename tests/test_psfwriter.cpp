// Byte-exact checks of the test writer against encodings worked out by hand
// from the format. Every other test trusts its fixtures to this writer, so
// its building blocks are pinned here byte for byte.

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "psfwriter.h"

using namespace psftest;

namespace {

// The bytes of an image from one named place to another, as hex.
std::string span(const PsfImage& img, const std::string& from, const std::string& to) {
    // `from` must lie before `to`. Otherwise b - a wraps around to a huge unsigned count and
    // substr returns the rest of the image.
    size_t a = img.at(from), b = img.at(to);
    return hex(img.bytes.substr(a, b - a));
}

std::string fill_hex(const std::string& byte, int n) {
    std::string out;
    // Spaces go only between bytes, so fill_hex("EE", 3) is "EE EE EE" and callers add the
    // separators around it themselves.
    for (int k = 0; k < n; ++k) out += (k ? " " : "") + byte;
    return out;
}

}  // namespace

// --- wire primitives -------------------------------------------------------

struct PrimitiveCase {
    // Shown when the case fails, since the loop gives no other hint of which encoding was wrong.
    const char* what;
    std::function<void(ByteWriter&)> write;
    const char* bytes;
};

TEST(PsfWriterPrimitives, EncodeBigEndianAndPadStrings) {
    // String lengths count the characters without the padding: "abcde" stores 5, then five
    // characters and three zero bytes, 4 + 8 = 12 in all. Eight characters already fill two words
    // and get no padding. An int8 sits in the low byte of its word and is not sign-extended, so -1
    // becomes 00 00 00 FF.
    const std::vector<PrimitiveCase> cases = {
        {"int32 -2", [](ByteWriter& w) { w.i32(-2); }, "FF FF FF FE"},
        {"int32 0x01020304", [](ByteWriter& w) { w.i32(0x01020304); }, "01 02 03 04"},
        {"int8 -1 in a word", [](ByteWriter& w) { w.i8word(-1); }, "00 00 00 FF"},
        {"int8 65 in a word", [](ByteWriter& w) { w.i8word(65); }, "00 00 00 41"},
        {"double 1.0", [](ByteWriter& w) { w.f64(1.0); }, "3F F0 00 00 00 00 00 00"},
        {"double -2.5", [](ByteWriter& w) { w.f64(-2.5); }, "C0 04 00 00 00 00 00 00"},
        {"complex (1,-2)", [](ByteWriter& w) { w.c128(1.0, -2.0); },
         "3F F0 00 00 00 00 00 00 C0 00 00 00 00 00 00 00"},
        {"empty string: 4 bytes", [](ByteWriter& w) { w.str(""); }, "00 00 00 00"},
        {"string of 4: 8 bytes", [](ByteWriter& w) { w.str("abcd"); }, "00 00 00 04 61 62 63 64"},
        {"string of 5: 12 bytes", [](ByteWriter& w) { w.str("abcde"); },
         "00 00 00 05 61 62 63 64 65 00 00 00"},
        {"string of 8: 12 bytes", [](ByteWriter& w) { w.str("abcdefgh"); },
         "00 00 00 08 61 62 63 64 65 66 67 68"},
        {"string with a lying length", [](ByteWriter& w) { w.str_raw(-1, "ab"); }, "FF FF FF FF 61 62 00 00"},
        {"string property",
         [](ByteWriter& w) {
             // The C++ type of the value picks the property id: text gives 33 (0x21), an int 34
             // (0x22) and a double 35 (0x23).
             w.prop({"k", "ab"});
         },
         "00 00 00 21 00 00 00 01 6B 00 00 00 00 00 00 02 61 62 00 00"},
        {"int property",
         [](ByteWriter& w) {
             w.prop({"k", 7});
         },
         "00 00 00 22 00 00 00 01 6B 00 00 00 00 00 00 07"},
        {"double property",
         [](ByteWriter& w) {
             // The literal must be 1.0. A plain 1 would be written as an int property with id 34
             // and a 4-byte value.
             w.prop({"k", 1.0});
         },
         "00 00 00 23 00 00 00 01 6B 00 00 00 3F F0 00 00 00 00 00 00"},
        {"chunk with end offset", [](ByteWriter& w) { w.close(w.open(21)); }, "00 00 00 15 00 00 00 08"},
    };
    for (const PrimitiveCase& c : cases) {
        ByteWriter w;
        c.write(w);
        EXPECT_EQ(hex(w.bytes()), c.bytes) << c.what;
    }
}

TEST(PsfWriterPrimitives, RejectsValuesThatDoNotFit) {
    ByteWriter w;
    // 256 needs nine bits, so it must be refused instead of being cut down to 0.
    EXPECT_THROW(w.i8word(256), std::invalid_argument);
    EXPECT_THROW(w.raw({0x100}), std::invalid_argument);
    std::string bytes = "abc";
    // A word needs four bytes and the string has three, so the patch must fail and not extend the
    // string.
    EXPECT_THROW(set_i32(bytes, 0, 1), std::out_of_range);
    // Letter case and any blanks or line breaks between the digits do not matter. The expected
    // string is given its length of 3 because its last byte is zero, where a plain C string would
    // end.
    EXPECT_EQ(from_hex("3f F0\n00"), std::string("\x3F\xF0\x00", 3));
}

// --- whole files -----------------------------------------------------------

TEST(PsfWriterFile, HeaderOnlyFileEndsWithTableTrailerAndTableOffset) {
    // The section is 8 bytes of id and end offset, a property of 4 + 16 + 4 = 24 (ten name
    // characters padded to twelve) and the terminator word: 36. The table adds 8 bytes, the
    // trailer 8 and the table offset 4, which makes 56.
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    PsfImage img = b.image();
    EXPECT_EQ(hex(img.bytes),
              // header section: id 21, end 36
              "00 00 00 15 00 00 00 24 "
              // int property "PSF sweeps" = 0, then the end-of-header id 1
              "00 00 00 22 00 00 00 0A 50 53 46 20 73 77 65 65 70 73 00 00 00 00 00 00 "
              "00 00 00 01 "
              // table at 36: section 0 at offset 0
              "00 00 00 00 00 00 00 00 "
              // trailer, then the table offset
              "43 6C 61 72 69 73 73 61 00 00 00 24");
    EXPECT_EQ(img.at("table"), 36u);
    EXPECT_EQ(img.at("trailer"), img.bytes.size() - 12);
    EXPECT_EQ(img.at("table_offset"), img.bytes.size() - 4);
}

TEST(PsfWriterFile, TypeSectionIsAnIndexedContainer) {
    PsfBuilder b;
    // Leaving out the header puts the type section at offset 0, so the offsets below can be
    // counted from the first byte shown.
    b.section(SEC_HEADER).present = false;
    b.type(7, "hello", DT_DOUBLE);
    EXPECT_EQ(hex(b.build()),
              // section id 21, end 60; inner list id 22, list end 44
              "00 00 00 15 00 00 00 3C 00 00 00 16 00 00 00 2C "
              // the definition: 16, id 7, "hello" (12 bytes), the free word, type 11: 28 bytes
              "00 00 00 10 00 00 00 07 00 00 00 05 68 65 6C 6C 6F 00 00 00 00 00 00 00 00 00 00 0B "
              // index chunk: 19, 8 bytes of entries: id 7 at offset 16
              "00 00 00 13 00 00 00 08 00 00 00 07 00 00 00 10 "
              // table: section 1 at offset 0; trailer; table offset 60
              "00 00 00 01 00 00 00 00 43 6C 61 72 69 73 73 61 00 00 00 3C");
}

TEST(PsfWriterFile, StructTypeNestsMembersEndsListsWith18ThenProperties) {
    PsfBuilder b;
    // Members are written depth first, so the inner list closes before the outer one and each
    // struct has its own 18. The struct's properties come after its terminator, where they cannot
    // be taken for those of a member. The number 16 appears both as the first word of a definition
    // and as the struct data type in its last word.
    b.struct_type(2, "s", {member(3, "a", DT_INT32), struct_member(4, "n", {member(5, "b", DT_INT8)})},
                  {{"key", "dev"}});
    PsfImage img = b.image();
    EXPECT_EQ(span(img, "type.s", "types.index"),
              "00 00 00 10 00 00 00 02 00 00 00 01 73 00 00 00 00 00 00 00 00 00 00 10 "
              "00 00 00 10 00 00 00 03 00 00 00 01 61 00 00 00 00 00 00 00 00 00 00 05 "
              "00 00 00 10 00 00 00 04 00 00 00 01 6E 00 00 00 00 00 00 00 00 00 00 10 "
              "00 00 00 10 00 00 00 05 00 00 00 01 62 00 00 00 00 00 00 00 00 00 00 01 "
              "00 00 00 12 "  // end of n's members
              "00 00 00 12 "  // end of s's members
              "00 00 00 21 00 00 00 03 6B 65 79 00 00 00 00 03 64 65 76 00");
    // One member takes 4 + 4 + 8 + 4 + 4 = 24 bytes: chunk id, type id, one-letter name, the free
    // word and the data type. The next member follows without a gap.
    EXPECT_EQ(img.at("member.n") - img.at("member.a"), 24u);
}

TEST(PsfWriterFile, NonSweptValuesEncodeThroughTheirTypes) {
    PsfBuilder b;
    b.type(1, "i8", DT_INT8).type(2, "c", DT_COMPLEX);
    b.struct_type(3, "st", {member(30, "d", DT_DOUBLE), member(31, "i", DT_INT32)});
    b.value("a", 1, -1);
    // The last argument overrides the value's id. The others are numbered by position, so "c"
    // still gets 3 although "b" before it is 9.
    b.value("b", 2, std::complex<double>(1, -2), {{"u", 2.5}}, 9);
    // Struct members are packed in declaration order with nothing between them: 8 bytes of double
    // and 4 of int.
    b.value("c", 3, {0.5, 7});
    PsfImage img = b.image();
    EXPECT_EQ(span(img, "value.a", "value.b"),
              "00 00 00 10 00 00 00 01 00 00 00 01 61 00 00 00 00 00 00 01 00 00 00 FF");
    EXPECT_EQ(span(img, "value.b", "value.c"),
              "00 00 00 10 00 00 00 09 00 00 00 01 62 00 00 00 00 00 00 02 "
              "3F F0 00 00 00 00 00 00 C0 00 00 00 00 00 00 00 "
              "00 00 00 23 00 00 00 01 75 00 00 00 40 04 00 00 00 00 00 00");
    EXPECT_EQ(span(img, "value.c", "values.index"),
              "00 00 00 10 00 00 00 03 00 00 00 01 63 00 00 00 00 00 00 03 "
              "3F E0 00 00 00 00 00 00 00 00 00 07");
    // Index entries: value ids and offsets, 8 bytes each.
    size_t index = img.at("values.index");
    // The size word counts the entries alone, 3 * 8 = 24. They start 8 bytes into the chunk, so
    // the second entry, for "b", has its id at +16 and its offset at +20.
    EXPECT_EQ(get_i32(img.bytes, index + 4), 24);
    EXPECT_EQ(get_i32(img.bytes, index + 16), 9);
    EXPECT_EQ(size_t(get_i32(img.bytes, index + 20)), img.at("value.b"));
}

TEST(PsfWriterFile, SectionsChainTheirEndOffsetsAndTableFollowsTheRequestedOrder) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 1}});
    b.type(1, "t", DT_DOUBLE, {{"key", "sweep"}});
    b.sweep(10, "time", 1);
    b.trace(11, "v", 1);
    // The point needs no trace values because the only trace has a type keyed "sweep", which is
    // left out of point records.
    b.point(0.0, {});
    // Only the table is reordered. The sections keep their places in the file, which the checks on
    // `order` below rely on.
    b.table_order({4, 0, 3, 1, 2});
    PsfImage img = b.image();
    const std::string& bytes = img.bytes;

    const char* order[] = {"header", "types", "sweeps", "traces", "values", "table"};
    // The second word of a section is its end offset, and it must equal the start of the next one.
    // For the last section, the values, that is the table.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(size_t(get_i32(bytes, img.at(order[k]) + 4)), img.at(order[k + 1])) << order[k];
    // Types and traces hold an inner list with id 22 whose end offset leads to the index chunk.
    // The sweep section has neither and is closed by a word instead.
    for (const char* indexed : {"types", "traces"}) {
        size_t list = img.at(std::string(indexed) + ".list");
        EXPECT_EQ(get_i32(bytes, list), 22) << indexed;
        EXPECT_EQ(size_t(get_i32(bytes, list + 4)), img.at(std::string(indexed) + ".index")) << indexed;
    }
    // Trace index entries are 16 bytes each.
    EXPECT_EQ(get_i32(bytes, img.at("traces.index") + 4), 16);
    // The sweep list ends with the word 3.
    EXPECT_EQ(get_i32(bytes, img.at("traces") - 4), 3);

    size_t table = img.at("table");
    const int expected[][2] = {{4, 0}, {0, 0}, {3, 0}, {1, 0}, {2, 0}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(get_i32(bytes, table + 8 * k), expected[k][0]);
        // The section number doubles as the position in `order`: 0 is the header and 4 the values,
        // so the first table entry must point at the values.
        EXPECT_EQ(size_t(get_i32(bytes, table + 8 * k + 4)), img.at(order[expected[k][0]]));
    }
    // The table stores no count of its entries. Its five 8-byte pairs run right up to the 12 bytes
    // of trailer and table offset.
    EXPECT_EQ(table + 5 * 8, bytes.size() - 12);
    EXPECT_EQ(size_t(get_i32(bytes, bytes.size() - 4)), table);
}

TEST(PsfWriterFile, OverridesReachTheStoredFields) {
    PsfBuilder b;
    b.type(1, "t", DT_DOUBLE);
    // Overrides change the stored word only, not the layout: the section keeps its real length
    // while its end offset reads 5. Tests can build damaged files this way.
    b.section(SEC_TYPES).end = 5;
    b.section(SEC_TYPES).list_id = 99;
    b.section(SEC_HEADER).terminator = false;
    b.trailer("clarissa").table_offset(7);
    // The callback supplies the whole table and can ask for the real offsets, so correct and wrong
    // entries can be mixed. Repeated sections and numbers that were not written, such as 9, are
    // stored as given; 12345 appears as 30 39.
    b.table([](const Layout& l) {
        return std::vector<TableEntry>{{1, 12345}, {1, int32_t(l.at("types"))}, {9, 0}};
    });
    PsfImage img = b.image();
    EXPECT_EQ(get_i32(img.bytes, img.at("types") + 4), 5);
    EXPECT_EQ(get_i32(img.bytes, img.at("types.list")), 99);
    EXPECT_EQ(img.at("types"), 8u);  // a header of nothing but its id and end
    // The place "table" still names the true position although the stored table offset is forced
    // to 7.
    EXPECT_EQ(hex(img.bytes.substr(img.at("table"))),
              "00 00 00 01 00 00 30 39 00 00 00 01 00 00 00 08 00 00 00 09 00 00 00 00 "
              "63 6C 61 72 69 73 73 61 00 00 00 07");
}

// --- swept values ----------------------------------------------------------

TEST(PsfWriterSwept, SimplePointRecordSkipsSweepKeyedTracesAndFramesEachChild) {
    PsfBuilder b;
    b.type(1, "t", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "v", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "n", DT_INT32, {{"key", "node"}});
    b.sweep(10, "time", 1);
    b.trace(11, "time", 1);
    b.trace(12, "out", 2);
    b.group(13, "g", {{14, "x", 2}, {15, "y", 3}});
    // Three values serve four traces: trace 11 has a type keyed "sweep" and is skipped, so they go
    // to "out", "x" and "y" in that order.
    b.point(0.5, {1.0, 2.0, 3});
    b.point(1.0, {1.0, 2.0, 3});
    PsfImage img = b.image();
    // Without windows the data begins right after the section's 8-byte head. The end offset is
    // copied from the image here, as it is checked on its own at the end of the test.
    EXPECT_EQ(span(img, "values", "data"), "00 00 00 15 " + hex(img.bytes.substr(img.at("values") + 4, 4)));
    EXPECT_EQ(span(img, "point.0", "point.1"),
              "00 00 00 10 00 00 00 0A 3F E0 00 00 00 00 00 00 "  // 16, param id, param value
              "00 00 00 10 00 00 00 0C 3F F0 00 00 00 00 00 00 "  // out: 8 skipped bytes, value
              "00 00 00 11 00 00 00 0D 40 00 00 00 00 00 00 00 "  // group: 8 skipped bytes, x
              "00 00 00 03");                                     // y
    // A point takes 16 bytes for the parameter, 16 for "out" and 8 + 8 + 4 for the group, whose
    // members have no framing of their own: 52. The last point must therefore end where the
    // section does.
    EXPECT_EQ(size_t(get_i32(img.bytes, img.at("values") + 4)), img.at("point.1") + 52);
}

TEST(PsfWriterSwept, WindowedBlockPutsPaddingAtTheFrontOfEachWindow) {
    PsfBuilder b;
    b.type(1, "t", DT_DOUBLE).type(2, "v", DT_DOUBLE);
    b.sweep(10, "time", 1);
    b.group(20, "all", {{21, "a", 2}, {22, "b", 2}});
    // A fill other than zero makes padding stand out from values and from the pad chunk, whose
    // bytes stay zero.
    b.windowed(32, 4).window_fill(0xEE);
    // Values are given per trace, one list for "a" and one for "b". Two doubles take 16 bytes of
    // the 32-byte window, which leaves 16 bytes of fill before them; the one-point block below
    // leaves 24.
    b.block({0.0, 1.0}, {{10.0, 11.0}, {20.0, 21.0}});
    b.block({2.0}, {{12.0}, {22.0}}, 0x00030001u);  // high 16 bits of the count set
    PsfImage img = b.image();
    EXPECT_EQ(span(img, "values", "block.0"),
              "00 00 00 15 " + hex(img.bytes.substr(img.at("values") + 4, 4)) +
                  " 00 00 00 14 00 00 00 04 00 00 00 00");  // zero pad chunk of 4 bytes
    EXPECT_EQ(img.at("data"), img.at("block.0"));
    // The sweep values follow the block's id and count without any padding, since windows apply to
    // trace values only.
    EXPECT_EQ(span(img, "block.0", "block.0.traces"),
              "00 00 00 10 00 00 00 02 00 00 00 00 00 00 00 00 3F F0 00 00 00 00 00 00");
    EXPECT_EQ(span(img, "block.0.traces", "block.1"),
              fill_hex("EE", 16) + " 40 24 00 00 00 00 00 00 40 26 00 00 00 00 00 00 " + fill_hex("EE", 16) +
                  " 40 34 00 00 00 00 00 00 40 35 00 00 00 00 00 00");
    // The count word is stored whole, yet just one point follows, as its low 16 bits say.
    EXPECT_EQ(span(img, "block.1", "block.1.traces"), "00 00 00 10 00 03 00 01 40 00 00 00 00 00 00 00");
    EXPECT_EQ(span(img, "block.1.traces", "table"), fill_hex("EE", 24) + " 40 28 00 00 00 00 00 00 " +
                                                        fill_hex("EE", 24) + " 40 36 00 00 00 00 00 00");
}

TEST(PsfWriterSwept, ExtraWindowsAreAllPadding) {
    PsfBuilder b;
    b.type(1, "t", DT_INT32);
    b.sweep(10, "p", 1);
    b.group(20, "all", {{21, "a", 1}});
    b.windowed(8, 0, 2);  // T = 2 windows for one trace
    b.block({1}, {{5}});
    PsfImage img = b.image();
    // The int fills the last 4 bytes of the first 8-byte window, after 4 bytes of padding. The
    // second window has no trace and is 8 bytes of padding, zero because no fill was set.
    EXPECT_EQ(span(img, "block.0.traces", "table"), "00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00");
}

// --- misuse is reported, not written ---------------------------------------

TEST(PsfWriterMisuse, FixturesThatCannotBeEncodedThrow) {
    struct Case {
        const char* what;
        std::function<void(PsfBuilder&)> setup;
    };
    const std::vector<Case> cases = {
        {"struct value with too few members",
         [](PsfBuilder& b) {
             // The struct has two members and gets one value; a short record would shift whatever
             // is written after it.
             b.struct_type(1, "s", {member(2, "a", DT_INT32), member(3, "b", DT_INT32)}).value("x", 1, {1});
         }},
        {"fraction for an int type", [](PsfBuilder& b) { b.type(1, "i", DT_INT32).value("x", 1, 1.5); }},
        {"value of an unknown type id", [](PsfBuilder& b) { b.value("x", 42, 1.0); }},
        {"data type without an encoding", [](PsfBuilder& b) { b.type(1, "q", 7).value("x", 1, 1.0); }},
        {"point with a value too many",
         [](PsfBuilder& b) {
             // The type has no "sweep" key, so the trace takes exactly one value per point and the
             // 2.0 has nowhere to go.
             b.type(1, "t", DT_DOUBLE).sweep(10, "p", 1).trace(11, "v", 1).point(0.0, {1.0, 2.0});
         }},
        {"values larger than the window",
         [](PsfBuilder& b) {
             // Two doubles need 16 bytes and the window holds 8.
             b.type(1, "t", DT_DOUBLE).sweep(10, "p", 1).group(20, "g", {{21, "a", 1}});
             b.windowed(8).block({0.0, 1.0}, {{1.0, 2.0}});
         }},
        {"non-swept values beside points",
         [](PsfBuilder& b) { b.type(1, "t", DT_DOUBLE).value("x", 1, 1.0).point(0.0, {}); }},
        {"table entry for a section not written",
         [](PsfBuilder& b) {
             // Nothing was added that would produce section 3, so there is no offset to put in its
             // table entry.
             b.table_order({0, 3});
         }},
    };
    for (const Case& c : cases) {
        PsfBuilder b;
        // The setup runs outside the expectation, so it has to accept the bad fixture. The error
        // is due only in build(), when the whole file is known.
        c.setup(b);
        EXPECT_THROW(b.build(), std::invalid_argument) << c.what;
    }
}

TEST(PsfWriterMisuse, RawValuesBypassTheType) {
    PsfBuilder b;
    // Type 42 is not declared, which throws for an ordinary value. Raw bytes need no type to
    // encode them, so they are copied as they are after the type id, 0x2A.
    b.value("x", 42, Val::raw(from_hex("DE AD BE EF")));
    PsfImage img = b.image();
    EXPECT_EQ(span(img, "value.x", "values.index"),
              "00 00 00 10 00 00 00 01 00 00 00 01 78 00 00 00 00 00 00 2A DE AD BE EF");
    // An unknown place throws, so a misspelt name in a test cannot pass for offset 0.
    EXPECT_THROW(img.at("value.y"), std::out_of_range);
}
