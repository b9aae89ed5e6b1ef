// keyed_fixture.h - what the keyed collection tests share: the declarations of the three
// classes (ObjectCollection and VariantCollection differ only in their item type) and
// a fixture with a host that has the module loaded.
#ifndef QN_KEYED_TESTS_KEYED_FIXTURE_H
#define QN_KEYED_TESTS_KEYED_FIXTURE_H

#include "host_fixture.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qntest {

// One test body can run against several classes here: it takes a KeyedApi row and gives the host's
// create, call and assign the texts in it, each method being named by its full declaration.
// KeyedHost supplies the host, Make builds an instance on it, and the row's entries plus the
// shared constants drive that instance. Count, LastError and Items read the state back for
// comparison, while Recorder captures what GetKeySet delivers. A body has to test `listed` before
// it uses positional entries, because a class without positions has null there.
inline constexpr const char *kKeyedModule = "QnObjectCollection";

// Declarations of one keyed class. Entries that the class lacks are null.
struct KeyedApi {
    const char *className;
    // The random test draws from 15 operations when this is true and from 9 when it is false,
    // which keeps null entries out of its calls.
    bool listed;  // keeps positions (the two collections)
    const char *addString;
    const char *addObject;
    const char *insertString;
    const char *insertObject;
    // Serves both directions: h.call reads through this declaration and h.assign sets through it,
    // with the new value after the key.
    const char *itemString;
    const char *itemObject;
    const char *itemIndex;
    const char *sort;
    // The text differs with the item type, so build a comparer from the same row as the collection
    // it is passed to.
    const char *compare;  // the comparer method Sort looks for
    const char *indexOf;
    const char *subscriptIndex;
    const char *subscriptIndexAssign;
    const char *subscriptString;
    const char *subscriptStringAssign;
    const char *subscriptObject;
    const char *subscriptObjectAssign;
};

// Values are matched to fields by position, and nearly all are strings, so a swapped pair still
// compiles and calls the wrong method.
inline const KeyedApi kObjectCollectionApi = {
    "ObjectCollection",
    true,
    "Add(item as Object,key as String)",
    "Add(item as Object,key as Object)",
    "Insert(item as Object,key as String,where as Integer)",
    "Insert(item as Object,key as Object,where as Integer)",
    "Item(key as String) as Object",
    "Item(key as Object) as Object",
    "Item(Index as Integer) as Object",
    "Sort(ascending as Boolean,comparer as IComparer)",
    "Compare(a as Object,b as Object) as Integer",
    "IndexOf(item as Object) as Integer",
    "Operator_Subscript(index as Integer) as Object",
    "Operator_Subscript(index as Integer,assigns value as Object)",
    "Operator_Subscript(key as String) as Object",
    "Operator_Subscript(key as String,assigns value as Object)",
    "Operator_Subscript(key as Object) as Object",
    "Operator_Subscript(key as Object,assigns value as Object)",
};

inline const KeyedApi kVariantCollectionApi = {
    "VariantCollection",
    true,
    "Add(item as Variant,key as String)",
    "Add(item as Variant,key as Object)",
    "Insert(item as Variant,key as String,where as Integer)",
    "Insert(item as Variant,key as Object,where as Integer)",
    "Item(key as String) as Variant",
    "Item(key as Object) as Variant",
    "Item(Index as Integer) as Variant",
    "Sort(ascending as Boolean,comparer as IVariantComparer)",
    "Compare(a as Variant,b as Variant) as Integer",
    "IndexOf(item as Variant) as Integer",
    "Operator_Subscript(index as Integer) as Variant",
    "Operator_Subscript(index as Integer,assigns value as Variant)",
    "Operator_Subscript(key as String) as Variant",
    "Operator_Subscript(key as String,assigns value as Variant)",
    "Operator_Subscript(key as Object) as Variant",
    "Operator_Subscript(key as Object,assigns value as Variant)",
};

// The nulls must be written out: dropping one would shift the subscript strings into the
// positional fields.
inline const KeyedApi kObjectDictionaryApi = {
    "ObjectDictionary",
    false,
    "Add(item as Object,key as String)",
    "Add(item as Object,key as Object)",
    nullptr,
    nullptr,
    "Item(key as String) as Object",
    "Item(key as Object) as Object",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Operator_Subscript(key as String) as Object",
    "Operator_Subscript(key as String,assigns value as Object)",
    "Operator_Subscript(key as Object) as Object",
    "Operator_Subscript(key as Object,assigns value as Object)",
};

// Includes the dictionary, so a loop over this array must guard the insert, index and sort
// entries.
inline const KeyedApi *const kAllKeyedApis[] = {&kObjectCollectionApi, &kObjectDictionaryApi, &kVariantCollectionApi};
inline const KeyedApi *const kListedApis[] = {&kObjectCollectionApi, &kVariantCollectionApi};

// Declarations the classes share.
inline constexpr const char *kMultiKeysCtor = "Constructor(EnableMultiKeys as Boolean)";
inline constexpr const char *kExistsString = "Exists(key as String) as Boolean";
inline constexpr const char *kExistsObject = "Exists(key as Object) as Boolean";
inline constexpr const char *kRemoveIndex = "Remove(Index as Integer)";
inline constexpr const char *kRemoveString = "Remove(key as String)";
inline constexpr const char *kRemoveObject = "Remove(key as Object)";
inline constexpr const char *kKeySetString = "GetKeySet(key as String,ResultArray as IArray)";
inline constexpr const char *kKeySetObject = "GetKeySet(key as Object,ResultArray as IArray)";
// The random test expects null for a position out of range and for an entry whose key is not a
// string; kItemObjectKey mirrors this for object keys.
inline constexpr const char *kItemKey = "GetItemKey(Index as Integer) as String";
inline constexpr const char *kItemObjectKey = "GetItemObjectKey(Index as Integer) as Object";
inline constexpr const char *kClear = "Clear()";
inline constexpr const char *kCount = "Count() as Integer";
inline constexpr const char *kClearError = "ClearError()";
inline constexpr const char *kGetAt = "GetAt(n as Integer) as Object";
inline constexpr const char *kHasNext = "HasNext() as Boolean";
inline constexpr const char *kGetNext = "GetNext() as Object";
inline constexpr const char *kPeekNext = "PeekNext() as Object";
inline constexpr const char *kMoveFirst = "MoveFirst()";
// Called on the result array given to GetKeySet; Recorder implements it.
inline constexpr const char *kAppend = "Append(item as Object)";

// Two application objects whose handle values are equal modulo `modulus` (they share a
// slot in a table of that size); the other objects made on the way are kept in `keep`.
inline std::pair<Obj, Obj> CollidingObjects(Host &h, uintptr_t modulus, std::vector<Obj> &keep) {
    // Maps each remainder to an index in `keep`; an index stays valid when the vector grows.
    std::map<uintptr_t, size_t> seen;
    for (;;) {
        // Keeping every object alive stops its address from being reused, which would look like a
        // collision between two objects that never coexisted.
        keep.push_back(h.object("Key"));
        const uintptr_t slot = reinterpret_cast<uintptr_t>(keep.back().get()) % modulus;
        auto [it, fresh] = seen.emplace(slot, keep.size() - 1);
        // With modulus 4000, handles 8016 and 12016 both give slot 16 and end the search. At most
        // modulus + 1 objects are needed, and modulus must not be zero.
        if (!fresh) return {keep[it->second], keep.back()};
    }
}

class KeyedTest : public HostTest {
protected:
    // The fixture keeps ownership of the host; the random test calls ReleaseHosts before it asks
    // for another.
    Host &KeyedHost(double version = kVersionCurrent) { return MakeHost(version, {"QnInterfaces", kKeyedModule}); }
    Obj Make(Host &h, const KeyedApi &api, bool multiKeys = false) {
        // Without multi-keys the constructor taking a Boolean is not called at all, so it is never
        // exercised with false.
        return multiKeys ? h.create(api.className, kMultiKeysCtor, true) : h.create(api.className);
    }
    int32_t LastError(Host &h, const Obj &c) { return h.property<int32_t>(c, "LastError"); }
    int32_t Count(Host &h, const Obj &c) { return h.call<int32_t>(c, kCount); }

    // A result array that records what Append receives (borrowed handles).
    Obj Recorder(Host &h, std::vector<REALobject> &seen) {
        // The lambda holds `seen` by reference, so the vector must outlive the recorder.
        return h.object("Recorder").method(kAppend, [&seen](REALobject item) { seen.push_back(item); });
    }
    // The items in list order, read by position.
    std::vector<REALobject> Items(Host &h, const KeyedApi &api, const Obj &c) {
        std::vector<REALobject> out;
        const int32_t n = Count(h, c);
        // Each returned Obj is released at the end of the statement, so the raw handle stays
        // usable only while the collection or the test holds the item. Nil items are kept as null,
        // so out[i] matches position i.
        for (int32_t i = 0; i < n; ++i) out.push_back(h.call<Obj>(c, api.itemIndex, i).get());
        return out;
    }
};

}  // namespace qntest

#endif  // QN_KEYED_TESTS_KEYED_FIXTURE_H
