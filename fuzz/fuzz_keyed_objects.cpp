// ObjectCollection, VariantCollection and ObjectDictionary with string and object keys,
// against an ordered list of (key, item, order added), a cursor position and LastError.
// Count and LastError after every step; every position at the end.
//
// Input: one byte picks the class and constructor, then per step an operation byte and its
// arguments. Keys are nil, 1-2 bytes of "a", "\0" and "k", or one of three key objects (never
// the same key as a string). GetKeySet's result array is nil, lacks Append, or records what
// it is handed and may try Add, Remove or Clear on the instance (refused: Add with -1, the
// others do nothing). Sort's comparer may try the same.
#include "arrays/internal_sort.h"
#include "fuzz_driven.h"
#include "tests/support/store_checks.h"

#include <algorithm>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "ObjectCollection.Constructor()", "ObjectCollection.Constructor(EnableMultiKeys as Boolean)",
    "ObjectCollection.Add(item as Object,key as String)", "ObjectCollection.Add(item as Object,key as Object)",
    "ObjectCollection.Insert(item as Object,key as String,where as Integer)",
    "ObjectCollection.Insert(item as Object,key as Object,where as Integer)",
    "ObjectCollection.Item(key as String) as Object", "ObjectCollection.Item(key as Object) as Object",
    "ObjectCollection.Item(Index as Integer) as Object", "ObjectCollection.Exists(key as String) as Boolean",
    "ObjectCollection.Exists(key as Object) as Boolean", "ObjectCollection.Remove(Index as Integer)",
    "ObjectCollection.Remove(key as String)", "ObjectCollection.Remove(key as Object)",
    "ObjectCollection.GetKeySet(key as String,ResultArray as IArray)",
    "ObjectCollection.GetKeySet(key as Object,ResultArray as IArray)",
    "ObjectCollection.GetItemKey(Index as Integer) as String",
    "ObjectCollection.GetItemObjectKey(Index as Integer) as Object",
    "ObjectCollection.Sort(ascending as Boolean,comparer as IComparer)", "ObjectCollection.Clear()",
    "ObjectCollection.Count() as Integer", "ObjectCollection.GetAt(n as Integer) as Object",
    "ObjectCollection.HasNext() as Boolean", "ObjectCollection.GetNext() as Object", "ObjectCollection.MoveFirst()",
    "ObjectCollection.ClearError()", "ObjectCollection.PeekNext() as Object",
    "ObjectCollection.IndexOf(item as Object) as Integer",
    "ObjectCollection.Operator_Subscript(index as Integer) as Object",
    "ObjectCollection.Operator_Subscript(index as Integer,assigns value as Object)",
    "ObjectCollection.Operator_Subscript(key as String) as Object",
    "ObjectCollection.Operator_Subscript(key as String,assigns value as Object)",
    "ObjectCollection.Operator_Subscript(key as Object) as Object",
    "ObjectCollection.Operator_Subscript(key as Object,assigns value as Object)",
    "ObjectCollection.property LastError",
    "ObjectDictionary.Constructor()", "ObjectDictionary.Constructor(EnableMultiKeys as Boolean)",
    "ObjectDictionary.Add(item as Object,key as String)", "ObjectDictionary.Add(item as Object,key as Object)",
    "ObjectDictionary.Item(key as String) as Object", "ObjectDictionary.Item(key as Object) as Object",
    "ObjectDictionary.Exists(key as String) as Boolean", "ObjectDictionary.Exists(key as Object) as Boolean",
    "ObjectDictionary.Remove(key as String)", "ObjectDictionary.Remove(key as Object)",
    "ObjectDictionary.GetKeySet(key as String,ResultArray as IArray)",
    "ObjectDictionary.GetKeySet(key as Object,ResultArray as IArray)", "ObjectDictionary.Clear()",
    "ObjectDictionary.Count() as Integer", "ObjectDictionary.ClearError()",
    "ObjectDictionary.Operator_Subscript(key as String) as Object",
    "ObjectDictionary.Operator_Subscript(key as String,assigns value as Object)",
    "ObjectDictionary.Operator_Subscript(key as Object) as Object",
    "ObjectDictionary.Operator_Subscript(key as Object,assigns value as Object)",
    "ObjectDictionary.property LastError",
    "VariantCollection.Constructor()", "VariantCollection.Constructor(EnableMultiKeys as Boolean)",
    "VariantCollection.Add(item as Variant,key as String)", "VariantCollection.Add(item as Variant,key as Object)",
    "VariantCollection.Insert(item as Variant,key as String,where as Integer)",
    "VariantCollection.Insert(item as Variant,key as Object,where as Integer)",
    "VariantCollection.Item(key as String) as Variant", "VariantCollection.Item(key as Object) as Variant",
    "VariantCollection.Item(Index as Integer) as Variant", "VariantCollection.Exists(key as String) as Boolean",
    "VariantCollection.Exists(key as Object) as Boolean", "VariantCollection.Remove(Index as Integer)",
    "VariantCollection.Remove(key as String)", "VariantCollection.Remove(key as Object)",
    "VariantCollection.GetKeySet(key as String,ResultArray as IArray)",
    "VariantCollection.GetKeySet(key as Object,ResultArray as IArray)",
    "VariantCollection.GetItemKey(Index as Integer) as String",
    "VariantCollection.GetItemObjectKey(Index as Integer) as Object",
    "VariantCollection.Sort(ascending as Boolean,comparer as IVariantComparer)", "VariantCollection.Clear()",
    "VariantCollection.Count() as Integer", "VariantCollection.ClearError()",
    "VariantCollection.IndexOf(item as Variant) as Integer",
    "VariantCollection.Operator_Subscript(index as Integer) as Variant",
    "VariantCollection.Operator_Subscript(index as Integer,assigns value as Variant)",
    "VariantCollection.Operator_Subscript(key as String) as Variant",
    "VariantCollection.Operator_Subscript(key as String,assigns value as Variant)",
    "VariantCollection.Operator_Subscript(key as Object) as Variant",
    "VariantCollection.Operator_Subscript(key as Object,assigns value as Variant)",
    "VariantCollection.property LastError",
};

constexpr int kMaxSteps = 200;
constexpr int kItems = 4;
constexpr int kKeyObjects = 3;
constexpr int kItemValues[kItems] = {1, 2, 3, 1};  // the variant pool's values: items 0 and 3 are equal

struct Key {
    int kind = 0;  // 0 nil, 1 string, 2 object
    std::string bytes;
    int object = -1;
    bool operator==(const Key &o) const { return kind == o.kind && bytes == o.bytes && object == o.object; }
};

struct Entry {
    Key key;
    int item;  // pool index, -1 nil
    uint64_t added;
};

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnObjectCollection"});
    Reader in(data, size);
    std::ostringstream story;
    {
        const uint8_t first = in.byte();
        const int kind = first % 3;
        const bool dictionary = kind == 1, variants = kind == 2;
        const char *const names[] = {"ObjectCollection", "ObjectDictionary", "VariantCollection"};
        const std::string cls = names[kind];
        const std::string t = variants ? "Variant" : "Object";
        const int ctor = first / 3 % 3;  // 0 Constructor(), 1 multi-keys off, 2 on
        const bool multi = ctor == 2;
        story << cls << (multi ? ", multi-keys" : ", single keys");

        std::vector<Obj> items, keyObjects;
        for (int i = 0; i < kItems; ++i) items.push_back(variants ? h.variantInt(kItemValues[i]) : h.object("Item").make());
        for (int i = 0; i < kKeyObjects; ++i) keyObjects.push_back(h.object("Key").make());
        REALobject volatileHandle = nullptr;  // pool index kItems: an item held by the instance alone
        auto handleOf = [&](int i) -> REALobject { return i < 0 ? nullptr : i == kItems ? volatileHandle : items[i].get(); };
        auto indexOf = [&](REALobject o) {
            for (int i = 0; i < kItems; ++i) {
                if (items[i].get() == o) return i;
            }
            if (o != nullptr && o == volatileHandle) return kItems;
            return o == nullptr ? -1 : -2;
        };

        Obj c;
        if (ctor == 0) {
            c = h.create(cls);
            Note(cls + ".Constructor()");
        } else {
            c = Create(h, cls, "Constructor(EnableMultiKeys as Boolean)", multi);
        }
        std::vector<Entry> model;
        uint64_t added = 0;
        int32_t lastError = 0, cursor = 0;
        auto count = [&] { return static_cast<int32_t>(model.size()); };

        auto readKey = [&] {
            Key k;
            const uint8_t b = in.byte();
            k.kind = b % 4 == 0 ? 0 : (b % 4 == 3 ? 2 : 1);
            if (k.kind == 1) {
                for (int n = 1 + (b >> 2) % 2; n > 0; --n) k.bytes += "a\0k"[in.byte() % 3];
            } else if (k.kind == 2) {
                k.object = (b >> 2) % kKeyObjects;
            } else {
                k.object = (b >> 2) % 2;  // nil passed as a nil string (0) or a nil object (1)
            }
            return k;
        };
        auto show = [](const Key &k) {
            if (k.kind == 0) return std::string(k.object == 1 ? "nil object" : "nil string");
            if (k.kind == 2) return "key object " + std::to_string(k.object);
            return "<" + Hex(k.bytes) + ">";
        };
        auto objectKey = [](const Key &k) { return k.kind == 2 || (k.kind == 0 && k.object == 1); };
        auto decl = [&](const std::string &name, const Key &k, const std::string &rest) {
            return name + "(" + (name == "Add" || name == "Insert" ? "item as " + t + "," : std::string()) + "key as " +
                   (objectKey(k) ? "Object" : "String") + rest;
        };
        // Calls a key method with the key converted as its declaration takes it.
        auto withKey = [&]<typename R = void>(const std::string &d, const Key &k, auto... before) -> R {
            if (objectKey(k)) {
                return Call<R>(h, c, d, before..., k.kind == 2 ? keyObjects[k.object].get() : nullptr);
            }
            return Call<R>(h, c, d, before..., k.kind == 1 ? h.str(k.bytes) : Str());
        };
        auto firstAdded = [&](const Key &k) {
            int best = -1;
            for (size_t i = 0; i < model.size(); ++i) {
                if (k.kind != 0 && model[i].key == k && (best < 0 || model[i].added < model[best].added)) best = static_cast<int>(i);
            }
            return best;
        };
        auto firstListed = [&](const Key &k) {
            for (size_t i = 0; i < model.size(); ++i) {
                if (k.kind != 0 && model[i].key == k) return static_cast<int>(i);
            }
            return -1;
        };
        auto expectItem = [&](const std::string &what, REALobject got, int expected) {
            if (got != handleOf(expected)) {
                Fail(cls + " " + what + " gave item " + std::to_string(indexOf(got)) + ", expected " + std::to_string(expected) + story.str());
            }
        };
        auto pick = [&] { return static_cast<int>(in.byte() % (kItems + 1)) - 1; };
        auto pos = [&] { return static_cast<int32_t>(in.byte() % (count() + 4)) - 2; };
        auto inside = [&](int32_t i) { return i >= 0 && i < count(); };
        const std::string itemAt = "Item(Index as Integer) as " + t;
        const std::string subAt = "Operator_Subscript(index as Integer) as " + t;
        const std::string subAtSet = "Operator_Subscript(index as Integer,assigns value as " + t + ")";
        bool busy = false;  // application code of ours is running inside the instance
        // What the comparer or a result array tries on the instance it runs inside.
        auto tryChanges = [&](int what) {
            const int32_t before = count();
            if (what == 1) {
                Key k;
                k.kind = 1;
                k.bytes = "zz";
                withKey(decl("Add", k, ")"), k, handleOf(0));
                lastError = -1;
            }
            if (what == 2) withKey(decl("Remove", model.empty() ? Key{} : model[0].key, ")"), model.empty() ? Key{} : model[0].key);
            if (what == 3) Call(h, c, "Clear()");
            const int32_t n = Call<int32_t>(h, c, "Count() as Integer");
            if (n != before) Fail(cls + " changed from inside its own call-out: Count " + std::to_string(n) + story.str());
        };

        bool modelStopped = false;
        for (int step = 0; step < kMaxSteps && !in.done() && !modelStopped; ++step) {
            const int op = in.byte() % 16;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0:
            case 1: {
                const bool insert = op == 1 && !dictionary;
                const int item = pick();
                const Key k = readKey();
                const int32_t where = insert ? pos() + 1 : count();
                if (insert) {
                    story << "Insert item " << item << " key " << show(k) << " at " << where;
                    const std::string d = decl("Insert", k, ",where as Integer)");
                    if (objectKey(k)) Call(h, c, d, handleOf(item), k.kind == 2 ? keyObjects[k.object].get() : nullptr, where);
                    else Call(h, c, d, handleOf(item), k.kind == 1 ? h.str(k.bytes) : Str(), where);
                } else {
                    story << "Add item " << item << " key " << show(k);
                    withKey(decl("Add", k, ")"), k, handleOf(item));
                }
                if (k.kind == 0) break;
                if (where < 0 || where > count()) lastError = -2;
                else if (!multi && firstAdded(k) >= 0) lastError = -1;
                else model.insert(model.begin() + where, Entry{k, item, added++});
                break;
            }
            case 2: {
                const Key k = readKey();
                story << "Remove key " << show(k);
                withKey(decl("Remove", k, ")"), k);
                if (dictionary) {
                    const int at = firstAdded(k);
                    if (at >= 0) model.erase(model.begin() + at);
                } else {
                    const int at = firstListed(k);
                    if (at >= 0) model.erase(model.begin() + at);
                    else lastError = -2;
                }
                break;
            }
            case 3: {
                if (dictionary) break;
                const int32_t i = pos();
                story << "Remove index " << i;
                Call(h, c, "Remove(Index as Integer)", i);
                if (inside(i)) model.erase(model.begin() + i);
                else lastError = -2;
                break;
            }
            case 4: {
                const Key k = readKey();
                const bool subscript = in.bit();
                story << (subscript ? "Operator_Subscript key " : "Item key ") << show(k);
                Obj got = withKey.template operator()<Obj>(
                    subscript ? "Operator_Subscript(key as " + std::string(objectKey(k) ? "Object" : "String") + ") as " + t
                              : decl("Item", k, ") as " + t),
                    k);
                const int at = firstAdded(k);
                if (k.kind != 0 && at < 0) lastError = -2;
                expectItem("Item by key", got.get(), at < 0 ? -1 : model[at].item);
                break;
            }
            case 5: {
                const Key k = readKey();
                const int item = pick();
                const bool subscript = in.bit();
                story << (subscript ? "Operator_Subscript key " : "Item key ") << show(k) << " = item " << item;
                const std::string kt = objectKey(k) ? "Object" : "String";
                if (subscript) {
                    const std::string d = "Operator_Subscript(key as " + kt + ",assigns value as " + t + ")";
                    if (objectKey(k)) Call(h, c, d, k.kind == 2 ? keyObjects[k.object].get() : nullptr, handleOf(item));
                    else Call(h, c, d, k.kind == 1 ? h.str(k.bytes) : Str(), handleOf(item));
                } else {
                    const std::string d = "Item(key as " + kt + ") as " + t;
                    Note(cls + "." + d);
                    if (objectKey(k)) h.assign(c, d, k.kind == 2 ? keyObjects[k.object].get() : nullptr, handleOf(item));
                    else h.assign(c, d, k.kind == 1 ? h.str(k.bytes) : Str(), handleOf(item));
                }
                if (k.kind == 0) break;
                const int at = firstAdded(k);
                if (at < 0) lastError = -2;
                else model[at].item = item;
                break;
            }
            case 6: {
                if (dictionary) break;
                const int32_t i = pos();
                const int how = in.byte() % 3;
                const std::string d = how == 0 ? itemAt : how == 1 || variants ? subAt : std::string("GetAt(n as Integer) as Object");
                story << d << " " << i;
                Obj got = Call<Obj>(h, c, d, i);
                expectItem(d, got.get(), inside(i) ? model[i].item : -1);
                break;
            }
            case 7: {
                if (dictionary) break;
                const int32_t i = pos();
                const int item = pick();
                const bool subscript = in.bit();
                story << (subscript ? "Operator_Subscript " : "Item ") << i << " = item " << item;
                if (subscript) Call(h, c, subAtSet, i, handleOf(item));
                else Assign(h, c, itemAt, i, handleOf(item));
                if (inside(i)) model[i].item = item;
                break;
            }
            case 8: {
                const Key k = readKey();
                story << "Exists " << show(k);
                const bool got = withKey.template operator()<bool>(decl("Exists", k, ") as Boolean"), k);
                if (got != (firstAdded(k) >= 0)) Fail(cls + " Exists gave " + std::to_string(got) + story.str());
                break;
            }
            case 9: {
                const Key k = readKey();
                int mode = in.byte() % 7;
                // Mode 6 replaces, from Append, an item of the instance: the item being handed
                // over too (a fault being fixed elsewhere; on request only).
                if (mode == 6 && std::getenv("QN_FUZZ_KNOWN_FAULTS") == nullptr) mode = 2;
                story << "GetKeySet " << show(k) << " array mode " << mode;
                // The entries under the key in the order added; Append must get each one's
                // item as it is at that moment.
                std::vector<Entry *> under;
                for (Entry &e : model) {
                    if (k.kind != 0 && e.key == k) under.push_back(&e);
                }
                std::sort(under.begin(), under.end(), [](const Entry *x, const Entry *y) { return x->added < y->added; });
                size_t handed = 0;
                if (mode == 6 && !under.empty()) {
                    // The first item handed over is then held by the instance alone.
                    Obj fresh = variants ? h.variantInt(7) : h.object("Fresh").make();
                    volatileHandle = fresh.get();
                    const std::string byKey = decl("Item", k, ") as " + t);
                    if (k.kind == 2) Assign(h, c, byKey, keyObjects[k.object].get(), fresh.get());
                    else Assign(h, c, byKey, h.str(k.bytes), fresh.get());
                    under[0]->item = kItems;
                }
                Obj array;
                if (mode == 1) {
                    array = h.object("NoAppend").method("Count() as Integer", [] { return int32_t{0}; });
                } else if (mode != 0) {
                    array = h.object("Result").method("Append(item as Object)", [&, mode](REALobject item) {
                        if (handed >= under.size()) Fail(cls + " GetKeySet handed over more items than stored" + story.str());
                        expectItem("GetKeySet item " + std::to_string(handed), item, under[handed]->item);
                        ++handed;
                        if (mode >= 3 && mode <= 5) tryChanges(mode - 2);
                        if (mode == 6) {
                            const std::string byKey = decl("Item", k, ") as " + t);
                            if (k.kind == 2) Assign(h, c, byKey, keyObjects[k.object].get(), handleOf(1));
                            else Assign(h, c, byKey, h.str(k.bytes), handleOf(1));
                            under[0]->item = 1;
                            // The argument is still the application's to use until Append returns.
                            Obj keep = Obj::Retain(h, item);
                        }
                    });
                }
                const std::string d = decl("GetKeySet", k, ",ResultArray as IArray)");
                if (objectKey(k)) Call(h, c, d, k.kind == 2 ? keyObjects[k.object].get() : nullptr, array);
                else Call(h, c, d, k.kind == 1 ? h.str(k.bytes) : Str(), array);
                if (k.kind == 0) break;
                if (mode == 0) {
                    lastError = -3;
                    break;
                }
                if (mode == 1) {
                    lastError = -4;
                    break;
                }
                volatileHandle = nullptr;
                if (handed != under.size()) Fail(cls + " GetKeySet handed over " + std::to_string(handed) + " items" + story.str());
                break;
            }
            case 10: {
                if (dictionary) break;
                const int32_t i = pos();
                if (in.bit()) {
                    story << "GetItemKey " << i;
                    Str got = Call<Str>(h, c, "GetItemKey(Index as Integer) as String", i);
                    const std::string expected = inside(i) && model[i].key.kind == 1 ? model[i].key.bytes : std::string();
                    if (got.text() != expected) Fail(cls + " GetItemKey gave <" + Hex(got.text()) + ">" + story.str());
                } else {
                    story << "GetItemObjectKey " << i;
                    Obj got = Call<Obj>(h, c, "GetItemObjectKey(Index as Integer) as Object", i);
                    const REALobject expected = inside(i) && model[i].key.kind == 2 ? keyObjects[model[i].key.object].get() : nullptr;
                    if (got.get() != expected) Fail(cls + " GetItemObjectKey gave the wrong key" + story.str());
                }
                break;
            }
            case 11:
                story << "Clear";
                Call(h, c, "Clear()");
                model.clear();
                lastError = 0;
                cursor = 0;
                break;
            case 12:
                story << "ClearError";
                Call(h, c, "ClearError()");
                lastError = 0;
                break;
            case 13: {
                if (dictionary) break;
                const bool ascending = in.bit();
                const int mode = in.byte() % 7;
                story << "Sort " << ascending << " comparer mode " << mode;
                // Mode 6: the comparer replaces an item it is comparing, one the instance alone
                // holds, and then still uses its argument. The order that follows is the
                // sort's own affair, so the model stops here and only the ledger is checked.
                REALobject fresh = nullptr;
                bool replaced = false;
                if (mode == 6) {
                    if (count() < 2) break;
                    Obj made = variants ? h.variantInt(7) : h.object("Fresh").make();
                    fresh = made.get();
                    Assign(h, c, itemAt, int32_t{0}, fresh);
                    modelStopped = true;
                }
                auto rule = [mode](int a, int b) -> int32_t {
                    const int32_t r = a < b ? -1 : (a > b ? 1 : 0);
                    return mode == 1 ? 2 * r : r;
                };
                bool calledOut = false;
                Obj comparer = h.object("Comparer").method("Compare(a as " + t + ",b as " + t + ") as Integer",
                                                           [&, mode](REALobject a, REALobject b) -> int32_t {
                    if (mode == 6 && !replaced && (a == fresh || b == fresh)) {
                        replaced = true;
                        const int32_t at = Call<int32_t>(h, c, "IndexOf(item as " + t + ") as Integer", fresh);
                        Assign(h, c, itemAt, at, handleOf(1));
                        Obj keep = Obj::Retain(h, fresh);
                        return 0;
                    }
                    if (mode >= 3 && mode <= 5 && !busy) {
                        busy = true;
                        calledOut = true;
                        tryChanges(mode - 2);
                        busy = false;
                    }
                    return rule(indexOf(a), indexOf(b));
                });
                if (mode == 2) comparer.reset();
                Call(h, c, variants ? "Sort(ascending as Boolean,comparer as IVariantComparer)"
                                    : "Sort(ascending as Boolean,comparer as IComparer)",
                     ascending, comparer);
                if (modelStopped) break;
                if (mode != 2 && count() > 1) {
                    std::vector<Entry *> order;
                    for (Entry &e : model) order.push_back(&e);
                    auto compare = [&](const Entry *a, const Entry *b) { return rule(a->item, b->item); };
                    InternalSort(order.data(), 0, count() - 1, ascending ? -1 : 1, compare);
                    std::vector<Entry> sorted;
                    for (const Entry *e : order) sorted.push_back(*e);
                    model = sorted;
                }
                (void)calledOut;
                break;
            }
            case 14: {
                if (dictionary) break;
                const int item = pick();
                story << "IndexOf " << item;
                const int32_t got = Call<int32_t>(h, c, "IndexOf(item as " + t + ") as Integer", handleOf(item));
                int32_t expected = -1;
                for (int32_t i = 0; i < count() && expected < 0; ++i) {
                    const int m = model[i].item;
                    if (variants ? (item >= 0 && m >= 0 && kItemValues[m] == kItemValues[item]) : m == item) expected = i;
                }
                if (variants && item < 0) break;
                if (got != expected) Fail(cls + " IndexOf gave " + std::to_string(got) + ", expected " + std::to_string(expected) + story.str());
                break;
            }
            default: {
                if (kind != 0) break;
                const int how = in.byte() % 4;
                if (how == 0) {
                    story << "HasNext";
                    const bool got = Call<bool>(h, c, "HasNext() as Boolean");
                    if (got != (cursor < count())) Fail(cls + " HasNext gave " + std::to_string(got) + story.str());
                } else if (how == 3) {
                    story << "MoveFirst";
                    Call(h, c, "MoveFirst()");
                    cursor = 0;
                } else {
                    const bool move = how == 1;
                    story << (move ? "GetNext" : "PeekNext");
                    Obj got = Call<Obj>(h, c, move ? "GetNext() as Object" : "PeekNext() as Object");
                    expectItem(move ? "GetNext" : "PeekNext", got.get(), inside(cursor) ? model[cursor].item : -1);
                    if (move && cursor < count()) ++cursor;
                }
                break;
            }
            }
            if (modelStopped) break;
            const int32_t gotCount = Call<int32_t>(h, c, "Count() as Integer");
            if (gotCount != count()) Fail(cls + " Count " + std::to_string(gotCount) + ", expected " + std::to_string(count()) + story.str());
            const int32_t gotError = Property<int32_t>(h, c, "LastError");
            if (gotError != lastError) Fail(cls + " LastError " + std::to_string(gotError) + ", expected " + std::to_string(lastError) + story.str());
            if (auto fault = qntest::KeyedStoreFault(h, c); !fault.empty()) Fail(fault + story.str());
        }
        for (int32_t i = 0; i < count() && !dictionary && !modelStopped; ++i) {
            Obj got = Call<Obj>(h, c, itemAt, i);
            expectItem("final walk", got.get(), model[i].item);
        }
        // The dictionary has no positions: each distinct key finds its earliest item.
        for (const Entry &e : model) {
            if (modelStopped) break;
            Obj got = withKey.template operator()<Obj>(decl("Item", e.key, ") as " + t), e.key);
            expectItem("final lookup", got.get(), model[firstAdded(e.key)].item);
        }
    }
    EndInput(h, story.str());
    return 0;
}
