// avltree_bench.cpp - AVLTree against std::map, with the integer and the string comparer.
//
// The peer's std::map orders its keys with the same host work as the tree's comparers:
// the integer comparer reads both keys through "REALGetPropValueInt"; the string comparer
// turns both keys into strings with "variantToString", compares them with the framework's
// StrComp in mode 1 and drops both strings. So the ratio shows the tree (compares per
// operation, rotations, node handling), not the comparison.
#include "bench_support.h"

#include <algorithm>
#include <map>

namespace qnbench {
namespace {

enum class Order { Integer, String };

constexpr const char *kPeer = "std::map";
constexpr size_t kLookups = 1024;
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

Obj NewTree(Order order) { return H().create("AVLTree", "Constructor(comparer as Integer)", order == Order::Integer ? 0 : 1); }
int32_t TreeCount(REALobject tree) { return H().property<int32_t>(tree, "Count"); }

// The keys of entry i: variants holding i (integer order) or word i (string order).
const std::vector<Obj> &KeyPool(Order order, size_t n) { return order == Order::Integer ? Objects(n) : WordVariants(n); }
Obj QueryKey(Order order, size_t i) {
    return order == Order::Integer ? H().variantInt(static_cast<int32_t>(i)) : H().variantString(WordText(i));
}

// The tree's comparers, for the peer.
struct IntegerKeyLess {
    bool operator()(REALobject a, REALobject b) const {
        int32_t x = 0, y = 0;
        S().getPropValueInt(a, "IntegerValue", &x);
        S().getPropValueInt(b, "IntegerValue", &y);
        return x < y;
    }
};
struct StringKeyLess {
    bool operator()(REALobject a, REALobject b) const {
        REALstring x = S().variantToString(a);
        REALstring y = S().variantToString(b);
        const int32_t result = S().strComp(x, y, 1);
        S().unlockString(x);
        S().unlockString(y);
        return result == -1;
    }
};

// A std::map holding one reference on every key and value, like the tree.
template <typename Less>
struct PeerTree {
    std::map<REALobject, REALobject, Less> map;
    PeerTree() = default;
    PeerTree(const PeerTree &) = delete;
    ~PeerTree() { clear(); }
    void add(REALobject key, REALobject value) {
        if (map.try_emplace(key, value).second) {
            S().lockObject(key);
            S().lockObject(value);
        }
    }
    Obj item(REALobject key) const {
        auto it = map.find(key);
        if (it == map.end()) return Obj();
        S().lockObject(it->second);
        return Obj::Adopt(H(), it->second);  // the caller's reference, as a method result
    }
    void remove(REALobject key) {
        auto it = map.find(key);
        if (it == map.end()) return;
        const REALobject k = it->first, v = it->second;
        map.erase(it);
        S().unlockObject(k);
        S().unlockObject(v);
    }
    void getKeys(REALobject container) const {
        auto add = reinterpret_cast<AddProc>(S().loadObjectMethod(container, kAddVariant));
        if (add == nullptr) return;
        S().lockObject(container);
        for (const auto &entry : map) add(container, entry.first);
        S().unlockObject(container);
    }
    void clear() {
        for (const auto &entry : map) {
            S().unlockObject(entry.first);
            S().unlockObject(entry.second);
        }
        map.clear();
    }
};

// Entries are added in a fixed random order of their keys.
std::shared_ptr<Obj> MakeSuiteTree(Order order, int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const auto &keys = KeyPool(order, un);
    const auto &values = Objects(un);
    auto tree = std::make_shared<Obj>(NewTree(order));
    for (uint32_t i : Permutation(un, 71)) Avl().add(*tree, keys[i], values[i]);
    return tree;
}
template <typename Less>
std::shared_ptr<PeerTree<Less>> MakePeerTree(Order order, int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const auto &keys = KeyPool(order, un);
    const auto &values = Objects(un);
    auto tree = std::make_shared<PeerTree<Less>>();
    for (uint32_t i : Permutation(un, 71)) tree->add(keys[i], values[i]);
    return tree;
}

// A container whose "Add(item as Variant)" only counts: GetKeys measures the walk.
struct CountingContainer {
    int64_t added = 0;
    Obj object = H().object("KeyCounter").method(kAddVariant, [this](REALobject) { ++added; });
};

template <typename Less>
void PeerBenchmarks(Order order, const std::string &suffix, int64_t n, const std::vector<uint32_t> &addOrder,
                    const std::vector<uint32_t> &queries, const std::vector<uint32_t> &removalOrder) {
    const size_t un = static_cast<size_t>(n);
    const std::string fixture = "peer/" + suffix;
    Register("AVLTree", "Add" + suffix, n, kPeer, [=](benchmark::State &st) {
        const auto &keys = KeyPool(order, un);
        const auto &values = Objects(un);
        const int64_t r = InstancesFor(n);
        std::vector<PeerTree<Less>> trees(static_cast<size_t>(r));
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(r * n, [&] {
                for (auto &t : trees) {
                    for (uint32_t i : addOrder) t.add(keys[i], values[i]);
                }
            });
            for (auto &t : trees) t.clear();
        }
    });
    Register("AVLTree", "Item" + suffix, n, kPeer, [=](benchmark::State &st) {
        auto &t = Fixtures::Get<PeerTree<Less>>(fixture, [=] { return MakePeerTree<Less>(order, n); });
        std::vector<Obj> lookups;
        for (uint32_t i : queries) lookups.push_back(QueryKey(order, i));
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            int64_t found = 0;
            timer.Time(kLookups, [&] {
                for (size_t j = 0; j < kLookups; ++j) {
                    const Obj &k = lookups[SliceIndex(batch, kLookups, j, lookups.size())];
                    found += t.item(k).get() != nullptr;
                }
            });
            ++batch;
            benchmark::DoNotOptimize(found);
        }
    });
    Register("AVLTree", "Remove" + suffix, n, kPeer, [=](benchmark::State &st) {
        auto &t = Fixtures::Get<PeerTree<Less>>(fixture, [=] { return MakePeerTree<Less>(order, n); });
        const auto &keys = KeyPool(order, un);
        const auto &values = Objects(un);
        const size_t k = static_cast<size_t>(CycleCalls(n));
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            std::vector<uint32_t> removed;
            std::vector<Obj> doomed;
            for (size_t j = 0; j < k; ++j) {
                removed.push_back(removalOrder[SliceIndex(batch, k, j, un)]);
                doomed.push_back(QueryKey(order, removed.back()));
            }
            ++batch;
            timer.Time(static_cast<int64_t>(k), [&] {
                for (const Obj &key : doomed) t.remove(key);
            });
            for (uint32_t i : removed) t.add(keys[i], values[i]);
        }
    });
    Register("AVLTree", "GetKeys" + suffix, n, kPeer, [=](benchmark::State &st) {
        auto &t = Fixtures::Get<PeerTree<Less>>(fixture, [=] { return MakePeerTree<Less>(order, n); });
        CountingContainer container;
        const int64_t calls = InstancesFor(n, 1024);
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(calls, [&] {
                for (int64_t c = 0; c < calls; ++c) t.getKeys(container.object);
            });
        }
    });
}

void AvlTreeBenchmarks(Order order, int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const std::string suffix = order == Order::Integer ? "(integerKeys)" : "(stringKeys)";
    const std::string fixture = "suite/" + suffix;
    const std::vector<uint32_t> addOrder = Permutation(un, 71);
    const std::vector<uint32_t> queries = RandomPositions(kLookups * LookupRounds(n), un, 81);
    const std::vector<uint32_t> removalOrder = Permutation(un, 91);

    Register("AVLTree", "Add" + suffix, n, kSuite, [=](benchmark::State &st) {
        const auto &keys = KeyPool(order, un);
        const auto &values = Objects(un);
        const int64_t r = InstancesFor(n);
        std::vector<Obj> trees(static_cast<size_t>(r));
        OpTimer timer(st);
        for (auto _ : st) {
            for (auto &t : trees) t = NewTree(order);
            timer.Time(r * n, [&] {
                for (auto &t : trees) {
                    for (uint32_t i : addOrder) Avl().add(t, keys[i], values[i]);
                }
            });
            if (TreeCount(trees.front()) != n) st.SkipWithError("AVLTree.Count is not the number of keys added");
            for (auto &t : trees) t.reset();
        }
    });
    Register("AVLTree", "Item" + suffix, n, kSuite, [=](benchmark::State &st) {
        auto &t = Fixtures::Get<Obj>(fixture, [=] { return MakeSuiteTree(order, n); });
        std::vector<Obj> lookups;
        for (uint32_t i : queries) lookups.push_back(QueryKey(order, i));
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            int64_t found = 0;
            timer.Time(kLookups, [&] {
                for (size_t j = 0; j < kLookups; ++j) {
                    const Obj &k = lookups[SliceIndex(batch, kLookups, j, lookups.size())];
                    found += Avl().item(t, k).get() != nullptr;
                }
            });
            ++batch;
            if (found != static_cast<int64_t>(kLookups)) st.SkipWithError("AVLTree.Item missed a stored key");
        }
    });
    Register("AVLTree", "Remove" + suffix, n, kSuite, [=](benchmark::State &st) {
        auto &t = Fixtures::Get<Obj>(fixture, [=] { return MakeSuiteTree(order, n); });
        const auto &keys = KeyPool(order, un);
        const auto &values = Objects(un);
        const size_t k = static_cast<size_t>(CycleCalls(n));
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            std::vector<uint32_t> removed;
            std::vector<Obj> doomed;
            for (size_t j = 0; j < k; ++j) {
                removed.push_back(removalOrder[SliceIndex(batch, k, j, un)]);
                doomed.push_back(QueryKey(order, removed.back()));
            }
            ++batch;
            timer.Time(static_cast<int64_t>(k), [&] {
                for (const Obj &key : doomed) Avl().remove(t, key);
            });
            if (TreeCount(t) != n - static_cast<int64_t>(k)) {
                st.SkipWithError("AVLTree.Remove did not remove every chosen key");
            }
            for (uint32_t i : removed) Avl().add(t, keys[i], values[i]);
        }
    });
    Register("AVLTree", "GetKeys" + suffix, n, kSuite, [=](benchmark::State &st) {
        auto &t = Fixtures::Get<Obj>(fixture, [=] { return MakeSuiteTree(order, n); });
        CountingContainer container;
        const int64_t calls = InstancesFor(n, 1024);
        OpTimer timer(st);
        for (auto _ : st) {
            container.added = 0;
            timer.Time(calls, [&] {
                for (int64_t c = 0; c < calls; ++c) Avl().getKeys(t, container.object, false);
            });
            if (container.added != calls * n) st.SkipWithError("AVLTree.GetKeys did not hand over every key");
        }
    });

    if (order == Order::Integer) {
        PeerBenchmarks<IntegerKeyLess>(order, suffix, n, addOrder, queries, removalOrder);
    } else {
        PeerBenchmarks<StringKeyLess>(order, suffix, n, addOrder, queries, removalOrder);
    }
}

}  // namespace

void RegisterAvlTreeBenchmarks() {
    if (!Loaded("QnAVLTree")) return;
    for (int64_t n : kSizes) {
        AvlTreeBenchmarks(Order::Integer, n);
        // Every string comparison makes and drops two host strings: a million keys would
        // take minutes on both sides and show nothing the smaller sizes do not.
        if (n <= 100000) AvlTreeBenchmarks(Order::String, n);
    }
}

}  // namespace qnbench
