// probe_index.h - the open-addressing index behind the keyed store's key index and the
// object set's member index: linear probing over a power-of-two table at most three
// quarters full, homes from the top bits of a product (Fibonacci hashing), deletion by
// backward shift so no tombstone is ever left. It holds no references and decides
// nothing: the bucket tables beside it do.
//
// A policy says what a slot is and where it belongs:
//   typedef ... Slot;                                  // all zero: an empty slot
//   static bool Empty(const Slot &);
//   static uint32_t Home(const Slot &, uint8_t shift);  // home of a held slot
//   static Slot Resized(const Slot &, uint8_t shift);   // a held slot at another size
// Lookups take the key's home and a predicate, so the index never needs a key type.
#ifndef QN_KEYED_PROBE_INDEX_H
#define QN_KEYED_PROBE_INDEX_H

#include "common/plugin.h"

#include <assert.h>
#include <stdint.h>

namespace qnprobe {

template <typename Slot>
struct ProbeIndex {
    Slot *slots;        // `capacity` slots
    uint32_t capacity;  // a power of two, or 0 before the first key
    uint32_t used;
    uint8_t shift;  // 64 - log2(capacity)

    Slot &At(uint32_t i) { return slots[i]; }
    const Slot &At(uint32_t i) const { return slots[i]; }
    uint32_t Mask() const { return capacity - 1; }
};

constexpr uint32_t kFirstCapacity = 16;

// The home of a 64-bit value in an index of 2^(64 - shift) slots.
inline uint32_t FibonacciHome(uint64_t value, uint8_t shift) {
    return static_cast<uint32_t>((value * UINT64_C(0x9E3779B97F4A7C15)) >> shift);
}

template <typename Policy>
void Place(typename Policy::Slot *slots, uint32_t mask, uint8_t shift, const typename Policy::Slot &slot) {
    uint32_t i = Policy::Home(slot, shift);
    while (!Policy::Empty(slots[i])) i = (i + 1) & mask;
    slots[i] = slot;
}

// Room for `more` slots (one or two): the index doubles (it is made at its first size)
// when it would pass three quarters full, every slot placed anew from its home at the new
// size. False, index as it was, when memory runs out.
template <typename Policy>
bool Reserve(ProbeIndex<typename Policy::Slot> &index, uint32_t more = 1) {
    typedef typename Policy::Slot Slot;
    assert(more >= 1 && more <= 2 && "one doubling makes room for two more slots");
    const uint64_t wanted = static_cast<uint64_t>(index.used) + more;
    if (index.capacity != 0 && wanted * 4 <= static_cast<uint64_t>(index.capacity) * 3) return true;
    const uint32_t capacity = index.capacity == 0 ? kFirstCapacity : index.capacity * 2;
    if (capacity == 0) return false;  // doubled past 32 bits; QnAllocZeroed checks the bytes
    Slot *slots = static_cast<Slot *>(QnAllocZeroed(capacity, sizeof(Slot)));
    if (slots == nullptr) return false;
    uint8_t shift = 64;
    for (uint32_t c = capacity; c > 1; c >>= 1) --shift;
    for (uint32_t i = 0; i < index.capacity; ++i) {
        if (Policy::Empty(index.slots[i])) continue;
        Place<Policy>(slots, capacity - 1, shift, Policy::Resized(index.slots[i], shift));
    }
    QnFree(index.slots);
    index.slots = slots;
    index.capacity = capacity;
    index.shift = shift;
    return true;
}

// Stores a slot whose key the index does not hold; room must have been reserved.
template <typename Policy>
void Insert(ProbeIndex<typename Policy::Slot> &index, const typename Policy::Slot &slot) {
    assert(index.capacity != 0 && (index.used + 1) * 4 <= index.capacity * 3 && "room was reserved");
    Place<Policy>(index.slots, index.Mask(), index.shift, slot);
    ++index.used;
}

// The first slot from `home` on, before the run's end, for which matches(slot) holds; -1
// when there is none. Empty slots are never offered to `matches`.
template <typename Policy, typename Matches>
inline int64_t Find(const ProbeIndex<typename Policy::Slot> &index, uint32_t home, Matches &&matches) {
    const uint32_t mask = index.Mask();
    for (uint32_t i = home;; i = (i + 1) & mask) {
        const typename Policy::Slot &slot = index.slots[i];
        if (Policy::Empty(slot)) return -1;
        if (matches(slot)) return i;
    }
}

// Find's answer, and where the run from `home` ends: the empty slot an insertion from
// `home` would fill, while no slot is added or removed.
struct Seek {
    int64_t found;
    uint32_t end;
};
template <typename Policy, typename Matches>
inline Seek FindOrEnd(const ProbeIndex<typename Policy::Slot> &index, uint32_t home, Matches &&matches) {
    const uint32_t mask = index.Mask();
    for (uint32_t i = home;; i = (i + 1) & mask) {
        const typename Policy::Slot &slot = index.slots[i];
        if (Policy::Empty(slot)) return {-1, i};
        if (matches(slot)) return {i, i};
    }
}

// Stores a slot whose key the index does not hold at `end`, where FindOrEnd from its home
// found the run to end; room must have been reserved before that search.
template <typename Policy>
void InsertAt(ProbeIndex<typename Policy::Slot> &index, uint32_t end, const typename Policy::Slot &slot) {
    assert(Policy::Empty(index.slots[end]) && !Policy::Empty(slot) && (index.used + 1) * 4 <= index.capacity * 3 &&
           "an empty slot at the run's end, and room reserved");
    index.slots[end] = slot;
    ++index.used;
}

// Empties slot i. Every later slot of its run whose home does not lie cyclically in
// (i, j] moves back into the hole, so no search ever stops early at it. A slot moves
// whole: what it carries belongs to its key, not to where it sits.
template <typename Policy>
void EraseAt(ProbeIndex<typename Policy::Slot> &index, uint32_t i) {
    const uint32_t mask = index.Mask();
    for (uint32_t j = (i + 1) & mask; !Policy::Empty(index.slots[j]); j = (j + 1) & mask) {
        const uint32_t home = Policy::Home(index.slots[j], index.shift);
        const bool homeInGap = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeInGap) {
            index.slots[i] = index.slots[j];
            i = j;
        }
    }
    index.slots[i] = typename Policy::Slot{};
    --index.used;
}

template <typename Slot>
void Free(ProbeIndex<Slot> &index) {
    QnFree(index.slots);
    index.slots = nullptr;
    index.capacity = 0;
    index.used = 0;
    index.shift = 64;
}

}  // namespace qnprobe

#endif  // QN_KEYED_PROBE_INDEX_H
