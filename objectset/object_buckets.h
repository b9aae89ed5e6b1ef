// object_buckets.h - the membership table of ObjectSet: a multi-level bucket table
// whose entries are the member objects themselves, compared by identity.
//
// The scheme is the keyed store's, reduced to object keys: a 150-slot top level, a
// child table hung below an occupied slot where objects collide (sizes from
// ChildTableSize), nothing ever rehashed or moved. An object is held at most once.
// A removed entry that has a child stays in its slot as a placeholder (object nil) so
// the path below it stays intact; placeholders are freed only with the whole table.
#ifndef QN_OBJECTSET_OBJECT_BUCKETS_H
#define QN_OBJECTSET_OBJECT_BUCKETS_H

#include "common/plugin.h"

#include <stdint.h>

class CBuckets;

// One entry: a member (one reference held) or, once removed with a child below it, a
// placeholder (object nil) that matches nothing.
class CPart {
public:
    REALobject object;  // the member; nil in a placeholder
    CBuckets *child;    // the next level below this entry's slot, or null

    // Takes one reference on `obj` ("REALLockObject").
    explicit CPart(REALobject obj);
    // Releases the object (nil for a placeholder, which is harmless), then destroys and
    // frees the child table with every level below it.
    ~CPart();
    CPart(const CPart &) = delete;
    CPart &operator=(const CPart &) = delete;

    // Turns the entry into a placeholder: the object is released and set to nil.
    void KillDataPart();
};

// One table level.
class CBuckets {
public:
    CPart **slots;      // slotCount entries; each null or one entry
    int32_t slotCount;  // 150 at the top, ChildTableSize() below

    // A table of `slotCount` empty slots; null when memory runs out (nothing allocated).
    static CBuckets *Create(int32_t slotCount);
    // Destroys every entry of every level (each member released once) and frees the
    // table. Null is ignored.
    static void Destroy(CBuckets *table);

    // Adds a non-nil object at the end of its probe path and returns its entry, holding
    // one reference. Null when the object is already a member (anywhere on its path) or
    // memory for the entry or a needed child table runs out; then nothing has changed
    // and no reference was taken.
    CPart *AddValue(REALobject obj);
    // The live entry holding `obj`, or null (always null for nil).
    CPart *FindItem(REALobject obj) const;
    // False for nil and for non-members.
    bool Exists(REALobject obj) const { return FindItem(obj) != nullptr; }
    // Takes `obj` out: an entry without a child is freed and its slot cleared (true);
    // an entry with a child becomes a placeholder (false, the entry was not freed).
    // False as well when `obj` is not a member.
    bool RemoveItem(REALobject obj);

private:
    CBuckets(int32_t count, CPart **emptySlots) : slots(emptySlots), slotCount(count) {}
    ~CBuckets();
    CBuckets(const CBuckets &) = delete;
    CBuckets &operator=(const CBuckets &) = delete;
};

// Slots of a set's top table.
constexpr int32_t kSetTopSlots = 150;

#endif  // QN_OBJECTSET_OBJECT_BUCKETS_H
