// avltree_bench.cpp - AVLTree against std::map, with the integer and the string comparer.
//
// Add, Item, Remove, GetKeys and one bare call, each written once over an adapter: SuiteTree calls the
// class through its bound entries, PeerTree has the same members. The tree orders variant
// keys through the host on every comparison (the integer comparer reads both keys with
// "REALGetPropValueInt"; the string comparer turns both into strings and compares them with
// the framework's StrComp). The peer is what a C++ programmer would write for the same
// keys: it reads each key once per call, through the same host entries, and keeps it as a
// native key, std::map<int32_t, ...> or std::map<std::string, ...> with ordinary string
// comparison. So the ratio shows what ordering through the host costs the tree.
#include "bench_support.h"

#include <map>

namespace qnbench {
namespace {

enum class Order { Integer, String };

constexpr const char *kAddVariant = "Add(item as Variant)";
using AddProc = void (*)(REALobject, REALobject);

struct AvlApi {
    qnhost::Bound<void(REALobject, REALobject)> add =
        H().bind<void(REALobject, REALobject)>("AVLTree", "Add(key as Variant,value as Object)");
    qnhost::Bound<void(REALobject)> remove = H().bind<void(REALobject)>("AVLTree", "Remove(key as Variant)");
    qnhost::Bound<Obj(REALobject)> item = H().bind<Obj(REALobject)>("AVLTree", "Item(key as Variant) as Object");
    qnhost::Bound<void(REALobject, bool)> getKeys =
        H().bind<void(REALobject, bool)>("AVLTree", "GetKeys(container as IVariantAddable,backwards as Boolean)");
};
const AvlApi &Avl() {
    static const AvlApi api;
    return api;
}

// The keys of entry i: variants holding i (integer order) or word i (string order).
const std::vector<Obj> &KeyPool(Order order, size_t n) {
    return order == Order::Integer ? Objects(n) : WordVariants(n);
}
Obj QueryKey(Order order, size_t i) {
    return order == Order::Integer ? H().variantInt(static_cast<int32_t>(i)) : H().variantString(WordText(i));
}

// ---- Adapters -------------------------------------------------------------------------------------

struct SuiteTree {
    static constexpr const char *kName = kSuite;
    explicit SuiteTree(Order order)
        : self(H().create("AVLTree", "Constructor(comparer as Integer)", order == Order::Integer ? 0 : 1)),
          countEntry(H().bindProperty<int32_t>(self, "Count", &countParam)) {}
    void add(REALobject key, REALobject value) { api.add(self, key, value); }
    Obj item(REALobject key) { return api.item(self, key); }
    void remove(REALobject key) { api.remove(self, key); }
    void getKeys(REALobject container) { api.getKeys(self, container, false); }
    int64_t count() { return countEntry(self, countParam); }
    // The entries at hand, as a host holds a compiled method's address: no lookup per call.
    const AvlApi &api = Avl();
    Obj self;
    int32_t countParam = 0;
    qnhost::Bound<int32_t(int32_t)> countEntry;  // the Count getter, found once
};

using PeerString = std::basic_string<char, std::char_traits<char>, Counted<char>>;

// The key a C++ programmer keeps for a variant: its integer, or its text.
struct IntegerKey {
    using Type = int32_t;
    static Type Of(REALobject key) {
        int32_t v = 0;
        S().getPropValueInt(key, "IntegerValue", &v);
        return v;
    }
};
struct StringKey {
    using Type = PeerString;
    static Type Of(REALobject key) {
        REALstring s = S().variantToString(key);
        Type text(S().cString(s), static_cast<size_t>(S().lenB(s)));
        S().unlockString(s);
        return text;
    }
};

// A std::map holding one reference on every key variant and value, like the tree.
template <typename KeyOf>
struct PeerTree {
    static constexpr const char *kName = "std::map";
    using Key = typename KeyOf::Type;
    using Entry = std::pair<REALobject, REALobject>;  // the key variant, the value
    std::map<Key, Entry, std::less<Key>, Counted<std::pair<const Key, Entry>>> map;

    explicit PeerTree(Order) {}
    PeerTree(const PeerTree &) = delete;
    QN_PEER_CALL ~PeerTree() {
        for (const auto &entry : map) {
            S().unlockObject(entry.second.first);
            S().unlockObject(entry.second.second);
        }
    }
    QN_PEER_CALL void add(REALobject key, REALobject value) {
        if (map.try_emplace(KeyOf::Of(key), key, value).second) {
            S().lockObject(key);
            S().lockObject(value);
        }
    }
    QN_PEER_CALL Obj item(REALobject key) {
        auto it = map.find(KeyOf::Of(key));
        if (it == map.end()) return Obj();
        S().lockObject(it->second.second);
        return Obj::Adopt(H(), it->second.second);  // the caller's reference, as a method result
    }
    QN_PEER_CALL void remove(REALobject key) {
        auto it = map.find(KeyOf::Of(key));
        if (it == map.end()) return;
        const Entry e = it->second;
        map.erase(it);
        S().unlockObject(e.first);
        S().unlockObject(e.second);
    }
    QN_PEER_CALL void getKeys(REALobject container) {
        auto add = reinterpret_cast<AddProc>(S().loadObjectMethod(container, kAddVariant));
        if (add == nullptr) return;
        S().lockObject(container);
        for (const auto &entry : map) add(container, entry.second.first);
        S().unlockObject(container);
    }
    QN_PEER_CALL int64_t count() { return static_cast<int64_t>(map.size()); }
};

// A container whose "Add(item as Variant)" only counts: GetKeys measures the walk.
struct CountingContainer {
    int64_t added = 0;
    Obj object = H().object("KeyCounter").method(kAddVariant, [this](REALobject) { ++added; });
};

// ---- Benchmarks -------------------------------------------------------------------------------------

// Entries are added in a fixed random order of their keys.
template <typename A>
std::unique_ptr<A> Filled(Order order, int64_t n, const std::vector<uint32_t> &addOrder) {
    const auto &keys = KeyPool(order, static_cast<size_t>(n));
    const auto &values = Objects(static_cast<size_t>(n));
    auto tree = std::make_unique<A>(order);
    for (uint32_t i : addOrder) tree->add(keys[i], values[i]);
    return tree;
}

template <typename A>
void TreeBenchmarks(Order order, int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const std::string side = A::kName;
    const std::string suffix = order == Order::Integer ? "(integerKeys)" : "(stringKeys)";
    const std::string fixture = side + "/" + suffix;
    const LazyOrder addOrder([=] { return Permutation(un, 71); });

    auto *add = Register("AVLTree", "Add" + suffix, n, side, [=](benchmark::State &st) {
        const auto &keys = KeyPool(order, un);
        const auto &values = Objects(un);
        FreshBatches<A>(
            st, InstancesFor(n), n, [=] { return std::make_unique<A>(order); },
            [&](A &t) {
                for (uint32_t i : *addOrder) t.add(keys[i], values[i]);
            },
            [&](A &t) { return t.count() == n; }, "Count is not the number of keys added");
    });
    if (n >= 1000000) add->Repetitions(3);  // each batch takes seconds

    constexpr int64_t kLookups = 1024;
    const LazyOrder queries([=] { return RandomPositions(kLookups * LookupRounds(n, kLookups), un, 81); });
    Register("AVLTree", "Item" + suffix, n, side, [=](benchmark::State &st) {
        auto &t = Fixtures::Get<A>(fixture, [=] { return std::shared_ptr<A>(Filled<A>(order, n, *addOrder)); });
        // Made once for the class and size: both sides look up the very same keys.
        const std::vector<Obj> &lookups = Fixtures::Shared<std::vector<Obj>>("queries/" + suffix, [&] {
            auto made = std::make_shared<std::vector<Obj>>();
            for (uint32_t i : *queries) made->push_back(QueryKey(order, i));
            return made;
        });
        LookupBatches(
            st, t, kLookups,
            [&](A &tree, size_t j) -> int64_t { return tree.item(lookups[j % lookups.size()]).get() != nullptr; },
            "Item missed a stored key");
    });

    // Remove: a quarter of the keys, in a fixed random order, from fresh trees.
    const int64_t k = RemovalCalls(n);
    auto *remove = Register("AVLTree", "Remove" + suffix, n, side, [=](benchmark::State &st) {
        const std::vector<uint32_t> removalOrder = Permutation(un, 91);
        std::vector<Obj> doomed;
        for (int64_t j = 0; j < k; ++j) doomed.push_back(QueryKey(order, removalOrder[static_cast<size_t>(j)]));
        FreshBatches<A>(
            st, RemovalInstances(n, k), k, [&] { return Filled<A>(order, n, *addOrder); },
            [&](A &t) {
                for (const Obj &key : doomed) t.remove(key);
            },
            [&](A &t) { return t.count() == n - k; }, "Remove did not remove every chosen key");
    });
    OneBatchWhenLarge(remove, n);

    if (n == Sizes().front() && order == Order::Integer) {
        Register("AVLTree", "Call(Count)", n, side, [=](benchmark::State &st) {
            auto &t = Fixtures::Get<A>(fixture, [=] { return std::shared_ptr<A>(Filled<A>(order, n, *addOrder)); });
            CallBatches(st, t, n, [](A &tree) { return tree.count(); });
        });
    }

    Register("AVLTree", "GetKeys" + suffix, n, side, [=](benchmark::State &st) {
        auto &t = Fixtures::Get<A>(fixture, [=] { return std::shared_ptr<A>(Filled<A>(order, n, *addOrder)); });
        CountingContainer container;
        LookupBatches(
            st, t, InstancesFor(n, 1024),
            [&](A &tree, size_t) -> int64_t {
                container.added = 0;
                tree.getKeys(container.object);
                return container.added == n;
            },
            "GetKeys did not hand over every key");
    });
}

}  // namespace

void RegisterAvlTreeBenchmarks() {
    if (!Loaded("QnAVLTree")) return;
    for (int64_t n : Sizes()) {
        TreeBenchmarks<SuiteTree>(Order::Integer, n);
        TreeBenchmarks<PeerTree<IntegerKey>>(Order::Integer, n);
        // Every string comparison of the tree makes and drops two host strings: a million
        // keys would take minutes and show nothing the smaller sizes do not.
        if (n <= 100000) {
            TreeBenchmarks<SuiteTree>(Order::String, n);
            TreeBenchmarks<PeerTree<StringKey>>(Order::String, n);
        }
    }
}

}  // namespace qnbench
