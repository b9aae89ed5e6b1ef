// objectset_bench.cpp - ObjectSet against std::unordered_set with a std::vector for order.
//
// Add, Exists and Remove by object. The set keeps its members in order as well, so the
// peer is the pair a C++ programmer would build for that: a hash set for membership and a
// vector for positions; its Remove finds the member's position in the vector.
#include "bench_support.h"

#include <algorithm>
#include <unordered_set>

namespace qnbench {
namespace {

constexpr const char *kPeer = "std::unordered_set+vector";
constexpr size_t kLookups = 4096;

struct SetApi {
    qnhost::Bound<void(REALobject)> add = H().bind<void(REALobject)>("ObjectSet", "Add(item as Object)");
    qnhost::Bound<bool(REALobject)> exists = H().bind<bool(REALobject)>("ObjectSet", "Exists(item as Object) as Boolean");
    qnhost::Bound<void(REALobject)> remove = H().bind<void(REALobject)>("ObjectSet", "Remove(item as Object)");
    qnhost::Bound<int32_t()> count = H().bind<int32_t()>("ObjectSet", "Count() as Integer");
};
const SetApi &Set() {
    static const SetApi api;
    return api;
}

struct PeerSet {
    std::unordered_set<REALobject> members;
    std::vector<REALobject> order;
    PeerSet() = default;
    PeerSet(const PeerSet &) = delete;
    ~PeerSet() { clear(); }
    void add(REALobject o) {
        if (o == nullptr || !members.insert(o).second) return;
        S().lockObject(o);
        order.push_back(o);
    }
    bool exists(REALobject o) const { return o != nullptr && members.count(o) != 0; }
    void remove(REALobject o) {
        if (o == nullptr || members.erase(o) == 0) return;
        order.erase(std::find(order.begin(), order.end(), o));
        S().unlockObject(o);
    }
    void clear() {
        for (REALobject o : order) S().unlockObject(o);
        order.clear();
        members.clear();
    }
};

std::shared_ptr<Obj> MakeSuiteSet(int64_t n) {
    const auto &objs = Objects(static_cast<size_t>(n));
    auto set = std::make_shared<Obj>(H().create("ObjectSet"));
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) Set().add(*set, objs[i]);
    return set;
}
std::shared_ptr<PeerSet> MakePeerSet(int64_t n) {
    const auto &objs = Objects(static_cast<size_t>(n));
    auto set = std::make_shared<PeerSet>();
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) set->add(objs[i]);
    return set;
}

void ObjectSetBenchmarks(int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const int64_t r = InstancesFor(n);

    Register("ObjectSet", "Add", n, kSuite, [=](benchmark::State &st) {
        const auto &objs = Objects(un);
        std::vector<Obj> sets(static_cast<size_t>(r));
        OpTimer timer(st);
        for (auto _ : st) {
            for (auto &s : sets) s = H().create("ObjectSet");
            timer.Time(r * n, [&] {
                for (auto &s : sets) {
                    for (size_t i = 0; i < un; ++i) Set().add(s, objs[i]);
                }
            });
            if (Set().count(sets.front()) != n) st.SkipWithError("ObjectSet.Count is not the number added");
            for (auto &s : sets) s.reset();
        }
    });
    Register("ObjectSet", "Add", n, kPeer, [=](benchmark::State &st) {
        const auto &objs = Objects(un);
        std::vector<PeerSet> sets(static_cast<size_t>(r));
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(r * n, [&] {
                for (auto &s : sets) {
                    for (size_t i = 0; i < un; ++i) s.add(objs[i]);
                }
            });
            for (auto &s : sets) s.clear();
        }
    });

    const std::vector<uint32_t> queries = RandomPositions(kLookups * LookupRounds(n), un, 101);
    Register("ObjectSet", "Exists", n, kSuite, [=](benchmark::State &st) {
        auto &s = Fixtures::Get<Obj>("suite", [=] { return MakeSuiteSet(n); });
        const auto &objs = Objects(un);
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            int64_t found = 0;
            timer.Time(kLookups, [&] {
                for (size_t j = 0; j < kLookups; ++j) found += Set().exists(s, objs[queries[SliceIndex(batch, kLookups, j, queries.size())]]);
            });
            if (found != static_cast<int64_t>(kLookups)) st.SkipWithError("ObjectSet.Exists missed a member");
            ++batch;
        }
    });
    Register("ObjectSet", "Exists", n, kPeer, [=](benchmark::State &st) {
        auto &s = Fixtures::Get<PeerSet>("peer", [=] { return MakePeerSet(n); });
        const auto &objs = Objects(un);
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            int64_t found = 0;
            timer.Time(kLookups, [&] {
                for (size_t j = 0; j < kLookups; ++j) found += s.exists(objs[queries[SliceIndex(batch, kLookups, j, queries.size())]]);
            });
            benchmark::DoNotOptimize(found);
            ++batch;
        }
    });

    // Remove by object: each batch removes k members (the next slice of a fixed
    // permutation) on the clock and adds them back afterwards, at the end of the order.
    const size_t k = static_cast<size_t>(CycleCalls(n));
    const std::vector<uint32_t> removalOrder = Permutation(un, 111);
    Register("ObjectSet", "Remove(item)", n, kSuite, [=](benchmark::State &st) {
        auto &s = Fixtures::Get<Obj>("suite", [=] { return MakeSuiteSet(n); });
        const auto &objs = Objects(un);
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            const size_t first = batch++ * k;
            timer.Time(static_cast<int64_t>(k), [&] {
                for (size_t j = 0; j < k; ++j) Set().remove(s, objs[removalOrder[(first + j) % un]]);
            });
            if (Set().count(s) != n - static_cast<int64_t>(k)) st.SkipWithError("ObjectSet.Remove missed a member");
            for (size_t j = 0; j < k; ++j) Set().add(s, objs[removalOrder[(first + j) % un]]);
        }
    });
    Register("ObjectSet", "Remove(item)", n, kPeer, [=](benchmark::State &st) {
        auto &s = Fixtures::Get<PeerSet>("peer", [=] { return MakePeerSet(n); });
        const auto &objs = Objects(un);
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            const size_t first = batch++ * k;
            timer.Time(static_cast<int64_t>(k), [&] {
                for (size_t j = 0; j < k; ++j) s.remove(objs[removalOrder[(first + j) % un]]);
            });
            for (size_t j = 0; j < k; ++j) s.add(objs[removalOrder[(first + j) % un]]);
        }
    });
}

}  // namespace

void RegisterObjectSetBenchmarks() {
    if (!Loaded("QnObjectSet")) return;
    for (int64_t n : kSizes) ObjectSetBenchmarks(n);
}

}  // namespace qnbench
