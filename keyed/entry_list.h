// entry_list.h - the pieces of the bucket scheme shared by the keyed collections and
// the object set: the size of a child table, and the ordered list of entry pointers
// that gives a container its positions.
//
// The list is kept in three fields of the caller's own instance record (items, count,
// capacity), passed by reference, so every class keeps its record layout. All storage
// goes through the module allocator; a failed grow leaves the list exactly as it was.
#ifndef QN_KEYED_ENTRY_LIST_H
#define QN_KEYED_ENTRY_LIST_H

#include "common/plugin.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

// The list's capacity grows by this many elements whenever it is full.
constexpr int32_t kEntryListGrowth = 40;

// Number of slots of a table created below an entry that sits in a level of
// `parentSlots` slots: one fewer down to 7, then back to 15. A 4000-slot top table
// therefore leads to 15, 14, ..., 8, 7, 15, 14, ...
inline int32_t ChildTableSize(int32_t parentSlots) {
    return (parentSlots >= 8 && parentSlots <= 999) ? parentSlots - 1 : 15;
}

// A fresh list: capacity 0, count 0, but a real one-element buffer (zeroed) so the
// pointer is never null while the container lives. False when it cannot be allocated.
template <typename T>
inline bool EntryListStart(T **&items, int32_t &count, int32_t &capacity) {
    T **buffer = static_cast<T **>(QnAllocZeroed(1, sizeof(T *)));
    if (buffer == nullptr) return false;
    items = buffer;
    count = 0;
    capacity = 0;
    return true;
}

// Frees the buffer (not the entries) and leaves an empty list without storage.
template <typename T>
inline void EntryListFree(T **&items, int32_t &count, int32_t &capacity) {
    QnFree(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}

// Elements really allocated for a list of logical capacity `capacity`: whole steps of 40,
// doubled, so that the buffer moves only when the capacity passes a power of two steps.
// The capacity seen by everything else still grows by 40; the memory behind it grows
// geometrically, which keeps appending amortised O(1) on a heap that cannot grow a block
// in place. A function of the capacity alone, so no field records it.
inline size_t EntryListReserved(int32_t capacity) {
    if (capacity <= 0) return 1;  // the start buffer
    size_t reserved = static_cast<size_t>(kEntryListGrowth);
    while (reserved < static_cast<size_t>(capacity)) reserved *= 2;
    return reserved;
}

// Makes room for one more element: when count equals capacity the capacity grows by
// 40, and the buffer behind it when the new capacity needs more than is reserved; new
// slots are zeroed. False (list untouched) when the buffer cannot grow or the capacity
// would overflow.
template <typename T>
inline bool EntryListReserveOne(T **&items, int32_t count, int32_t &capacity) {
    assert(count >= 0 && count <= capacity && "entry list count outside its capacity");
    if (count < capacity) return true;
    if (capacity > INT32_MAX - kEntryListGrowth) return false;
    const int32_t grown = capacity + kEntryListGrowth;
    const size_t reserved = EntryListReserved(capacity);
    const size_t needed = EntryListReserved(grown);
    if (needed > reserved) {
        if (needed > SIZE_MAX / sizeof(T *)) return false;
        // Every reserved slot is zeroed, also those past the new capacity, so slots
        // reached by later steps without a move are zero as well.
        T **buffer = static_cast<T **>(QnReallocZeroed(items, reserved, needed, sizeof(T *)));
        if (buffer == nullptr) return false;
        items = buffer;
    }
    capacity = grown;
    return true;
}

// Stores `entry` at position `where` (0..count; count appends), moving the elements
// from `where` on up by one in a single block move. False, list untouched, when
// `where` is outside 0..count or the buffer cannot grow.
template <typename T>
inline bool EntryListInsert(T **&items, int32_t &count, int32_t &capacity, int32_t where, T *entry) {
    if (where < 0 || where > count) return false;
    if (!EntryListReserveOne(items, count, capacity)) return false;
    if (where < count) {
        memmove(items + where + 1, items + where, static_cast<size_t>(count - where) * sizeof(T *));
    }
    items[where] = entry;
    ++count;
    return true;
}

// Appends `entry`; false, list untouched, when the buffer cannot grow.
template <typename T>
inline bool EntryListAppend(T **&items, int32_t &count, int32_t &capacity, T *entry) {
    return EntryListInsert(items, count, capacity, count, entry);
}

// Takes the element at position i (0..count-1) out of the list, moving the elements
// after it down by one in a single block move, and returns it. The vacated last slot
// is zeroed so no stale pointer stays behind. nullptr, list untouched, when i is
// outside the list.
template <typename T>
inline T *EntryListRemoveAt(T **items, int32_t &count, int32_t i) {
    if (i < 0 || i >= count) return nullptr;
    T *removed = items[i];
    if (i < count - 1) {
        memmove(items + i, items + i + 1, static_cast<size_t>(count - i - 1) * sizeof(T *));
    }
    --count;
    items[count] = nullptr;
    return removed;
}

// The first position (0..count-1) holding exactly `entry`, or -1. Only the pointers are
// compared, so the scan reads the list alone and never an entry: a contiguous walk
// instead of one scattered read per element.
template <typename T>
inline int32_t EntryListIndexOf(T *const *items, int32_t count, const T *entry) {
    int32_t i = 0;
    // Four at a time: the loop test and the branch for the end of the list are paid
    // once per four elements.
    for (; i <= count - 4; i += 4) {
        if (items[i] == entry) return i;
        if (items[i + 1] == entry) return i + 1;
        if (items[i + 2] == entry) return i + 2;
        if (items[i + 3] == entry) return i + 3;
    }
    for (; i < count; ++i) {
        if (items[i] == entry) return i;
    }
    return -1;
}

#endif  // QN_KEYED_ENTRY_LIST_H
