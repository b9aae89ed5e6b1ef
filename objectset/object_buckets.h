// object_buckets.h - the membership table of ObjectSet: a multi-level bucket table
// whose entries are the member objects themselves, compared by identity, and a flat
// hash index of the members that answers membership in one probe.
//
// The bucket table decides where every member sits, and so the order in which Clear and
// destruction release the members: a 150-slot top level, a child table hung below an
// occupied slot where objects collide (sizes from ChildTableSize), nothing ever rehashed
// or moved to another slot. An object is held at most once. A removed entry that has a
// child stays in its slot as a placeholder so the path below it stays intact;
// placeholders are freed only with the whole table.
//
// How a level is stored is this file's own choice: only its occupied slots are kept, as
// entries sorted by slot index in one block with the level's header, with room that
// doubles as the level fills. A child level of 149 slots that holds two entries costs two
// entries, not 149 pointers, and no entry is a block of its own.
#ifndef QN_OBJECTSET_OBJECT_BUCKETS_H
#define QN_OBJECTSET_OBJECT_BUCKETS_H

#include "common/compare_proc.h"
#include "common/plugin.h"
#include "common/tagged_ptr.h"
#include "keyed/probe_index.h"

#include <stdint.h>

namespace qnset {

class CBuckets;

// One occupied slot: a member (one reference held) or, once removed with a child below
// it, a placeholder that matches nothing. The handle value stays in a placeholder: it
// names the slot the entry occupies.
struct CPart {
    uintptr_t handle;  // the member's handle value
    uintptr_t link;    // the child level below this slot (or 0), | kPlaceholderBit

    typedef QnTaggedPtr<CBuckets, 1> ChildPtr;
    static constexpr uintptr_t kPlaceholderBit = 1;
    bool IsPlaceholder() const { return ChildPtr::Tag(link) == kPlaceholderBit; }
    CBuckets *Child() const { return ChildPtr::Pointer(link); }
    void SetChild(CBuckets *child) { link = ChildPtr::Repoint(link, child); }
    REALobject Object() const { return IsPlaceholder() ? nullptr : reinterpret_cast<REALobject>(handle); }
};

// One table level: the header, then `count` entries in slot order, in one block with
// room for `capacity`. The header marks the occupied slots, so finding a slot's entry
// takes a bit count, not a search through the entries.
class CBuckets {
public:
    // A level of `slotCount` slots holding nothing; null when memory runs out.
    static CBuckets *Create(int32_t slotCount);
    // Releases every member of this level and the levels below it, slot by slot, each
    // entry before the level below it, and frees every level. Null is ignored.
    static void Destroy(CBuckets *table);

    // Adds a non-nil object that is not a member at the end of its probe path, taking one
    // reference on it. `root` is the top level's pointer (a level may move when it grows).
    // False, with nothing changed and no reference taken, when memory runs out.
    static bool AddValue(CBuckets **root, REALobject obj);
    // Takes a member out of the table: an entry without a child leaves its slot, one with
    // a child becomes a placeholder. The reference is handed back to the caller, who
    // releases it once its own state is settled. False when `obj` is not in the table.
    static bool RemoveItem(CBuckets *root, REALobject obj);

    int32_t slotCount;     // 150 at the top, ChildTableSize() below
    uint16_t count;        // occupied slots
    uint16_t capacity;     // entries the block has room for
    uint64_t occupied[3];  // bit i set when slot i holds an entry

    static constexpr int32_t kMaxSlots = 192;

    CPart *parts() { return reinterpret_cast<CPart *>(this + 1); }
    const CPart *parts() const { return reinterpret_cast<const CPart *>(this + 1); }

private:
    CBuckets() = delete;
};

// Slots of a set's top table.
constexpr int32_t kSetTopSlots = 150;

// The members by handle: open addressing with linear probing over a power-of-two table,
// at most three quarters full, so a membership test reads one slot or a few neighbours.
// Holds no references; the bucket table does.
// A slot is a member's handle; 0 is an empty slot (nil is never a member).
typedef qnprobe::ProbeIndex<uintptr_t> MemberIndex;

// Fibonacci hashing: the top bits of the handle times 2^64 / phi. Handles lie at a
// regular stride; the multiplication spreads every bit of it over the top bits.
inline uint32_t MemberHome(uintptr_t handle, uint8_t shift) { return qnprobe::FibonacciHome(handle, shift); }

bool MemberIndexContains(const MemberIndex &index, REALobject obj);
// Makes room for one more member; false (index unchanged) when memory runs out.
bool MemberIndexReserveOne(MemberIndex &index);
// Stores a member that is not in the index; room must have been reserved.
void MemberIndexInsert(MemberIndex &index, REALobject obj);
void MemberIndexErase(MemberIndex &index, REALobject obj);
void MemberIndexFree(MemberIndex &index);

// ---- Instance data ---------------------------------------------------------------------

// The record of an ObjectSet instance: the table, the index beside it and the member list.
struct SetItem {
    CBuckets *buckets;        // membership, 150 slots at the top; null only if memory ran out
    REALobject *entries;      // the member list: element i is the member at position i
    int32_t count;            // members
    int32_t capacity;         // the list's capacity, in steps of 40; the memory behind it
                              // is EntryListReserved(capacity) (entry_list.h)
    int32_t lastError;        // value of LastError
    int32_t cursor;           // iteration position, a bare list position
    CompareProc compareProc;  // the comparer's Compare, set by Sort
    REALobject comparer;      // the comparer of Sort; borrowed, no reference
    int32_t callOutDepth;     // > 0 while Sort runs the application's comparer; the list
                              // and its entries must keep still then
    MemberIndex index;        // every member, by handle
};

}  // namespace qnset

#endif  // QN_OBJECTSET_OBJECT_BUCKETS_H
