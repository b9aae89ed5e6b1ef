// handle_block.h - the handle-array core behind ObjectArray, VariantArray and StringArray.
//
// The lower half is the growable block of handles: growth, one block move per insertion
// or removal, and the size limit; it knows nothing of references. The upper half,
// HandleArray<Traits>, is every method function the three classes share. A Traits class
// names the instance record and the handle type and supplies what really differs:
//
//   typedef ... Handle;                       // REALobject or REALstring
//   typedef ... Data;                         // the instance record (fields below)
//   static Data *DataOf(REALobject instance);
//   static void Lock(Handle), Unlock(Handle); // the host's reference calls
//   static bool Frozen(const Data *);         // true while the array refuses changes
//   static void TakeOut(Data *, where, n, bool resize);  // the release policy
//   static const char *const kGetNextDeclaration;        // the iterator's GetNext
//   static void HoldObject(REALobject), DropObject(REALobject);  // a reference on an
//                                             // argument object (AddItems' iterator)
//
// Data has at least: Handle *items; int32_t count, capacity, growRate, cursor.
//
// Ownership: every slot below `count` owns one reference on its element, taken in
// StoreAt and dropped by DropAt or by the release policy, nowhere else. Every slot at or
// above `count` holds nil. Dropping a reference can run application code (an object's
// destructor) that calls back into the array, so every path brings the array to its
// final state before the last reference goes.
#ifndef QN_ARRAYS_HANDLE_BLOCK_H
#define QN_ARRAYS_HANDLE_BLOCK_H

#include "arrays/internal_sort.h"
#include "common/call_out.h"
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

// The slots one fixed step adds. A rate below 1 would never make room, so it grows by
// the default step instead (the stored rate itself is left as the application set it).
inline int32_t GrowthStep(int32_t growRate) { return growRate >= 1 ? growRate : kDefaultGrowRate; }

inline bool InRange(int32_t index, int32_t count) { return index >= 0 && index < count; }

// How many elements Remove(where, n) takes out of `count`: 0 when where is outside the
// array or n is not positive, otherwise n cut to the elements from where to the end.
inline int32_t RemovalLength(int32_t where, int32_t n, int32_t count) {
    if (!InRange(where, count) || n <= 0) return 0;
    const int32_t tail = count - where;
    return n < tail ? n : tail;
}

// Reallocates `items` to room for `capacity` handles (the block never has fewer than one
// slot); every slot from `keep` on reads nil afterwards (keep never exceeds the handles
// the old block held). On failure (capacity below 0, above the limit, or memory refused)
// returns false and the block is untouched.
template <typename T>
bool ResizeBlock(T *&items, int32_t keep, int64_t capacity) {
    assert(keep >= 0 && "a block keeps a non-negative number of handles");
    const int64_t slots = capacity > 1 ? capacity : 1;
    if (capacity < 0 || static_cast<uint64_t>(slots) > kMaxBlockBytes / sizeof(T)) return false;
    void *block = QnReallocZeroed(items, static_cast<size_t>(keep), static_cast<size_t>(slots), sizeof(T));
    if (block == nullptr) return false;
    items = static_cast<T *>(block);
    return true;
}

// Gives the block room for at least `wanted` handles (wanted > capacity). It grows by
// half its size or more, so that any run of appends or one-slot Resizes copies each
// handle a bounded number of times whatever the heap does; when that larger block is
// refused, exactly `wanted` is tried. False, changing nothing, when neither can be had.
template <typename T>
bool GrowTo(T *&items, int32_t count, int32_t &capacity, int64_t wanted) {
    assert(wanted > capacity && count <= capacity && "growth adds room");
    const int64_t roomy = static_cast<int64_t>(capacity) + capacity / 2;
    if (roomy > wanted && ResizeBlock(items, count, roomy)) {
        capacity = static_cast<int32_t>(roomy > INT32_MAX ? INT32_MAX : roomy);
        return true;
    }
    if (wanted > INT32_MAX || !ResizeBlock(items, count, wanted)) return false;
    capacity = static_cast<int32_t>(wanted);
    return true;
}

// Makes room for one more handle at index `count`: when the block is full, it grows by
// the growth rate or by half its size, whichever is more. Returns false, changing
// nothing, when it cannot grow.
template <typename T>
bool MakeRoom(T *&items, int32_t count, int32_t &capacity, int32_t growRate) {
    assert(count >= 0 && count <= capacity && "0 <= count <= capacity");
    if (count < capacity) return true;
    return GrowTo(items, count, capacity, static_cast<int64_t>(capacity) + GrowthStep(growRate));
}

// After Resize to `newCount` (already the count): a block at least four times larger
// than needed is cut to newCount slots, so a Resize down gives memory back while a run
// of small Resizes never copies the block each time. Shrinking never fails: when the
// smaller block is refused, the larger one stays.
template <typename T>
void TrimBlock(T *&items, int32_t newCount, int32_t &capacity) {
    if (newCount > capacity / 4 || newCount == capacity) return;
    if (ResizeBlock(items, newCount, newCount)) capacity = newCount;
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

// ---- Release policies ---------------------------------------------------------------------
// Each takes the n elements from `where` (n > 0, inside the array) out of the array and
// drops their references in index order. The elements behind them close the gap; with
// `resize` (they are the last n, and Resize is cutting the array) the block is trimmed.

// Strings run no application code when released, so their references can go first and
// the gap close after.
template <typename Traits>
struct DropThenClose {
    template <typename Data>
    static void TakeOut(Data *me, int32_t where, int32_t n, bool resize) {
        assert(n > 0 && where >= 0 && where + n <= me->count && "elements inside the array");
        for (int32_t i = where; i < where + n; ++i) {
            typename Traits::Handle old = me->items[i];
            me->items[i] = nullptr;
            Traits::Unlock(old);
        }
        qnarrays::CloseGap(me->items, me->count, where, n);
        me->count -= n;
        if (resize) TrimBlock(me->items, me->count, me->capacity);
    }
};

// Releasing an object can run its destructor, which may call back into the array, so
// the array is made whole before the first reference goes. The handles are set aside
// first (on the stack when few, else in a list from the heap). When no memory for the
// list can be had, they are moved behind count instead and released from there, the
// array refusing changes (Data::releasing > 0, see Frozen) until the last is gone:
// nothing may write over them first. Callbacks see the final array either way.
template <typename Traits>
struct DeferredRelease {
    static constexpr int32_t kLeavingOnStack = 8;

    template <typename Data>
    static void TakeOut(Data *me, int32_t where, int32_t n, bool resize) {
        typedef typename Traits::Handle Handle;
        assert(n > 0 && where >= 0 && where + n <= me->count && "elements inside the array");
        assert((!resize || where + n == me->count) && "Resize takes out the last elements");
        Handle few[kLeavingOnStack];
        Handle *leaving = few;
        if (n > kLeavingOnStack) leaving = static_cast<Handle *>(QnAlloc(static_cast<size_t>(n) * sizeof(Handle)));
        if (leaving != nullptr) {
            memcpy(static_cast<void *>(leaving), me->items + where, static_cast<size_t>(n) * sizeof(Handle));
            qnarrays::CloseGap(me->items, me->count, where, n);
            me->count -= n;
            if (resize) TrimBlock(me->items, me->count, me->capacity);
            for (int32_t i = 0; i < n; ++i) Traits::Unlock(leaving[i]);
            if (leaving != few) QnFree(leaving);
            return;
        }
        qnarrays::MoveBehind(me->items, where, n, me->count);
        me->count -= n;
        const int32_t from = me->count;
        ++me->releasing;
        for (int32_t i = from; i < from + n; ++i) {
            Handle old = me->items[i];
            me->items[i] = nullptr;
            Traits::Unlock(old);
        }
        --me->releasing;
        if (resize) TrimBlock(me->items, me->count, me->capacity);
    }
};

// ---- The shared method functions ----------------------------------------------------------

template <typename Traits>
struct HandleArray {
    typedef typename Traits::Handle Handle;
    typedef typename Traits::Data Data;

    // Stores item in slot i (which owns nothing) and takes the slot's reference on it.
    static void StoreAt(Data *me, int32_t i, Handle item) {
        assert(i >= 0 && i < me->capacity && "a slot inside the block");
        Traits::Lock(item);
        me->items[i] = item;
    }

    // Appends item with a reference of its own. False (nothing stored, no reference
    // taken) when the block cannot grow.
    static bool AppendItem(Data *me, Handle item) {
        if (!MakeRoom(me->items, me->count, me->capacity, me->growRate)) return false;
        StoreAt(me, me->count, item);
        me->count++;
        return true;
    }

    // Class constructor: no elements, the default rate, and one nil slot so the block
    // exists from the start. Should even that be refused, the array starts without a
    // block: every access is bounded by count (0), and the first growth allocates one.
    static void Initialize(Data *me) {
        me->items = static_cast<Handle *>(QnAllocZeroed(1, sizeof(Handle)));
        me->count = 0;
        me->capacity = 0;
        me->growRate = kDefaultGrowRate;
        me->cursor = 0;
    }

    // Class destructor. The host calls no method of an instance whose last reference is
    // gone, so destructors that the releases run cannot reach this array.
    static void Finalize(REALobject instance) {
        Data *me = Traits::DataOf(instance);
        for (int32_t i = 0; i < me->count; ++i) {
            Handle old = me->items[i];
            me->items[i] = nullptr;
            Traits::Unlock(old);
        }
        QnFree(me->items);
        me->items = nullptr;
        me->count = 0;
        me->capacity = 0;
    }

    // Constructor(): the class constructor already set the defaults.
    static void Constructor(REALobject /*instance*/) {}

    // Constructor(growRate as Integer): stored as given; growth treats a rate below 1
    // as 40.
    static void ConstructorGrowRate(REALobject instance, int32_t growRate) {
        Traits::DataOf(instance)->growRate = growRate;
    }

    // Append(item) and Add(item): the array keeps item with a reference of its own.
    // Nothing happens when the block cannot grow or the array is frozen.
    static void Append(REALobject instance, Handle item) {
        Data *me = Traits::DataOf(instance);
        if (Traits::Frozen(me)) return;
        AppendItem(me, item);
    }

    // Insert(where, item): item lands at where, or at the end when where >= Count. A
    // negative where, a block that cannot grow or a frozen array leaves the array
    // unchanged.
    static void Insert(REALobject instance, int32_t where, Handle item) {
        Data *me = Traits::DataOf(instance);
        if (Traits::Frozen(me) || where < 0) return;
        if (where >= me->count) {
            AppendItem(me, item);
            return;
        }
        if (!MakeRoom(me->items, me->count, me->capacity, me->growRate)) return;
        OpenGap(me->items, me->count, where);
        me->items[where] = nullptr;  // the moved handle's reference now belongs to where + 1
        StoreAt(me, where, item);
        me->count++;
    }

    // Remove(where, count): drops the elements from where on, at most to the end.
    // Nothing when where is outside the array, count is not positive or the array is
    // frozen. The block does not shrink.
    static void RemoveRange(REALobject instance, int32_t where, int32_t n) {
        Data *me = Traits::DataOf(instance);
        if (Traits::Frozen(me)) return;
        const int32_t cut = RemovalLength(where, n, me->count);
        if (cut > 0) Traits::TakeOut(me, where, cut, false);
    }

    // Remove(where) and RemoveAt(where): nothing when where is outside the array.
    static void RemoveAt(REALobject instance, int32_t where) { RemoveRange(instance, where, 1); }

    // Resize(newCount) and Operator_Redim: cuts the array (dropping the cut elements) or
    // lengthens it with nil elements. A negative newCount, a block that cannot grow or a
    // frozen array leaves the array unchanged. A block far larger than newCount is cut
    // down; shrinking never fails.
    static void Resize(REALobject instance, int32_t newCount) {
        Data *me = Traits::DataOf(instance);
        if (Traits::Frozen(me) || newCount < 0) return;
        if (newCount < me->count) {
            Traits::TakeOut(me, newCount, me->count - newCount, true);
            return;
        }
        if (newCount > me->capacity && !GrowTo(me->items, me->count, me->capacity, newCount)) return;
        me->count = newCount;  // the slots brought in already hold nil
        TrimBlock(me->items, me->count, me->capacity);
    }

    // Swap(a, b): exchanges two elements; nothing unless both are inside the array. No
    // reference changes.
    static void Swap(REALobject instance, int32_t a, int32_t b) {
        Data *me = Traits::DataOf(instance);
        if (Traits::Frozen(me) || !InRange(a, me->count) || !InRange(b, me->count)) return;
        Handle t = me->items[a];
        me->items[a] = me->items[b];
        me->items[b] = t;
    }

    // GetAt(n), the Item getter and Operator_Subscript: element n carrying one reference
    // for the caller; nil when n is outside the array.
    static Handle GetAt(REALobject instance, int32_t n) {
        Data *me = Traits::DataOf(instance);
        if (!InRange(n, me->count)) return nullptr;
        Handle item = me->items[n];
        Traits::Lock(item);
        return item;
    }

    // SetAt(n, item), the Item setter and Operator_Subscript assignment: element n
    // becomes item; the old element's reference is dropped. Nothing when n is outside
    // the array (it does not grow) or the array is frozen.
    static void SetAt(REALobject instance, int32_t n, Handle item) {
        Data *me = Traits::DataOf(instance);
        if (Traits::Frozen(me) || !InRange(n, me->count)) return;
        // The new reference is taken before the old one goes, so storing the element
        // that is already there never lets it reach zero.
        Handle old = me->items[n];
        StoreAt(me, n, item);
        Traits::Unlock(old);
    }

    static int32_t Count(REALobject instance) { return Traits::DataOf(instance)->count; }

    static RBBoolean HasNext(REALobject instance) {
        Data *me = Traits::DataOf(instance);
        return me->cursor < me->count ? 1 : 0;
    }

    // PeekNext(): the element GetNext would return (one reference for the caller),
    // without moving; nil at the end.
    static Handle PeekNext(REALobject instance) { return GetAt(instance, Traits::DataOf(instance)->cursor); }

    // GetNext(): the element at the cursor (one reference for the caller), and the
    // cursor moves on; nil at the end, where the cursor stays.
    static Handle GetNext(REALobject instance) {
        Data *me = Traits::DataOf(instance);
        if (me->cursor >= me->count) return nullptr;
        return GetAt(instance, me->cursor++);
    }

    static void MoveFirst(REALobject instance) { Traits::DataOf(instance)->cursor = 0; }

    // AddItems(iter): appends what the iterator hands out from its current position (it
    // is not rewound; HasNext before every GetNext) until its HasNext answers false.
    // Nothing when iter is nil or lacks HasNext or GetNext, or the array is frozen.
    // Walking the array itself adds, once, the elements from its cursor to the end as
    // they were when the call began. When the block cannot grow the walk stops before
    // taking the next element, so the iterator stands at the first one not added.
    static void AddItems(REALobject instance, REALobject iter) {
        typedef RBBoolean (*HasNextProc)(REALobject);
        typedef Handle (*GetNextProc)(REALobject);
        Data *me = Traits::DataOf(instance);
        if (iter == nullptr || Traits::Frozen(me)) return;
        HasNextProc hasNext = QnLoadObjectMethod<HasNextProc>(iter, "HasNext() as Boolean");
        GetNextProc getNext = QnLoadObjectMethod<GetNextProc>(iter, Traits::kGetNextDeclaration);
        if (hasNext == nullptr || getNext == nullptr) return;
        // Each append lengthens a walk over the array itself, so that walk gets a bound;
        // -1 leaves any other iterator unbounded.
        int64_t remaining = -1;
        if (iter == instance) remaining = me->cursor < me->count ? me->count - me->cursor : 0;
        // The host holds no reference on the arguments, and the iterator's code may drop
        // the caller's last one on the iterator (called again) or on the array (still
        // being filled): the walk holds both, and lets the array go last.
        QnHold holdInstance(instance, Traits::HoldObject, Traits::DropObject);
        QnHold holdIter(iter, Traits::HoldObject, Traits::DropObject);
        while (remaining != 0 && QN_BOOL(hasNext(iter))) {
            if (!MakeRoom(me->items, me->count, me->capacity, me->growRate)) break;
            Handle item = getNext(iter);
            // The iterator's code may have changed the array: AppendItem makes room
            // again, and the reference GetNext handed over is dropped either way.
            const bool stored = AppendItem(me, item);
            Traits::Unlock(item);
            if (!stored) break;
            if (remaining > 0) --remaining;
        }
    }

    // Sorts the whole array with InternalSort and `compare`; one element or none is left
    // without a comparison. The caller freezes the array while application code compares.
    template <typename Compare>
    static void SortAll(Data *me, RBBoolean ascending, Compare &compare) {
        if (me->count <= 1) return;
        const int32_t direction = QN_BOOL(ascending) ? -1 : 1;
        InternalSort(me->items, 0, me->count - 1, direction, compare);
    }
};

}  // namespace qnarrays

#endif  // QN_ARRAYS_HANDLE_BLOCK_H
