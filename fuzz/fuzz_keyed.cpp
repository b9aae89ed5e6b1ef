// ObjectCollection, with multi-keys on or off, against a model: an ordered list of (key
// bytes, item, order of adding). Removal by key takes the first entry in list order; Item
// by key and Exists use the earliest added entry; Count and LastError after every step.
//
// Input: one byte for multi-keys, then per step an operation byte and its arguments. Keys
// are 0-4 bytes (0: a nil key); bytes below 0x80 map to "a", "b", "\0" or "k" so that equal
// keys and keys differing after a zero byte come up often, the others stand for themselves.
// A key of one byte from 0xF0 up is one of 16 keys sharing one SuperFastHash instead: a
// dozen of them put entries deep down one path, where removals work differently.
#include "fuzz_driven.h"
#include "fuzz_support.h"
#include "keyed/tests/colliding_keys.h"
#include "tests/models/keyed_model.h"
#include "tests/support/store_checks.h"

#include <iterator>
#include <sstream>

using namespace qnfuzz;

namespace {

constexpr int kMaxSteps = 200;
constexpr int kItems = 4;

const char *const kAdd = "Add(item as Object,key as String)";
const char *const kInsert = "Insert(item as Object,key as String,where as Integer)";
const char *const kItemByKey = "Item(key as String) as Object";
const char *const kItemByIndex = "Item(Index as Integer) as Object";
const char *const kExists = "Exists(key as String) as Boolean";
const char *const kRemoveKey = "Remove(key as String)";
const char *const kRemoveIndex = "Remove(Index as Integer)";
const char *const kSort = "Sort(ascending as Boolean,comparer as IComparer)";
const char *const kCompare = "Compare(a as Object,b as Object) as Integer";

struct Key {
    bool nil = true;
    std::string bytes;
    bool Nil() const { return nil; }
    bool operator==(const Key &o) const { return !nil && !o.nil && bytes == o.bytes; }
};

using Model = qnmodels::KeyedModel<Key, int>;  // items are pool indices, -1 for nil

Key ReadKey(Reader &in) {
    Key k;
    const int n = in.byte() % 5;
    if (n == 0) return k;
    k.nil = false;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = in.byte();
        k.bytes += b < 0x80 ? "ab\0k"[b % 4] : static_cast<char>(b);
    }
    if (n == 1 && static_cast<uint8_t>(k.bytes[0]) >= 0xF0) {
        static const std::vector<std::string> colliding = qntest::CollidingKeys(4, 23);
        k.bytes = colliding[static_cast<uint8_t>(k.bytes[0]) & 15];
    }
    return k;
}

std::string Show(const Key &k) { return k.nil ? "nil" : "<" + Hex(k.bytes) + ">"; }

// One input: the instance, the items it may hold, the model and the story so far.
struct Run {
    Host &h;
    Reader &in;
    std::ostringstream &story;
    std::vector<Obj> items;
    Obj c;
    Model model;

    REALobject HandleOf(int i) const { return i < 0 ? nullptr : items[static_cast<size_t>(i)].get(); }
    int IndexOf(REALobject o) const {
        for (int i = 0; i < kItems; ++i) {
            if (items[static_cast<size_t>(i)].get() == o) return i;
        }
        return -1;
    }
    Str KeyArg(const Key &k) const { return k.nil ? Str() : h.str(k.bytes); }
    int32_t Position(int spread) { return static_cast<int32_t>(in.byte() % (model.Count() + spread)) - 1; }
    void ExpectItem(const char *what, REALobject got, int expected) const {
        if (got != HandleOf(expected)) {
            Fail(std::string("ObjectCollection ") + what + " gave item " + std::to_string(IndexOf(got)) +
                 ", expected " + std::to_string(expected) + story.str());
        }
    }
};

void AddOrInsert(Run &r, bool insert) {
    const int item = r.in.byte() % (kItems + 1) - 1;
    const Key k = ReadKey(r.in);
    const int32_t where = insert ? r.Position(5) - 1 : r.model.Count();
    if (insert) {
        r.story << "Insert item " << item << " key " << Show(k) << " at " << where;
        r.h.call(r.c, kInsert, r.HandleOf(item), r.KeyArg(k), where);
    } else {
        r.story << "Add item " << item << " key " << Show(k);
        r.h.call(r.c, kAdd, r.HandleOf(item), r.KeyArg(k));
    }
    r.model.Add(k, item, where);
}
void Add(Run &r) { AddOrInsert(r, false); }
void Insert(Run &r) { AddOrInsert(r, true); }

void RemoveKey(Run &r) {
    const Key k = ReadKey(r.in);
    r.story << "Remove key " << Show(k);
    r.h.call(r.c, kRemoveKey, r.KeyArg(k));
    r.model.RemoveKey(k);
}

void RemoveIndex(Run &r) {
    const int32_t i = r.Position(3);
    r.story << "Remove index " << i;
    r.h.call(r.c, kRemoveIndex, i);
    r.model.RemoveAt(i);
}

void ItemByKey(Run &r) {
    const Key k = ReadKey(r.in);
    r.story << "Item key " << Show(k);
    Obj got = r.h.call<Obj>(r.c, kItemByKey, r.KeyArg(k));
    const int at = r.model.Lookup(k);
    r.ExpectItem("Item by key", got.get(), at < 0 ? -1 : r.model.entries[static_cast<size_t>(at)].item);
}

void ItemByIndex(Run &r) {
    const int32_t i = r.Position(3);
    r.story << "Item index " << i;
    Obj got = r.h.call<Obj>(r.c, kItemByIndex, i);
    r.ExpectItem("Item by position", got.get(), r.model.Inside(i) ? r.model.entries[static_cast<size_t>(i)].item : -1);
}

void Exists(Run &r) {
    const Key k = ReadKey(r.in);
    r.story << "Exists " << Show(k);
    const bool got = r.h.call<bool>(r.c, kExists, r.KeyArg(k));
    if (got != r.model.Exists(k)) Fail("ObjectCollection Exists gave " + std::to_string(got) + r.story.str());
}

void Clear(Run &r) {
    r.story << "Clear";
    r.h.call(r.c, "Clear()");
    r.model.Clear();
}

// Items compare by their place in the pool (nil first); mode 2 answers -2/2.
void Sort(Run &r) {
    const bool ascending = r.in.bit();
    const int mode = r.in.byte() % 3;
    r.story << "Sort " << ascending << " comparer mode " << mode;
    auto rule = [mode](int a, int b) -> int32_t {
        const int32_t order = a < b ? -1 : (a > b ? 1 : 0);
        return mode == 2 ? 2 * order : order;
    };
    Obj comparer = r.h.object("Comparer").method(kCompare, [&](REALobject a, REALobject b) -> int32_t {
        return rule(r.IndexOf(a), r.IndexOf(b));
    });
    r.h.call(r.c, kSort, ascending, comparer);
    r.model.Sort(ascending, rule);
}

void ClearError(Run &r) {
    r.story << "ClearError";
    r.h.call(r.c, "ClearError()");
    r.model.ClearError();
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {Add,         Insert, RemoveKey, RemoveIndex, ItemByKey,
                               ItemByIndex, Exists, Clear,     Sort,        ClearError};

void CheckStep(Run &r) {
    const int32_t gotCount = r.h.call<int32_t>(r.c, "Count() as Integer");
    if (gotCount != r.model.Count()) {
        Fail("ObjectCollection Count " + std::to_string(gotCount) + ", expected " + std::to_string(r.model.Count()) +
             r.story.str());
    }
    const int32_t gotError = r.h.property<int32_t>(r.c, "LastError");
    if (gotError != r.model.lastError) {
        Fail("ObjectCollection LastError " + std::to_string(gotError) + ", expected " +
             std::to_string(r.model.lastError) + r.story.str());
    }
    if (auto fault = qntest::KeyedStoreFault(r.h, r.c); !fault.empty()) Fail(fault + r.story.str());
}

}  // namespace

// What this target drives (fuzz/check_coverage.sh).
const char *const kDriven[] = {
    "ObjectCollection.Constructor(EnableMultiKeys as Boolean)",
    "ObjectCollection.Add(item as Object,key as String)",
    "ObjectCollection.Insert(item as Object,key as String,where as Integer)",
    "ObjectCollection.Item(key as String) as Object",
    "ObjectCollection.Item(Index as Integer) as Object",
    "ObjectCollection.Exists(key as String) as Boolean",
    "ObjectCollection.Remove(key as String)",
    "ObjectCollection.Remove(Index as Integer)",
    "ObjectCollection.Sort(ascending as Boolean,comparer as IComparer)",
    "ObjectCollection.Clear()",
    "ObjectCollection.Count() as Integer",
    "ObjectCollection.ClearError()",
    "ObjectCollection.property LastError",
};
QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnObjectCollection"});
    Reader in(data, size);
    std::ostringstream story;
    {
        const bool multi = in.bit();
        story << (multi ? "multi-keys" : "single keys");
        Run r{h,
              in,
              story,
              {},
              h.create("ObjectCollection", "Constructor(EnableMultiKeys as Boolean)", multi),
              Model(multi, true)};
        for (int i = 0; i < kItems; ++i) r.items.push_back(h.object("Item").make());

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const uint8_t op = in.byte();
            story << "\n step " << step << ": ";
            kOps[op % std::size(kOps)](r);
            CheckStep(r);
        }
        // The whole list in order, by position.
        for (int32_t i = 0; i < r.model.Count(); ++i) {
            Obj got = h.call<Obj>(r.c, kItemByIndex, i);
            r.ExpectItem("Item by position (final walk)", got.get(), r.model.entries[static_cast<size_t>(i)].item);
        }
    }
    EndInput(h, story.str());
    return 0;
}
