// flooding_bench.cpp - ObjectDictionary with string keys that all share one SuperFastHash
// (built as keyed/tests/colliding_keys.h builds them) beside random keys of the same
// length: Add, Exists, Item and Remove per call at 32,768 keys, and with multi-keys the
// removal of the first of a key's two entries. The design places every
// colliding key on one probe path; the two rows of an operation should stay close. And
// the bytes a dictionary holds under endless removal and re-adding of a fixed key set.
#include "bench_support.h"
#include "keyed/tests/colliding_keys.h"

#include <random>

namespace qnbench {
namespace {

constexpr int64_t kKeys = 32768;

struct DictionaryApi {
    qnhost::Bound<void(REALobject, REALstring)> add =
        H().bind<void(REALobject, REALstring)>("ObjectDictionary", "Add(item as Object,key as String)");
    qnhost::Bound<bool(REALstring)> exists =
        H().bind<bool(REALstring)>("ObjectDictionary", "Exists(key as String) as Boolean");
    qnhost::Bound<Obj(REALstring)> item =
        H().bind<Obj(REALstring)>("ObjectDictionary", "Item(key as String) as Object");
    qnhost::Bound<void(REALstring)> remove = H().bind<void(REALstring)>("ObjectDictionary", "Remove(key as String)");
    qnhost::Bound<int32_t()> count = H().bind<int32_t()>("ObjectDictionary", "Count() as Integer");
};
const DictionaryApi &Api() {
    static const DictionaryApi api;
    return api;
}

struct Dictionary {
    explicit Dictionary(bool multiKeys = false)
        : self(multiKeys ? H().create("ObjectDictionary", "Constructor(EnableMultiKeys as Boolean)", true)
                         : H().create("ObjectDictionary")) {}
    // The entries at hand, as a host holds a compiled method's address: no lookup per call,
    // and copied in, so a call loads its entry straight from the adapter.
    const DictionaryApi api = Api();
    Obj self;
    void add(REALobject item, REALstring key) { api.add(self, item, key); }
    bool exists(REALstring key) { return api.exists(self, key); }
    bool hasItem(REALstring key) { return api.item(self, key).get() != nullptr; }
    void remove(REALstring key) { api.remove(self, key); }
    int64_t count() { return api.count(self); }
};

// The keys as host strings: 2^15 colliding keys of 120 bytes, or as many random
// printable keys of 120 bytes.
const std::vector<Str> &KeySet(bool colliding) {
    return Fixtures::Lasting<std::vector<Str>>(colliding ? "flooding/colliding" : "flooding/random", [=] {
        std::vector<std::string> texts;
        if (colliding) {
            texts = qntest::CollidingKeys(15, 2026);
        } else {
            std::mt19937 rng(2026);
            for (int64_t i = 0; i < kKeys; ++i) {
                std::string text(120, ' ');
                for (char &c : text) c = static_cast<char>('!' + rng() % 94);
                texts.push_back(text);
            }
        }
        auto keys = std::make_shared<std::vector<Str>>();
        for (const std::string &text : texts) keys->push_back(H().str(text));
        return keys;
    });
}

std::unique_ptr<Dictionary> Filled(bool colliding) {
    const std::vector<Str> &keys = KeySet(colliding);
    const std::vector<Obj> &items = Objects(static_cast<size_t>(kKeys));
    auto d = std::make_unique<Dictionary>();
    for (size_t i = 0; i < keys.size(); ++i) d->add(items[i], keys[i]);
    return d;
}

void RegisterFor(bool colliding) {
    const std::string keys = colliding ? "(collidingKeys)" : "(randomKeys)";
    const std::string fixture = std::string("flooding/") + keys;
    Register("ObjectDictionary", "Add" + keys, kKeys, kSuite, [=](benchmark::State &st) {
        FreshBatches<Dictionary>(
            st, 1, kKeys, [] { return std::make_unique<Dictionary>(); },
            [&](Dictionary &d) {
                const std::vector<Str> &k = KeySet(colliding);
                const std::vector<Obj> &items = Objects(static_cast<size_t>(kKeys));
                for (size_t i = 0; i < k.size(); ++i) d.add(items[i], k[i]);
            },
            [](Dictionary &d) { return d.count() == kKeys; }, "Count is not the number of keys added");
    });
    const std::vector<uint32_t> positions = RandomPositions(4096 * 8, static_cast<size_t>(kKeys), 91);
    for (bool exists : {true, false}) {
        Register("ObjectDictionary", (exists ? "Exists" : "Item") + keys, kKeys, kSuite, [=](benchmark::State &st) {
            auto &d =
                Fixtures::Get<Dictionary>(fixture, [=] { return std::shared_ptr<Dictionary>(Filled(colliding)); });
            const std::vector<Str> &k = KeySet(colliding);
            LookupBatches(
                st, d, 4096,
                [&](Dictionary &c, size_t j) -> int64_t {
                    REALstring key = k[positions[j % positions.size()]];
                    return exists ? c.exists(key) : c.hasItem(key);
                },
                "a present key was not found");
        });
    }
    const std::vector<uint32_t> order = Permutation(static_cast<size_t>(kKeys), 93);
    auto *remove = Register("ObjectDictionary", "Remove" + keys, kKeys, kSuite, [=](benchmark::State &st) {
        const int64_t removals = kKeys / 4;
        FreshBatches<Dictionary>(
            st, 1, removals, [=] { return Filled(colliding); },
            [&](Dictionary &d) {
                const std::vector<Str> &k = KeySet(colliding);
                for (int64_t i = 0; i < removals; ++i) d.remove(k[order[static_cast<size_t>(i)]]);
            },
            [=](Dictionary &d) { return d.count() == kKeys - removals; }, "Remove did not remove every chosen key");
    });
    OneBatchWhenLarge(remove, kKeys);
    // Multi-keys, every key added twice: removing a key takes its first entry and leaves
    // the key to its second, added after all the others. With colliding keys every other
    // key's entry lies on the path between the two.
    auto *removeFirst =
        Register("ObjectDictionary", "RemoveFirstOfTwo" + keys, kKeys, kSuite, [=](benchmark::State &st) {
            const int64_t removals = kKeys / 4;
            FreshBatches<Dictionary>(
                st, 1, removals,
                [=] {
                    const std::vector<Str> &k = KeySet(colliding);
                    const std::vector<Obj> &items = Objects(static_cast<size_t>(kKeys));
                    auto d = std::make_unique<Dictionary>(true);
                    for (int copy = 0; copy < 2; ++copy) {
                        for (size_t i = 0; i < k.size(); ++i) d->add(items[i], k[i]);
                    }
                    return d;
                },
                [&](Dictionary &d) {
                    const std::vector<Str> &k = KeySet(colliding);
                    for (int64_t i = 0; i < removals; ++i) d.remove(k[order[static_cast<size_t>(i)]]);
                },
                [=](Dictionary &d) {
                    const std::vector<Str> &k = KeySet(colliding);
                    return d.count() == 2 * kKeys - removals && d.exists(k[order[0]]);
                },
                "Remove did not leave each key's second entry");
        });
    OneBatchWhenLarge(removeFirst, kKeys);
}

// Memory under churn: a dictionary of 12,288 string keys; one cycle removes a random key
// and adds it back. Reports the module's live bytes after the fill and after 10^5, 10^6,
// 4x10^6 and 10^7 cycles (one run; the time is not what is measured). Random keys spread
// over the table; colliding keys (the first 12,288 of the family above) all share one
// probe path, where every removal of an entry with entries below it and every re-add at
// the path's end would each leave a level behind if nothing were reclaimed.
void ChurnBytes(benchmark::State &st, bool colliding) {
    constexpr size_t kChurnKeys = 12288;
    const std::vector<Str> &words = colliding ? KeySet(true) : Words(kChurnKeys);
    const std::vector<Obj> &items = Objects(kChurnKeys);
    for (auto _ : st) {
        const HeapCount start = ModuleHeap();
        Dictionary d;
        for (size_t i = 0; i < kChurnKeys; ++i) d.add(items[i], words[i]);
        st.counters["bytes_filled"] = static_cast<double>(ModuleHeap().bytes - start.bytes);
        std::mt19937 rng(12288);
        int64_t done = 0;
        const std::pair<int64_t, const char *> marks[] = {
            {100000, "bytes_1e5"}, {1000000, "bytes_1e6"}, {4000000, "bytes_4e6"}, {10000000, "bytes_1e7"}};
        for (const auto &[cycles, name] : marks) {
            for (; done < cycles; ++done) {
                const size_t i = rng() % kChurnKeys;
                d.remove(words[i]);
                d.add(items[i], words[i]);
            }
            st.counters[name] = static_cast<double>(ModuleHeap().bytes - start.bytes);
        }
        if (d.count() != static_cast<int64_t>(kChurnKeys)) st.SkipWithError("churn lost a key");
        st.SetIterationTime(1e-9);
    }
}

}  // namespace

void RegisterFloodingBenchmarks() {
    if (QuickMode() || !Loaded("QnObjectCollection")) return;
    RegisterFor(false);
    RegisterFor(true);
    Register("ObjectDictionary", "ChurnBytes(stringKey)", 12288, kSuite,
             [](benchmark::State &st) { ChurnBytes(st, false); })
        ->Iterations(1)
        ->Repetitions(1);
    Register("ObjectDictionary", "ChurnBytes(collidingKeys)", 12288, kSuite,
             [](benchmark::State &st) { ChurnBytes(st, true); })
        ->Iterations(1)
        ->Repetitions(1);
}

}  // namespace qnbench
