// object_buckets.cpp - CBuckets and CPart, the object set's membership table, and the
// member index beside it.
#include "objectset/object_buckets.h"

#include "keyed/entry_list.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>

static_assert(sizeof(CBuckets) % alignof(CPart) == 0, "entries follow the level header");

namespace {

// The slot of a handle in a level of `slotCount` slots: the handle's address, unsigned,
// modulo the level's width. uintptr_t keeps this right for 32- and 64-bit handles.
inline uint32_t SlotOf(uintptr_t handle, int32_t slotCount) {
    assert(slotCount > 0 && "a table level has slots");
    return static_cast<uint32_t>(handle % static_cast<uintptr_t>(slotCount));
}

size_t LevelBytes(uint32_t capacity) { return sizeof(CBuckets) + static_cast<size_t>(capacity) * sizeof(CPart); }

inline bool Occupied(const CBuckets *level, uint32_t slot) {
    return ((level->occupied[slot / 64] >> (slot % 64)) & 1u) != 0;
}

// The position in `level` of slot `slot`'s entry, or of the entry that would follow it:
// the number of occupied slots before it.
uint32_t PositionOf(const CBuckets *level, uint32_t slot) {
    uint32_t position = 0;
    for (uint32_t w = 0; w < slot / 64; ++w) position += static_cast<uint32_t>(__builtin_popcountll(level->occupied[w]));
    const uint64_t below = (UINT64_C(1) << (slot % 64)) - 1u;
    return position + static_cast<uint32_t>(__builtin_popcountll(level->occupied[slot / 64] & below));
}

// A full level with room for more entries (it may move); null, level untouched, when
// memory runs out. Room doubles up to the level's width, so a level that fills up moves
// a few times, not once per entry: on a heap that cannot grow a block in place every
// move is a new block, and blocks one entry apart would leave a trail of unusable holes.
CBuckets *MakeRoom(CBuckets *level) {
    if (level->count < level->capacity) return level;
    uint32_t capacity = level->capacity == 0 ? 1u : 2u * level->capacity;
    if (capacity > static_cast<uint32_t>(level->slotCount)) capacity = static_cast<uint32_t>(level->slotCount);
    CBuckets *grown = static_cast<CBuckets *>(QnRealloc(level, LevelBytes(capacity)));
    if (grown == nullptr) return nullptr;
    grown->capacity = static_cast<uint16_t>(capacity);
    return grown;
}

void InsertAt(CBuckets *level, uint32_t slot, uintptr_t handle) {
    assert(level->count < level->capacity && "room was made first");
    const uint32_t i = PositionOf(level, slot);
    level->occupied[slot / 64] |= UINT64_C(1) << (slot % 64);
    CPart *parts = level->parts();
    memmove(parts + i + 1, parts + i, (level->count - i) * sizeof(CPart));
    parts[i].handle = handle;
    parts[i].link = 0;
    ++level->count;
}

// Points `owner` (an entry, or null for the top level) at `level` after it moved.
void Relink(CBuckets **root, CPart *owner, CBuckets *level) {
    if (owner == nullptr) {
        *root = level;
    } else {
        owner->link = reinterpret_cast<uintptr_t>(level) | (owner->link & CPart::kPlaceholderBit);
    }
}

}  // namespace

// ---- CBuckets --------------------------------------------------------------------------

CBuckets *CBuckets::Create(int32_t slotCount) {
    assert(slotCount >= 7 && slotCount <= CBuckets::kMaxSlots && "table levels have 7 to 192 slots");
    CBuckets *level = static_cast<CBuckets *>(QnAllocZeroed(1, LevelBytes(0)));
    if (level == nullptr) return nullptr;
    level->slotCount = slotCount;
    return level;
}

void CBuckets::Destroy(CBuckets *table) {
    if (table == nullptr) return;
    // Slot by slot: an entry's member is released, then the levels below it go. The
    // depth of a path is bounded by the handle width (below a few levels no two handles
    // share a path), so the recursion stays shallow.
    for (uint32_t i = 0; i < table->count; ++i) {
        const CPart part = table->parts()[i];
        EUnlockObject(part.Object());
        Destroy(part.Child());
    }
    QnFree(table);
}

bool CBuckets::AddValue(CBuckets **root, REALobject obj) {
    assert(obj != nullptr && "nil is never a member; callers reject it");
    const uintptr_t handle = reinterpret_cast<uintptr_t>(obj);
    CPart *owner = nullptr;  // the entry whose child `level` is; null at the top
    CBuckets *level = *root;
    for (;;) {
        const uint32_t slot = SlotOf(handle, level->slotCount);
        if (!Occupied(level, slot)) {
            // The path ends at this empty slot.
            CBuckets *grown = MakeRoom(level);
            if (grown == nullptr) return false;
            if (grown != level) Relink(root, owner, grown);
            InsertAt(grown, slot, handle);
            ELockObject(obj);
            return true;
        }
        CPart *occupant = &level->parts()[PositionOf(level, slot)];
        // A placeholder never matches: the walk goes on below it.
        assert((occupant->IsPlaceholder() || occupant->handle != handle) && "callers add non-members only");
        if (occupant->Child() == nullptr) {
            // The path ends at an entry without a child: hang a new level below it, with
            // room for the object, which takes its slot there.
            CBuckets *child = static_cast<CBuckets *>(QnAllocZeroed(1, LevelBytes(1)));
            if (child == nullptr) return false;
            child->slotCount = ChildTableSize(level->slotCount);
            child->capacity = 1;
            InsertAt(child, SlotOf(handle, child->slotCount), handle);
            occupant->link |= reinterpret_cast<uintptr_t>(child);
            ELockObject(obj);
            return true;
        }
        owner = occupant;
        level = occupant->Child();
    }
}

bool CBuckets::RemoveItem(CBuckets *root, REALobject obj) {
    if (obj == nullptr) return false;
    const uintptr_t handle = reinterpret_cast<uintptr_t>(obj);
    CBuckets *level = root;
    while (level != nullptr) {
        const uint32_t slot = SlotOf(handle, level->slotCount);
        if (!Occupied(level, slot)) return false;
        const uint32_t i = PositionOf(level, slot);
        CPart *occupant = &level->parts()[i];
        if (!occupant->IsPlaceholder() && occupant->handle == handle) {
            if (occupant->Child() != nullptr) {
                // Members below depend on this slot staying occupied.
                occupant->link |= CPart::kPlaceholderBit;
            } else {
                CPart *parts = level->parts();
                memmove(parts + i, parts + i + 1, (level->count - i - 1) * sizeof(CPart));
                --level->count;
                level->occupied[slot / 64] &= ~(UINT64_C(1) << (slot % 64));
            }
            return true;
        }
        level = occupant->Child();
    }
    return false;
}

// ---- MemberIndex -----------------------------------------------------------------------

namespace {

constexpr uint32_t kFirstIndexCapacity = 16;

void PlaceIn(uintptr_t *slots, uint32_t mask, uint8_t shift, uintptr_t handle) {
    uint32_t i = MemberHome(handle, shift);
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = handle;
}

}  // namespace

bool MemberIndexContains(const MemberIndex &index, REALobject obj) {
    if (obj == nullptr || index.capacity == 0) return false;
    const uintptr_t handle = reinterpret_cast<uintptr_t>(obj);
    const uint32_t mask = index.capacity - 1;
    for (uint32_t i = MemberHome(handle, index.shift);; i = (i + 1) & mask) {
        const uintptr_t held = index.slots[i];
        if (held == handle) return true;
        if (held == 0) return false;
    }
}

bool MemberIndexReserveOne(MemberIndex &index) {
    if (index.capacity != 0 && (static_cast<uint64_t>(index.used) + 1) * 4 <= static_cast<uint64_t>(index.capacity) * 3) {
        return true;
    }
    const uint32_t capacity = index.capacity == 0 ? kFirstIndexCapacity : index.capacity * 2;
    if (capacity == 0) return false;  // doubled past 32 bits; QnAllocZeroed checks the bytes
    uintptr_t *slots = static_cast<uintptr_t *>(QnAllocZeroed(capacity, sizeof(uintptr_t)));
    if (slots == nullptr) return false;
    uint8_t shift = 64;
    for (uint32_t c = capacity; c > 1; c >>= 1) --shift;
    for (uint32_t i = 0; i < index.capacity; ++i) {
        if (index.slots[i] != 0) PlaceIn(slots, capacity - 1, shift, index.slots[i]);
    }
    QnFree(index.slots);
    index.slots = slots;
    index.capacity = capacity;
    index.shift = shift;
    return true;
}

void MemberIndexInsert(MemberIndex &index, REALobject obj) {
    assert(index.capacity != 0 && (index.used + 1) * 4 <= index.capacity * 3 && "room was reserved");
    PlaceIn(index.slots, index.capacity - 1, index.shift, reinterpret_cast<uintptr_t>(obj));
    ++index.used;
}

void MemberIndexErase(MemberIndex &index, REALobject obj) {
    if (obj == nullptr || index.capacity == 0) return;
    const uintptr_t handle = reinterpret_cast<uintptr_t>(obj);
    const uint32_t mask = index.capacity - 1;
    uint32_t i = MemberHome(handle, index.shift);
    while (index.slots[i] != handle) {
        if (index.slots[i] == 0) return;
        i = (i + 1) & mask;
    }
    // Backward shift: every later handle of the run whose home does not lie cyclically in
    // (i, j] moves into the hole, so no search ever stops early at it.
    for (uint32_t j = (i + 1) & mask; index.slots[j] != 0; j = (j + 1) & mask) {
        const uint32_t home = MemberHome(index.slots[j], index.shift);
        const bool homeInGap = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeInGap) {
            index.slots[i] = index.slots[j];
            i = j;
        }
    }
    index.slots[i] = 0;
    --index.used;
}

void MemberIndexFree(MemberIndex &index) {
    QnFree(index.slots);
    index.slots = nullptr;
    index.capacity = 0;
    index.used = 0;
    index.shift = 64;
}
