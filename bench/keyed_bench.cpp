// keyed_bench.cpp - ObjectCollection and ObjectDictionary against std::unordered_map.
//
// Add, lookup by string key and by object key, Exists and Remove by key. The peers read a
// string key's bytes through the same host entries as the class ("StringGetCString" and
// "LenB"), hash those bytes with std::hash, and hold one reference on every key and item.
// ObjectCollection's peer also keeps the order of its elements in a std::vector, since the
// class gives positions; its Remove by key finds the element's position in that vector.
// ObjectDictionary with multi-keys is measured against std::unordered_multimap.
#include "bench_support.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace qnbench {
namespace {

constexpr int32_t kKeysPerMultiKey = 4;

struct KeyedApi {
    explicit KeyedApi(const char *cls)
        : addString(H().bind<void(REALobject, REALstring)>(cls, "Add(item as Object,key as String)")),
          addObject(H().bind<void(REALobject, REALobject)>(cls, "Add(item as Object,key as Object)")),
          itemString(H().bind<Obj(REALstring)>(cls, "Item(key as String) as Object")),
          itemObject(H().bind<Obj(REALobject)>(cls, "Item(key as Object) as Object")),
          existsString(H().bind<bool(REALstring)>(cls, "Exists(key as String) as Boolean")),
          removeString(H().bind<void(REALstring)>(cls, "Remove(key as String)")),
          count(H().bind<int32_t()>(cls, "Count() as Integer")) {}
    qnhost::Bound<void(REALobject, REALstring)> addString;
    qnhost::Bound<void(REALobject, REALobject)> addObject;
    qnhost::Bound<Obj(REALstring)> itemString;
    qnhost::Bound<Obj(REALobject)> itemObject;
    qnhost::Bound<bool(REALstring)> existsString;
    qnhost::Bound<void(REALstring)> removeString;
    qnhost::Bound<int32_t()> count;
};
const KeyedApi &Api(const std::string &cls) {
    static const KeyedApi collection("ObjectCollection");
    static const KeyedApi dictionary("ObjectDictionary");
    return cls == "ObjectCollection" ? collection : dictionary;
}
const qnhost::Bound<void(REALobject, REALstring, int32_t)> &CollectionInsert() {
    static const auto insert = H().bind<void(REALobject, REALstring, int32_t)>(
        "ObjectCollection", "Insert(item as Object,key as String,where as Integer)");
    return insert;
}

// ---- Peers --------------------------------------------------------------------------------------

struct PeerEntry {
    REALobject item;
    void *key;  // the key's handle: a string or an object
};

std::string_view KeyBytes(REALstring key) {
    return std::string_view(S().cString(key), static_cast<size_t>(S().lenB(key)));
}

// A map from key to entry holding one reference on each key and item; with `listed`, a
// vector of the entries in element order beside it.
template <typename Map, bool kStringKeys, bool kMulti>
struct PeerKeyed {
    using Key = typename Map::key_type;
    using Node = typename Map::value_type;

    explicit PeerKeyed(bool withList) : listed(withList) {}
    PeerKeyed(const PeerKeyed &) = delete;
    ~PeerKeyed() {
        for (auto &node : map) release(node.second);
    }

    static Key KeyOf(void *key) {
        if constexpr (kStringKeys) {
            return KeyBytes(static_cast<REALstring>(key));
        } else {
            return static_cast<REALobject>(key);
        }
    }
    static void release(const PeerEntry &e) {
        S().unlockObject(e.item);
        if constexpr (kStringKeys) {
            S().unlockString(static_cast<REALstring>(e.key));
        } else {
            S().unlockObject(static_cast<REALobject>(e.key));
        }
    }

    // Stores item under key at `where` in the list (at the end when where is -1).
    bool add(REALobject item, void *key, ptrdiff_t where = -1) {
        if (key == nullptr) return false;
        Node *node;
        if constexpr (!kMulti) {
            auto [it, stored] = map.try_emplace(KeyOf(key), PeerEntry{item, key});
            if (!stored) return false;
            node = &*it;
        } else {
            node = &*map.emplace(KeyOf(key), PeerEntry{item, key});
        }
        if constexpr (kStringKeys) {
            S().lockString(static_cast<REALstring>(key));
        } else {
            S().lockObject(static_cast<REALobject>(key));
        }
        S().lockObject(item);
        if (listed) list.insert(where < 0 ? list.end() : list.begin() + where, node);
        return true;
    }
    Obj item(void *key) {
        if (key == nullptr) return Obj();
        auto it = map.find(KeyOf(key));
        if (it == map.end()) return Obj();
        S().lockObject(it->second.item);
        return Obj::Adopt(H(), it->second.item);  // the caller's reference, as a method result
    }
    bool exists(void *key) { return key != nullptr && map.find(KeyOf(key)) != map.end(); }
    bool remove(void *key) {
        if (key == nullptr) return false;
        auto it = map.find(KeyOf(key));
        if (it == map.end()) return false;
        if (listed) list.erase(std::find(list.begin(), list.end(), &*it));
        const PeerEntry e = it->second;
        map.erase(it);
        release(e);
        return true;
    }

    Map map;
    std::vector<Node *> list;
    bool listed;
};

using PeerStringMap = PeerKeyed<std::unordered_map<std::string_view, PeerEntry>, true, false>;
using PeerObjectMap = PeerKeyed<std::unordered_map<REALobject, PeerEntry>, false, false>;
using PeerStringMultiMap = PeerKeyed<std::unordered_multimap<std::string_view, PeerEntry>, true, true>;

// ---- Fixtures -------------------------------------------------------------------------------------

// Entry i: item Objects()[i] under key Words()[i] (string keys) or WordVariants()[i]
// (object keys); with multi-keys, under key Words()[i / kKeysPerMultiKey].
enum class Keys { String, Object, MultiString };

struct Entries {
    std::vector<REALobject> items;
    std::vector<void *> keys;
};
const Entries &EntriesOf(Keys keys, int64_t n) {
    const char *name = keys == Keys::String ? "entries/string" : keys == Keys::Object ? "entries/object" : "entries/multi";
    return Fixtures::Get<Entries>(name, [=] {
        auto e = std::make_shared<Entries>();
        const size_t un = static_cast<size_t>(n);
        const auto &objects = Objects(un);
        const auto &words = Words(un);
        const auto &variants = WordVariants(un);
        for (size_t i = 0; i < un; ++i) {
            e->items.push_back(objects[i]);
            switch (keys) {
                case Keys::String: e->keys.push_back(words[i].get()); break;
                case Keys::Object: e->keys.push_back(variants[i].get()); break;
                case Keys::MultiString: e->keys.push_back(words[i / kKeysPerMultiKey].get()); break;
            }
        }
        return e;
    });
}

// The keys that a batch looks up or removes. String keys are new host strings with the
// stored keys' bytes, as an application builds them, so no lookup can succeed on handle
// identity alone; object keys are the stored handles themselves.
struct QueryKeys {
    std::vector<Str> strings;
    std::vector<void *> keys;
};
QueryKeys MakeQueries(Keys keys, const Entries &e, const std::vector<uint32_t> &positions) {
    QueryKeys q;
    for (uint32_t p : positions) {
        if (keys == Keys::Object) {
            q.keys.push_back(e.keys[p]);
        } else {
            q.strings.push_back(H().str(Host::Text(static_cast<REALstring>(e.keys[p]))));
            q.keys.push_back(q.strings.back().get());
        }
    }
    return q;
}

Obj MakeSuite(const std::string &cls, Keys keys, int64_t n) {
    const KeyedApi &api = Api(cls);
    const Entries &e = EntriesOf(keys, n);
    Obj c = keys == Keys::MultiString ? H().create(cls, "Constructor(EnableMultiKeys as Boolean)", true) : H().create(cls);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        if (keys == Keys::Object) {
            api.addObject(c, e.items[i], static_cast<REALobject>(e.keys[i]));
        } else {
            api.addString(c, e.items[i], static_cast<REALstring>(e.keys[i]));
        }
    }
    return c;
}

template <typename Peer>
std::shared_ptr<Peer> MakePeer(bool listed, Keys keys, int64_t n) {
    auto p = std::make_shared<Peer>(listed);
    const Entries &e = EntriesOf(keys, n);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) p->add(e.items[i], e.keys[i]);
    return p;
}

// ---- Benchmarks -------------------------------------------------------------------------------------

void KeyedBenchmarks(const std::string &cls, int64_t n) {
    const bool listed = cls == "ObjectCollection";
    const std::string peerName = listed ? "std::unordered_map+vector" : "std::unordered_map";
    const size_t un = static_cast<size_t>(n);
    constexpr size_t kQueries = 4096;

    // Add: fresh instances filled on the clock.
    auto addBenchmarks = [&](const std::string &op, Keys keys, const std::string &peer) {
        const int64_t r = InstancesFor(n);
        Register(cls, op, n, kSuite, [=](benchmark::State &st) {
            const Entries &e = EntriesOf(keys, n);
            const KeyedApi &api = Api(cls);
            std::vector<Obj> instances(static_cast<size_t>(r));
            OpTimer timer(st);
            for (auto _ : st) {
                for (auto &c : instances) {
                    c = keys == Keys::MultiString ? H().create(cls, "Constructor(EnableMultiKeys as Boolean)", true)
                                                  : H().create(cls);
                }
                timer.Time(r * n, [&] {
                    for (auto &c : instances) {
                        for (size_t i = 0; i < un; ++i) api.addString(c, e.items[i], static_cast<REALstring>(e.keys[i]));
                    }
                });
                if (api.count(instances.front()) != n) st.SkipWithError("Count is not the number of entries added");
                for (auto &c : instances) c.reset();
            }
        });
        Register(cls, op, n, peer, [=](benchmark::State &st) {
            const Entries &e = EntriesOf(keys, n);
            OpTimer timer(st);
            for (auto _ : st) {
                auto run = [&](auto &peers) {
                    timer.Time(r * n, [&] {
                        for (auto &p : peers) {
                            for (size_t i = 0; i < un; ++i) p->add(e.items[i], e.keys[i]);
                        }
                    });
                    peers.clear();
                };
                if (keys == Keys::MultiString) {
                    std::vector<std::unique_ptr<PeerStringMultiMap>> peers;
                    for (int64_t k = 0; k < r; ++k) peers.push_back(std::make_unique<PeerStringMultiMap>(listed));
                    run(peers);
                } else {
                    std::vector<std::unique_ptr<PeerStringMap>> peers;
                    for (int64_t k = 0; k < r; ++k) peers.push_back(std::make_unique<PeerStringMap>(listed));
                    run(peers);
                }
            }
        });
    };
    addBenchmarks("Add(stringKey)", Keys::String, peerName);

    // Lookups of random present keys; every one must be found.
    auto lookupBenchmarks = [&](const std::string &op, Keys keys, const std::string &peer, bool exists) {
        // Entry positions whose keys are looked up (with multi-keys, the first entry of a key).
        std::vector<uint32_t> positions = RandomPositions(kQueries * LookupRounds(n), un, 51);
        if (keys == Keys::MultiString) {
            for (uint32_t &p : positions) p -= p % kKeysPerMultiKey;
        }
        const std::string fixture = keys == Keys::Object ? "object" : keys == Keys::String ? "string" : "multi";
        Register(cls, op, n, kSuite, [=](benchmark::State &st) {
            auto &c = Fixtures::Get<Obj>("suite/" + fixture,
                                         [=] { return std::make_shared<Obj>(MakeSuite(cls, keys, n)); });
            const KeyedApi &api = Api(cls);
            const QueryKeys q = MakeQueries(keys, EntriesOf(keys, n), positions);
            OpTimer timer(st);
            size_t batch = 0;
            for (auto _ : st) {
                int64_t found = 0;
                timer.Time(kQueries, [&] {
                    for (size_t j = 0; j < kQueries; ++j) {
                        void *key = q.keys[SliceIndex(batch, kQueries, j, q.keys.size())];
                        if (exists) {
                            found += api.existsString(c, static_cast<REALstring>(key));
                        } else if (keys == Keys::Object) {
                            found += api.itemObject(c, static_cast<REALobject>(key)).get() != nullptr;
                        } else {
                            found += api.itemString(c, static_cast<REALstring>(key)).get() != nullptr;
                        }
                    }
                });
                if (found != static_cast<int64_t>(kQueries)) st.SkipWithError("a present key was not found");
                ++batch;
            }
        });
        Register(cls, op, n, peer, [=](benchmark::State &st) {
            auto lookups = [&](auto &p) {
                const QueryKeys q = MakeQueries(keys, EntriesOf(keys, n), positions);
                OpTimer timer(st);
                size_t batch = 0;
                for (auto _ : st) {
                    int64_t found = 0;
                    timer.Time(kQueries, [&] {
                        for (size_t j = 0; j < kQueries; ++j) {
                            void *key = q.keys[SliceIndex(batch, kQueries, j, q.keys.size())];
                            if (exists) {
                                found += p.exists(key);
                            } else {
                                found += p.item(key).get() != nullptr;
                            }
                        }
                    });
                    benchmark::DoNotOptimize(found);
                    ++batch;
                }
            };
            if (keys == Keys::Object) {
                lookups(Fixtures::Get<PeerObjectMap>("peer/object",
                                                     [=] { return MakePeer<PeerObjectMap>(listed, keys, n); }));
            } else if (keys == Keys::String) {
                lookups(Fixtures::Get<PeerStringMap>("peer/string",
                                                     [=] { return MakePeer<PeerStringMap>(listed, keys, n); }));
            } else {
                lookups(Fixtures::Get<PeerStringMultiMap>(
                    "peer/multi", [=] { return MakePeer<PeerStringMultiMap>(listed, keys, n); }));
            }
        });
    };
    lookupBenchmarks("Item(stringKey)", Keys::String, peerName, false);
    lookupBenchmarks("Item(objectKey)", Keys::Object, peerName, false);
    lookupBenchmarks("Exists(stringKey)", Keys::String, peerName, true);

    // Remove by key: each batch removes k keys at distinct positions (the next slice of a
    // fixed permutation) from the highest position down, on the clock, then puts them back
    // where they were, so every batch starts from the same contents and order.
    const int64_t k = CycleCalls(n);
    const std::vector<uint32_t> removalOrder = Permutation(un, 61);
    auto batchPositions = [=](size_t batch) {
        std::vector<uint32_t> chosen;
        for (size_t j = 0; j < static_cast<size_t>(k); ++j) {
            chosen.push_back(removalOrder[SliceIndex(batch, static_cast<size_t>(k), j, un)]);
        }
        std::sort(chosen.begin(), chosen.end(), std::greater<uint32_t>());
        return chosen;
    };
    Register(cls, "Remove(stringKey)", n, kSuite, [=](benchmark::State &st) {
        auto &c = Fixtures::Get<Obj>("suite/string", [=] { return std::make_shared<Obj>(MakeSuite(cls, Keys::String, n)); });
        const KeyedApi &api = Api(cls);
        const Entries &e = EntriesOf(Keys::String, n);
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            const std::vector<uint32_t> chosen = batchPositions(batch++);
            const QueryKeys q = MakeQueries(Keys::String, e, chosen);
            timer.Time(k, [&] {
                for (void *key : q.keys) api.removeString(c, static_cast<REALstring>(key));
            });
            if (api.count(c) != n - k) st.SkipWithError("Remove did not remove every chosen key");
            for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
                REALstring key = static_cast<REALstring>(e.keys[*it]);
                if (listed) {
                    CollectionInsert()(c, e.items[*it], key, static_cast<int32_t>(*it));
                } else {
                    api.addString(c, e.items[*it], key);
                }
            }
        }
    });
    Register(cls, "Remove(stringKey)", n, peerName, [=](benchmark::State &st) {
        auto &p = Fixtures::Get<PeerStringMap>(
            "peer/string", [=] { return MakePeer<PeerStringMap>(listed, Keys::String, n); });
        const Entries &e = EntriesOf(Keys::String, n);
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            const std::vector<uint32_t> chosen = batchPositions(batch++);
            const QueryKeys q = MakeQueries(Keys::String, e, chosen);
            timer.Time(k, [&] {
                for (void *key : q.keys) p.remove(key);
            });
            for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
                p.add(e.items[*it], e.keys[*it], listed ? static_cast<ptrdiff_t>(*it) : -1);
            }
        }
    });

    if (!listed) {
        addBenchmarks("Add(multiKeys)", Keys::MultiString, "std::unordered_multimap");
        lookupBenchmarks("Item(multiKeys)", Keys::MultiString, "std::unordered_multimap", false);
    }
}

}  // namespace

void RegisterKeyedBenchmarks() {
    if (!Loaded("QnObjectCollection")) return;
    for (const char *cls : {"ObjectCollection", "ObjectDictionary"}) {
        for (int64_t n : kSizes) KeyedBenchmarks(cls, n);
    }
}

}  // namespace qnbench
