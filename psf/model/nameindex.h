// An index of names by position, over names that stay where their owner
// keeps them (a chunk's own string, a name in the file's bytes): no name is
// copied into the index.
//
// Open addressing, sized once for the names it is built over: at most half
// the slots are taken, so a probe ends soon at an empty slot. A slot holds a
// name's position and the low bits of its hash, which spare most mismatches
// a look at the name; position -1 marks an empty slot. A later name equal to
// an earlier one takes its slot, so a lookup finds the last of equal names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace psf {

class NameIndex {
public:
    // Indexes the names name_of(0) .. name_of(count - 1) (each convertible to
    // std::string_view); returns how many of them are distinct.
    template <class NameOf>
    size_t build(size_t count, NameOf&& name_of) {
        slots.clear();
        if (count == 0) return 0;
        size_t capacity = 2;
        while (capacity < 2 * count) capacity *= 2;
        slots.assign(capacity, Slot{-1, 0});
        const size_t mask = capacity - 1;
        size_t distinct = 0;
        // A large index (8 MB of slots and more) lies beyond the caches, and
        // every name lands on a slot of its own: there the hashes of a few
        // names ahead are taken first and their slots fetched while the names
        // before them are inserted. A smaller one stays in the caches, where
        // that would only cost.
        constexpr size_t kAhead = 16;
        const bool fetch_ahead = capacity >= (size_t(1) << 20);
        size_t ahead[kAhead];
        for (size_t p = 0; p < count; ++p) {
            const size_t k = p % kAhead;
            if (fetch_ahead && k == 0) {
                for (size_t j = 0; j < kAhead && p + j < count; ++j) {
                    ahead[j] = hash(name_of(p + j));
                    prefetch(&slots[ahead[j] & mask]);
                }
            }
            const std::string_view name = name_of(p);
            const size_t h = fetch_ahead ? ahead[k] : hash(name);
            size_t i = h & mask;
            for (;; i = (i + 1) & mask) {
                const Slot& slot = slots[i];
                if (slot.position < 0) {
                    ++distinct;
                    break;
                }
                if (slot.hash == uint32_t(h) && std::string_view(name_of(size_t(slot.position))) == name)
                    break;
            }
            slots[i] = Slot{int32_t(p), uint32_t(h)};
        }
        return distinct;
    }

    // The position of the last name equal to `name`, or -1; `name_of` gives
    // the names the index was built over.
    template <class NameOf>
    int64_t find(std::string_view name, NameOf&& name_of) const {
        if (slots.empty()) return -1;
        const size_t h = hash(name);
        const size_t mask = slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.position < 0) return -1;
            if (slot.hash == uint32_t(h) && std::string_view(name_of(size_t(slot.position))) == name)
                return slot.position;
        }
    }

private:
    static size_t hash(std::string_view name) { return std::hash<std::string_view>()(name); }
    static void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
        __builtin_prefetch(p);
#else
        (void)p;
#endif
    }

    struct Slot {
        int32_t position;
        uint32_t hash;
    };
    std::vector<Slot> slots;
};

}  // namespace psf
