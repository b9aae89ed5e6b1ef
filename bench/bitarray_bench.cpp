// bitarray_bench.cpp - BitArray against std::vector<bool> (and boost::dynamic_bitset where
// the machine has it).
//
// Append, GetAt, Insert at 0, Remove at 0, IndexOf over sparse bits, Sort and GetBytes. Each
// peer does what a C++ programmer would write for the same result: Sort counts the ones
// and fills, GetBytes packs the bits into bytes and hands them to "REALBuildString", as
// the class does with its buffer.

#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#ifdef QN_HAVE_DYNAMIC_BITSET
#include <boost/dynamic_bitset.hpp>
#endif

namespace qnbench {
namespace {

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

    bool complete() const {
        return append && sort && getBytes && insert && remove && getAt && indexOf && count;
    }
};
const BitApi &Bits() {
    static const BitApi api;
    return api;
}

// n pseudo-random bits as the class's byte string (bit p is bit p mod 8 of byte p / 8).
std::string RandomBytes(int64_t n, uint64_t seed) {
    std::string bytes(static_cast<size_t>((n + 7) / 8), '\0');
    std::mt19937_64 rng(seed);
    for (char &c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}
// n bits, all 0 but the last.
std::string LastBitOnly(int64_t n) {
    std::string bytes(static_cast<size_t>((n + 7) / 8), '\0');
    bytes[static_cast<size_t>((n - 1) / 8)] = static_cast<char>(1u << ((n - 1) % 8));
    return bytes;
}
bool BitOf(const std::string &bytes, uint64_t p) { return (static_cast<uint8_t>(bytes[p / 8]) >> (p % 8)) & 1u; }

Obj SuiteFromBytes(const std::string &bytes, int64_t n) {
    Str s = H().str(bytes);
    return H().create("BitArray", "Constructor(bytes as String,usedBitCount as Int64)", s, n);
}

// ---- Peers ------------------------------------------------------------------------------------------

struct VectorBoolPeer {
    static constexpr const char *kName = "std::vector<bool>";
    std::vector<bool> bits;

    void assign(const std::string &bytes, int64_t n) {
        bits.assign(static_cast<size_t>(n), false);
        for (uint64_t p = 0; p < static_cast<uint64_t>(n); ++p) bits[p] = BitOf(bytes, p);
    }
    void clear() { std::vector<bool>().swap(bits); }
    void append(bool v) { bits.push_back(v); }
    bool getAt(uint64_t p) const { return p < bits.size() && bits[p]; }
    void insertFront(bool v) { bits.insert(bits.begin(), v); }
    void removeFront() { bits.erase(bits.begin()); }
    uint64_t indexOf(bool v) const {
        auto it = std::find(bits.begin(), bits.end(), v);
        return it == bits.end() ? kNotFound : static_cast<uint64_t>(it - bits.begin());
    }
    void sortAscending() {
        const auto ones = std::count(bits.begin(), bits.end(), true);
        std::fill(bits.begin(), bits.end() - ones, false);
        std::fill(bits.end() - ones, bits.end(), true);
    }
    Str getBytes() const {
        if (bits.empty()) return Str();
        std::string bytes((bits.size() + 7) / 8, '\0');
        for (size_t p = 0; p < bits.size(); ++p) {
            if (bits[p]) bytes[p / 8] = static_cast<char>(bytes[p / 8] | (1u << (p % 8)));
        }
        return Str::Adopt(H(), S().buildString(bytes.data(), static_cast<int32_t>(bytes.size())));
    }
};

#ifdef QN_HAVE_DYNAMIC_BITSET
struct DynamicBitsetPeer {
    static constexpr const char *kName = "boost::dynamic_bitset";
    boost::dynamic_bitset<uint64_t> bits;

    void assign(const std::string &bytes, int64_t n) {
        bits.clear();
        bits.resize(static_cast<size_t>(n));
        for (uint64_t p = 0; p < static_cast<uint64_t>(n); ++p) bits[p] = BitOf(bytes, p);
    }
    void clear() { boost::dynamic_bitset<uint64_t>().swap(bits); }
    void append(bool v) { bits.push_back(v); }
    bool getAt(uint64_t p) const { return p < bits.size() && bits[p]; }
    void insertFront(bool v) {
        bits.resize(bits.size() + 1);
        bits <<= 1;
        bits[0] = v;
    }
    void removeFront() {
        bits >>= 1;
        bits.resize(bits.size() - 1);
    }
    uint64_t indexOf(bool v) const {
        const size_t p = v ? bits.find_first() : (~bits).find_first();
        return p == boost::dynamic_bitset<uint64_t>::npos ? kNotFound : p;
    }
    void sortAscending() {
        const size_t ones = bits.count();
        bits.reset();
        if (ones != 0) bits.set(bits.size() - ones, ones, true);
    }
    Str getBytes() const {
        if (bits.empty()) return Str();
        std::vector<uint64_t> blocks(bits.num_blocks());
        boost::to_block_range(bits, blocks.begin());
        // Blocks are little-endian words: their bytes are the class's byte string.
        return Str::Adopt(H(), S().buildString(blocks.data(), static_cast<int32_t>((bits.size() + 7) / 8)));
    }
};
#endif

// ---- Benchmarks ---------------------------------------------------------------------------------------

int64_t CycleInstances(int64_t n, int64_t k) {
    return std::max<int64_t>(1, 1024 / (k * std::max<int64_t>(1, n / 1000)));
}

constexpr size_t kReads = 4096;

void SuiteBenchmarks(int64_t n) {
    const std::string bytes = RandomBytes(n, 121);

    Register("BitArray", "Append", n, kSuite, [=](benchmark::State &st) {
        const int64_t r = InstancesFor(n);
        std::vector<Obj> arrays(static_cast<size_t>(r));
        OpTimer timer(st);
        for (auto _ : st) {
            for (auto &a : arrays) a = H().create("BitArray");
            timer.Time(r * n, [&] {
                for (auto &a : arrays) {
                    for (int64_t p = 0; p < n; ++p) Bits().append(a, BitOf(bytes, static_cast<uint64_t>(p)));
                }
            });
            if (Bits().count(arrays.front()) != static_cast<uint64_t>(n)) st.SkipWithError("BitArray.Count is off");
            for (auto &a : arrays) a.reset();
        }
    });
    Register("BitArray", "GetAt", n, kSuite, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<Obj>("suite/random", [=] { return std::make_shared<Obj>(SuiteFromBytes(bytes, n)); });
        const auto positions = RandomPositions(kReads, static_cast<size_t>(n), 131);
        OpTimer timer(st);
        for (auto _ : st) {
            int64_t ones = 0, expected = 0;
            timer.Time(kReads, [&] {
                for (uint32_t p : positions) ones += QN_BOOL(Bits().getAt(a, p));
            });
            for (uint32_t p : positions) expected += BitOf(bytes, p);
            if (ones != expected) st.SkipWithError("BitArray.GetAt read a wrong bit");
        }
    });

    const int64_t k = CycleCalls(n), r = CycleInstances(n, k);
    for (bool timeInserts : {true, false}) {
        Register("BitArray", timeInserts ? "InsertAt0" : "RemoveAt0", n, kSuite, [=](benchmark::State &st) {
            auto &f = Fixtures::Get<std::vector<Obj>>("suite/cycle", [=] {
                auto arrays = std::make_shared<std::vector<Obj>>();
                for (int64_t i = 0; i < r; ++i) arrays->push_back(SuiteFromBytes(bytes, n));
                return arrays;
            });
            auto inserts = [&] {
                for (auto &a : f) {
                    for (int64_t i = 0; i < k; ++i) Bits().insert(a, 0, i & 1);
                }
            };
            auto removes = [&] {
                for (auto &a : f) {
                    for (int64_t i = 0; i < k; ++i) Bits().remove(a, 0);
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
            if (QN_BOOL(Bits().getAt(f.front(), static_cast<uint64_t>(n - 1))) != BitOf(bytes, static_cast<uint64_t>(n - 1))) {
                st.SkipWithError("BitArray bits moved over the insert/remove cycle");
            }
        });
    }

    Register("BitArray", "IndexOf(sparse)", n, kSuite, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<Obj>("suite/sparse",
                                     [=] { return std::make_shared<Obj>(SuiteFromBytes(LastBitOnly(n), n)); });
        const int64_t calls = InstancesFor(n, 1 << 16);
        OpTimer timer(st);
        for (auto _ : st) {
            uint64_t found = 0;
            timer.Time(calls, [&] {
                for (int64_t c = 0; c < calls; ++c) found = Bits().indexOf(a, 1);
            });
            if (found != static_cast<uint64_t>(n - 1)) st.SkipWithError("BitArray.IndexOf missed the only set bit");
        }
    });

    Register("BitArray", "Sort", n, kSuite, [=](benchmark::State &st) {
        const int64_t instances = InstancesFor(n, 1 << 14);
        std::vector<Obj> arrays(static_cast<size_t>(instances));
        OpTimer timer(st);
        for (auto _ : st) {
            for (auto &a : arrays) a = SuiteFromBytes(bytes, n);
            timer.Time(instances, [&] {
                for (auto &a : arrays) Bits().sort(a, true);
            });
            if (QN_BOOL(Bits().getAt(arrays.front(), 0)) || !QN_BOOL(Bits().getAt(arrays.front(), static_cast<uint64_t>(n - 1)))) {
                st.SkipWithError("BitArray.Sort did not put the 0 bits first");
            }
            for (auto &a : arrays) a.reset();
        }
    });

    Register("BitArray", "GetBytes", n, kSuite, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<Obj>("suite/random", [=] { return std::make_shared<Obj>(SuiteFromBytes(bytes, n)); });
        const int64_t calls = InstancesFor(n, 1 << 16);
        OpTimer timer(st);
        for (auto _ : st) {
            Str last;
            timer.Time(calls, [&] {
                for (int64_t c = 0; c < calls; ++c) last = Bits().getBytes(a);
            });
            const std::string got = last.text();
            if (got.size() != bytes.size() || got.substr(0, got.size() - 1) != bytes.substr(0, bytes.size() - 1)) {
                st.SkipWithError("BitArray.GetBytes returned other bytes");
            }
        }
    });
}

template <typename Peer>
void PeerBenchmarks(int64_t n) {
    const std::string bytes = RandomBytes(n, 121);
    const std::string name = Peer::kName;

    Register("BitArray", "Append", n, name, [=](benchmark::State &st) {
        const int64_t r = InstancesFor(n);
        std::vector<Peer> arrays(static_cast<size_t>(r));
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(r * n, [&] {
                for (auto &a : arrays) {
                    for (int64_t p = 0; p < n; ++p) a.append(BitOf(bytes, static_cast<uint64_t>(p)));
                }
            });
            for (auto &a : arrays) a.clear();
        }
    });
    Register("BitArray", "GetAt", n, name, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<Peer>(name + "/random", [=] {
            auto p = std::make_shared<Peer>();
            p->assign(bytes, n);
            return p;
        });
        const auto positions = RandomPositions(kReads, static_cast<size_t>(n), 131);
        OpTimer timer(st);
        for (auto _ : st) {
            int64_t ones = 0;
            timer.Time(kReads, [&] {
                for (uint32_t p : positions) ones += a.getAt(p);
            });
            benchmark::DoNotOptimize(ones);
        }
    });

    const int64_t k = CycleCalls(n), r = CycleInstances(n, k);
    for (bool timeInserts : {true, false}) {
        Register("BitArray", timeInserts ? "InsertAt0" : "RemoveAt0", n, name, [=](benchmark::State &st) {
            auto &f = Fixtures::Get<std::vector<Peer>>(name + "/cycle", [=] {
                auto arrays = std::make_shared<std::vector<Peer>>(static_cast<size_t>(r));
                for (auto &a : *arrays) a.assign(bytes, n);
                return arrays;
            });
            auto inserts = [&] {
                for (auto &a : f) {
                    for (int64_t i = 0; i < k; ++i) a.insertFront(i & 1);
                }
            };
            auto removes = [&] {
                for (auto &a : f) {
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
            if (f.front().getAt(static_cast<uint64_t>(n - 1)) != BitOf(bytes, static_cast<uint64_t>(n - 1))) {
                st.SkipWithError("the peer's bits moved over the insert/remove cycle");
            }
        });
    }

    Register("BitArray", "IndexOf(sparse)", n, name, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<Peer>(name + "/sparse", [=] {
            auto p = std::make_shared<Peer>();
            p->assign(LastBitOnly(n), n);
            return p;
        });
        const int64_t calls = InstancesFor(n, 1 << 16);
        OpTimer timer(st);
        for (auto _ : st) {
            uint64_t found = 0;
            timer.Time(calls, [&] {
                for (int64_t c = 0; c < calls; ++c) {
                    found = a.indexOf(true);
                    benchmark::DoNotOptimize(found);
                }
            });
            if (found != static_cast<uint64_t>(n - 1)) st.SkipWithError("the peer's IndexOf missed the only set bit");
        }
    });

    Register("BitArray", "Sort", n, name, [=](benchmark::State &st) {
        const int64_t instances = InstancesFor(n, 1 << 14);
        Peer source;
        source.assign(bytes, n);
        std::vector<Peer> arrays(static_cast<size_t>(instances));
        OpTimer timer(st);
        for (auto _ : st) {
            for (auto &a : arrays) a = source;
            timer.Time(instances, [&] {
                for (auto &a : arrays) a.sortAscending();
            });
        }
    });

    Register("BitArray", "GetBytes", n, name, [=](benchmark::State &st) {
        auto &a = Fixtures::Get<Peer>(name + "/random", [=] {
            auto p = std::make_shared<Peer>();
            p->assign(bytes, n);
            return p;
        });
        const int64_t calls = InstancesFor(n, 1 << 16);
        OpTimer timer(st);
        for (auto _ : st) {
            Str last;
            timer.Time(calls, [&] {
                for (int64_t c = 0; c < calls; ++c) last = a.getBytes();
            });
            if (last.text().size() != bytes.size()) st.SkipWithError("the peer's GetBytes returned a wrong length");
        }
    });
}

}  // namespace

void RegisterBitArrayBenchmarks() {
    if (!Loaded("QnBitVector")) return;
    if (!Bits().complete()) {
        std::fprintf(stderr, "qn_bench: BitArray lacks a method the benchmarks call; they are skipped\n");
        return;
    }
    for (int64_t n : kSizes) {
        SuiteBenchmarks(n);
        PeerBenchmarks<VectorBoolPeer>(n);
#ifdef QN_HAVE_DYNAMIC_BITSET
        PeerBenchmarks<DynamicBitsetPeer>(n);
#endif
    }
}

}  // namespace qnbench
