// Properties, property blocks and the header section: reading each property
// kind, copies, duplicate names, name order, the ends of a run of
// properties and the header's stricter factory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/decode.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/header.h"
#include "psf/model/propertyblock.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psf;
using psftest::ByteWriter;
using psftest::Prop;
using testsupport::at;
using testsupport::CaptureStderr;

namespace {

// Both pointers reach into the writer's buffer, so take them after the last append and keep the
// writer alive while they are in use.
const char* begin_of(const ByteWriter& w) { return w.bytes().data(); }
const char* end_of(const ByteWriter& w) { return w.bytes().data() + w.size(); }

// A header section at offset 0 holding `write`'s children, ended by its end offset.
int64_t read_header(HeaderSection& h, const std::function<void(ByteWriter&)>& write) {
    // The open and close calls frame the children: open writes the section id 21 and leaves room
    // for the end offset, and close fills it in once the length is known. The framing costs 8
    // bytes, which is why the expected counts below start at 8. The result is the number of bytes
    // the section consumed.
    ByteWriter w;
    size_t s = w.open(21);
    write(w);
    w.close(s);
    w.i32(0x7A7A7A7A);  // the bytes after the section are not its own
    return h.deserialize(at(begin_of(w), end_of(w)));
}

// Names come in the map's order, and a name given twice appears once. The file order and the
// duplicates are in get_property_list instead.
std::vector<std::string> map_names(const PropertyBlock& b) {
    std::vector<std::string> names;
    for (const auto& p : b.get_property_map()) names.push_back(p.first);
    return names;
}

}  // namespace

// --- Property ---------------------------------------------------------------

TEST(Property, ReadsEachKind) {
    // The consumed count is the id, the name and the value. A string takes a 4-byte length plus
    // its characters padded to a multiple of 4, so "k" and "name" both take 8 bytes, while an
    // empty string is its length word alone. An int value takes 4 bytes and a double 8.
    struct Case {
        Prop prop;
        int32_t id;
        int64_t consumed;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"k", "ab"}, 33, 4 + 8 + 8, "ab"},
        {{"name", -5}, 34, 4 + 8 + 4, "-5"},
        {{"tol", 0.5}, 35, 4 + 8 + 8, "0.5"},
        {{"", ""}, 33, 4 + 4 + 4, ""},
    };
    for (const Case& c : cases) {
        ByteWriter w;
        // The extra word after the property shows that the read stops at the property's own end
        // and not at the end of the buffer.
        w.prop(c.prop).i32(1);
        Property p;
        EXPECT_EQ(p.chunk_type, -1);
        EXPECT_EQ(read_property(p, at(begin_of(w), end_of(w))), c.consumed) << c.prop.name;
        EXPECT_EQ(p.chunk_type, c.id);
        EXPECT_EQ(p.get_name(), c.prop.name);
        ASSERT_NE(p.get_value(), nullptr);
        EXPECT_EQ(p.get_value()->to_string(), c.text);
        std::ostringstream os;
        os << p;
        EXPECT_EQ(os.str(), "Property(" + c.prop.name + "," + c.text + ")");
    }
}

TEST(Property, ValueKindFollowsTheId) {
    ByteWriter w;
    w.prop({"n", 7});
    Property p;
    read_property(p, at(begin_of(w), end_of(w)));
    // The text of an int and of a string holding digits would be equal, so the cast checks the
    // kind of object that the id 34 produced.
    EXPECT_NE(dynamic_cast<const PSFScalarT<int>*>(p.get_value()), nullptr);
    EXPECT_EQ(p.get_value()->to_int(), 7);
}

TEST(Property, IdOutsideThePropertyRangeIsIncorrectChunkSilently) {
    // 32 and 36 lie just outside the property ids 33 to 35, and -33 shows that the sign counts.
    for (int32_t id : {32, 36, 16, 1, -33}) {
        ByteWriter w;
        w.i32(id).str("x").i32(1);
        Property p;
        CaptureStderr err;
        try {
            read_property(p, at(begin_of(w), end_of(w)));
            ADD_FAILURE() << id;
        } catch (const IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, id);
        }
        // At this level a foreign id may simply mean the end of a run, so the exception comes
        // without a line on stderr. The header section does write one, as
        // OtherIdsWriteALineAndThrow shows.
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(p.get_value(), nullptr);
    }
}

TEST(Property, TruncatedPropertyThrowsAndLeaksNothing) {
    ByteWriter w;
    w.prop({"name", 1.5});
    // The property is 4 + 8 + 8 = 20 bytes, so lengths 0 to 19 cut it inside the id, the name's
    // length, the name and the double in turn.
    for (size_t len = 0; len < w.size(); ++len) {
        Property p;
        EXPECT_THROW(read_property(p, at(begin_of(w), begin_of(w) + len)), InvalidFileError) << len;
    }
}

TEST(Property, CopyClonesTheValueAndResetsTheChunkType) {
    ByteWriter w;
    w.prop({"s", "text"});
    std::unique_ptr<Property> source(new Property());
    read_property(*source, at(begin_of(w), end_of(w)));
    Property copy(*source);
    EXPECT_EQ(copy.chunk_type, -1);
    EXPECT_EQ(copy.get_name(), "s");
    ASSERT_NE(copy.get_value(), nullptr);
    EXPECT_NE(copy.get_value(), source->get_value());
    // The source goes first, so the read that follows works only if the copy owns its value.
    source.reset();
    EXPECT_EQ(copy.get_value()->to_string(), "text");

    Property empty;
    // The copy takes the name only together with a value: without one it equals a fresh Property.
    empty.name.value = "named but empty";
    Property empty_copy(empty);
    EXPECT_EQ(empty_copy.get_name(), "");
    EXPECT_EQ(empty_copy.get_value(), nullptr);
}

// --- PropertyBlock ----------------------------------------------------------

TEST(PropertyBlock, RunEndsAtTheFirstNonPropertyIdWithoutConsumingIt) {
    for (int32_t stop : {36, 32, 16, 1, 0}) {
        ByteWriter w;
        // Property "c" behind the stop word would show up in the map if the run went on past it.
        // The two before it take 4 + 8 + 4 = 16 and 4 + 8 + 8 = 20 bytes, and the stop word is
        // left out of the count so that the caller can read it as the next item.
        w.prop({"a", 1}).prop({"b", "x"}).i32(stop).prop({"c", 2});
        PropertyBlock b;
        EXPECT_EQ(read_properties(b, at(begin_of(w), end_of(w))), 16 + 20) << stop;
        EXPECT_EQ(map_names(b), (std::vector<std::string>{"a", "b"})) << stop;
    }
    ByteWriter none;
    none.i32(16);
    PropertyBlock empty;
    EXPECT_EQ(read_properties(empty, at(begin_of(none), end_of(none))), 0);
    EXPECT_TRUE(empty.get_property_map().empty());
}

TEST(PropertyBlock, RunThatReachesTheEndIsAnInvalidFile) {
    ByteWriter w;
    w.prop({"a", 1});  // no word after it to end the run
    PropertyBlock b;
    EXPECT_THROW(read_properties(b, at(begin_of(w), end_of(w))), InvalidFileError);
}

TEST(PropertyBlock, DuplicatesListBothMapTheLater) {
    ByteWriter w;
    // The list keeps the three properties in file order, while the map has one entry for "dup",
    // whose value changes from the int 1 to the string "two".
    w.prop({"dup", 1}).prop({"other", 0.5}).prop({"dup", "two"}).i32(1);
    PropertyBlock b;
    read_properties(b, at(begin_of(w), end_of(w)));
    ASSERT_EQ(b.get_property_list().size(), 3u);
    EXPECT_EQ(b.get_property_list()[0].get_value()->to_string(), "1");
    EXPECT_EQ(b.get_property_list()[2].get_value()->to_string(), "two");
    EXPECT_EQ(b.get_property("dup")->to_string(), "two");
    EXPECT_EQ(map_names(b), (std::vector<std::string>{"dup", "other"}));
}

TEST(PropertyBlock, MapIsInNameOrderAndHoldsItsOwnClones) {
    ByteWriter w;
    w.prop({"beta", 2}).prop({"alpha", 1}).prop({"gamma", 3}).prop({"Zeta", 4}).prop({"al", 5}).i32(0);
    PropertyBlock b;
    read_properties(b, at(begin_of(w), end_of(w)));
    // Byte order: upper case first, a shorter name before a longer one.
    EXPECT_EQ(map_names(b), (std::vector<std::string>{"Zeta", "al", "alpha", "beta", "gamma"}));
    // The mapped value is a separate object from the one in the list, so neither container depends
    // on the other's lifetime.
    EXPECT_NE(b.get_property("beta"), b.get_property_list()[0].get_value());
}

TEST(PropertyBlock, LookupsCompareNamesByteForByte) {
    ByteWriter w;
    w.prop({"PSF sweeps", 0}).i32(1);
    PropertyBlock b;
    read_properties(b, at(begin_of(w), end_of(w)));
    EXPECT_TRUE(b.has_property("PSF sweeps"));
    EXPECT_EQ(b.get_property(PROP_SWEEPS)->to_int(), 0);
    // These differ from the real name in case, a trailing space, a missing letter, everything, and
    // a doubled space: no trimming or folding may make them match.
    for (const char* near : {"psf sweeps", "PSF sweeps ", "PSF sweep", "", "PSF  sweeps"}) {
        EXPECT_FALSE(b.has_property(near)) << near;
        try {
            b.get_property(near);
            ADD_FAILURE() << near;
        } catch (const PropertyNotFound& e) {
            EXPECT_STREQ(e.what(), "PSF property not found");
        }
    }
}

TEST(PropertyBlock, AddPropertyReplacesTheMappedClone) {
    ByteWriter w;
    w.prop({"x", 1}).prop({"x", 2});
    Property one, two;
    read_property(one, at(begin_of(w), end_of(w)));
    // The first property is 4 + 8 + 4 = 16 bytes long, so the second starts there.
    read_property(two, at(begin_of(w) + 16, end_of(w)));
    PropertyBlock b;
    b.add_property(one);
    b.add_property(two);
    EXPECT_EQ(b.get_property("x")->to_int(), 2);
    EXPECT_EQ(b.get_property_list().size(), 2u);
    CaptureStderr err;  // the debug assertion on the mapped value stays quiet
    b.get_property("x");
    EXPECT_EQ(err.text(), "");
}

TEST(PropertyBlock, HeaderPropertyNames) {
    // The lookup is byte for byte, so a changed letter in one of these constants would make the
    // property unfindable in existing files.
    EXPECT_STREQ(PROP_SWEEPS, "PSF sweeps");
    EXPECT_STREQ(PROP_SWEEP_POINTS, "PSF sweep points");
    EXPECT_STREQ(PROP_WINDOW_SIZE, "PSF window size");
    EXPECT_STREQ(PROP_TRACES, "PSF traces");
}

// --- HeaderSection ----------------------------------------------------------

TEST(HeaderSection, EmptyHeaderHasAnEmptyBlock) {
    HeaderSection h;
    EXPECT_EQ(read_header(h, [](ByteWriter&) {}), 8);
    EXPECT_TRUE(h.get_properties().get_property_map().empty());
    EXPECT_THROW(h.get_properties().get_property("PSF sweeps"), PropertyNotFound);
    std::ostringstream os;
    os << h;
    // The empty block is a real object, so the lookup above reports a missing property instead of
    // meeting a null block.
    EXPECT_EQ(os.str(), "SimpleContainer()");
}

TEST(HeaderSection, ChildrenAndBlockHoldTheSameProperties) {
    HeaderSection h;
    const int64_t n = read_header(h, [](ByteWriter& w) { w.prop({"b", 2}).prop({"a", "x"}).prop({"b", 3}); });
    EXPECT_EQ(n, 8 + 16 + 20 + 16);  // up to the end offset; no terminator needed
    EXPECT_EQ(h.get_child_names(), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(h.get_properties().get_property_list().size(), 3u);
    EXPECT_EQ(h.get_properties().get_property("b")->to_int(), 3);
    std::ostringstream os;
    os << h;
    // A space follows each child when printed, hence the one before the closing bracket.
    EXPECT_EQ(os.str(), "SimpleContainer(Property(b,2) Property(a,x) Property(b,3) )");
}

TEST(HeaderSection, IdOneEndsTheChildrenBeforeTheEndOffset) {
    HeaderSection h;
    const int64_t n = read_header(h, [](ByteWriter& w) { w.prop({"a", 1}).i32(1).prop({"b", 2}); });
    // Here the ending word 1 is consumed, 4 bytes on top of the 24 before it, unlike
    // read_properties, which leaves its stop word unread. Property "b" stays unread although the
    // end offset lies behind it.
    EXPECT_EQ(n, 8 + 16 + 4);
    EXPECT_TRUE(h.get_properties().has_property("a"));
    EXPECT_FALSE(h.get_properties().has_property("b"));
}

TEST(HeaderSection, OtherIdsWriteALineAndThrow) {
    // 1 is absent from these ids because it ends the children normally.
    for (int32_t id : {36, 32, 16, 3, 0, -1}) {
        HeaderSection h;
        CaptureStderr err;
        try {
            read_header(h, [&](ByteWriter& w) { w.prop({"a", 1}).i32(id); });
            ADD_FAILURE() << id;
        } catch (const IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, id);
        }
        EXPECT_EQ(err.text(), "Incorrect chunk: " + std::to_string(id) + "\n");
        EXPECT_EQ(h.get_children().size(), 1u);  // read so far, still owned
    }
}

TEST(HeaderSection, WrongSectionIdThrowsSilently) {
    ByteWriter w;
    // Id 22 instead of 21: the mismatch is found before a child is read, and the line on stderr
    // belongs to foreign children only.
    size_t s = w.open(22);
    w.close(s);
    HeaderSection h;
    CaptureStderr err;
    EXPECT_THROW(h.deserialize(at(begin_of(w), end_of(w))), IncorrectChunk);
    EXPECT_EQ(err.text(), "");
}

TEST(HeaderSection, PropertyThatFailsToReadIsReleased) {
    HeaderSection h;
    ByteWriter w;
    size_t s = w.open(21);
    w.prop({"a", 1}).i32(34).str_raw(1000, "x");  // a name running past the end
    w.close(s);
    EXPECT_THROW(h.deserialize(at(begin_of(w), end_of(w))), InvalidFileError);
    // Only "a" is a child: the property that failed halfway was not added to the section.
    EXPECT_EQ(h.get_children().size(), 1u);
}

TEST(HeaderSection, SweepsZeroIsPresentAndNotSwept) {
    psftest::PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    PSFReader r(testsupport::kInMemoryName, b.build());
    // A count of 0 and a missing count are different answers: the first says not swept, the
    // second, as in the lower-case name below, makes is_swept throw.
    EXPECT_EQ(r.get_header_properties().count("PSF sweeps"), 1u);
    EXPECT_FALSE(r.is_swept());
    EXPECT_EQ(r.get_nsweeps(), 0);

    psftest::PsfBuilder lower;
    lower.header({{"psf sweeps", 1}});
    PSFReader l(testsupport::kInMemoryName, lower.build());
    EXPECT_THROW(l.is_swept(), PropertyNotFound);
}
