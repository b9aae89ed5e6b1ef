// QnObjectCollection - ObjectCollection, ObjectDictionary and VariantCollection: items
// stored under string or object keys in the keyed item store (key_store.h).
//
// The three classes share every method function and one instance record; each function
// reaches the record through ObjectCollection's definition, which the host places at the
// same offset in every instance of the three. The collections keep their entries in the
// ordered list as well (positions, insertion, sorting, iteration); the dictionary keeps
// the list empty and counts live entries.
#include "arrays/internal_sort.h"
#include "keyed/entry_list.h"
#include "keyed/key_store.h"

#include <assert.h>

namespace {

// LastError codes.
constexpr int32_t kErrorNone = 0;
constexpr int32_t kErrorRefused = -1;
constexpr int32_t kErrorNotFound = -2;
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
    ++me->callOutDepth;
    FindAll(me->buckets, k, [&](CKeyPart *entry) {
        // Append may replace this very item in the collection (Item(i) = ...), which drops
        // the collection's reference while the array is still taking it: a reference of
        // the call's own keeps it alive until Append returns.
        REALobject item = entry->item;
        ELockObject(item);
        append(resultArray, item);
        EUnlockObject(item);
    });
    --me->callOutDepth;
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
        ELockObject(itemA);
        if (!same) ELockObject(itemB);
        const int32_t result = compare(comparer, itemA, itemB);
        if (!same) EUnlockObject(itemB);
        EUnlockObject(itemA);
        return result;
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
    ++me->callOutDepth;
    InternalSort(me->entries, 0, me->count - 1, direction, compareEntries);
    --me->callOutDepth;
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
    if (entry->keyKind != kStringKey) return nullptr;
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
    if (entry->keyKind != kObjectKey) return nullptr;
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
int32_t IndexOfVariant(REALobject instance, REALobject item) {
    KeyedCollectionData *me = DataOf(instance);
    if (EVariantEqual == nullptr) return -1;
    int32_t found = -1;
    // The host's equality may run application code (a class's own comparison).
    ++me->callOutDepth;
    for (int32_t i = 0; i < me->count; ++i) {
        // That code may replace the stored item in the collection; the call holds its own
        // reference on it meanwhile.
        REALobject stored = me->entries[i]->item;
        ELockObject(stored);
        const bool equal = QN_BOOL(EVariantEqual(item, stored));
        EUnlockObject(stored);
        if (equal) {
            found = i;
            break;
        }
    }
    --me->callOutDepth;
    return found;
}

int32_t LastErrorGetter(REALobject instance, int32_t /*param*/) { return DataOf(instance)->lastError; }

// ---- Registration ----------------------------------------------------------------------

#define QN_METHOD(fn, decl) {reinterpret_cast<REALproc>(&fn), nullptr, decl, REALconsoleSafe, 0, 0}
#define QN_ACCESSOR(getter, setter, decl) \
    {reinterpret_cast<REALproc>(&getter), reinterpret_cast<REALproc>(&setter), decl, REALconsoleSafe, 0, 0}

REALmethodDefinition ObjectCollectionMethods[] = {
    QN_METHOD(ConstructorDefault, "Constructor()"),
    QN_METHOD(ConstructorMultiKeys, "Constructor(EnableMultiKeys as Boolean)"),
    QN_METHOD(AddStringKey, "Add(item as Object,key as String)"),
    QN_METHOD(AddObjectKey, "Add(item as Object,key as Object)"),
    QN_METHOD(InsertStringKey, "Insert(item as Object,key as String,where as Integer)"),
    QN_METHOD(InsertObjectKey, "Insert(item as Object,key as Object,where as Integer)"),
    QN_ACCESSOR(ItemByStringKey, SetItemByStringKey, "Item(key as String) as Object"),
    QN_ACCESSOR(ItemByObjectKey, SetItemByObjectKey, "Item(key as Object) as Object"),
    QN_ACCESSOR(ItemByIndex, SetItemByIndex, "Item(Index as Integer) as Object"),
    QN_METHOD(ExistsStringKey, "Exists(key as String) as Boolean"),
    QN_METHOD(ExistsObjectKey, "Exists(key as Object) as Boolean"),
    QN_METHOD(RemoveAtIndex, "Remove(Index as Integer)"),
    QN_METHOD(RemoveStringKey, "Remove(key as String)"),
    QN_METHOD(RemoveObjectKey, "Remove(key as Object)"),
    QN_METHOD(GetKeySetStringKey, "GetKeySet(key as String,ResultArray as IArray)"),
    QN_METHOD(GetKeySetObjectKey, "GetKeySet(key as Object,ResultArray as IArray)"),
    QN_METHOD(GetItemKey, "GetItemKey(Index as Integer) as String"),
    QN_METHOD(GetItemObjectKey, "GetItemObjectKey(Index as Integer) as Object"),
    QN_METHOD(SortObjects, "Sort(ascending as Boolean,comparer as IComparer)"),
    QN_METHOD(Clear, "Clear()"),
    QN_METHOD(Count, "Count() as Integer"),
    QN_METHOD(ItemByIndex, "GetAt(n as Integer) as Object"),
    QN_METHOD(HasNext, "HasNext() as Boolean"),
    QN_METHOD(GetNext, "GetNext() as Object"),
    QN_METHOD(MoveFirst, "MoveFirst()"),
    QN_METHOD(ClearError, "ClearError()"),
    QN_METHOD(PeekNext, "PeekNext() as Object"),
    QN_METHOD(IndexOfObject, "IndexOf(item as Object) as Integer"),
    // extended
    QN_METHOD(ItemByIndex, "Operator_Subscript(index as Integer) as Object"),
    QN_METHOD(SetItemByIndex, "Operator_Subscript(index as Integer,assigns value as Object)"),
    QN_METHOD(ItemByStringKey, "Operator_Subscript(key as String) as Object"),
    QN_METHOD(SetItemByStringKey, "Operator_Subscript(key as String,assigns value as Object)"),
    QN_METHOD(ItemByObjectKey, "Operator_Subscript(key as Object) as Object"),
    QN_METHOD(SetItemByObjectKey, "Operator_Subscript(key as Object,assigns value as Object)"),
};

REALmethodDefinition ObjectDictionaryMethods[] = {
    QN_METHOD(ConstructorDefault, "Constructor()"),
    QN_METHOD(ConstructorMultiKeys, "Constructor(EnableMultiKeys as Boolean)"),
    QN_METHOD(DictionaryAddStringKey, "Add(item as Object,key as String)"),
    QN_METHOD(DictionaryAddObjectKey, "Add(item as Object,key as Object)"),
    QN_ACCESSOR(ItemByStringKey, SetItemByStringKey, "Item(key as String) as Object"),
    QN_ACCESSOR(ItemByObjectKey, SetItemByObjectKey, "Item(key as Object) as Object"),
    QN_METHOD(ExistsStringKey, "Exists(key as String) as Boolean"),
    QN_METHOD(ExistsObjectKey, "Exists(key as Object) as Boolean"),
    QN_METHOD(DictionaryRemoveStringKey, "Remove(key as String)"),
    QN_METHOD(DictionaryRemoveObjectKey, "Remove(key as Object)"),
    QN_METHOD(GetKeySetStringKey, "GetKeySet(key as String,ResultArray as IArray)"),
    QN_METHOD(GetKeySetObjectKey, "GetKeySet(key as Object,ResultArray as IArray)"),
    QN_METHOD(Clear, "Clear()"),
    QN_METHOD(Count, "Count() as Integer"),
    QN_METHOD(ClearError, "ClearError()"),
    // extended
    QN_METHOD(ItemByStringKey, "Operator_Subscript(key as String) as Object"),
    QN_METHOD(SetItemByStringKey, "Operator_Subscript(key as String,assigns value as Object)"),
    QN_METHOD(ItemByObjectKey, "Operator_Subscript(key as Object) as Object"),
    QN_METHOD(SetItemByObjectKey, "Operator_Subscript(key as Object,assigns value as Object)"),
};

REALmethodDefinition VariantCollectionMethods[] = {
    QN_METHOD(ConstructorDefault, "Constructor()"),
    QN_METHOD(ConstructorMultiKeys, "Constructor(EnableMultiKeys as Boolean)"),
    QN_METHOD(AddStringKey, "Add(item as Variant,key as String)"),
    QN_METHOD(AddObjectKey, "Add(item as Variant,key as Object)"),
    QN_METHOD(InsertStringKey, "Insert(item as Variant,key as String,where as Integer)"),
    QN_METHOD(InsertObjectKey, "Insert(item as Variant,key as Object,where as Integer)"),
    QN_ACCESSOR(ItemByStringKey, SetItemByStringKey, "Item(key as String) as Variant"),
    QN_ACCESSOR(ItemByObjectKey, SetItemByObjectKey, "Item(key as Object) as Variant"),
    QN_ACCESSOR(ItemByIndex, SetItemByIndex, "Item(Index as Integer) as Variant"),
    QN_METHOD(ExistsStringKey, "Exists(key as String) as Boolean"),
    QN_METHOD(ExistsObjectKey, "Exists(key as Object) as Boolean"),
    QN_METHOD(RemoveAtIndex, "Remove(Index as Integer)"),
    QN_METHOD(RemoveStringKey, "Remove(key as String)"),
    QN_METHOD(RemoveObjectKey, "Remove(key as Object)"),
    QN_METHOD(GetKeySetStringKey, "GetKeySet(key as String,ResultArray as IArray)"),
    QN_METHOD(GetKeySetObjectKey, "GetKeySet(key as Object,ResultArray as IArray)"),
    QN_METHOD(GetItemKey, "GetItemKey(Index as Integer) as String"),
    QN_METHOD(GetItemObjectKey, "GetItemObjectKey(Index as Integer) as Object"),
    QN_METHOD(SortVariants, "Sort(ascending as Boolean,comparer as IVariantComparer)"),
    QN_METHOD(Clear, "Clear()"),
    QN_METHOD(Count, "Count() as Integer"),
    QN_METHOD(ClearError, "ClearError()"),
    QN_METHOD(IndexOfVariant, "IndexOf(item as Variant) as Integer"),
    // extended
    QN_METHOD(ItemByIndex, "Operator_Subscript(index as Integer) as Variant"),
    QN_METHOD(SetItemByIndex, "Operator_Subscript(index as Integer,assigns value as Variant)"),
    QN_METHOD(ItemByStringKey, "Operator_Subscript(key as String) as Variant"),
    QN_METHOD(SetItemByStringKey, "Operator_Subscript(key as String,assigns value as Variant)"),
    QN_METHOD(ItemByObjectKey, "Operator_Subscript(key as Object) as Variant"),
    QN_METHOD(SetItemByObjectKey, "Operator_Subscript(key as Object,assigns value as Variant)"),
};

#undef QN_ACCESSOR
#undef QN_METHOD

constexpr uint32_t kObjectCollectionBase = 28, kObjectCollectionExtended = 34;
constexpr uint32_t kObjectDictionaryBase = 15, kObjectDictionaryExtended = 19;
constexpr uint32_t kVariantCollectionBase = 23, kVariantCollectionExtended = 29;
static_assert(sizeof(ObjectCollectionMethods) / sizeof(ObjectCollectionMethods[0]) == kObjectCollectionExtended,
              "ObjectCollection method table");
static_assert(sizeof(ObjectDictionaryMethods) / sizeof(ObjectDictionaryMethods[0]) == kObjectDictionaryExtended,
              "ObjectDictionary method table");
static_assert(sizeof(VariantCollectionMethods) / sizeof(VariantCollectionMethods[0]) == kVariantCollectionExtended,
              "VariantCollection method table");

// One property record per class: the host keeps a pointer to each.
#define QN_LAST_ERROR \
    {nullptr, "LastError", "Integer", REALconsoleSafe, reinterpret_cast<REALproc>(&LastErrorGetter), nullptr, 0, 0, 0}
REALproperty ObjectCollectionProperties[] = {QN_LAST_ERROR};
REALproperty ObjectDictionaryProperties[] = {QN_LAST_ERROR};
REALproperty VariantCollectionProperties[] = {QN_LAST_ERROR};
#undef QN_LAST_ERROR

// The three records differ in name, tables, count and interfaces; they share the
// instance record, the class constructor and the class destructor.
#define QN_KEYED_CLASS(name, interfaces, baseCount)                                          \
    {                                                                                        \
        kQnPluginVersion, #name, nullptr, sizeof(KeyedCollectionData), 0,                    \
        CollectionConstructor, CollectionDestructor, name##Properties, 1, name##Methods,     \
        baseCount, interfaces, nullptr, 0, 0                                                 \
    }

REALclassDefinition ObjectCollectionClass =
    QN_KEYED_CLASS(ObjectCollection, "IArrayReader,IIterator", kObjectCollectionBase);
REALclassDefinition ObjectDictionaryClass = QN_KEYED_CLASS(ObjectDictionary, nullptr, kObjectDictionaryBase);
REALclassDefinition VariantCollectionClass = QN_KEYED_CLASS(VariantCollection, nullptr, kVariantCollectionBase);

#undef QN_KEYED_CLASS

}  // namespace

void PluginEntry() {
    EUnlockObject = QnLookup<UnlockObjectProc>("REALUnlockObject");
    ELockObject = QnLookup<LockObjectProc>("REALLockObject");
    ELockString = QnLookup<LockStringProc>("REALLockString");
    EUnlockString = QnLookup<UnlockStringProc>("REALUnlockString");
    const double version = REALGetRBVersion();
    if (!QnIsSupportedHost(version)) return;
    if (QnIsExtendedHost(version)) {
        ObjectCollectionClass.methodCount = kObjectCollectionExtended;
        ObjectDictionaryClass.methodCount = kObjectDictionaryExtended;
        VariantCollectionClass.methodCount = kVariantCollectionExtended;
    }
    EVariantEqual = QnLookup<VariantEqualProc>("VariantEqual");
    SetClassConsoleSafe(&ObjectCollectionClass);
    REALRegisterClass(&ObjectCollectionClass);
    SetClassConsoleSafe(&ObjectDictionaryClass);
    REALRegisterClass(&ObjectDictionaryClass);
    SetClassConsoleSafe(&VariantCollectionClass);
    REALRegisterClass(&VariantCollectionClass);
}
