// handle_block.h - the growable block of handles behind ObjectArray, VariantArray and
// StringArray: growth by a fixed step, one block move per insertion or removal, and the
// size limit. It knows nothing of references: each array locks and unlocks its own
// handles, in one place of its own.
#ifndef QN_ARRAYS_HANDLE_BLOCK_H
#define QN_ARRAYS_HANDLE_BLOCK_H

#include "common/plugin.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

namespace qnarrays {

constexpr int32_t kDefaultGrowRate = 40;

// No block grows past what a 32-bit signed byte count describes. The real host is a
// 32-bit process, where a larger block cannot exist anyway; the limit makes a 64-bit
// build refuse the same requests instead of trying to commit gigabytes.
constexpr size_t kMaxBlockBytes = INT32_MAX;

// The slots one growth adds. A rate below 1 would never make room, so it grows by the
// default step instead (the stored rate itself is left as the application set it).
inline int32_t GrowthStep(int32_t growRate) { return growRate >= 1 ? growRate : kDefaultGrowRate; }

inline bool InRange(int32_t index, int32_t count) { return index >= 0 && index < count; }

// How many elements Remove(where, n) takes out of `count`: 0 when where is outside the
// array or n is not positive, otherwise n cut to the elements from where to the end.
inline int32_t RemovalLength(int32_t where, int32_t n, int32_t count) {
    if (!InRange(where, count) || n <= 0) return 0;
    const int32_t tail = count - where;
    return n < tail ? n : tail;
}

// Reallocates `items` to `slots` handles; every slot from `keep` on reads nil afterwards
// (keep never exceeds the handles the old block held). On failure (slots below 1, above
// the limit, or memory refused) returns false and the block is untouched.
template <typename T>
bool ResizeBlock(T *&items, int32_t keep, int64_t slots) {
    assert(keep >= 0 && "a block keeps a non-negative number of handles");
    if (slots < 1 || static_cast<uint64_t>(slots) > kMaxBlockBytes / sizeof(T)) return false;
    void *block = QnReallocZeroed(items, static_cast<size_t>(keep), static_cast<size_t>(slots), sizeof(T));
    if (block == nullptr) return false;
    items = static_cast<T *>(block);
    return true;
}

// Makes room for one more handle at index `count`: when the block is full, grows it by
// one step. Returns false, changing nothing, when it cannot grow.
template <typename T>
bool MakeRoom(T *&items, int32_t count, int32_t &capacity, int32_t growRate) {
    assert(count >= 0 && count <= capacity && "0 <= count <= capacity");
    if (count < capacity) return true;
    const int32_t step = GrowthStep(growRate);
    if (capacity > INT32_MAX - step) return false;
    if (!ResizeBlock(items, count, static_cast<int64_t>(capacity) + step)) return false;
    capacity += step;
    return true;
}

// Moves the handles from `where` to the end one slot up (one block move), freeing slot
// `where`. The block must have room for count + 1 handles.
template <typename T>
void OpenGap(T *items, int32_t count, int32_t where) {
    assert(where >= 0 && where < count && "a gap opens inside the array");
    memmove(items + where + 1, items + where, static_cast<size_t>(count - where) * sizeof(T));
}

// Moves the handles after the n slots at `where` down over them (one block move) and
// clears the n slots this leaves at the end, so the block never keeps a handle it no
// longer owns.
template <typename T>
void CloseGap(T *items, int32_t count, int32_t where, int32_t n) {
    assert(where >= 0 && n > 0 && where + n <= count && "a gap closes inside the array");
    memmove(items + where, items + where + n, static_cast<size_t>(count - where - n) * sizeof(T));
    memset(static_cast<void *>(items + count - n), 0, static_cast<size_t>(n) * sizeof(T));
}

// Moves the n handles at `where` behind the rest of the array, both runs keeping their
// order: [where, where + n) and [where + n, count) change places. No memory needed.
template <typename T>
void MoveBehind(T *items, int32_t where, int32_t n, int32_t count) {
    assert(where >= 0 && n > 0 && where + n <= count && "a run inside the array");
    auto reverse = [items](int32_t lo, int32_t hi) {  // [lo, hi)
        for (--hi; lo < hi; ++lo, --hi) {
            T t = items[lo];
            items[lo] = items[hi];
            items[hi] = t;
        }
    };
    reverse(where, where + n);
    reverse(where + n, count);
    reverse(where, count);
}

// AddItems of both modules: appends what an iterator yields (HasNext before every GetNext,
// not rewound) until HasNext answers false. Nothing when iter lacks either method. A walk
// over the array itself adds, once, the elements from its cursor to the end as they were
// when the call began. When the block cannot grow the walk stops before taking the next
// element, so the iterator stands at the first one not added. `append(handle)` stores one
// element (checking for room again: the iterator's code may have changed the array) and
// `release(handle)` drops the reference GetNext handed over.
template <typename Handle, typename Data, typename Append, typename Release>
void AddFromIterator(REALobject instance, Data *me, REALobject iter, const char *getNextDeclaration, Append append,
                     Release release) {
    typedef RBBoolean (*HasNextProc)(REALobject);
    typedef Handle (*GetNextProc)(REALobject);
    HasNextProc hasNext = QnLoadObjectMethod<HasNextProc>(iter, "HasNext() as Boolean");
    GetNextProc getNext = QnLoadObjectMethod<GetNextProc>(iter, getNextDeclaration);
    if (hasNext == nullptr || getNext == nullptr) return;
    // Each append lengthens a walk over the array itself, so that walk gets a bound;
    // -1 leaves any other iterator unbounded.
    int64_t remaining = -1;
    if (iter == instance) remaining = me->cursor < me->count ? me->count - me->cursor : 0;
    while (remaining != 0 && QN_BOOL(hasNext(iter))) {
        if (!MakeRoom(me->items, me->count, me->capacity, me->growRate)) return;
        Handle item = getNext(iter);
        const bool stored = append(item);
        release(item);
        if (!stored) return;
        if (remaining > 0) --remaining;
    }
}

}  // namespace qnarrays

#endif  // QN_ARRAYS_HANDLE_BLOCK_H
