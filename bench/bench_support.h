// bench_support.h - what every benchmark of the suite shares.
//
// One host, with every module of the build loaded, plays the real host for all the
// benchmarks. Each operation is written once, as a template over an adapter: the suite's
// adapter calls a class through entries bound once, as the host calls a compiled method;
// each peer's adapter (the container a C++ programmer would pick) has the same members
// and does the same work with the same reference traffic: it takes and drops references,
// reads string bytes, compares strings and calls application objects through the very
// host entries that a module receives (Services), so that each ratio compares container
// work and not reference counting.
//
// Timing: each iteration of a benchmark is one batch of operations timed by hand
// (UseManualTime); whatever builds or puts back the instances for the next batch runs
// outside the clock. Every benchmark reports "ns_op", nanoseconds per method call, which
// the summary at the end of the run pairs up suite against peer.
#ifndef QN_BENCH_SUPPORT_H
#define QN_BENCH_SUPPORT_H

#include "host/host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace qnbench {

using qnhost::Host;
using qnhost::Obj;
using qnhost::Str;

// ---- The host and the peers' window on it -------------------------------------------------

// The host entries a module receives through its resolver, for the peers.
struct Services {
    LockObjectProc lockObject = nullptr;
    UnlockObjectProc unlockObject = nullptr;
    LockStringProc lockString = nullptr;
    UnlockStringProc unlockString = nullptr;
    LoadObjectMethodProc loadObjectMethod = nullptr;
    StringGetCStringProc cString = nullptr;
    LenBProc lenB = nullptr;  // "LenB( s as string ) as integer"
    BuildStringProc buildString = nullptr;
    StrCompareProc stringStrCompare = nullptr;  // "StringStrCompare"
    StrCompareProc strComp = nullptr;           // framework "StrComp(...)"
    VariantEqualProc variantEqual = nullptr;
    VariantToStringProc variantToString = nullptr;
    GetPropValueIntProc getPropValueInt = nullptr;
};

// Loads every module of the build into the one host; false (with a message) when the
// host or the peers' services cannot be set up.
bool StartHost();
// Drops every fixture and pool, then the host. Nothing of the host may be used after.
void StopHost();

Host &H();
const Services &S();
// True when the module loaded; its benchmarks are registered only then.
bool Loaded(std::string_view module);

// ---- Values ---------------------------------------------------------------------------------

// Pools grown on demand and kept for the whole run: element i is always the same value.
// Their host records are not laid out at one stride: a few records made and dropped between
// two of them leave gaps of random length, as an application's other objects would, so no
// hash of handles meets an evenly spaced key set (which makes a perfect hash of a plain
// modulo). The peers use the same handles.
const std::vector<Obj> &Objects(size_t n);       // distinct variants holding the integer i
const std::vector<Str> &Words(size_t n);         // distinct words as host strings
const std::vector<Obj> &WordVariants(size_t n);  // the same words as string variants
std::string WordText(size_t i);                  // the bytes of word i

// A fixed pseudo-random permutation of 0..n-1, and `count` positions below `below`.
std::vector<uint32_t> Permutation(size_t n, uint64_t seed);
std::vector<uint32_t> RandomPositions(size_t count, size_t below, uint64_t seed);

// How many batches' worth of distinct lookups to prepare for a structure of n entries, with
// `perBatch` lookups a batch: enough that the queried positions, drawn at random from the
// whole structure, number about n (at most about a million), so a large structure is read
// at fresh positions batch after batch, not over a subset the cache has kept warm.
inline size_t LookupRounds(int64_t n, int64_t perBatch = 4096) {
    const int64_t cap = std::max<int64_t>(1, (int64_t{1} << 20) / perBatch);
    return static_cast<size_t>(std::clamp<int64_t>((n + perBatch - 1) / perBatch, 1, cap));
}

// ---- Sizes and batches ----------------------------------------------------------------------

// 10 to 1,000,000 elements; in the quick mode (QN_BENCH_QUICK=1, a compile-and-smoke run)
// only 10 and 1,000.
const std::vector<int64_t> &Sizes();
// The same, and 4,000,000 for the hashed classes (keyed collections, ObjectSet), whose
// additions should stay flat per call as the peer's do.
const std::vector<int64_t> &HashedSizes();
bool QuickMode();
// The largest size of the sweep (1,000,000; 1,000 in the quick mode), where bytes per
// element are measured.
int64_t LargestSize();

// How many independent instances of size n one batch works on, so that a batch of cheap
// calls is long enough for the clock: about `target` element-operations per batch.
int64_t InstancesFor(int64_t opsPerInstance, int64_t target = 4096);
// Calls per instance in a batch that changes the size and is undone afterwards (insertions
// at 0 then removals at 0): at most n, fewer on large sizes where each call is already long.
int64_t CycleCalls(int64_t n);
// Removals per fresh instance in a removal batch: a quarter of the elements (at most
// 65,536), so the instance stays between n and 3n/4 while it is measured.
inline int64_t RemovalCalls(int64_t n) { return std::max<int64_t>(1, std::min<int64_t>(n / 4, 65536)); }
// Large removal batches are long and their fresh instances longer to build: one batch
// per repetition is enough there.
inline void OneBatchWhenLarge(benchmark::internal::Benchmark *b, int64_t n) {
    if (n >= 100000) b->Iterations(1);
}
// Fresh instances of n elements for a batch of k removals from each: enough for a batch
// of about 4096 removals, but never more than about 256K elements to build per batch.
inline int64_t RemovalInstances(int64_t n, int64_t k) {
    return std::max<int64_t>(1, std::min(InstancesFor(k), (int64_t{1} << 18) / n));
}

// ---- Timing ---------------------------------------------------------------------------------

// The clock batches are timed with: the thread's CPU time by default, which a shared
// machine's other work disturbs far less than the wall clock (a batch that sleeps or
// waits on nothing is the same either way); QN_BENCH_CLOCK=wall for the wall clock.
bool WallClock();
// Seconds on the chosen clock, and the cost of one reading of it (taken off each batch).
double ClockSeconds();
double ClockReadSeconds();

class OpTimer {
public:
    explicit OpTimer(benchmark::State &state) : state_(state) {}
    ~OpTimer() {
        if (calls_ > 0) state_.counters["ns_op"] = seconds_ * 1e9 / static_cast<double>(calls_);
    }
    OpTimer(const OpTimer &) = delete;
    OpTimer &operator=(const OpTimer &) = delete;

    // Runs `work` (which makes `calls` method calls) on the clock.
    template <typename F>
    void Time(int64_t calls, F &&work) {
        const double t0 = ClockSeconds();
        work();
        const double t1 = ClockSeconds();
        const double s = std::max(t1 - t0 - ClockReadSeconds(), 1e-9);
        state_.SetIterationTime(s);
        seconds_ += s;
        calls_ += calls;
    }

private:
    benchmark::State &state_;
    double seconds_ = 0;
    int64_t calls_ = 0;
};

// ---- The call boundary ------------------------------------------------------------------------

// The suite is reached through entries in a loaded module, which the compiler cannot inline
// or see through. Every member of a peer adapter is kept behind the same kind of boundary,
// so that a ratio compares container work, not a call the compiler could fold into the
// benchmark loop.
#if defined(__GNUC__) && !defined(__clang__)
#define QN_PEER_CALL __attribute__((noinline, noipa))
#else
#define QN_PEER_CALL __attribute__((noinline))
#endif

// ---- Heaps ----------------------------------------------------------------------------------

// Live blocks and bytes on one side. A block's bytes are what the C heap takes for it: its
// usable size (malloc_usable_size) and the size word the heap keeps in front of every
// block, so many small blocks cost what they really do against few large ones.
struct HeapCount {
    int64_t bytes = 0;
    int64_t blocks = 0;
};
// Every module block: the modules of the bench build allocate through qn_bench's heap.
HeapCount ModuleHeap();
// Every block of the peers' containers, which allocate through Counted<T>.
HeapCount PeerHeap();
// Makes every growth of a module block take a new block and copy, as a heap that cannot
// grow in place does; off, a growth is the C library's realloc.
void ModuleHeapAlwaysMoves(bool on);
bool ModuleHeapConnected();  // false when the modules were built without the bench heap

void CountPeerBlock(void *block, int sign);

// The peers' allocator: malloc and free, with every live block counted in PeerHeap().
template <typename T>
struct Counted {
    using value_type = T;
    Counted() = default;
    template <typename U>
    Counted(const Counted<U> &) {}
    T *allocate(size_t count) {
        void *block = std::malloc(count * sizeof(T) == 0 ? 1 : count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        CountPeerBlock(block, +1);
        return static_cast<T *>(block);
    }
    void deallocate(T *block, size_t) {
        CountPeerBlock(block, -1);
        std::free(block);
    }
    template <typename U>
    bool operator==(const Counted<U> &) const {
        return true;
    }
    template <typename U>
    bool operator!=(const Counted<U> &) const {
        return false;
    }
};

// ---- Batch shapes ---------------------------------------------------------------------------

// Each batch works on `instances` fresh instances built off the clock by `make` (returning
// std::unique_ptr<A>): `work(A&)` makes `callsEach` calls on each, on the clock; `check(A&)`,
// run on the first instance, is false when the work went wrong. The instances are dropped
// off the clock. Removal benchmarks use this shape so that no batch starts from what an
// earlier batch left behind.
template <typename A, typename Make, typename Work, typename Check>
void FreshBatches(benchmark::State &st, int64_t instances, int64_t callsEach, Make &&make, Work &&work, Check &&check,
                  const char *error) {
    std::vector<std::unique_ptr<A>> items;
    OpTimer timer(st);
    for (auto _ : st) {
        for (int64_t i = 0; i < instances; ++i) items.push_back(make());
        timer.Time(instances * callsEach, [&] {
            for (auto &a : items) work(*a);
        });
        if (!check(*items.front())) st.SkipWithError(error);
        items.clear();
    }
}

// Each batch makes `perBatch` calls on one lasting instance: `call(A&, j)` makes call number
// j of the whole run (so successive batches move on through the prepared queries) and
// returns a number (1 for a lookup that found its key); off the clock, the batch's sum must
// equal `expected(first, perBatch)`, by default perBatch (every lookup finds its key).
template <typename A, typename Call, typename Expected>
void LookupBatches(benchmark::State &st, A &a, int64_t perBatch, Call &&call, Expected &&expected, const char *error) {
    OpTimer timer(st);
    size_t batch = 0;
    for (auto _ : st) {
        int64_t sum = 0;
        const size_t first = batch++ * static_cast<size_t>(perBatch);
        timer.Time(perBatch, [&] {
            for (int64_t j = 0; j < perBatch; ++j) sum += call(a, first + static_cast<size_t>(j));
        });
        if (sum != expected(first, perBatch)) st.SkipWithError(error);
    }
}
template <typename A, typename Call>
void LookupBatches(benchmark::State &st, A &a, int64_t perBatch, Call &&call, const char *error) {
    LookupBatches(
        st, a, perBatch, call, [](size_t, int64_t calls) { return calls; }, error);
}

// The bare cost of reaching a class, or a peer, through its call boundary: `call(A&)` reads
// the instance's count (no container work), 4096 times a batch; each read must give `count`.
template <typename A, typename Call>
void CallBatches(benchmark::State &st, A &a, int64_t count, Call &&call) {
    constexpr int64_t kCalls = 4096;
    OpTimer timer(st);
    for (auto _ : st) {
        int64_t sum = 0;
        timer.Time(kCalls, [&] {
            for (int64_t j = 0; j < kCalls; ++j) sum += call(a);
        });
        if (sum != count * kCalls) st.SkipWithError("a count read gave another number");
    }
}

// A table that keeps changing: `churn(A&, j)` removes a present element and adds it back
// (two calls; j numbers the pairs of the whole run, so batches move on through the keys),
// `pairs` times a batch, on one lasting instance of n elements that must still hold n.
// Whatever removals leave behind in a table stays, so the row shows the steady state.
template <typename A, typename Churn, typename Count>
void ChurnBatches(benchmark::State &st, A &a, int64_t n, int64_t pairs, Churn &&churn, Count &&count) {
    OpTimer timer(st);
    size_t batch = 0;
    for (auto _ : st) {
        const size_t first = batch++ * static_cast<size_t>(pairs);
        timer.Time(2 * pairs, [&] {
            for (int64_t j = 0; j < pairs; ++j) churn(a, first + static_cast<size_t>(j));
        });
        if (count(a) != n) st.SkipWithError("a remove and add again changed the number of elements");
    }
}

// Bytes per element: builds one instance of n elements with `make` and reports the live
// bytes and blocks it added to `heap` (ModuleHeap for the suite, PeerHeap for a peer).
template <typename A, typename Make>
void MeasureBytes(benchmark::State &st, int64_t n, HeapCount (*heap)(), Make &&make) {
    for (auto _ : st) {
        const HeapCount before = heap();
        auto a = make();
        const HeapCount after = heap();
        st.counters["bytes_per_element"] = static_cast<double>(after.bytes - before.bytes) / static_cast<double>(n);
        st.counters["blocks_per_element"] = static_cast<double>(after.blocks - before.blocks) / static_cast<double>(n);
        st.SetIterationTime(1e-9);  // the time is not what is measured here
    }
}

// ---- Appends on a heap that always moves ------------------------------------------------------

// 10,000 to 10,000,000 appends (10,000 only in the quick mode).
const std::vector<int64_t> &MovingHeapSizes();
// A batch that gives up after this long records why, and the larger sizes of the same
// class and side are skipped with that reason: a growth by a fixed step copies the whole
// block on every step, and ten million appends would then take hours.
inline constexpr double kMovingHeapBudgetSeconds = 3.0;

// Times n appends to one fresh instance (`make()`, off the clock) with every module block
// growth moving its block (ModuleHeapAlwaysMoves); `append(A&, i)` appends element i and
// `count(A&)` must give n afterwards. `key` names the class and side for the give-up record.
template <typename A, typename Make, typename Append, typename Count>
void AppendOnMovingHeap(benchmark::State &st, const std::string &key, int64_t n, Make &&make, Append &&append,
                        Count &&count) {
    static std::map<std::string, std::string> gaveUp;
    if (auto it = gaveUp.find(key); it != gaveUp.end()) {
        st.SkipWithError(it->second.c_str());
        return;
    }
    OpTimer timer(st);
    for (auto _ : st) {
        auto a = make();
        ModuleHeapAlwaysMoves(true);
        int64_t done = 0;
        double lastChunkNs = 0;
        timer.Time(n, [&] {
            const auto start = std::chrono::steady_clock::now();
            while (done < n) {
                const auto chunkStart = std::chrono::steady_clock::now();
                const int64_t end = std::min(n, done + 16384);
                for (; done < end; ++done) append(*a, done);
                const auto now = std::chrono::steady_clock::now();
                lastChunkNs = std::chrono::duration<double, std::nano>(now - chunkStart).count() / 16384.0;
                if (std::chrono::duration<double>(now - start).count() > kMovingHeapBudgetSeconds) break;
            }
        });
        ModuleHeapAlwaysMoves(false);
        if (done < n) {
            char why[160];
            std::snprintf(why, sizeof why, "gave up: over %.0f s for %lld of %lld appends, the last at %.0f ns each",
                          kMovingHeapBudgetSeconds, static_cast<long long>(done), static_cast<long long>(n),
                          lastChunkNs);
            gaveUp[key] = why;
            st.SkipWithError(gaveUp[key].c_str());
            break;
        }
        if (count(*a) != n) st.SkipWithError("Count is not the number appended");
    }
}

// ---- Fixtures ---------------------------------------------------------------------------------

// Fixtures are built once and shared by the benchmarks of one class and size (Google
// Benchmark calls a benchmark function several times while it settles the iteration
// count). Leaving the class and size drops them. A benchmark leaves a fixture as it found it.
class Fixtures {
public:
    static void Enter(const std::string &scope);
    static void Clear();
    template <typename T, typename Make>
    static T &Get(const std::string &key, Make &&make) {
        return Find<T>(items(), key, make);
    }
    // A fixture kept for the whole run (host values must not outlive the host, so no
    // benchmark keeps them in statics of its own).
    template <typename T, typename Make>
    static T &Lasting(const std::string &key, Make &&make) {
        return Find<T>(lasting(), key, make);
    }

private:
    using Store = std::map<std::string, std::shared_ptr<void>>;
    template <typename T, typename Make>
    static T &Find(Store &store, const std::string &key, Make &make) {
        auto it = store.find(key);
        if (it == store.end()) {
            std::shared_ptr<T> made = make();
            it = store.emplace(key, std::static_pointer_cast<void>(made)).first;
        }
        return *static_cast<T *>(it->second.get());
    }
    static Store &items();
    static Store &lasting();
};

// ---- Registration -----------------------------------------------------------------------------

inline constexpr const char *kSuite = "suite";

// One benchmark: `side` is kSuite or the name of the peer container. Its fixtures live
// in the scope of (className, size).
// A benchmark whose batches are long and few may ask for a longer minimum time, so that
// its figure rests on several batches.
// The result lets a benchmark fix its iterations (for batches too long to repeat often).
benchmark::internal::Benchmark *Register(const std::string &className, const std::string &operation, int64_t size,
                                         const std::string &side, std::function<void(benchmark::State &)> body,
                                         double minTime = 0);

// Each class folder's benchmarks; each registers nothing when its module did not load.
void RegisterArrayBenchmarks();
void RegisterKeyedBenchmarks();
void RegisterFloodingBenchmarks();
void RegisterAvlTreeBenchmarks();
void RegisterObjectSetBenchmarks();
void RegisterBitArrayBenchmarks();
void RegisterQueueStackBenchmarks();
void RegisterTokenizerBenchmarks();

}  // namespace qnbench

#endif  // QN_BENCH_SUPPORT_H
