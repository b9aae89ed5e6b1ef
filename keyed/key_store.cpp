// key_store.cpp - the bucket table, its key index and the entry list of the keyed
// collections.
#include "keyed/key_store.h"

#include "keyed/entry_list.h"
#include "keyed/siphash.h"
#include "keyed/super_fast_hash.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
// RtlGenRandom, the system generator behind the C runtime's rand_s, asked directly: mingw's
// rand_s finds it through LoadLibrary at run time, which a plug-in need not do.
extern "C" __declspec(dllimport) unsigned char __stdcall SystemFunction036(void *buffer, unsigned long length);
#elif defined(__APPLE__)
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

namespace qnkeyed {

static_assert(sizeof(CKeyPart) == 3 * sizeof(void *), "an object-key entry is three words");
static_assert(sizeof(StringKeyText) % alignof(void *) == 0 && alignof(StringKeyText) <= alignof(CKeyPart),
              "the text of a string key follows its entry directly");
static_assert(sizeof(CKeyBuckets) == sizeof(void *) + 8, "a level's record is two words on 64-bit hosts");
static_assert(kMaxSparseSlots <= 16, "a sparse level marks its slots in 16 bits");

namespace {

// The bytes and byte length of a string key come from the host. Both are found on first
// use; a host without them leaves string keys unusable rather than guessed at.
QnLazyService<StringGetCStringProc> gStringGetCString("StringGetCString");

LenBProc LenB() {
    static QnLazyGlobalMethod<LenBProc> entry(kQnLenBDeclaration);
    return entry.get();
}

const uint8_t kNoBytes[1] = {0};

// A key for walking the path of a stored entry (its hash or handle), without the host.
Key PathKeyOf(const CKeyPart *entry) {
    if (entry->Kind() != kStringKey) return {entry->Kind(), entry->key, nullptr, 0, 0, 0};
    const StringKeyText *text = entry->Text();
    return {kStringKey, entry->key, text->bytes, static_cast<int32_t>(text->length), text->hash, 0};
}

// 16 bytes from the system's random source; false when it gives none.
bool SystemRandom(uint64_t out[2]) {
#if defined(_WIN32)
    return SystemFunction036(out, 2 * sizeof(uint64_t)) != 0;
#elif defined(__APPLE__)
    arc4random_buf(out, 2 * sizeof(uint64_t));
    return true;
#else
    uint8_t *bytes = reinterpret_cast<uint8_t *>(out);
    size_t got = 0;
    while (got < 2 * sizeof(uint64_t)) {
        const ssize_t n = getrandom(bytes + got, 2 * sizeof(uint64_t) - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
#endif
}

// The process's index secret: drawn once, by whichever thread asks first. A claim word
// instead of a function-local static, whose guard would pull a threads library into the
// Windows build; a thread that finds the secret being drawn waits the few instructions it takes.
uint64_t gSecret[2];
int gSecretState = 0;  // 0 not drawn, 1 being drawn, 2 ready; atomic built-ins only

void DrawSecret(uint64_t key[2]) {
    if (SystemRandom(key)) return;
    // No random source: where this process was placed in memory, which an outsider cannot
    // read either, mixed through the hash itself.
    const uint64_t seed[2] = {reinterpret_cast<uintptr_t>(&seed), reinterpret_cast<uintptr_t>(key)};
    const uintptr_t place = reinterpret_cast<uintptr_t>(&SystemRandom);
    key[0] = SipHash13(seed, reinterpret_cast<const uint8_t *>(&place), sizeof place);
    key[1] = SipHash13(seed, reinterpret_cast<const uint8_t *>(&key[0]), sizeof key[0]);
}

// The index hash of a string entry's key, from the bytes it keeps.
uintptr_t StoredIndexHash(const CKeyPart *entry) {
    const StringKeyText *text = entry->Text();
    return static_cast<uintptr_t>(SipHash13(IndexSecret(), text->bytes, text->length));
}

void ReleaseKey(uint8_t kind, void *key) {
    if (kind == kStringKey) {
        EUnlockString(static_cast<REALstring>(key));
    } else if (kind == kObjectKey) {
        EUnlockObject(static_cast<REALobject>(key));
    }
}

// Moves the entry's references out into `dropped` and leaves a placeholder: the fields
// are cleared before anything is released.
DroppedValues TakeEntryValues(CKeyPart *entry) {
    DroppedValues dropped = {entry->item, entry->key, entry->Kind()};
    entry->item = nullptr;
    entry->key = nullptr;
    return dropped;
}

// ---- Key index --------------------------------------------------------------------------

// What a slot keeps beside its entry: the object key's handle, or the string key's
// index hash (found again from the bytes).
inline uintptr_t SlotMatch(const CKeyPart *entry) {
    return entry->Kind() == kStringKey ? StoredIndexHash(entry) : reinterpret_cast<uintptr_t>(entry->key);
}

// The key index as the probe core sees it: a slot is empty when it names no entry, and
// its home comes from its match, so no entry is read to move a slot.
struct KeyIndexPolicy {
    typedef KeyIndexSlot Slot;
    static bool Empty(const Slot &slot) { return slot.entry == 0; }
    static uint32_t Home(const Slot &slot, uint8_t shift) { return qnprobe::FibonacciHome(slot.match, shift); }
    static Slot Resized(const Slot &slot, uint8_t) { return slot; }
};

// The index slot holding exactly `entry`, or -1.
int64_t IndexSlotOf(const KeyIndex *index, const CKeyPart *entry) {
    const IndexPlaceOf at = IndexHome(entry->Kind(), SlotMatch(entry), index->shift);
    const uintptr_t wanted = IndexEntryPtr::Pack(entry, at.tag);
    return qnprobe::Find<KeyIndexPolicy>(*index, at.home,
                                         [&](const KeyIndexSlot &slot) { return slot.entry == wanted; });
}

// Where k's slot is in the index (found: the slot naming the first live entry with key
// k), or where the run from its home ends.
qnprobe::Seek IndexSeek(const KeyIndex *index, const Key &k) {
    if (k.kind != kStringKey) {
        // The index holds live entries only, and two live host handles never share an
        // address: an equal handle in an object slot is the key.
        const uintptr_t handle = reinterpret_cast<uintptr_t>(k.handle);
        return qnprobe::FindOrEnd<KeyIndexPolicy>(
            *index, qnprobe::FibonacciHome(handle, index->shift),
            [&](const KeyIndexSlot &slot) { return slot.match == handle && (slot.entry & kStringSlot) == 0; });
    }
    // Keys that share the design's hash still differ here; a slot is read past unless
    // its whole index hash agrees, and the entry only then.
    return qnprobe::FindOrEnd<KeyIndexPolicy>(
        *index, qnprobe::FibonacciHome(k.indexHash, index->shift), [&](const KeyIndexSlot &slot) {
            return slot.match == k.indexHash && (slot.entry & kStringSlot) != 0 && KeyMatches(SlotEntry(slot.entry), k);
        });
}

CKeyPart *IndexLookup(const KeyIndex *index, const Key &k) {
    const int64_t i = IndexSeek(index, k).found;
    return i < 0 ? nullptr : SlotEntry(index->At(static_cast<uint32_t>(i)).entry);
}

// ---- Deep paths (key_store.h, kDeepFrom) ----------------------------------------------------

// The residue that names a key's path below kDeepFrom.
inline uintptr_t PathResidue(const Key &k) {
    const uintptr_t value = k.kind == kStringKey ? k.hash : reinterpret_cast<uintptr_t>(k.handle);
    return value % kPathPeriod;
}

// Residues are as easy to choose as the design's hashes: their homes come from the keyed hash.
inline uint32_t ResidueHome(uintptr_t residue, uint8_t shift) {
    const uint64_t value = residue;
    const uint64_t mixed = SipHash13(IndexSecret(), reinterpret_cast<const uint8_t *>(&value), sizeof value);
    return static_cast<uint32_t>(mixed >> shift);
}

struct DeepPathPolicy {
    typedef DeepPathSlot Slot;
    static bool Empty(const Slot &slot) { return slot.residue == 0; }
    static uint32_t Home(const Slot &slot, uint8_t shift) { return ResidueHome(slot.residue - 1, shift); }
    static Slot Resized(const Slot &slot, uint8_t) { return slot; }
};

int64_t DeepPathAt(const KeyIndex *index, uintptr_t residue) {
    if (index->deepPaths.capacity == 0) return -1;
    return qnprobe::Find<DeepPathPolicy>(index->deepPaths, ResidueHome(residue, index->deepPaths.shift),
                                         [&](const DeepPathSlot &slot) { return slot.residue == residue + 1; });
}

// The deepest level of the path of `residue`; the path must reach kDeepFrom.
CKeyBuckets *DeepTail(const KeyIndex *index, uintptr_t residue) {
    const int64_t at = DeepPathAt(index, residue);
    assert(at >= 0 && "a path that reaches kDeepFrom has its deepest level kept");
    return index->deepPaths.At(static_cast<uint32_t>(at)).tail;
}

// Room was reserved.
void SetDeepTail(KeyIndex *index, uintptr_t residue, CKeyBuckets *tail) {
    const int64_t at = DeepPathAt(index, residue);
    if (at >= 0) {
        index->deepPaths.At(static_cast<uint32_t>(at)).tail = tail;
    } else {
        qnprobe::Insert<DeepPathPolicy>(index->deepPaths, DeepPathSlot{residue + 1, tail});
    }
}

// Room for one more key in the top table's index, which is made on the first add.
// False, index as it was, when memory runs out.
bool IndexReserveOne(CKeyBuckets *top) {
    KeyIndex *index = top->index;
    if (index == nullptr) {
        index = static_cast<KeyIndex *>(QnAllocZeroed(1, sizeof(KeyIndex)));
        if (index == nullptr) return false;
        if (!qnprobe::Reserve<KeyIndexPolicy>(*index)) {
            QnFree(index);
            return false;
        }
        index->secret[0] = IndexSecret()[0];
        index->secret[1] = IndexSecret()[1];
        top->index = index;
        return true;
    }
    return qnprobe::Reserve<KeyIndexPolicy>(*index);
}

// Names `entry`, the first with key k, at `end`: where IndexSeek found k's run to end.
void IndexInsertAt(KeyIndex *index, uint32_t end, CKeyPart *entry, const Key &k) {
    const bool text = k.kind == kStringKey;
    const KeyIndexSlot slot = {IndexEntryPtr::Pack(entry, text ? kStringSlot : 0),
                               text ? k.indexHash : reinterpret_cast<uintptr_t>(k.handle)};
    qnprobe::InsertAt<KeyIndexPolicy>(*index, end, slot);
}

void IndexFree(CKeyBuckets *top) {
    KeyIndex *index = top->index;
    top->index = nullptr;
    if (index == nullptr) return;
    qnprobe::Free<KeyIndexSlot>(*index);
    qnprobe::Free(index->deepPaths);
    qnprobe::Free(index->equalKeys);
    QnFree(index);
}

// ---- Rings of equal keys (key_store.h, EqualKeySlot) ------------------------------------

struct EqualKeyPolicy {
    typedef EqualKeySlot Slot;
    static bool Empty(const Slot &slot) { return slot.entry == 0; }
    static uint32_t Home(const Slot &slot, uint8_t shift) { return qnprobe::FibonacciHome(slot.entry, shift); }
    static Slot Resized(const Slot &slot, uint8_t) { return slot; }
};

// The ring record of `entry`; null when its key is held once.
EqualKeySlot *RingOf(const KeyIndex *index, const CKeyPart *entry) {
    if (index == nullptr || index->equalKeys.used == 0) return nullptr;
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(entry);
    const int64_t at =
        qnprobe::Find<EqualKeyPolicy>(index->equalKeys, qnprobe::FibonacciHome(wanted, index->equalKeys.shift),
                                      [&](const EqualKeySlot &slot) { return slot.entry == wanted; });
    return at < 0 ? nullptr : &index->equalKeys.slots[at];
}

void RingErase(KeyIndex *index, const EqualKeySlot *slot) {
    qnprobe::EraseAt<EqualKeyPolicy>(index->equalKeys, static_cast<uint32_t>(slot - index->equalKeys.slots));
}

// `entry` was just added after every live entry with its key, `first` the earliest of
// them. Room for two records was reserved.
void RingJoin(KeyIndex *index, CKeyPart *first, CKeyPart *entry) {
    const uintptr_t joined = reinterpret_cast<uintptr_t>(entry);
    EqualKeySlot *head = RingOf(index, first);
    if (head == nullptr) {
        // The key was held once: the two make a ring.
        qnprobe::Insert<EqualKeyPolicy>(index->equalKeys,
                                        EqualKeySlot{reinterpret_cast<uintptr_t>(first), entry, entry});
        qnprobe::Insert<EqualKeyPolicy>(index->equalKeys, EqualKeySlot{joined, first, first});
        return;
    }
    CKeyPart *last = head->prev;
    head->prev = entry;
    RingOf(index, last)->next = entry;  // inserting moves no record, so these stay put
    qnprobe::Insert<EqualKeyPolicy>(index->equalKeys, EqualKeySlot{joined, first, last});
}

// `entry` leaves its key's ring. Returns the entry that followed it (the first, after
// the last); null when its key was held once.
CKeyPart *RingLeave(KeyIndex *index, const CKeyPart *entry) {
    const EqualKeySlot *own = RingOf(index, entry);
    if (own == nullptr) return nullptr;
    CKeyPart *next = own->next;
    CKeyPart *prev = own->prev;
    // Erasing shifts records back: each is found again after the one before it went.
    RingErase(index, own);
    if (next == prev) {
        RingErase(index, RingOf(index, next));  // held once now: no ring
    } else {
        RingOf(index, prev)->next = next;
        RingOf(index, next)->prev = prev;
    }
    return next;
}

// Before a live entry leaves: it leaves its key's ring and, when the index names it, the
// index names the next live entry with the key instead, or forgets the key. `named` is
// the index slot naming the entry when the caller found it, otherwise -1; leaving the
// ring moves no slot of the index, so it stays valid.
void IndexForget(CKeyBuckets *top, const CKeyPart *entry, int64_t named) {
    KeyIndex *index = top->index;
    if (index == nullptr) return;
    // Without multi-keys no other entry holds the key, and there are no rings.
    CKeyPart *next = top->multiKeys != 0 ? RingLeave(index, entry) : nullptr;
    const int64_t at = named >= 0 ? named : IndexSlotOf(index, entry);
    if (at < 0) return;
    if (next != nullptr) {
        // The same key, so the same tag and match.
        KeyIndexSlot &slot = index->At(static_cast<uint32_t>(at));
        slot.entry = IndexEntryPtr::Repoint(slot.entry, next);
    } else {
        qnprobe::EraseAt<KeyIndexPolicy>(*index, static_cast<uint32_t>(at));
    }
}

// ---- Levels -------------------------------------------------------------------------------

// A level's block: its record, then room for `room` slot records.
size_t LevelBytes(size_t room) { return sizeof(CKeyBuckets) + room * sizeof(LevelSlot); }

// Puts `entry` in the empty slot i, with nothing below it, and links it to the level; a
// sparse level must have room for it.
void PutEntry(CKeyBuckets *level, int32_t i, CKeyPart *entry) {
    entry->SetLevel(level);
    if (level->Dense()) {
        level->Slots()[i].entry = entry;
        return;
    }
    const int32_t stored = level->Stored();
    assert(stored < level->capacity && "room was made first");
    const int32_t at = level->StoredAt(i);
    LevelSlot *slots = level->Slots();
    memmove(slots + at + 1, slots + at, static_cast<size_t>(stored - at) * sizeof(LevelSlot));
    slots[at] = LevelSlot{entry, nullptr};
    level->occupied = static_cast<uint16_t>(level->occupied | 1u << i);
}

// Empties slot i, which has nothing below it.
void ClearSlot(CKeyBuckets *level, int32_t i) {
    if (level->Dense()) {
        level->Slots()[i].entry = nullptr;
        return;
    }
    const int32_t at = level->StoredAt(i);
    const int32_t stored = level->Stored();
    LevelSlot *slots = level->Slots();
    assert(slots[at].child == nullptr && "a slot with a level below it is never emptied");
    memmove(slots + at, slots + at + 1, static_cast<size_t>(stored - at - 1) * sizeof(LevelSlot));
    slots[stored - 1] = LevelSlot{nullptr, nullptr};
    level->occupied = static_cast<uint16_t>(level->occupied & ~(1u << i));
}

// A full sparse level with room for more entries (it may move, and then its entries are
// linked to where it went); null, level as it was, when memory runs out. The room about
// doubles (1, 3, 7, then the whole level), so a level that fills moves three times at most
// rather than at every other addition: on a 64-bit heap that rounds blocks to 16 bytes,
// the odd counts cost no more than the even ones below them.
CKeyBuckets *GrowLevel(CKeyBuckets *level) {
    const int32_t old = level->capacity;
    const int32_t room = old * 2 + 1 < level->slotCount ? old * 2 + 1 : level->slotCount;
    assert(room > old && "only a level with empty slots is grown");
    CKeyBuckets *grown = static_cast<CKeyBuckets *>(QnRealloc(level, LevelBytes(static_cast<size_t>(room))));
    if (grown == nullptr) return nullptr;
    // Each child sits beside its entry, so the records stay where they were: only the new
    // room is zeroed.
    LevelSlot *slots = grown->Slots();
    memset(static_cast<void *>(slots + old), 0, static_cast<size_t>(room - old) * sizeof(LevelSlot));
    grown->capacity = static_cast<uint8_t>(room);
    if (grown != level) {
        const int32_t stored = grown->Stored();
        for (int32_t at = 0; at < stored; ++at) slots[at].entry->SetLevel(grown);
    }
    return grown;
}

// Takes a deep entry that has a level below it out of its path, in place of leaving a
// placeholder there. Below kDeepFrom every level serves one residue and holds only its
// slot, so the path there is a chain: the entry just below moves up into this slot (the
// slot of every key of the residue, at any width), taking the level below it along, and
// its own level goes; or, when that level is the path's empty end, this slot empties and
// becomes the end. Whatever an application sees stays: the order of the chain's entries
// (which one a lookup answers, the order of releases) and that later adds go after all
// of them. A chain so holds live entries only.
void SpliceDeepEntry(KeyIndex *index, CKeyBuckets *level, int32_t i, CKeyPart *entry, uintptr_t residue) {
    const int32_t at = level->StoredAt(i);
    CKeyBuckets *below = level->Slots()[at].child;
    assert(below->Stored() <= 1 && "a deep level holds one entry at most");
    CKeyPart *next = below->Stored() != 0 ? below->Slots()[0].entry : nullptr;
    CKeyBuckets *nextBelow = next != nullptr ? below->Slots()[0].child : nullptr;
    if (next != nullptr) {
        level->Slots()[at].entry = next;
        level->Slots()[at].child = nextBelow;
        next->SetLevel(level);
    } else {
        level->Slots()[at].child = nullptr;
        ClearSlot(level, i);
    }
    // The level that went was the deepest when nothing hangs below what moved up.
    if (nextBelow == nullptr) SetDeepTail(index, residue, level);
    QnFree(below);
    QnFree(entry);
}

// Takes `entry` out of `level`'s slot i: a placeholder when paths continue below it
// (above kDeepFrom; deeper it is spliced out), otherwise the slot is cleared and the
// entry freed. Nothing is released here.
// `named`: the index slot naming the entry, when the caller found it; otherwise -1.
DroppedValues RemoveFromSlot(CKeyBuckets *top, CKeyBuckets *level, int32_t i, CKeyPart *entry, int64_t named = -1) {
    assert(level->Slot(i) == entry && entry->Level() == level && "entry is not in the slot it is removed from");
    const CKeyBuckets *below = level->Slots()[level->StoredAt(i)].child;
    IndexForget(top, entry, named);
    // A deep entry with a level below is spliced out rather than left as a placeholder;
    // its path's residue is read while the entry still holds its key.
    const bool splice = below != nullptr && level->deep != 0;
    const uintptr_t residue = splice ? PathResidue(PathKeyOf(entry)) : 0;
    const DroppedValues dropped = TakeEntryValues(entry);  // KillDataPart
    if (splice) {
        SpliceDeepEntry(top->index, level, i, entry, residue);
    } else if (below == nullptr) {
        ClearSlot(level, i);
        QnFree(entry);
    }
    return dropped;
}

// ListFindKey looks for up to this many entries of one key by pointer. A key repeated
// more often is looked for by comparing keys: testing each element against that many
// pointers would cost more than reading its entry.
constexpr int32_t kHoldersByPointer = 16;

// The first position holding one of the n entries in `holders`, or -1. Entries of one
// key were mostly allocated near each other, so their address range turns most other
// elements away with two comparisons.
int32_t FirstListedOf(CKeyPart *const *items, int32_t count, CKeyPart *const *holders, int32_t n) {
    if (n == 1) return EntryListIndexOf(items, count, holders[0]);
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int32_t j = 0; j < n; ++j) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(holders[j]);
        if (address < low) low = address;
        if (address > high) high = address;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(items[i]);
        if (address < low || address > high) continue;
        for (int32_t j = 0; j < n; ++j) {
            if (items[i] == holders[j]) return i;
        }
    }
    return -1;
}

// The first position whose entry has key k, comparing each listed entry's key.
int32_t FirstListedByKey(const KeyedCollectionData *me, const Key &k) {
    for (int32_t i = 0; i < me->count; ++i) {
        if (KeyMatches(me->entries[i], k)) return i;
    }
    return -1;
}

}  // namespace

const uint64_t *IndexSecret() {
    int state = __atomic_load_n(&gSecretState, __ATOMIC_ACQUIRE);
    if (state != 2) {
        if (state == 0 &&
            __atomic_compare_exchange_n(&gSecretState, &state, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
            DrawSecret(gSecret);
            __atomic_store_n(&gSecretState, 2, __ATOMIC_RELEASE);
        } else {
            while (__atomic_load_n(&gSecretState, __ATOMIC_ACQUIRE) != 2) {
            }
        }
    }
    return gSecret;
}

Key MakeStringKey(REALstring s) {
    Key k = {kNoKey, nullptr, nullptr, 0, 0, 0};
    if (s == nullptr) return k;
    StringGetCStringProc getCString = gStringGetCString.get();
    LenBProc lenB = LenB();
    if (getCString == nullptr || lenB == nullptr) return k;
    int32_t length = lenB(s);
    if (length < 0) length = 0;
    const char *bytes = getCString(s);
    if (bytes == nullptr) {
        if (length > 0) return k;
        bytes = reinterpret_cast<const char *>(kNoBytes);
    }
    k.kind = kStringKey;
    k.handle = s;
    k.bytes = reinterpret_cast<const uint8_t *>(bytes);
    k.length = length;
    k.hash = SuperFastHash(k.bytes, length);
    k.indexHash = static_cast<uintptr_t>(SipHash13(IndexSecret(), k.bytes, static_cast<size_t>(length)));
    return k;
}

bool KeyMatches(const CKeyPart *entry, const Key &k) {
    // The same live handle is the same key, whatever its kind: two live host handles never
    // share an address. Settling that first reads one word of the entry and, for an
    // equal string, none of its text.
    if (entry->key == k.handle) return k.handle != nullptr && k.kind != kNoKey;
    if (entry->key == nullptr || entry->Kind() != k.kind || k.kind != kStringKey) return false;
    // Whole keys by length and every byte: keys that agree up to a zero byte and differ
    // after it are different keys, as their hashes already say.
    const StringKeyText *text = entry->Text();
    if (text->hash != k.hash || text->length != static_cast<uint32_t>(k.length)) return false;
    if (k.length == 0) return true;
    return memcmp(text->bytes, k.bytes, static_cast<size_t>(k.length)) == 0;
}

CKeyBuckets *NewTable(int32_t slotCount, uint8_t multiKeys) {
    assert(slotCount >= 7 && slotCount <= INT16_MAX && "a table level has 7 to 32767 slots");
    // One zeroed block: the record, then every slot of a dense level, or room for the
    // one entry a new sparse level is made for, each with its child beside it.
    const bool dense = slotCount > kMaxSparseSlots;
    void *block = QnAllocZeroed(1, LevelBytes(dense ? static_cast<size_t>(slotCount) : 1u));
    if (block == nullptr) return nullptr;
    CKeyBuckets *table = static_cast<CKeyBuckets *>(block);
    table->slotCount = static_cast<int16_t>(slotCount);
    table->multiKeys = multiKeys;
    table->capacity = dense ? 0 : 1;
    return table;
}

CKeyPart *AddValue(CKeyBuckets *table, const Key &k, REALobject item) {
    assert(k.kind != kNoKey && "AddValue needs a key");
    if (!IndexReserveOne(table)) return nullptr;
    KeyIndex *index = table->index;
    // Every live entry with the key lies on its path and the index names the first: one
    // lookup answers what comparing every entry on the way down would.
    // The same search finds where the index names the key if it is new, or the first
    // entry with it, whose ring a repeated key joins. Its answer is needed only where the
    // path ends, before anything changes: the key's index slot is fetched now, while the
    // walk down waits for the levels, rather than one wait after the other.
    const uintptr_t match = k.kind == kStringKey ? k.indexHash : reinterpret_cast<uintptr_t>(k.handle);
    __builtin_prefetch(&index->slots[qnprobe::FibonacciHome(match, index->shift)]);
    // The references taken at the end make the host read the key's and the item's own
    // memory: asked for now, it arrives during the walk as well. A hint only: it reads
    // nothing and cannot fault, whatever the handles are.
    __builtin_prefetch(k.handle);
    __builtin_prefetch(item);
    qnprobe::Seek seek = {-1, 0};
    bool settled = false;
    CKeyPart *first = nullptr;  // the first live entry with the key, once settled; null: a new key
    // False when the add is refused: the key is held without multi-keys, or no room for
    // its ring.
    auto settle = [&]() -> bool {
        settled = true;
        seek = IndexSeek(index, k);
        if (seek.found < 0) return true;
        first = SlotEntry(index->At(static_cast<uint32_t>(seek.found)).entry);
        return table->multiKeys != 0 && qnprobe::Reserve<EqualKeyPolicy>(index->equalKeys, 2);
    };
    CKeyBuckets *level = table;
    CKeyBuckets *parent = nullptr;  // the level whose child `level` is; null at the top
    int32_t parentAt = 0;           // where in `parent` the slot above `level` is stored
    CKeyBuckets *grewIn = nullptr;  // the level where this call hung a fresh child, if any
    int32_t grewAt = 0;             // and where in it
    int32_t depth = 0;              // of `level`, counted up to kDeepFrom
    for (;;) {
        if (depth == kDeepFrom && grewIn == nullptr) {
            // The level at kDeepFrom exists, so the path's deepest level is kept: the end
            // is there, at most one level further down.
            level = DeepTail(index, PathResidue(k));
            parent = nullptr;  // deep levels never grow: each holds one slot
        }
        const bool deep = depth >= kDeepFrom;
        const int32_t i = SlotIndex(k, level->slotCount);
        const int32_t at = level->Held(i);
        if (at < 0) {
            if (!settled && !settle()) return nullptr;
            if (!level->Dense() && level->Stored() == level->capacity) {
                // Only an older sparse level can be full (a new one has room for this
                // entry), so it hangs below a slot: that slot follows it if it moves.
                assert(parent != nullptr && grewIn == nullptr && !deep && "the top level is dense");
                CKeyBuckets *grown = GrowLevel(level);
                if (grown == nullptr) return nullptr;
                parent->Slots()[parentAt].child = grown;
                level = grown;
            }
            const size_t bytes = sizeof(CKeyPart) + (k.kind == kStringKey ? sizeof(StringKeyText) : 0);
            CKeyPart *entry = static_cast<CKeyPart *>(QnAllocZeroed(1, bytes));
            if (entry == nullptr) {
                // Refused: take back the empty level made for this entry, so a failed add
                // leaves the table exactly as it was.
                if (grewIn != nullptr) {
                    QnFree(grewIn->Slots()[grewAt].child);
                    grewIn->Slots()[grewAt].child = nullptr;
                }
                return nullptr;
            }
            if (k.kind == kStringKey) {
                ELockString(static_cast<REALstring>(k.handle));
            } else {
                ELockObject(static_cast<REALobject>(k.handle));
            }
            ELockObject(item);
            entry->item = item;
            entry->key = k.handle;
            entry->levelAndKind = k.kind;
            if (k.kind == kStringKey) *entry->Text() = {k.bytes, k.hash, static_cast<uint32_t>(k.length)};
            PutEntry(level, i, entry);
            if (deep && grewIn != nullptr) SetDeepTail(index, PathResidue(k), level);
            if (first != nullptr) {
                RingJoin(index, first, entry);
            } else {
                IndexInsertAt(index, seek.end, entry, k);
            }
            return entry;
        }
        CKeyBuckets *child = level->Slots()[at].child;
        if (child == nullptr) {
            if (!settled && !settle()) return nullptr;
            // Paths only ever end in a fresh level, so at most one is made per add. A deep
            // one becomes its path's deepest: room for that is made first.
            if (depth + 1 >= kDeepFrom && !qnprobe::Reserve<DeepPathPolicy>(index->deepPaths)) return nullptr;
            child = NewTable(ChildTableSize(level->slotCount), level->multiKeys);
            if (child == nullptr) return nullptr;
            child->deep = depth + 1 >= kDeepFrom ? 1 : 0;
            level->Slots()[at].child = child;
            grewIn = level;
            grewAt = at;
        }
        parent = level;
        parentAt = at;
        level = child;
        if (depth < kDeepFrom + 1) ++depth;
    }
}

CKeyPart *FindItem(const CKeyBuckets *table, const Key &k) {
    if (table != nullptr && table->index != nullptr) return IndexLookup(table->index, k);
    CKeyPart *found = nullptr;
    WalkPath(table, k, [&](const CKeyBuckets *, int32_t, CKeyPart *occupant) {
        if (KeyMatches(occupant, k)) found = occupant;
        return found != nullptr;
    });
    return found;
}

CKeyPart *NextEqualEntry(const CKeyBuckets *table, const CKeyPart *entry) {
    if (table == nullptr || table->multiKeys == 0) return nullptr;
    const EqualKeySlot *ring = RingOf(table->index, entry);
    return ring != nullptr ? ring->next : nullptr;
}

void ReleaseDropped(const DroppedValues &dropped) {
    EUnlockObject(dropped.item);
    ReleaseKey(dropped.keyKind, dropped.key);
}

bool RemoveItem(CKeyBuckets *table, const Key &k, DroppedValues *dropped) {
    if (table != nullptr && table->index != nullptr) {
        // The index names the entry the walk would stop at, and the entry its level.
        const int64_t named = IndexSeek(table->index, k).found;
        if (named < 0) return false;
        CKeyPart *first = SlotEntry(table->index->At(static_cast<uint32_t>(named)).entry);
        CKeyBuckets *level = first->Level();
        *dropped = RemoveFromSlot(table, level, SlotIndex(k, level->slotCount), first, named);
        return true;
    }
    return WalkPath(table, k, [&](CKeyBuckets *level, int32_t i, CKeyPart *occupant) {
        if (!KeyMatches(occupant, k)) return false;
        *dropped = RemoveFromSlot(table, level, i, occupant);
        return true;
    });
}

bool RemoveEntry(CKeyBuckets *table, CKeyPart *entry, DroppedValues *dropped) {
    if (table == nullptr || entry == nullptr || entry->key == nullptr) return false;
    CKeyBuckets *level = entry->Level();
    const int32_t i = SlotIndex(PathKeyOf(entry), level->slotCount);
    if (level->Slot(i) != entry) return false;
    *dropped = RemoveFromSlot(table, level, i, entry);
    return true;
}

void DestroyTable(CKeyBuckets *table) {
    if (table == nullptr) return;
    IndexFree(table);
    // Depth first in slot order, as a recursive walk would go: an entry's item and key,
    // then everything below it, then the next slot. The way back up is kept in the
    // levels themselves, so no stack and no allocation is needed.
    table->parent = nullptr;
    table->resume = 0;
    CKeyBuckets *level = table;
    while (level != nullptr) {
        if (level->resume < level->Stored()) {
            // Stored entries in slot order: every slot of a dense level, the occupied
            // ones of a sparse level.
            const int32_t i = level->resume++;
            CKeyPart *entry = level->Slots()[i].entry;
            if (entry == nullptr) continue;
            level->Slots()[i].entry = nullptr;
            const DroppedValues dropped = TakeEntryValues(entry);
            CKeyBuckets *child = level->Slots()[i].child;
            level->Slots()[i].child = nullptr;
            QnFree(entry);
            ReleaseDropped(dropped);
            if (child != nullptr) {
                child->parent = level;
                child->resume = 0;
                level = child;
            }
        } else {
            CKeyBuckets *parent = level->parent;
            QnFree(level);
            level = parent;
        }
    }
}

void ReplaceItem(CKeyPart *entry, REALobject item) {
    assert(entry->key != nullptr && "replacing the item of a placeholder");
    // The new reference first: with item equal to the old one, dropping first could free it.
    REALobject old = entry->item;
    ELockObject(item);
    entry->item = item;
    EUnlockObject(old);
}

bool StoreOpen(KeyedCollectionData *me, uint8_t multiKeys) {
    me->buckets = nullptr;
    me->entries = nullptr;
    me->count = 0;
    me->capacity = 0;
    me->cursor = 0;
    me->lastError = 0;
    me->multiKeys = multiKeys;
    CKeyBuckets *table = NewTable(kTopTableSlots, multiKeys);
    if (table == nullptr) return false;
    if (!EntryListStart(me->entries, me->count, me->capacity)) {
        QnFree(table);
        return false;
    }
    me->buckets = table;
    return true;
}

bool StoreEnsure(KeyedCollectionData *me) {
    if (me->buckets != nullptr && me->entries != nullptr) return true;
    if (me->entries == nullptr && !EntryListStart(me->entries, me->count, me->capacity)) return false;
    if (me->buckets == nullptr) me->buckets = NewTable(kTopTableSlots, me->multiKeys);
    return me->buckets != nullptr;
}

void StoreClose(KeyedCollectionData *me) {
    // Detach first: values released below may run code that looks at this instance,
    // and it must find an empty store, not a half-freed one.
    CKeyBuckets *table = me->buckets;
    CKeyPart **entries = me->entries;
    me->buckets = nullptr;
    me->entries = nullptr;
    me->count = 0;
    me->capacity = 0;
    me->cursor = 0;
    DestroyTable(table);
    QnFree(entries);
}

void StoreReset(KeyedCollectionData *me) {
    const uint8_t multiKeys = me->buckets != nullptr ? me->buckets->multiKeys : me->multiKeys;
    // The old store is detached before anything is released, for the same reason as in
    // StoreClose.
    CKeyBuckets *table = me->buckets;
    CKeyPart **entries = me->entries;
    StoreOpen(me, multiKeys);
    DestroyTable(table);
    QnFree(entries);
}

int32_t ListFindKey(const KeyedCollectionData *me, const Key &k) {
    if (k.kind == kNoKey || me->buckets == nullptr) return -1;
    // Every live entry with key k lies on k's probe path, and every live entry is listed:
    // the first position holding one of the entries the table finds is the first whose
    // key equals k. Asking the table first spares the list scan from reading each entry
    // (a scattered read per element); it compares bare pointers instead, and a key the
    // table does not hold costs no scan at all.
    CKeyPart *holders[kHoldersByPointer];
    int32_t found = 0;
    if (me->buckets->multiKeys == 0) {
        // One entry at most holds the key: the index names it without a walk.
        holders[0] = FindItem(me->buckets, k);
        found = holders[0] != nullptr ? 1 : 0;
    } else {
        FindAll(me->buckets, k, [&](CKeyPart *entry) {
            if (found < kHoldersByPointer) holders[found] = entry;
            ++found;
        });
    }
    if (found == 0) return -1;
    if (found > kHoldersByPointer) return FirstListedByKey(me, k);
    const int32_t position = FirstListedOf(me->entries, me->count, holders, found);
    assert(position >= 0 && "an entry of the table is missing from the list");
    return position;
}

void ListRemoveAt(KeyedCollectionData *me, int32_t i) {
    assert(i >= 0 && i < me->count && "list position out of range");
    // Out of the list and out of the table before anything is released: the release may
    // run code that calls this container again.
    CKeyPart *entry = EntryListRemoveAt(me->entries, me->count, i);
    DroppedValues dropped = {nullptr, nullptr, kNoKey};
    const bool removed = RemoveEntry(me->buckets, entry, &dropped);
    assert(removed && "a listed entry was not in the table");
    (void)removed;
    ReleaseDropped(dropped);
}

}  // namespace qnkeyed
