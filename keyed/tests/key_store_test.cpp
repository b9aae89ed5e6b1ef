// The keyed item store seen from inside: table levels, probe paths, placeholders, the
// entry list and the hash, driven through a fake plug-in layer whose object handles are
// numbers the test chooses (so collisions are made on purpose).
#include "fake_plugin_layer.h"
#include "keyed/entry_list.h"
#include "keyed/key_store.h"
#include "keyed/super_fast_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qnkeyed;
using fakehost::ObjectHandle;
using fakehost::TheLedger;

// ---- Sizes and hash ---------------------------------------------------------------------

TEST(ChildTableSizeTest, FollowsTheLevelRule) {
    const struct {
        int32_t parent, child;
    } cases[] = {{4000, 15}, {1000, 15}, {999, 998}, {150, 149}, {16, 15}, {15, 14}, {9, 8}, {8, 7}, {7, 15}};
    for (const auto &c : cases) EXPECT_EQ(ChildTableSize(c.parent), c.child) << "parent " << c.parent;
}

// Every level width a table can have, against the plain remainder: a slot must not move
// because the division is done another way. Values cover both ends of a handle's range,
// hashes and values near multiples of each width.
TEST(ModLevelWidthTest, AgreesWithTheRemainderForEveryWidth) {
    std::vector<uintptr_t> values = {0, 1, 6, 7, 8, 3999, 4000, 4001, UINT32_MAX, UINTPTR_MAX, UINTPTR_MAX - 1};
    uint64_t x = 0x9E3779B97F4A7C15u;  // a fixed xorshift sequence
    for (int i = 0; i < 2000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        values.push_back(static_cast<uintptr_t>(x));
        values.push_back(static_cast<uintptr_t>(x & 0xFFFFFFF0u));  // aligned, as handles are
    }
    for (int32_t n : {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, kTopTableSlots}) {
        for (uintptr_t v : values) {
            ASSERT_EQ(ModLevelWidth(v, n), static_cast<uint32_t>(v % static_cast<uintptr_t>(n)))
                << "value " << v << " width " << n;
        }
    }
}

TEST(SuperFastHashTest, MatchesIndependentlyComputedValues) {
    // Computed with a separate implementation written from the algorithm's description.
    const struct {
        std::string bytes;
        uint32_t hash;
    } cases[] = {
        {"", 0x0u},
        {"a", 0x115ea782u},
        {"ab", 0x516b8b44u},
        {"abc", 0xd2be198au},
        {"abcd", 0xdad8b8dbu},
        {"abcde", 0x51ed072eu},
        {"Hello, world", 0x6a40b727u},
        // Tail bytes from 0x80 up are read sign-extended: a lone 0xFF adds 0xFFFFFFFF to
        // the length 1 and everything after stays 0.
        {"\xff", 0x0u},
        {"\x80\x81", 0xfb1b8d10u},
        {"xy\xfe", 0x328432f4u},
        {std::string("a\0b", 3), 0xe8bb6fdfu},
        {std::string("a\0c", 3), 0xea89a2b8u},
        {"\xe4\xb8\xad\xe6\x96\x87", 0xfc443d19u},
        {"The quick brown fox jumps over the lazy dog", 0x05bf7ce3u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            SuperFastHash(reinterpret_cast<const uint8_t *>(c.bytes.data()), static_cast<int32_t>(c.bytes.size())),
            c.hash)
            << "key of " << c.bytes.size() << " bytes: " << c.bytes;
    }
    EXPECT_EQ(SuperFastHash(reinterpret_cast<const uint8_t *>("abc"), -1), 0u);
}

// ---- Entry list ---------------------------------------------------------------------------

class EntryListTest : public ::testing::Test {
protected:
    void SetUp() override {
        TheLedger().reset();
        ASSERT_TRUE(EntryListStart(items, count, capacity));
    }
    void TearDown() override {
        EntryListFree(items, count, capacity);
        EXPECT_EQ(TheLedger().liveBlocks(), 0u);
    }
    std::vector<int *> Contents() const { return std::vector<int *>(items, items + count); }

    int values[200] = {};
    int **items = nullptr;
    int32_t count = -1;
    int32_t capacity = -1;
};

TEST_F(EntryListTest, GrowsByFortyWithZeroedSlots) {
    EXPECT_EQ(count, 0);
    EXPECT_EQ(capacity, 0);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 121; ++i) {
        ASSERT_TRUE(EntryListAppend(items, count, capacity, &values[i]));
        capacities.push_back(capacity);
        // Every slot past count reads as null.
        for (int32_t j = count; j < capacity; ++j) ASSERT_EQ(items[j], nullptr) << "slot " << j;
    }
    EXPECT_EQ(capacities[0], 40);
    EXPECT_EQ(capacities[39], 40);
    EXPECT_EQ(capacities[40], 80);
    EXPECT_EQ(capacities[80], 120);
    EXPECT_EQ(capacities[120], 160);
    for (int i = 0; i < 121; ++i) ASSERT_EQ(items[i], &values[i]);
}

TEST_F(EntryListTest, InsertAndRemoveMoveTheRest) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(EntryListAppend(items, count, capacity, &values[i]));
    ASSERT_TRUE(EntryListInsert(items, count, capacity, 0, &values[10]));
    ASSERT_TRUE(EntryListInsert(items, count, capacity, count, &values[11]));
    ASSERT_TRUE(EntryListInsert(items, count, capacity, 3, &values[12]));
    EXPECT_EQ(Contents(), (std::vector<int *>{&values[10], &values[0], &values[1], &values[12], &values[2], &values[3],
                                              &values[4], &values[11]}));
    EXPECT_EQ(EntryListRemoveAt(items, count, 0), &values[10]);
    EXPECT_EQ(EntryListRemoveAt(items, count, count - 1), &values[11]);
    EXPECT_EQ(EntryListRemoveAt(items, count, 2), &values[12]);
    EXPECT_EQ(Contents(), (std::vector<int *>{&values[0], &values[1], &values[2], &values[3], &values[4]}));
    EXPECT_EQ(items[count], nullptr) << "the vacated slot keeps no stale pointer";
}

TEST_F(EntryListTest, IndexOfFindsTheFirstPositionHoldingThePointerAtEveryLength) {
    // Lengths on both sides of each group of four, every position, a pointer held twice,
    // one that is not held, and the slots past count (which are never looked at).
    for (int32_t length = 0; length <= 9; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        count = 0;
        for (int32_t i = 0; i < length; ++i) ASSERT_TRUE(EntryListAppend(items, count, capacity, &values[i]));
        for (int32_t i = 0; i < length; ++i) EXPECT_EQ(EntryListIndexOf(items, count, &values[i]), i);
        EXPECT_EQ(EntryListIndexOf(items, count, &values[100]), -1);
        items[length] = &values[100];  // a spare slot past the end
        EXPECT_EQ(EntryListIndexOf(items, count, &values[100]), -1);
        items[length] = nullptr;
        if (length >= 3) {
            items[length - 1] = &values[length / 2];
            EXPECT_EQ(EntryListIndexOf(items, count, &values[length / 2]), length / 2);
        }
    }
}

TEST_F(EntryListTest, RefusalsLeaveTheListAsItWas) {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(EntryListAppend(items, count, capacity, &values[i]));
    const std::vector<int *> before = Contents();
    EXPECT_FALSE(EntryListInsert(items, count, capacity, -1, &values[50]));
    EXPECT_FALSE(EntryListInsert(items, count, capacity, count + 1, &values[50]));
    EXPECT_EQ(EntryListRemoveAt(items, count, -1), nullptr);
    EXPECT_EQ(EntryListRemoveAt(items, count, count), nullptr);
    TheLedger().failAllocationsAfter(0);  // the list is full: the next element needs a grow
    EXPECT_FALSE(EntryListAppend(items, count, capacity, &values[50]));
    EXPECT_FALSE(EntryListInsert(items, count, capacity, 0, &values[50]));
    TheLedger().failAllocationsAfter(-1);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(capacity, 40);
    EXPECT_EQ(Contents(), before);
}

// ---- Table ----------------------------------------------------------------------------------

// A store over the fake layer; at the end every reference must be given back and every
// block freed.
class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        TheLedger().reset();
        ASSERT_TRUE(StoreOpen(&me, 0));
    }
    void TearDown() override {
        StoreClose(&me);
        EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
        EXPECT_EQ(TheLedger().liveBlocks(), 0u);
    }

    Key ObjKey(uintptr_t v) { return MakeObjectKey(ObjectHandle(v)); }
    Key StrKey(REALstring s) { return MakeStringKey(s); }

    // Adds to table and list, as the collections do.
    CKeyPart *Add(const Key &k, uintptr_t item) {
        CKeyPart *entry = AddValue(me.buckets, k, ObjectHandle(item));
        if (entry != nullptr) {
            EXPECT_TRUE(EntryListAppend(me.entries, me.count, me.capacity, entry));
        }
        return entry;
    }

    // Items of every entry with key k, in visiting order.
    std::vector<uintptr_t> AllItems(const Key &k) {
        std::vector<uintptr_t> out;
        FindAll(me.buckets, k, [&](CKeyPart *e) { out.push_back(reinterpret_cast<uintptr_t>(e->item)); });
        return out;
    }

    uintptr_t FoundItem(const Key &k) {
        CKeyPart *e = FindItem(me.buckets, k);
        return e == nullptr ? 0 : reinterpret_cast<uintptr_t>(e->item);
    }

    // The level sizes along k's probe path, and the level holding each visited slot.
    std::vector<int32_t> PathSizes(const Key &k) {
        std::vector<int32_t> sizes;
        for (CKeyBuckets *level = me.buckets; level != nullptr;) {
            sizes.push_back(level->slotCount);
            EXPECT_EQ(level->multiKeys, me.buckets->multiKeys) << "children copy the multi-keys flag";
            CKeyPart *occupant = level->Slot(SlotIndex(k, level->slotCount));
            if (occupant == nullptr) break;
            level = occupant->Child();
        }
        return sizes;
    }

    KeyedCollectionData me = {};
};

TEST_F(KeyStoreTest, RepeatedKeyDescendsThroughTheLevelSizesInOrderAdded) {
    me.buckets->multiKeys = 1;
    REALstring s = TheLedger().str("k");
    const Key k = StrKey(s);
    for (uintptr_t i = 1; i <= 13; ++i) ASSERT_NE(Add(k, 100 + i), nullptr) << "entry " << i;
    // 13 entries fill 13 levels; the last one has no child yet, so the walk stops there.
    EXPECT_EQ(PathSizes(k), (std::vector<int32_t>{4000, 15, 14, 13, 12, 11, 10, 9, 8, 7, 15, 14, 13}));
    EXPECT_EQ(AllItems(k), (std::vector<uintptr_t>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113}));
    EXPECT_EQ(TheLedger().refs(s), 13);
    EXPECT_EQ(FoundItem(k), 101u);
    DroppedValues dropped;
    ASSERT_TRUE(RemoveItem(me.buckets, k, &dropped));
    ReleaseDropped(dropped);
    EXPECT_EQ(FoundItem(k), 102u) << "the first is now a placeholder passed over";
    EXPECT_EQ(TheLedger().refs(ObjectHandle(101)), 0);
    EXPECT_EQ(TheLedger().refs(s), 12);
    // Its slot and child stay, so the path is unchanged.
    EXPECT_EQ(PathSizes(k).size(), 13u);
    CKeyPart *top = me.buckets->Slot(SlotIndex(k, kTopTableSlots));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->key, nullptr);
    EXPECT_EQ(top->item, nullptr);
    EXPECT_EQ(top->Kind(), kStringKey);
    EXPECT_NE(top->Child(), nullptr);
    // The list still holds the removed entry here (the store's caller takes it out); drop
    // it so teardown does not meet it.
    EntryListRemoveAt(me.entries, me.count, 0);
}

TEST_F(KeyStoreTest, EqualKeyIsRefusedAnywhereOnThePathWithoutMultiKeys) {
    // 8 and 4008 share top slot 8, so 4008 sits in the 15-slot child below 8.
    ASSERT_NE(Add(ObjKey(8), 1), nullptr);
    ASSERT_NE(Add(ObjKey(4008), 2), nullptr);
    EXPECT_EQ(PathSizes(ObjKey(4008)), (std::vector<int32_t>{4000, 15}));
    EXPECT_EQ(AddValue(me.buckets, ObjKey(4008), ObjectHandle(3)), nullptr);
    EXPECT_EQ(AddValue(me.buckets, ObjKey(8), ObjectHandle(3)), nullptr);
    EXPECT_EQ(TheLedger().refs(ObjectHandle(3)), 0) << "a refused add takes no reference";
    EXPECT_EQ(TheLedger().refs(ObjectHandle(4008)), 1);
    EXPECT_EQ(FoundItem(ObjKey(4008)), 2u);
    // A handle equal to 4008 mod 15 and to 8 mod 4000 goes one level further (14 slots).
    uintptr_t deeper = 8008;
    while (deeper % 15 != 4008 % 15) deeper += 4000;
    ASSERT_NE(Add(ObjKey(deeper), 4), nullptr);
    EXPECT_EQ(PathSizes(ObjKey(deeper)), (std::vector<int32_t>{4000, 15, 14}));
    for (uintptr_t v : {uintptr_t(8), uintptr_t(4008), deeper}) EXPECT_NE(FoundItem(ObjKey(v)), 0u) << v;
}

TEST_F(KeyStoreTest, RemovingTheUpperOfTwoCollidingKeysLeavesAPlaceholder) {
    ASSERT_NE(Add(ObjKey(8), 1), nullptr);
    ASSERT_NE(Add(ObjKey(4008), 2), nullptr);
    CKeyPart *upper = me.buckets->Slot(8);
    DroppedValues dropped;
    ASSERT_TRUE(RemoveEntry(me.buckets, upper, &dropped));
    ReleaseDropped(dropped);
    EntryListRemoveAt(me.entries, me.count, 0);
    EXPECT_EQ(me.buckets->Slot(8), upper) << "an entry with a child keeps its slot";
    EXPECT_EQ(upper->key, nullptr);
    EXPECT_EQ(TheLedger().refs(ObjectHandle(8)), 0);
    EXPECT_EQ(TheLedger().refs(ObjectHandle(1)), 0);
    EXPECT_FALSE(RemoveEntry(me.buckets, upper, &dropped)) << "a placeholder is not an entry any more";
    EXPECT_EQ(FoundItem(ObjKey(8)), 0u);
    EXPECT_EQ(FoundItem(ObjKey(4008)), 2u);
    // The placeholder is never reused: key 8 comes back one level down.
    ASSERT_NE(Add(ObjKey(8), 5), nullptr);
    EXPECT_EQ(me.buckets->Slot(8), upper);
    EXPECT_EQ(FoundItem(ObjKey(8)), 5u);
    EXPECT_EQ(PathSizes(ObjKey(8)), (std::vector<int32_t>{4000, 15}));
}

TEST_F(KeyStoreTest, RemovingTheDeepestEntryClearsOnlyItsOwnSlot) {
    me.buckets->multiKeys = 1;
    const Key k = ObjKey(77);
    CKeyPart *first = Add(k, 1);
    CKeyPart *second = Add(k, 2);
    CKeyPart *third = Add(k, 3);
    ASSERT_TRUE(first && second && third);
    CKeyBuckets *level1 = first->Child();
    CKeyBuckets *level2 = second->Child();
    ASSERT_TRUE(level1 && level2);
    ListRemoveAt(&me, 2);
    EXPECT_EQ(level2->Slot(SlotIndex(k, level2->slotCount)), nullptr);
    EXPECT_EQ(first->Child(), level1);
    EXPECT_EQ(second->Child(), level2) << "the emptied level stays below its entry";
    EXPECT_EQ(level1->Slot(SlotIndex(k, level1->slotCount)), second);
    EXPECT_EQ(AllItems(k), (std::vector<uintptr_t>{1, 2}));
}

TEST_F(KeyStoreTest, ListRemovalTakesExactlyItsOwnEntryAmongEqualKeys) {
    me.buckets->multiKeys = 1;
    REALstring s = TheLedger().str("same");
    const Key k = StrKey(s);
    // Listed in reverse order of adding.
    for (uintptr_t item : {1, 2, 3}) {
        CKeyPart *e = AddValue(me.buckets, k, ObjectHandle(item));
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(EntryListInsert(me.entries, me.count, me.capacity, 0, e));
    }
    EXPECT_EQ(ListFindKey(&me, k), 0);
    ListRemoveAt(&me, 0);  // the third added
    EXPECT_EQ(AllItems(k), (std::vector<uintptr_t>{1, 2}));
    ListRemoveAt(&me, 1);  // the first added: a placeholder now
    EXPECT_EQ(AllItems(k), (std::vector<uintptr_t>{2}));
    EXPECT_EQ(me.count, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(me.entries[0]->item), 2u);
    EXPECT_EQ(TheLedger().refs(s), 1);
}

TEST_F(KeyStoreTest, StringKeysCompareByLengthAndEveryByte) {
    // Both pairs share their top slot. The first pair agrees up to a zero byte; the second
    // has the very same hash and length, so only the bytes tell them apart.
    const std::string pairs[][2] = {
        {std::string("k\0\0\x08", 4), std::string("k\0\0\x1e", 4)},
        {"nxolau", "fxnohm"},
    };
    uintptr_t item = 10;
    for (const auto &pair : pairs) {
        REALstring a = TheLedger().str(pair[0]);
        REALstring b = TheLedger().str(pair[1]);
        const Key ka = StrKey(a), kb = StrKey(b);
        ASSERT_EQ(SlotIndex(ka, kTopTableSlots), SlotIndex(kb, kTopTableSlots));
        ASSERT_NE(Add(ka, ++item), nullptr);
        ASSERT_NE(Add(kb, ++item), nullptr) << "a different key is not refused";
        EXPECT_EQ(FoundItem(ka), item - 1);
        EXPECT_EQ(FoundItem(kb), item);
        EXPECT_EQ(ListFindKey(&me, kb), me.count - 1);
        // The same bytes in another string are the same key.
        REALstring again = TheLedger().str(pair[1]);
        EXPECT_EQ(AddValue(me.buckets, StrKey(again), ObjectHandle(999)), nullptr);
        EXPECT_EQ(FoundItem(StrKey(again)), item);
    }
    // Case matters; a string key never equals an object key.
    REALstring lower = TheLedger().str("abc");
    REALstring upper = TheLedger().str("ABC");
    ASSERT_NE(Add(StrKey(lower), 50), nullptr);
    ASSERT_NE(Add(StrKey(upper), 51), nullptr);
    EXPECT_EQ(FoundItem(ObjKey(reinterpret_cast<uintptr_t>(lower))), 0u);
    EXPECT_EQ(MakeStringKey(nullptr).kind, kNoKey);
    EXPECT_EQ(MakeObjectKey(nullptr).kind, kNoKey);
}

TEST_F(KeyStoreTest, FailedAllocationRefusesAndLeavesTheTableAsItWas) {
    ASSERT_NE(Add(ObjKey(8), 1), nullptr);
    const uint64_t blocks = TheLedger().liveBlocks();
    const struct {
        const char *what;
        uintptr_t key;
        int64_t allowed;  // allocations that succeed before the failing one
    } cases[] = {
        {"entry in a free top slot", 9, 0},
        {"child table below an occupied slot", 4008, 0},
        {"entry in a child table just made", 4008, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TheLedger().failAllocationsAfter(c.allowed);
        EXPECT_EQ(AddValue(me.buckets, ObjKey(c.key), ObjectHandle(2)), nullptr);
        TheLedger().failAllocationsAfter(-1);
        EXPECT_EQ(TheLedger().refs(ObjectHandle(c.key)), 0);
        EXPECT_EQ(TheLedger().refs(ObjectHandle(2)), 0);
        EXPECT_EQ(TheLedger().liveBlocks(), blocks);
        EXPECT_EQ(me.buckets->Slot(8)->Child(), nullptr);
        EXPECT_EQ(me.buckets->Slot(9), nullptr);
    }
    ASSERT_NE(Add(ObjKey(4008), 2), nullptr) << "and the next add with memory works";
}

TEST_F(KeyStoreTest, DestructionReleasesEachLiveValueOnceDepthFirstInSlotOrder) {
    ASSERT_NE(Add(ObjKey(8), 108), nullptr);
    ASSERT_NE(Add(ObjKey(4008), 1108), nullptr);
    ASSERT_NE(Add(ObjKey(9), 109), nullptr);
    REALstring s = TheLedger().str("x");
    ASSERT_NE(Add(StrKey(s), 200), nullptr);
    const int32_t stringSlot = SlotIndex(StrKey(s), kTopTableSlots);
    ASSERT_TRUE(stringSlot > 9 && stringSlot < 3000) << "the string key must sit between slots 9 and 3000";
    ASSERT_NE(Add(ObjKey(3000), 300), nullptr);
    // Key 8 becomes a placeholder (it has a child) and must not be released again.
    DroppedValues dropped;
    ASSERT_TRUE(RemoveItem(me.buckets, ObjKey(8), &dropped));
    ReleaseDropped(dropped);
    EntryListRemoveAt(me.entries, me.count, 0);
    TheLedger().clearReleases();
    StoreClose(&me);
    const std::vector<const void *> expected = {ObjectHandle(1108), ObjectHandle(4008), ObjectHandle(109),
                                                ObjectHandle(9),    ObjectHandle(200),  s,
                                                ObjectHandle(300),  ObjectHandle(3000)};
    EXPECT_EQ(TheLedger().releases(), expected);
}

TEST_F(KeyStoreTest, ReplacingAnItemWithItselfKeepsItsReference) {
    CKeyPart *e = Add(ObjKey(5), 55);
    ASSERT_NE(e, nullptr);
    ReplaceItem(e, ObjectHandle(55));
    EXPECT_EQ(TheLedger().refs(ObjectHandle(55)), 1);
    ReplaceItem(e, ObjectHandle(56));
    EXPECT_EQ(TheLedger().refs(ObjectHandle(55)), 0);
    EXPECT_EQ(TheLedger().refs(ObjectHandle(56)), 1);
    ReplaceItem(e, nullptr);
    EXPECT_EQ(TheLedger().refs(ObjectHandle(56)), 0);
    EXPECT_EQ(e->item, nullptr);
}

TEST_F(KeyStoreTest, ResetKeepsMultiKeysAndGivesEverythingBack) {
    me.buckets->multiKeys = 1;
    for (uintptr_t i = 1; i <= 45; ++i) ASSERT_NE(Add(ObjKey(i % 3 + 1), 100 + i), nullptr);
    me.lastError = -2;
    me.cursor = 7;
    StoreReset(&me);
    ASSERT_NE(me.buckets, nullptr);
    EXPECT_EQ(me.buckets->multiKeys, 1);
    EXPECT_EQ(me.count, 0);
    EXPECT_EQ(me.capacity, 0);
    EXPECT_EQ(me.cursor, 0);
    EXPECT_EQ(me.lastError, 0);
    EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
    ASSERT_NE(Add(ObjKey(1), 1), nullptr);
    EXPECT_NE(Add(ObjKey(1), 2), nullptr);
}

}  // namespace
