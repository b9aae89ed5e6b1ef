// The key index of the top table against a plain model: thousands of keys, so runs in the
// index are long; removals in random order shift whole runs back, and equal keys
// (multi-keys) make the index name the next entry of a key when its first one leaves - for
// strings, an entry whose key is another string with the same bytes. Keys built to share
// one SuperFastHash put thousands of entries on one path of the table, most of them below
// the depth from which the index keeps where a path ends and where its entries sit.
#include "colliding_keys.h"
#include "fake_plugin_layer.h"
#include "keyed/key_store.h"
#include "keyed/store_check.h"
#include "keyed/super_fast_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qnkeyed;

constexpr uint32_t kFloodSeed = 77;
using fakehost::ObjectHandle;
using fakehost::TheLedger;

struct IndexCase {
    const char *name;
    uintptr_t stride;  // object keys at this stride; 0 for string keys
    uint8_t multiKeys;
    bool colliding;  // string keys that all share one SuperFastHash: one path, thousands deep
};

class KeyIndexTest : public ::testing::TestWithParam<IndexCase> {
protected:
    void SetUp() override {
        TheLedger().reset();
        ASSERT_TRUE(StoreOpen(&me, GetParam().multiKeys));
    }
    void TearDown() override {
        StoreClose(&me);
        EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
        EXPECT_EQ(TheLedger().liveBlocks(), 0u);
    }

    Key KeyNumber(size_t i) {
        const IndexCase &c = GetParam();
        if (c.stride == 0) {
            while (strings.size() <= i) strings.push_back(TheLedger().str(KeyText(strings.size())));
            return MakeStringKey(strings[i]);
        }
        return MakeObjectKey(ObjectHandle(0x100000 + c.stride * (i + 1)));
    }
    // Key i again: for strings, a new string with its bytes.
    Key EqualKey(size_t i) {
        if (GetParam().stride != 0) return KeyNumber(i);
        return MakeStringKey(TheLedger().str(KeyText(i)));
    }
    std::string KeyText(size_t i) const {
        if (!GetParam().colliding) return "key " + std::to_string(i);
        static const std::vector<std::string> texts = qntest::CollidingKeys(12, 3);
        return texts.at(i);
    }

    // Every key finds the first of its model's items, or nothing when the model has none.
    void ExpectAgreement(const std::vector<std::deque<uintptr_t>> &model, const char *when) {
        for (size_t i = 0; i < model.size(); ++i) {
            CKeyPart *found = FindItem(me.buckets, KeyNumber(i));
            const uintptr_t item = found == nullptr ? 0 : reinterpret_cast<uintptr_t>(found->item);
            const uintptr_t expected = model[i].empty() ? 0 : model[i].front();
            ASSERT_EQ(item, expected) << "key " << i << " " << when << " (seed " << kSeed << ")";
        }
        std::string why;
        ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why << " " << when;
    }

    static constexpr uint32_t kSeed = 20261218;
    KeyedCollectionData me = {};
    std::vector<REALstring> strings;
};

TEST_P(KeyIndexTest, LookupsFollowAddsAndRemovalsInRandomOrder) {
    constexpr size_t kKeys = 3000;  // the index ends near three quarters full
    const bool multi = GetParam().multiKeys != 0;
    std::mt19937 rng(kSeed);
    std::vector<std::deque<uintptr_t>> model(kKeys);
    uintptr_t nextItem = 0x9000000;
    auto add = [&](size_t i) {
        nextItem += 8;
        const Key k = model[i].empty() ? KeyNumber(i) : EqualKey(i);
        ASSERT_NE(AddValue(me.buckets, k, ObjectHandle(nextItem)), nullptr) << "key " << i;
        ++me.count;
        model[i].push_back(nextItem);
    };
    auto remove = [&](size_t i) {
        DroppedValues dropped = {nullptr, nullptr, kNoKey};
        const bool removed = RemoveItem(me.buckets, KeyNumber(i), &dropped);
        ASSERT_EQ(removed, !model[i].empty()) << "key " << i;
        if (!removed) return;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(dropped.item), model[i].front()) << "key " << i;
        model[i].pop_front();
        --me.count;
        ReleaseDropped(dropped);
    };

    for (size_t i = 0; i < kKeys; ++i) {
        add(i);
        if (multi && i % 3 == 0) add(i);  // a second entry of the key, further down its path
    }
    ExpectAgreement(model, "after the adds");

    std::vector<size_t> order(kKeys);
    for (size_t i = 0; i < kKeys; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t n = 0; n < kKeys * 2 / 3; ++n) {
        remove(order[n]);
        if (n % 150 == 149) ExpectAgreement(model, "during the removals");
    }
    ExpectAgreement(model, "after the removals");

    // Removed keys come back among those still held, into the runs the removals shortened.
    for (size_t n = 0; n < kKeys / 3; ++n) add(order[n]);
    ExpectAgreement(model, "after adding keys again");
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyIndexTest,
                         ::testing::Values(IndexCase{"StringKeys", 0, 0, false},
                                           IndexCase{"EightByteHandles", 8, 0, false},
                                           IndexCase{"SixteenByteHandles", 16, 0, false},
                                           IndexCase{"PageStrideHandles", 4096, 0, false},
                                           IndexCase{"RepeatedStringKeys", 0, 1, false},
                                           IndexCase{"RepeatedSixteenByteHandles", 16, 1, false},
                                           IndexCase{"CollidingStringKeys", 0, 0, true},
                                           IndexCase{"RepeatedCollidingStringKeys", 0, 1, true}),
                         [](const ::testing::TestParamInfo<IndexCase> &info) { return std::string(info.param.name); });

// The check finds what a missed index update would leave: a slot still naming an entry
// that was removed and freed (it must not read the freed entry to say so), and a slot
// whose tag is not its key's, which makes lookups pass over it.
TEST(KeyStoreCheckTest, FindsAPlantedStaleIndexSlot) {
    TheLedger().reset();
    for (const bool freedEntry : {true, false}) {
        SCOPED_TRACE(freedEntry ? "slot of a freed entry" : "slot with a wrong tag");
        KeyedCollectionData me = {};
        ASSERT_TRUE(StoreOpen(&me, 0));
        std::vector<CKeyPart *> entries;
        for (uintptr_t i = 1; i <= 40; ++i) {
            entries.push_back(AddValue(me.buckets, MakeStringKey(TheLedger().str("k" + std::to_string(i))),
                                       ObjectHandle(0x9000000 + 8 * i)));
            ASSERT_NE(entries.back(), nullptr);
            ++me.count;
        }
        std::string why;
        ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;

        KeyIndex *index = me.buckets->index;
        uint32_t at = 0;
        while (SlotEntry(index->slots[at].entry) != entries[7]) ++at;
        const KeyIndexSlot planted = index->slots[at];
        if (freedEntry) {
            DroppedValues dropped = {nullptr, nullptr, kNoKey};
            ASSERT_TRUE(RemoveItem(me.buckets, MakeStringKey(TheLedger().str("k8")), &dropped));
            ReleaseDropped(dropped);
            --me.count;
            ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;
            while (index->slots[at].entry != 0) at = (at + 1) & (index->capacity - 1);
            index->slots[at] = planted;
            ++index->used;
            EXPECT_FALSE(KeyStoreIsConsistent(me, false, &why));
            EXPECT_NE(why.find("not in the table"), std::string::npos) << why;
        } else {
            index->slots[at].entry = planted.entry ^ kStringSlot;  // named as an object key's
            EXPECT_FALSE(KeyStoreIsConsistent(me, false, &why));
            EXPECT_NE(why.find("tag"), std::string::npos) << why;
        }
        index->slots[at] = freedEntry ? KeyIndexSlot{0, 0} : planted;
        if (freedEntry) --index->used;
        ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;
        StoreClose(&me);
    }
    EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
    EXPECT_EQ(TheLedger().liveBlocks(), 0u);
}

// Keys built to share one SuperFastHash share one probe path of the table, as the design
// places them. The index must keep them apart (its own hash of the bytes), and their
// path's deepest level and the levels of its deep entries must be kept, so adds and
// removals do not walk it; the consistency check follows all of it.
TEST(KeyFloodingTest, KeysSharingTheDesignHashStayApartInTheIndex) {
    TheLedger().reset();
    const std::vector<std::string> texts = qntest::CollidingKeys(11, 5);  // 2048 keys
    const uint32_t shared =
        SuperFastHash(reinterpret_cast<const uint8_t *>(texts[0].data()), static_cast<int32_t>(texts[0].size()));
    for (const std::string &text : texts) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
        ASSERT_EQ(SuperFastHash(bytes, static_cast<int32_t>(text.size())), shared);
    }
    KeyedCollectionData me = {};
    ASSERT_TRUE(StoreOpen(&me, 0));
    auto key = [&](size_t i) { return MakeStringKey(TheLedger().str(texts[i])); };
    auto item = [](size_t i) { return ObjectHandle(0x9000000 + 8 * (i + 1)); };
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_NE(AddValue(me.buckets, key(i), item(i)), nullptr) << "key " << i;
        ++me.count;
    }
    EXPECT_EQ(AddValue(me.buckets, key(100), item(0)), nullptr) << "an equal key deep down the path is refused";
    std::string why;
    ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;

    // No run of the index is longer than chance makes it (all 2048 would share one run
    // if the index placed keys by the design's hash).
    const KeyIndex *index = me.buckets->index;
    uint32_t farthest = 0;
    for (uint32_t i = 0; i < index->capacity; ++i) {
        const KeyIndexSlot &slot = index->At(i);
        if (slot.entry == 0) continue;
        farthest = std::max(farthest, (i - qnprobe::FibonacciHome(slot.match, index->shift)) & index->Mask());
    }
    EXPECT_LT(farthest, 64u);

    // Half of them out in random order, from anywhere on the path, then back.
    std::mt19937 rng(kFloodSeed);
    std::vector<size_t> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    order.resize(texts.size() / 2);
    for (size_t i : order) {
        DroppedValues dropped = {nullptr, nullptr, kNoKey};
        ASSERT_TRUE(RemoveItem(me.buckets, key(i), &dropped)) << "key " << i << " seed " << kFloodSeed;
        EXPECT_EQ(dropped.item, item(i));
        ReleaseDropped(dropped);
        --me.count;
    }
    ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool removed = std::find(order.begin(), order.end(), i) != order.end();
        CKeyPart *found = FindItem(me.buckets, key(i));
        ASSERT_EQ(found != nullptr, !removed) << "key " << i;
        if (found != nullptr) {
            EXPECT_EQ(found->item, item(i));
        }
    }
    for (size_t i : order) {
        ASSERT_NE(AddValue(me.buckets, key(i), item(i)), nullptr);
        ++me.count;
    }
    ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;
    StoreClose(&me);
    EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
    EXPECT_EQ(TheLedger().liveBlocks(), 0u);
}

// Keys 8 + 12000 m share the top slot and the slot below it, then take the seven even slots
// of the 14-slot level under those: that level grows, and may move, as they arrive. Every
// entry's record of its level and every slot's level below must follow, or a removal (by
// key through the index, or of exactly an entry) lands in the wrong block. A planted stale
// record is what the store check must name.
TEST(KeyStoreLevelTest, EntriesOfAGrowingLevelStayRemovableByKeyAndByEntry) {
    TheLedger().reset();
    KeyedCollectionData me = {};
    ASSERT_TRUE(StoreOpen(&me, 0));
    std::string why;
    std::vector<CKeyPart *> entries;
    for (uintptr_t m = 0; m < 9; ++m) {
        entries.push_back(AddValue(me.buckets, MakeObjectKey(ObjectHandle(8 + 12000 * m)), ObjectHandle(0x100 + m)));
        ASSERT_NE(entries.back(), nullptr) << m;
        ++me.count;
        ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why << " after key " << m;
    }
    CKeyBuckets *grown = entries[8]->Level();
    ASSERT_EQ(grown->slotCount, 14);
    ASSERT_EQ(grown->Stored(), 7) << "keys 2..8 fill the seven slots they can reach";
    EXPECT_EQ(grown->capacity, 7);

    CKeyBuckets *right = entries[5]->Level();
    entries[5]->SetLevel(me.buckets);
    EXPECT_FALSE(KeyStoreIsConsistent(me, false, &why));
    EXPECT_NE(why.find("another level"), std::string::npos) << why;
    entries[5]->SetLevel(right);

    const uintptr_t order[] = {5, 0, 8, 2, 7, 1, 3, 6, 4};
    bool byKey = true;
    for (const uintptr_t m : order) {
        SCOPED_TRACE(m);
        DroppedValues dropped = {nullptr, nullptr, kNoKey};
        const Key k = MakeObjectKey(ObjectHandle(8 + 12000 * m));
        ASSERT_TRUE(byKey ? RemoveItem(me.buckets, k, &dropped) : RemoveEntry(me.buckets, entries[m], &dropped));
        EXPECT_EQ(dropped.item, ObjectHandle(0x100 + m));
        ReleaseDropped(dropped);
        --me.count;
        byKey = !byKey;
        ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;
        EXPECT_EQ(FindItem(me.buckets, k), nullptr);
    }
    StoreClose(&me);
    EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
    EXPECT_EQ(TheLedger().liveBlocks(), 0u);
}

// Keys sharing one path, removed from anywhere on it and added back at its end over and
// over: the store's blocks must settle. Above the tenth level a removed entry with
// entries below stays as a placeholder for good, so at most ten per key can pile up;
// below it nothing may be left behind (each cycle would otherwise keep an entry and a
// level), and the check finds what a splice that went wrong would leave.
TEST(KeyFloodingTest, ChurnOnASharedPathLeavesNothingBehind) {
    TheLedger().reset();
    const std::vector<std::string> texts = qntest::CollidingKeys(6, 9);  // 64 keys
    for (const uint8_t multi : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(multi != 0 ? "multi-keys" : "single keys");
        KeyedCollectionData me = {};
        ASSERT_TRUE(StoreOpen(&me, multi));
        std::vector<REALstring> strings;
        for (const std::string &text : texts) strings.push_back(TheLedger().str(text));
        auto add = [&](size_t i) {
            ASSERT_NE(AddValue(me.buckets, MakeStringKey(strings[i]), ObjectHandle(0x9000000 + 8 * (i + 1))), nullptr);
            ++me.count;
        };
        for (size_t i = 0; i < texts.size(); ++i) add(i);
        if (multi != 0) {
            for (size_t i = 0; i < texts.size(); i += 4) add(i);
        }
        const uint64_t filled = TheLedger().liveBlocks();
        std::mt19937 rng(kFloodSeed);
        std::string why;
        for (int cycle = 0; cycle < 4000; ++cycle) {
            const size_t i = rng() % texts.size();
            DroppedValues dropped = {nullptr, nullptr, kNoKey};
            ASSERT_TRUE(RemoveItem(me.buckets, MakeStringKey(strings[i]), &dropped)) << "cycle " << cycle;
            ReleaseDropped(dropped);
            --me.count;
            add(i);
            if (cycle % 500 == 0) {
                ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why << " cycle " << cycle;
            }
        }
        ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;
        // Ten placeholders at most, each with the level it keeps, and index room once.
        EXPECT_LE(TheLedger().liveBlocks(), filled + 2 * kDeepFrom + 4) << "seed " << kFloodSeed;
        StoreClose(&me);
    }
    EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
    EXPECT_EQ(TheLedger().liveBlocks(), 0u);
}

// What the check must find in a deep path: a placeholder left in it, and a kept end that
// is not where the path ends (an empty level that is no end is what a splice that did not
// move the end leaves).
TEST(KeyStoreCheckTest, FindsAPlantedFaultInADeepPath) {
    TheLedger().reset();
    const std::vector<std::string> texts = qntest::CollidingKeys(5, 9);  // 32 keys, depths 0 to 31
    KeyedCollectionData me = {};
    ASSERT_TRUE(StoreOpen(&me, 0));
    auto key = [&](size_t i) { return MakeStringKey(TheLedger().str(texts[i])); };
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_NE(AddValue(me.buckets, key(i), ObjectHandle(0x9000000 + 8 * (i + 1))), nullptr);
        ++me.count;
    }
    DroppedValues dropped = {nullptr, nullptr, kNoKey};
    ASSERT_TRUE(RemoveItem(me.buckets, key(31), &dropped));  // the end's entry: its level stays, empty
    ReleaseDropped(dropped);
    --me.count;
    std::string why;
    ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;

    KeyIndex *index = me.buckets->index;
    ASSERT_EQ(index->deepPaths.used, 1u);
    DeepPathSlot *path = nullptr;
    for (uint32_t i = 0; i < index->deepPaths.capacity; ++i) {
        if (index->deepPaths.slots[i].residue != 0) path = &index->deepPaths.slots[i];
    }
    CKeyBuckets *end = path->tail;
    CKeyPart *deep = FindItem(me.buckets, key(20));
    path->tail = deep->Child();
    EXPECT_FALSE(KeyStoreIsConsistent(me, false, &why));
    EXPECT_NE(why.find("is not its path's end"), std::string::npos) << why;
    path->tail = end;
    ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;

    // The mark that tells a removal to splice: keys 9 and 10 sit at depths 9 and 10, the
    // last level above the tenth and the first at it.
    for (size_t i : {size_t{9}, size_t{10}}) {
        CKeyBuckets *level = FindItem(me.buckets, key(i))->Level();
        const int16_t mark = level->deep;
        EXPECT_EQ(mark, i >= static_cast<size_t>(kDeepFrom) ? 1 : 0) << "key " << i;
        level->deep = static_cast<int16_t>(1 - mark);
        EXPECT_FALSE(KeyStoreIsConsistent(me, false, &why)) << "key " << i;
        EXPECT_NE(why.find("marked deep or not"), std::string::npos) << why;
        level->deep = mark;
    }
    ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;

    // key 20 made a placeholder in place, as an entry above the tenth level would be (the
    // walk of the table finds it before the index is looked at).
    dropped = {deep->item, deep->key, deep->Kind()};
    deep->item = nullptr;
    deep->key = nullptr;
    EXPECT_FALSE(KeyStoreIsConsistent(me, false, &why));
    EXPECT_NE(why.find("left in a deep path"), std::string::npos) << why;
    ReleaseDropped(dropped);
    StoreClose(&me);
    EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
    EXPECT_EQ(TheLedger().liveBlocks(), 0u);
}

struct RingPolicy {
    typedef EqualKeySlot Slot;
    static bool Empty(const Slot &slot) { return slot.entry == 0; }
    static uint32_t Home(const Slot &slot, uint8_t shift) { return qnprobe::FibonacciHome(slot.entry, shift); }
    static Slot Resized(const Slot &slot, uint8_t) { return slot; }
};

// With multi-keys, the ring of a key's entries is what removals hand the index and what
// FindAll follows: the check must find a ring out of path order and an entry left out.
TEST(KeyStoreCheckTest, FindsAPlantedFaultInARingOfEqualKeys) {
    TheLedger().reset();
    const std::vector<std::string> texts = qntest::CollidingKeys(2, 9);  // 4 keys, one path
    for (const bool dropRecord : {false, true}) {
        SCOPED_TRACE(dropRecord ? "record dropped" : "ring out of order");
        KeyedCollectionData me = {};
        ASSERT_TRUE(StoreOpen(&me, 1));
        auto key = [&](size_t i) { return MakeStringKey(TheLedger().str(texts[i])); };
        std::vector<CKeyPart *> sameKey;
        for (size_t copy = 0; copy < 3; ++copy) {
            for (size_t i = 0; i < texts.size(); ++i) {
                CKeyPart *entry = AddValue(me.buckets, key(i), ObjectHandle(0x9000000 + 8 * (4 * copy + i + 1)));
                ASSERT_NE(entry, nullptr);
                ++me.count;
                if (i == 1) sameKey.push_back(entry);
            }
        }
        std::vector<CKeyPart *> visited;
        FindAll(me.buckets, key(1), [&](CKeyPart *entry) { visited.push_back(entry); });
        EXPECT_EQ(visited, sameKey);
        std::string why;
        ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;

        qnprobe::ProbeIndex<EqualKeySlot> &rings = me.buckets->index->equalKeys;
        EqualKeySlot *first = nullptr;
        for (uint32_t i = 0; i < rings.capacity; ++i) {
            if (rings.slots[i].entry == reinterpret_cast<uintptr_t>(sameKey[0])) first = &rings.slots[i];
        }
        ASSERT_NE(first, nullptr);
        const EqualKeySlot kept = *first;
        if (dropRecord) {
            // Erased as the store erases, so the rest of the index stays whole.
            qnprobe::EraseAt<RingPolicy>(rings, static_cast<uint32_t>(first - rings.slots));
            EXPECT_FALSE(KeyStoreIsConsistent(me, false, &why));
            EXPECT_NE(why.find("no ring record"), std::string::npos) << why;
            qnprobe::Insert<RingPolicy>(rings, kept);
        } else {
            std::swap(first->next, first->prev);
            EXPECT_FALSE(KeyStoreIsConsistent(me, false, &why));
            EXPECT_NE(why.find("not its key's entries in path order"), std::string::npos) << why;
            *first = kept;
        }
        ASSERT_TRUE(KeyStoreIsConsistent(me, false, &why)) << why;
        StoreClose(&me);
    }
    EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
    EXPECT_EQ(TheLedger().liveBlocks(), 0u);
}

}  // namespace
