// The checked read primitives: byte-exact decoding of big-endian words,
// doubles, complex values and padded strings, and the bound that every read
// respects. All reading of file bytes goes through these, so a fault here is
// a fault everywhere.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/cursor.h"
#include "psfwriter.h"

using namespace psf;
using psftest::ByteWriter;
using psftest::from_hex;

namespace {

const char* begin_of(const std::string& s) { return s.data(); }
const char* end_of(const std::string& s) { return s.data() + s.size(); }
Cursor cursor_of(const std::string& s) { return Cursor(begin_of(s), end_of(s)); }

// Reads a string at the start of `b` into `out`; returns the bytes consumed.
int64_t read_string(const std::string& b, std::string& out) {
    Cursor c = cursor_of(b);
    out = c.str();
    return c.offset();
}

}  // namespace

TEST(WirePrimitives, Int32IsBigEndianTwosComplement) {
    struct Case {
        const char* bytes;
        int32_t value;
    };
    const std::vector<Case> cases = {
        {"00 00 00 00", 0},
        {"00 00 00 01", 1},
        {"01 02 03 04", 0x01020304},
        {"FF FF FF FF", -1},
        {"FF FF FF FE", -2},
        {"7F FF FF FF", std::numeric_limits<int32_t>::max()},
        {"80 00 00 00", std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        const std::string b = from_hex(c.bytes);
        EXPECT_EQ(cursor_of(b).i32(), c.value) << c.bytes;
    }
}

TEST(WirePrimitives, Be32ToHostReordersTheBytesOfAWord) {
    const std::string b = from_hex("12 34 56 78");
    uint32_t word;
    std::memcpy(&word, b.data(), 4);
    EXPECT_EQ(be32_to_host(word), 0x12345678u);
}

TEST(WirePrimitives, Int8IsTheLastByteOfItsWordSignExtended) {
    struct Case {
        const char* bytes;
        int value;
    };
    const std::vector<Case> cases = {
        {"12 34 56 41", 65},  // the leading three bytes are not part of the value
        {"00 00 00 FF", -1},  // sign-extended
        {"00 00 00 80", -128}, {"FF FF FF 7F", 127}, {"00 00 00 00", 0},
    };
    for (const Case& c : cases) {
        const std::string b = from_hex(c.bytes);
        EXPECT_EQ(int(cursor_of(b).i8()), c.value) << c.bytes;
    }
}

TEST(WirePrimitives, DoubleIsMostSignificantByteFirst) {
    struct Case {
        const char* bytes;
        double value;
    };
    const std::vector<Case> cases = {
        {"3F F0 00 00 00 00 00 00", 1.0},
        {"C0 04 00 00 00 00 00 00", -2.5},
        {"3F E0 00 00 00 00 00 00", 0.5},
        {"00 00 00 00 00 00 00 00", 0.0},
        {"00 00 00 00 00 00 00 01", std::numeric_limits<double>::denorm_min()},
        {"7F F0 00 00 00 00 00 00", std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        const std::string b = from_hex(c.bytes);
        EXPECT_EQ(cursor_of(b).f64(), c.value) << c.bytes;
    }
    const std::string nan = from_hex("7F F8 00 00 00 00 00 00");
    EXPECT_TRUE(std::isnan(cursor_of(nan).f64()));
}

TEST(WirePrimitives, ComplexIsRealPartThenImaginaryPart) {
    const std::string b = from_hex("3F F0 00 00 00 00 00 00 C0 00 00 00 00 00 00 00");
    EXPECT_EQ(cursor_of(b).complex(), std::complex<double>(1.0, -2.0));
}

TEST(WirePrimitives, StringConsumesLengthTextAndFillerToAMultipleOfFour) {
    struct Case {
        std::string text;
        int64_t consumed;
    };
    const std::vector<Case> cases = {
        {"", 4},
        {"a", 8},
        {"abc", 8},
        {"abcd", 8},
        {"abcde", 12},
        {"abcdefgh", 12},
        {std::string("a\0b\xff", 4), 8},  // bytes copied as they are, no terminator expected
    };
    for (const Case& c : cases) {
        ByteWriter w;
        w.str(c.text).i32(0x7A7A7A7A);  // something after the string that must not be taken
        const std::string& b = w.bytes();
        std::string out = "previous";
        EXPECT_EQ(read_string(b, out), c.consumed) << c.text.size();
        EXPECT_EQ(out, c.text);
    }
}

TEST(WirePrimitives, StringThatFillsTheBufferExactlyIsRead) {
    ByteWriter w;
    w.str("abcde");  // 12 bytes, the filler ends at the end of the buffer
    const std::string& b = w.bytes();
    std::string out;
    EXPECT_EQ(read_string(b, out), 12);
    EXPECT_EQ(out, "abcde");
}

TEST(WirePrimitives, NegativeStringLengthIsAnImpossibleLength) {
    for (int32_t length : {-1, -4, std::numeric_limits<int32_t>::min()}) {
        ByteWriter w;
        w.str_raw(length, "abcd");
        const std::string& b = w.bytes();
        std::string out = "kept";
        try {
            read_string(b, out);
            ADD_FAILURE() << "no exception for length " << length;
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "string too long");
        }
        EXPECT_EQ(out, "kept") << length;
    }
}

TEST(WirePrimitives, StringRunningPastTheEndIsAnInvalidFile) {
    struct Case {
        const char* what;
        int32_t length;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"text one byte short", 5, "abcd"},
        {"filler past the end", 5, "abcde"},  // str_raw pads to 8 bytes of text, cut below
        {"huge length", std::numeric_limits<int32_t>::max(), "abcd"},
        {"length word only", 1, ""},
    };
    for (const Case& c : cases) {
        ByteWriter w;
        w.str_raw(c.length, c.text);
        std::string b = w.bytes();
        if (std::string(c.what) == "filler past the end") b.resize(4 + 5);  // text present, filler cut
        std::string out = "kept";
        EXPECT_THROW(read_string(b, out), InvalidFileError) << c.what;
        EXPECT_EQ(out, "kept") << c.what;
    }
}

// Every read takes exactly its width: bytes of that width are enough, one
// byte less (or nothing at all) throws InvalidFileError.
TEST(Cursor, EveryReadIsBoundedByTheEnd) {
    struct Case {
        const char* what;
        int width;
        std::function<void(Cursor&)> read;
    };
    const std::vector<Case> cases = {
        {"i32", 4, [](Cursor& c) { c.i32(); }},
        {"i8 word", 4, [](Cursor& c) { c.i8(); }},
        {"f64", 8, [](Cursor& c) { c.f64(); }},
        {"complex", 16, [](Cursor& c) { c.complex(); }},
        {"string length", 4, [](Cursor& c) { c.str(); }},
        {"skip", 4, [](Cursor& c) { c.skip(4); }},
        {"peek_i32", 4, [](Cursor& c) { c.peek_i32(); }},
        {"value_at", 8, [](Cursor& c) { c.value_at<double>(0); }},
    };
    // Zero bytes: an empty string reads fully from a buffer of exactly 4.
    const std::string buffer(32, '\0');
    for (const Case& c : cases) {
        const char* begin = begin_of(buffer);
        const char* end = end_of(buffer);
        Cursor fits(begin, end, end - c.width);
        EXPECT_NO_THROW(c.read(fits)) << c.what;
        for (int short_by = 1; short_by <= c.width; ++short_by) {
            Cursor short_one(begin, end, end - c.width + short_by);
            EXPECT_THROW(c.read(short_one), InvalidFileError) << c.what << " short by " << short_by;
        }
        // The same position with a tighter end.
        Cursor tight(begin, begin + c.width - 1);
        EXPECT_THROW(c.read(tight), InvalidFileError) << c.what;
    }
}

// A read that fails says where, and the position stays where it was.
TEST(Cursor, AFailedReadCarriesItsOffsetAndDoesNotMove) {
    const std::string b(12, '\0');
    Cursor c = cursor_of(b);
    c.skip(8);
    try {
        c.f64();
        ADD_FAILURE() << "read past the end";
    } catch (const InvalidFileError& e) {
        EXPECT_EQ(e.offset, 8);
        EXPECT_STREQ(e.what(), "Invalid PSF binary File");
    }
    EXPECT_EQ(c.offset(), 8);
    EXPECT_EQ(c.i32(), 0);  // what is there can still be read
    EXPECT_EQ(c.offset(), 12);
}

TEST(Cursor, SkipMovesOnlyByCheckedCounts) {
    const std::string b(12, '\0');
    Cursor c = cursor_of(b);
    c.skip(8);
    EXPECT_EQ(c.offset(), 8);
    c.skip(4);  // up to the end exactly
    EXPECT_EQ(c.pos(), end_of(b));
    EXPECT_THROW(c.skip(1), InvalidFileError);
    EXPECT_EQ(c.pos(), end_of(b));  // unchanged after a refused move
    Cursor back(begin_of(b), end_of(b), begin_of(b) + 4);
    EXPECT_THROW(back.skip(-4), InvalidFileError);  // never backwards
    EXPECT_EQ(back.offset(), 4);
    EXPECT_NO_THROW(back.skip(0));
}

TEST(Cursor, SeeksStayInsideTheBytes) {
    const std::string b(16, '\0');
    const char* begin = begin_of(b);
    const char* end = end_of(b);
    struct Case {
        int64_t delta;
        int64_t lands;  // -1: refused
    } cases[] = {
        {8, 12},
        {-4, 0},
        {12, 16},  // one past the last byte is allowed
        {13, -1},
        {-5, -1},
        {std::numeric_limits<int64_t>::max() / 2, -1},
        {std::numeric_limits<int32_t>::min(), -1},
    };
    for (const Case& k : cases) {
        Cursor c(begin, end, begin + 4);
        if (k.lands < 0) {
            EXPECT_THROW(c.seek_by(k.delta), InvalidFileError) << k.delta;
            EXPECT_EQ(c.offset(), 4) << k.delta;
        } else {
            c.seek_by(k.delta);
            EXPECT_EQ(c.offset(), k.lands) << k.delta;
        }
    }
    Cursor c(begin, end);
    c.seek_to(16);
    EXPECT_EQ(c.remaining(), 0);
    EXPECT_THROW(c.seek_to(17), InvalidFileError);
    EXPECT_THROW(c.seek_to(-1), InvalidFileError);
}

TEST(Cursor, RequireRefusesNegativeCounts) {
    const std::string b(8, '\0');
    EXPECT_NO_THROW(cursor_of(b).require(0));
    EXPECT_NO_THROW(Cursor(begin_of(b), end_of(b), end_of(b)).require(0));
    EXPECT_THROW(cursor_of(b).require(-1), InvalidFileError);
    EXPECT_THROW(cursor_of(b).require(9), InvalidFileError);
}

// A sub-view ends where it is told to, and offsets still count from the
// beginning of the whole.
TEST(Cursor, SubViewsAreBoundedAndKeepAbsoluteOffsets) {
    ByteWriter w;
    w.i32(1).i32(2).i32(3).i32(4);
    const std::string& b = w.bytes();
    Cursor c = cursor_of(b);
    c.skip(4);
    Cursor two = c.sub(8);
    EXPECT_EQ(two.offset(), 4);
    EXPECT_EQ(two.i32(), 2);
    EXPECT_EQ(two.i32(), 3);
    EXPECT_THROW(two.i32(), InvalidFileError);  // 4 lies outside the view
    EXPECT_EQ(c.i32(), 2);                      // the original is unaffected
    EXPECT_THROW(c.sub(9), InvalidFileError);
    Cursor until = c.until(12);
    EXPECT_EQ(until.remaining(), 4);
    EXPECT_THROW(c.until(7), InvalidFileError);  // behind the position
}

// Runs: the loops that read one trace over many points check the whole run
// once, so the check itself must be exact at both ends of the buffer.
TEST(WireRuns, DecodeEveryTypeAtItsStride) {
    ByteWriter w;
    w.i8word(-3).i32(0).i8word(127).i32(0);  // int8 in words, stride 8
    const std::string b8 = w.bytes();
    std::vector<signed char> int8s;
    Cursor(begin_of(b8), end_of(b8), begin_of(b8)).run<signed char>(2, 8, int8s);
    EXPECT_EQ(int8s, (std::vector<signed char>{-3, 127}));

    ByteWriter d;
    d.f64(1.5).f64(-0.25).f64(1e300);  // contiguous doubles
    const std::string bd = d.bytes();
    std::vector<double> doubles = {9.0};  // a run appends
    Cursor(begin_of(bd), end_of(bd), begin_of(bd)).run<double>(3, 8, doubles);
    EXPECT_EQ(doubles, (std::vector<double>{9.0, 1.5, -0.25, 1e300}));

    ByteWriter c;
    c.c128(1, -2).i32(-7).c128(3, 4).i32(5);  // complex values 20 bytes apart
    const std::string bc = c.bytes();
    std::vector<std::complex<double>> complexes;
    Cursor(begin_of(bc), end_of(bc), begin_of(bc)).run<std::complex<double>>(2, 20, complexes);
    EXPECT_EQ(complexes, (std::vector<std::complex<double>>{{1, -2}, {3, 4}}));
    std::vector<int> ints;
    Cursor(begin_of(bc), end_of(bc), begin_of(bc) + 16).run<int>(2, 20, ints);
    EXPECT_EQ(ints, (std::vector<int>{-7, 5}));
}

TEST(WireRuns, ARunIsCheckedAsAWholeBeforeAnythingIsAppended) {
    ByteWriter w;
    w.f64(1).f64(2).f64(3);
    const std::string b = w.bytes();
    struct Case {
        int64_t offset, count, stride;
        bool fits;
    } cases[] = {
        {0, 3, 8, true},    // ends exactly at the end of the buffer
        {8, 2, 8, true},    //
        {0, 2, 16, true},   // the last value is the buffer's last 8 bytes
        {8, 3, 8, false},   // one value too many
        {1, 3, 8, false},   // one byte too many
        {0, 3, 9, false},   // the stride carries the last value past the end
        {0, 2, 7, false},   // a stride shorter than a value
        {24, 1, 8, false},  // starts at the end
        {0, 1LL << 40, 8, false}, {0, 2, 1LL << 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "offset " << c.offset << " count " << c.count << " stride " << c.stride);
        std::vector<double> out = {42.0};
        if (c.fits) {
            Cursor(begin_of(b), end_of(b), begin_of(b) + c.offset).run<double>(c.count, c.stride, out);
            EXPECT_EQ(out.size(), size_t(1 + c.count));
        } else {
            EXPECT_THROW(
                Cursor(begin_of(b), end_of(b), begin_of(b) + c.offset).run<double>(c.count, c.stride, out),
                InvalidFileError);
            EXPECT_EQ(out, std::vector<double>{42.0});
        }
    }
    // An empty run reads nothing, even at the end.
    std::vector<double> out;
    Cursor(begin_of(b), end_of(b), end_of(b)).run<double>(0, 8, out);
    EXPECT_TRUE(out.empty());
}

// Values one wire size apart (doubles 8, int32 4) are swapped as whole blocks
// of words, processor-specific code included: each value must still equal the
// one read on its own, for counts around the block of 512 and odd tails, from
// a start that is not a multiple of 8, with the run ending exactly at the end
// of the buffer; one byte short appends nothing.
template <typename T>
void check_contiguous_runs(const std::function<void(ByteWriter&, int64_t)>& put) {
    constexpr int64_t size = sizeof(T);
    for (int64_t count : {1, 2, 3, 5, 511, 512, 513, 1024, 1543}) {
        SCOPED_TRACE(testing::Message() << "count " << count << " size " << size);
        ByteWriter w;
        w.i32(-1);  // the run starts 4 bytes in
        for (int64_t i = 0; i < count; ++i) put(w, i);
        const std::string b = w.bytes();
        std::vector<T> out = {T(7)};  // no room reserved: the run grows it
        Cursor(begin_of(b), end_of(b), begin_of(b) + 4).run<T>(count, size, out);
        ASSERT_EQ(out.size(), size_t(count + 1));
        EXPECT_EQ(out[0], T(7));
        const Cursor at(begin_of(b), end_of(b), begin_of(b) + 4);
        for (int64_t i = 0; i < count; ++i) ASSERT_EQ(out[size_t(i + 1)], at.value_at<T>(i * size)) << i;

        const std::string short_by_one = b.substr(0, b.size() - 1);
        std::vector<T> none;
        EXPECT_THROW(Cursor(begin_of(short_by_one), end_of(short_by_one), begin_of(short_by_one) + 4)
                         .run<T>(count, size, none),
                     InvalidFileError);
        EXPECT_TRUE(none.empty());
    }
}

TEST(WireRuns, ContiguousRunsDecodeAsEachValueAlone) {
    check_contiguous_runs<double>([](ByteWriter& w, int64_t i) { w.f64(double(i) * -1.25 + 1e-300); });
    check_contiguous_runs<int>([](ByteWriter& w, int64_t i) { w.i32(int32_t(i * 2654435761u)); });
}
