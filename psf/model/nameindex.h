// An index of names by position, over names that stay where their owner
// keeps them (a chunk's own string, a name in the file's bytes): no name is
// copied into the index.
//
// Open addressing with linear probing, sized once for the names it is built
// over: one and a half slots a name, so a probe ends soon at an empty slot.
// A slot is one 32-bit word: the name's position + 1 in its low bits (0 marks
// an empty slot), as many as the count needs, and low bits of the name's
// hash in the rest, which spare most mismatches a look at the name. Four
// bytes a slot keep the index of millions of names small beside the names
// themselves. A later name equal to an earlier one takes its slot, so a
// lookup finds the last of equal names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace psf {

class NameIndex {
public:
    // The most names one index holds: a position + 1 fits a slot with a bit
    // of hash beside it, and the slots' count fits 32 bits.
    static constexpr size_t kMaxNames = (size_t(1) << 31) - 1;

    // A multiply-and-fold hash, eight bytes at a time: names are short, and
    // a call into a general string hash costs more than the mixing itself.
    // Its high bits choose the slot, its low bits make the tag.
    static uint32_t hash(std::string_view name) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
        size_t n = name.size();
        uint64_t h = 0x9e3779b97f4a7c15ull ^ (uint64_t(n) * 0xff51afd7ed558ccdull);
        while (n >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            h = mix(h ^ word);
            p += 8;
            n -= 8;
        }
        uint64_t tail = 0;
        for (size_t i = 0; i < n; ++i) tail |= uint64_t(p[i]) << (8 * i);
        h = mix(mix(h ^ tail));
        return uint32_t(h >> 32) ^ uint32_t(h);
    }

    // Indexes the names name_of(0) .. name_of(count - 1) (each convertible to
    // std::string_view); returns how many of them are distinct. More than
    // kMaxNames names are std::length_error.
    template <class NameOf>
    size_t build(size_t count, NameOf&& name_of) {
        if (!start(count)) return 0;
        size_t distinct = 0;
        // A large index (4 MB of slots and more) lies beyond the caches, and
        // every name lands on a slot of its own: there the hash of the name
        // kAhead places on is taken and its slot fetched while this one is
        // inserted, so the fetches overlap. A smaller one stays in the
        // caches, where that would only cost.
        constexpr size_t kAhead = 16;
        const bool fetch_ahead = slots.size() >= (size_t(1) << 20);
        uint32_t ahead[kAhead];
        if (fetch_ahead)
            for (size_t j = 0; j < kAhead && j < count; ++j) {
                ahead[j] = hash(name_of(j));
                prefetch(&slots[first_slot(ahead[j])]);
            }
        for (size_t p = 0; p < count; ++p) {
            uint32_t h;
            if (fetch_ahead) {
                h = ahead[p % kAhead];
                if (p + kAhead < count) {
                    const uint32_t later = hash(name_of(p + kAhead));
                    ahead[p % kAhead] = later;
                    prefetch(&slots[first_slot(later)]);
                }
            } else {
                h = hash(name_of(p));
            }
            distinct += insert(p, h, name_of);
        }
        return distinct;
    }

    // The same over names whose hashes (hash(name_of(p)), by position) the
    // caller took already, where the names were at hand: no name is read
    // again but where a tag matches, and the slot of the name kAhead places
    // on is fetched while this one is inserted.
    template <class NameOf>
    size_t build(size_t count, const uint32_t* hashes, NameOf&& name_of) {
        if (!start(count)) return 0;
        constexpr size_t kAhead = 16;
        const bool fetch_ahead = slots.size() >= (size_t(1) << 20);
        size_t distinct = 0;
        for (size_t p = 0; p < count; ++p) {
            if (fetch_ahead && p + kAhead < count) prefetch(&slots[first_slot(hashes[p + kAhead])]);
            distinct += insert(p, hashes[p], name_of);
        }
        return distinct;
    }

    // The position of the last name equal to `name`, or -1; `name_of` gives
    // the names the index was built over.
    template <class NameOf>
    int64_t find(std::string_view name, NameOf&& name_of) const {
        if (slots.empty()) return -1;
        const uint32_t h = hash(name);
        const uint32_t tag = tag_of(h);
        for (size_t i = first_slot(h);; i = next_slot(i)) {
            const uint32_t slot = slots[i];
            if (slot == 0) return -1;
            const size_t position = size_t((slot & position_mask) - 1);
            if ((slot & ~position_mask) == tag && std::string_view(name_of(position)) == name)
                return int64_t(position);
        }
    }

private:
    // Empty slots for `count` names; false when there are none.
    bool start(size_t count) {
        slots.clear();
        slots.shrink_to_fit();
        position_bits = 0;
        position_mask = 0;
        if (count == 0) return false;
        if (count > kMaxNames) throw std::length_error("more names than one index holds");
        while ((uint64_t(1) << position_bits) <= count) ++position_bits;
        position_mask = (uint32_t(1) << position_bits) - 1;
        slots.assign(count + count / 2 + 1, 0);
        return true;
    }

    // Puts position p (hash h) in its slot: 1 when no name before it was
    // equal, 0 when it took an equal one's slot. The name is looked at only
    // when a tag matches.
    template <class NameOf>
    size_t insert(size_t p, uint32_t h, NameOf& name_of) {
        const uint32_t tag = tag_of(h);
        size_t i = first_slot(h);
        size_t fresh = 1;
        for (;; i = next_slot(i)) {
            const uint32_t slot = slots[i];
            if (slot == 0) break;
            if ((slot & ~position_mask) == tag &&
                std::string_view(name_of(size_t((slot & position_mask) - 1))) ==
                    std::string_view(name_of(p))) {
                fresh = 0;
                break;
            }
        }
        slots[i] = tag | uint32_t(p + 1);
        return fresh;
    }

    static uint64_t mix(uint64_t x) {
        x *= 0xbf58476d1ce4e5b9ull;
        return x ^ (x >> 31);
    }
    // The slot a hash starts at: the hash scaled to the slots (no power of
    // two needed), which its high bits decide.
    size_t first_slot(uint32_t h) const { return size_t((uint64_t(h) * uint64_t(slots.size())) >> 32); }
    size_t next_slot(size_t i) const { return i + 1 == slots.size() ? 0 : i + 1; }
    // The tag: the hash's low bits (which the slot hardly depends on), moved
    // above the position.
    uint32_t tag_of(uint32_t h) const { return h << position_bits; }
    static void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(p);
#else
        (void)p;
#endif
    }

    std::vector<uint32_t> slots;
    int position_bits = 0;  // the width of the largest position + 1
    uint32_t position_mask = 0;
};

}  // namespace psf
