// Resource bounds: a count in the file (a string length, a point count, a
// block's point count, a member count, a window size, a trace count) or a
// nesting depth that the file's bytes cannot back fails with an exception
// before memory is taken for it. Every fixture here is a file of a few
// hundred bytes that claims gigabytes; the test counts the bytes the reader
// allocates through operator new (heapcount.h) while it opens and reads the
// file and checks that the peak stays small.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "heapcount.h"
#include "psf/base/exceptions.h"
#include "psf/model/datatype.h"
#include "psf/model/vector.h"
#include "psf/reader.h"
#include "psfwriter.h"
#include "testsupport.h"

using namespace psftest;

namespace {

// The most bytes in use above the level at its start while `f` runs.
int64_t peak_during(const std::function<void()>& f) {
    heapcount::Peak peak;
    f();
    return peak.bytes();
}

// Far above what the image and chunks of a file of a few hundred bytes take
// (a few kilobytes), far below what any claimed count here would make.
constexpr int64_t kPeakLimit = 256 * 1024;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kTwoBillion = 2000000000;

enum class Threw { Nothing, Invalid, LengthError, Other };

const char* name_of(Threw t) {
    switch (t) {
        case Threw::Nothing: return "nothing";
        case Threw::Invalid: return "InvalidFileError";
        case Threw::LengthError: return "std::length_error";
        default: return "another exception";
    }
}

// Opens the file and reads what a host reads first: the sweep values and the
// vector of "out" (both absent from a non-swept file). Reports what the first
// failure threw and, in `peak`, the most bytes the whole attempt held.
Threw open_and_read(const std::string& bytes, int64_t& peak) {
    Threw threw = Threw::Nothing;
    peak = peak_during([&] {
        try {
            psf::PSFReader reader(testsupport::kInMemoryName, bytes);
            std::unique_ptr<psf::PSFVector> sweep(reader.get_sweep_values());
            std::unique_ptr<psf::PSFVector> out(reader.get_signal_vector("out"));
        } catch (const psf::InvalidFileError&) {
            threw = Threw::Invalid;
        } catch (const std::length_error&) {
            threw = Threw::LengthError;
        } catch (...) {
            threw = Threw::Other;
        }
    });
    return threw;
}

// ---- Fixtures -----------------------------------------------------------------

void add_types(PsfBuilder& b) {
    b.type(1, "time", DT_DOUBLE, {{"key", "sweep"}});
    b.type(2, "V", DT_DOUBLE, {{"key", "node"}});
}

// Two points in the simple layout: a sweep "time" and a trace "out".
PsfBuilder simple(int32_t points = 2) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}, {"title", "x"}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.trace(11, "out", 2);
    b.point(0.0, {1.0});
    b.point(1.0, {2.0});
    return b;
}

// Two points in one block of the windowed layout: W = 16, group "g" holding "out".
PsfBuilder windowed(int32_t points = 2) {
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}, {"PSF window size", 16}, {"PSF traces", 1}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.group(20, "g", {{21, "out", 2}});
    b.windowed(16, 4);
    b.block({0.0, 1.0}, {{5.0, 6.0}});
    return b;
}

// A non-swept file: a struct type "mos" and one value of it.
PsfBuilder nonswept() {
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    b.struct_type(1, "mos", {member(10, "vth", DT_DOUBLE), member(11, "region", DT_INT32)});
    b.value("m1", 1, {0.45, 3});
    return b;
}

// `b` with a later header property of the same name, which is the one kept.
std::string with_header(PsfBuilder b, const Prop& prop) {
    b.header({prop});
    return b.build();
}

// A struct type nested `depth` levels deep, an int32 member on every level
// (a struct makes a scalar of its own, which its bytes must back).
std::string nested(int depth) {
    TypeDef inner = member(1000, "leaf", DT_INT32);
    for (int i = 0; i < depth; ++i)
        inner = struct_member(2 * i + 1001, "s" + std::to_string(i),
                              {member(2 * i + 1002, "n" + std::to_string(i), DT_INT32), inner});
    PsfBuilder b;
    b.header({{"PSF sweeps", 0}});
    inner.id = 1;
    b.type(inner);
    return b.build();
}

struct LimitCase {
    const char* what;
    std::function<std::string()> bytes;
    Threw expected = Threw::Invalid;
};

}  // namespace

TEST(ResourceLimits, CountsTheBytesCannotHoldFailSmall) {
    // A string's length word sits after the chunk id and the id (8 bytes in),
    // a property name's after the chunk id alone; the value of "title" = "x"
    // follows its 8-byte name, and a group's member count its 8-byte name "g".
    const std::vector<LimitCase> cases = {
        // point counts
        {"simple: two billion sweep points", [] { return simple(kTwoBillion).build(); }},
        {"simple: the largest point count", [] { return simple(kMax).build(); }},
        {"windowed: two billion sweep points", [] { return windowed(kTwoBillion).build(); }},
        {"windowed: a block claiming 65535 points",
         [] { return with_word(windowed(kTwoBillion), "block.0", 4, 0xFFFF); }},
        {"windowed: a block count word of all ones",
         [] { return with_word(windowed(kTwoBillion), "block.0", 4, -1); }},
        // windows
        {"windowed: the largest window size",
         [] {
             return with_header(windowed(), {"PSF window size", kMax});
         }},
        {"windowed: the largest trace count",
         [] {
             return with_header(windowed(), {"PSF traces", kMax});
         }},
        {"windowed: two billion points, the largest window and trace count",
         [] {
             PsfBuilder b = windowed(kTwoBillion);
             b.header({{"PSF window size", kMax}, {"PSF traces", kMax}});
             return b.build();
         }},
        // strings of two gigabytes
        {"header property name", [] { return with_word(simple(), "header.title", 4, kMax); }},
        {"header property value", [] { return with_word(simple(), "header.title", 16, kMax); }},
        {"type name", [] { return with_word(simple(), "type.V", 8, kMax); }},
        {"struct member name", [] { return with_word(nonswept(), "member.vth", 8, kMax); }},
        {"sweep parameter name", [] { return with_word(simple(), "sweep.time", 8, kMax); }},
        {"trace name", [] { return with_word(simple(), "trace.out", 8, kMax); }},
        {"group name", [] { return with_word(windowed(), "group.g", 8, kMax); }},
        {"group member name", [] { return with_word(windowed(), "trace.out", 8, kMax); }},
        {"value name", [] { return with_word(nonswept(), "value.m1", 8, kMax); }},
        // A negative length is no length at all.
        {"trace name of negative length", [] { return with_word(simple(), "trace.out", 8, -1); },
         Threw::LengthError},
        // members and nesting
        {"group of two billion members", [] { return with_word(windowed(), "group.g", 16, kTwoBillion); }},
        {"struct nested a thousand levels deep", [] { return nested(1000); }},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = c.bytes();
        ASSERT_LT(bytes.size(), 64u * 1024);
        int64_t peak = 0;
        const Threw threw = open_and_read(bytes, peak);
        EXPECT_EQ(threw, c.expected) << name_of(threw) << " instead of " << name_of(c.expected);
        EXPECT_LT(peak, kPeakLimit) << "bytes allocated at the peak";
    }
}

// The fixtures read fine with honest counts, so each failure above comes
// from its count alone; and the accounting sees a large read.
TEST(ResourceLimits, HonestFixturesReadAndLargeReadsAreCounted) {
    const std::vector<std::pair<const char*, std::string>> honest = {
        {"simple", simple().build()},
        {"windowed", windowed().build()},
        {"nonswept", nonswept().build()},
        {"nested as deep as allowed", nested(psf::MAX_STRUCT_NESTING - 1)}};
    for (const auto& [what, bytes] : honest) {
        SCOPED_TRACE(what);
        int64_t peak = 0;
        EXPECT_EQ(open_and_read(bytes, peak), Threw::Nothing);
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kPeakLimit);
    }

    const int points = 40000;  // 40000 doubles per vector: 320 kB each
    PsfBuilder b;
    b.header({{"PSF sweeps", 1}, {"PSF sweep points", points}});
    add_types(b);
    b.sweep(10, "time", 1);
    b.trace(11, "out", 2);
    for (int i = 0; i < points; ++i) b.point(double(i), {double(i)});
    int64_t peak = 0;
    EXPECT_EQ(open_and_read(b.build(), peak), Threw::Nothing);
    EXPECT_GT(peak, int64_t(points) * 8 * 2);
}
