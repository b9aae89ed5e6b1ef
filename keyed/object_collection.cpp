// QnObjectCollection - ObjectCollection, ObjectDictionary and VariantCollection: items
// stored under string or object keys in the keyed item store (key_store.h).
//
// The three classes share every method function and one instance record; each function
// reaches the record through ObjectCollection's definition, which the host places at the
// same offset in every instance of the three. The collections keep their entries in the
// ordered list as well (positions, insertion, sorting, iteration); the dictionary keeps
// the list empty and counts live entries.
#include "arrays/internal_sort.h"
#include "common/call_out.h"
#include "common/last_error.h"
#include "keyed/entry_list.h"
#include "keyed/key_store.h"

#include <assert.h>

using namespace qnkeyed;

namespace {

// LastError codes of GetKeySet, beside the shared ones (common/last_error.h).
constexpr int32_t kErrorNilArray = -3;
constexpr int32_t kErrorNoAppend = -4;

constexpr const char *kAppendDeclaration = "Append(item as Object)";
constexpr const char *kObjectCompareDeclaration = "Compare(a as Object,b as Object) as Integer";
constexpr const char *kVariantCompareDeclaration = "Compare(a as Variant,b as Variant) as Integer";

typedef void (*AppendProc)(REALobject array, REALobject item);

// "VariantEqual", looked up at load (after the version step); may be missing.
VariantEqualProc EVariantEqual = nullptr;

extern REALclassDefinition ObjectCollectionClass;

KeyedCollectionData *DataOf(REALobject instance) {
    return QnInstanceData<KeyedCollectionData>(instance, &ObjectCollectionClass);
}

// While application code runs inside one of this instance's methods (a comparer during
// Sort, a result array's Append during GetKeySet), entries must not be freed and the
// list must not move: the running walk still points into them. Additions are refused
// then, removals and Clear do nothing.
bool StoreBusy(const KeyedCollectionData *me) { return me->callOutDepth > 0; }

// The host holds no reference of its own on a call's arguments, so application code a
// method runs may drop the caller's last one. A method that goes on using an argument
// after such code (a key's bytes, the array or comparer it calls again) holds it for
// its own length.
struct KeyHold {
    QnHold<REALstring> string;
    QnHold<REALobject> object;
};
KeyHold HoldKey(const Key &k) {
    return {QnHoldIf(k.kind == kStringKey, static_cast<REALstring>(k.handle)),
            QnHoldIf(k.kind == kObjectKey, static_cast<REALobject>(k.handle))};
}

bool ValidPosition(const KeyedCollectionData *me, int32_t index) {
    return me->buckets != nullptr && index >= 0 && index < me->count;
}

// The item at a position, with one reference for the caller; nil outside 0..Count-1.
REALobject ItemAtPosition(const KeyedCollectionData *me, int32_t index) {
    if (!ValidPosition(me, index)) return nullptr;
    REALobject item = me->entries[index]->item;
    ELockObject(item);
    return item;
}

// ---- Shared steps, one per behaviour --------------------------------------------------

// Add or Insert on a collection: the entry goes into the table and into the list at
// `where` (count appends). Room in the list is made first, so a list that cannot grow
// refuses the addition before the table has seen it.
void CollectionAdd(REALobject instance, REALobject item, const Key &k, int32_t where) {
    KeyedCollectionData *me = DataOf(instance);
    if (k.kind == kNoKey) return;
    if (where < 0 || where > me->count) {
        me->lastError = kErrorNotFound;
        return;
    }
    if (StoreBusy(me) || !StoreEnsure(me) || !EntryListReserveOne(me->entries, me->count, me->capacity)) {
        me->lastError = kErrorRefused;
        return;
    }
    CKeyPart *entry = AddValue(me->buckets, k, item);
    if (entry == nullptr) {
        me->lastError = kErrorRefused;
        return;
    }
    const bool listed = EntryListInsert(me->entries, me->count, me->capacity, where, entry);
    assert(listed && "the list had room and the position was checked");
    (void)listed;
}

// Add on the dictionary: the table alone; Count is the number of live entries.
void DictionaryAdd(REALobject instance, REALobject item, const Key &k) {
    KeyedCollectionData *me = DataOf(instance);
    if (k.kind == kNoKey) return;
    if (StoreBusy(me) || !StoreEnsure(me) || AddValue(me->buckets, k, item) == nullptr) {
        me->lastError = kErrorRefused;
        return;
    }
    ++me->count;
}

// Item by key, read: one reference for the caller; nil (and -2) when the key is missing,
// nil without error for a nil key.
REALobject ItemByKey(REALobject instance, const Key &k) {
    KeyedCollectionData *me = DataOf(instance);
    if (k.kind == kNoKey) return nullptr;
    CKeyPart *entry = me->buckets != nullptr ? FindItem(me->buckets, k) : nullptr;
    if (entry == nullptr) {
        me->lastError = kErrorNotFound;
        return nullptr;
    }
    ELockObject(entry->item);
    return entry->item;
}

// Item by key, assigned: replaces the item of the first entry with the key; -2 when the
// key is missing; nothing for a nil key.
void SetItemByKey(REALobject instance, const Key &k, REALobject value) {
    KeyedCollectionData *me = DataOf(instance);
    if (k.kind == kNoKey) return;
    CKeyPart *entry = me->buckets != nullptr ? FindItem(me->buckets, k) : nullptr;
    if (entry == nullptr) {
        me->lastError = kErrorNotFound;
        return;
    }
    ReplaceItem(entry, value);
}

RBBoolean KeyExists(REALobject instance, const Key &k) {
    KeyedCollectionData *me = DataOf(instance);
    if (k.kind == kNoKey || me->buckets == nullptr) return 0;
    return FindItem(me->buckets, k) != nullptr ? 1 : 0;
}

// Remove by key on a collection: the first element in list order with the key; -2
// when there is none (a nil key included).
void CollectionRemoveKey(REALobject instance, const Key &k) {
    KeyedCollectionData *me = DataOf(instance);
    if (StoreBusy(me)) return;
    const int32_t position = me->buckets != nullptr ? ListFindKey(me, k) : -1;
    if (position < 0) {
        me->lastError = kErrorNotFound;
        return;
    }
    ListRemoveAt(me, position);
}

// Remove by key on the dictionary: the earliest added entry with the key; silent when
// there is none. Count is lowered before the entry's item and key are released.
void DictionaryRemoveKey(REALobject instance, const Key &k) {
    KeyedCollectionData *me = DataOf(instance);
    if (k.kind == kNoKey || me->buckets == nullptr || StoreBusy(me)) return;
    DroppedValues dropped;
    if (!RemoveItem(me->buckets, k, &dropped)) return;
    --me->count;
    ReleaseDropped(dropped);
}

// GetKeySet: hands every item stored under the key to ResultArray's Append, in the order
// the entries were added. -3 for a nil array, -4 for one without Append; a nil key calls
// nothing.
void KeySet(REALobject instance, const Key &k, REALobject resultArray) {
    KeyedCollectionData *me = DataOf(instance);
    if (k.kind == kNoKey) return;
    if (resultArray == nullptr) {
        me->lastError = kErrorNilArray;
        return;
    }
    AppendProc append = QnLoadObjectMethod<AppendProc>(resultArray, kAppendDeclaration);
    if (append == nullptr) {
        me->lastError = kErrorNoAppend;
        return;
    }
    if (me->buckets == nullptr) return;
    // Append may drop the caller's last reference on the collection (the walk goes on
    // through its table), on the key (whose bytes the walk compares after it) or on the
    // array (called again for the next item).
    QnHold holdInstance(instance);  // first, so released last: the collection may go then
    QnHold holdArray(resultArray);
    const KeyHold holdKey = HoldKey(k);
    QnCallOut callOut(me);
    FindAll(me->buckets, k, [&](CKeyPart *entry) {
        // Append may replace this very item in the collection (Item(i) = ...), which drops
        // the collection's reference while the array is still taking it: a reference of
        // the call's own keeps it alive until Append returns.
        QnHold item(entry->item);
        append(resultArray, item.get());
    });
}

// The comparison InternalSort runs: the application's Compare on the items of two
// entries, comparer first. The comparer may replace either item in the collection, which
// drops the collection's reference on it mid-call; the call holds its own on both.
struct EntryCompare {
    CompareProc compare;
    REALobject comparer;
    int32_t operator()(const CKeyPart *a, const CKeyPart *b) const {
        REALobject itemA = a->item, itemB = b->item;
        const bool same = itemA == itemB;  // the pivot against itself: one reference will do
        QnHold holdA(itemA);
        QnHold holdB = QnHoldIf(!same, itemB);
        return compare(comparer, itemA, itemB);
    }
};

// Sort: orders the list (not the table) with the comparer's Compare; ascending is -1,
// descending +1. Nothing happens for a nil comparer or one without the method.
void SortEntries(REALobject instance, RBBoolean ascending, REALobject comparer, const char *declaration) {
    KeyedCollectionData *me = DataOf(instance);
    if (comparer == nullptr) return;
    CompareProc compare = QnLoadObjectMethod<CompareProc>(comparer, declaration);
    if (compare == nullptr) return;
    me->compareProc = compare;
    me->comparer = comparer;
    if (me->buckets == nullptr || me->count <= 1) return;
    const int32_t direction = QN_BOOL(ascending) ? -1 : 1;
    EntryCompare compareEntries = {compare, comparer};
    // Compare may drop the caller's last reference on the comparer, which is called
    // again, or on the collection, whose list the sort goes on ordering.
    QnHold holdInstance(instance);  // first, so released last: the collection may go then
    QnHold holdComparer(comparer);
    QnCallOut callOut(me);
    InternalSort(me->entries, 0, me->count - 1, direction, compareEntries);
}

// ---- Registered methods --------------------------------------------------------------
// Results that are objects, variants or strings carry one reference for the caller.

// Class constructor: an empty store, multi-keys off, LastError 0.
void CollectionConstructor(REALobject instance) {
    KeyedCollectionData *me = DataOf(instance);
    me->compareProc = nullptr;
    me->comparer = nullptr;
    me->callOutDepth = 0;
    StoreOpen(me, 0);
}

void CollectionDestructor(REALobject instance) { StoreClose(DataOf(instance)); }

// Constructor(): the class constructor did the work; a store it could not build is
// tried again here.
void ConstructorDefault(REALobject instance) {
    KeyedCollectionData *me = DataOf(instance);
    if (me->buckets == nullptr) StoreOpen(me, 0);
}

// Constructor(EnableMultiKeys as Boolean): sets multi-keys on the top table; child
// tables copy it when they are made, and Clear keeps it.
void ConstructorMultiKeys(REALobject instance, RBBoolean enableMultiKeys) {
    KeyedCollectionData *me = DataOf(instance);
    const uint8_t multiKeys = QN_BOOL(enableMultiKeys) ? 1 : 0;
    if (me->buckets == nullptr) {
        StoreOpen(me, multiKeys);
    } else {
        me->multiKeys = multiKeys;
        me->buckets->multiKeys = multiKeys;
    }
}

// Add(item,key as String|Object): appends; -1 when refused (key present with multi-keys
// off, or no memory); a nil key does nothing.
void AddStringKey(REALobject instance, REALobject item, REALstring key) {
    CollectionAdd(instance, item, MakeStringKey(key), DataOf(instance)->count);
}
void AddObjectKey(REALobject instance, REALobject item, REALobject key) {
    CollectionAdd(instance, item, MakeObjectKey(key), DataOf(instance)->count);
}

// Insert(item,key,where): stores the element at position `where` (Count appends);
// -1 when refused as Add; a `where` outside 0..Count stores nothing and sets -2.
void InsertStringKey(REALobject instance, REALobject item, REALstring key, int32_t where) {
    CollectionAdd(instance, item, MakeStringKey(key), where);
}
void InsertObjectKey(REALobject instance, REALobject item, REALobject key, int32_t where) {
    CollectionAdd(instance, item, MakeObjectKey(key), where);
}

void DictionaryAddStringKey(REALobject instance, REALobject item, REALstring key) {
    DictionaryAdd(instance, item, MakeStringKey(key));
}
void DictionaryAddObjectKey(REALobject instance, REALobject item, REALobject key) {
    DictionaryAdd(instance, item, MakeObjectKey(key));
}

REALobject ItemByStringKey(REALobject instance, REALstring key) { return ItemByKey(instance, MakeStringKey(key)); }
REALobject ItemByObjectKey(REALobject instance, REALobject key) { return ItemByKey(instance, MakeObjectKey(key)); }
void SetItemByStringKey(REALobject instance, REALstring key, REALobject value) {
    SetItemByKey(instance, MakeStringKey(key), value);
}
void SetItemByObjectKey(REALobject instance, REALobject key, REALobject value) {
    SetItemByKey(instance, MakeObjectKey(key), value);
}

// Item(Index), GetAt(n), Operator_Subscript(index): nil outside 0..Count-1, no error.
REALobject ItemByIndex(REALobject instance, int32_t index) { return ItemAtPosition(DataOf(instance), index); }

// Item(Index) assigned: outside 0..Count-1 nothing happens, no error.
void SetItemByIndex(REALobject instance, int32_t index, REALobject value) {
    KeyedCollectionData *me = DataOf(instance);
    if (ValidPosition(me, index)) ReplaceItem(me->entries[index], value);
}

RBBoolean ExistsStringKey(REALobject instance, REALstring key) { return KeyExists(instance, MakeStringKey(key)); }
RBBoolean ExistsObjectKey(REALobject instance, REALobject key) { return KeyExists(instance, MakeObjectKey(key)); }

// Remove(Index): -2 outside 0..Count-1. Exactly this element's entry leaves the table,
// also when other entries share its key.
void RemoveAtIndex(REALobject instance, int32_t index) {
    KeyedCollectionData *me = DataOf(instance);
    if (StoreBusy(me)) return;
    if (!ValidPosition(me, index)) {
        me->lastError = kErrorNotFound;
        return;
    }
    ListRemoveAt(me, index);
}

void RemoveStringKey(REALobject instance, REALstring key) { CollectionRemoveKey(instance, MakeStringKey(key)); }
void RemoveObjectKey(REALobject instance, REALobject key) { CollectionRemoveKey(instance, MakeObjectKey(key)); }
void DictionaryRemoveStringKey(REALobject instance, REALstring key) {
    DictionaryRemoveKey(instance, MakeStringKey(key));
}
void DictionaryRemoveObjectKey(REALobject instance, REALobject key) {
    DictionaryRemoveKey(instance, MakeObjectKey(key));
}

void GetKeySetStringKey(REALobject instance, REALstring key, REALobject resultArray) {
    KeySet(instance, MakeStringKey(key), resultArray);
}
void GetKeySetObjectKey(REALobject instance, REALobject key, REALobject resultArray) {
    KeySet(instance, MakeObjectKey(key), resultArray);
}

// GetItemKey(Index) as String: the element's string key; nil outside 0..Count-1 or
// for an object key.
REALstring GetItemKey(REALobject instance, int32_t index) {
    KeyedCollectionData *me = DataOf(instance);
    if (!ValidPosition(me, index)) return nullptr;
    const CKeyPart *entry = me->entries[index];
    if (entry->Kind() != kStringKey) return nullptr;
    REALstring key = static_cast<REALstring>(entry->key);
    ELockString(key);
    return key;
}

// GetItemObjectKey(Index) as Object: the element's object key; nil outside 0..Count-1
// or for a string key.
REALobject GetItemObjectKey(REALobject instance, int32_t index) {
    KeyedCollectionData *me = DataOf(instance);
    if (!ValidPosition(me, index)) return nullptr;
    const CKeyPart *entry = me->entries[index];
    if (entry->Kind() != kObjectKey) return nullptr;
    REALobject key = static_cast<REALobject>(entry->key);
    ELockObject(key);
    return key;
}

void SortObjects(REALobject instance, RBBoolean ascending, REALobject comparer) {
    SortEntries(instance, ascending, comparer, kObjectCompareDeclaration);
}
void SortVariants(REALobject instance, RBBoolean ascending, REALobject comparer) {
    SortEntries(instance, ascending, comparer, kVariantCompareDeclaration);
}

// Clear(): releases every item and key; Count, cursor and LastError become 0;
// multi-keys stays as constructed.
void Clear(REALobject instance) {
    KeyedCollectionData *me = DataOf(instance);
    if (StoreBusy(me)) return;
    StoreReset(me);
}

int32_t Count(REALobject instance) { return DataOf(instance)->count; }

RBBoolean HasNext(REALobject instance) {
    const KeyedCollectionData *me = DataOf(instance);
    return me->cursor < me->count ? 1 : 0;
}

// GetNext(): the item at the cursor, then the cursor moves on; nil at the end.
REALobject GetNext(REALobject instance) {
    KeyedCollectionData *me = DataOf(instance);
    REALobject item = ItemAtPosition(me, me->cursor);
    if (ValidPosition(me, me->cursor)) ++me->cursor;
    return item;
}

// PeekNext(): the item at the cursor without moving; nil at the end.
REALobject PeekNext(REALobject instance) {
    KeyedCollectionData *me = DataOf(instance);
    return ItemAtPosition(me, me->cursor);
}

void MoveFirst(REALobject instance) { DataOf(instance)->cursor = 0; }

void ClearError(REALobject instance) { DataOf(instance)->lastError = kErrorNone; }

// IndexOf(item as Object): the first position holding this very handle; -1 when none.
int32_t IndexOfObject(REALobject instance, REALobject item) {
    const KeyedCollectionData *me = DataOf(instance);
    for (int32_t i = 0; i < me->count; ++i) {
        if (me->entries[i]->item == item) return i;
    }
    return -1;
}

// IndexOf(item as Variant): the first position whose item the host calls equal to the
// argument; -1 when none, and always -1 on a host without "VariantEqual".
// The host's equality runs the argument's Operator_Compare when its class has one:
// application code that may drop the caller's last reference on the collection or on the
// argument, both used after it, or replace the stored item it is comparing. The search
// holds all three, and keeps the collection busy (no entry freed, the list not moved).
int32_t IndexOfVariant(REALobject instance, REALobject item) {
    KeyedCollectionData *me = DataOf(instance);
    if (EVariantEqual == nullptr) return -1;
    QnHold holdInstance(instance);  // first, so released last
    QnHold holdItem(item);
    QnCallOut callOut(me);
    for (int32_t i = 0; i < me->count; ++i) {
        QnHold stored(me->entries[i]->item);
        if (QN_BOOL(EVariantEqual(item, stored.get()))) return i;
    }
    return -1;
}

int32_t LastErrorGetter(REALobject instance, int32_t /*param*/) { return DataOf(instance)->lastError; }

// ---- Registration ----------------------------------------------------------------------

REALmethodDefinition ObjectCollectionMethods[] = {
    QnMethod(ConstructorDefault, "Constructor()"),
    QnMethod(ConstructorMultiKeys, "Constructor(EnableMultiKeys as Boolean)"),
    QnMethod(AddStringKey, "Add(item as Object,key as String)"),
    QnMethod(AddObjectKey, "Add(item as Object,key as Object)"),
    QnMethod(InsertStringKey, "Insert(item as Object,key as String,where as Integer)"),
    QnMethod(InsertObjectKey, "Insert(item as Object,key as Object,where as Integer)"),
    QnAccessor(ItemByStringKey, SetItemByStringKey, "Item(key as String) as Object"),
    QnAccessor(ItemByObjectKey, SetItemByObjectKey, "Item(key as Object) as Object"),
    QnAccessor(ItemByIndex, SetItemByIndex, "Item(Index as Integer) as Object"),
    QnMethod(ExistsStringKey, "Exists(key as String) as Boolean"),
    QnMethod(ExistsObjectKey, "Exists(key as Object) as Boolean"),
    QnMethod(RemoveAtIndex, "Remove(Index as Integer)"),
    QnMethod(RemoveStringKey, "Remove(key as String)"),
    QnMethod(RemoveObjectKey, "Remove(key as Object)"),
    QnMethod(GetKeySetStringKey, "GetKeySet(key as String,ResultArray as IArray)"),
    QnMethod(GetKeySetObjectKey, "GetKeySet(key as Object,ResultArray as IArray)"),
    QnMethod(GetItemKey, "GetItemKey(Index as Integer) as String"),
    QnMethod(GetItemObjectKey, "GetItemObjectKey(Index as Integer) as Object"),
    QnMethod(SortObjects, "Sort(ascending as Boolean,comparer as IComparer)"),
    QnMethod(Clear, "Clear()"),
    QnMethod(Count, "Count() as Integer"),
    QnMethod(ItemByIndex, "GetAt(n as Integer) as Object"),
    QnMethod(HasNext, "HasNext() as Boolean"),
    QnMethod(GetNext, "GetNext() as Object"),
    QnMethod(MoveFirst, "MoveFirst()"),
    QnMethod(ClearError, "ClearError()"),
    QnMethod(PeekNext, "PeekNext() as Object"),
    QnMethod(IndexOfObject, "IndexOf(item as Object) as Integer"),
    // extended
    QnMethod(ItemByIndex, "Operator_Subscript(index as Integer) as Object"),
    QnMethod(SetItemByIndex, "Operator_Subscript(index as Integer,assigns value as Object)"),
    QnMethod(ItemByStringKey, "Operator_Subscript(key as String) as Object"),
    QnMethod(SetItemByStringKey, "Operator_Subscript(key as String,assigns value as Object)"),
    QnMethod(ItemByObjectKey, "Operator_Subscript(key as Object) as Object"),
    QnMethod(SetItemByObjectKey, "Operator_Subscript(key as Object,assigns value as Object)"),
};

REALmethodDefinition ObjectDictionaryMethods[] = {
    QnMethod(ConstructorDefault, "Constructor()"),
    QnMethod(ConstructorMultiKeys, "Constructor(EnableMultiKeys as Boolean)"),
    QnMethod(DictionaryAddStringKey, "Add(item as Object,key as String)"),
    QnMethod(DictionaryAddObjectKey, "Add(item as Object,key as Object)"),
    QnAccessor(ItemByStringKey, SetItemByStringKey, "Item(key as String) as Object"),
    QnAccessor(ItemByObjectKey, SetItemByObjectKey, "Item(key as Object) as Object"),
    QnMethod(ExistsStringKey, "Exists(key as String) as Boolean"),
    QnMethod(ExistsObjectKey, "Exists(key as Object) as Boolean"),
    QnMethod(DictionaryRemoveStringKey, "Remove(key as String)"),
    QnMethod(DictionaryRemoveObjectKey, "Remove(key as Object)"),
    QnMethod(GetKeySetStringKey, "GetKeySet(key as String,ResultArray as IArray)"),
    QnMethod(GetKeySetObjectKey, "GetKeySet(key as Object,ResultArray as IArray)"),
    QnMethod(Clear, "Clear()"),
    QnMethod(Count, "Count() as Integer"),
    QnMethod(ClearError, "ClearError()"),
    // extended
    QnMethod(ItemByStringKey, "Operator_Subscript(key as String) as Object"),
    QnMethod(SetItemByStringKey, "Operator_Subscript(key as String,assigns value as Object)"),
    QnMethod(ItemByObjectKey, "Operator_Subscript(key as Object) as Object"),
    QnMethod(SetItemByObjectKey, "Operator_Subscript(key as Object,assigns value as Object)"),
};

REALmethodDefinition VariantCollectionMethods[] = {
    QnMethod(ConstructorDefault, "Constructor()"),
    QnMethod(ConstructorMultiKeys, "Constructor(EnableMultiKeys as Boolean)"),
    QnMethod(AddStringKey, "Add(item as Variant,key as String)"),
    QnMethod(AddObjectKey, "Add(item as Variant,key as Object)"),
    QnMethod(InsertStringKey, "Insert(item as Variant,key as String,where as Integer)"),
    QnMethod(InsertObjectKey, "Insert(item as Variant,key as Object,where as Integer)"),
    QnAccessor(ItemByStringKey, SetItemByStringKey, "Item(key as String) as Variant"),
    QnAccessor(ItemByObjectKey, SetItemByObjectKey, "Item(key as Object) as Variant"),
    QnAccessor(ItemByIndex, SetItemByIndex, "Item(Index as Integer) as Variant"),
    QnMethod(ExistsStringKey, "Exists(key as String) as Boolean"),
    QnMethod(ExistsObjectKey, "Exists(key as Object) as Boolean"),
    QnMethod(RemoveAtIndex, "Remove(Index as Integer)"),
    QnMethod(RemoveStringKey, "Remove(key as String)"),
    QnMethod(RemoveObjectKey, "Remove(key as Object)"),
    QnMethod(GetKeySetStringKey, "GetKeySet(key as String,ResultArray as IArray)"),
    QnMethod(GetKeySetObjectKey, "GetKeySet(key as Object,ResultArray as IArray)"),
    QnMethod(GetItemKey, "GetItemKey(Index as Integer) as String"),
    QnMethod(GetItemObjectKey, "GetItemObjectKey(Index as Integer) as Object"),
    QnMethod(SortVariants, "Sort(ascending as Boolean,comparer as IVariantComparer)"),
    QnMethod(Clear, "Clear()"),
    QnMethod(Count, "Count() as Integer"),
    QnMethod(ClearError, "ClearError()"),
    QnMethod(IndexOfVariant, "IndexOf(item as Variant) as Integer"),
    // extended
    QnMethod(ItemByIndex, "Operator_Subscript(index as Integer) as Variant"),
    QnMethod(SetItemByIndex, "Operator_Subscript(index as Integer,assigns value as Variant)"),
    QnMethod(ItemByStringKey, "Operator_Subscript(key as String) as Variant"),
    QnMethod(SetItemByStringKey, "Operator_Subscript(key as String,assigns value as Variant)"),
    QnMethod(ItemByObjectKey, "Operator_Subscript(key as Object) as Variant"),
    QnMethod(SetItemByObjectKey, "Operator_Subscript(key as Object,assigns value as Variant)"),
};

constexpr uint32_t kObjectCollectionBase = 28, kObjectCollectionExtended = 34;
constexpr uint32_t kObjectDictionaryBase = 15, kObjectDictionaryExtended = 19;
constexpr uint32_t kVariantCollectionBase = 23, kVariantCollectionExtended = 29;
static_assert(QnCount(ObjectCollectionMethods) == kObjectCollectionExtended, "ObjectCollection method table");
static_assert(QnCount(ObjectDictionaryMethods) == kObjectDictionaryExtended, "ObjectDictionary method table");
static_assert(QnCount(VariantCollectionMethods) == kVariantCollectionExtended, "VariantCollection method table");

// One property record per class, never shared: the host keeps a pointer to each record it
// is given and, as with the class's host word, may write into it.
REALproperty ObjectCollectionProperties[] = {QnReadOnlyProperty("LastError", "Integer", LastErrorGetter)};
REALproperty ObjectDictionaryProperties[] = {QnReadOnlyProperty("LastError", "Integer", LastErrorGetter)};
REALproperty VariantCollectionProperties[] = {QnReadOnlyProperty("LastError", "Integer", LastErrorGetter)};

// The three records differ in name, tables, count and interfaces; they share the
// instance record, the class constructor and the class destructor.
REALclassDefinition ObjectCollectionClass = {
    .version = kQnPluginVersion,
    .name = "ObjectCollection",
    .dataSize = sizeof(KeyedCollectionData),
    .constructor = CollectionConstructor,
    .destructor = CollectionDestructor,
    .properties = ObjectCollectionProperties,
    .propertyCount = QnCount(ObjectCollectionProperties),
    .methods = ObjectCollectionMethods,
    .methodCount = kObjectCollectionBase,
    .interfaces = "IArrayReader,IIterator",
};
REALclassDefinition ObjectDictionaryClass = {
    .version = kQnPluginVersion,
    .name = "ObjectDictionary",
    .dataSize = sizeof(KeyedCollectionData),
    .constructor = CollectionConstructor,
    .destructor = CollectionDestructor,
    .properties = ObjectDictionaryProperties,
    .propertyCount = QnCount(ObjectDictionaryProperties),
    .methods = ObjectDictionaryMethods,
    .methodCount = kObjectDictionaryBase,
};
REALclassDefinition VariantCollectionClass = {
    .version = kQnPluginVersion,
    .name = "VariantCollection",
    .dataSize = sizeof(KeyedCollectionData),
    .constructor = CollectionConstructor,
    .destructor = CollectionDestructor,
    .properties = VariantCollectionProperties,
    .propertyCount = QnCount(VariantCollectionProperties),
    .methods = VariantCollectionMethods,
    .methodCount = kVariantCollectionBase,
};

const QnClassEntry kClasses[] = {
    {&ObjectCollectionClass, kObjectCollectionBase, kObjectCollectionExtended},
    {&ObjectDictionaryClass, kObjectDictionaryBase, kObjectDictionaryExtended},
    {&VariantCollectionClass, kVariantCollectionBase, kVariantCollectionExtended},
};

// Every stored key and item is referenced through the first four. "VariantEqual" serves
// only IndexOf of a registered class, which finds nothing without it.
const QnServiceSlot kServices[] = {
    QnService("REALUnlockObject", EUnlockObject, QnNeed::Required),
    QnService("REALLockObject", ELockObject, QnNeed::Required),
    QnService("REALLockString", ELockString, QnNeed::Required),
    QnService("REALUnlockString", EUnlockString, QnNeed::Required),
    QnServiceAfterGate("VariantEqual", EVariantEqual),
};

}  // namespace

void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses}); }
