// ObjectCollection, with multi-keys on or off, against a model: an ordered list of (key
// bytes, item, order of adding). Removal by key takes the first entry in list order; Item
// by key and Exists use the earliest added entry; Count and LastError after every step.
//
// Input: one byte for multi-keys, then per step an operation byte and its arguments. Keys
// are 0-4 bytes (0: a nil key); bytes below 0x80 map to "a", "b", "\0" or "k" so that equal
// keys and keys differing after a zero byte come up often, the others stand for themselves.
#include "arrays/internal_sort.h"
#include "fuzz_support.h"
#include "fuzz_driven.h"
#include "tests/support/store_checks.h"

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

struct Entry {
    std::string key;
    int item;  // index into the item pool, -1 for nil
    uint64_t added;
};

struct Key {
    bool nil = true;
    std::string bytes;
};

Key ReadKey(Reader &in) {
    Key k;
    const int n = in.byte() % 5;
    if (n == 0) return k;
    k.nil = false;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = in.byte();
        k.bytes += b < 0x80 ? "ab\0k"[b % 4] : static_cast<char>(b);
    }
    return k;
}

std::string Show(const Key &k) { return k.nil ? "nil" : "<" + Hex(k.bytes) + ">"; }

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
        std::vector<Obj> items;
        for (int i = 0; i < kItems; ++i) items.push_back(h.object("Item").make());
        auto handleOf = [&](int i) -> REALobject { return i < 0 ? nullptr : items[i].get(); };
        auto indexOf = [&](REALobject o) {
            for (int i = 0; i < kItems; ++i) {
                if (items[i].get() == o) return i;
            }
            return -1;
        };

        const bool multi = in.bit();
        story << (multi ? "multi-keys" : "single keys");
        Obj c = h.create("ObjectCollection", "Constructor(EnableMultiKeys as Boolean)", multi);
        std::vector<Entry> model;
        uint64_t added = 0;
        int32_t lastError = 0;

        auto firstAdded = [&](const Key &k) {
            int best = -1;
            for (size_t i = 0; i < model.size(); ++i) {
                if (!k.nil && model[i].key == k.bytes && (best < 0 || model[i].added < model[best].added)) best = static_cast<int>(i);
            }
            return best;
        };
        auto firstListed = [&](const Key &k) {
            for (size_t i = 0; i < model.size(); ++i) {
                if (!k.nil && model[i].key == k.bytes) return static_cast<int>(i);
            }
            return -1;
        };
        auto keyArg = [&](const Key &k) { return k.nil ? Str() : h.str(k.bytes); };
        auto expectItem = [&](const char *what, REALobject got, int expected) {
            if (got != handleOf(expected)) {
                Fail(std::string("ObjectCollection ") + what + " gave item " + std::to_string(indexOf(got)) +
                     ", expected " + std::to_string(expected) + story.str());
            }
        };

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const int32_t count = static_cast<int32_t>(model.size());
            const int op = in.byte() % 10;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0:
            case 1: {
                const int item = in.byte() % (kItems + 1) - 1;
                const Key k = ReadKey(in);
                const bool insert = op == 1;
                const int32_t where = insert ? in.byte() % (count + 5) - 2 : count;
                if (insert) {
                    story << "Insert item " << item << " key " << Show(k) << " at " << where;
                    h.call(c, kInsert, handleOf(item), keyArg(k), where);
                } else {
                    story << "Add item " << item << " key " << Show(k);
                    h.call(c, kAdd, handleOf(item), keyArg(k));
                }
                if (k.nil) break;
                if (where < 0 || where > count) lastError = -2;
                else if (!multi && firstAdded(k) >= 0) lastError = -1;
                else model.insert(model.begin() + where, Entry{k.bytes, item, added++});
                break;
            }
            case 2: {
                const Key k = ReadKey(in);
                story << "Remove key " << Show(k);
                h.call(c, kRemoveKey, keyArg(k));
                const int at = firstListed(k);
                if (at >= 0) model.erase(model.begin() + at);
                else lastError = -2;
                break;
            }
            case 3: {
                const int32_t i = in.byte() % (count + 3) - 1;
                story << "Remove index " << i;
                h.call(c, kRemoveIndex, i);
                if (i >= 0 && i < count) model.erase(model.begin() + i);
                else lastError = -2;
                break;
            }
            case 4: {
                const Key k = ReadKey(in);
                story << "Item key " << Show(k);
                Obj got = h.call<Obj>(c, kItemByKey, keyArg(k));
                const int at = firstAdded(k);
                if (!k.nil && at < 0) lastError = -2;
                expectItem("Item by key", got.get(), at < 0 ? -1 : model[at].item);
                break;
            }
            case 5: {
                const int32_t i = in.byte() % (count + 3) - 1;
                story << "Item index " << i;
                Obj got = h.call<Obj>(c, kItemByIndex, i);
                expectItem("Item by position", got.get(), i >= 0 && i < count ? model[i].item : -1);
                break;
            }
            case 6: {
                const Key k = ReadKey(in);
                story << "Exists " << Show(k);
                const bool got = h.call<bool>(c, kExists, keyArg(k));
                if (got != (firstAdded(k) >= 0)) Fail("ObjectCollection Exists gave " + std::to_string(got) + story.str());
                break;
            }
            case 7: {
                story << "Clear";
                h.call(c, "Clear()");
                model.clear();
                lastError = 0;
                break;
            }
            case 8: {
                const bool ascending = in.bit();
                const int mode = in.byte() % 3;
                story << "Sort " << ascending << " comparer mode " << mode;
                // Items compare by their place in the pool (nil first); mode 2 answers -2/2.
                auto rule = [mode](int a, int b) -> int32_t {
                    const int32_t r = a < b ? -1 : (a > b ? 1 : 0);
                    return mode == 2 ? 2 * r : r;
                };
                Obj comparer = h.object("Comparer").method(kCompare, [&](REALobject a, REALobject b) -> int32_t {
                    return rule(indexOf(a), indexOf(b));
                });
                h.call(c, kSort, ascending, comparer);
                std::vector<Entry *> order;
                for (Entry &e : model) order.push_back(&e);
                auto compare = [&](const Entry *a, const Entry *b) { return rule(a->item, b->item); };
                if (count > 1) InternalSort(order.data(), 0, count - 1, ascending ? -1 : 1, compare);
                std::vector<Entry> sorted;
                for (const Entry *e : order) sorted.push_back(*e);
                model = sorted;
                break;
            }
            default: {
                story << "ClearError";
                h.call(c, "ClearError()");
                lastError = 0;
                break;
            }
            }
            const int32_t gotCount = h.call<int32_t>(c, "Count() as Integer");
            if (gotCount != static_cast<int32_t>(model.size())) {
                Fail("ObjectCollection Count " + std::to_string(gotCount) + ", expected " + std::to_string(model.size()) + story.str());
            }
            const int32_t gotError = h.property<int32_t>(c, "LastError");
            if (gotError != lastError) {
                Fail("ObjectCollection LastError " + std::to_string(gotError) + ", expected " + std::to_string(lastError) + story.str());
            }
            if (auto fault = qntest::KeyedStoreFault(h, c); !fault.empty()) Fail(fault + story.str());
        }
        // The whole list in order, by position.
        for (size_t i = 0; i < model.size(); ++i) {
            Obj got = h.call<Obj>(c, kItemByIndex, static_cast<int32_t>(i));
            expectItem("Item by position (final walk)", got.get(), model[i].item);
        }
    }
    EndInput(h, story.str());
    return 0;
}
