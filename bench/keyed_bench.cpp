// keyed_bench.cpp - ObjectCollection and ObjectDictionary against std::unordered_map.
//
// Add, Item, Exists and Remove by string key and by object key, an entry out and back in
// (churn), multi-keys Add and Item, one bare call, and the bytes a full instance holds, each written once over an
// adapter: SuiteKeyed calls the class through its bound entries, PeerKeyed has the same members. The peers read a
// string key's bytes through the same host entries as the class ("StringGetCString" and "LenB"), hash those bytes with
// std::hash, and hold one reference on every key and item. ObjectCollection's peer also keeps the order of its elements
// in a std::vector, since the class gives positions; its Remove by key finds the element's position in that vector.
// ObjectDictionary with multi-keys is measured against std::unordered_multimap.
#include "bench_support.h"

#include <string_view>
#include <unordered_map>

namespace qnbench {
namespace {

constexpr int32_t kKeysPerMultiKey = 4;

// Which keys an instance holds. Entry i: item Objects()[i] under key Words()[i] (String),
// WordVariants()[i] (Object) or Words()[i / kKeysPerMultiKey] (MultiString, multi-keys on).
enum class Keys { String, Object, MultiString };

const char *KeysName(Keys keys) {
    return keys == Keys::String ? "stringKey" : keys == Keys::Object ? "objectKey" : "multiKeys";
}

struct KeyedApi {
    explicit KeyedApi(const char *cls)
        : addString(H().bind<void(REALobject, REALstring)>(cls, "Add(item as Object,key as String)")),
          addObject(H().bind<void(REALobject, REALobject)>(cls, "Add(item as Object,key as Object)")),
          itemString(H().bind<Obj(REALstring)>(cls, "Item(key as String) as Object")),
          itemObject(H().bind<Obj(REALobject)>(cls, "Item(key as Object) as Object")),
          existsString(H().bind<bool(REALstring)>(cls, "Exists(key as String) as Boolean")),
          existsObject(H().bind<bool(REALobject)>(cls, "Exists(key as Object) as Boolean")),
          removeString(H().bind<void(REALstring)>(cls, "Remove(key as String)")),
          removeObject(H().bind<void(REALobject)>(cls, "Remove(key as Object)")),
          count(H().bind<int32_t()>(cls, "Count() as Integer")) {}
    qnhost::Bound<void(REALobject, REALstring)> addString;
    qnhost::Bound<void(REALobject, REALobject)> addObject;
    qnhost::Bound<Obj(REALstring)> itemString;
    qnhost::Bound<Obj(REALobject)> itemObject;
    qnhost::Bound<bool(REALstring)> existsString;
    qnhost::Bound<bool(REALobject)> existsObject;
    qnhost::Bound<void(REALstring)> removeString;
    qnhost::Bound<void(REALobject)> removeObject;
    qnhost::Bound<int32_t()> count;
};
const KeyedApi &Api(const std::string &cls) {
    static const KeyedApi collection("ObjectCollection");
    static const KeyedApi dictionary("ObjectDictionary");
    return cls == "ObjectCollection" ? collection : dictionary;
}

// ---- Adapters -------------------------------------------------------------------------------------

struct SuiteKeyed {
    static std::string Name(const std::string &, Keys) { return kSuite; }
    static HeapCount Heap() { return ModuleHeap(); }

    SuiteKeyed(const std::string &cls, Keys keys)
        : api(Api(cls)),
          stringKeys(keys != Keys::Object),
          self(keys == Keys::MultiString ? H().create(cls, "Constructor(EnableMultiKeys as Boolean)", true)
                                         : H().create(cls)) {}

    void add(REALobject item, void *key) {
        if (stringKeys) {
            api.addString(self, item, static_cast<REALstring>(key));
        } else {
            api.addObject(self, item, static_cast<REALobject>(key));
        }
    }
    Obj item(void *key) {
        return stringKeys ? api.itemString(self, static_cast<REALstring>(key))
                          : api.itemObject(self, static_cast<REALobject>(key));
    }
    bool exists(void *key) {
        return stringKeys ? api.existsString(self, static_cast<REALstring>(key))
                          : api.existsObject(self, static_cast<REALobject>(key));
    }
    void remove(void *key) {
        if (stringKeys) {
            api.removeString(self, static_cast<REALstring>(key));
        } else {
            api.removeObject(self, static_cast<REALobject>(key));
        }
    }
    int64_t count() { return api.count(self); }

    const KeyedApi &api;
    bool stringKeys;
    Obj self;
};

struct PeerEntry {
    REALobject item;
    void *key;  // the key's handle: a string or an object
};

std::string_view KeyBytes(REALstring key) {
    return std::string_view(S().cString(key), static_cast<size_t>(S().lenB(key)));
}

// A map from key to entry holding one reference on each key and item; for ObjectCollection,
// a vector of the entries in element order beside it.
template <typename Key, bool kStringKeys, bool kMulti>
struct PeerKeyed {
    using Node = std::pair<const Key, PeerEntry>;
    using Map =
        std::conditional_t<kMulti,
                           std::unordered_multimap<Key, PeerEntry, std::hash<Key>, std::equal_to<Key>, Counted<Node>>,
                           std::unordered_map<Key, PeerEntry, std::hash<Key>, std::equal_to<Key>, Counted<Node>>>;

    static std::string Name(const std::string &cls, Keys) {
        if (kMulti) return "std::unordered_multimap";
        return cls == "ObjectCollection" ? "std::unordered_map+vector" : "std::unordered_map";
    }
    static HeapCount Heap() { return PeerHeap(); }

    PeerKeyed(const std::string &cls, Keys) : listed(cls == "ObjectCollection") {}
    PeerKeyed(const PeerKeyed &) = delete;
    QN_PEER_CALL ~PeerKeyed() {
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

    QN_PEER_CALL void add(REALobject item, void *key) {
        if (key == nullptr) return;
        Node *node;
        if constexpr (!kMulti) {
            auto [it, stored] = map.try_emplace(KeyOf(key), PeerEntry{item, key});
            if (!stored) return;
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
        if (listed) list.push_back(node);
    }
    QN_PEER_CALL Obj item(void *key) {
        if (key == nullptr) return Obj();
        auto it = map.find(KeyOf(key));
        if (it == map.end()) return Obj();
        S().lockObject(it->second.item);
        return Obj::Adopt(H(), it->second.item);  // the caller's reference, as a method result
    }
    QN_PEER_CALL bool exists(void *key) { return key != nullptr && map.find(KeyOf(key)) != map.end(); }
    QN_PEER_CALL void remove(void *key) {
        if (key == nullptr) return;
        auto it = map.find(KeyOf(key));
        if (it == map.end()) return;
        if (listed) list.erase(std::find(list.begin(), list.end(), &*it));
        const PeerEntry e = it->second;
        map.erase(it);
        release(e);
    }
    QN_PEER_CALL int64_t count() { return static_cast<int64_t>(map.size()); }

    bool listed;
    Map map;
    std::vector<Node *, Counted<Node *>> list;
};

using PeerStringMap = PeerKeyed<std::string_view, true, false>;
using PeerObjectMap = PeerKeyed<REALobject, false, false>;
using PeerStringMultiMap = PeerKeyed<std::string_view, true, true>;

// ---- Fixtures -------------------------------------------------------------------------------------

struct Entries {
    std::vector<REALobject> items;
    std::vector<void *> keys;
};
const Entries &EntriesOf(Keys keys, int64_t n) {
    return Fixtures::Shared<Entries>(std::string("entries/") + KeysName(keys), [=] {
        auto e = std::make_shared<Entries>();
        const size_t un = static_cast<size_t>(n);
        const auto &objects = Objects(un);
        // Only the pool this kind of key is drawn from: at four million, each pool holds
        // over a gigabyte of host records.
        const size_t perKey = keys == Keys::MultiString ? kKeysPerMultiKey : 1;
        const auto &words = Words(keys == Keys::Object ? 0 : (un + perKey - 1) / perKey);
        const auto &variants = WordVariants(keys == Keys::Object ? un : 0);
        for (size_t i = 0; i < un; ++i) {
            e->items.push_back(objects[i]);
            switch (keys) {
                case Keys::String:
                    e->keys.push_back(words[i].get());
                    break;
                case Keys::Object:
                    e->keys.push_back(variants[i].get());
                    break;
                case Keys::MultiString:
                    e->keys.push_back(words[i / kKeysPerMultiKey].get());
                    break;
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

template <typename A>
std::unique_ptr<A> Filled(const std::string &cls, Keys keys, int64_t n) {
    const Entries &e = EntriesOf(keys, n);
    auto a = std::make_unique<A>(cls, keys);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) a->add(e.items[i], e.keys[i]);
    return a;
}

// ---- Benchmarks -------------------------------------------------------------------------------------

template <typename A>
void KeyedBenchmarks(const std::string &cls, Keys keys, int64_t n) {
    // Each kind of key its own fixtures: the pools of one kind's four million keys are gone
    // before the next kind's are made.
    const FixtureScopeTag tag(KeysName(keys));
    const size_t un = static_cast<size_t>(n);
    const std::string side = A::Name(cls, keys);
    const std::string suffix = std::string("(") + KeysName(keys) + ")";
    const std::string fixture = side + "/" + KeysName(keys);

    Register(cls, "Add" + suffix, n, side, [=](benchmark::State &st) {
        const Entries &e = EntriesOf(keys, n);
        FreshBatches<A>(
            st, InstancesFor(n), n, [&] { return std::make_unique<A>(cls, keys); },
            [&](A &a) {
                for (size_t i = 0; i < un; ++i) a.add(e.items[i], e.keys[i]);
            },
            [&](A &a) { return a.count() == n; }, "Count is not the number of entries added");
    });

    // Lookups of random present keys (with multi-keys, the first entry of a key).
    constexpr int64_t kQueries = 4096;
    const LazyOrder lookups([=] {
        std::vector<uint32_t> positions = RandomPositions(kQueries * LookupRounds(n), un, 51);
        if (keys == Keys::MultiString) {
            for (uint32_t &p : positions) p -= p % kKeysPerMultiKey;
        }
        return positions;
    });
    for (bool exists : {false, true}) {
        if (exists && keys == Keys::MultiString) continue;
        Register(cls, (exists ? "Exists" : "Item") + suffix, n, side, [=](benchmark::State &st) {
            auto &a = Fixtures::Get<A>(fixture, [=] { return std::shared_ptr<A>(Filled<A>(cls, keys, n)); });
            // Made once for the class and size: both sides look up the very same keys.
            const QueryKeys &q = Fixtures::Shared<QueryKeys>(std::string("queries/") + KeysName(keys), [&] {
                return std::make_shared<QueryKeys>(MakeQueries(keys, EntriesOf(keys, n), *lookups));
            });
            LookupBatches(
                st, a, kQueries,
                [&](A &c, size_t j) -> int64_t {
                    void *key = q.keys[j % q.keys.size()];
                    return exists ? c.exists(key) : c.item(key).get() != nullptr;
                },
                "a present key was not found");
        });
    }
    if (keys == Keys::MultiString) return;

    // Remove by key: keys in a fixed random order from fresh instances. The collection (and
    // its peer) keeps positions, so a removal moves the later elements: fewer removals there.
    const int64_t k = cls == "ObjectCollection"
                          ? std::min(RemovalCalls(n), std::max<int64_t>(16, (int64_t{1} << 22) / n))
                          : RemovalCalls(n);
    const LazyOrder chosen([=] {
        std::vector<uint32_t> order = Permutation(un, 61);
        order.resize(static_cast<size_t>(k));
        return order;
    });
    auto *remove = Register(cls, "Remove" + suffix, n, side, [=](benchmark::State &st) {
        Fixtures::KeepOnly("");
        const QueryKeys q = MakeQueries(keys, EntriesOf(keys, n), *chosen);
        FreshBatches<A>(
            st, RemovalInstances(n, k), k, [&] { return Filled<A>(cls, keys, n); },
            [&](A &a) {
                for (void *key : q.keys) a.remove(key);
            },
            [&](A &a) { return a.count() == n - k; }, "Remove did not remove every chosen key");
    });
    OneBatchWhenLarge(remove, n);

    // Churn: an entry removed by key and added again under its key, in a fixed random order,
    // on one lasting instance; removals leave placeholders in the tables, and the row shows
    // where that settles. The collection's removals move later elements: fewer pairs there.
    const int64_t pairs =
        cls == "ObjectCollection" ? std::min<int64_t>(4096, std::max<int64_t>(16, (int64_t{1} << 22) / n)) : 4096;
    // Each side's pass makes a new host string for every key of this order, and a row makes
    // far fewer than a million pairs: the order stops there (at four million its strings
    // alone would hold over a gigabyte).
    const LazyOrder lazyChurnOrder([=] {
        std::vector<uint32_t> order = Permutation(un, 81);
        order.resize(std::min<size_t>(un, size_t{1} << 20));
        return order;
    });
    Register(cls, "Churn" + suffix, n, side, [=](benchmark::State &st) {
        Fixtures::KeepOnly(fixture + "/churn");
        auto &a = Fixtures::Get<A>(fixture + "/churn", [=] { return std::shared_ptr<A>(Filled<A>(cls, keys, n)); });
        const Entries &e = EntriesOf(keys, n);
        const std::vector<uint32_t> &churnOrder = *lazyChurnOrder;
        const QueryKeys q = MakeQueries(keys, e, churnOrder);
        ChurnBatches(
            st, a, n, pairs,
            [&](A &c, size_t j) {
                const size_t at = j % churnOrder.size();
                const uint32_t p = churnOrder[at];
                c.remove(q.keys[at]);
                c.add(e.items[p], e.keys[p]);
            },
            [](A &c) { return c.count(); });
    });

    if (n == Sizes().front() && keys == Keys::String) {
        Register(cls, "Call(Count)", n, side, [=](benchmark::State &st) {
            auto &a = Fixtures::Get<A>(fixture, [=] { return std::shared_ptr<A>(Filled<A>(cls, keys, n)); });
            CallBatches(st, a, n, [](A &c) { return c.count(); });
        });
    }

    if (n == LargestSize()) {
        Register(
            cls, "Memory" + suffix, n, side,
            [=](benchmark::State &st) { MeasureBytes<A>(st, n, &A::Heap, [=] { return Filled<A>(cls, keys, n); }); })
            ->Iterations(1)
            ->Repetitions(1);
    }
}

// The collection's entry list on a heap that always moves: Add with distinct object keys
// (the pool of key objects stops at a million, so these sizes do too).
template <typename A>
void MovingHeapBenchmarks() {
    const std::string side = A::Name("ObjectCollection", Keys::Object);
    for (int64_t n : MovingHeapSizes()) {
        if (n > 1000000) break;
        Register("ObjectCollection", "Add(movingHeap)", n, side, [=](benchmark::State &st) {
            const auto &keys = Objects(static_cast<size_t>(n));
            const Obj &item = Objects(1).front();
            AppendOnMovingHeap<A>(
                st, "ObjectCollection/" + side, n, [] { return std::make_unique<A>("ObjectCollection", Keys::Object); },
                [&](A &a, int64_t i) { a.add(item, keys[static_cast<size_t>(i)]); }, [](A &a) { return a.count(); });
        })->Repetitions(1);
    }
}

}  // namespace

void RegisterKeyedBenchmarks() {
    if (!Loaded("QnObjectCollection")) return;
    for (const char *cls : {"ObjectCollection", "ObjectDictionary"}) {
        for (int64_t n : HashedSizes()) {
            KeyedBenchmarks<SuiteKeyed>(cls, Keys::String, n);
            KeyedBenchmarks<PeerStringMap>(cls, Keys::String, n);
            KeyedBenchmarks<SuiteKeyed>(cls, Keys::Object, n);
            KeyedBenchmarks<PeerObjectMap>(cls, Keys::Object, n);
            if (std::string_view(cls) == "ObjectDictionary") {
                KeyedBenchmarks<SuiteKeyed>(cls, Keys::MultiString, n);
                KeyedBenchmarks<PeerStringMultiMap>(cls, Keys::MultiString, n);
            }
        }
    }
    MovingHeapBenchmarks<SuiteKeyed>();
    MovingHeapBenchmarks<PeerObjectMap>();
}

}  // namespace qnbench
