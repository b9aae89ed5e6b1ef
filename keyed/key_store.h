// key_store.h - the keyed item store behind ObjectCollection, VariantCollection and
// ObjectDictionary: a multi-level bucket table that finds entries by key, and an
// ordered list of entry pointers that gives them positions.
//
// The table never rehashes. A key's probe path starts in the 4000-slot top level; where
// a slot is taken, the path goes on in a small child table hung below that slot's entry.
// Above kDeepFrom an entry with a child is never freed while the table lives: removed, it
// becomes a placeholder (no item, no key) that keeps its slot so the path below stays
// reachable. Below it, where a path is a chain of one-slot levels, the removed entry is
// spliced out instead (see kDeepFrom), so placeholders stay within the first kDeepFrom
// levels of each key's path and cannot pile up under endless removal and re-adding.
// Where an entry sits decides the order of releases; how it is stored does not: levels
// below the top keep only their occupied slots, each slot's child level is kept beside it
// in its level (a walk down a path reads one block per level, never the entries on the
// way), every entry names the level holding it (a removal finds its slot without a
// walk), and a key index on the top table finds an entry by key without walking the path.
//
// Ownership: every live entry holds one reference on its item and one on its key. They
// are taken in AddValue only and dropped in ReleaseDropped only (removal, placeholder,
// Clear, destruction); ReplaceItem swaps the item reference.
//
// Dropping a reference may run application code (an object's destructor) that calls the
// same container again. So a removal first takes the entry's references out of the table
// into a DroppedValues, leaving table, list and count whole, and the caller releases them
// last; nothing of the store is read after that.
#ifndef QN_KEYED_KEY_STORE_H
#define QN_KEYED_KEY_STORE_H

#include "common/bit_count.h"
#include "common/compare_proc.h"
#include "common/plugin.h"
#include "common/tagged_ptr.h"
#include "keyed/probe_index.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

namespace qnkeyed {

constexpr int32_t kTopTableSlots = 4000;

enum KeyKind : uint8_t {
    kNoKey = 0,  // nil key, or one whose bytes could not be read
    kStringKey = 1,
    kObjectKey = 2,
};

struct CKeyBuckets;

// The tail of a string-key entry. A host string never changes, and the entry's reference
// keeps it alive, so comparisons read the bytes without asking the host.
struct StringKeyText {
    const uint8_t *bytes;  // the key's bytes as the host handed them out
    uint32_t hash;         // hash of the bytes, kept for the walk of RemoveEntry and to
                           // pass over unequal keys without reading them
    uint32_t length;       // byte length
};

// One entry: three words, followed for string keys by a StringKeyText. An object key
// needs nothing more, so the far more numerous small entries stay small (24 bytes on
// 64-bit hosts, 12 on 32-bit; string entries 40 and 24).
struct CKeyPart {
    REALobject item;         // the stored item (nil allowed); one reference
    void *key;               // REALstring (kStringKey) or REALobject (kObjectKey); one
                             // reference; nil only in a placeholder
    uintptr_t levelAndKind;  // the level whose slot holds this entry, with the key's
                             // KeyKind in the two low bits a level's address leaves zero;
                             // a placeholder keeps its kind

    typedef QnTaggedPtr<CKeyBuckets, 2> LevelPtr;

    CKeyBuckets *Level() const { return LevelPtr::Pointer(levelAndKind); }
    void SetLevel(CKeyBuckets *level) { levelAndKind = LevelPtr::Repoint(levelAndKind, level); }
    uint8_t Kind() const { return static_cast<uint8_t>(LevelPtr::Tag(levelAndKind)); }
    // The level below this entry's slot (or null), and replacing it: kept in the entry's
    // level, found through its back link. The table's own walks read the level directly.
    CKeyBuckets *Child() const;
    void SetChild(CKeyBuckets *child);
    // String keys only: what the entry keeps of its key's text.
    StringKeyText *Text() { return reinterpret_cast<StringKeyText *>(this + 1); }
    const StringKeyText *Text() const { return reinterpret_cast<const StringKeyText *>(this + 1); }
};

// Levels of at most this many slots keep only their occupied slots (the levels below the
// top, 7 to 15 slots); wider ones (the top) keep every slot.
constexpr int32_t kMaxSparseSlots = 16;

// The key index of a top table: every key held by a live entry, mapped to the first live
// entry with that key on the key's probe path (the one FindItem answers). Open
// addressing with linear probing, at most three quarters full, so a lookup reads one
// slot (an object key's answer is in it) and at most an entry where a walk down the
// probe path would read a level and an entry per level. It decides nothing: where an
// entry sits, and so every order, is the table's.
//
// String keys are placed by their own keyed hash (SipHash-1-3 of the bytes under a
// secret drawn once per process), not by the design's string hash: that one is public
// and unseeded, so keys built to share it would otherwise share one run of the index
// and turn every lookup into a scan.
struct KeyIndexSlot {
    uintptr_t entry;  // 0: empty; otherwise an entry's address, the lowest bit set for a
                      // string key
    uintptr_t match;  // an object key's handle value, or a string key's index hash: it
                      // turns away all but the true entry without reading one, and places
                      // the slot at any size
};

// Paths deeper than kDeepFrom levels. Every level at that depth or below serves keys of
// one residue only (keys agreeing in the slots of the first levels, 4000 and 15 down to
// 7 wide, agree modulo kPathPeriod and so all the way down), and holds at most that one
// slot. Such a path grows only at its end, and the index keeps, per residue, the deepest
// level (where an add goes); a removal goes to the entry's own level, which says whether
// it lies that deep (CKeyBuckets::deep): keys that share a long path, whether by chance
// or built to share the design's hash, are added and removed without walking it.
//
// Below kDeepFrom a path holds no placeholder: an entry removed there with a level below
// it is spliced out (the entry below moves up into its slot, the same slot for every key
// of the residue, and that entry's level is freed). The chain keeps its entries' order,
// which is all an application can see of it; its depth, and so the width of each level,
// is not observable, and a level there may be of any width 7 to 15 (lookups use each
// level's own). The level at depth kDeepFrom itself never goes while the table lives.
constexpr int32_t kDeepFrom = 10;
constexpr uint32_t kPathPeriod = 36036000;  // lcm(4000, 15, 14, ..., 7)
struct DeepPathSlot {
    uintptr_t residue;  // the path's residue + 1; 0: empty
    CKeyBuckets *tail;  // its deepest level
};
// With multi-keys, the live entries of a key held more than once, linked in a ring in the
// order they were added (path order): the index names the first, its `prev` is the last
// (where the next equal add joins), and each one's `next` is the one a removal of it hands
// the index, and the one FindAll visits next, without walking the path between them.
// Keys held once have no record.
struct EqualKeySlot {
    uintptr_t entry;  // the entry; 0: empty
    CKeyPart *next;   // the next live entry with its key (after the last: the first)
    CKeyPart *prev;   // the one before it (before the first: the last)
};

struct KeyIndex : qnprobe::ProbeIndex<KeyIndexSlot> {
    uint64_t secret[2];  // the key of the index hash (the process's), kept for checks
    qnprobe::ProbeIndex<DeepPathSlot> deepPaths;
    qnprobe::ProbeIndex<EqualKeySlot> equalKeys;
};

// What a level keeps per stored entry: the entry, and the level hung below its slot (or
// null), side by side so a step down a path reads one place, one cache line, per level.
struct LevelSlot {
    CKeyPart *entry;
    CKeyBuckets *child;
};

// One table level, one block: this record, then the slot records (dense: slotCount
// slots; sparse: room for `capacity` entries, the occupied slots in slot order). A level
// of 15 slots holding two entries costs four pointers, not thirty.
struct CKeyBuckets {
    union {
        KeyIndex *index;      // top level, while the table lives: the key index (or null)
        CKeyBuckets *parent;  // used only while the table is torn down
    };
    int16_t slotCount;  // 4000 at the top, 7..15 below (ChildTableSize)
    union {
        int16_t deep;    // 1: the level lies at depth kDeepFrom or below (it never moves up
                         // past it: splicing frees only levels deeper than that)
        int16_t resume;  // used only while the table is torn down
    };
    uint16_t occupied;  // sparse levels: bit i set when slot i holds an entry
    uint8_t multiKeys;  // 1: equal keys may be stored again, one level further down
    uint8_t capacity;   // sparse levels: entries the block has room for

    bool Dense() const { return slotCount > kMaxSparseSlots; }
    // Slot records the block has room for.
    int32_t Room() const { return Dense() ? slotCount : capacity; }
    LevelSlot *Slots() { return reinterpret_cast<LevelSlot *>(this + 1); }
    const LevelSlot *Slots() const { return reinterpret_cast<const LevelSlot *>(this + 1); }
    // Entries stored: slotCount for a dense level, the occupied slots for a sparse one.
    int32_t Stored() const { return Dense() ? slotCount : static_cast<int32_t>(QnPopcount32(occupied)); }
    // Where slot i's entry is stored: a dense level stores every slot, a sparse one its
    // occupied slots in slot order.
    int32_t StoredAt(int32_t i) const {
        return Dense() ? i : static_cast<int32_t>(QnPopcount32(occupied & ((1u << i) - 1u)));
    }
    // Where slot i's entry is stored, or -1 when the slot is empty.
    int32_t Held(int32_t i) const {
        assert(i >= 0 && i < slotCount && "slot outside its level");
        if (Dense()) return Slots()[i].entry != nullptr ? i : -1;
        return (occupied >> i & 1u) != 0 ? StoredAt(i) : -1;
    }
    // The entry in slot i, or null.
    CKeyPart *Slot(int32_t i) const {
        const int32_t at = Held(i);
        return at < 0 ? nullptr : Slots()[at].entry;
    }
};

// A slot holds an entry's address with a tag in the three bits the entry's alignment
// leaves zero: the lowest marks a string key, the two above it are bits of that key's
// hash, so a probe reads a string entry (a likely cache miss) only when they agree: about
// one in four of the other string keys on a run, and never an object key's. Entries are
// heap blocks of QnAlloc, aligned as malloc aligns them, for any fundamental type: 8 bytes
// or more on every target (armhf and 32-bit Windows give 8). Placing an entry checks it
// in debug builds.
typedef QnTaggedPtr<CKeyPart, 1> IndexEntryPtr;
constexpr uintptr_t kStringSlot = 1;

inline CKeyPart *SlotEntry(uintptr_t slot) { return IndexEntryPtr::Pointer(slot); }

// Where a key sits in an index of capacity 2^(64 - shift), and the tag its slot carries.
struct IndexPlaceOf {
    uint32_t home;
    uintptr_t tag;
};

// Fibonacci hashing of the slot's match: the top bits of the product are the home, so
// handles at a regular stride (8- and 16-byte aligned heaps alike: the zero low bits
// only shift the multiplier) spread over the whole index, as the index hashes do.
inline IndexPlaceOf IndexHome(uint8_t kind, uintptr_t match, uint8_t shift) {
    return {qnprobe::FibonacciHome(match, shift), kind == kStringKey ? kStringSlot : 0};
}

// The secret of the index hash, drawn from the system's random source on first use.
const uint64_t *IndexSecret();

// A key as an operation receives it: its kind, handle and, for strings, the bytes read
// once through the host with their hash.
struct Key {
    uint8_t kind;          // KeyKind; kNoKey means "no usable key"
    void *handle;          // the REALstring or REALobject
    const uint8_t *bytes;  // string keys: the key's bytes (length bytes)
    int32_t length;        // string keys: byte length
    uint32_t hash;         // string keys: SuperFastHash of the bytes
    uintptr_t indexHash;   // string keys: the index hash of the bytes (SipHash-1-3 under
                           // IndexSecret()), as wide as a slot keeps it
};

// Key of a host string: kNoKey for nil, or when the host cannot give its bytes.
Key MakeStringKey(REALstring s);
// Key of a host object: kNoKey for nil. Inline: it is the whole preparation of a lookup
// by object key.
inline Key MakeObjectKey(REALobject o) {
    return {o != nullptr ? static_cast<uint8_t>(kObjectKey) : static_cast<uint8_t>(kNoKey), o, nullptr, 0, 0, 0};
}

// True when `entry` is live and holds a key equal to k: same kind, and the same handle
// (objects) or the same byte length and bytes (strings; zero bytes are bytes like any
// other). A placeholder equals nothing.
bool KeyMatches(const CKeyPart *entry, const Key &k);

// value mod n for the widths a level can have, each by a constant divisor the compiler
// turns into a multiply and shifts: a 64-bit divide per level would cost more than the
// rest of the step down.
inline uint32_t ModLevelWidth(uintptr_t value, int32_t n) {
    switch (n) {
        case kTopTableSlots:
            return static_cast<uint32_t>(value % static_cast<uint32_t>(kTopTableSlots));
        case 7:
            return static_cast<uint32_t>(value % 7u);
        case 8:
            return static_cast<uint32_t>(value % 8u);
        case 9:
            return static_cast<uint32_t>(value % 9u);
        case 10:
            return static_cast<uint32_t>(value % 10u);
        case 11:
            return static_cast<uint32_t>(value % 11u);
        case 12:
            return static_cast<uint32_t>(value % 12u);
        case 13:
            return static_cast<uint32_t>(value % 13u);
        case 14:
            return static_cast<uint32_t>(value % 14u);
        case 15:
            return static_cast<uint32_t>(value % 15u);
        default:
            return static_cast<uint32_t>(value % static_cast<uint32_t>(n));
    }
}

// Slot of k in a level of n slots: hash mod n for strings, handle value mod n for objects.
inline int32_t SlotIndex(const Key &k, int32_t n) {
    const uintptr_t value = k.kind == kStringKey ? k.hash : reinterpret_cast<uintptr_t>(k.handle);
    return static_cast<int32_t>(ModLevelWidth(value, n));
}

// Where `entry` is stored in its level: from its key's slot when it is live, by looking
// for it when it is a placeholder (its key is gone; a level below the top holds at most
// 15 entries).
inline int32_t StoredPlaceOf(const CKeyPart *entry) {
    const CKeyBuckets *level = entry->Level();
    if (entry->key != nullptr) {
        const uintptr_t value =
            entry->Kind() == kStringKey ? entry->Text()->hash : reinterpret_cast<uintptr_t>(entry->key);
        return level->StoredAt(static_cast<int32_t>(ModLevelWidth(value, level->slotCount)));
    }
    const int32_t stored = level->Stored();
    for (int32_t at = 0; at < stored; ++at) {
        if (level->Slots()[at].entry == entry) return at;
    }
    assert(false && "an entry is missing from the level it names");
    return 0;
}

inline CKeyBuckets *CKeyPart::Child() const { return Level()->Slots()[StoredPlaceOf(this)].child; }
inline void CKeyPart::SetChild(CKeyBuckets *child) { Level()->Slots()[StoredPlaceOf(this)].child = child; }

// ---- Table (CKeyBuckets) -------------------------------------------------------------

// A level of n empty slots, or null when it cannot be allocated.
CKeyBuckets *NewTable(int32_t slotCount, uint8_t multiKeys);

// Stores item under k at the end of k's probe path and returns the new entry, taking one
// reference on each. Null, with no reference taken and the table as it was, when an
// equal key is on the path and multi-keys is off, or when memory runs out.
CKeyPart *AddValue(CKeyBuckets *table, const Key &k, REALobject item);

// The first live entry with key k on its probe path (the earliest added), or null. The
// top table answers from its key index.
CKeyPart *FindItem(const CKeyBuckets *table, const Key &k);

// Walks k's probe path from `level` down: visit(level, slot, occupant) for each occupied
// slot of the path in order, until it returns true (then true) or the path ends (false).
// The one walk of the table; adding, which makes the path longer, keeps its own.
template <typename Level, typename Visit>
inline bool WalkPath(Level *level, const Key &k, Visit &&visit) {
    while (level != nullptr) {
        const int32_t i = SlotIndex(k, level->slotCount);
        const int32_t at = level->Held(i);
        if (at < 0) return false;
        // The level below comes from this block, so reading it never waits for the entry.
        Level *below = level->Slots()[at].child;
        if (visit(level, i, level->Slots()[at].entry)) return true;
        level = below;
    }
    return false;
}

// With multi-keys, the live entry added next after `entry` with its key (after the last
// one: the first); null when no other live entry holds the key, or without multi-keys.
CKeyPart *NextEqualEntry(const CKeyBuckets *table, const CKeyPart *entry);

// Calls visit(entry) for every live entry with key k, in the order they were added: the
// first from the key index, the others along their ring, so entries of other keys on the
// same path cost nothing. The visitor must not add or remove entries.
template <typename Visit>
void FindAll(const CKeyBuckets *table, const Key &k, Visit &&visit) {
    CKeyPart *const first = FindItem(table, k);
    for (CKeyPart *entry = first; entry != nullptr;) {
        CKeyPart *const next = NextEqualEntry(table, entry);
        visit(entry);
        entry = next != first ? next : nullptr;
    }
}

// The references a removed entry held, taken out of the table and not yet released.
struct DroppedValues {
    REALobject item;
    void *key;
    uint8_t keyKind;
};

// Releases what a removal took out: the item, then the key. This may run application
// code, so callers do it once their container is consistent again.
void ReleaseDropped(const DroppedValues &dropped);

// Takes the first entry with key k out of the table (a placeholder when it has a child,
// otherwise freed) and hands its references to `dropped`, unreleased. False, `dropped`
// untouched, when there is none.
bool RemoveItem(CKeyBuckets *table, const Key &k, DroppedValues *dropped);

// As RemoveItem, for exactly `entry`, found by identity along its own key's path, even
// when other entries share its key. False when it is not in the table.
bool RemoveEntry(CKeyBuckets *table, CKeyPart *entry, DroppedValues *dropped);

// Releases every live item and key once and frees every level and entry, top level
// included. Iterative, so deep paths (many equal keys) cannot exhaust the stack.
void DestroyTable(CKeyBuckets *table);

// Swaps the entry's item for `item`, one reference on the new one, none on the old.
void ReplaceItem(CKeyPart *entry, REALobject item);

// ---- Instance data ---------------------------------------------------------------------

struct KeyedCollectionData {
    CKeyBuckets *buckets;     // top table (4000 slots); null only if it could not be built
    CKeyPart **entries;       // ordered entry list; element i is position i
    int32_t count;            // collections: elements of the list; dictionary: live entries
    int32_t capacity;         // the list's capacity, in steps of 40; the memory behind it
                              // is EntryListReserved(capacity) (entry_list.h)
    int32_t lastError;        // LastError property
    int32_t cursor;           // iteration position, a bare list position
    CompareProc compareProc;  // the comparer's Compare, set by Sort
    REALobject comparer;      // the comparer of Sort; borrowed, no reference
    int32_t callOutDepth;     // > 0 while application code runs inside a method of this
                              // instance (Compare, Append, VariantEqual); the table
                              // and list must not change shape then
    uint8_t multiKeys;        // the instance's multi-keys setting; the top table carries
                              // it while there is one, this copy outlives a store that
                              // could not be built
};

// A fresh store: empty top table with `multiKeys`, empty list (capacity 0, one-element
// buffer), count, cursor and lastError 0. False, with buckets and entries null, when
// memory runs out.
bool StoreOpen(KeyedCollectionData *me, uint8_t multiKeys);
// Builds whatever a store that ran out of memory lacks (top table with the instance's
// multi-keys setting, list buffer), leaving lastError, count and cursor alone. False
// while memory is still short.
bool StoreEnsure(KeyedCollectionData *me);
// Releases everything the store holds and frees every block; the fields become those of
// an empty store without storage.
void StoreClose(KeyedCollectionData *me);
// Clear: a fresh store with the same multi-keys setting (the table's, or the instance's
// own copy when there was no table),
// then everything the old one held is released. lastError, count, capacity and cursor
// become 0. When memory runs out the instance is left without a store, as StoreOpen.
void StoreReset(KeyedCollectionData *me);

// The first list position whose entry has key k, in list order; -1 when none. The
// table names the entries with key k; the list is then scanned for their pointers.
int32_t ListFindKey(const KeyedCollectionData *me, const Key &k);
// Takes the entry at position i (0..count-1) out of the list and out of the table, then
// releases its item and key.
void ListRemoveAt(KeyedCollectionData *me, int32_t i);

}  // namespace qnkeyed

#endif  // QN_KEYED_KEY_STORE_H
