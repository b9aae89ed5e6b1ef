// arrays_bench.cpp - ObjectArray and StringArray against std::vector.
//
// ObjectArray: Append, GetAt, Insert at 0, Remove at 0 and Sort with an application
// comparer; the peer is a std::vector<REALobject> sorted by std::sort through the same
// comparer entry. StringArray: Append, Sort and IndexOf; the peer is a std::vector<REALstring>
// compared with the same host comparison ("StringStrCompare", mode 1). Both also append up
// to ten million elements on a heap whose every growth moves the block. Each operation is
// written once, over adapters with the same members on both sides.
#include "bench_support.h"

#include <random>

namespace qnbench {
namespace {

constexpr const char *kCompareDecl = "Compare(a as Object,b as Object) as Integer";
using CompareProc = int32_t (*)(REALobject, REALobject, REALobject);

struct ObjectArrayApi {
    qnhost::Bound<void(REALobject)> append = H().bind<void(REALobject)>("ObjectArray", "Append(item as Object)");
    qnhost::Bound<void(int32_t, REALobject)> insert =
        H().bind<void(int32_t, REALobject)>("ObjectArray", "Insert(Where as Integer,item as Object)");
    qnhost::Bound<void(int32_t)> removeAt = H().bind<void(int32_t)>("ObjectArray", "RemoveAt(Where as Integer)");
    qnhost::Bound<Obj(int32_t)> getAt = H().bind<Obj(int32_t)>("ObjectArray", "GetAt(n as Integer) as Object");
    qnhost::Bound<void(bool, REALobject)> sort =
        H().bind<void(bool, REALobject)>("ObjectArray", "Sort(ascending as Boolean,comparer as IComparer)");
    qnhost::Bound<void(int32_t, int32_t)> swap =
        H().bind<void(int32_t, int32_t)>("ObjectArray", "Swap(ElementA as Integer,ElementB as Integer)");
    qnhost::Bound<int32_t()> count = H().bind<int32_t()>("ObjectArray", "Count() as Integer");
};
const ObjectArrayApi &OA() {
    static const ObjectArrayApi api;
    return api;
}

struct StringArrayApi {
    qnhost::Bound<void(REALstring)> append = H().bind<void(REALstring)>("StringArray", "Append(item as String)");
    qnhost::Bound<void(bool)> sort = H().bind<void(bool)>("StringArray", "Sort(ascending as Boolean)");
    qnhost::Bound<void(int32_t, int32_t)> swap =
        H().bind<void(int32_t, int32_t)>("StringArray", "Swap(elementA as Integer,elementB as Integer)");
    qnhost::Bound<int32_t(REALstring)> indexOf =
        H().bind<int32_t(REALstring)>("StringArray", "IndexOf(item as String) as Integer");
    qnhost::Bound<Str(int32_t)> item = H().bind<Str(int32_t)>("StringArray", "Item(n as Integer) as String");
    qnhost::Bound<int32_t()> count = H().bind<int32_t()>("StringArray", "Count() as Integer");
};
const StringArrayApi &SA() {
    static const StringArrayApi api;
    return api;
}

// ---- Adapters -------------------------------------------------------------------------------------

struct SuiteObjectArray {
    static constexpr const char *kName = kSuite;
    // The entries at hand, as a host holds a compiled method's address: no lookup per call.
    const ObjectArrayApi &api = OA();
    Obj self = H().create("ObjectArray");
    void append(REALobject o) { api.append(self, o); }
    void insertFront(REALobject o) { api.insert(self, 0, o); }
    void removeFront() { api.removeAt(self, 0); }
    Obj getAt(size_t i) { return api.getAt(self, static_cast<int32_t>(i)); }
    void sort(REALobject comparer) { api.sort(self, true, comparer); }
    void swap(int32_t a, int32_t b) { api.swap(self, a, b); }
    int64_t count() { return api.count(self); }
};

// The peer's array of objects: one reference per stored element, like the class.
struct PeerObjectArray {
    static constexpr const char *kName = "std::vector<void*>";
    std::vector<REALobject, Counted<REALobject>> items;
    PeerObjectArray() = default;
    PeerObjectArray(const PeerObjectArray &) = delete;
    QN_PEER_CALL ~PeerObjectArray() {
        for (REALobject o : items) S().unlockObject(o);
    }
    QN_PEER_CALL void append(REALobject o) {
        items.push_back(o);
        S().lockObject(o);
    }
    QN_PEER_CALL void insertFront(REALobject o) {
        items.insert(items.begin(), o);
        S().lockObject(o);
    }
    QN_PEER_CALL void removeFront() {
        S().unlockObject(items.front());
        items.erase(items.begin());
    }
    QN_PEER_CALL Obj getAt(size_t i) {
        REALobject o = items[i];
        S().lockObject(o);
        return Obj::Adopt(H(), o);  // the caller's reference, as a method result
    }
    QN_PEER_CALL void sort(REALobject comparer) {
        // Found once per sort, as the class does.
        auto compare = reinterpret_cast<CompareProc>(S().loadObjectMethod(comparer, kCompareDecl));
        std::sort(items.begin(), items.end(),
                  [=](REALobject x, REALobject y) { return compare(comparer, x, y) == -1; });
    }
    QN_PEER_CALL void swap(int32_t a, int32_t b) {
        std::swap(items[static_cast<size_t>(a)], items[static_cast<size_t>(b)]);
    }
    QN_PEER_CALL int64_t count() { return static_cast<int64_t>(items.size()); }
};

struct SuiteStringArray {
    static constexpr const char *kName = kSuite;
    // The entries at hand, as a host holds a compiled method's address: no lookup per call.
    const StringArrayApi &api = SA();
    Obj self = H().create("StringArray");
    void append(REALstring s) { api.append(self, s); }
    void sort() { api.sort(self, true); }
    int64_t indexOf(REALstring s) { return api.indexOf(self, s); }
    void swap(int32_t a, int32_t b) { api.swap(self, a, b); }
    std::string text(size_t i) { return api.item(self, static_cast<int32_t>(i)).text(); }
    int64_t count() { return api.count(self); }
};

struct PeerStringArray {
    static constexpr const char *kName = "std::vector<REALstring>";
    std::vector<REALstring, Counted<REALstring>> items;
    PeerStringArray() = default;
    PeerStringArray(const PeerStringArray &) = delete;
    QN_PEER_CALL ~PeerStringArray() {
        for (REALstring s : items) S().unlockString(s);
    }
    QN_PEER_CALL void append(REALstring s) {
        items.push_back(s);
        S().lockString(s);
    }
    QN_PEER_CALL void sort() {
        std::sort(items.begin(), items.end(),
                  [](REALstring x, REALstring y) { return S().stringStrCompare(x, y, 1) == -1; });
    }
    QN_PEER_CALL int64_t indexOf(REALstring s) {
        auto it =
            std::find_if(items.begin(), items.end(), [s](REALstring e) { return S().stringStrCompare(e, s, 1) == 0; });
        return it == items.end() ? -1 : static_cast<int64_t>(it - items.begin());
    }
    QN_PEER_CALL void swap(int32_t a, int32_t b) {
        std::swap(items[static_cast<size_t>(a)], items[static_cast<size_t>(b)]);
    }
    std::string text(size_t i) { return Host::Text(items[i]); }
    QN_PEER_CALL int64_t count() { return static_cast<int64_t>(items.size()); }
};

// ---- Shared pieces --------------------------------------------------------------------------------

// Orders objects by handle value: a cheap, total order, so the figures show the sort and
// the call into the application rather than the comparer's own work.
Obj AddressComparer() {
    return H().object("AddressComparer").method(kCompareDecl, [](REALobject a, REALobject b) -> int32_t {
        const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    });
}

// The swaps of a Fisher-Yates shuffle with a fixed seed: applied to the sorted array they
// give the same unsorted input before every timed sort, for the class and its peer alike.
std::vector<std::pair<int32_t, int32_t>> ShuffleSwaps(int64_t n, uint64_t seed) {
    std::vector<std::pair<int32_t, int32_t>> swaps;
    std::mt19937_64 rng(seed);
    for (int64_t i = n - 1; i > 0; --i) {
        swaps.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(rng() % static_cast<uint64_t>(i + 1)));
    }
    return swaps;
}

// Instances for a batch of `k` calls each on arrays of n elements, so a batch holds about
// a thousand element moves' worth of work on small sizes and one instance on large ones.
int64_t CycleInstances(int64_t n, int64_t k) {
    return std::max<int64_t>(1, 1024 / (k * std::max<int64_t>(1, n / 100)));
}

// Sort: `instances` arrays of the same shuffled input before every timed sort, restored by
// the shuffle's swaps off the clock; `sortOne(A&)` sorts one, `sorted(A&)` checks one.
template <typename A, typename Fill, typename SortOne, typename Sorted>
void SortBatches(benchmark::State &st, const std::string &fixture, int64_t n, Fill &&fill, SortOne &&sortOne,
                 Sorted &&sorted, const char *error) {
    struct Fixture {
        std::vector<std::unique_ptr<A>> arrays;
        std::vector<std::pair<int32_t, int32_t>> swaps;
    };
    const int64_t instances = InstancesFor(n);
    auto &f = Fixtures::Get<Fixture>(fixture, [&] {
        auto fx = std::make_shared<Fixture>();
        fx->swaps = ShuffleSwaps(n, 21);
        for (int64_t i = 0; i < instances; ++i) {
            auto a = std::make_unique<A>();
            fill(*a);
            for (auto [x, y] : fx->swaps) a->swap(x, y);
            fx->arrays.push_back(std::move(a));
        }
        return fx;
    });
    OpTimer timer(st);
    for (auto _ : st) {
        timer.Time(instances, [&] {
            for (auto &a : f.arrays) sortOne(*a);
        });
        if (!sorted(*f.arrays.front())) st.SkipWithError(error);
        for (auto &a : f.arrays) {
            for (auto [x, y] : f.swaps) a->swap(x, y);
        }
    }
}

// ---- ObjectArray ------------------------------------------------------------------------------

template <typename A>
std::unique_ptr<A> FilledObjects(int64_t n) {
    const auto &objs = Objects(static_cast<size_t>(n));
    auto a = std::make_unique<A>();
    for (int64_t i = 0; i < n; ++i) a->append(objs[static_cast<size_t>(i)]);
    return a;
}

template <typename A>
void ObjectArrayBenchmarks(int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const std::string side = A::kName;

    Register("ObjectArray", "Append", n, side, [=](benchmark::State &st) {
        const auto &objs = Objects(un);
        FreshBatches<A>(
            st, InstancesFor(n), n, [] { return std::make_unique<A>(); },
            [&](A &a) {
                for (size_t i = 0; i < un; ++i) a.append(objs[i]);
            },
            [&](A &a) { return a.count() == n; }, "Count is not the number appended");
    });

    constexpr int64_t kReads = 4096;
    const auto positions = RandomPositions(kReads * LookupRounds(n), un, 11);
    Register("ObjectArray", "GetAt", n, side, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<A>(side + "/1", [=] { return std::shared_ptr<A>(FilledObjects<A>(n)); });
        const auto &objs = Objects(un);
        LookupBatches(
            st, a, kReads,
            [&](A &array, size_t j) -> int64_t {
                const uint32_t p = positions[j % positions.size()];
                return array.getAt(p).get() == objs[p].get();
            },
            "GetAt gave another element");
    });
    if (n == Sizes().front()) {
        Register("ObjectArray", "Call(Count)", n, side, [=](benchmark::State &st) {
            auto &a = Fixtures::Get<A>(side + "/1", [=] { return std::shared_ptr<A>(FilledObjects<A>(n)); });
            CallBatches(st, a, n, [](A &array) { return array.count(); });
        });
    }

    // Insert at 0 and Remove at 0 share one cycle (k insertions at 0, then k removals at 0),
    // which leaves the arrays as they were; each benchmark times its own half.
    const int64_t k = CycleCalls(n), r = CycleInstances(n, k);
    for (bool timeInserts : {true, false}) {
        Register("ObjectArray", timeInserts ? "InsertAt0" : "RemoveAt0", n, side, [=](benchmark::State &st) {
            auto &f = Fixtures::Get<std::vector<std::unique_ptr<A>>>(side + "/cycle", [=] {
                auto arrays = std::make_shared<std::vector<std::unique_ptr<A>>>();
                for (int64_t i = 0; i < r; ++i) arrays->push_back(FilledObjects<A>(n));
                return arrays;
            });
            const auto &objs = Objects(un);
            auto inserts = [&] {
                for (auto &a : f) {
                    for (int64_t i = 0; i < k; ++i) a->insertFront(objs[static_cast<size_t>(i)]);
                }
            };
            auto removes = [&] {
                for (auto &a : f) {
                    for (int64_t i = 0; i < k; ++i) a->removeFront();
                }
            };
            OpTimer timer(st);
            for (auto _ : st) {
                if (timeInserts) {
                    timer.Time(r * k, inserts);
                    removes();
                } else {
                    inserts();
                    timer.Time(r * k, removes);
                }
            }
            if (f.front()->count() != n || f.front()->getAt(0).get() != objs[0].get()) {
                st.SkipWithError("the array changed over the insert/remove cycle");
            }
        });
    }

    Register("ObjectArray", "Sort", n, side, [=](benchmark::State &st) {
        const Obj &comparer =
            Fixtures::Lasting<Obj>("arrays/comparer", [] { return std::make_shared<Obj>(AddressComparer()); });
        const auto &objs = Objects(un);
        std::vector<REALobject> sorted(objs.begin(), objs.begin() + n);
        std::sort(sorted.begin(), sorted.end(), std::less<REALobject>());
        SortBatches<A>(
            st, side + "/sort", n,
            [&](A &a) {
                for (REALobject o : sorted) a.append(o);
            },
            [&](A &a) { a.sort(comparer); },
            [&](A &a) { return a.getAt(0).get() == sorted.front() && a.getAt(un - 1).get() == sorted.back(); },
            "Sort left the array unsorted");
    });
}

// ---- StringArray ------------------------------------------------------------------------------

template <typename A>
std::unique_ptr<A> FilledWords(int64_t n) {
    const auto &words = Words(static_cast<size_t>(n));
    auto a = std::make_unique<A>();
    for (int64_t i = 0; i < n; ++i) a->append(words[static_cast<size_t>(i)]);
    return a;
}

template <typename A>
void StringArrayBenchmarks(int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const std::string side = A::kName;

    Register("StringArray", "Append", n, side, [=](benchmark::State &st) {
        const auto &words = Words(un);
        FreshBatches<A>(
            st, InstancesFor(n), n, [] { return std::make_unique<A>(); },
            [&](A &a) {
                for (size_t i = 0; i < un; ++i) a.append(words[i]);
            },
            [&](A &a) { return a.count() == n; }, "Count is not the number appended");
    });

    auto *sort = Register("StringArray", "Sort", n, side, [=](benchmark::State &st) {
        // The words in the host's text order, the base that the shuffle swaps start from.
        const auto &words = Words(un);
        std::vector<REALstring> sorted(words.begin(), words.begin() + n);
        std::sort(sorted.begin(), sorted.end(),
                  [](REALstring a, REALstring b) { return S().stringStrCompare(a, b, 1) == -1; });
        const std::string first = Host::Text(sorted.front()), last = Host::Text(sorted.back());
        SortBatches<A>(
            st, side + "/sort", n,
            [&](A &a) {
                for (REALstring s : sorted) a.append(s);
            },
            [](A &a) { a.sort(); }, [&](A &a) { return a.text(0) == first && a.text(un - 1) == last; },
            "Sort left the array unsorted");
    });
    if (n >= 1000000) sort->Repetitions(3);  // each sort takes seconds

    // IndexOf of words at random positions: on average half the array is compared.
    const int64_t queries = std::max<int64_t>(4, 100000 / n);
    const auto positions = RandomPositions(static_cast<size_t>(queries), un, 41);
    Register("StringArray", "IndexOf", n, side, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<A>(side + "/words", [=] { return std::shared_ptr<A>(FilledWords<A>(n)); });
        const auto &words = Words(un);
        LookupBatches(
            st, a, queries,
            [&](A &array, size_t j) -> int64_t {
                const uint32_t p = positions[j % positions.size()];
                return array.indexOf(words[p]) == static_cast<int64_t>(p);
            },
            "IndexOf missed a word");
    });
    if (n == Sizes().front()) {
        Register("StringArray", "Call(Count)", n, side, [=](benchmark::State &st) {
            auto &a = Fixtures::Get<A>(side + "/words", [=] { return std::shared_ptr<A>(FilledWords<A>(n)); });
            CallBatches(st, a, n, [](A &array) { return array.count(); });
        });
    }
}

// ---- Appends on a heap that always moves --------------------------------------------------------

template <typename A>
void MovingHeapBenchmarks() {
    const std::string side = A::kName;
    for (int64_t n : MovingHeapSizes()) {
        Register("ObjectArray", "Append(movingHeap)", n, side, [=](benchmark::State &st) {
            const Obj &item = Objects(1).front();
            AppendOnMovingHeap<A>(
                st, "ObjectArray/" + side, n, [] { return std::make_unique<A>(); },
                [&](A &a, int64_t) { a.append(item); }, [](A &a) { return a.count(); });
        })->Repetitions(1);
    }
}

template <typename A>
void StringMovingHeapBenchmarks() {
    const std::string side = A::kName;
    for (int64_t n : MovingHeapSizes()) {
        Register("StringArray", "Append(movingHeap)", n, side, [=](benchmark::State &st) {
            const Str &word = Words(1).front();
            AppendOnMovingHeap<A>(
                st, "StringArray/" + side, n, [] { return std::make_unique<A>(); },
                [&](A &a, int64_t) { a.append(word); }, [](A &a) { return a.count(); });
        })->Repetitions(1);
    }
}

}  // namespace

void RegisterArrayBenchmarks() {
    if (Loaded("QnObjectArray")) {
        for (int64_t n : Sizes()) {
            ObjectArrayBenchmarks<SuiteObjectArray>(n);
            ObjectArrayBenchmarks<PeerObjectArray>(n);
        }
        MovingHeapBenchmarks<SuiteObjectArray>();
        MovingHeapBenchmarks<PeerObjectArray>();
    }
    if (Loaded("QnStringArray")) {
        for (int64_t n : Sizes()) {
            StringArrayBenchmarks<SuiteStringArray>(n);
            StringArrayBenchmarks<PeerStringArray>(n);
        }
        StringMovingHeapBenchmarks<SuiteStringArray>();
        StringMovingHeapBenchmarks<PeerStringArray>();
    }
}

}  // namespace qnbench
