// bench_support.cpp - the shared host, the peers' services, pools, fixtures, registration.
#include "bench_support.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

namespace qnbench {

namespace {

// The modules every class benchmark may need; QnBenchPeer gives the peers their services.
const char *const kPeerModule = "QnBenchPeer";

// The host is declared first and so destroyed last: the pools and peerServices below it hold host
// values and are gone before it. Keep that order when adding members.
struct Env {
    // Freed records are really freed and no history is kept: a benchmark makes millions
    // of strings and objects.
    Host host{qnhost::HostOptions{qnhost::kCurrentHostVersion, {}, /*quarantine=*/false, /*history=*/false}};
    Services services;
    // The transparent comparer lets Loaded() look up a string_view without building a std::string.
    std::set<std::string, std::less<>> loaded;
    Obj peerServices;  // the instance whose method answers the service lookups
    std::vector<Obj> objects;
    std::vector<Str> words;
    std::vector<Obj> wordVariants;
};

// Null before StartHost and after StopHost. H() and S() dereference it unchecked; Loaded() tests
// it and answers false.
std::unique_ptr<Env> gEnv;

// Names the class and size whose fixtures are now in Fixtures::items(); empty at the start and
// after Fixtures::Clear().
std::string &CurrentScope() {
    static std::string scope;
    return scope;
}

// Asks the peer module for the address of the entry called `name`, which comes back as an Int64,
// and stores it in *slot as the slot's own function pointer type. A zero address is reported and
// gives false. Nothing checks that the entry has the slot's signature, so name and slot must be
// paired with care.
template <typename Proc>
bool Resolve(qnhost::Bound<int64_t(REALstring)> &service, const char *name, Proc *slot) {
    Str text = gEnv->host.str(name);
    int64_t address = service(gEnv->peerServices, text);
    *slot = reinterpret_cast<Proc>(static_cast<uintptr_t>(address));
    if (*slot == nullptr) std::fprintf(stderr, "qn_bench: the host gave no entry for \"%s\"\n", name);
    return *slot != nullptr;
}

}  // namespace

// QnInterfaces is loaded ahead of the other modules, and its failure ends the start, as does that
// of the peer module or of a service lookup. On false gEnv stays set, half filled, so the caller
// still has to call StopHost, as main does.
bool StartHost() {
    gEnv = std::make_unique<Env>();
    std::string error;
    if (!gEnv->host.loadModule("QnInterfaces", &error)) {
        std::fprintf(stderr, "qn_bench: %s\n", error.c_str());
        return false;
    }
    for (const std::string &name : Host::BuildModuleNames()) {
        if (name == "QnInterfaces") continue;
        if (gEnv->host.loadModule(name, &error)) {
            gEnv->loaded.insert(name);
        } else {
            // A module that fails here is not fatal: it stays out of `loaded`, so a registration
            // function that asks Loaded() for it returns early.
            std::fprintf(stderr, "qn_bench: %s: its benchmarks are skipped\n", error.c_str());
        }
    }
    if (!gEnv->host.loadModule(kPeerModule, &error)) {
        std::fprintf(stderr, "qn_bench: %s\n", error.c_str());
        return false;
    }
    gEnv->peerServices = gEnv->host.create("BenchPeerServices");
    auto service = gEnv->host.bind<int64_t(REALstring)>("BenchPeerServices", "Service(name as String) as Int64");
    if (!gEnv->peerServices || !service) {
        std::fprintf(stderr, "qn_bench: %s does not answer service lookups\n", kPeerModule);
        return false;
    }
    Services &s = gEnv->services;
    bool ok = true;
    // `&=` does not short-circuit as && would, so one run reports every entry that is missing, not
    // just the first.
    ok &= Resolve(service, "REALLockObject", &s.lockObject);
    ok &= Resolve(service, "REALUnlockObject", &s.unlockObject);
    ok &= Resolve(service, "REALLockString", &s.lockString);
    ok &= Resolve(service, "REALUnlockString", &s.unlockString);
    ok &= Resolve(service, "REALLoadObjectMethod", &s.loadObjectMethod);
    ok &= Resolve(service, "StringGetCString", &s.cString);
    ok &= Resolve(service, kQnLenBDeclaration, &s.lenB);
    ok &= Resolve(service, "REALBuildString", &s.buildString);
    ok &= Resolve(service, "StringStrCompare", &s.stringStrCompare);
    ok &= Resolve(service, "StrComp(a as String,b as String,compareMode as Integer) as Integer", &s.strComp);
    ok &= Resolve(service, "VariantEqual", &s.variantEqual);
    ok &= Resolve(service, "variantToString", &s.variantToString);
    ok &= Resolve(service, "REALGetPropValueInt", &s.getPropValueInt);
    return ok;
}

// Works after a failed StartHost too. Fixtures go first because their destructors may call back
// into the host: ~PeerTree drops its references through S(), which needs gEnv. The pools and the
// service instance are then released by hand, since gEnv.reset() makes gEnv null before it
// destroys the Env, and H() or S() must not be called from then on.
void StopHost() {
    Fixtures::Clear();
    if (gEnv == nullptr) return;
    gEnv->objects.clear();
    gEnv->words.clear();
    gEnv->wordVariants.clear();
    gEnv->peerServices.reset();
    gEnv.reset();
}

Host &H() { return gEnv->host; }
const Services &S() { return gEnv->services; }
bool Loaded(std::string_view module) { return gEnv != nullptr && gEnv->loaded.count(module) != 0; }

// ---- Values ---------------------------------------------------------------------------------

std::string WordText(size_t i) {
    // A random-looking lower-case stem (sometimes capitalised, so the host's text order
    // has case to fold), then a dash and i in base 26 so that every word is distinct.
    uint64_t x = (static_cast<uint64_t>(i) + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    // Three to eight letters, from the mixed bits of x.
    const size_t stem = 3 + x % 6;
    std::string w;
    for (size_t k = 0; k < stem; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The letter comes from bit 33 upwards: the low bits of a multiplicative generator modulo
        // 2^64 repeat after short periods.
        w += static_cast<char>('a' + (x >> 33) % 26);
    }
    if ((x >> 20) % 5 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    w += '-';
    size_t v = i;
    // The digits come out lowest first, and do-while gives word 0 its one digit: 0 ends in "-a",
    // 26 in "-ab", 28 in "-cb". The stem holds no dash, so two different i cannot give the same
    // word.
    do {
        w += static_cast<char>('a' + v % 26);
        v /= 26;
    } while (v != 0);
    return w;
}

namespace {

// Grows `pool` to n elements made by make(i), with 0 to 3 records of the same kind made
// between two elements and dropped once the pool has grown: the elements' records then lie
// at uneven distances. The gaps depend only on the element's number.
template <typename T, typename Make>
void GrowScattered(std::vector<T> &pool, size_t n, Make make) {
    // A pool never shrinks, so callers may get more than n elements and must index by their own n,
    // not by size().
    if (pool.size() >= n) return;
    // Growing may move the elements: a reference to the pool stays good across calls, a reference
    // or iterator to one element does not.
    pool.reserve(n);
    // Lives until the function returns; dropping a gap record earlier could let the next element
    // take its place and close the gap.
    std::vector<T> gaps;
    while (pool.size() < n) {
        const size_t i = pool.size();
        uint64_t x = (static_cast<uint64_t>(i) + 7) * 0xD1B54A32D192ED03ull;
        x ^= x >> 31;
        // x % 4 gives 0 to 3 gap records, made with the same i and so holding the same value as
        // the element that follows.
        for (uint64_t g = x % 4; g > 0; --g) gaps.push_back(make(i));
        pool.push_back(make(i));
    }
}

}  // namespace

const std::vector<Obj> &Objects(size_t n) {
    GrowScattered(gEnv->objects, n, [](size_t i) { return H().variantInt(static_cast<int32_t>(i)); });
    return gEnv->objects;
}

const std::vector<Str> &Words(size_t n) {
    GrowScattered(gEnv->words, n, [](size_t i) { return H().str(WordText(i)); });
    return gEnv->words;
}

const std::vector<Obj> &WordVariants(size_t n) {
    GrowScattered(gEnv->wordVariants, n, [](size_t i) { return H().variantString(WordText(i)); });
    return gEnv->wordVariants;
}

// Fisher-Yates from the end: p[i - 1] is swapped with one of positions 0 to i - 1. The standard
// fixes the output of mt19937_64, and the plain modulo brings in no library-specific distribution,
// so a seed gives the same order on every build. Positions are 32-bit, which bounds n.
std::vector<uint32_t> Permutation(size_t n, uint64_t seed) {
    std::vector<uint32_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint32_t>(i);
    std::mt19937_64 rng(seed);
    for (size_t i = n; i > 1; --i) std::swap(p[i - 1], p[rng() % i]);
    return p;
}

// Positions are drawn independently and may repeat. With `below` 0 they are all 0, which avoids a
// modulo by zero.
std::vector<uint32_t> RandomPositions(size_t count, size_t below, uint64_t seed) {
    std::vector<uint32_t> out(count);
    std::mt19937_64 rng(seed);
    for (auto &v : out) v = static_cast<uint32_t>(below == 0 ? 0 : rng() % below);
    return out;
}

// ---- Sizes and batches ----------------------------------------------------------------------

bool QuickMode() {
    static const bool quick = [] {
        const char *v = std::getenv("QN_BENCH_QUICK");
        // Unset, empty and "0" mean off; any other text, even "no", turns the quick mode on. The
        // variable is read once, at the first call.
        return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }();
    return quick;
}

// Keep the lists ascending: LargestSize() takes the last entry, and the AVLTree call benchmark is
// registered only for the first.
const std::vector<int64_t> &Sizes() {
    static const std::vector<int64_t> full = {10, 100, 1000, 10000, 100000, 1000000};
    static const std::vector<int64_t> quick = {10, 1000};
    return QuickMode() ? quick : full;
}

const std::vector<int64_t> &HashedSizes() {
    static const std::vector<int64_t> full = {10, 100, 1000, 10000, 100000, 1000000, 4000000};
    static const std::vector<int64_t> quick = {10, 1000};
    return QuickMode() ? quick : full;
}

const std::vector<int64_t> &MovingHeapSizes() {
    static const std::vector<int64_t> full = {10000, 100000, 1000000, 10000000};
    static const std::vector<int64_t> quick = {10000};
    return QuickMode() ? quick : full;
}

int64_t LargestSize() { return Sizes().back(); }

// ---- Clocks ---------------------------------------------------------------------------------

bool WallClock() {
    // Only the exact text "wall" selects the wall clock. The choice is kept, so the two readings
    // around a batch come from the same clock.
    static const bool wall = [] {
        const char *v = std::getenv("QN_BENCH_CLOCK");
        return v != nullptr && std::strcmp(v, "wall") == 0;
    }();
    return wall;
}

// The CPU clock counts the calling thread alone: both readings must be taken on the thread that
// does the work, and time spent in other threads does not show.
double ClockSeconds() {
    timespec t;
    clock_gettime(WallClock() ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least of many back-to-back readings: the part of every batch's time that is the clock.
double ClockReadSeconds() {
    // Measured once, at the first call. OpTimer::Time makes that call after its second reading, so
    // the 2000 trials never fall inside a timed batch. The minimum is used because an interruption
    // can only lengthen a reading.
    static const double cost = [] {
        double least = 1;
        for (int i = 0; i < 2000; ++i) {
            const double a = ClockSeconds();
            const double b = ClockSeconds();
            least = std::min(least, b - a);
        }
        return std::max(least, 0.0);
    }();
    return cost;
}

int64_t InstancesFor(int64_t opsPerInstance, int64_t target) {
    if (opsPerInstance <= 0) return 1;
    // Rounds up, so a batch reaches the target: with 4096, 10 operations per instance give 410
    // instances, 1000 give 5, and 10000 give 1.
    return std::max<int64_t>(1, (target + opsPerInstance - 1) / opsPerInstance);
}

// About 100000 / n calls, but at least 16 and never more than n: n = 10 gives 10, 1000 gives 100,
// 100000 gives 16. The inner max keeps n = 0 from dividing by zero.
int64_t CycleCalls(int64_t n) { return std::min<int64_t>(n, std::max<int64_t>(16, 100000 / std::max<int64_t>(n, 1))); }

// ---- Heaps ----------------------------------------------------------------------------------

namespace {
HeapCount gModuleHeap, gPeerHeap;
bool gAlwaysMoves = false;
// Set by the first QnBenchHeapRealloc call and never cleared, so it reads false until a module has
// asked for a block.
bool gModuleHeapUsed = false;
}  // namespace

HeapCount ModuleHeap() { return gModuleHeap; }
HeapCount PeerHeap() { return gPeerHeap; }
void ModuleHeapAlwaysMoves(bool on) { gAlwaysMoves = on; }
bool ModuleHeapConnected() { return gModuleHeapUsed; }

// What a block takes from the C heap: its usable bytes and the size word before it.
int64_t HeapBytes(void *block) { return static_cast<int64_t>(malloc_usable_size(block) + sizeof(size_t)); }

// `sign` is +1 after an allocation and -1 before the free. The block must be live in both cases,
// since its size is read from the heap itself.
void CountPeerBlock(void *block, int sign) {
    gPeerHeap.bytes += sign * HeapBytes(block);
    gPeerHeap.blocks += sign;
}

}  // namespace qnbench

// The modules of the bench build find these through weak references (common/plugin.cpp)
// and send every block here. Benchmarks run on one thread, so plain counters do.
extern "C" __attribute__((visibility("default"))) void *QnBenchHeapRealloc(void *block, size_t bytes) {
    using qnbench::gModuleHeap;
    qnbench::gModuleHeapUsed = true;
    if (block == nullptr) {
        void *fresh = std::malloc(bytes);
        if (fresh == nullptr) return nullptr;
        gModuleHeap.bytes += qnbench::HeapBytes(fresh);
        ++gModuleHeap.blocks;
        return fresh;
    }
    // Both sizes are read now because the block may be gone once it has been moved.
    const size_t old = malloc_usable_size(block);
    const int64_t oldBytes = qnbench::HeapBytes(block);
    void *moved;
    if (qnbench::gAlwaysMoves) {
        // The new block is taken while the old one is still held, so the address always changes.
        // If that fails, the old block is left whole and still counted.
        moved = std::malloc(bytes);
        if (moved == nullptr) return nullptr;
        // The smaller of the two sizes is copied, so a shrink does not write past the new block.
        std::memcpy(moved, block, std::min(old, bytes));
        std::free(block);
    } else {
        moved = std::realloc(block, bytes);
        if (moved == nullptr) return nullptr;
    }
    // One block replaces another, so only the bytes change: from 24 usable bytes to 40 adds 16, as
    // the size word cancels out.
    gModuleHeap.bytes += qnbench::HeapBytes(moved) - oldBytes;
    return moved;
}

extern "C" __attribute__((visibility("default"))) void QnBenchHeapFree(void *block) {
    if (block == nullptr) return;
    // The size has to be taken off before std::free, after which the block may not be asked for
    // it.
    qnbench::gModuleHeap.bytes -= qnbench::HeapBytes(block);
    --qnbench::gModuleHeap.blocks;
    std::free(block);
}

namespace qnbench {

// ---- Fixtures ---------------------------------------------------------------------------------

Fixtures::Store &Fixtures::items() {
    static Store items;
    return items;
}

// Enter() leaves this store alone; only Clear() empties it.
Fixtures::Store &Fixtures::lasting() {
    static Store lasting;
    return lasting;
}

// Google Benchmark may call one benchmark several times in a row; the early return keeps its
// fixtures through those calls. A new scope drops the old fixtures before the next ones are built,
// so two sizes are not held at once.
void Fixtures::Enter(const std::string &scope) {
    if (scope == CurrentScope()) return;
    items().clear();
    CurrentScope() = scope;
}

void Fixtures::Clear() {
    items().clear();
    lasting().clear();
    CurrentScope().clear();
}

// ---- Registration -----------------------------------------------------------------------------

benchmark::internal::Benchmark *Register(const std::string &className, const std::string &operation, int64_t size,
                                         const std::string &side, std::function<void(benchmark::State &)> body,
                                         double minTime) {
    const std::string name = className + "/" + operation + "/" + std::to_string(size) + "/" + side;
    // Leaves out operation and side: "AVLTree/Add(integerKeys)/1000/suite" has the scope
    // "AVLTree/1000". Suite and peer fixtures therefore live side by side in one scope, and their
    // keys must name the side.
    const std::string scope = className + "/" + std::to_string(size);
    benchmark::internal::Benchmark *b =
        benchmark::RegisterBenchmark(name.c_str(), [scope, body](benchmark::State &state) {
            // Runs when the benchmark runs, not when it is registered; scope and body are captured
            // by copy because Register has returned by then.
            Fixtures::Enter(scope);
            body(state);
        });
    // With manual time the library counts only what the body passes to SetIterationTime, as
    // OpTimer does, so a body must set it in every iteration.
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
    // With 0 the minimum time from the command line or main's defaults stays in force.
    if (minTime > 0) b->MinTime(minTime);
    return b;
}

}  // namespace qnbench
