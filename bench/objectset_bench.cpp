// objectset_bench.cpp - ObjectSet against std::unordered_set with a std::vector for order.
//
// Add, Exists and Remove by object, a member out and back in (churn), one bare call, and
// the bytes a full set holds. The set keeps its
// members in order as well, so the peer is the pair a C++ programmer would build for that:
// a hash set for membership and a vector for positions; its Remove finds the member's
// position in the vector. Each operation is written once, over the adapters.
#include "bench_support.h"

#include <unordered_set>

namespace qnbench {
namespace {

struct SetApi {
    qnhost::Bound<void(REALobject)> add = H().bind<void(REALobject)>("ObjectSet", "Add(item as Object)");
    qnhost::Bound<bool(REALobject)> exists =
        H().bind<bool(REALobject)>("ObjectSet", "Exists(item as Object) as Boolean");
    qnhost::Bound<void(REALobject)> remove = H().bind<void(REALobject)>("ObjectSet", "Remove(item as Object)");
    qnhost::Bound<int32_t()> count = H().bind<int32_t()>("ObjectSet", "Count() as Integer");
};
const SetApi &Api() {
    static const SetApi api;
    return api;
}

struct SuiteSet {
    static constexpr const char *kName = kSuite;
    static HeapCount Heap() { return ModuleHeap(); }
    // The entries at hand, as a host holds a compiled method's address: no lookup per call,
    // and copied in, so a call loads its entry straight from the adapter.
    const SetApi api = Api();
    Obj self = H().create("ObjectSet");
    void add(REALobject o) { api.add(self, o); }
    bool exists(REALobject o) { return api.exists(self, o); }
    void remove(REALobject o) { api.remove(self, o); }
    int64_t count() { return api.count(self); }
};

struct PeerSet {
    static constexpr const char *kName = "std::unordered_set+vector";
    static HeapCount Heap() { return PeerHeap(); }
    std::unordered_set<REALobject, std::hash<REALobject>, std::equal_to<REALobject>, Counted<REALobject>> members;
    std::vector<REALobject, Counted<REALobject>> order;
    PeerSet() = default;
    PeerSet(const PeerSet &) = delete;
    QN_PEER_CALL ~PeerSet() {
        for (REALobject o : order) S().unlockObject(o);
    }
    QN_PEER_CALL void add(REALobject o) {
        if (o == nullptr || !members.insert(o).second) return;
        S().lockObject(o);
        order.push_back(o);
    }
    QN_PEER_CALL bool exists(REALobject o) { return o != nullptr && members.count(o) != 0; }
    QN_PEER_CALL void remove(REALobject o) {
        if (o == nullptr || members.erase(o) == 0) return;
        order.erase(std::find(order.begin(), order.end(), o));
        S().unlockObject(o);
    }
    QN_PEER_CALL int64_t count() { return static_cast<int64_t>(order.size()); }
};

template <typename A>
std::unique_ptr<A> Filled(int64_t n) {
    const auto &objs = Objects(static_cast<size_t>(n));
    auto set = std::make_unique<A>();
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) set->add(objs[i]);
    return set;
}

template <typename A>
void SetBenchmarks(int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const std::string side = A::kName;

    Register("ObjectSet", "Add", n, side, [=](benchmark::State &st) {
        const auto &objs = Objects(un);
        FreshBatches<A>(
            st, InstancesFor(n), n, [] { return std::make_unique<A>(); },
            [&](A &s) {
                for (size_t i = 0; i < un; ++i) s.add(objs[i]);
            },
            [&](A &s) { return s.count() == n; }, "Count is not the number added");
    });

    constexpr int64_t kLookups = 4096;
    const LazyOrder lazyQueries([=] { return RandomPositions(kLookups * LookupRounds(n), un, 101); });
    Register("ObjectSet", "Exists", n, side, [=](benchmark::State &st) {
        auto &s = Fixtures::Get<A>(side, [=] { return std::shared_ptr<A>(Filled<A>(n)); });
        const auto &objs = Objects(un);
        const std::vector<uint32_t> &queries = *lazyQueries;
        LookupBatches(
            st, s, kLookups, [&](A &set, size_t j) -> int64_t { return set.exists(objs[queries[j % queries.size()]]); },
            "Exists missed a member");
    });

    // Remove by object: members in a fixed random order, from fresh sets. The set (and its
    // peer) keeps positions, so a removal may move the later members: at most a quarter of
    // the members, and fewer on large sets.
    const int64_t k = std::min(RemovalCalls(n), std::max<int64_t>(16, (int64_t{1} << 22) / n));
    const LazyOrder lazyRemovalOrder([=] { return Permutation(un, 111); });
    auto *remove = Register("ObjectSet", "Remove(item)", n, side, [=](benchmark::State &st) {
        Fixtures::KeepOnly("");
        const auto &objs = Objects(un);
        const std::vector<uint32_t> &removalOrder = *lazyRemovalOrder;
        FreshBatches<A>(
            st, RemovalInstances(n, k), k, [=] { return Filled<A>(n); },
            [&](A &s) {
                for (int64_t j = 0; j < k; ++j) s.remove(objs[removalOrder[static_cast<size_t>(j)]]);
            },
            [&](A &s) { return s.count() == n - k; }, "Remove missed a member");
    });
    OneBatchWhenLarge(remove, n);

    // Churn: a member out and back in, in a fixed random order, on one lasting set. The
    // removals leave their marks in the member tables; the row shows where that settles.
    const int64_t pairs = std::min<int64_t>(4096, std::max<int64_t>(16, (int64_t{1} << 22) / n));
    const LazyOrder lazyChurnOrder([=] { return Permutation(un, 131); });
    Register("ObjectSet", "Churn", n, side, [=](benchmark::State &st) {
        Fixtures::KeepOnly(side + "/churn");
        auto &s = Fixtures::Get<A>(side + "/churn", [=] { return std::shared_ptr<A>(Filled<A>(n)); });
        const auto &objs = Objects(un);
        const std::vector<uint32_t> &churnOrder = *lazyChurnOrder;
        ChurnBatches(
            st, s, n, pairs,
            [&](A &set, size_t j) {
                REALobject o = objs[churnOrder[j % churnOrder.size()]];
                set.remove(o);
                set.add(o);
            },
            [](A &set) { return set.count(); });
    });

    if (n == Sizes().front()) {
        Register("ObjectSet", "Call(Count)", n, side, [=](benchmark::State &st) {
            auto &s = Fixtures::Get<A>(side, [=] { return std::shared_ptr<A>(Filled<A>(n)); });
            CallBatches(st, s, n, [](A &set) { return set.count(); });
        });
    }

    if (n == LargestSize()) {
        Register("ObjectSet", "Memory", n, side,
                 [=](benchmark::State &st) { MeasureBytes<A>(st, n, &A::Heap, [=] { return Filled<A>(n); }); })
            ->Iterations(1)
            ->Repetitions(1);
    }
}

}  // namespace

void RegisterObjectSetBenchmarks() {
    if (!Loaded("QnObjectSet")) return;
    for (int64_t n : HashedSizes()) {
        SetBenchmarks<SuiteSet>(n);
        SetBenchmarks<PeerSet>(n);
    }
}

}  // namespace qnbench
