// object_buckets.cpp - CBuckets and CPart, the object set's membership table, and the
// member index beside it.
#include "objectset/object_buckets.h"

#include "common/bit_count.h"
#include "keyed/entry_list.h"

#include <assert.h>
#include <stddef.h>
#include <string.h>

namespace qnset {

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
    for (uint32_t w = 0; w < slot / 64; ++w) position += QnPopcount64(level->occupied[w]);
    const uint64_t below = (UINT64_C(1) << (slot % 64)) - 1u;
    return position + QnPopcount64(level->occupied[slot / 64] & below);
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
        owner->SetChild(level);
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
            occupant->SetChild(child);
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

struct MemberPolicy {
    typedef uintptr_t Slot;
    static bool Empty(uintptr_t slot) { return slot == 0; }
    static uint32_t Home(uintptr_t handle, uint8_t shift) { return MemberHome(handle, shift); }
    static uintptr_t Resized(uintptr_t handle, uint8_t) { return handle; }
};

// The slot holding `handle`, or -1.
int64_t SlotOfMember(const MemberIndex &index, uintptr_t handle) {
    const uint32_t home = MemberHome(handle, index.shift);
    return qnprobe::Find<MemberPolicy>(index, home, [&](uintptr_t held) { return held == handle; });
}

}  // namespace

bool MemberIndexContains(const MemberIndex &index, REALobject obj) {
    if (obj == nullptr || index.capacity == 0) return false;
    return SlotOfMember(index, reinterpret_cast<uintptr_t>(obj)) >= 0;
}

bool MemberIndexReserveOne(MemberIndex &index) { return qnprobe::Reserve<MemberPolicy>(index); }

void MemberIndexInsert(MemberIndex &index, REALobject obj) {
    qnprobe::Insert<MemberPolicy>(index, reinterpret_cast<uintptr_t>(obj));
}

void MemberIndexErase(MemberIndex &index, REALobject obj) {
    if (obj == nullptr || index.capacity == 0) return;
    const int64_t at = SlotOfMember(index, reinterpret_cast<uintptr_t>(obj));
    if (at >= 0) qnprobe::EraseAt<MemberPolicy>(index, static_cast<uint32_t>(at));
}

void MemberIndexFree(MemberIndex &index) { qnprobe::Free(index); }

}  // namespace qnset
