// The trace section and groups: the flattened signal names, finding a trace
// by name (top level first, then every group in section order), and the
// failures of bad trace sections.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/fileimage.h"
#include "psf/binary/header.h"
#include "psf/binary/sweep.h"
#include "psf/binary/trace.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psftest;
using psf::PSFFileImage;
using testsupport::open_image;
using testsupport::open_reader;

namespace {

// A swept file with no points, so only the trace section matters.
PsfBuilder base() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", 0}});
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
    b.type(3, "I", DT_INT32, {{"key", "branch"}});
    b.sweep(10, "time", 1);
    return b;
}

// name -> the id of the trace that find_trace returns.
int32_t found_id(const psf::TraceSection& traces, const std::string& name) {
    return traces.find_trace(name).get_id();
}

}  // namespace

TEST(TraceSection, TopLevelTracesInFileOrderAndFoundByName) {
    PsfBuilder b = base();
    b.trace(21, "zeta", 2);
    b.trace(22, "alpha", 3, {{"units", "A"}});
    b.trace(23, "mid", 2);
    auto image = open_image(b.build());
    const psf::TraceSection& traces = *image->get_trace_section();
    EXPECT_EQ(traces.get_child_names(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(image->get_signal_names(), traces.get_child_names());
    EXPECT_EQ(found_id(traces, "zeta"), 21);
    EXPECT_EQ(found_id(traces, "alpha"), 22);
    EXPECT_EQ(found_id(traces, "mid"), 23);
    EXPECT_EQ(traces.find_trace("alpha").get_typedef_id(), 3);
    EXPECT_THROW(traces.find_trace("Zeta"), psf::NotFound);
}

TEST(TraceSection, GroupIsReplacedByItsMembers) {
    PsfBuilder b = base();
    b.group(30, "bus", {{31, "b0", 2}, {32, "b1", 3}, {33, "b2", 2}});
    b.trace(40, "out", 2);
    auto image = open_image(b.build());
    const psf::TraceSection& traces = *image->get_trace_section();
    EXPECT_EQ(traces.get_child_names(), (std::vector<std::string>{"b0", "b1", "b2", "out"}));
    EXPECT_EQ(found_id(traces, "b0"), 31);
    EXPECT_EQ(found_id(traces, "b1"), 32);
    EXPECT_EQ(found_id(traces, "b2"), 33);
    EXPECT_EQ(found_id(traces, "out"), 40);

    const auto& group = dynamic_cast<const psf::GroupDef&>(*traces.get_children().at(0));
    EXPECT_EQ(group.get_name(), "bus");
    EXPECT_EQ(group.get_id(), -1);  // the stored id is never answered
    EXPECT_EQ(group.get_child_names(), (std::vector<std::string>{"b0", "b1", "b2"}));
    EXPECT_EQ(group.get_child_index("b2"), 2);
    EXPECT_EQ(group.find_child_by_id(32)->get_name(), "b1");
    EXPECT_EQ(group.find_child_by_id(30), nullptr);
    EXPECT_THROW(group.get_child_index("out"), psf::NotFound);
    EXPECT_THROW(group.find_child_by_name("out"), psf::NotFound);
}

TEST(TraceSection, MembersOfEveryGroupAreFound) {
    // Three groups, with a top-level trace between them. A name in two groups
    // resolves to the first group's member; a top-level name wins over a
    // member of the same name.
    PsfBuilder b = base();
    b.group(30, "g1", {{31, "a", 2}, {32, "shared", 2}});
    b.trace(40, "top", 2);
    b.group(50, "g2", {{51, "b", 3}, {52, "shared", 3}, {53, "top", 3}});
    b.group(60, "g3", {{61, "c", 2}});
    auto image = open_image(b.build());
    const psf::TraceSection& traces = *image->get_trace_section();
    EXPECT_EQ(traces.get_child_names(),
              (std::vector<std::string>{"a", "shared", "top", "b", "shared", "top", "c"}));
    EXPECT_EQ(found_id(traces, "a"), 31);
    EXPECT_EQ(found_id(traces, "b"), 51);
    EXPECT_EQ(found_id(traces, "c"), 61);
    EXPECT_EQ(found_id(traces, "shared"), 32);
    EXPECT_EQ(found_id(traces, "top"), 40);
    EXPECT_THROW(traces.find_trace("d"), psf::NotFound);
}

TEST(TraceSection, GroupNameIsABadCastAndUnknownNameNotFound) {
    PsfBuilder b = base();
    b.group(30, "g1", {{31, "a", 2}});
    b.group(50, "g2", {{51, "b", 2}});
    auto image = open_image(b.build());
    const psf::TraceSection& traces = *image->get_trace_section();
    EXPECT_THROW(traces.find_trace("g1"), std::bad_cast);
    EXPECT_THROW(traces.find_trace("g2"), std::bad_cast);
    EXPECT_THROW(traces.find_trace("nothing"), psf::NotFound);

    // The facade passes both on, and makes no vector.
    b.section(SEC_VALUES).present = true;
    auto reader = open_reader(b.build());
    EXPECT_THROW(reader->get_signal_vector("g2"), std::bad_cast);
    EXPECT_THROW(reader->get_signal_vector("nothing"), psf::NotFound);
}

TEST(TraceSection, EmptyGroupReadsNoMembersAndTwelvePlusNameBytes) {
    struct Case {
        const char* what;
        int32_t count;
    };
    for (const Case& c : {Case{"count 0", 0}, Case{"negative count", -4}}) {
        SCOPED_TRACE(c.what);
        PsfBuilder b = base();
        b.group(30, "empty", {}, c.count);
        b.trace(40, "next", 2);
        const PsfImage img = b.image();
        // "empty": length word and 5 bytes padded to 8, so s = 12.
        EXPECT_EQ(img.at("trace.next") - img.at("group.empty"), 12u + 12u);
        auto image = open_image(img.bytes);
        const psf::TraceSection& traces = *image->get_trace_section();
        EXPECT_EQ(traces.get_child_names(), std::vector<std::string>{"next"});
        EXPECT_EQ(found_id(traces, "next"), 40);
        const auto& group = dynamic_cast<const psf::GroupDef&>(*traces.get_children().at(0));
        EXPECT_TRUE(group.get_children().empty());
    }
}

TEST(TraceSection, RepeatedMemberNameIsListedTwiceAndFindsTheLater) {
    PsfBuilder b = base();
    b.group(30, "g", {{31, "dup", 2}, {32, "other", 2}, {33, "dup", 3}});
    auto image = open_image(b.build());
    const psf::TraceSection& traces = *image->get_trace_section();
    EXPECT_EQ(traces.get_child_names(), (std::vector<std::string>{"dup", "other", "dup"}));
    EXPECT_EQ(found_id(traces, "dup"), 33);
    const auto& group = dynamic_cast<const psf::GroupDef&>(*traces.get_children().at(0));
    EXPECT_EQ(group.get_child_index("dup"), 2);
}

TEST(TraceSection, BadChunksFailTheOpen) {
    struct Case {
        const char* what;
        const char* place;  // the chunk id overwritten
        int32_t id;
        bool message;  // the "Incorrect chunk" line
    };
    const std::vector<Case> cases = {
        {"top-level struct end", "trace.top", CH_STRUCT_END, true},
        {"top-level zero pad", "group.g", CH_ZEROPAD, true},
        {"group member that is a group", "trace.m1", CH_GROUP, false},
        {"group member that is a property", "trace.m0", CH_PROP_INT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsfBuilder b = base();
        b.trace(20, "top", 2);
        b.group(30, "g", {{31, "m0", 2}, {32, "m1", 2}});
        PsfImage img = b.image();
        set_i32(img.bytes, img.at(c.place), c.id);
        testsupport::CaptureStderr err;
        try {
            open_image(img.bytes);
            ADD_FAILURE() << "opened";
        } catch (const psf::IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, c.id);
        }
        const std::string line = "Incorrect chunk: " + std::to_string(c.id) + "\n";
        EXPECT_EQ(err.text().find(line) != std::string::npos, c.message) << err.text();
    }
    {
        PsfBuilder b = base();
        b.trace(20, "top", 2);
        b.section(SEC_TRACES).chunk_id = 20;
        try {
            open_image(b.build());
            ADD_FAILURE() << "opened";
        } catch (const psf::IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, 20);
        }
    }
}

TEST(TraceSection, MemberCountBeyondTheDataFailsCleanly) {
    // One member too many: the group reads on into the chunks behind it, and
    // whatever it meets there ends the open with an exception.
    {
        PsfBuilder b = base();
        b.group(30, "g", {{31, "m0", 2}, {32, "m1", 2}}, 3);
        testsupport::CaptureStderr err;
        EXPECT_ANY_THROW(open_image(b.build()));
    }
    // More members than the remaining bytes can hold (16 bytes at least
    // each) are refused at once.
    for (int32_t count : {1000, 0x7FFFFFFF}) {
        SCOPED_TRACE(count);
        PsfBuilder b = base();
        b.group(30, "g", {{31, "m0", 2}, {32, "m1", 2}}, count);
        testsupport::CaptureStderr err;
        EXPECT_THROW(open_image(b.build()), psf::InvalidFileError);
    }
}
