// bitarray_bench.cpp - BitArray against std::vector<bool> (and boost::dynamic_bitset where
// the machine has it).
//
// Append, GetAt, Insert at 0, Remove at 0, IndexOf over sparse bits, Sort and GetBytes,
// each written once over an adapter: SuiteBitArray calls the class through its bound
// entries, and the peers have the same members. Each peer does what a C++ programmer would
// write for the same result: Sort counts the ones and fills, GetBytes packs the bits into
// bytes and hands them to "REALBuildString", as the class does with its buffer.
#include "bench_support.h"

#include <random>
#include <string>

#ifdef QN_HAVE_DYNAMIC_BITSET
#include <boost/dynamic_bitset.hpp>
#endif

namespace qnbench {
namespace {

// The peers' answer when no such bit exists. No array position reaches this value, so a miss never
// equals n - 1 in the sparse IndexOf check.
constexpr uint64_t kNotFound = ~uint64_t{0};

struct BitApi {
    qnhost::Bound<void(bool)> append = H().bind<void(bool)>("BitArray", "Append(value as Boolean)");
    qnhost::Bound<void(bool)> sort = H().bind<void(bool)>("BitArray", "Sort(ascending as Boolean)");
    qnhost::Bound<Str()> getBytes = H().bind<Str()>("BitArray", "GetBytes() as String");
    qnhost::Bound<void(uint64_t, bool)> insert =
        H().bind<void(uint64_t, bool)>("BitArray", "Insert(where as UInt64,value as Boolean)");
    qnhost::Bound<void(uint64_t)> remove = H().bind<void(uint64_t)>("BitArray", "Remove(where as UInt64)");
    qnhost::Bound<bool(uint64_t)> getAt = H().bind<bool(uint64_t)>("BitArray", "GetAt(n as UInt64) as Boolean");
    qnhost::Bound<uint64_t(bool)> indexOf = H().bind<uint64_t(bool)>("BitArray", "IndexOf(value as Boolean) as UInt64");
    qnhost::Bound<uint64_t()> count = H().bind<uint64_t()>("BitArray", "Count() as UInt64");

    // One entry that did not bind is enough to skip the whole group, the peers' rows included,
    // since RegisterBitArrayBenchmarks returns before it registers anything.
    bool complete() const { return append && sort && getBytes && insert && remove && getAt && indexOf && count; }
};
// The function-local static puts the binding off until the first call, which
// RegisterBitArrayBenchmarks makes only after its Loaded check. At namespace scope it would run
// during static initialization.
const BitApi &Bits() {
    static const BitApi api;
    return api;
}

// n pseudo-random bits as the class's byte string (bit p is bit p mod 8 of byte p / 8).
std::string RandomBytes(int64_t n, uint64_t seed) {
    // Rounds up to whole bytes: 1000 bits take 125 bytes, 1001 bits take 126.
    std::string bytes(static_cast<size_t>((n + 7) / 8), '\0');
    // A fixed seed gives every adapter the same bits, so the rows of one size differ only in the
    // container.
    std::mt19937_64 rng(seed);
    // Whole bytes are random, so when n is not a multiple of 8 the last byte may have bits set
    // past n.
    for (char &c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}
// n bits, all 0 but the last.
std::string LastBitOnly(int64_t n) {
    std::string bytes(static_cast<size_t>((n + 7) / 8), '\0');
    // For n = 1000 this sets bit 999 % 8 = 7 of byte 999 / 8 = 124, the last of 125 bytes. n must
    // be at least 1, or there is no byte to set.
    bytes[static_cast<size_t>((n - 1) / 8)] = static_cast<char>(1u << ((n - 1) % 8));
    return bytes;
}
// Position 13 is bit 5 of byte 1. There is no range check: p / 8 must lie within the string.
bool BitOf(const std::string &bytes, uint64_t p) { return (static_cast<uint8_t>(bytes[p / 8]) >> (p % 8)) & 1u; }

// ---- Adapters -----------------------------------------------------------------------------------------

struct SuiteBitArray {
    static constexpr const char *kName = kSuite;
    // The entries at hand, as a host holds a compiled method's address: no lookup per call.
    const BitApi &api = Bits();
    Obj self = H().create("BitArray");

    // Builds a new object in place of the current one. The bit count goes along with the string
    // because the string's length only gives a multiple of 8.
    void assign(const std::string &bytes, int64_t n) {
        Str s = H().str(bytes);
        self = H().create("BitArray", "Constructor(bytes as String,usedBitCount as Int64)", s, n);
    }
    void append(bool v) { api.append(self, v); }
    bool getAt(uint64_t p) { return QN_BOOL(api.getAt(self, p)); }
    void insertFront(bool v) { api.insert(self, 0, v); }
    void removeFront() { api.remove(self, 0); }
    uint64_t indexOf(bool v) { return api.indexOf(self, v); }
    void sortAscending() { api.sort(self, true); }
    Str getBytes() { return api.getBytes(self); }
    uint64_t count() { return api.count(self); }
};

struct VectorBoolPeer {
    static constexpr const char *kName = "std::vector<bool>";
    std::vector<bool, Counted<bool>> bits;

    QN_PEER_CALL void assign(const std::string &bytes, int64_t n) {
        // Sizes the vector before the loop, which writes by index and does not grow it.
        bits.assign(static_cast<size_t>(n), false);
        for (uint64_t p = 0; p < static_cast<uint64_t>(n); ++p) bits[p] = BitOf(bytes, p);
    }
    QN_PEER_CALL void append(bool v) { bits.push_back(v); }
    // The size test comes first, so a position past the end reads as false instead of indexing
    // outside the vector.
    QN_PEER_CALL bool getAt(uint64_t p) { return p < bits.size() && bits[p]; }
    QN_PEER_CALL void insertFront(bool v) { bits.insert(bits.begin(), v); }
    // Erasing from an empty vector is undefined. The cycle benchmark keeps clear of that by doing
    // its k insertions before its k removals.
    QN_PEER_CALL void removeFront() { bits.erase(bits.begin()); }
    QN_PEER_CALL uint64_t indexOf(bool v) {
        auto it = std::find(bits.begin(), bits.end(), v);
        return it == bits.end() ? kNotFound : static_cast<uint64_t>(it - bits.begin());
    }
    QN_PEER_CALL void sortAscending() {
        // Must be counted before the fills overwrite the bits. For 1,0,1,1,0 it is 3, so the first
        // two become 0 and the last three 1.
        const auto ones = std::count(bits.begin(), bits.end(), true);
        std::fill(bits.begin(), bits.end() - ones, false);
        std::fill(bits.end() - ones, bits.end(), true);
    }
    QN_PEER_CALL Str getBytes() {
        if (bits.empty()) return Str();
        std::string bytes((bits.size() + 7) / 8, '\0');
        for (size_t p = 0; p < bits.size(); ++p) {
            // Sets bits from the lowest of each byte upwards, the order BitOf reads: position 10
            // ORs 4 into byte 1. Unused bits of the last byte stay 0.
            if (bits[p]) bytes[p / 8] = static_cast<char>(bytes[p / 8] | (1u << (p % 8)));
        }
        return Str::Adopt(H(), S().buildString(bytes.data(), static_cast<int32_t>(bytes.size())));
    }
    QN_PEER_CALL uint64_t count() { return bits.size(); }
};

#ifdef QN_HAVE_DYNAMIC_BITSET
struct DynamicBitsetPeer {
    static constexpr const char *kName = "boost::dynamic_bitset";
    boost::dynamic_bitset<uint64_t, Counted<uint64_t>> bits;

    QN_PEER_CALL void assign(const std::string &bytes, int64_t n) {
        bits.clear();
        bits.resize(static_cast<size_t>(n));
        for (uint64_t p = 0; p < static_cast<uint64_t>(n); ++p) bits[p] = BitOf(bytes, p);
    }
    QN_PEER_CALL void append(bool v) { bits.push_back(v); }
    QN_PEER_CALL bool getAt(uint64_t p) { return p < bits.size() && bits[p]; }
    QN_PEER_CALL void insertFront(bool v) {
        // Grows first because the shift keeps the size and would push the last bit out. The shift
        // then moves bit p to p + 1 and leaves position 0 free for v.
        bits.resize(bits.size() + 1);
        bits <<= 1;
        bits[0] = v;
    }
    QN_PEER_CALL void removeFront() {
        // The shift drops bit 0 and moves bit p to p - 1, which leaves a spare 0 at the end for
        // resize to cut off. Shrinking first would lose the last bit instead. The bitset must not
        // be empty, as size() - 1 would wrap around.
        bits >>= 1;
        bits.resize(bits.size() - 1);
    }
    QN_PEER_CALL uint64_t indexOf(bool v) {
        // The bitset can only search for ones, so a search for 0 runs on a complemented copy of
        // the whole set. The benchmarks here search for true only and do not pay for that copy.
        const size_t p = v ? bits.find_first() : (~bits).find_first();
        return p == decltype(bits)::npos ? kNotFound : p;
    }
    QN_PEER_CALL void sortAscending() {
        // Taken before reset() clears the bits. The ones then go back as a single run at the end.
        const size_t ones = bits.count();
        bits.reset();
        // With no ones the run would start at size(), one past the last bit, so the call is left
        // out.
        if (ones != 0) bits.set(bits.size() - ones, ones, true);
    }
    QN_PEER_CALL Str getBytes() {
        if (bits.empty()) return Str();
        // Whole 64-bit words: 1000 bits fill 16 blocks, or 128 bytes, of which only the first 125
        // are handed over.
        std::vector<uint64_t> blocks(bits.num_blocks());
        boost::to_block_range(bits, blocks.begin());
        // Blocks are little-endian words: their bytes are the class's byte string.
        return Str::Adopt(H(), S().buildString(blocks.data(), static_cast<int32_t>((bits.size() + 7) / 8)));
    }
    QN_PEER_CALL uint64_t count() { return bits.size(); }
};
#endif

// ---- Benchmarks ---------------------------------------------------------------------------------------

template <typename A>
std::unique_ptr<A> FromBytes(const std::string &bytes, int64_t n) {
    auto a = std::make_unique<A>();
    a->assign(bytes, n);
    return a;
}

// Picks how many arrays share a cycle, fewer as n or k grows, so that arrays times k times n /
// 1000 stays near 1024. With k = 16, n = 1000 gives 64 arrays, while n = 100000 gives 1024 / 1600
// = 0, raised to 1. The inner max prevents a division by zero below n = 1000; the outer one keeps
// f.front() valid. k must be at least 1.
int64_t CycleInstances(int64_t n, int64_t k) {
    return std::max<int64_t>(1, 1024 / (k * std::max<int64_t>(1, n / 1000)));
}

// Needs n of at least 1, as several checks read bit n - 1. The benchmark lambdas capture by value
// because they run after this function has returned, when its locals are gone.
template <typename A>
void BitArrayBenchmarks(int64_t n) {
    const std::string side = A::kName;
    const std::string bytes = RandomBytes(n, 121);

    Register("BitArray", "Append", n, side, [=](benchmark::State &st) {
        FreshBatches<A>(
            st, InstancesFor(n), n, [] { return std::make_unique<A>(); },
            [&](A &a) {
                // Each array starts empty, so the cost of growing is part of the n appends.
                for (int64_t p = 0; p < n; ++p) a.append(BitOf(bytes, static_cast<uint64_t>(p)));
            },
            [&](A &a) { return a.count() == static_cast<uint64_t>(n); }, "Count is not the number appended");
    });

    if (n == Sizes().front()) {
        Register("BitArray", "Call(Count)", n, side, [=](benchmark::State &st) {
            auto a = FromBytes<A>(bytes, n);
            CallBatches(st, *a, n, [](A &bits) { return static_cast<int64_t>(bits.count()); });
        });
    }

    constexpr int64_t kReads = 4096;
    const auto positions = RandomPositions(kReads * LookupRounds(n), static_cast<size_t>(n), 131);
    Register("BitArray", "GetAt", n, side, [=](benchmark::State &st) {
        // GetBytes asks for a fixture with the same key, type and contents, so neither benchmark
        // may change the array.
        auto &a = Fixtures::Get<A>(side + "/random", [=] { return std::shared_ptr<A>(FromBytes<A>(bytes, n)); });
        LookupBatches(
            st, a, kReads, [&](A &bits, size_t j) -> int64_t { return bits.getAt(positions[j % positions.size()]); },
            [&](size_t first, int64_t calls) {
                // Works out the expected sum from the source bytes, over the same stretch of
                // positions and with the same wrap-around as the lookups. The two must stay in
                // step.
                int64_t ones = 0;
                for (int64_t j = 0; j < calls; ++j)
                    ones += BitOf(bytes, positions[(first + static_cast<size_t>(j)) % positions.size()]);
                return ones;
            },
            "GetAt read a wrong bit");
    });

    // Insert at 0 and Remove at 0 share one cycle (k insertions, then k removals), which
    // leaves the arrays as they were; each benchmark times its own half.
    const int64_t k = CycleCalls(n), r = CycleInstances(n, k);
    for (bool timeInserts : {true, false}) {
        Register("BitArray", timeInserts ? "InsertAt0" : "RemoveAt0", n, side, [=](benchmark::State &st) {
            // Both halves use the same fixture key, so each iteration has to hand the arrays back
            // with their original n bits.
            auto &f = Fixtures::Get<std::vector<std::unique_ptr<A>>>(side + "/cycle", [=] {
                auto arrays = std::make_shared<std::vector<std::unique_ptr<A>>>();
                for (int64_t i = 0; i < r; ++i) arrays->push_back(FromBytes<A>(bytes, n));
                return arrays;
            });
            auto inserts = [&] {
                for (auto &a : f) {
                    // Inserts 0 and 1 in turn, all in front of the original bits, so k removals at
                    // the front take back exactly these.
                    for (int64_t i = 0; i < k; ++i) a->insertFront(i & 1);
                }
            };
            auto removes = [&] {
                for (auto &a : f) {
                    for (int64_t i = 0; i < k; ++i) a->removeFront();
                }
            };
            OpTimer timer(st);
            for (auto _ : st) {
                // Insertions come first in both branches and only the half being measured goes
                // through the timer. Removing first would take original bits away.
                if (timeInserts) {
                    timer.Time(r * k, inserts);
                    removes();
                } else {
                    inserts();
                    timer.Time(r * k, removes);
                }
            }
            // After balanced cycles the last bit is back at n - 1. One insertion or removal too
            // many would bring a neighbouring bit there.
            if (f.front()->getAt(static_cast<uint64_t>(n - 1)) != BitOf(bytes, static_cast<uint64_t>(n - 1))) {
                st.SkipWithError("bits moved over the insert/remove cycle");
            }
        });
    }

    Register("BitArray", "IndexOf(sparse)", n, side, [=](benchmark::State &st) {
        // The only set bit is the last one, so a search has n - 1 zeros ahead of its hit.
        auto &a =
            Fixtures::Get<A>(side + "/sparse", [=] { return std::shared_ptr<A>(FromBytes<A>(LastBitOnly(n), n)); });
        // No expected sum is passed here, so the lookup judges itself: 1 for position n - 1, 0 for
        // any other answer.
        LookupBatches(
            st, a, InstancesFor(n, 1 << 16),
            [&](A &bits, size_t) -> int64_t { return bits.indexOf(true) == static_cast<uint64_t>(n - 1); },
            "IndexOf missed the only set bit");
    });

    Register("BitArray", "Sort", n, side, [=](benchmark::State &st) {
        // Sorting changes the array, so every timed sort needs a freshly built one. The check on
        // both ends relies on the random bits holding at least one 0 and one 1.
        FreshBatches<A>(
            st, InstancesFor(n, 1 << 14), 1, [&] { return FromBytes<A>(bytes, n); }, [](A &a) { a.sortAscending(); },
            [&](A &a) { return !a.getAt(0) && a.getAt(static_cast<uint64_t>(n - 1)); },
            "Sort did not put the 0 bits first");
    });

    Register("BitArray", "GetBytes", n, side, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<A>(side + "/random", [=] { return std::shared_ptr<A>(FromBytes<A>(bytes, n)); });
        const int64_t calls = InstancesFor(n, 1 << 16);
        OpTimer timer(st);
        for (auto _ : st) {
            // Declared outside the timed lambda so that the final string is still there to be
            // checked after the clock stops.
            Str last;
            timer.Time(calls, [&] {
                for (int64_t c = 0; c < calls; ++c) last = a.getBytes();
            });
            // The last byte may carry bits past n that either side leaves as it likes.
            const std::string got = last.text();
            // The sizes are compared first, which also keeps got.size() - 1 from wrapping on an
            // empty result. For n = 1001 both hold 126 bytes and the first 125 must match.
            if (got.size() != bytes.size() || got.compare(0, got.size() - 1, bytes, 0, bytes.size() - 1) != 0) {
                st.SkipWithError("GetBytes returned other bytes");
            }
        }
    });
}

template <typename A>
void MovingHeapBenchmarks() {
    const std::string side = A::kName;
    for (int64_t n : MovingHeapSizes()) {
        Register("BitArray", "Append(movingHeap)", n, side, [=](benchmark::State &st) {
            // The appended bit is the top bit of i times the constant, modulo 2^64. It gives a
            // fixed, mixed pattern without a generator: 0, 1, 0, 1, 0, 0 for i = 0 to 5.
            AppendOnMovingHeap<A>(
                st, "BitArray/" + side, n, [] { return std::make_unique<A>(); },
                [](A &a, int64_t i) { a.append((i * 0x9E3779B97F4A7C15ull) >> 63); },
                [](A &a) { return static_cast<int64_t>(a.count()); });
        })->Repetitions(1);
    }
}

}  // namespace

void RegisterBitArrayBenchmarks() {
    // Comes before Bits(), which binds the entries on its first use. Without the module the peers
    // are left out too, as there would be nothing to compare them with.
    if (!Loaded("QnBitVector")) return;
    if (!Bits().complete()) {
        std::fprintf(stderr, "qn_bench: BitArray lacks a method the benchmarks call; they are skipped\n");
        return;
    }
    // Registers all sides of one size before the next size, which keeps the rows to be compared
    // together.
    for (int64_t n : Sizes()) {
        BitArrayBenchmarks<SuiteBitArray>(n);
        BitArrayBenchmarks<VectorBoolPeer>(n);
#ifdef QN_HAVE_DYNAMIC_BITSET
        BitArrayBenchmarks<DynamicBitsetPeer>(n);
#endif
    }
    MovingHeapBenchmarks<SuiteBitArray>();
    MovingHeapBenchmarks<VectorBoolPeer>();
}

}  // namespace qnbench
