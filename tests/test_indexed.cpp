// Indexed containers: the outer and inner framing, the index chunk that is
// stepped over, and the id and name indexes built from the children.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/indexedcontainer.h"
#include "psf/binary/nonsweptvalues.h"
#include "psf/binary/trace.h"
#include "psf/binary/typesection.h"
#include "psf/model/datatype.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psftest;
using psf::TypeSection;
using testsupport::at;
using testsupport::CaptureStderr;
using testsupport::open_image;

namespace {

// Reads the type section of `b`'s file image in place.
int64_t read_types(TypeSection& ts, const PsfImage& img) {
    // The local `at` hides the imported testsupport::at, so the call below spells out the
    // namespace. The end passed in is that of the whole file image, not of the section, and the
    // result is the byte count deserialize reports.
    const size_t at = img.at("types");
    return ts.deserialize(
        testsupport::at(img.bytes.data(), img.bytes.data() + img.bytes.size(), img.bytes.data() + at));
}

// The ids run 3, 1, 2 in file order. Ids 1 and 2 happen to equal their child positions, but id 3
// sits at position 0, so a lookup that took the id for a position would be caught there.
PsfBuilder three_types() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(3, "c", DT_DOUBLE);
    b.type(1, "a", DT_INT32);
    b.type(2, "b", DT_INT8);
    return b;
}

}  // namespace

TEST(IndexedContainer, LookupsByIdAndNameFollowTheChildren) {
    const PsfImage img = three_types().image();
    TypeSection ts;
    read_types(ts, img);
    ASSERT_EQ(ts.get_children().size(), 3u);
    EXPECT_EQ(ts.find_child_by_id(2), ts.get_children()[2].get());
    EXPECT_EQ(ts.find_child_by_id(3), ts.get_children()[0].get());
    EXPECT_EQ(ts.get_child_names(), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(ts.find_child_by_name("a"), ts.get_children()[1].get());
    EXPECT_EQ(ts.get_child_index("b"), 2);
    EXPECT_EQ(ts.get_child_index("c"), 0);
}

TEST(IndexedContainer, AbsentIdOrNameIsNotFound) {
    const PsfImage img = three_types().image();
    TypeSection ts;
    read_types(ts, img);
    // The types hold ids 1 to 3, so 0 and 4 lie just outside the range. -1 is absent too, because
    // each type brings an id of its own.
    for (int32_t id : {0, 4, -1}) {
        try {
            ts.find_child_by_id(id);
            ADD_FAILURE() << id;
        } catch (const psf::NotFound& e) {
            EXPECT_STREQ(e.what(), "PSF entry not found");
        }
    }
    // Names match by exact case. A failed find_child_by_name throws, while get_child_index reports
    // the same miss as -1.
    EXPECT_THROW(ts.find_child_by_name("A"), psf::NotFound);
    EXPECT_THROW(ts.find_child_by_name(""), psf::NotFound);
    EXPECT_EQ(ts.get_child_index("A"), -1);
}

TEST(IndexedContainer, DuplicatesLetTheLaterChildWin) {
    // No header is needed, since the type section is read in place and no file image is opened.
    // "dup" lands at positions 0 and 2, id 2 at positions 1 and 3.
    PsfBuilder b;
    b.type(1, "dup", DT_DOUBLE);
    b.type(2, "x", DT_DOUBLE);
    b.type(3, "dup", DT_INT32);
    b.type(2, "y", DT_INT32);
    const PsfImage img = b.image();
    TypeSection ts;
    read_types(ts, img);
    const auto& kids = ts.get_children();
    EXPECT_EQ(ts.find_child_by_name("dup"), kids[2].get());
    EXPECT_EQ(ts.get_child_index("dup"), 2);
    EXPECT_EQ(ts.find_child_by_id(2), kids[3].get());
    // The plain container's linear search would give the first.
    EXPECT_EQ(ts.Container::find_child_by_name("dup"), kids[0].get());
    // Naming Container explicitly bypasses the indexed lookup: id 2 gives "x" at position 1 here,
    // but "y" at position 3 through the index.
    EXPECT_EQ(ts.Container::find_child_by_id(2), kids[1].get());
}

TEST(IndexedContainer, ChildrenWithoutAnIdOfTheirOwnShareMinusOne) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.type(1, "V", DT_DOUBLE);
    b.value("first", 1, 1.0, {}, 10);
    b.value("second", 1, 2.0, {}, 20);
    auto image = open_image(b.build());
    // A value's own id is read past: values are found by name only.
    const psf::ValueSectionNonSweep* values = image->get_value_section_nonsweep();
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->get_value("second")->to_double(), 2.0);
    // This is the id of the value's type, 1, and not the 10 that was written as the value's own
    // id.
    EXPECT_EQ(values->get_value_typedef_id("first"), 1);

    // The groups are written with ids 5 and 7, yet both are indexed under -1. By the rule that the
    // later child wins, -1 finds g2 at position 1.
    PsfBuilder g;
    g.header({{"PSF sweeps", 0}});
    g.type(1, "V", DT_DOUBLE);
    g.group(5, "g1", {{6, "a", 1}});
    g.group(7, "g2", {{8, "b", 1}});
    // `values` came from the previous image and must not be used once that image is replaced.
    image = open_image(g.build());
    const psf::TraceSection* traces = image->get_trace_section();
    ASSERT_NE(traces, nullptr);
    EXPECT_EQ(traces->find_child_by_id(-1), traces->get_children()[1].get());
}

TEST(IndexedContainer, EmptyListHasNoChildrenAndEmptyIndexes) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    // No type is added, so the section has to be asked for explicitly to get an empty one into the
    // file.
    b.section(SEC_TYPES).present = true;
    const PsfImage img = b.image();
    const size_t at = img.at("types");
    // A section starts with four words: section id at +0, section end at +4, list id at +8 and
    // list end at +12. Both ends are offsets from the start of the file, not lengths, so an empty
    // list ends at at + 16, where the index begins.
    EXPECT_EQ(get_i32(img.bytes, at + 12), int32_t(at + 16));  // list end right after the heads
    EXPECT_EQ(img.at("types.index"), at + 16);
    TypeSection ts;
    EXPECT_EQ(read_types(ts, img), 16 + 8);  // heads and an index with N = 0
    EXPECT_TRUE(ts.get_children().empty());
    EXPECT_TRUE(ts.get_child_names().empty());
    EXPECT_THROW(ts.find_child_by_id(-1), psf::NotFound);
    EXPECT_EQ(ts.get_child_index(""), -1);
    std::ostringstream os;
    ts.print(os);
    EXPECT_EQ(os.str(), "IndexedContainer()");
}

TEST(IndexedContainer, PrintListsTheChildren) {
    const PsfImage img = three_types().image();
    TypeSection ts;
    read_types(ts, img);
    std::ostringstream os;
    os << ts;
    // Each child is followed by a space, the last one included, which leaves a space before the
    // closing bracket.
    EXPECT_EQ(os.str(), "IndexedContainer(Chunk() Chunk() Chunk() )");
}

TEST(IndexedContainer, LengthIsTheSectionEndEvenBeyondTheIndex) {
    PsfBuilder b = three_types();
    // The 12 extra bytes lie between the index and the section end. They must count towards the
    // returned length although they belong to no chunk that is read.
    b.section(SEC_TYPES).trailing = std::string(12, '\xff');  // never read
    const PsfImage img = b.image();
    const size_t at = img.at("types");
    const int32_t section_end = get_i32(img.bytes, at + 4);
    TypeSection ts;
    EXPECT_EQ(read_types(ts, img), int64_t(section_end) - int64_t(at));
    EXPECT_EQ(ts.get_children().size(), 3u);
    // A section end that points anywhere is only reported, not followed.
    std::string bytes = img.bytes;
    // The length is plainly section end minus section start, so an end of -1 gives a negative
    // result. For a section at offset 100 it would be -101. The children are still found through
    // the list end.
    set_i32(bytes, at + 4, -1);
    TypeSection odd;
    EXPECT_EQ(odd.deserialize(testsupport::at(bytes.data(), bytes.data() + bytes.size(), bytes.data() + at)),
              -1 - int64_t(at));
}

TEST(IndexedContainer, InnerListIdOtherThan22IsReadAnyway) {
    PsfBuilder b = three_types();
    b.section(SEC_TYPES).list_id = 99;
    const PsfImage img = b.image();
    TypeSection ts;
    CaptureStderr err;
    read_types(ts, img);
    EXPECT_EQ(ts.get_children().size(), 3u);
    // The list id is checked only by an assertion that prints and carries on, so a debug build
    // differs from others in the stderr line alone, not in the children read.
    if (testsupport::debug_config())
        EXPECT_EQ(err.text(), "Assertion failed: subcontainer_typeid == 22\n");
    else
        EXPECT_EQ(err.text(), "");
}

TEST(IndexedContainer, WrongIdsAtTheFrameAreIncorrectChunkSilently) {
    struct Case {
        const char* what;
        std::function<void(PsfBuilder&)> change;
        int32_t found;
    };
    // The replacement index is id 20 (hex 14) with N = 0. Its length of 8 is given explicitly
    // because the string starts with a zero byte and would otherwise come out empty.
    const std::vector<Case> cases = {
        {"section id", [](PsfBuilder& b) { b.section(SEC_TYPES).chunk_id = 20; }, 20},
        {"index id", [](PsfBuilder& b) { b.section(SEC_TYPES).index = std::string("\0\0\0\x14\0\0\0\0", 8); },
         20},
    };
    for (const Case& c : cases) {
        PsfBuilder b = three_types();
        c.change(b);
        const PsfImage img = b.image();
        TypeSection ts;
        CaptureStderr err;
        try {
            read_types(ts, img);
            ADD_FAILURE() << c.what;
        } catch (const psf::IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, c.found) << c.what;
        }
        // Frame ids fail without a line on stderr; the "Incorrect chunk" line belongs to child ids
        // the section does not accept, as the next test shows.
        EXPECT_EQ(err.text(), "") << c.what;
    }
}

TEST(IndexedContainer, ChildIdTheSectionDoesNotAcceptWritesALine) {
    // The list end lies beyond the children: the index chunk is taken for a child.
    PsfBuilder b = three_types();
    // A first build tells where the index starts. Moving the list end 8 bytes past that point,
    // over the index's id and N, makes the child loop go round once more and meet id 19.
    const PsfImage plain = b.image();
    b.section(SEC_TYPES).list_end = int32_t(plain.at("types.index") + 8);
    const PsfImage img = b.image();
    TypeSection ts;
    CaptureStderr err;
    try {
        read_types(ts, img);
        FAIL();
    } catch (const psf::IncorrectChunk& e) {
        EXPECT_EQ(e.chunk_type, 19);
    }
    EXPECT_EQ(err.text(), "Incorrect chunk: 19\n");
    // Children read before the failure stay in the container, so a caller that catches the
    // exception holds a partly filled section.
    EXPECT_EQ(ts.get_children().size(), 3u);
}

TEST(IndexedContainer, FramingPastTheEndFailsCleanly) {
    const PsfImage img = three_types().image();
    const size_t at = img.at("types");
    const size_t index = img.at("types.index");
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
    };
    // A bad N is met only after the children are read. A huge list end instead keeps the child
    // loop running into the index chunk, so the cases need not end in the same exception and the
    // test accepts any.
    const std::vector<Case> cases = {
        {"index N huge", index + 4, 0x7fffffff},
        {"index N negative", index + 4, -8},
        {"list end huge", at + 12, 0x7fffffff},
    };
    for (const Case& c : cases) {
        std::string bytes = img.bytes;
        set_i32(bytes, c.offset, c.value);
        TypeSection ts;
        CaptureStderr err;
        EXPECT_ANY_THROW(
            ts.deserialize(testsupport::at(bytes.data(), bytes.data() + bytes.size(), bytes.data() + at)))
            << c.what;
    }
    // A section cut after its first words.
    for (size_t len = 0; len < 16; ++len) {
        // The four head words take 16 bytes, so lengths 0 to 15 each stop inside them. Only the
        // end pointer moves; the bytes behind it are still in memory, so the bounds check alone
        // must make the read fail.
        TypeSection ts;
        EXPECT_THROW(ts.deserialize(testsupport::at(img.bytes.data(), img.bytes.data() + at + len,
                                                    img.bytes.data() + at)),
                     psf::InvalidFileError)
            << len;
    }
}

TEST(IndexChunk, StepsOverItsEntries) {
    struct Case {
        const char* what;
        std::string bytes;
        int64_t consumed;
    };
    // N counts bytes, not entries: 16 covers two plain entries of two words or one trace entry of
    // four. Either way the chunk takes 8 + 16 = 24 bytes.
    ByteWriter zero, two, trace;
    zero.i32(19).i32(0);
    two.i32(19).i32(16).i32(1).i32(100).i32(2).i32(200);
    trace.i32(19).i32(16).i32(1).i32(100).i32(0).i32(0);
    const std::vector<Case> cases = {
        {"N = 0", zero.bytes(), 8}, {"two entries", two.bytes(), 24}, {"one trace entry", trace.bytes(), 24}};
    for (const Case& c : cases) {
        // Four bytes follow the chunk so that a reader running to the end of the buffer, rather
        // than stopping after N bytes, would report 4 too many.
        const std::string bytes = c.bytes + std::string(4, '\x33');
        psf::Index index;
        psf::TraceIndex trace_index;
        EXPECT_EQ(index.deserialize(at(bytes.data(), bytes.data() + bytes.size())), c.consumed) << c.what;
        // Both index readers get every case, because the distance stepped depends on N and not on
        // the entry layout.
        EXPECT_EQ(trace_index.deserialize(at(bytes.data(), bytes.data() + bytes.size())), c.consumed)
            << c.what;
    }
    ByteWriter wrong;
    wrong.i32(20).i32(0);
    psf::Index index;
    try {
        index.deserialize(at(wrong.bytes().data(), wrong.bytes().data() + wrong.size()));
        FAIL();
    } catch (const psf::IncorrectChunk& e) {
        EXPECT_EQ(e.chunk_type, 20);
    }
    // N promises 8 bytes of entries but only 4 follow, so stepping over them would leave the
    // buffer.
    ByteWriter past;
    past.i32(19).i32(8).i32(1);
    EXPECT_THROW(index.deserialize(at(past.bytes().data(), past.bytes().data() + past.size())),
                 psf::InvalidFileError);
}
