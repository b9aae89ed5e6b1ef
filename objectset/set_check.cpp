// set_check.cpp - SetStoreIsConsistent, written apart from the table's own walks.
#include "objectset/set_check.h"

#include "keyed/entry_list.h"

#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qnset {
namespace {

// Checks an object set's three stores against each other, starting from the bucket table.
// SetStoreIsConsistent walks the levels first and gathers the live handles into one set, then
// holds the member index and the member list against it, so the walk has to come first. Handles
// are compared as integers and their objects are not read. The first fault ends the check: Fault
// stores its text if the caller gave a string, and its false is passed straight up.
struct Fault {
    std::string *why;
    bool fail(const std::string &what) {
        if (why != nullptr) *why = what;
        return false;
    }
};

std::string Hex(uintptr_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// Slot 149 is bit 21 of word 2.
bool Marked(const CBuckets *level, int32_t slot) { return (level->occupied[slot / 64] >> (slot % 64) & 1u) != 0; }

// Members (live handles) of the table below `top`, each with the checks of its path.
bool WalkTable(const CBuckets *top, std::unordered_set<uintptr_t> *members, Fault &fault) {
    struct Pending {
        const CBuckets *level;
        std::vector<std::pair<int32_t, int32_t>> path;  // (width, slot) of each level above
    };
    std::vector<Pending> pending{{top, {}}};
    std::unordered_set<const CBuckets *> levels;
    while (!pending.empty()) {
        Pending at = std::move(pending.back());
        pending.pop_back();
        const CBuckets *level = at.level;
        // A level reached again means a shared child or a cycle; stopping here also keeps the walk
        // from running for ever.
        if (!levels.insert(level).second) return fault.fail("a level hangs in two places");
        int32_t marks = 0;
        for (int32_t w = 0; w < 3; ++w) marks += __builtin_popcountll(level->occupied[w]);
        for (int32_t s = level->slotCount; s < CBuckets::kMaxSlots; ++s) {
            if (Marked(level, s)) return fault.fail("a level marks a slot past its width");
        }
        // Must hold before the entries are read: with as many marks as count, and count within
        // capacity, k below stays inside the parts.
        if (marks != level->count || level->count > level->capacity || level->capacity > level->slotCount) {
            return fault.fail("a level's marks, count and room disagree");
        }
        int32_t k = 0;
        for (int32_t s = 0; s < level->slotCount; ++s) {
            if (!Marked(level, s)) continue;
            // Entries are packed in slot order, so the k-th marked slot owns part k: marks at 3, 7
            // and 149 read parts 0, 1 and 2.
            const CPart part = level->parts()[k++];
            const CBuckets *child = part.Child();
            if (part.IsPlaceholder() && child == nullptr) return fault.fail("a placeholder has nothing below it");
            if (part.handle % static_cast<uintptr_t>(level->slotCount) != static_cast<uintptr_t>(s)) {
                return fault.fail("handle " + Hex(part.handle) + " is in another handle's slot");
            }
            // A handle must also give the slot taken at each level above. Handle 250 gives 100 at
            // width 150 and 101 at width 149, so slot 101 of a 149-wide level suits it only below
            // slot 100 of the 150-wide one.
            for (const auto &[width, slot] : at.path) {
                if (part.handle % static_cast<uintptr_t>(width) != static_cast<uintptr_t>(slot)) {
                    return fault.fail("handle " + Hex(part.handle) + " is off its probe path");
                }
            }
            if (!part.IsPlaceholder()) {
                // Zero gives slot 0 at any width, so the remainder checks alone would let it
                // through.
                if (part.handle == 0) return fault.fail("nil is a member");
                // Placeholders are left out, since a removed object added again may stand further
                // down the same path as its old entry.
                if (!members->insert(part.handle).second) {
                    return fault.fail("handle " + Hex(part.handle) + " is held twice");
                }
            }
            if (child != nullptr) {
                if (child->slotCount != ChildTableSize(level->slotCount)) {
                    return fault.fail("a child level of the wrong width");
                }
                auto path = at.path;
                path.emplace_back(level->slotCount, s);
                pending.push_back({child, std::move(path)});
            }
        }
    }
    return true;
}

bool CheckIndex(const MemberIndex &index, const std::unordered_set<uintptr_t> &members, Fault &fault) {
    if (index.capacity == 0) {
        return members.empty() && index.used == 0 ? true : fault.fail("members but no member index");
    }
    const uint32_t capacity = index.capacity;
    // Capacity must be a power of two for the mask below to wrap; capacity 64 goes with shift 58.
    if ((capacity & (capacity - 1)) != 0 || 64 - index.shift != __builtin_ctz(capacity)) {
        return fault.fail("index capacity and shift disagree");
    }
    if (static_cast<uint64_t>(index.used) * 4 > static_cast<uint64_t>(capacity) * 3) {
        return fault.fail("index over 3/4 full");
    }
    const uint32_t mask = capacity - 1;
    std::unordered_set<uintptr_t> held;
    for (uint32_t i = 0; i < capacity; ++i) {
        const uintptr_t handle = index.slots[i];
        if (handle == 0) continue;
        const std::string where = "index slot " + std::to_string(i);
        if (members.count(handle) == 0) return fault.fail(where + " holds " + Hex(handle) + ", not a member");
        if (!held.insert(handle).second) return fault.fail(where + " holds a member held before");
        // An empty slot between home and i would end a probe early. With capacity 8, home 6 and i
        // 1, slots 6, 7 and 0 must be filled.
        for (uint32_t j = MemberHome(handle, index.shift); j != i; j = (j + 1) & mask) {
            if (index.slots[j] == 0) return fault.fail(where + " cannot be reached from its home");
        }
    }
    // The held handles are distinct members, so equal sizes mean equal sets.
    if (held.size() != index.used || held.size() != members.size()) {
        return fault.fail("index counts " + std::to_string(index.used) + ", holds " + std::to_string(held.size()) +
                          ", the table " + std::to_string(members.size()));
    }
    return true;
}

bool CheckList(const SetItem &data, const std::unordered_set<uintptr_t> &members, Fault &fault) {
    // Ruled out first because a negative count would turn into a huge start index in the zero scan
    // below.
    if (data.count < 0 || data.count > data.capacity) return fault.fail("count outside the list's capacity");
    if (data.entries == nullptr) return data.count == 0 && members.empty() ? true : fault.fail("members but no list");
    std::unordered_set<uintptr_t> listed;
    for (int32_t i = 0; i < data.count; ++i) {
        const uintptr_t handle = reinterpret_cast<uintptr_t>(data.entries[i]);
        if (members.count(handle) == 0) return fault.fail("list position " + std::to_string(i) + " is not a member");
        if (!listed.insert(handle).second) return fault.fail("a member is listed twice");
    }
    if (listed.size() != members.size()) {
        return fault.fail("the list holds " + std::to_string(listed.size()) + ", the table " +
                          std::to_string(members.size()));
    }
    const size_t reserved = EntryListReserved(data.capacity);
    for (size_t i = static_cast<size_t>(data.count); i < reserved; ++i) {
        if (data.entries[i] != nullptr) return fault.fail("list room past the count is not zero");
    }
    return true;
}

}  // namespace

bool SetStoreIsConsistent(const SetItem &data, std::string *why) {
    Fault fault{why};
    std::unordered_set<uintptr_t> members;
    // WalkTable compares child widths with their parent's only, so the top width is settled here.
    // Without a table the member set stays empty, and index and list must then be empty too.
    if (data.buckets != nullptr) {
        if (data.buckets->slotCount != kSetTopSlots) return fault.fail("the top level is not 150 slots");
        if (!WalkTable(data.buckets, &members, fault)) return false;
    }
    return CheckIndex(data.index, members, fault) && CheckList(data, members, fault);
}

}  // namespace qnset
