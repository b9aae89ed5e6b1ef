// QnObjectSet - ObjectSet: a set of host objects by identity that also keeps its
// members in order (order of addition, changed by removals and by Sort), so it can be
// read by position, sorted with an IComparer, iterated, and filled from any IIterator.
//
// Membership lives in the bucket table (object_buckets.h), which decides where each
// member sits and so the order of releases, and in the member index beside it, which
// answers membership in one probe; order lives in the member list of handles. Ownership
// has one path: a member's reference is taken when the table stores it and dropped when
// it leaves the table; the list and the index never lock or unlock anything.
#include "common/call_out.h"
#include "common/last_error.h"
#include "common/plugin.h"

#include "arrays/internal_sort.h"
#include "keyed/entry_list.h"
#include "objectset/object_buckets.h"

#include <assert.h>
#include <stdint.h>

using namespace qnset;

namespace {

typedef RBBoolean (*HasNextProc)(REALobject iter);
typedef REALobject (*GetNextProc)(REALobject iter);

extern REALclassDefinition ObjectSetClass;

SetItem *DataOf(REALobject instance) { return QnInstanceData<SetItem>(instance, &ObjectSetClass); }

// While Sort runs the comparer, the sort holds positions into the member list and reads
// the members' entries: a comparer that calls back into the set must not free them or
// move the list. Additions are refused then; removals and Clear do nothing.
bool ListBusy(const SetItem *data) { return data->callOutDepth > 0; }

// A fresh empty store. If memory runs out the set simply starts without a table or list
// buffer; EnsureStore tries again when the first member comes.
void InitStore(SetItem *data) {
    data->buckets = CBuckets::Create(kSetTopSlots);
    data->index = MemberIndex{nullptr, 0, 0, 64};
    if (!EntryListStart(data->entries, data->count, data->capacity)) {
        data->entries = nullptr;
        data->count = 0;
        data->capacity = 0;
    }
    data->cursor = 0;
}

// Takes the store off the instance and leaves it empty, without storage.
void DetachStore(SetItem *data, CBuckets **table, REALobject **entries) {
    *table = data->buckets;
    *entries = data->entries;
    MemberIndexFree(data->index);
    data->buckets = nullptr;
    data->entries = nullptr;
    data->count = 0;
    data->capacity = 0;
    data->cursor = 0;
}

// Releases every member of a store already taken off its instance, once each, and frees
// its blocks. A member's release may run code that uses the instance again; it finds
// the instance's new state, never this store.
void ReleaseDetached(CBuckets *table, REALobject *entries) {
    QnFree(entries);
    CBuckets::Destroy(table);
}

bool EnsureStore(SetItem *data) {
    if (data->buckets == nullptr) data->buckets = CBuckets::Create(kSetTopSlots);
    if (data->entries == nullptr && !EntryListStart(data->entries, data->count, data->capacity)) return false;
    return data->buckets != nullptr;
}

// Takes the member at `index` (inside 0..count-1) out of the list and the table; the
// later members move down by one. The list is settled before the member is released.
void RemoveAtPosition(SetItem *data, int32_t index) {
    assert(index >= 0 && index < data->count && "position checked by the caller");
    REALobject member = EntryListRemoveAt(data->entries, data->count, index);
    assert(member != nullptr && "the list holds members only");
    data->lastError = kErrorNone;
    MemberIndexErase(data->index, member);
    const bool inTable = CBuckets::RemoveItem(data->buckets, member);
    assert(inTable && "a listed member is in the table");
    (void)inTable;
    EUnlockObject(member);  // last: the release may run code that uses this set
}

// One reference for the caller on the member at `index`; nil outside 0..count-1.
REALobject MemberAt(SetItem *data, int32_t index) {
    if (index < 0 || index >= data->count) return nullptr;
    REALobject member = data->entries[index];
    ELockObject(member);
    return member;
}

// ---- Class constructor and destructor ---------------------------------------------------

void SetConstructor(REALobject instance) {
    SetItem *data = DataOf(instance);
    InitStore(data);
    data->lastError = kErrorNone;
    data->compareProc = nullptr;
    data->comparer = nullptr;
    data->callOutDepth = 0;
}

void SetDestructor(REALobject instance) {
    CBuckets *table;
    REALobject *entries;
    DetachStore(DataOf(instance), &table, &entries);
    ReleaseDetached(table, entries);
}

// ---- Methods, in table order ------------------------------------------------------------

// "Add(item as Object)". Nil: nothing, LastError unchanged. A member already present,
// or no memory for it: LastError -1, nothing changed, no reference taken. Stored: one
// reference held by the set, appended last, LastError 0. Refused (-1) as well while
// Sort's comparer is running.
void SetAdd(REALobject instance, REALobject item) {
    if (item == nullptr) return;
    SetItem *data = DataOf(instance);
    // Room in the list is made first, so a stored member can always be listed.
    if (ListBusy(data) || !EnsureStore(data) || MemberIndexContains(data->index, item) ||
        !EntryListReserveOne(data->entries, data->count, data->capacity) || !MemberIndexReserveOne(data->index) ||
        !CBuckets::AddValue(&data->buckets, item)) {
        data->lastError = kErrorRefused;
        return;
    }
    MemberIndexInsert(data->index, item);
    data->lastError = kErrorNone;
    const bool listed = EntryListAppend(data->entries, data->count, data->capacity, item);
    assert(listed && "room was reserved before the add");
    (void)listed;
}

// "Exists(item as Object) as Boolean": false for nil and for non-members.
RBBoolean SetExists(REALobject instance, REALobject item) {
    SetItem *data = DataOf(instance);
    return MemberIndexContains(data->index, item) ? 1 : 0;
}

// "Remove(Index as Integer)": outside 0..Count-1 LastError -2 and nothing changes;
// otherwise the member is released, later members move down, LastError 0. Nothing at
// all while Sort's comparer is running.
void SetRemove(REALobject instance, int32_t index) {
    SetItem *data = DataOf(instance);
    if (ListBusy(data)) return;
    if (index < 0 || index >= data->count) {
        data->lastError = kErrorNotFound;
        return;
    }
    RemoveAtPosition(data, index);
}

// "Remove(item as Object)": the member's position is found by scanning the list;
// a non-member (nil included) gives LastError -2. Nothing at all while Sort's comparer
// is running.
void SetRemoveByValue(REALobject instance, REALobject item) {
    SetItem *data = DataOf(instance);
    if (ListBusy(data)) return;
    // The list holds the handles themselves, so the scan compares them in place. A
    // non-member costs one probe of the index and no scan.
    if (MemberIndexContains(data->index, item)) {
        const int32_t position = EntryListIndexOf(data->entries, data->count, item);
        assert(position >= 0 && "a member is missing from the list");
        if (position >= 0) {
            RemoveAtPosition(data, position);
            return;
        }
    }
    data->lastError = kErrorNotFound;
}

// "Sort(ascending as Boolean,comparer as IComparer)": reorders the list with the shared
// quicksort; membership, references, the cursor and LastError are untouched. A nil
// comparer, or one without Compare, does nothing.
void SetSort(REALobject instance, RBBoolean ascending, REALobject comparer) {
    if (comparer == nullptr) return;
    SetItem *data = DataOf(instance);
    CompareProc compare = QnLoadObjectMethod<CompareProc>(comparer, "Compare(a as Object,b as Object) as Integer");
    if (compare == nullptr) return;
    data->compareProc = compare;
    data->comparer = comparer;
    if (data->count <= 1) return;
    const int32_t direction = QN_BOOL(ascending) ? -1 : 1;
    // The comparer is held here, not read back from the fields: a Sort started from
    // inside this one replaces them, and its comparer may be gone when it returns.
    struct MemberCompare {
        CompareProc compare;
        REALobject comparer;
        int32_t operator()(REALobject a, REALobject b) const { return compare(comparer, a, b); }
    } byMember{compare, comparer};
    // The host holds no reference on the arguments, and the comparer's code may drop the
    // caller's last one on the comparer (called again) or on the set (still being sorted):
    // the sort holds both, and lets the set go last.
    QnHold holdInstance(instance);
    QnHold holdComparer(comparer);
    QnCallOut callOut(data);
    InternalSort(data->entries, 0, data->count - 1, direction, byMember);
}

// "Clear()": every member released; an empty set with a new table. LastError stays.
// Nothing happens while Sort's comparer is running. The new table is in place before
// the first member goes, so whatever a member's release adds stays in the set.
void SetClear(REALobject instance) {
    SetItem *data = DataOf(instance);
    if (ListBusy(data)) return;
    CBuckets *table;
    REALobject *entries;
    DetachStore(data, &table, &entries);
    InitStore(data);
    ReleaseDetached(table, entries);
}

// "Count() as Integer"
int32_t SetGetSize(REALobject instance) { return DataOf(instance)->count; }

// "GetAt(n as Integer) as Object", also "Operator_Subscript(index as Integer) as
// Object": the member with one reference for the caller; nil outside 0..Count-1,
// LastError unchanged.
REALobject SetGetItemByIndex(REALobject instance, int32_t n) { return MemberAt(DataOf(instance), n); }

// "HasNext() as Boolean"
RBBoolean SetHasNext(REALobject instance) {
    SetItem *data = DataOf(instance);
    return data->cursor < data->count ? 1 : 0;
}

// "GetNext() as Object": the member at the cursor (one reference for the caller) and
// the cursor moves on; nil, cursor unmoved, once it has reached Count.
REALobject SetNext(REALobject instance) {
    SetItem *data = DataOf(instance);
    if (data->cursor < 0 || data->cursor >= data->count) return nullptr;
    return MemberAt(data, data->cursor++);
}

// "MoveFirst()"
void SetMoveFirst(REALobject instance) { DataOf(instance)->cursor = 0; }

// "AddItems(iter as IIterator)": every object the iterator yields goes through Add, so
// duplicates are refused one by one (-1) and nil is skipped; LastError ends as the last
// non-nil object left it. The reference each GetNext hands over is dropped after the
// Add. A nil iterator, or one lacking HasNext or GetNext, is not called at all.
void SetAddItems(REALobject instance, REALobject iter) {
    if (iter == nullptr) return;
    HasNextProc hasNext = QnLoadObjectMethod<HasNextProc>(iter, "HasNext() as Boolean");
    GetNextProc getNext = QnLoadObjectMethod<GetNextProc>(iter, "GetNext() as Object");
    if (hasNext == nullptr || getNext == nullptr) return;
    // As in Sort: the iterator's code may drop the caller's last reference on the iterator
    // or on the set, so the walk holds both and lets the set go last.
    QnHold holdInstance(instance);
    QnHold holdIter(iter);
    while (QN_BOOL(hasNext(iter))) {
        REALobject item = getNext(iter);
        SetAdd(instance, item);
        EUnlockObject(item);
    }
}

// "PeekNext() as Object": as GetNext without moving the cursor.
REALobject SetPeekNext(REALobject instance) {
    SetItem *data = DataOf(instance);
    return MemberAt(data, data->cursor);
}

// Property "LastError" getter.
int32_t SetGetLastError(REALobject instance, int32_t /*param*/) { return DataOf(instance)->lastError; }

// ---- Registration tables ------------------------------------------------------------------

REALmethodDefinition ObjectSetMethods[] = {
    QnMethod(SetAdd, "Add(item as Object)"),
    QnMethod(SetExists, "Exists(item as Object) as Boolean"),
    QnMethod(SetRemove, "Remove(Index as Integer)"),
    QnMethod(SetRemoveByValue, "Remove(item as Object)"),
    QnMethod(SetSort, "Sort(ascending as Boolean,comparer as IComparer)"),
    QnMethod(SetClear, "Clear()"),
    QnMethod(SetGetSize, "Count() as Integer"),
    QnMethod(SetGetItemByIndex, "GetAt(n as Integer) as Object"),
    QnMethod(SetHasNext, "HasNext() as Boolean"),
    QnMethod(SetNext, "GetNext() as Object"),
    QnMethod(SetMoveFirst, "MoveFirst()"),
    QnMethod(SetAddItems, "AddItems(iter as IIterator)"),
    QnMethod(SetPeekNext, "PeekNext() as Object"),
    // extended
    QnMethod(SetGetItemByIndex, "Operator_Subscript(index as Integer) as Object"),
};

constexpr uint32_t kObjectSetBase = 13, kObjectSetExtended = 14;
static_assert(QnCount(ObjectSetMethods) == kObjectSetExtended, "ObjectSet method table");

REALproperty ObjectSetProperties[] = {QnReadOnlyProperty("LastError", "Integer", SetGetLastError)};

REALclassDefinition ObjectSetClass = {
    .version = kQnPluginVersion,
    .name = "ObjectSet",
    .dataSize = sizeof(SetItem),
    .constructor = SetConstructor,
    .destructor = SetDestructor,
    .properties = ObjectSetProperties,
    .propertyCount = QnCount(ObjectSetProperties),
    .methods = ObjectSetMethods,
    .methodCount = kObjectSetBase,
    .interfaces = "IArrayReader,IIterator,IObjectAddable",
};

const QnClassEntry kClasses[] = {{&ObjectSetClass, kObjectSetBase, kObjectSetExtended}};

// Every member is referenced through the object services. The string services are looked
// up as every keyed module does, but no member is a string, so the set can do without them.
const QnServiceSlot kServices[] = {
    QnService("REALUnlockObject", EUnlockObject, QnNeed::Required),
    QnService("REALLockObject", ELockObject, QnNeed::Required),
    QnService("REALLockString", ELockString, QnNeed::Optional),
    QnService("REALUnlockString", EUnlockString, QnNeed::Optional),
};

}  // namespace

void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses}); }
