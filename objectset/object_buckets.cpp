// object_buckets.cpp - CBuckets and CPart, the object set's membership table.
#include "objectset/object_buckets.h"

#include "keyed/entry_list.h"

#include <assert.h>
#include <new>

namespace {

// The slot of `obj` in a level of `slotCount` slots: the handle's address, unsigned,
// modulo the level's width. uintptr_t keeps this right for 32- and 64-bit handles.
inline uintptr_t SlotOf(REALobject obj, int32_t slotCount) {
    assert(slotCount > 0 && "a table level has slots");
    return reinterpret_cast<uintptr_t>(obj) % static_cast<uintptr_t>(slotCount);
}

void DestroyPart(CPart *part) {
    part->~CPart();
    QnFree(part);
}

}  // namespace

// ---- CPart -----------------------------------------------------------------------------

CPart::CPart(REALobject obj) : object(obj), child(nullptr) { ELockObject(obj); }

CPart::~CPart() {
    KillDataPart();
    CBuckets::Destroy(child);
    child = nullptr;
}

void CPart::KillDataPart() {
    // Cleared before the release, so whatever the release sets off sees a placeholder.
    REALobject released = object;
    object = nullptr;
    EUnlockObject(released);
}

// ---- CBuckets --------------------------------------------------------------------------

CBuckets *CBuckets::Create(int32_t slotCount) {
    assert(slotCount >= 7 && "table levels have at least 7 slots");
    void *record = QnAlloc(sizeof(CBuckets));
    if (record == nullptr) return nullptr;
    CPart **slots = static_cast<CPart **>(QnAllocZeroed(static_cast<size_t>(slotCount), sizeof(CPart *)));
    if (slots == nullptr) {
        QnFree(record);
        return nullptr;
    }
    return new (record) CBuckets(slotCount, slots);
}

void CBuckets::Destroy(CBuckets *table) {
    if (table == nullptr) return;
    table->~CBuckets();
    QnFree(table);
}

CBuckets::~CBuckets() {
    for (int32_t i = 0; i < slotCount; ++i) {
        CPart *part = slots[i];
        if (part == nullptr) continue;
        slots[i] = nullptr;
        DestroyPart(part);
    }
    QnFree(slots);
    slots = nullptr;
}

CPart *CBuckets::AddValue(REALobject obj) {
    assert(obj != nullptr && "nil is never a member; callers reject it");
    CBuckets *level = this;
    for (;;) {
        CPart **slot = &level->slots[SlotOf(obj, level->slotCount)];
        CPart *occupant = *slot;
        if (occupant == nullptr) {
            void *memory = QnAlloc(sizeof(CPart));
            if (memory == nullptr) return nullptr;
            *slot = new (memory) CPart(obj);
            return *slot;
        }
        // A placeholder holds nil and so never matches: the walk goes on below it.
        if (occupant->object == obj) return nullptr;
        if (occupant->child != nullptr) {
            level = occupant->child;
            continue;
        }
        // The path ends at an entry without a child: hang a new level below it. The new
        // level is empty, so the object takes its slot there. Both blocks are obtained
        // before anything is linked, so running out of memory changes nothing.
        void *memory = QnAlloc(sizeof(CPart));
        if (memory == nullptr) return nullptr;
        CBuckets *child = Create(ChildTableSize(level->slotCount));
        if (child == nullptr) {
            QnFree(memory);
            return nullptr;
        }
        CPart *part = new (memory) CPart(obj);
        child->slots[SlotOf(obj, child->slotCount)] = part;
        occupant->child = child;
        return part;
    }
}

CPart *CBuckets::FindItem(REALobject obj) const {
    if (obj == nullptr) return nullptr;
    const CBuckets *level = this;
    while (level != nullptr) {
        CPart *occupant = level->slots[SlotOf(obj, level->slotCount)];
        if (occupant == nullptr) return nullptr;
        if (occupant->object == obj) return occupant;
        level = occupant->child;
    }
    return nullptr;
}

bool CBuckets::RemoveItem(REALobject obj) {
    if (obj == nullptr) return false;  // would otherwise match a placeholder
    CBuckets *level = this;
    while (level != nullptr) {
        CPart **slot = &level->slots[SlotOf(obj, level->slotCount)];
        CPart *occupant = *slot;
        if (occupant == nullptr) return false;
        if (occupant->object == obj) {
            if (occupant->child != nullptr) {
                // Members below depend on this slot staying occupied. An object is held
                // at most once, so nothing further down the path can match: stop here.
                occupant->KillDataPart();
                return false;
            }
            *slot = nullptr;  // cleared before the release runs
            DestroyPart(occupant);
            return true;
        }
        level = occupant->child;
    }
    return false;
}
