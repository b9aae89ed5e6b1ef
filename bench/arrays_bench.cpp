// arrays_bench.cpp - ObjectArray and StringArray against std::vector.
//
// ObjectArray: Append, GetAt, Insert at 0, Remove at 0 and Sort with an application
// comparer; the peer is a std::vector<REALobject> sorted by std::sort through the same
// comparer entry. StringArray: Sort and IndexOf; the peer is a std::vector<REALstring>
// compared with the same host comparison ("StringStrCompare", mode 1).
#include "bench_support.h"

#include <algorithm>
#include <random>

namespace qnbench {
namespace {

constexpr const char *kObjectPeer = "std::vector<void*>";
constexpr const char *kStringPeer = "std::vector<REALstring>";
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

// The peer's array of objects: one reference per stored element, like the class.
struct PeerObjects {
    std::vector<REALobject> items;
    void append(REALobject o) {
        items.push_back(o);
        S().lockObject(o);
    }
    void insertFront(REALobject o) {
        items.insert(items.begin(), o);
        S().lockObject(o);
    }
    void removeFront() {
        S().unlockObject(items.front());
        items.erase(items.begin());
    }
    Obj getAt(size_t i) const {
        REALobject o = items[i];
        S().lockObject(o);
        return Obj::Adopt(H(), o);  // the caller's reference, as a method result
    }
    void clear() {
        for (REALobject o : items) S().unlockObject(o);
        std::vector<REALobject>().swap(items);
    }
    ~PeerObjects() { clear(); }
};

struct PeerStrings {
    std::vector<REALstring> items;
    void append(REALstring s) {
        items.push_back(s);
        S().lockString(s);
    }
    ~PeerStrings() {
        for (REALstring s : items) S().unlockString(s);
    }
};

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

// ---- ObjectArray ------------------------------------------------------------------------------

struct SuiteObjectArrays {
    std::vector<Obj> arrays;
};
struct PeerObjectArrays {
    std::vector<PeerObjects> arrays;
};

// r arrays holding objects 0..n-1 in order.
std::shared_ptr<SuiteObjectArrays> MakeSuiteArrays(int64_t n, int64_t r) {
    auto f = std::make_shared<SuiteObjectArrays>();
    const auto &objs = Objects(static_cast<size_t>(n));
    for (int64_t k = 0; k < r; ++k) {
        Obj a = H().create("ObjectArray");
        for (int64_t i = 0; i < n; ++i) OA().append(a, objs[static_cast<size_t>(i)]);
        f->arrays.push_back(std::move(a));
    }
    return f;
}
std::shared_ptr<PeerObjectArrays> MakePeerArrays(int64_t n, int64_t r) {
    auto f = std::make_shared<PeerObjectArrays>();
    const auto &objs = Objects(static_cast<size_t>(n));
    f->arrays.resize(static_cast<size_t>(r));
    for (auto &a : f->arrays) {
        for (int64_t i = 0; i < n; ++i) a.append(objs[static_cast<size_t>(i)]);
    }
    return f;
}

void ObjectArrayBenchmarks(int64_t n) {
    const size_t un = static_cast<size_t>(n);

    Register("ObjectArray", "Append", n, kSuite, [n, un](benchmark::State &st) {
        const auto &objs = Objects(un);
        const int64_t r = InstancesFor(n);
        std::vector<Obj> arrays(static_cast<size_t>(r));
        OpTimer timer(st);
        for (auto _ : st) {
            for (auto &a : arrays) a = H().create("ObjectArray");
            timer.Time(r * n, [&] {
                for (auto &a : arrays) {
                    for (size_t i = 0; i < un; ++i) OA().append(a, objs[i]);
                }
            });
            if (OA().count(arrays.front()) != n) st.SkipWithError("ObjectArray.Count is not the number appended");
            for (auto &a : arrays) a.reset();
        }
    });
    Register("ObjectArray", "Append", n, kObjectPeer, [n, un](benchmark::State &st) {
        const auto &objs = Objects(un);
        const int64_t r = InstancesFor(n);
        std::vector<PeerObjects> arrays(static_cast<size_t>(r));
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(r * n, [&] {
                for (auto &a : arrays) {
                    for (size_t i = 0; i < un; ++i) a.append(objs[i]);
                }
            });
            for (auto &a : arrays) a.clear();
        }
    });

    constexpr size_t kReads = 4096;
    Register("ObjectArray", "GetAt", n, kSuite, [n, un](benchmark::State &st) {
        auto &f = Fixtures::Get<SuiteObjectArrays>("suite/1", [n] { return MakeSuiteArrays(n, 1); });
        const auto positions = RandomPositions(kReads * LookupRounds(n), un, 11);
        REALobject a = f.arrays.front();
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            timer.Time(kReads, [&] {
                for (size_t j = 0; j < kReads; ++j) {
                    const uint32_t p = positions[SliceIndex(batch, kReads, j, positions.size())];
                    Obj o = OA().getAt(a, static_cast<int32_t>(p));
                    benchmark::DoNotOptimize(o.get());
                }
            });
            ++batch;
        }
    });
    Register("ObjectArray", "GetAt", n, kObjectPeer, [n, un](benchmark::State &st) {
        auto &f = Fixtures::Get<PeerObjectArrays>("peer/1", [n] { return MakePeerArrays(n, 1); });
        const auto positions = RandomPositions(kReads * LookupRounds(n), un, 11);
        const PeerObjects &a = f.arrays.front();
        OpTimer timer(st);
        size_t batch = 0;
        for (auto _ : st) {
            timer.Time(kReads, [&] {
                for (size_t j = 0; j < kReads; ++j) {
                    const uint32_t p = positions[SliceIndex(batch, kReads, j, positions.size())];
                    Obj o = a.getAt(p);
                    benchmark::DoNotOptimize(o.get());
                }
            });
            ++batch;
        }
    });

    // Insert at 0 and Remove at 0 share one cycle: k insertions at 0, then k removals at 0;
    // each benchmark times its own half.
    const int64_t k = CycleCalls(n), r = CycleInstances(n, k);
    const std::string cycleKey = "cycle/" + std::to_string(r);
    for (bool timeInserts : {true, false}) {
        const char *op = timeInserts ? "InsertAt0" : "RemoveAt0";
        Register("ObjectArray", op, n, kSuite, [=](benchmark::State &st) {
            auto &f = Fixtures::Get<SuiteObjectArrays>("suite/" + cycleKey, [=] { return MakeSuiteArrays(n, r); });
            const auto &objs = Objects(un);
            auto inserts = [&] {
                for (auto &a : f.arrays) {
                    for (int64_t i = 0; i < k; ++i) OA().insert(a, 0, objs[static_cast<size_t>(i)]);
                }
            };
            auto removes = [&] {
                for (auto &a : f.arrays) {
                    for (int64_t i = 0; i < k; ++i) OA().removeAt(a, 0);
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
            if (OA().count(f.arrays.front()) != n) st.SkipWithError("ObjectArray.Count changed over the cycle");
        });
        Register("ObjectArray", op, n, kObjectPeer, [=](benchmark::State &st) {
            auto &f = Fixtures::Get<PeerObjectArrays>("peer/" + cycleKey, [=] { return MakePeerArrays(n, r); });
            const auto &objs = Objects(un);
            auto inserts = [&] {
                for (auto &a : f.arrays) {
                    for (int64_t i = 0; i < k; ++i) a.insertFront(objs[static_cast<size_t>(i)]);
                }
            };
            auto removes = [&] {
                for (auto &a : f.arrays) {
                    for (int64_t i = 0; i < k; ++i) a.removeFront();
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
        });
    }

    // Sort: the same shuffled input before every timed sort, restored by swaps off the clock.
    const int64_t sortInstances = InstancesFor(n);
    Register("ObjectArray", "Sort", n, kSuite, [=](benchmark::State &st) {
        struct Fixture {
            std::vector<Obj> arrays;
            Obj comparer;
            std::vector<std::pair<int32_t, int32_t>> swaps;
            REALobject first = nullptr, last = nullptr;
        };
        auto &f = Fixtures::Get<Fixture>("suite/sort", [=] {
            auto fx = std::make_shared<Fixture>();
            const auto &objs = Objects(un);
            std::vector<REALobject> sorted(objs.begin(), objs.begin() + n);
            std::sort(sorted.begin(), sorted.end(), std::less<REALobject>());
            fx->first = sorted.front();
            fx->last = sorted.back();
            fx->swaps = ShuffleSwaps(n, 21);
            fx->comparer = AddressComparer();
            for (int64_t i = 0; i < sortInstances; ++i) {
                Obj a = H().create("ObjectArray");
                for (REALobject o : sorted) OA().append(a, o);
                for (auto [x, y] : fx->swaps) OA().swap(a, x, y);
                fx->arrays.push_back(std::move(a));
            }
            return fx;
        });
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(sortInstances, [&] {
                for (auto &a : f.arrays) OA().sort(a, true, f.comparer);
            });
            if (OA().getAt(f.arrays.front(), 0).get() != f.first ||
                OA().getAt(f.arrays.front(), static_cast<int32_t>(n - 1)).get() != f.last) {
                st.SkipWithError("ObjectArray.Sort left the array unsorted");
            }
            for (auto &a : f.arrays) {
                for (auto [x, y] : f.swaps) OA().swap(a, x, y);
            }
        }
    });
    Register("ObjectArray", "Sort", n, kObjectPeer, [=](benchmark::State &st) {
        struct Fixture {
            std::vector<PeerObjects> arrays;
            Obj comparer;
            std::vector<std::pair<int32_t, int32_t>> swaps;
        };
        auto &f = Fixtures::Get<Fixture>("peer/sort", [=] {
            auto fx = std::make_shared<Fixture>();
            const auto &objs = Objects(un);
            std::vector<REALobject> sorted(objs.begin(), objs.begin() + n);
            std::sort(sorted.begin(), sorted.end(), std::less<REALobject>());
            fx->swaps = ShuffleSwaps(n, 21);
            fx->comparer = AddressComparer();
            fx->arrays.resize(static_cast<size_t>(sortInstances));
            for (auto &a : fx->arrays) {
                for (REALobject o : sorted) a.append(o);
                for (auto [x, y] : fx->swaps) std::swap(a.items[x], a.items[y]);
            }
            return fx;
        });
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(sortInstances, [&] {
                for (auto &a : f.arrays) {
                    // Found once per sort, as the class does.
                    auto compare = reinterpret_cast<CompareProc>(S().loadObjectMethod(f.comparer, kCompareDecl));
                    REALobject comparer = f.comparer;
                    std::sort(a.items.begin(), a.items.end(),
                              [=](REALobject x, REALobject y) { return compare(comparer, x, y) == -1; });
                }
            });
            for (auto &a : f.arrays) {
                for (auto [x, y] : f.swaps) std::swap(a.items[x], a.items[y]);
            }
        }
    });
}

// ---- StringArray ------------------------------------------------------------------------------

void StringArrayBenchmarks(int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const int64_t sortInstances = InstancesFor(n);

    // The words in the host's text order, the base that the shuffle swaps start from.
    auto sortedWords = [un] {
        const auto &words = Words(un);
        std::vector<REALstring> sorted(words.begin(), words.begin() + static_cast<ptrdiff_t>(un));
        std::sort(sorted.begin(), sorted.end(),
                  [](REALstring a, REALstring b) { return S().stringStrCompare(a, b, 1) == -1; });
        return sorted;
    };

    Register("StringArray", "Sort", n, kSuite, [=](benchmark::State &st) {
        struct Fixture {
            std::vector<Obj> arrays;
            std::vector<std::pair<int32_t, int32_t>> swaps;
            std::string first, last;
        };
        auto &f = Fixtures::Get<Fixture>("suite/sort", [=] {
            auto fx = std::make_shared<Fixture>();
            const auto sorted = sortedWords();
            fx->first = Host::Text(sorted.front());
            fx->last = Host::Text(sorted.back());
            fx->swaps = ShuffleSwaps(n, 31);
            for (int64_t i = 0; i < sortInstances; ++i) {
                Obj a = H().create("StringArray");
                for (REALstring s : sorted) SA().append(a, s);
                for (auto [x, y] : fx->swaps) SA().swap(a, x, y);
                fx->arrays.push_back(std::move(a));
            }
            return fx;
        });
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(sortInstances, [&] {
                for (auto &a : f.arrays) SA().sort(a, true);
            });
            if (SA().item(f.arrays.front(), 0).text() != f.first ||
                SA().item(f.arrays.front(), static_cast<int32_t>(n - 1)).text() != f.last) {
                st.SkipWithError("StringArray.Sort left the array unsorted");
            }
            for (auto &a : f.arrays) {
                for (auto [x, y] : f.swaps) SA().swap(a, x, y);
            }
        }
    });
    Register("StringArray", "Sort", n, kStringPeer, [=](benchmark::State &st) {
        struct Fixture {
            std::vector<PeerStrings> arrays;
            std::vector<std::pair<int32_t, int32_t>> swaps;
        };
        auto &f = Fixtures::Get<Fixture>("peer/sort", [=] {
            auto fx = std::make_shared<Fixture>();
            const auto sorted = sortedWords();
            fx->swaps = ShuffleSwaps(n, 31);
            fx->arrays.resize(static_cast<size_t>(sortInstances));
            for (auto &a : fx->arrays) {
                for (REALstring s : sorted) a.append(s);
                for (auto [x, y] : fx->swaps) std::swap(a.items[x], a.items[y]);
            }
            return fx;
        });
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(sortInstances, [&] {
                for (auto &a : f.arrays) {
                    std::sort(a.items.begin(), a.items.end(),
                              [](REALstring x, REALstring y) { return S().stringStrCompare(x, y, 1) == -1; });
                }
            });
            for (auto &a : f.arrays) {
                for (auto [x, y] : f.swaps) std::swap(a.items[x], a.items[y]);
            }
        }
    });

    // IndexOf of words at random positions: on average half the array is compared.
    const size_t queries = static_cast<size_t>(std::max<int64_t>(4, 100000 / n));
    Register("StringArray", "IndexOf", n, kSuite, [=](benchmark::State &st) {
        auto &f = Fixtures::Get<Obj>("suite/words", [=] {
            auto a = std::make_shared<Obj>(H().create("StringArray"));
            const auto &words = Words(un);
            for (size_t i = 0; i < un; ++i) SA().append(*a, words[i]);
            return a;
        });
        const auto positions = RandomPositions(queries, un, 41);
        const auto &words = Words(un);
        OpTimer timer(st);
        for (auto _ : st) {
            int64_t found = 0;
            timer.Time(static_cast<int64_t>(queries), [&] {
                for (uint32_t p : positions) found += SA().indexOf(f, words[p]) == static_cast<int32_t>(p);
            });
            if (found != static_cast<int64_t>(queries)) st.SkipWithError("StringArray.IndexOf missed a word");
        }
    });
    Register("StringArray", "IndexOf", n, kStringPeer, [=](benchmark::State &st) {
        auto &f = Fixtures::Get<PeerStrings>("peer/words", [=] {
            auto a = std::make_shared<PeerStrings>();
            const auto &words = Words(un);
            for (size_t i = 0; i < un; ++i) a->append(words[i]);
            return a;
        });
        const auto positions = RandomPositions(queries, un, 41);
        const auto &words = Words(un);
        OpTimer timer(st);
        for (auto _ : st) {
            int64_t found = 0;
            timer.Time(static_cast<int64_t>(queries), [&] {
                for (uint32_t p : positions) {
                    REALstring item = words[p];
                    auto it = std::find_if(f.items.begin(), f.items.end(),
                                           [item](REALstring e) { return S().stringStrCompare(e, item, 1) == 0; });
                    found += (it - f.items.begin()) == static_cast<ptrdiff_t>(p);
                }
            });
            benchmark::DoNotOptimize(found);
        }
    });
}

}  // namespace

void RegisterArrayBenchmarks() {
    if (Loaded("QnObjectArray")) {
        for (int64_t n : kSizes) ObjectArrayBenchmarks(n);
    }
    if (Loaded("QnStringArray")) {
        for (int64_t n : kSizes) StringArrayBenchmarks(n);
    }
}

}  // namespace qnbench
