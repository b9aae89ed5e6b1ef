// AVLTree through the host: the string comparison by version, the three comparer kinds, entries
// and their references, and handing keys and values to addable containers.
#include "avltree_fixture.h"
#include "registration.h"

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace qntest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Registration ---------------------------------------------------------------------------

// The string comparison is chosen at load with the version test of the method counts.
TEST_F(AVLTreeTest, BindsTheStringComparisonByHostVersion) {
    for (const qntest::VersionThreshold &t : qntest::kVersionThresholds) {
        if (!t.supported) continue;
        SCOPED_TRACE("host version " + std::to_string(t.version));
        Host &h = Load(t.version);
        Obj tree = h.create("AVLTree");
        h.call<void>(tree, kAdd, h.variantString("a"), nullptr);
        h.call<void>(tree, kAdd, h.variantString("b"), nullptr);
        EXPECT_EQ(Count(tree), 2);
        EXPECT_EQ(h.callCount("StrComp") > 0, t.extended);
        EXPECT_EQ(h.callCount("StringStrCompare") > 0, !t.extended);
    }
}

// ---- Comparer kinds ---------------------------------------------------------------------------

TEST_F(AVLTreeTest, ConstructorChoosesIntegerOrStringOrder) {
    Load();
    struct Case {
        const char *name;
        std::function<Obj()> make;
        std::vector<std::string> ascending;
    };
    const std::vector<std::string> stringOrder = {"Integer 10", "Integer 2"};
    const std::vector<std::string> integerOrder = {"Integer 2", "Integer 10"};
    const Case cases[] = {
        {"Constructor()", [&] { return h().create("AVLTree"); }, stringOrder},
        {"IntegerCompareProc", [&] { return h().create("AVLTree", kIntCtor, 0); }, integerOrder},
        {"StringCompareProc", [&] { return h().create("AVLTree", kIntCtor, 1); }, stringOrder},
        {"-5", [&] { return h().create("AVLTree", kIntCtor, -5); }, stringOrder},
        {"7", [&] { return h().create("AVLTree", kIntCtor, 7); }, stringOrder},
        {"nil comparer", [&] { return h().create("AVLTree", kCmpCtor, nullptr); }, stringOrder},
        {"comparer without Compare", [&] { return h().create("AVLTree", kCmpCtor, h().object("NotAComparer").make()); },
         stringOrder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Obj tree = c.make();
        ASSERT_TRUE(tree);
        Obj two = h().variantInt(2), ten = h().variantInt(10);
        h().call<void>(tree, kAdd, two, nullptr);
        h().call<void>(tree, kAdd, ten, nullptr);
        EXPECT_EQ(Count(tree), 2);
        EXPECT_EQ(Keys(tree), c.ascending);
    }
}

TEST_F(AVLTreeTest, StringOrderIsTheHostsTextOrder) {
    Load();
    Obj tree = h().create("AVLTree");
    for (const char *k : {"b", "B", "a", "C"}) h().call<void>(tree, kAdd, h().variantString(k), nullptr);
    // Mode 1 folds case first; byte order would put "B" and "C" before "a".
    EXPECT_THAT(Keys(tree), ElementsAre("String \"a\"", "String \"B\"", "String \"b\"", "String \"C\""));
    // Mixed kinds compare by their string form.
    EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantString("C")));
    EXPECT_FALSE(h().call<bool>(tree, kExists, h().variantInt(2)));
}

TEST_F(AVLTreeTest, ApplicationComparerOrdersAndIsAskedWithTheNewKeyFirst) {
    Load();
    std::vector<std::pair<int32_t, int32_t>> calls;
    Obj cmp = h().object("Descending").method(kCompare, [&](REALobject a, REALobject b) -> int32_t {
        calls.push_back({IntOf(a), IntOf(b)});
        return IntOf(a) > IntOf(b) ? -1 : IntOf(a) < IntOf(b) ? 1 : 0;
    });
    Obj tree = h().create("AVLTree", kCmpCtor, cmp);
    EXPECT_EQ(h().refs(cmp), 2);  // the test's and the tree's
    for (int32_t k : {5, 9, 1}) h().call<void>(tree, kAdd, h().variantInt(k), nullptr);
    EXPECT_THAT(Keys(tree), ElementsAre("Integer 9", "Integer 5", "Integer 1"));
    calls.clear();
    EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantInt(9)));
    EXPECT_THAT(calls, ElementsAre(std::make_pair(9, 5), std::make_pair(9, 9)));
    // Added and removed keys are asked about first too, one call per level.
    calls.clear();
    h().call<void>(tree, kAdd, h().variantInt(7), nullptr);
    EXPECT_THAT(calls, ElementsAre(std::make_pair(7, 5), std::make_pair(7, 9)));
    calls.clear();
    h().call<void>(tree, kRemove, h().variantInt(9));
    EXPECT_THAT(calls, ElementsAre(std::make_pair(9, 5), std::make_pair(9, 9)));
    EXPECT_THAT(Keys(tree), ElementsAre("Integer 7", "Integer 5", "Integer 1"));
    EXPECT_EQ(h().callCount("StrComp"), 0u);
    EXPECT_EQ(h().callCount("REALGetPropValueInt"), 0u);
}

TEST_F(AVLTreeTest, ComparerAnsweringTwoForGreaterMakesGreaterKeysEqual) {
    Load();
    Obj cmp = IntComparer(2);
    Obj tree = h().create("AVLTree", kCmpCtor, cmp);
    Obj five = h().variantInt(5), nine = h().variantInt(9), one = h().variantInt(1), value = h().object().make();
    h().call<void>(tree, kAdd, five, nullptr);
    h().call<void>(tree, kAdd, nine, value);
    EXPECT_EQ(Count(tree), 1);      // refused: 9 "equals" 5
    EXPECT_EQ(h().refs(value), 1);  // and left nothing behind
    EXPECT_TRUE(h().call<bool>(tree, kExists, nine));
    h().call<void>(tree, kAdd, one, nullptr);  // less still works
    EXPECT_EQ(Count(tree), 2);
    EXPECT_THAT(Keys(tree), ElementsAre("Integer 1", "Integer 5"));
}

// A key whose integer value cannot be read sorts as the integer 0.
TEST_F(AVLTreeTest, UnreadableIntegerKeysCountAsZero) {
    Load();
    Obj tree = IntegerTree();
    Obj zero = h().variantInt(0), payload = h().object().make();
    h().call<void>(tree, kAdd, zero, payload);
    Obj holder = h().object("Holder").make();
    struct Case {
        const char *name;
        Obj key;
    };
    const Case cases[] = {
        {"nil", Obj()}, {"variant holding an object", h().variantObject(holder)}, {"plain object", holder}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(h().call<bool>(tree, kExists, c.key));
        EXPECT_EQ(h().call<Obj>(tree, kItem, c.key).get(), payload.get());
        h().call<void>(tree, kAdd, c.key, nullptr);
        EXPECT_EQ(Count(tree), 1);
    }
    h().call<void>(tree, kAdd, h().variantInt(-1), nullptr);
    h().call<void>(tree, kAdd, h().variantString("7"), nullptr);  // a string with an integer value
    EXPECT_THAT(Keys(tree), ElementsAre("Integer -1", "Integer 0", "String \"7\""));
}

// Each stored key's integer value is read once, the first time its entry is compared, and a
// search reads the sought key's value once, however deep the search goes.
TEST_F(AVLTreeTest, IntegerKeysAreReadOncePerKey) {
    Load();
    Obj tree = IntegerTree();
    std::vector<Obj> keys;
    for (int32_t k = 0; k < 64; ++k) {
        keys.push_back(h().variantInt((k * 37) % 64));
        h().call<void>(tree, kAdd, keys.back(), nullptr);
    }
    EXPECT_EQ(h().callCount("REALGetPropValueInt"), 64u) << "each key read once";
    for (int32_t k = 0; k < 64; ++k) EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantInt(k)));
    EXPECT_EQ(h().callCount("REALGetPropValueInt"), 64u + 64u) << "one read per search";
    // Removals move entries between nodes; every value read stays with its key.
    for (int32_t k = 0; k < 64; k += 2) h().call<void>(tree, kRemove, h().variantInt(k));
    std::vector<std::string> odd;
    for (int32_t k = 1; k < 64; k += 2) {
        odd.push_back("Integer " + std::to_string(k));
        EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantInt(k))) << k;
        EXPECT_FALSE(h().call<bool>(tree, kExists, h().variantInt(k - 1))) << k - 1;
    }
    EXPECT_EQ(Keys(tree), odd);
}

// A constructor method run again on a tree that holds entries switches the order the
// searches use (the tree is not sorted again: these keys order alike both ways); a key's
// kept text or value follows its entry through removals whichever order made it.
TEST_F(AVLTreeTest, ConstructorRunAgainSwitchesBetweenKeptTextsAndValues) {
    Load();
    Obj tree = h().create("AVLTree");
    for (int32_t k : {5, 2, 8, 1, 3, 7, 9}) h().call<void>(tree, kAdd, h().variantInt(k), nullptr);  // texts made
    h().call<void>(tree, kIntCtor, 0);
    EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantInt(9)));
    h().call<void>(tree, kRemove, h().variantInt(5));  // the root: its predecessor's entry moves up
    h().call<void>(tree, kAdd, h().variantInt(4), nullptr);
    h().call<void>(tree, kIntCtor, 1);
    h().call<void>(tree, kRemove, h().variantInt(8));
    for (int32_t k : {1, 2, 3, 4, 7, 9}) EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantInt(k))) << k;
    for (int32_t k : {5, 8}) EXPECT_FALSE(h().call<bool>(tree, kExists, h().variantInt(k))) << k;
    h().call<void>(tree, kIntCtor, 0);
    h().call<void>(tree, kRemove, h().variantInt(4));
    h().call<void>(tree, kRemove, h().variantInt(2));
    EXPECT_THAT(Keys(tree), ElementsAre("Integer 1", "Integer 3", "Integer 7", "Integer 9"));
}

// A search converts the sought key, then the stored one, and releases only the sought
// key's string when it ends (the stored key's string stays with its entry); the
// destructor lets the entries go (value before key) and the comparer last.
TEST_F(AVLTreeTest, ReleaseOrderOfComparisonStringsAndOfADestroyedTree) {
    Load();
    auto stories = [&] {
        std::vector<std::string> out;
        for (const Host::Release &r : h().releases()) out.push_back(h().story(r.handle));
        return out;
    };
    Obj tree = h().create("AVLTree");
    Obj stored = h().variantString("b");
    h().call<void>(tree, kAdd, stored, nullptr);
    Obj sought = h().variantString("a");
    h().recordReleases(true);
    EXPECT_FALSE(h().call<bool>(tree, kExists, sought));
    const std::vector<std::string> strings = stories();
    ASSERT_EQ(strings.size(), 1u);
    EXPECT_NE(strings[0].find("\"a\""), std::string::npos) << strings[0];
    EXPECT_EQ(h().callCount("variantToString"), 2u);
    EXPECT_FALSE(h().call<bool>(tree, kExists, sought));
    EXPECT_EQ(h().callCount("variantToString"), 3u) << "the stored key is converted once";

    Obj cmp = IntComparer();
    Obj byComparer = h().create("AVLTree", kCmpCtor, cmp);
    Obj key = h().variantInt(1), value = h().object().make();
    h().call<void>(byComparer, kAdd, key, value);
    h().clearReleases();
    byComparer.reset();
    std::vector<const void *> order;
    for (const Host::Release &r : h().releases()) {
        if (r.handle == value.get() || r.handle == key.get() || r.handle == cmp.get()) order.push_back(r.handle);
    }
    EXPECT_EQ(order, (std::vector<const void *>{value.get(), key.get(), cmp.get()}));
    h().recordReleases(false);
}

// ---- Entries and their references ----------------------------------------------------------

TEST_F(AVLTreeTest, AddRefusesPresentKeysWhileItemReplaces) {
    Load();
    Obj tree = IntegerTree();
    Obj key = h().variantInt(4), first = h().object().make(), second = h().object().make();
    h().call<void>(tree, kAdd, key, first);
    EXPECT_EQ(h().refs(key), 2);
    EXPECT_EQ(h().refs(first), 2);

    Obj sameKey = h().variantInt(4);
    h().call<void>(tree, kAdd, sameKey, second);  // refused: nothing held
    EXPECT_EQ(Count(tree), 1);
    EXPECT_EQ(h().refs(sameKey), 1);
    EXPECT_EQ(h().refs(second), 1);
    EXPECT_EQ(h().call<Obj>(tree, kItem, key).get(), first.get());

    h().assign(tree, kItem, sameKey, second);  // replaces the value, keeps the stored key
    EXPECT_EQ(Count(tree), 1);
    EXPECT_EQ(h().refs(first), 1);
    EXPECT_EQ(h().refs(second), 2);
    EXPECT_EQ(h().refs(key), 2);
    EXPECT_EQ(h().refs(sameKey), 1);
    Obj got = h().call<Obj>(tree, kItem, key);
    EXPECT_EQ(got.get(), second.get());
    EXPECT_EQ(h().refs(second), 3);  // the getter's result carries one reference

    h().assign(tree, kItem, sameKey, second);  // the value already stored
    EXPECT_EQ(h().refs(second), 3);

    Obj other = h().variantInt(8);
    h().assign(tree, kItem, other, first);  // absent key: added as Add would
    EXPECT_EQ(Count(tree), 2);
    EXPECT_EQ(h().refs(other), 2);
    EXPECT_EQ(h().refs(first), 2);
}

TEST_F(AVLTreeTest, ItemIsNilForAbsentKeysAndNilValuesExistsTellsThemApart) {
    Load();
    Obj tree = IntegerTree();
    h().call<void>(tree, kAdd, h().variantInt(1), nullptr);
    EXPECT_FALSE(h().call<Obj>(tree, kItem, h().variantInt(1)));
    EXPECT_FALSE(h().call<Obj>(tree, kItem, h().variantInt(2)));
    EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantInt(1)));
    EXPECT_FALSE(h().call<bool>(tree, kExists, h().variantInt(2)));
}

TEST_F(AVLTreeTest, RemoveReleasesOneEntryAndIgnoresAbsentKeys) {
    Load();
    Obj tree = IntegerTree();
    Obj shared = h().object().make();
    Obj a = h().variantInt(1), b = h().variantInt(2);
    h().call<void>(tree, kAdd, a, shared);
    h().call<void>(tree, kAdd, b, shared);
    EXPECT_EQ(h().refs(shared), 3);  // one per key it is stored under

    h().call<void>(tree, kRemove, h().variantInt(3));
    EXPECT_EQ(Count(tree), 2);
    h().call<void>(tree, kRemove, h().variantInt(1));
    EXPECT_EQ(Count(tree), 1);
    EXPECT_EQ(h().refs(shared), 2);
    EXPECT_EQ(h().refs(a), 1);
    EXPECT_EQ(h().refs(b), 2);
    EXPECT_FALSE(h().call<bool>(tree, kExists, a));
    h().call<void>(tree, kRemove, b);
    EXPECT_EQ(Count(tree), 0);
    EXPECT_EQ(h().refs(shared), 1);
}

TEST_F(AVLTreeTest, ClearEmptiesButKeepsTheComparer) {
    Load();
    Obj cmp = IntComparer();
    Obj tree = h().create("AVLTree", kCmpCtor, cmp);
    Obj value = h().object().make();
    for (int32_t k : {3, 1, 2}) h().call<void>(tree, kAdd, h().variantInt(k), value);
    EXPECT_EQ(h().refs(value), 4);
    h().call<void>(tree, kClear);
    EXPECT_EQ(Count(tree), 0);
    EXPECT_EQ(h().refs(value), 1);
    EXPECT_EQ(h().refs(cmp), 2);
    for (int32_t k : {20, 3}) h().call<void>(tree, kAdd, h().variantInt(k), nullptr);
    EXPECT_THAT(Keys(tree), ElementsAre("Integer 3", "Integer 20"));  // still the integer order
}

TEST_F(AVLTreeTest, DestroyingAFullTreeReleasesKeysValuesAndComparer) {
    Load();
    Obj cmp = IntComparer();
    std::vector<Obj> keys, values;
    Obj tree = h().create("AVLTree", kCmpCtor, cmp);
    for (int32_t k = 0; k < 50; ++k) {
        keys.push_back(h().variantInt(k * 7 % 50));
        values.push_back(h().object().make());
        h().call<void>(tree, kAdd, keys.back(), values.back());
    }
    EXPECT_EQ(Count(tree), 50);
    REALobject handle = tree.get();
    tree.reset();
    EXPECT_TRUE(h().isFreed(handle));
    EXPECT_EQ(h().refs(cmp), 1);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(h().refs(keys[i]), 1);
        EXPECT_EQ(h().refs(values[i]), 1);
    }
}

TEST_F(AVLTreeTest, FailedAllocationAddsNothing) {
    Load();
    Obj tree = IntegerTree();
    Obj key = h().variantInt(1), value = h().object().make();
    h().failAllocationsAfter(0);
    h().call<void>(tree, kAdd, key, value);
    h().assign(tree, kItem, key, value);
    h().failAllocationsAfter(-1);
    EXPECT_EQ(Count(tree), 0);
    EXPECT_EQ(h().refs(key), 1);
    EXPECT_EQ(h().refs(value), 1);
    h().call<void>(tree, kAdd, key, value);
    EXPECT_EQ(Count(tree), 1);
}

// ---- Handing out keys and values ------------------------------------------------------------

TEST_F(AVLTreeTest, GetKeysAndGetValuesFollowKeyOrderBothWays) {
    Load();
    Obj tree = IntegerTree();
    std::map<int32_t, Obj> values;
    for (int32_t k : {2, 3, 1}) {
        values[k] = h().object().make();
        h().call<void>(tree, kAdd, h().variantInt(k), values[k]);
    }
    EXPECT_THAT(Values(tree, false), ElementsAre(values[1].get(), values[2].get(), values[3].get()));
    EXPECT_THAT(Values(tree, true), ElementsAre(values[3].get(), values[2].get(), values[1].get()));
    EXPECT_THAT(Keys(tree, false), ElementsAre("Integer 1", "Integer 2", "Integer 3"));
    EXPECT_THAT(Keys(tree, true), ElementsAre("Integer 3", "Integer 2", "Integer 1"));

    // backwards is read from the low byte of its slot.
    const auto getValues = h().bind<void(Obj, bool)>("AVLTree", kGetValues).entry();
    ASSERT_TRUE(getValues);
    for (RBBoolean backwards : {0x100, 0x101}) {
        SCOPED_TRACE(backwards);
        std::vector<REALobject> seen;
        Obj sink = h().object("ValueSink").method("Add(item as Object)", [&](REALobject v) { seen.push_back(v); });
        getValues(tree, sink, backwards);
        EXPECT_EQ(seen.front(), values[backwards == 0x100 ? 1 : 3].get());
    }

    // The container is held for the walk and let go after it.
    Obj sink;
    int32_t refsDuringWalk = 0;
    sink = h().object("Sink").method("Add(item as Object)", [&](REALobject) { refsDuringWalk = h().refs(sink); });
    h().call<void>(tree, kGetValues, sink, false);
    EXPECT_EQ(refsDuringWalk, 2);
    EXPECT_EQ(h().refs(sink), 1);
}

TEST_F(AVLTreeTest, ContainersThatCannotTakeItemsAreLeftAlone) {
    Load();
    Obj tree = IntegerTree();
    EXPECT_THAT(Keys(tree), IsEmpty());  // empty tree: Add is never called
    EXPECT_THAT(Values(tree, true), IsEmpty());
    h().call<void>(tree, kAdd, h().variantInt(1), nullptr);
    h().call<void>(tree, kGetKeys, nullptr, false);
    h().call<void>(tree, kGetValues, nullptr, true);
    // A container offering only the other Add is not called through a missing entry.
    int calls = 0;
    Obj objectsOnly = h().object("ObjectsOnly").method("Add(item as Object)", [&](REALobject) { ++calls; });
    Obj variantsOnly = h().object("VariantsOnly").method("Add(item as Variant)", [&](REALobject) { ++calls; });
    h().call<void>(tree, kGetKeys, objectsOnly, false);
    h().call<void>(tree, kGetValues, variantsOnly, false);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(h().refs(objectsOnly), 1);
    EXPECT_EQ(h().refs(variantsOnly), 1);
}

// ---- Application code calling back into the tree ------------------------------------------

// An application comparer, or the Add of a GetKeys / GetValues container, may call back
// into the tree that is running it. The running search, insertion, removal or walk holds
// nodes of its path, so nothing may add, free or move nodes under it: Add (also through
// an Item assignment to an absent key) is refused, Remove and Clear do nothing. Reads
// work as usual.
TEST_F(AVLTreeTest, ApplicationCodeInsideAnOperationCannotChangeTheTreeUnderIt) {
    Load();
    const std::vector<int32_t> stored = {10, 20, 30, 40, 50, 60, 70};
    REALobject tree = nullptr;  // the tree being meddled with
    bool armed = false;
    int meddled = 0;
    Obj extra = h().object().make();
    // Every change the tree offers, then reads; the changes must leave it as it was.
    auto meddle = [&] {
        if (!armed) return;
        armed = false;  // the reads below run the comparer too
        ++meddled;
        const int32_t before = Count(tree);
        for (int32_t k : stored) h().call<void>(tree, kRemove, h().variantInt(k));
        h().call<void>(tree, kClear);
        h().call<void>(tree, kAdd, h().variantInt(15), extra);
        h().assign(tree, kItem, h().variantInt(25), extra);
        EXPECT_EQ(Count(tree), before);
        EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantInt(10)));
        EXPECT_FALSE(h().call<bool>(tree, kExists, h().variantInt(15)));
        armed = true;
    };
    Obj cmp = h().object("Meddler").method(kCompare, [&](REALobject a, REALobject b) -> int32_t {
        meddle();
        const int32_t x = IntOf(a), y = IntOf(b);
        return x < y ? -1 : x > y ? 1 : 0;
    });
    Obj keySink = h().object("MeddlingKeySink").method("Add(item as Variant)", [&](REALobject) { meddle(); });
    Obj valueSink = h().object("MeddlingValueSink").method("Add(item as Object)", [&](REALobject) { meddle(); });

    struct Case {
        const char *name;
        std::function<void(REALobject)> run;
        int32_t added, removed;  // the outer operation's own change to the stored keys
    };
    const Case cases[] = {
        {"Add of a new key", [&](REALobject t) { h().call<void>(t, kAdd, h().variantInt(35), nullptr); }, 35, 0},
        {"Add of a stored key", [&](REALobject t) { h().call<void>(t, kAdd, h().variantInt(40), nullptr); }, 0, 0},
        {"Remove", [&](REALobject t) { h().call<void>(t, kRemove, h().variantInt(40)); }, 0, 40},
        {"Remove of an inner node", [&](REALobject t) { h().call<void>(t, kRemove, h().variantInt(20)); }, 0, 20},
        {"Remove of an absent key", [&](REALobject t) { h().call<void>(t, kRemove, h().variantInt(45)); }, 0, 0},
        {"Exists", [&](REALobject t) { EXPECT_TRUE(h().call<bool>(t, kExists, h().variantInt(70))); }, 0, 0},
        {"Item", [&](REALobject t) { EXPECT_TRUE(h().call<Obj>(t, kItem, h().variantInt(30))); }, 0, 0},
        {"Item assignment to an absent key", [&](REALobject t) { h().assign(t, kItem, h().variantInt(35), nullptr); },
         35, 0},
        {"GetKeys", [&](REALobject t) { h().call<void>(t, kGetKeys, keySink, false); }, 0, 0},
        {"GetKeys backwards", [&](REALobject t) { h().call<void>(t, kGetKeys, keySink, true); }, 0, 0},
        {"GetValues", [&](REALobject t) { h().call<void>(t, kGetValues, valueSink, false); }, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Obj t = h().create("AVLTree", kCmpCtor, cmp);
        tree = t.get();
        std::vector<Obj> values;
        for (int32_t k : stored) {
            values.push_back(h().object().make());
            h().call<void>(t, kAdd, h().variantInt(k), values.back());
        }
        meddled = 0;
        armed = true;
        c.run(t);
        armed = false;
        EXPECT_GT(meddled, 0);
        std::set<int32_t> model(stored.begin(), stored.end());
        if (c.added != 0) model.insert(c.added);
        model.erase(c.removed);
        std::vector<std::string> expected;
        for (int32_t k : model) expected.push_back("Integer " + std::to_string(k));
        EXPECT_EQ(Keys(t), expected);
        EXPECT_EQ(Count(t), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(h().refs(extra), 1) << "a refused addition holds nothing";
        for (size_t i = 0; i < stored.size(); ++i) {
            EXPECT_EQ(h().refs(values[i]), stored[i] == c.removed ? 1 : 2) << "value of " << stored[i];
        }
    }

    // Replacing the value of a stored key touches no node: it works from inside a walk.
    Obj t = IntegerTree();
    for (int32_t k : stored) h().call<void>(t, kAdd, h().variantInt(k), nullptr);
    Obj replacer = h().object("Replacer").method("Add(item as Variant)", [&](REALobject key) {
        h().assign(t, kItem, key, extra);
    });
    h().call<void>(t, kGetKeys, replacer, false);
    EXPECT_EQ(h().refs(extra), 1 + static_cast<int32_t>(stored.size()));
    EXPECT_EQ(Values(t), std::vector<REALobject>(stored.size(), extra.get()));
}

// ---- Missing host services ---------------------------------------------------------------------

TEST_F(AVLTreeTest, MissingServicesNeverCallThroughNothing) {
    struct Case {
        const char *withheld;
        double version;
    };
    // Without the string comparison every key compares equal; without the method loader
    // an application comparer cannot be reached, so the string order applies.
    const Case cases[] = {{kStrComp, kVersionCurrent},
                          {"StringStrCompare", kVersionOldest},
                          {"variantToString", kVersionCurrent},
                          {"REALLoadObjectMethod", kVersionCurrent}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.withheld);
        Host &h = Load(c.version, {c.withheld});
        bool noLoader = std::string(c.withheld) == "REALLoadObjectMethod";
        Obj cmp = IntComparer();
        Obj byComparer = h.create("AVLTree", kCmpCtor, cmp);
        EXPECT_EQ(h.refs(cmp), noLoader ? 1 : 2);  // a comparer that cannot be called is not held
        Obj byString = h.create("AVLTree");
        for (const char *k : {"x", "y"}) h.call<void>(byString, kAdd, h.variantString(k), nullptr);
        EXPECT_EQ(Count(byString), noLoader ? 2 : 1);
        // Integer keys: told apart by the comparer, or by their strings when it is out of reach.
        for (int32_t k : {1, 2}) h.call<void>(byComparer, kAdd, h.variantInt(k), nullptr);
        EXPECT_EQ(Count(byComparer), 2);
    }
}

}  // namespace
}  // namespace qntest
