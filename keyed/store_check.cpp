// store_check.cpp - KeyStoreIsConsistent. Written apart from the store's own code (it
// shares the layouts and the slot arithmetic, not the walks), so a fault in a walk of
// the store is not repeated here.
#include "keyed/store_check.h"

#include "keyed/entry_list.h"
#include "keyed/siphash.h"
#include "keyed/super_fast_hash.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qnkeyed {
namespace {

// Checks a keyed collection's table, key index and entry list against each other, stopping at the
// first broken rule; Fault stores its text, if the caller wants one, and returns false so that a
// check can fail in one statement. KeyStoreIsConsistent runs WalkTable first, which follows the
// levels down from the top and records what it meets in a Walk. CheckIndex, with CheckDeepPaths
// and CheckEqualKeyRings, and then CheckList compare their structures with that Walk. They must
// come after it, because they look a pointer up there before reading through it.
struct Fault {
    std::string *why;
    bool fail(const std::string &what) {
        if (why != nullptr) *why = what;
        return false;
    }
};

std::string Hex(const void *p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// A key as one comparable value: kind, then the handle (objects) or the bytes (strings).
std::string KeyIdentity(const CKeyPart *entry) {
    // The leading letter keeps an object handle apart from a string that happens to have the same
    // bytes. Lengths are passed explicitly, so zero bytes inside a key count too.
    if (entry->Kind() != kStringKey) {
        const uintptr_t handle = reinterpret_cast<uintptr_t>(entry->key);
        return std::string("o") + std::string(reinterpret_cast<const char *>(&handle), sizeof handle);
    }
    const StringKeyText *text = entry->Text();
    return std::string("s") + std::string(reinterpret_cast<const char *>(text->bytes), text->length);
}

// Rebuilds the lookup key from a stored entry so SlotIndex can be run on it again. A string brings
// its stored hash, not a fresh one, so WalkTable compares that hash with the bytes before relying
// on any slot.
Key PathKey(const CKeyPart *entry) {
    if (entry->Kind() != kStringKey) return {entry->Kind(), entry->key, nullptr, 0, 0, 0};
    const StringKeyText *text = entry->Text();
    return {kStringKey, entry->key, text->bytes, static_cast<int32_t>(text->length), text->hash, 0};
}

// One level on the way down: its width and the slot the walk took in it.
struct Step {
    int32_t slotCount;
    int32_t slot;
};

struct Found {
    size_t depth;
    bool live;
    const CKeyBuckets *level;
};

// One live entry and its depth. In Walk::firstOfKey it is the shallowest entry of the key; the
// ofKey lists hold one for each entry, in the order the walk met them.
struct FirstOfKey {
    const CKeyPart *entry;
    size_t depth;
};

// Filled by WalkTable alone and read by the later checks. It borrows pointers into the store, so
// it is good only while the store does not change.
struct Walk {
    std::unordered_map<const CKeyPart *, Found> entries;  // every entry in the table
    std::unordered_map<std::string, FirstOfKey> firstOfKey;
    std::unordered_map<std::string, std::vector<FirstOfKey>> ofKey;  // every live entry, by key
    std::unordered_map<const CKeyBuckets *, size_t> levels;          // every level, with its depth
    // Counts entries that have a key. Placeholders are in `entries` but not counted here, so the
    // two sizes may differ.
    size_t live = 0;
};

// Every level and entry below `top`, with the checks that need the path to them.
bool WalkTable(const CKeyBuckets *top, Walk *walk, Fault &fault) {
    // The first kDeepFrom steps to a level fix its key residue, and with it every later
    // step (key_store.h): those and the last step are checked, not the whole way down.
    struct Pending {
        const CKeyBuckets *level;
        size_t depth;
        std::vector<Step> head;  // the first steps that led to this level, up to kDeepFrom
        Step last;               // the last one (depth > 0)
    };
    // An explicit stack instead of recursion, so a long chain of levels cannot exhaust the call
    // stack.
    std::vector<Pending> pending{{top, 0, {}, {0, 0}}};
    std::unordered_set<const CKeyBuckets *> levels;
    while (!pending.empty()) {
        // Moved out before pop_back destroys the element; the push_back further down may also
        // reallocate the vector.
        Pending at = std::move(pending.back());
        pending.pop_back();
        const CKeyBuckets *level = at.level;
        // Refusing a level seen before also ends the walk when child pointers form a cycle.
        if (!levels.insert(level).second) return fault.fail("level " + Hex(level) + " hangs in two places");
        walk->levels[level] = at.depth;
        // The mark must be exactly 0 or 1. A value of 3 at a deep level passes the first test and
        // is caught by the second.
        if ((level->deep != 0) != (at.depth >= static_cast<size_t>(kDeepFrom)) || (level->deep & ~1) != 0) {
            return fault.fail("level " + Hex(level) + " is marked deep or not against its depth");
        }
        struct Stored {
            int32_t slot;
            const CKeyPart *entry;
            const CKeyBuckets *child;  // what the level keeps beside the entry
        };
        // Both layouts are brought to one form here, slot number with entry and child, so the
        // checks below need not know which one the level uses.
        std::vector<Stored> stored;
        if (level->Dense()) {
            for (int32_t s = 0; s < level->slotCount; ++s) {
                if (level->Slots()[s].entry != nullptr) {
                    stored.push_back({s, level->Slots()[s].entry, level->Slots()[s].child});
                } else if (level->Slots()[s].child != nullptr) {
                    return fault.fail("an empty slot of a dense level has a level below it");
                }
            }
        } else {
            const uint32_t occupied = level->occupied;
            // With a width of 7, only bits 0 to 6 may be set; anything left after shifting by 7
            // names a slot that does not exist.
            if ((occupied >> level->slotCount) != 0) return fault.fail("a sparse level marks slots past its width");
            const int32_t n = __builtin_popcount(occupied);
            if (n > level->capacity) return fault.fail("a sparse level stores more entries than it has room for");
            // A sparse level packs its entries in slot order, so k counts the marked slots passed
            // so far. With occupied = 10100 in binary, slot 2 is stored at position 0 and slot 4
            // at position 1.
            int32_t k = 0;
            for (int32_t s = 0; s < level->slotCount; ++s) {
                if ((occupied >> s & 1u) == 0) continue;
                const CKeyPart *entry = level->Slots()[k].entry;
                if (entry == nullptr) return fault.fail("a marked slot of a sparse level holds no entry");
                stored.push_back({s, entry, level->Slots()[k].child});
                ++k;
            }
            // Positions from n up to the capacity must be zero in both fields.
            for (int32_t r = n; r < level->capacity; ++r) {
                if (level->Slots()[r].entry != nullptr || level->Slots()[r].child != nullptr) {
                    return fault.fail("spare room of a sparse level is not empty");
                }
            }
        }
        for (const auto &[slot, entry, child] : stored) {
            if (walk->entries.count(entry) != 0) return fault.fail("entry " + Hex(entry) + " is in two slots");
            // The entry's own pointer to its level must agree with the level it was reached
            // through.
            if (entry->Level() != level) return fault.fail("entry " + Hex(entry) + " names another level as its own");
            // KeyIdentity and PathKey treat whatever is not a string as an object, so other kinds
            // have to be turned away before either is called.
            if (entry->Kind() != kStringKey && entry->Kind() != kObjectKey) {
                return fault.fail("entry " + Hex(entry) + " has no key kind");
            }
            // A null key marks a placeholder, an entry kept only to carry the level below it. That
            // is why it may hold no item and must have a child.
            const bool live = entry->key != nullptr;
            walk->entries[entry] = {at.depth, live, level};
            if (!live && (entry->item != nullptr || child == nullptr)) {
                return fault.fail("placeholder " + Hex(entry) + " holds an item or has nothing below it");
            }
            if (!live && at.depth >= static_cast<size_t>(kDeepFrom)) {
                return fault.fail("placeholder " + Hex(entry) + " left in a deep path");
            }
            if (live) {
                ++walk->live;
                const Key k = PathKey(entry);
                // The slot checks below are computed from the stored hash, so it is proved against
                // the bytes first.
                if (k.kind == kStringKey && SuperFastHash(k.bytes, k.length) != k.hash) {
                    return fault.fail("string entry " + Hex(entry) + " keeps a hash that is not its bytes'");
                }
                // The top level has no step leading to it and its `last` is only {0, 0}; the depth
                // test keeps that pair away from SlotIndex.
                bool onPath = at.depth == 0 || SlotIndex(k, at.last.slotCount) == at.last.slot;
                for (const Step &step : at.head) onPath = onPath && SlotIndex(k, step.slotCount) == step.slot;
                if (!onPath) return fault.fail("entry " + Hex(entry) + " is off its key's probe path");
                if (SlotIndex(k, level->slotCount) != slot) {
                    return fault.fail("entry " + Hex(entry) + " is in another key's slot");
                }
                const FirstOfKey here{entry, at.depth};
                walk->ofKey[KeyIdentity(entry)].push_back(here);
                // try_emplace leaves an existing record alone, so when `fresh` is false, `first`
                // is the entry of this key kept so far.
                auto [first, fresh] = walk->firstOfKey.try_emplace(KeyIdentity(entry), here);
                if (!fresh) {
                    if (top->multiKeys == 0) return fault.fail("a key is held twice without multi-keys");
                    // A key has one slot in a level and one path down, so its entries must all lie
                    // at different depths.
                    if (at.depth == first->second.depth) return fault.fail("two entries of one key at one depth");
                    // Keeps the shallowest entry as the key's first, which is the one CheckIndex
                    // requires the index to name.
                    if (at.depth < first->second.depth) first->second = {entry, at.depth};
                }
            }
            if (child != nullptr) {
                // Splicing in a deep path joins levels of any two widths there.
                const bool width = at.depth >= static_cast<size_t>(kDeepFrom)
                                       ? child->slotCount >= 7 && child->slotCount <= 15
                                       : child->slotCount == ChildTableSize(level->slotCount);
                // A child level is sparse, has room for at least one entry and carries its
                // parent's multi-key setting. Only the top level may therefore be dense.
                if (!width || child->multiKeys != level->multiKeys || child->Dense() || child->capacity < 1) {
                    return fault.fail("the level below entry " + Hex(entry) + " is not the scheme's child level");
                }
                std::vector<Step> head = at.head;
                // The head stops growing at kDeepFrom steps, so a pending level costs bounded
                // memory however deep it hangs. The newest step travels separately as `last`.
                if (head.size() < static_cast<size_t>(kDeepFrom)) head.push_back({level->slotCount, slot});
                pending.push_back({child, at.depth + 1, std::move(head), {level->slotCount, slot}});
            }
        }
    }
    return true;
}

// The records of paths deeper than kDeepFrom: per residue, the deepest level of the
// path, with nothing below its slot.
bool CheckDeepPaths(const KeyIndex &index, const Walk &walk, Fault &fault) {
    std::unordered_map<uintptr_t, const CKeyBuckets *> tailOf;  // the path records, by residue
    for (uint32_t i = 0; i < index.deepPaths.capacity; ++i) {
        const DeepPathSlot &slot = index.deepPaths.slots[i];
        // Residues are stored plus one because zero marks an empty slot: residue 0 is kept as 1.
        // The subtraction restores the value looked up below.
        if (slot.residue != 0 && !tailOf.emplace(slot.residue - 1, slot.tail).second) {
            return fault.fail("a deep path is recorded twice");
        }
    }
    // A deep path is a chain of one-slot levels, and only its kept deepest level may be
    // empty: an empty level anywhere else is one a splice should have taken away.
    std::unordered_set<const CKeyBuckets *> tails;
    for (const auto &[residue, tail] : tailOf) tails.insert(tail);
    for (const auto &[level, depth] : walk.levels) {
        if (depth < static_cast<size_t>(kDeepFrom)) continue;
        if (level->Stored() > 1) return fault.fail("deep level " + Hex(level) + " holds more than one entry");
        if (level->Stored() == 0 && tails.count(level) == 0) {
            return fault.fail("empty deep level " + Hex(level) + " is not its path's end");
        }
    }
    for (const auto &[entry, found] : walk.entries) {
        if (found.depth < static_cast<size_t>(kDeepFrom)) continue;
        if (!found.live) continue;
        const Key k = PathKey(entry);
        // The path depends on the hash for strings and on the handle for objects. Keys with the
        // same remainder modulo kPathPeriod share one path and so one record.
        const uintptr_t value = k.kind == kStringKey ? k.hash : reinterpret_cast<uintptr_t>(k.handle);
        const auto tail = tailOf.find(value % kPathPeriod);
        if (tail == tailOf.end()) return fault.fail("a deep path has no deepest level kept");
        const auto tailLevel = walk.levels.find(tail->second);
        // Equal depth is allowed, since the entry may sit in the kept deepest level itself.
        if (tailLevel == walk.levels.end() || tailLevel->second < found.depth) {
            return fault.fail("the deepest level kept for a path is not below its entries");
        }
        // A negative position means the tail holds nothing in this key's slot, so there is no
        // child to look for.
        const int32_t last = tail->second->Held(SlotIndex(k, tail->second->slotCount));
        if (last >= 0 && tail->second->Slots()[last].child != nullptr) {
            return fault.fail("a level below a path's kept deepest");
        }
    }
    return true;
}

// The rings of keys held more than once: each such key's live entries, and nothing else,
// linked both ways in path order (the order they were added), the last back to the first.
bool CheckEqualKeyRings(const KeyIndex &index, const Walk &walk, bool multiKeys, Fault &fault) {
    const qnprobe::ProbeIndex<EqualKeySlot> &rings = index.equalKeys;
    if (!multiKeys && (rings.used != 0 || rings.capacity != 0))
        return fault.fail("rings of equal keys without multi-keys");
    std::unordered_map<uintptr_t, const EqualKeySlot *> recordOf;
    // With no table the mask wraps to all ones, but the loop below then runs zero times and never
    // uses it.
    const uint32_t mask = rings.capacity - 1;
    for (uint32_t i = 0; i < rings.capacity; ++i) {
        const EqualKeySlot &slot = rings.slots[i];
        if (slot.entry == 0) continue;
        if (!recordOf.emplace(slot.entry, &slot).second) return fault.fail("an entry has two ring records");
        // Probing stops at the first empty slot, so each slot from the record's home up to the
        // record must be filled, or a search would miss it.
        for (uint32_t j = qnprobe::FibonacciHome(slot.entry, rings.shift); j != i; j = (j + 1) & mask) {
            if (rings.slots[j].entry == 0) return fault.fail("a ring record cannot be reached from its home");
        }
    }
    if (recordOf.size() != rings.used) return fault.fail("the ring records and their count disagree");
    size_t ringed = 0;
    for (const auto &[key, held] : walk.ofKey) {
        if (held.size() < 2) continue;
        // Sorted in a copy, because the walk is read-only here and its lists are not promised to
        // be in depth order.
        std::vector<FirstOfKey> order = held;
        std::sort(order.begin(), order.end(),
                  [](const FirstOfKey &a, const FirstOfKey &b) { return a.depth < b.depth; });
        for (size_t i = 0; i < order.size(); ++i) {
            const auto record = recordOf.find(reinterpret_cast<uintptr_t>(order[i].entry));
            if (record == recordOf.end())
                return fault.fail("entry " + Hex(order[i].entry) + " of a repeated key has no ring record");
            // The remainders close the ring. With three entries, i = 2 has next (2 + 1) % 3 = 0,
            // and i = 0 has prev (0 + 2) % 3 = 2. With two entries, next and prev are the same
            // other entry.
            if (record->second->next != order[(i + 1) % order.size()].entry ||
                record->second->prev != order[(i + order.size() - 1) % order.size()].entry) {
                return fault.fail("the ring of entry " + Hex(order[i].entry) +
                                  " is not its key's entries in path order");
            }
        }
        ringed += order.size();
    }
    // Each entry counted in `ringed` was found among the records, so equal totals leave no record
    // over for a key held once or an entry that is gone.
    if (ringed != recordOf.size()) return fault.fail("a ring record names an entry that is not a repeated key's");
    return true;
}

bool CheckIndex(const CKeyBuckets *top, const Walk &walk, Fault &fault) {
    const KeyIndex *index = top->index;
    // A table may lack an index only while it has no live entry; placeholders alone do not need
    // one.
    if (index == nullptr) return walk.live == 0 ? true : fault.fail("live entries but no key index");
    const uint32_t capacity = index->capacity;
    if (capacity < 16 || (capacity & (capacity - 1)) != 0) return fault.fail("index capacity is not a power of two");
    // A capacity of 16 goes with a shift of 60: 64 - 60 = 4, and 16 has four trailing zero bits.
    if (64 - index->shift != __builtin_ctz(capacity)) return fault.fail("index shift and capacity disagree");
    // Widened to 64 bits so the products cannot overflow. With 16 slots, 12 keys pass (48 against
    // 48) and 13 fail (52 against 48).
    if (static_cast<uint64_t>(index->used) * 4 > static_cast<uint64_t>(capacity) * 3) {
        return fault.fail("index over 3/4 full");
    }
    const uint32_t mask = capacity - 1;
    uint32_t used = 0;
    std::unordered_set<const CKeyPart *> named;
    for (uint32_t i = 0; i < capacity; ++i) {
        const KeyIndexSlot &slot = index->slots[i];
        if (slot.entry == 0) {
            if (slot.match != 0) return fault.fail("empty index slot " + std::to_string(i) + " keeps a match");
            continue;
        }
        ++used;
        const CKeyPart *entry = SlotEntry(slot.entry);
        const std::string where = "index slot " + std::to_string(i);
        // Looked up before the entry is read: a slot naming a removed or freed entry is the
        // fault this check exists for.
        const auto found = walk.entries.find(entry);
        if (found == walk.entries.end()) return fault.fail(where + " names " + Hex(entry) + ", not in the table");
        if (!found->second.live) return fault.fail(where + " names placeholder " + Hex(entry));
        // The result needs no end test: WalkTable files every live entry under its key, and this
        // entry was just found live.
        const auto first = walk.firstOfKey.find(KeyIdentity(entry));
        if (first->second.entry != entry) return fault.fail(where + " names a later entry of its key");
        if (!named.insert(entry).second) return fault.fail(where + " names an entry named before");
        const bool text = entry->Kind() == kStringKey;
        // A string's match is its SipHash under this index's secret, an object's is the handle
        // itself. Home and tag both follow from it, so a changed secret would misplace the string
        // keys.
        const uintptr_t match =
            text ? static_cast<uintptr_t>(SipHash13(index->secret, entry->Text()->bytes, entry->Text()->length))
                 : reinterpret_cast<uintptr_t>(entry->key);
        const IndexPlaceOf place = IndexHome(entry->Kind(), match, index->shift);
        if (IndexEntryPtr::Tag(slot.entry) != place.tag) {
            return fault.fail(where + " carries a tag that is not its key's");
        }
        if (slot.match != match) return fault.fail(where + " carries a match that is not its entry's");
        for (uint32_t j = place.home; j != i; j = (j + 1) & mask) {
            if (index->slots[j].entry == 0) return fault.fail(where + " cannot be reached from its key's home");
        }
    }
    // Deep path records and rings belong to the index, so both are checked from here and not for a
    // table without one.
    if (!CheckDeepPaths(*index, walk, fault)) return false;
    if (!CheckEqualKeyRings(*index, walk, top->multiKeys != 0, fault)) return false;
    if (used != index->used) {
        return fault.fail("index counts " + std::to_string(index->used) + " keys, holds " + std::to_string(used));
    }
    // The slots counted name distinct first entries, so equal totals prove that no key of the
    // table is missing from the index.
    if (used != walk.firstOfKey.size()) {
        return fault.fail("index holds " + std::to_string(used) + " keys, the table " +
                          std::to_string(walk.firstOfKey.size()));
    }
    return true;
}

bool CheckList(const KeyedCollectionData &me, bool listed, const Walk &walk, Fault &fault) {
    if (me.count < 0 || me.capacity < 0) return fault.fail("negative count or capacity");
    if (!listed) {
        // An unlisted collection keeps no entries in its list; the pointer may be null, or lead to
        // a buffer whose first element is null.
        if (me.capacity != 0 || (me.entries != nullptr && me.entries[0] != nullptr)) {
            return fault.fail("the dictionary's list is not the empty start buffer");
        }
        if (static_cast<size_t>(me.count) != walk.live) {
            return fault.fail("count " + std::to_string(me.count) + ", live entries " + std::to_string(walk.live));
        }
        return true;
    }
    if (me.count > me.capacity) return fault.fail("the list holds more than its capacity");
    if (me.entries == nullptr) return me.count == 0 && walk.live == 0 ? true : fault.fail("entries without a list");
    std::unordered_set<const CKeyPart *> listedEntries;
    for (int32_t i = 0; i < me.count; ++i) {
        const CKeyPart *entry = me.entries[i];
        // Only the pointer's value is used for this lookup, so a list position naming a freed
        // entry is reported without being read through.
        const auto found = walk.entries.find(entry);
        if (found == walk.entries.end() || !found->second.live) {
            return fault.fail("list position " + std::to_string(i) + " names " + Hex(entry) + ", not a live entry");
        }
        if (!listedEntries.insert(entry).second) return fault.fail("an entry is listed twice");
    }
    // Each listed entry is live and listed once, so equal sizes mean that no live entry was left
    // out.
    if (listedEntries.size() != walk.live) {
        return fault.fail("the list holds " + std::to_string(me.count) + " entries, the table " +
                          std::to_string(walk.live));
    }
    // The zero rule covers the whole reserved room as EntryListReserved computes it from the
    // capacity, not just the part up to the count.
    const size_t reserved = EntryListReserved(me.capacity);
    for (size_t i = static_cast<size_t>(me.count); i < reserved; ++i) {
        if (me.entries[i] != nullptr) return fault.fail("list room past the count is not zero");
    }
    return true;
}

}  // namespace

bool KeyStoreIsConsistent(const KeyedCollectionData &me, bool listed, std::string *why) {
    Fault fault{why};
    Walk walk;
    // Without buckets the walk stays empty, and CheckList then accepts only a count of zero.
    if (me.buckets != nullptr) {
        const CKeyBuckets *top = me.buckets;
        if (top->slotCount != kTopTableSlots || top->multiKeys != me.multiKeys) {
            return fault.fail("the top level is not a top level of this instance");
        }
        if (!WalkTable(top, &walk, fault) || !CheckIndex(top, walk, fault)) return false;
    }
    return CheckList(me, listed, walk, fault);
}

}  // namespace qnkeyed
