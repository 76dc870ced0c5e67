// The index of names by position: how many names are distinct, and which
// position a name finds (the last of equal names), whether the index takes
// the hashes itself or is handed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "psf/model/nameindex.h"

using psf::NameIndex;

namespace {

// The answers an index must give over `names`: the distinct count, and for
// each name the last position it stands at.
struct Expected {
    size_t distinct = 0;
    std::vector<int64_t> last;  // by position
};

Expected expected(const std::vector<std::string>& names) {
    Expected e;
    e.last.resize(names.size());
    for (size_t p = 0; p < names.size(); ++p) {
        int64_t last = -1;
        bool earlier = false;
        for (size_t q = 0; q < names.size(); ++q)
            if (names[q] == names[p]) {
                last = int64_t(q);
                if (q < p) earlier = true;
            }
        e.last[p] = last;
        if (!earlier) ++e.distinct;
    }
    return e;
}

// Both ways of building over the same names.
std::vector<NameIndex> both(const std::vector<std::string>& names, std::vector<size_t>& distinct) {
    auto name_of = [&](size_t p) -> const std::string& { return names[p]; };
    std::vector<NameIndex> indexes(2);
    distinct = {indexes[0].build(names.size(), name_of), 0};
    std::vector<uint32_t> hashes;
    for (const std::string& n : names) hashes.push_back(NameIndex::hash(n));
    distinct[1] = indexes[1].build(names.size(), hashes.data(), name_of);
    return indexes;
}

std::vector<std::string> numbered(const std::string& prefix, size_t count, size_t repeat_every = 0) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back(prefix + std::to_string(repeat_every && i % repeat_every == 0 ? i / 3 : i));
    return names;
}

}  // namespace

TEST(NameIndex, DistinctCountAndTheLastOfEqualNames) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
    };
    const std::string nul_inside("a\0b", 3);
    const Case cases[] = {
        {"no names", {}},
        {"one name", {"out"}},
        {"the empty name", {"", "x", ""}},
        {"adjacent repeats", {"a", "a", "b", "b", "b"}},
        {"a repeat far apart", {"v0", "v1", "v2", "v3", "v4", "v5", "v0"}},
        // Names of 8 bytes and more are hashed a word at a time: differences
        // in the first word, in the tail and in the length all count.
        {"differences past the first eight bytes",
         {"abcdefgh", "abcdefghi", "abcdefgj", "abcdefghij", "abcdefghik", "xbcdefghi", "abcdefghi"}},
        {"a prefix of another", {"ab", "abc", "a", "abcdefghijklmnop", "abcdefghijklmno"}},
        {"a NUL byte inside", {nul_inside, "a", std::string("a\0c", 3), nul_inside}},
        {"thousands, every seventh a repeat", numbered("x", 5000, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Expected want = expected(c.names);
        std::vector<size_t> distinct;
        const std::vector<NameIndex> indexes = both(c.names, distinct);
        for (size_t k = 0; k < indexes.size(); ++k) {
            SCOPED_TRACE(k == 0 ? "hashes taken by the index" : "hashes handed over");
            EXPECT_EQ(distinct[k], want.distinct);
            auto name_of = [&](size_t p) -> const std::string& { return c.names[p]; };
            for (size_t p = 0; p < c.names.size(); ++p)
                ASSERT_EQ(indexes[k].find(c.names[p], name_of), want.last[p]) << "name " << c.names[p];
            for (const char* absent : {"absent", "", "x-1", "abcdefgh-"}) {
                bool there = false;
                for (const std::string& n : c.names) there = there || n == absent;
                if (!there) {
                    EXPECT_EQ(indexes[k].find(absent, name_of), -1) << absent;
                }
            }
        }
    }
}

// Past a million slots the index fetches slots ahead while it inserts, and
// its probes wrap around the last slot; a rebuild forgets the names before.
TEST(NameIndex, LargeIndexesAndRebuilds) {
    const std::vector<std::string> names = numbered("dev", 800000, 11);
    auto name_of = [&](size_t p) -> const std::string& { return names[p]; };
    std::vector<size_t> distinct;
    const std::vector<NameIndex> indexes = both(names, distinct);
    size_t want_distinct = 0;
    {
        std::vector<std::string> sorted(names);
        std::sort(sorted.begin(), sorted.end());
        want_distinct = size_t(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
    }
    for (size_t k = 0; k < indexes.size(); ++k) {
        EXPECT_EQ(distinct[k], want_distinct);
        // Each name finds a position holding it, and no later one holds it.
        for (size_t p = 0; p < names.size(); p += 97) {
            const int64_t found = indexes[k].find(names[p], name_of);
            ASSERT_GE(found, int64_t(p));
            ASSERT_EQ(names[size_t(found)], names[p]);
        }
        EXPECT_EQ(indexes[k].find("dev-1", name_of), -1);
    }

    NameIndex index;
    index.build(names.size(), name_of);
    const std::vector<std::string> few = {"a", "b"};
    auto few_of = [&](size_t p) -> const std::string& { return few[p]; };
    EXPECT_EQ(index.build(few.size(), few_of), 2u);
    EXPECT_EQ(index.find("dev5", few_of), -1);
    EXPECT_EQ(index.find("b", few_of), 1);
    EXPECT_EQ(index.build(0, few_of), 0u);
    EXPECT_EQ(index.find("a", few_of), -1);
}

TEST(NameIndex, MoreNamesThanASlotAddressesAreRefusedBeforeAnyIsRead) {
    size_t reads = 0;
    auto name_of = [&](size_t) {
        ++reads;
        return std::string_view("x");
    };
    NameIndex index;
    EXPECT_THROW(index.build(NameIndex::kMaxNames + 1, name_of), std::length_error);
    const uint32_t hash = 0;
    EXPECT_THROW(index.build(NameIndex::kMaxNames + 1, &hash, name_of), std::length_error);
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(index.find("x", name_of), -1);
}
