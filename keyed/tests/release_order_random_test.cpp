// The order in which the keyed classes release items and keys on Clear and destruction
// follows the slots of the key table: slot by slot from the 4000-slot top, each entry
// (its item, then its key) before the levels below it. A plain model of the table (every
// level a full array of slots, placeholders kept, string keys placed by their hash) is
// driven through random additions under string and object keys, with and without
// multi-keys, removals by position and by key, and Clears; the releases are compared with
// the model's walk.
#include "colliding_keys.h"
#include "keyed/super_fast_hash.h"
#include "keyed_fixture.h"
#include "store_checks.h"
#include "tests/models/bucket_table_model.h"

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace qntest {
namespace {

struct ModelKey {
    bool isString;
    std::string bytes;   // string keys
    const void *handle;  // the handle passed (what the entry holds and releases)
    uintptr_t Value() const {
        return isString
                   ? SuperFastHash(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int32_t>(bytes.size()))
                   : reinterpret_cast<uintptr_t>(handle);
    }
    bool operator==(const ModelKey &o) const {
        return isString == o.isString && (isString ? bytes == o.bytes : handle == o.handle);
    }
};

// The key table as described, each entry carrying its item.
using TableModel = qnmodels::BucketTableModel<ModelKey, const void *>;

// What tearing the table down releases: each entry's item, then its key.
std::vector<const void *> ReleaseOrder(const TableModel &model) {
    std::vector<const void *> order;
    for (const TableModel::Entry *e : model.ReleaseOrder()) {
        order.push_back(e->item);
        order.push_back(e->key.handle);
    }
    return order;
}

class KeyedReleaseOrderTest : public KeyedTest {};

TEST_F(KeyedReleaseOrderTest, ClearAndDestructionReleaseInTheOrderOfTheDescribedTable) {
    for (const KeyedApi *api : {&kObjectCollectionApi, &kObjectDictionaryApi}) {
        for (bool multi : {false, true}) {
            for (uint32_t seed : qntest::Seeds({41u, 42u})) {
                SCOPED_TRACE(std::string(api->className) + (multi ? ", multi-keys" : "") + ", seed " +
                             std::to_string(seed));
                ReleaseHosts();
                Host &h = KeyedHost();
                std::mt19937 rng(seed);
                auto below = [&](size_t n) { return static_cast<size_t>(rng() % static_cast<uint32_t>(n)); };
                // Object keys: thousands of handles at the host's stride, so many share a
                // top slot (4000 = 125 * 32) and paths run several levels deep. String
                // keys: a few hundred words, some added again and again.
                std::vector<Obj> objectKeys;
                for (int i = 0; i < 1500; ++i) objectKeys.push_back(h.object("Key").make());
                std::vector<Str> strings;
                std::vector<std::string> words;
                for (int i = 0; i < 300; ++i) {
                    words.push_back("w" + std::to_string(i * 7919 % 1000));
                    strings.push_back(h.str(words.back()));
                }
                std::vector<Obj> items;
                auto randomKey = [&]() {
                    if (below(2) == 0) {
                        const size_t i = below(strings.size());
                        return ModelKey{true, words[i], strings[i].get()};
                    }
                    return ModelKey{false, "", objectKeys[below(objectKeys.size())].get()};
                };
                std::vector<const void *> watched;  // every handle whose releases count
                for (const Obj &o : objectKeys) watched.push_back(o.get());
                for (const Str &s : strings) watched.push_back(s.get());
                auto released = [&](auto &&action) {
                    h.recordReleases(true);
                    h.clearReleases();
                    action();
                    std::vector<const void *> out;
                    for (const auto &r : h.releases()) {
                        if (std::find(watched.begin(), watched.end(), r.handle) != watched.end())
                            out.push_back(r.handle);
                    }
                    h.recordReleases(false);
                    return out;
                };

                Obj c = Make(h, *api, multi);
                TableModel model(4000, multi);
                std::vector<const TableModel::Entry *> list;  // collection positions
                for (int step = 0; step < 3000; ++step) {
                    const size_t op = below(20);
                    if (op < 13) {
                        const ModelKey k = randomKey();
                        items.push_back(h.object("Item").make());
                        watched.push_back(items.back().get());
                        if (k.isString) {
                            h.call(c, api->addString, items.back(),
                                   static_cast<REALstring>(const_cast<void *>(k.handle)));
                        } else {
                            h.call(c, api->addObject, items.back(),
                                   static_cast<REALobject>(const_cast<void *>(k.handle)));
                        }
                        const TableModel::Entry *e = model.Add(k, items.back().get());
                        if (e != nullptr) list.push_back(e);
                    } else if (op < 19) {
                        if (api->listed) {
                            if (list.empty()) continue;
                            const size_t i = below(list.size());
                            const TableModel::Entry *e = list[i];
                            const auto out = released([&] { h.call(c, kRemoveIndex, static_cast<int32_t>(i)); });
                            ASSERT_EQ(out, (std::vector<const void *>{e->item, e->key.handle}));
                            list.erase(list.begin() + static_cast<ptrdiff_t>(i));
                            model.Remove(e->key, e);
                        } else {
                            const ModelKey k = randomKey();
                            const TableModel::Entry *e = model.First(k);
                            std::vector<const void *> expected;
                            if (e != nullptr) expected = {e->item, e->key.handle};
                            const auto out = released([&] {
                                if (k.isString) {
                                    h.call(c, kRemoveString, static_cast<REALstring>(const_cast<void *>(k.handle)));
                                } else {
                                    h.call(c, kRemoveObject, static_cast<REALobject>(const_cast<void *>(k.handle)));
                                }
                            });
                            ASSERT_EQ(out, expected) << "the earliest added entry with the key";
                            if (e != nullptr) model.Remove(k, e);
                        }
                    } else if (below(8) == 0) {
                        ASSERT_EQ(released([&] { h.call(c, kClear); }), ReleaseOrder(model))
                            << "Clear at step " << step;
                        model.Clear();
                        list.clear();
                    }
                }
                ASSERT_EQ(released([&] { c.reset(); }), ReleaseOrder(model)) << "destruction";
            }
        }
    }
}

// Keys that share one SuperFastHash share one path, far deeper than the levels where
// removed entries stay as placeholders; below them a removed entry is taken out of the
// chain instead. The described table keeps every placeholder, so it is the referee: after
// hundreds of removals from anywhere on the path and adds back at its end, each removal
// takes the entry it names, and Clear and destruction release in its order.
TEST_F(KeyedReleaseOrderTest, ChurnOnOneSharedPathKeepsTheDescribedOrder) {
    static const std::vector<std::string> texts = CollidingKeys(6, 11);  // 64 keys, one hash
    for (const KeyedApi *api : {&kObjectCollectionApi, &kObjectDictionaryApi}) {
        for (bool multi : {false, true}) {
            for (uint32_t seed : qntest::Seeds({43u})) {
                SCOPED_TRACE(std::string(api->className) + (multi ? ", multi-keys" : "") + ", seed " +
                             std::to_string(seed));
                ReleaseHosts();
                Host &h = KeyedHost();
                std::mt19937 rng(seed);
                auto below = [&](size_t n) { return static_cast<size_t>(rng() % static_cast<uint32_t>(n)); };
                std::vector<Str> strings;
                std::unordered_set<const void *> watched;
                for (const std::string &text : texts) {
                    strings.push_back(h.str(text));
                    watched.insert(strings.back().get());
                }
                std::vector<Obj> items;
                auto released = [&](auto &&action) {
                    h.recordReleases(true);
                    h.clearReleases();
                    action();
                    std::vector<const void *> out;
                    for (const auto &r : h.releases()) {
                        if (watched.count(r.handle) != 0) out.push_back(r.handle);
                    }
                    h.recordReleases(false);
                    return out;
                };
                Obj c = Make(h, *api, multi);
                TableModel model(4000, multi);
                std::vector<const TableModel::Entry *> list;
                auto add = [&](size_t i) {
                    items.push_back(h.object("Item").make());
                    watched.insert(items.back().get());
                    h.call(c, api->addString, items.back(), strings[i].get());
                    const TableModel::Entry *e =
                        model.Add(ModelKey{true, texts[i], strings[i].get()}, items.back().get());
                    if (e != nullptr) list.push_back(e);
                };
                for (int round = 0; round < 2; ++round) {
                    // Every key, and with multi-keys some twice, so equal keys interleave.
                    for (size_t i = 0; i < texts.size(); ++i) add(i);
                    for (size_t i = 0; multi && i < texts.size(); i += 3) add(i);
                    for (int step = 0; step < 600; ++step) {
                        if (api->listed) {
                            if (list.empty()) continue;
                            const size_t i = below(list.size());
                            const TableModel::Entry *e = list[i];
                            const auto out = released([&] { h.call(c, kRemoveIndex, static_cast<int32_t>(i)); });
                            ASSERT_EQ(out, (std::vector<const void *>{e->item, e->key.handle})) << "step " << step;
                            list.erase(list.begin() + static_cast<ptrdiff_t>(i));
                            model.Remove(e->key, e);
                        } else {
                            const size_t i = below(texts.size());
                            const ModelKey k{true, texts[i], strings[i].get()};
                            const TableModel::Entry *e = model.First(k);
                            std::vector<const void *> expected;
                            if (e != nullptr) expected = {e->item, e->key.handle};
                            ASSERT_EQ(released([&] { h.call(c, kRemoveString, strings[i].get()); }), expected)
                                << "the earliest added entry with the key, step " << step;
                            if (e != nullptr) model.Remove(k, e);
                        }
                        add(below(texts.size()));
                        if (step % 100 == 0) {
                            ASSERT_EQ(KeyedStoreFault(h, c.get()), "") << "step " << step;
                        }
                    }
                    ASSERT_EQ(KeyedStoreFault(h, c.get()), "");
                    if (round == 0) {
                        ASSERT_EQ(released([&] { h.call(c, kClear); }), ReleaseOrder(model)) << "Clear";
                        model.Clear();
                        list.clear();
                    }
                }
                ASSERT_EQ(released([&] { c.reset(); }), ReleaseOrder(model)) << "destruction";
            }
        }
    }
}

}  // namespace
}  // namespace qntest
