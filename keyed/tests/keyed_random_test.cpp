// Each keyed class against a plain model: an ordered list of (key, item) entries with
// their order of adding, which also answers every multimap question (the item by key is
// the earliest added; GetKeySet lists a key's entries in the order added). Random
// operations with string and object keys (equal bytes in different strings, keys that
// differ after a zero byte, object keys sharing a top slot, nil keys), random positions
// in and out of range; Count and LastError are compared after every step, the whole list
// and every reference count regularly, and the fixture checks the ledger at the end.
#include "keyed_fixture.h"
#include "store_checks.h"
#include "tests/models/keyed_model.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qntest {
namespace {

using Handles = std::vector<REALobject>;

struct ModelKey {
    int kind = 0;       // 0 nil, 1 string, 2 object
    std::string bytes;  // string keys
    REALobject object = nullptr;
    const void *handle = nullptr;  // the very handle passed (what the entry stores)
    bool nilObject = false;        // a nil key passed as an object rather than a string

    bool Nil() const { return kind == 0; }
    bool operator==(const ModelKey &o) const {
        if (kind == 0 || kind != o.kind) return false;
        return kind == 1 ? bytes == o.bytes : object == o.object;
    }
};

using Model = qnmodels::KeyedModel<ModelKey, REALobject>;
using ModelEntry = Model::Entry;

class RandomKeyedTest : public KeyedTest {
protected:
    void Run(const KeyedApi &api, uint32_t seed, bool multi, int steps);

private:
    // Pools of values the run draws from; all held by the test for the whole run.
    struct Pools {
        std::vector<Str> strings;
        std::vector<std::string> stringBytes;
        std::vector<Obj> objectKeys;
        std::vector<Obj> items;     // items[0] stands for nil
        std::vector<int32_t> rank;  // sort rank and variant value of each item
    };
    void MakePools(Host &h, bool variants, Pools &p);
};

void RandomKeyedTest::MakePools(Host &h, bool variants, Pools &p) {
    // Two strings for "a" (equal bytes, different handles); two keys sharing a top slot and
    // agreeing up to a zero byte; letter case.
    const std::string bytes[] = {"a",      "a",     "b", "B", std::string("k\0\0\x08", 4), std::string("k\0\0\x1e", 4),
                                 "nxolau", "fxnohm"};
    for (const std::string &b : bytes) {
        p.strings.push_back(h.str(b));
        p.stringBytes.push_back(b);
    }
    std::vector<Obj> spare;
    auto [upper, lower] = CollidingObjects(h, 4000, spare);
    p.objectKeys = {upper, lower, h.object("K1").make(), h.object("K2").make()};
    p.items.push_back(Obj());
    p.rank.push_back(-1);
    // Variant items repeat a value in two different variants, so IndexOf's equality by
    // value is seen.
    const int32_t values[] = {0, 1, 2, 2, 3, 4};
    for (int32_t v : values) {
        p.items.push_back(variants ? h.variantInt(v) : h.object("Item").make());
        p.rank.push_back(v);
    }
}

void RandomKeyedTest::Run(const KeyedApi &api, uint32_t seed, bool multi, int steps) {
    SCOPED_TRACE(std::string(api.className) + " seed " + std::to_string(seed) + (multi ? " multi-keys" : ""));
    ReleaseHosts();  // the previous run's host, checked
    Host &h = KeyedHost();
    const bool variants = std::string(api.className) == "VariantCollection";
    Pools p;
    MakePools(h, variants, p);
    Obj c = Make(h, api, multi);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };

    Model keyed(multi, api.listed);
    const std::vector<ModelEntry> &model = keyed.entries;

    auto rankOf = [&](REALobject item) {
        for (size_t i = 0; i < p.items.size(); ++i) {
            if (p.items[i].get() == item) return p.rank[i];
        }
        ADD_FAILURE() << "unknown item";
        return -2;
    };
    auto valueEqual = [&](REALobject a, REALobject b) {
        if (!variants) return a == b;
        if (a == nullptr || b == nullptr) return a == b;
        return rankOf(a) == rankOf(b);
    };
    // A random key: nil now and then, a string from the pool, or an object key.
    auto randomKey = [&]() {
        ModelKey k;
        const int r = pick(12);
        if (r == 0) {
            k.kind = 0;
            k.nilObject = pick(2) == 0;
            return k;
        }
        if (r <= 6) {
            const int i = pick(static_cast<int>(p.strings.size()));
            k.kind = 1;
            k.bytes = p.stringBytes[i];
            k.handle = p.strings[i].get();
        } else {
            const int i = pick(static_cast<int>(p.objectKeys.size()));
            k.kind = 2;
            k.object = p.objectKeys[i].get();
            k.handle = k.object;
        }
        return k;
    };
    auto randomItem = [&]() { return p.items[pick(static_cast<int>(p.items.size()))].get(); };
    auto isStringKind = [](const ModelKey &k) { return k.kind == 1 || (k.kind == 0 && !k.nilObject); };
    auto strArg = [](const ModelKey &k) { return static_cast<REALstring>(const_cast<void *>(k.handle)); };
    auto objArg = [](const ModelKey &k) { return static_cast<REALobject>(const_cast<void *>(k.handle)); };

    auto checkAll = [&]() {
        ASSERT_EQ(Count(h, c), static_cast<int32_t>(model.size()));
        if (api.listed) {
            Handles expected;
            for (const ModelEntry &e : model) expected.push_back(e.item);
            ASSERT_EQ(Items(h, api, c), expected);
        }
        // One reference per entry on each item and on each key handle, beside the test's.
        for (const Obj &item : p.items) {
            if (!item) continue;
            const auto n =
                std::count_if(model.begin(), model.end(), [&](const ModelEntry &e) { return e.item == item.get(); });
            ASSERT_EQ(h.refs(item), 1 + n);
        }
        for (const Str &s : p.strings) {
            const auto n =
                std::count_if(model.begin(), model.end(), [&](const ModelEntry &e) { return e.key.handle == s.get(); });
            ASSERT_EQ(h.refs(s), 1 + n);
        }
        for (const Obj &o : p.objectKeys) {
            const auto n =
                std::count_if(model.begin(), model.end(), [&](const ModelEntry &e) { return e.key.handle == o.get(); });
            ASSERT_EQ(h.refs(o), 1 + n);
        }
    };

    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int op = pick(api.listed ? 15 : 9);
        const int32_t count = keyed.Count();
        switch (op) {
            case 0:
            case 1:
            case 2: {  // Add (Insert on the collections half the time)
                const ModelKey k = randomKey();
                REALobject item = randomItem();
                const bool insert = api.listed && pick(2) == 0;
                const int32_t where = insert ? pick(count + 5) - 2 : count;
                if (insert) {
                    if (isStringKind(k))
                        h.call(c, api.insertString, item, strArg(k), where);
                    else
                        h.call(c, api.insertObject, item, objArg(k), where);
                } else {
                    if (isStringKind(k))
                        h.call(c, api.addString, item, strArg(k));
                    else
                        h.call(c, api.addObject, item, objArg(k));
                }
                keyed.Add(k, item, where);
                break;
            }
            case 3: {  // Item by key, read
                const ModelKey k = randomKey();
                Obj got = isStringKind(k) ? h.call<Obj>(c, api.itemString, strArg(k))
                                          : h.call<Obj>(c, api.itemObject, objArg(k));
                const int found = keyed.Lookup(k);
                ASSERT_EQ(got.get(), found < 0 ? nullptr : model[found].item);
                break;
            }
            case 4: {  // Item by key, assigned
                const ModelKey k = randomKey();
                REALobject item = randomItem();
                if (isStringKind(k))
                    h.assign(c, api.itemString, strArg(k), item);
                else
                    h.assign(c, api.itemObject, objArg(k), item);
                keyed.Assign(k, item);
                break;
            }
            case 5: {  // Exists
                const ModelKey k = randomKey();
                const bool exists = isStringKind(k) ? h.call<bool>(c, kExistsString, strArg(k))
                                                    : h.call<bool>(c, kExistsObject, objArg(k));
                ASSERT_EQ(exists, keyed.Exists(k));
                break;
            }
            case 6: {  // Remove by key
                const ModelKey k = randomKey();
                if (isStringKind(k))
                    h.call(c, kRemoveString, strArg(k));
                else
                    h.call(c, kRemoveObject, objArg(k));
                keyed.RemoveKey(k);
                break;
            }
            case 7: {  // GetKeySet
                const ModelKey k = randomKey();
                Handles seen;
                Obj recorder = Recorder(h, seen);
                if (isStringKind(k))
                    h.call(c, kKeySetString, strArg(k), recorder);
                else
                    h.call(c, kKeySetObject, objArg(k), recorder);
                Handles expected;
                for (const ModelEntry *e : keyed.KeySet(k)) expected.push_back(e->item);
                ASSERT_EQ(seen, expected);
                break;
            }
            case 8: {  // ClearError, or now and then Clear
                if (pick(20) == 0) {
                    h.call(c, kClear);
                    keyed.Clear();
                } else {
                    h.call(c, kClearError);
                    keyed.ClearError();
                }
                break;
            }
            case 9: {  // Item by position, read or assigned
                const int32_t i = pick(count + 3) - 1;
                const bool inside = keyed.Inside(i);
                if (pick(2) == 0) {
                    ASSERT_EQ(h.call<Obj>(c, api.itemIndex, i).get(), inside ? model[i].item : nullptr);
                } else {
                    REALobject item = randomItem();
                    h.assign(c, api.itemIndex, i, item);
                    if (inside) keyed.entries[i].item = item;
                }
                break;
            }
            case 10: {  // Remove by position
                const int32_t i = pick(count + 3) - 1;
                h.call(c, kRemoveIndex, i);
                keyed.RemoveAt(i);
                break;
            }
            case 11: {  // Keys by position
                const int32_t i = pick(count + 3) - 1;
                const bool inside = keyed.Inside(i);
                Str s = h.call<Str>(c, kItemKey, i);
                Obj o = h.call<Obj>(c, kItemObjectKey, i);
                ASSERT_EQ(static_cast<const void *>(s.get()),
                          inside && model[i].key.kind == 1 ? model[i].key.handle : nullptr);
                ASSERT_EQ(static_cast<const void *>(o.get()),
                          inside && model[i].key.kind == 2 ? model[i].key.handle : nullptr);
                break;
            }
            case 12: {  // IndexOf
                REALobject item = randomItem();
                int32_t expected = -1;
                for (int32_t i = 0; i < count && expected < 0; ++i) {
                    if (valueEqual(item, model[i].item)) expected = i;
                }
                ASSERT_EQ(h.call<int32_t>(c, api.indexOf, item), expected);
                break;
            }
            case 13: {  // Sort by rank, with a comparer that now and then answers 0 or 2
                const bool ascending = pick(2) == 0;
                const int32_t mode = pick(3);
                auto rule = [mode](int32_t a, int32_t b) -> int32_t {
                    const int32_t r = a < b ? -1 : (a > b ? 1 : 0);
                    return mode == 2 ? 2 * r : r;
                };
                Obj comparer = h.object("Comparer").method(api.compare, [&](REALobject a, REALobject b) -> int32_t {
                    return rule(rankOf(a), rankOf(b));
                });
                h.call(c, api.sort, ascending, comparer);
                keyed.Sort(ascending, [&](REALobject a, REALobject b) { return rule(rankOf(a), rankOf(b)); });
                break;
            }
            case 14: {  // Count only (the check below)
                break;
            }
        }
        ASSERT_EQ(Count(h, c), static_cast<int32_t>(model.size()));
        ASSERT_EQ(LastError(h, c), keyed.lastError);
        ASSERT_EQ(KeyedStoreFault(h, c), "") << "step " << step;
        if (step % 50 == 0) {
            checkAll();
            if (HasFatalFailure()) return;
        }
    }
    checkAll();
    if (HasFatalFailure()) return;
    c.reset();
    for (const Obj &item : p.items) {
        if (item) {
            ASSERT_EQ(h.refs(item), 1);
        }
    }
}

TEST_F(RandomKeyedTest, ObjectCollectionFollowsItsModel) {
    for (uint32_t seed : qntest::Seeds({11u, 12u, 13u})) {
        for (bool multi : {false, true}) Run(kObjectCollectionApi, seed, multi, 2500);
    }
}

TEST_F(RandomKeyedTest, VariantCollectionFollowsItsModel) {
    for (uint32_t seed : qntest::Seeds({21u, 22u, 23u})) {
        for (bool multi : {false, true}) Run(kVariantCollectionApi, seed, multi, 2500);
    }
}

TEST_F(RandomKeyedTest, ObjectDictionaryFollowsItsModel) {
    for (uint32_t seed : qntest::Seeds({31u, 32u, 33u})) {
        for (bool multi : {false, true}) Run(kObjectDictionaryApi, seed, multi, 2500);
    }
}

}  // namespace
}  // namespace qntest
