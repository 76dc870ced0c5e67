// The chunk framework: the base chunk's id check and defaults, containers
// and their lookups, ownership of children (also when a child fails to
// read), and the simple container that reads children up to its end offset.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/binary/chunk.h"
#include "psf/binary/cursor.h"
#include "psf/binary/header.h"
#include "psf/model/propertyblock.h"
#include "psf/model/vector.h"
#include "psfwriter.h"
#include "readersupport.h"
#include "testsupport.h"

using namespace psf;
using psftest::ByteWriter;
using testsupport::at;
using testsupport::CaptureStderr;

namespace {

// Counts live test chunks, so that tests see every child released.
int live_chunks = 0;
// Ids in the order NamedChunk destructors ran. It is shared by the tests and grows with each
// NamedChunk destroyed, so a test must clear it before checking an order.
std::vector<int32_t> destroyed;

// A test chunk: id 16, then its own id and a name string. Id 99 reads like
// 16 but throws after its id, as a child that fails half-way would.
class NamedChunk : public Chunk, public BinaryChunk {
public:
    NamedChunk() { ++live_chunks; }
    ~NamedChunk() override {
        --live_chunks;
        destroyed.push_back(id);
    }
    // Returns the bytes consumed, taken as the difference of two cursor offsets, so the string's
    // length field and padding are counted without working them out here.
    int64_t deserialize(Cursor& c) override {
        const int64_t start = c.offset();
        const int32_t kind = c.i32();
        // Thrown before id and name are assigned, so such a chunk is destroyed with id 0 and an
        // empty name.
        if (kind == 99) throw InvalidFileError();
        id = c.i32();
        name = c.str();
        return c.offset() - start;
    }
    int32_t get_id() const override { return id; }
    const std::string& get_name() const override { return name; }

    int32_t id = 0;
    std::string name;
};

// A chunk that keeps the base name and id: 4 bytes, any id.
class PlainChunk : public Chunk {
public:
    PlainChunk() { ++live_chunks; }
    ~PlainChunk() override { --live_chunks; }
};

// Accepts 16 and 99 as NamedChunk, 5 as PlainChunk; anything else ends the list.
class TestContainer : public SimpleContainer {
public:
    // Null is the signal that ends a list. Kind 99 must still produce a chunk, because the failure
    // has to happen inside a child that already exists.
    std::unique_ptr<Chunk> make_child(int32_t id) override {
        if (id == 16 || id == 99) return std::make_unique<NamedChunk>();
        if (id == 5) return std::make_unique<PlainChunk>();
        return nullptr;
    }
    // Reads a single child outside the container's own loop. The caller owns the result and can
    // watch the cursor after each step.
    std::unique_ptr<Chunk> read_one(Cursor& c) { return read_child(c); }
};

// Writes the bytes NamedChunk reads. The string takes a 4-byte length plus its characters, padded
// to a multiple of 4: "a" makes 4 + 4 + 8 = 16 bytes in all, "abcde" 4 + 4 + 12 = 20. The sums
// below rely on these sizes.
void named(ByteWriter& w, int32_t id, const std::string& name) { w.i32(16).i32(id).str(name); }

}  // namespace

// --- Chunk ------------------------------------------------------------------

TEST(Chunk, BaseDefaults) {
    PlainChunk c;
    EXPECT_EQ(c.chunk_type, -1);
    EXPECT_EQ(c.get_id(), -1);
    EXPECT_EQ(c.new_storage(), nullptr);
    EXPECT_EQ(c.new_scalar(), nullptr);
    EXPECT_EQ(c.new_vector(), nullptr);
    EXPECT_EQ(c.get_datasize(), 0);
    std::ostringstream os;
    os << c;
    EXPECT_EQ(os.str(), "Chunk()");
    try {
        c.get_name();
        FAIL() << "the base chunk has a name";
    } catch (const NotImplemented& e) {
        EXPECT_STREQ(e.what(), "PSF Reader feature not implemented");
    }
}

TEST(Chunk, OutputOperatorCallsTheOverride) {
    // Printed through a base reference, so the text can only come from virtual dispatch. The "|"
    // that follows also shows that the operator hands back the stream.
    struct Loud : Chunk {
        std::ostream& print(std::ostream& os) const override { return os << "Loud"; }
    } loud;
    const Chunk& base = loud;
    std::ostringstream os;
    os << base << "|";
    EXPECT_EQ(os.str(), "Loud|");
}

TEST(Chunk, MinusOneAcceptsAnyLeadingId) {
    for (int32_t id : {0, 1, 16, 21, -1, INT_MAX, INT_MIN}) {
        ByteWriter w;
        w.i32(id);
        PlainChunk c;
        EXPECT_EQ(read_chunk(c, at(w.bytes().data(), w.bytes().data() + 4)), 4) << id;
    }
}

TEST(Chunk, WrongIdThrowsIncorrectChunkCarryingTheIdSilently) {
    // -21 has the right magnitude and the wrong sign, and 22 is a direct neighbour, so only an
    // exact comparison with 21 rejects them all.
    for (int32_t found : {0, 22, -21, INT_MIN}) {
        ByteWriter w;
        w.i32(found);
        PlainChunk c;
        c.chunk_type = 21;
        CaptureStderr err;
        try {
            read_chunk(c, at(w.bytes().data(), w.bytes().data() + 4));
            // Does not return from the test, unlike FAIL, so the remaining ids are still tried.
            ADD_FAILURE() << "accepted " << found;
        } catch (const IncorrectChunk& e) {
            EXPECT_EQ(e.chunk_type, found);
            EXPECT_STREQ(e.what(), "Unknown exception");
        }
        EXPECT_EQ(err.text(), "");
    }
    // The counterpart: with the same chunk_type, the matching id is accepted and its 4 bytes are
    // counted.
    ByteWriter w;
    w.i32(21);
    PlainChunk c;
    c.chunk_type = 21;
    EXPECT_EQ(read_chunk(c, at(w.bytes().data(), w.bytes().data() + 4)), 4);
}

TEST(Chunk, IdCheckIsBoundedByTheEnd) {
    // One byte short of an id. The default chunk_type accepts any id, so only the bounds check can
    // throw. A read of one byte too many would meet the string's terminator and quietly yield 0.
    const std::string three(3, '\0');
    PlainChunk c;
    EXPECT_THROW(read_chunk(c, at(three.data(), three.data() + 3)), InvalidFileError);
}

// --- Container --------------------------------------------------------------

TEST(Container, PlainContainerMakesNoChildrenAndPrintsAsAChunk) {
    Container c;
    EXPECT_EQ(c.chunk_type, -1);
    SimpleContainer reading;  // the base factory of the binary form
    for (int32_t id : {1, 16, 21, 33}) EXPECT_EQ(reading.make_child(id), nullptr) << id;
    EXPECT_TRUE(c.get_child_names().empty());
    std::ostringstream os;
    c.print(os);
    EXPECT_EQ(os.str(), "Chunk()");
}

TEST(Container, LookupsFindTheFirstMatchOrNull) {
    live_chunks = 0;
    {
        Container c;
        // Id 3 and name "b" both occur twice, at different positions, so a lookup that returned
        // the last match would give a different pointer.
        const std::vector<std::pair<int32_t, std::string>> kids = {{3, "a"}, {1, "b"}, {3, "c"}, {2, "b"}};
        std::vector<const Chunk*> made;
        for (const auto& k : kids) {
            auto n = std::make_unique<NamedChunk>();
            n->id = k.first;
            n->name = k.second;
            // The raw pointer is taken before ownership moves to the container. It stays valid
            // while c lives and lets the lookups be compared by identity.
            made.push_back(n.get());
            c.add_child(std::move(n));
        }
        EXPECT_EQ(c.get_child_names(), (std::vector<std::string>{"a", "b", "c", "b"}));
        EXPECT_EQ(c.find_child_by_name("b"), made[1]);  // first of the two
        EXPECT_EQ(c.find_child_by_id(3), made[0]);
        EXPECT_EQ(c.find_child_by_id(2), made[3]);
        // Decided: nothing found is null, not an exception.
        EXPECT_EQ(c.find_child_by_name("z"), nullptr);
        EXPECT_EQ(c.find_child_by_name("B"), nullptr);   // byte for byte
        EXPECT_EQ(c.find_child_by_name("b "), nullptr);  // equal length too
        EXPECT_EQ(c.find_child_by_name(""), nullptr);
        EXPECT_EQ(c.find_child_by_id(4), nullptr);
        EXPECT_EQ(c.find_child_by_id(-1), nullptr);
        EXPECT_EQ(c.get_children().size(), 4u);
    }
    // Checked after the inner scope, since the children live until the container is destroyed.
    EXPECT_EQ(live_chunks, 0);
}

TEST(Container, EmptyContainerLookupsAreNull) {
    Container c;
    EXPECT_EQ(c.find_child_by_name("a"), nullptr);
    EXPECT_EQ(c.find_child_by_id(-1), nullptr);
}

TEST(Container, ChildWithoutANameMakesNameQueriesThrow) {
    Container c;
    c.add_child(std::make_unique<PlainChunk>());
    EXPECT_THROW(c.get_child_names(), NotImplemented);
    // The name search asks the child for its name, and the base get_name throws. A search by name
    // therefore gives null only if the children it visits have names.
    EXPECT_THROW(c.find_child_by_name("a"), NotImplemented);
    EXPECT_EQ(c.find_child_by_id(-1), c.get_children()[0].get());  // the base id is -1
}

TEST(Container, DestructorDeletesChildrenInIndexOrder) {
    destroyed.clear();
    {
        Container c;
        // Neither sorted nor symmetric: destruction by ascending id would record 2, 5, 9 and
        // reverse order 9, 2, 5.
        for (int32_t id : {5, 2, 9}) {
            auto n = std::make_unique<NamedChunk>();
            n->id = id;
            c.add_child(std::move(n));
        }
    }
    EXPECT_EQ(destroyed, (std::vector<int32_t>{5, 2, 9}));
}

TEST(Container, ReadChildConsumesTheChildOrJustTheId) {
    ByteWriter w;
    named(w, 7, "abcde");  // 8 + 12
    w.i32(42);             // not accepted: ends the list
    const char* begin = w.bytes().data();
    const char* end = begin + w.size();
    TestContainer c;
    Cursor pos(begin, end);
    std::unique_ptr<Chunk> child = c.read_one(pos);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(pos.offset(), 20);
    EXPECT_EQ(child->get_name(), "abcde");
    EXPECT_TRUE(c.get_children().empty());  // not added by read_child
    // Null still costs the 4 bytes of the rejected id, so the offset goes from 20 to 24. Running
    // out of bytes is a different outcome and throws.
    EXPECT_EQ(c.read_one(pos), nullptr);
    EXPECT_EQ(pos.offset(), 24);
    EXPECT_THROW(c.read_one(pos), InvalidFileError);  // nothing left to read
}

TEST(Container, ChildWhoseReadThrowsIsReleased) {
    live_chunks = 0;
    struct Case {
        const char* what;
        std::string bytes;
    };
    ByteWriter fails;
    fails.i32(99).i32(1).str("x");
    ByteWriter cut;
    // The declared length is 100 but only three characters follow.
    cut.i32(16).i32(1).str_raw(100, "abc");
    ByteWriter lying;
    lying.i32(16).i32(1).str_raw(-1, "abc");
    const std::vector<Case> cases = {{"child throws", fails.bytes()},
                                     {"name past the end", cut.bytes()},
                                     {"negative name", lying.bytes()}};
    for (const Case& c : cases) {
        TestContainer container;
        Cursor pos(c.bytes.data(), c.bytes.data() + c.bytes.size());
        EXPECT_ANY_THROW(container.read_one(pos)) << c.what;
        // The child had read at least its own id before throwing, yet the caller's cursor must not
        // show a partial read.
        EXPECT_EQ(pos.offset(), 0) << c.what;  // the position did not move
        // The container is still alive here, so the child must have been freed while the exception
        // propagated, not by the container's destructor.
        EXPECT_EQ(live_chunks, 0) << c.what;
    }
}

// --- SimpleContainer --------------------------------------------------------

namespace {

// A simple container at absolute offset `at` of a file whose first `at`
// bytes are filler: returns the file bytes.
struct Placed {
    std::string bytes;
    int32_t at;
};

// Writes filler, the head (id and end offset), whatever fill adds, then more filler. Without an
// explicit end, the end offset is the absolute position after the children: at 12 with 40 bytes of
// children it is 12 + 8 + 40 = 60. Passing end stores a value that disagrees with the real layout.
template <typename Fill>
Placed simple_at(int32_t at, Fill fill, std::optional<int32_t> end = std::nullopt, int32_t id = 21) {
    ByteWriter w;
    w.fill(size_t(at), 0xEE);
    size_t s = w.open(id);
    fill(w);
    w.close(s, end);
    // Four of these bytes read as an id that TestContainer rejects, so a reader that overran the
    // end offset would report 4 bytes too many.
    w.fill(16, 0xEE);  // bytes after the container that are not its own
    return {w.bytes(), at};
}

// The cursor spans the whole file but starts at p.at, so offsets in it are absolute, as the stored
// end offset is. The result counts only from p.at.
int64_t read_simple(SimpleContainer& c, const Placed& p) {
    const char* buf = p.bytes.data();
    return read_chunk(c, at(buf, buf + p.bytes.size(), buf + p.at));
}

}  // namespace

TEST(SimpleContainer, EndRightAfterTheHeadMeansNoChildren) {
    // The non-zero positions tell absolute from relative ends. At 100 the stored end is 108; taken
    // as relative it would let the loop read filler as an id and consume 12 bytes, not 8. The loop
    // variable also hides the helper at(), so reading goes through read_simple.
    for (int32_t at : {0, 8, 100}) {
        const Placed p = simple_at(at, [](ByteWriter&) {});
        EXPECT_EQ(psftest::get_i32(p.bytes, size_t(at) + 4), at + 8);
        TestContainer c;
        c.chunk_type = 21;
        EXPECT_EQ(read_simple(c, p), 8) << at;
        EXPECT_TRUE(c.get_children().empty());
        EXPECT_TRUE(c.get_child_names().empty());
    }
}

TEST(SimpleContainer, ChildrenRunUpToTheEndOffset) {
    const Placed p = simple_at(12, [](ByteWriter& w) {
        named(w, 1, "a");
        w.i32(5);  // a plain chunk: just its id
        named(w, 2, "abcde");
    });
    TestContainer c;
    const int64_t consumed = read_simple(c, p);
    EXPECT_EQ(consumed, 8 + 16 + 4 + 20);
    ASSERT_EQ(c.get_children().size(), 3u);
    EXPECT_EQ(c.get_children()[2]->get_name(), "abcde");
    std::ostringstream os;
    os << c;
    // NamedChunk does not override print, so all three children show the base text, each followed
    // by a space.
    EXPECT_EQ(os.str(), "SimpleContainer(Chunk() Chunk() Chunk() )");
}

TEST(SimpleContainer, IdThatMakesNoChildEndsTheListAndIsCounted) {
    const Placed p = simple_at(0, [](ByteWriter& w) {
        named(w, 1, "a");
        w.i32(1);  // no child: ends the list before the end offset
        named(w, 2, "never");
    });
    TestContainer c;
    // The stored end is 8 + 16 + 4 + 20 = 48, yet reading stops at 28, so the returned count can
    // fall short of the end offset.
    EXPECT_EQ(read_simple(c, p), 8 + 16 + 4);
    EXPECT_EQ(c.get_child_names(), std::vector<std::string>{"a"});
}

TEST(SimpleContainer, PrintTexts) {
    TestContainer empty;
    std::ostringstream os;
    empty.print(os);
    EXPECT_EQ(os.str(), "SimpleContainer()");
    TestContainer two;
    two.add_child(std::make_unique<PlainChunk>());
    two.add_child(std::make_unique<PlainChunk>());
    std::ostringstream os2;
    two.print(os2);
    EXPECT_EQ(os2.str(), "SimpleContainer(Chunk() Chunk() )");
}

TEST(SimpleContainer, WrongSectionIdIsIncorrectChunk) {
    const Placed p = simple_at(
        0, [](ByteWriter&) {}, std::nullopt, 22);
    TestContainer c;
    c.chunk_type = 21;
    CaptureStderr err;
    try {
        read_simple(c, p);
        FAIL();
    } catch (const IncorrectChunk& e) {
        EXPECT_EQ(e.chunk_type, 22);
    }
    EXPECT_EQ(err.text(), "");
}

TEST(SimpleContainer, EndOffsetIsComparedAsUnsigned) {
    // A negative end offset is a huge unsigned one: the children run on until
    // an id ends them, or until the bytes run out.
    const Placed ended = simple_at(
        0,
        [](ByteWriter& w) {
            named(w, 1, "a");
            w.i32(1);
        },
        -1);
    TestContainer c;
    // Compared as signed, -1 would lie before the first child, and the read would stop after the
    // 8-byte head with no children.
    EXPECT_EQ(read_simple(c, ended), 8 + 16 + 4);
    EXPECT_EQ(c.get_children().size(), 1u);

    live_chunks = 0;
    // Built by hand because simple_at appends filler, which would end the list as an unknown id.
    // Here the bytes must stop right after the child, so that the next id read fails.
    ByteWriter w;
    size_t s = w.open(21);
    named(w, 1, "a");
    w.close(s, -1);
    TestContainer runs;
    EXPECT_THROW(runs.deserialize(at(w.bytes().data(), w.bytes().data() + w.size())), InvalidFileError);
    EXPECT_EQ(runs.get_children().size(), 1u);  // children read so far stay owned
}

TEST(SimpleContainer, EndOffsetBeyondTheBytesFailsCleanly) {
    live_chunks = 0;
    {
        const Placed p = simple_at(
            0, [](ByteWriter& w) { named(w, 1, "a"); }, 0x7fffffff);
        TestContainer c;
        // After the child the filler 0xEEEEEEEE ends the list.
        EXPECT_EQ(read_simple(c, p), 8 + 16 + 4);
        ByteWriter head;
        // A complete head and nothing more: the end offset promises children, so the loop tries to
        // read an id and runs out of bytes.
        head.i32(21).i32(0x7fffffff);
        TestContainer d;
        EXPECT_THROW(d.deserialize(at(head.bytes().data(), head.bytes().data() + 8)), InvalidFileError);
        ByteWriter tiny;
        // Here the end offset itself is missing, so the failure comes while reading the head.
        tiny.i32(21);
        EXPECT_THROW(d.deserialize(at(tiny.bytes().data(), tiny.bytes().data() + 4)), InvalidFileError);
    }
    EXPECT_EQ(live_chunks, 0);
}

TEST(SimpleContainer, ChildWhoseReadThrowsInTheLoopIsReleased) {
    live_chunks = 0;
    {
        const Placed p = simple_at(0, [](ByteWriter& w) {
            named(w, 1, "a");
            w.i32(99).i32(2).str("b");
        });
        TestContainer c;
        EXPECT_THROW(read_simple(c, p), InvalidFileError);
        EXPECT_EQ(c.get_children().size(), 1u);
        // Only the first child, owned by c, is left; the one that threw is already gone. The count
        // drops to 0 once c is destroyed.
        EXPECT_EQ(live_chunks, 1);
    }
    EXPECT_EQ(live_chunks, 0);
}

// --- the header section as a simple container ------------------------------

TEST(HeaderAsSimpleContainer, IdOneEndsTheChildrenAndIsCounted) {
    ByteWriter w;
    size_t s = w.open(21);
    w.prop({"a", 1}).i32(1).prop({"b", 2});
    w.close(s);
    HeaderSection h;
    const int64_t consumed = h.deserialize(at(w.bytes().data(), w.bytes().data() + w.size()));
    EXPECT_EQ(consumed, 8 + 16 + 4);
    // Confirms that property "b" was left unread: the section's bytes go on past the point where
    // id 1 ended the list.
    EXPECT_LT(consumed, int64_t(w.size()));
    EXPECT_EQ(h.get_child_names(), std::vector<std::string>{"a"});
    EXPECT_TRUE(h.get_properties().has_property("a"));
    EXPECT_FALSE(h.get_properties().has_property("b"));
    std::ostringstream os;
    os << h;
    EXPECT_EQ(os.str(), "SimpleContainer(Property(a,1) )");
}

TEST(ChunkIds, PropertyIdsAreTheClosedRange33To35) {
    // The loop covers both neighbours of the range, 32 and 36, so a bound that is off by one on
    // either side fails.
    for (int32_t id = 30; id <= 37; ++id) EXPECT_EQ(is_property_id(id), id >= 33 && id <= 35) << id;
}
