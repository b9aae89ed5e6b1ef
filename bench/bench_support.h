// bench_support.h - what every benchmark of the suite shares.
//
// One host, with every module of the build loaded, plays the real host for all the
// benchmarks. A suite benchmark calls the classes through entries bound once, as the
// host calls a compiled method. Its peer (the container a C++ programmer would pick)
// does the same work with the same reference traffic: it takes and drops references,
// reads string bytes, compares strings and calls application objects through the very
// host entries that a module receives (Services), so that each ratio compares container
// work and not reference counting.
//
// Timing: each iteration of a benchmark is one batch of operations timed by hand
// (UseManualTime); whatever puts the fixture back for the next batch runs outside the
// clock. Every benchmark reports "ns_op", nanoseconds per method call, which the
// summary at the end of the run pairs up suite against peer.
#ifndef QN_BENCH_SUPPORT_H
#define QN_BENCH_SUPPORT_H

#include "host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    LenBProc lenB = nullptr;                  // "LenB( s as string ) as integer"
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
const std::vector<Obj> &Objects(size_t n);       // distinct variants holding the integer i
const std::vector<Str> &Words(size_t n);         // distinct words as host strings
const std::vector<Obj> &WordVariants(size_t n);  // the same words as string variants
std::string WordText(size_t i);                  // the bytes of word i

// A fixed pseudo-random permutation of 0..n-1, and `count` positions below `below`.
std::vector<uint32_t> Permutation(size_t n, uint64_t seed);
std::vector<uint32_t> RandomPositions(size_t count, size_t below, uint64_t seed);

// Entry `j` of batch `batch` when successive batches of `perBatch` take successive slices
// of a fixed sequence of `length` entries, wrapping around. Batch after batch, a benchmark
// then works on fresh positions, instead of reading a large structure along the same few
// paths that the previous batch left in the cache.
inline size_t SliceIndex(size_t batch, size_t perBatch, size_t j, size_t length) {
    return (batch * perBatch + j) % length;
}
// How many batches' worth of distinct lookups to prepare for a structure of n entries.
inline size_t LookupRounds(int64_t n) { return n >= 4096 ? 16 : 1; }

// ---- Sizes and batches ----------------------------------------------------------------------

inline constexpr int64_t kSizes[] = {10, 100, 1000, 10000, 100000, 1000000};

// How many independent instances of size n one batch works on, so that a batch of cheap
// calls is long enough for the clock: about `target` element-operations per batch.
int64_t InstancesFor(int64_t opsPerInstance, int64_t target = 4096);
// Calls per instance in a batch that changes the size and is undone afterwards (insertions
// at 0 then removals at 0, removals then re-additions): at most n, fewer on large sizes
// where each call is already long.
int64_t CycleCalls(int64_t n);

// ---- Timing ---------------------------------------------------------------------------------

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
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state_.SetIterationTime(s);
        seconds_ += s;
        calls_ += calls;
    }

private:
    benchmark::State &state_;
    double seconds_ = 0;
    int64_t calls_ = 0;
};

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
void Register(const std::string &className, const std::string &operation, int64_t size, const std::string &side,
              std::function<void(benchmark::State &)> body, double minTime = 0);

struct CaseInfo {
    std::string className;
    std::string operation;
    int64_t size = 0;
    std::string side;
};
const CaseInfo *FindCase(const std::string &benchmarkName);
// Benchmark names in the order they were registered.
const std::vector<std::string> &RegistrationOrder();

// Each class folder's benchmarks; each registers nothing when its module did not load.
void RegisterArrayBenchmarks();
void RegisterKeyedBenchmarks();
void RegisterAvlTreeBenchmarks();
void RegisterObjectSetBenchmarks();
void RegisterBitArrayBenchmarks();
void RegisterQueueStackBenchmarks();
void RegisterTokenizerBenchmarks();

}  // namespace qnbench

#endif  // QN_BENCH_SUPPORT_H
