// QnStringArray - StringArray: a growable, zero-based array of host strings, sorted and
// searched with the host's own string comparison in mode 1, walked and filled through
// IStringIterator. A nil element is the empty string.
//
// Ownership: every slot below `count` owns one reference on its string. The reference
// is taken in StoreAt and dropped in DropAt, and nowhere else.
#include "arrays/handle_block.h"
#include "arrays/internal_sort.h"

#include <assert.h>

namespace {

using qnarrays::InRange;


// "StringStrCompare", looked up at load; the comparison behind Sort and IndexOf.
StrCompareProc EStrCompare = nullptr;
constexpr int32_t kCompareMode = 1;

struct StringArrayData {
    REALstring *items;  // elements, index 0 first; owned by the instance
    int32_t count;      // elements in use
    int32_t capacity;   // slots usable before the block must grow
    int32_t growRate;   // slots one growth adds (see qnarrays::GrowthStep)
    int32_t cursor;     // index GetNext returns next
};

extern REALclassDefinition StringArrayClass;

StringArrayData *DataOf(REALobject instance) { return QnInstanceData<StringArrayData>(instance, &StringArrayClass); }

// ---- The one ownership path ---------------------------------------------------------------

// Stores s in slot i (which owns nothing) and takes the slot's reference on it.
void StoreAt(StringArrayData *me, int32_t i, REALstring s) {
    assert(i >= 0 && i < me->capacity && "a slot inside the block");
    ELockString(s);
    me->items[i] = s;
}

// Drops the reference that slot i owns and leaves the slot nil.
void DropAt(StringArrayData *me, int32_t i) {
    assert(i >= 0 && i < me->capacity && "a slot inside the block");
    REALstring old = me->items[i];
    me->items[i] = nullptr;
    EUnlockString(old);
}

// Appends s with a reference of its own. False (nothing stored, no reference taken)
// when the block cannot grow.
bool AppendItem(StringArrayData *me, REALstring s) {
    if (!qnarrays::MakeRoom(me->items, me->count, me->capacity, me->growRate)) return false;
    StoreAt(me, me->count, s);
    me->count++;
    return true;
}

// ---- Class constructor and destructor -------------------------------------------------------

void StringArrayInitialize(REALobject instance) {
    StringArrayData *me = DataOf(instance);
    // One nil slot so the block exists from the start. Should even that be refused, the
    // array starts without a block: every access is bounded by count (0), and the first
    // growth allocates one.
    me->items = static_cast<REALstring *>(QnAllocZeroed(1, sizeof(REALstring)));
    me->count = 0;
    me->capacity = 0;
    me->growRate = qnarrays::kDefaultGrowRate;
    me->cursor = 0;
}

void StringArrayFinalize(REALobject instance) {
    StringArrayData *me = DataOf(instance);
    for (int32_t i = 0; i < me->count; ++i) DropAt(me, i);
    QnFree(me->items);
    me->items = nullptr;
    me->count = 0;
    me->capacity = 0;
}

// ---- Registered methods ---------------------------------------------------------------------

// Constructor(): the class constructor already set the defaults.
void StringArrayConstructor(REALobject /*instance*/) {}

// Constructor(growRate as Integer): stored as given; growth treats a rate below 1 as 40.
void StringArrayConstructorGrowRate(REALobject instance, int32_t growRate) { DataOf(instance)->growRate = growRate; }

// Append(item): the array keeps item with a reference of its own; nothing happens when
// the block cannot grow.
void StringArrayAppend(REALobject instance, REALstring item) { AppendItem(DataOf(instance), item); }

// Insert(where, item): item lands at where, or at the end when where >= Count. A
// negative where or a block that cannot grow leaves the array unchanged.
void StringArrayInsert(REALobject instance, int32_t where, REALstring item) {
    StringArrayData *me = DataOf(instance);
    if (where < 0) return;
    if (where >= me->count) {
        AppendItem(me, item);
        return;
    }
    if (!qnarrays::MakeRoom(me->items, me->count, me->capacity, me->growRate)) return;
    qnarrays::OpenGap(me->items, me->count, where);
    me->items[where] = nullptr;  // the moved handle's reference now belongs to where + 1
    StoreAt(me, where, item);
    me->count++;
}

// Remove(where, count): drops the strings from where on, at most to the end. Nothing
// when where is outside the array or count is not positive. The block does not shrink.
void StringArrayRemoveRange(REALobject instance, int32_t where, int32_t n) {
    StringArrayData *me = DataOf(instance);
    const int32_t cut = qnarrays::RemovalLength(where, n, me->count);
    if (cut == 0) return;
    for (int32_t i = where; i < where + cut; ++i) DropAt(me, i);
    qnarrays::CloseGap(me->items, me->count, where, cut);
    me->count -= cut;
}

// Remove(where): nothing when where is outside the array.
void StringArrayRemoveAt(REALobject instance, int32_t where) { StringArrayRemoveRange(instance, where, 1); }

// Resize(newCount) and Operator_Redim: cuts the array (dropping the cut strings) or
// lengthens it with nil strings; Count and the capacity both become newCount, so the
// next Append grows the block again. A negative newCount or a block that cannot grow
// leaves the array unchanged. Shrinking never fails: when the smaller block is refused,
// the larger one stays.
void StringArrayResize(REALobject instance, int32_t newCount) {
    StringArrayData *me = DataOf(instance);
    if (newCount < 0) return;
    if (newCount > me->count) {
        if (!qnarrays::ResizeBlock(me->items, me->count, static_cast<int64_t>(newCount) + 1)) return;
    } else if (newCount < me->count) {
        for (int32_t i = newCount; i < me->count; ++i) DropAt(me, i);
        qnarrays::ResizeBlock(me->items, newCount, static_cast<int64_t>(newCount) + 1);
    }
    me->count = newCount;
    me->capacity = newCount;
}

// Swap(elementA, elementB): exchanges two strings; nothing unless both are inside the
// array. No reference changes.
void StringArraySwap(REALobject instance, int32_t a, int32_t b) {
    StringArrayData *me = DataOf(instance);
    if (!InRange(a, me->count) || !InRange(b, me->count)) return;
    REALstring t = me->items[a];
    me->items[a] = me->items[b];
    me->items[b] = t;
}

// The Item getter and Operator_Subscript: string n carrying one reference for the
// caller; nil (the empty string) when n is outside the array.
REALstring StringArrayGetAt(REALobject instance, int32_t n) {
    StringArrayData *me = DataOf(instance);
    if (!InRange(n, me->count)) return nullptr;
    REALstring s = me->items[n];
    ELockString(s);
    return s;
}

// The Item setter and Operator_Subscript assignment: string n becomes item; the old
// string's reference is dropped. Nothing when n is outside the array (it does not grow).
void StringArraySetAt(REALobject instance, int32_t n, REALstring item) {
    StringArrayData *me = DataOf(instance);
    if (!InRange(n, me->count)) return;
    // The new reference is taken before the old one goes, so storing the string that is
    // already there never lets it reach zero.
    REALstring old = me->items[n];
    StoreAt(me, n, item);
    EUnlockString(old);
}

int32_t StringArrayCount(REALobject instance) { return DataOf(instance)->count; }

RBBoolean StringArrayHasNext(REALobject instance) {
    StringArrayData *me = DataOf(instance);
    return me->cursor < me->count ? 1 : 0;
}

// PeekNext(): the string GetNext would return (one reference for the caller), without
// moving; nil at the end.
REALstring StringArrayPeekNext(REALobject instance) { return StringArrayGetAt(instance, DataOf(instance)->cursor); }

// GetNext(): the string at the cursor (one reference for the caller), and the cursor
// moves on; nil at the end, where the cursor stays.
REALstring StringArrayGetNext(REALobject instance) {
    StringArrayData *me = DataOf(instance);
    if (me->cursor >= me->count) return nullptr;
    return StringArrayGetAt(instance, me->cursor++);
}

void StringArrayMoveFirst(REALobject instance) { DataOf(instance)->cursor = 0; }

// AddItems(iter): appends what the string iterator hands out from its current position
// (it is not rewound) until its HasNext answers false. Nothing when iter is nil or lacks
// HasNext or GetNext. Walking the array itself adds, once, the strings from its cursor
// to the end as they were when the call began. When the block cannot grow the walk
// stops before taking the next string, so the iterator stands at the first one not
// added.
void StringArrayAddItems(REALobject instance, REALobject iter) {
    StringArrayData *me = DataOf(instance);
    if (iter == nullptr) return;
    qnarrays::AddFromIterator<REALstring>(
        instance, me, iter, "GetNext() as String", [me](REALstring s) { return AppendItem(me, s); },
        [](REALstring s) { EUnlockString(s); });
}

// IndexOf(item): the first index whose string the host's comparison (mode 1) finds
// equal to item, or -1.
int32_t StringArrayIndexOf(REALobject instance, REALstring item) {
    StringArrayData *me = DataOf(instance);
    for (int32_t i = 0; i < me->count; ++i) {
        if (EStrCompare(me->items[i], item, kCompareMode) == 0) return i;
    }
    return -1;
}

// InternalSort's Compare: the host's string comparison.
struct HostStringCompare {
    int32_t operator()(REALstring a, REALstring b) const { return EStrCompare(a, b, kCompareMode); }
};

// Sort(ascending): orders the strings by the host's comparison in mode 1. One string or
// none is left without a comparison.
void StringArraySort(REALobject instance, RBBoolean ascending) {
    StringArrayData *me = DataOf(instance);
    if (me->count <= 1) return;
    const int32_t direction = QN_BOOL(ascending) ? -1 : 1;
    HostStringCompare compare;
    InternalSort(me->items, 0, me->count - 1, direction, compare);
}

// ---- Registration -----------------------------------------------------------------------------

REALmethodDefinition StringArrayMethods[] = {
    QnMethod(StringArrayConstructor, "Constructor()"),
    QnMethod(StringArrayConstructorGrowRate, "Constructor(growRate as Integer)"),
    QnMethod(StringArrayAppend, "Append(item as String)"),
    QnMethod(StringArrayInsert, "Insert(where as Integer,item as String)"),
    QnMethod(StringArrayRemoveAt, "Remove(where as Integer)"),
    QnMethod(StringArrayRemoveRange, "Remove(where as Integer,count as Integer)"),
    QnMethod(StringArrayResize, "Resize(newCount as Integer)"),
    QnMethod(StringArraySwap, "Swap(elementA as Integer,elementB as Integer)"),
    QnAccessor(StringArrayGetAt, StringArraySetAt, "Item(n as Integer) as String"),
    QnMethod(StringArraySort, "Sort(ascending as Boolean)"),
    QnMethod(StringArrayHasNext, "HasNext() as Boolean"),
    QnMethod(StringArrayGetNext, "GetNext() as String"),
    QnMethod(StringArrayMoveFirst, "MoveFirst()"),
    QnMethod(StringArrayAddItems, "AddItems(iter as IStringIterator)"),
    QnMethod(StringArrayCount, "Count() as Integer"),
    QnMethod(StringArrayPeekNext, "PeekNext() as String"),
    QnMethod(StringArrayIndexOf, "IndexOf(item as String) as Integer"),
    // extended
    QnMethod(StringArrayGetAt, "Operator_Subscript(index as Integer) as String"),
    QnMethod(StringArraySetAt, "Operator_Subscript(index as Integer,assigns value as String)"),
    QnMethod(StringArrayResize, "Operator_Redim(newSize as Integer)"),
};

constexpr uint32_t kStringArrayBase = 17, kStringArrayExtended = 20;
static_assert(QnCount(StringArrayMethods) == kStringArrayExtended, "StringArray method table");

REALclassDefinition StringArrayClass = {
    .version = kQnPluginVersion,
    .name = "StringArray",
    .dataSize = sizeof(StringArrayData),
    .constructor = StringArrayInitialize,
    .destructor = StringArrayFinalize,
    .methods = StringArrayMethods,
    .methodCount = kStringArrayBase,
    .interfaces = "IStringIterator",
};

const QnClassEntry kClasses[] = {{&StringArrayClass, kStringArrayBase, kStringArrayExtended}};

// Every store, removal, search and sort goes through these three: without one of them
// the class could not keep its promises, so it is not offered at all.
const QnServiceSlot kServices[] = {
    QnService("REALLockString", ELockString, QnNeed::Required),
    QnService("REALUnlockString", EUnlockString, QnNeed::Required),
    QnService("StringStrCompare", EStrCompare, QnNeed::Required),
};

}  // namespace

void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses}); }
