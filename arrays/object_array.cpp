// QnObjectArray - ObjectArray and VariantArray: growable, zero-based arrays of host
// objects (a variant is held by its object handle), sorted in place with a comparer that
// the application supplies. One set of method functions serves both classes; they
// differ in their declarations, in the comparer interface of Sort and in how IndexOf
// tests equality.
//
// Ownership: every slot below `count` owns one reference on its element. The reference
// is taken in StoreAt and dropped in DropAt or, for elements leaving by removal or
// Resize, in TakeOut, and nowhere else.
//
// Dropping a reference can free an element, and an application object's destructor may
// then call back into this array. So every path brings the array to its final state
// first and drops references last: a callback finds the array as the operation leaves it.
#include "arrays/handle_block.h"
#include "arrays/internal_sort.h"

#include <assert.h>

namespace {

using qnarrays::InRange;

// Compare(a, b) of an IComparer or IVariantComparer: the comparer first.
typedef int32_t (*CompareObjectsProc)(REALobject comparer, REALobject a, REALobject b);

struct ObjectArrayData {
    REALobject *items;               // elements, index 0 first; owned by the instance
    int32_t count;                   // elements in use
    int32_t capacity;                // slots usable before the block must grow
    CompareObjectsProc compareProc;  // the comparer's Compare, set by Sort
    REALobject comparer;             // not referenced; non-nil only while Sort runs
    int32_t growRate;                // slots one growth adds (see qnarrays::GrowthStep)
    int32_t cursor;                  // index GetNext returns next
    int32_t releasing;               // > 0 while TakeOut releases handles kept behind count
};

extern REALclassDefinition ObjectArrayClass;

// Both classes reach their data through ObjectArray's definition: the host gives every
// class the same instance data place.
ObjectArrayData *DataOf(REALobject instance) {
    return QnInstanceData<ObjectArrayData>(instance, &ObjectArrayClass);
}

// While the application's Compare runs, the sort holds raw slots of the block; a change
// made from inside the comparer could move or free them under it. The array is read-only
// until the sort returns. So it is while TakeOut, short of memory, releases handles that
// still sit in the block behind count.
bool Frozen(const ObjectArrayData *me) { return me->comparer != nullptr || me->releasing > 0; }

// ---- The one ownership path ---------------------------------------------------------------

// Stores item in slot i (which owns nothing) and takes the slot's reference on it.
void StoreAt(ObjectArrayData *me, int32_t i, REALobject item) {
    assert(i >= 0 && i < me->capacity && "a slot inside the block");
    ELockObject(item);
    me->items[i] = item;
}

// Drops the reference that slot i owns and leaves the slot nil.
void DropAt(ObjectArrayData *me, int32_t i) {
    assert(i >= 0 && i < me->capacity && "a slot inside the block");
    REALobject old = me->items[i];
    me->items[i] = nullptr;
    EUnlockObject(old);
}

// Handles that fit on the stack when they leave together; more take a list from the heap.
constexpr int32_t kLeavingOnStack = 8;

// Takes the n elements from `where` out of the array and drops their references in index
// order. The elements behind them close the gap; with `resize` (they are the last n) the
// capacity becomes the new count and the block is cut to it, as Resize does. The
// handles are set aside and the array made whole before the first reference goes. When
// no memory for setting more than a few aside can be had, they are moved behind count
// instead and released from there, the array refusing changes until the last is gone
// (nothing may write over them first). Callbacks see the final array either way.
void TakeOut(ObjectArrayData *me, int32_t where, int32_t n, bool resize) {
    assert(n > 0 && where >= 0 && where + n <= me->count && "elements inside the array");
    assert((!resize || where + n == me->count) && "Resize takes out the last elements");
    REALobject few[kLeavingOnStack];
    REALobject *leaving = few;
    if (n > kLeavingOnStack) leaving = static_cast<REALobject *>(QnAlloc(static_cast<size_t>(n) * sizeof(REALobject)));
    if (leaving != nullptr) {
        memcpy(leaving, me->items + where, static_cast<size_t>(n) * sizeof(REALobject));
        qnarrays::CloseGap(me->items, me->count, where, n);
        me->count -= n;
        if (resize) {
            // Shrinking never fails: when the smaller block is refused, the larger one stays.
            qnarrays::ResizeBlock(me->items, me->count, static_cast<int64_t>(me->count) + 1);
            me->capacity = me->count;
        }
        for (int32_t i = 0; i < n; ++i) EUnlockObject(leaving[i]);
        if (leaving != few) QnFree(leaving);
        return;
    }
    qnarrays::MoveBehind(me->items, where, n, me->count);
    me->count -= n;
    if (resize) me->capacity = me->count;
    const int32_t from = me->count;
    ++me->releasing;
    for (int32_t i = from; i < from + n; ++i) {
        REALobject old = me->items[i];
        me->items[i] = nullptr;
        EUnlockObject(old);
    }
    --me->releasing;
    if (resize) qnarrays::ResizeBlock(me->items, me->count, static_cast<int64_t>(me->count) + 1);
}

// Appends item with a reference of its own. False (nothing stored, no reference taken)
// when the block cannot grow.
bool AppendItem(ObjectArrayData *me, REALobject item) {
    if (!qnarrays::MakeRoom(me->items, me->count, me->capacity, me->growRate)) return false;
    StoreAt(me, me->count, item);
    me->count++;
    return true;
}

// ---- Class constructor and destructor -------------------------------------------------------

void ObjectArrayInitialize(REALobject instance) {
    ObjectArrayData *me = DataOf(instance);
    // One nil slot so the block exists from the start. Should even that be refused, the
    // array starts without a block: every access is bounded by count (0), and the first
    // growth allocates one.
    me->items = static_cast<REALobject *>(QnAllocZeroed(1, sizeof(REALobject)));
    me->count = 0;
    me->capacity = 0;
    me->compareProc = nullptr;
    me->comparer = nullptr;
    me->growRate = qnarrays::kDefaultGrowRate;
    me->cursor = 0;
    me->releasing = 0;
}

// The host calls no method of an instance whose last reference is gone, so destructors
// that the releases run cannot reach this array.
void ObjectArrayFinalize(REALobject instance) {
    ObjectArrayData *me = DataOf(instance);
    for (int32_t i = 0; i < me->count; ++i) DropAt(me, i);
    QnFree(me->items);
    me->items = nullptr;
    me->count = 0;
    me->capacity = 0;
}

// ---- Registered methods ---------------------------------------------------------------------

// Constructor(): the class constructor already set the defaults.
void ObjectArrayConstructor(REALobject /*instance*/) {}

// Constructor(growRate as Integer): stored as given; growth treats a rate below 1 as 40.
void ObjectArrayConstructorGrowRate(REALobject instance, int32_t growRate) { DataOf(instance)->growRate = growRate; }

// Append(item) and Add(item): the array keeps item with a reference of its own. Nothing
// happens when the block cannot grow or the array is frozen (see Frozen).
void ObjectArrayAppend(REALobject instance, REALobject item) {
    ObjectArrayData *me = DataOf(instance);
    if (Frozen(me)) return;
    AppendItem(me, item);
}

// Insert(Where, item): item lands at Where, or at the end when Where >= Count. A negative
// Where, a block that cannot grow or a frozen array leaves the array unchanged.
void ObjectArrayInsert(REALobject instance, int32_t where, REALobject item) {
    ObjectArrayData *me = DataOf(instance);
    if (Frozen(me) || where < 0) return;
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

// Remove(Where, Count): drops the elements from Where on, at most to the end. Nothing
// when Where is outside the array or Count is not positive. The block does not shrink.
void ObjectArrayRemoveRange(REALobject instance, int32_t where, int32_t n) {
    ObjectArrayData *me = DataOf(instance);
    if (Frozen(me)) return;
    const int32_t cut = qnarrays::RemovalLength(where, n, me->count);
    if (cut > 0) TakeOut(me, where, cut, false);
}

// Remove(Where) and RemoveAt(Where): nothing when Where is outside the array.
void ObjectArrayRemoveAt(REALobject instance, int32_t where) { ObjectArrayRemoveRange(instance, where, 1); }

// Resize(NewCount) and Operator_Redim: cuts the array (dropping the cut elements) or
// lengthens it with nil elements; Count and the capacity both become NewCount, so the
// next Append grows the block again. A negative NewCount, a block that cannot grow or a
// frozen array leaves the array unchanged. Shrinking never fails: when the smaller block
// is refused, the larger one stays.
void ObjectArrayResize(REALobject instance, int32_t newCount) {
    ObjectArrayData *me = DataOf(instance);
    if (Frozen(me) || newCount < 0) return;
    if (newCount > me->count) {
        if (!qnarrays::ResizeBlock(me->items, me->count, static_cast<int64_t>(newCount) + 1)) return;
    } else if (newCount < me->count) {
        TakeOut(me, newCount, me->count - newCount, true);
        return;
    }
    me->count = newCount;
    me->capacity = newCount;
}

// Swap(ElementA, ElementB): exchanges two elements; nothing unless both are inside the
// array. No reference changes.
void ObjectArraySwap(REALobject instance, int32_t a, int32_t b) {
    ObjectArrayData *me = DataOf(instance);
    if (Frozen(me) || !InRange(a, me->count) || !InRange(b, me->count)) return;
    REALobject t = me->items[a];
    me->items[a] = me->items[b];
    me->items[b] = t;
}

// GetAt(n), the Item getter and Operator_Subscript: element n carrying one reference for
// the caller; nil when n is outside the array.
REALobject ObjectArrayGetAt(REALobject instance, int32_t n) {
    ObjectArrayData *me = DataOf(instance);
    if (!InRange(n, me->count)) return nullptr;
    REALobject item = me->items[n];
    ELockObject(item);
    return item;
}

// SetAt(n, item), the Item setter and Operator_Subscript assignment: element n becomes
// item; the old element's reference is dropped. Nothing when n is outside the array (it
// does not grow) or the array is frozen.
void ObjectArraySetAt(REALobject instance, int32_t n, REALobject item) {
    ObjectArrayData *me = DataOf(instance);
    if (Frozen(me) || !InRange(n, me->count)) return;
    // The new reference is taken before the old one goes, so storing the element that
    // is already there never lets it reach zero.
    REALobject old = me->items[n];
    StoreAt(me, n, item);
    EUnlockObject(old);
}

int32_t ObjectArrayCount(REALobject instance) { return DataOf(instance)->count; }

RBBoolean ObjectArrayHasNext(REALobject instance) {
    ObjectArrayData *me = DataOf(instance);
    return me->cursor < me->count ? 1 : 0;
}

// PeekNext(): the element GetNext would return (one reference for the caller), without
// moving; nil at the end.
REALobject ObjectArrayPeekNext(REALobject instance) {
    ObjectArrayData *me = DataOf(instance);
    return ObjectArrayGetAt(instance, me->cursor);
}

// GetNext(): the element at the cursor (one reference for the caller), and the cursor
// moves on; nil at the end, where the cursor stays.
REALobject ObjectArrayGetNext(REALobject instance) {
    ObjectArrayData *me = DataOf(instance);
    if (me->cursor >= me->count) return nullptr;
    return ObjectArrayGetAt(instance, me->cursor++);
}

void ObjectArrayMoveFirst(REALobject instance) { DataOf(instance)->cursor = 0; }

// AddItems(iter): appends what the iterator hands out from its current position (it is
// not rewound) until its HasNext answers false. Nothing when iter is nil or lacks
// HasNext or GetNext. Walking the array itself adds, once, the elements from its cursor
// to the end as they were when the call began. When the block cannot grow the walk
// stops before taking the next element, so the iterator stands at the first element not
// added.
void ObjectArrayAddItems(REALobject instance, REALobject iter) {
    ObjectArrayData *me = DataOf(instance);
    if (iter == nullptr || Frozen(me)) return;
    qnarrays::AddFromIterator<REALobject>(
        instance, me, iter, "GetNext() as Object", [me](REALobject item) { return AppendItem(me, item); },
        [](REALobject item) { EUnlockObject(item); });
}

// IndexOf(item) of ObjectArray: the first index holding exactly this handle (nil finds
// the first nil element), or -1.
int32_t ObjectArrayIndexOf(REALobject instance, REALobject item) {
    ObjectArrayData *me = DataOf(instance);
    for (int32_t i = 0; i < me->count; ++i) {
        if (me->items[i] == item) return i;
    }
    return -1;
}

// IndexOf(item) of VariantArray: the first index whose element the host's own variant
// equality finds equal to item, or -1 (also when the host has no "VariantEqual").
int32_t VariantArrayIndexOf(REALobject instance, REALobject item) {
    static QnLazyService<VariantEqualProc> variantEqual("VariantEqual");
    VariantEqualProc equal = variantEqual.get();
    if (equal == nullptr) return -1;
    ObjectArrayData *me = DataOf(instance);
    for (int32_t i = 0; i < me->count; ++i) {
        if (QN_BOOL(equal(item, me->items[i]))) return i;
    }
    return -1;
}

// InternalSort's Compare: the application's comparer, called with itself first.
struct ComparerCall {
    ObjectArrayData *me;
    int32_t operator()(REALobject a, REALobject b) const { return me->compareProc(me->comparer, a, b); }
};

// Sorts with the comparer's Compare of the given declaration. Nothing when the comparer
// is nil or lacks it, or when the array is frozen (a sort of it already running).
void SortWith(REALobject instance, RBBoolean ascending, REALobject comparer, const char *compareDeclaration) {
    ObjectArrayData *me = DataOf(instance);
    if (comparer == nullptr || Frozen(me)) return;
    CompareObjectsProc compare = QnLoadObjectMethod<CompareObjectsProc>(comparer, compareDeclaration);
    me->compareProc = compare;
    if (compare == nullptr) return;
    if (me->count <= 1) return;
    const int32_t direction = QN_BOOL(ascending) ? -1 : 1;
    me->comparer = comparer;
    ComparerCall call{me};
    InternalSort(me->items, 0, me->count - 1, direction, call);
    me->comparer = nullptr;
}

// Sort(ascending, comparer as IComparer) of ObjectArray.
void ObjectArraySort(REALobject instance, RBBoolean ascending, REALobject comparer) {
    SortWith(instance, ascending, comparer, "Compare(a as Object,b as Object) as Integer");
}

// Sort(ascending, comparer as IVariantComparer) of VariantArray.
void VariantArraySort(REALobject instance, RBBoolean ascending, REALobject comparer) {
    SortWith(instance, ascending, comparer, "Compare(a as Variant,b as Variant) as Integer");
}

// ---- Registration -----------------------------------------------------------------------------

REALmethodDefinition ObjectArrayMethods[] = {
    QnMethod(ObjectArrayConstructor, "Constructor()"),
    QnMethod(ObjectArrayConstructorGrowRate, "Constructor(growRate as Integer)"),
    QnMethod(ObjectArrayAppend, "Append(item as Object)"),
    QnMethod(ObjectArrayInsert, "Insert(Where as Integer,item as Object)"),
    QnMethod(ObjectArrayRemoveAt, "Remove(Where as Integer)"),
    QnMethod(ObjectArrayRemoveRange, "Remove(Where as Integer,Count as Integer)"),
    QnMethod(ObjectArrayResize, "Resize(NewCount as Integer)"),
    QnMethod(ObjectArraySwap, "Swap(ElementA as Integer,ElementB as Integer)"),
    QnAccessor(ObjectArrayGetAt, ObjectArraySetAt, "Item(n as Integer) as Object"),
    QnMethod(ObjectArraySort, "Sort(ascending as Boolean,comparer as IComparer)"),
    QnMethod(ObjectArrayGetAt, "GetAt(n as Integer) as Object"),
    QnMethod(ObjectArraySetAt, "SetAt(n as Integer,item as Object)"),
    QnMethod(ObjectArrayRemoveAt, "RemoveAt(Where as Integer)"),
    QnMethod(ObjectArrayCount, "Count() as Integer"),
    QnMethod(ObjectArrayHasNext, "HasNext() as Boolean"),
    QnMethod(ObjectArrayGetNext, "GetNext() as Object"),
    QnMethod(ObjectArrayMoveFirst, "MoveFirst()"),
    QnMethod(ObjectArrayAddItems, "AddItems(iter as IIterator)"),
    QnMethod(ObjectArrayPeekNext, "PeekNext() as Object"),
    QnMethod(ObjectArrayAppend, "Add(item as Object)"),
    QnMethod(ObjectArrayIndexOf, "IndexOf(item as Object) as Integer"),
    // extended
    QnMethod(ObjectArrayGetAt, "Operator_Subscript(index as Integer) as Object"),
    QnMethod(ObjectArraySetAt, "Operator_Subscript(index as Integer,assigns value as Object)"),
    QnMethod(ObjectArrayResize, "Operator_Redim(newSize as Integer)"),
};

REALmethodDefinition VariantArrayMethods[] = {
    QnMethod(ObjectArrayConstructor, "Constructor()"),
    QnMethod(ObjectArrayConstructorGrowRate, "Constructor(growRate as Integer)"),
    QnMethod(ObjectArrayAppend, "Append(item as Variant)"),
    QnMethod(ObjectArrayInsert, "Insert(Where as Integer,item as Variant)"),
    QnMethod(ObjectArrayRemoveAt, "Remove(Where as Integer)"),
    QnMethod(ObjectArrayRemoveRange, "Remove(Where as Integer,Count as Integer)"),
    QnMethod(ObjectArrayResize, "Resize(NewCount as Integer)"),
    QnMethod(ObjectArraySwap, "Swap(ElementA as Integer,ElementB as Integer)"),
    QnAccessor(ObjectArrayGetAt, ObjectArraySetAt, "Item(n as Integer) as Variant"),
    QnMethod(VariantArraySort, "Sort(ascending as Boolean,comparer as IVariantComparer)"),
    QnMethod(ObjectArrayCount, "Count() as Integer"),
    QnMethod(ObjectArrayAppend, "Add(item as Variant)"),
    QnMethod(VariantArrayIndexOf, "IndexOf(item as Variant) as Integer"),
    // extended
    QnMethod(ObjectArrayGetAt, "Operator_Subscript(index as Integer) as Variant"),
    QnMethod(ObjectArraySetAt, "Operator_Subscript(index as Integer,assigns value as Variant)"),
    QnMethod(ObjectArrayResize, "Operator_Redim(newSize as Integer)"),
};

constexpr uint32_t kObjectArrayBase = 21, kObjectArrayExtended = 24;
constexpr uint32_t kVariantArrayBase = 13, kVariantArrayExtended = 16;
static_assert(QnCount(ObjectArrayMethods) == kObjectArrayExtended, "ObjectArray method table");
static_assert(QnCount(VariantArrayMethods) == kVariantArrayExtended, "VariantArray method table");

REALclassDefinition ObjectArrayClass = {
    .version = kQnPluginVersion,
    .name = "ObjectArray",
    .dataSize = sizeof(ObjectArrayData),
    .constructor = ObjectArrayInitialize,
    .destructor = ObjectArrayFinalize,
    .methods = ObjectArrayMethods,
    .methodCount = kObjectArrayBase,
    .interfaces = "IArray,IIterator,IArrayReader,IObjectAddable",
};

REALclassDefinition VariantArrayClass = {
    .version = kQnPluginVersion,
    .name = "VariantArray",
    .dataSize = sizeof(ObjectArrayData),
    .constructor = ObjectArrayInitialize,
    .destructor = ObjectArrayFinalize,
    .methods = VariantArrayMethods,
    .methodCount = kVariantArrayBase,
    .interfaces = "IVariantAddable",
};

const QnClassEntry kClasses[] = {
    {&ObjectArrayClass, kObjectArrayBase, kObjectArrayExtended},
    {&VariantArrayClass, kVariantArrayBase, kVariantArrayExtended},
};

// Every store and removal goes through these two: without them the classes could not
// keep a single reference, so they are not offered at all.
const QnServiceSlot kServices[] = {
    QnService("REALUnlockObject", EUnlockObject, QnNeed::Required),
    QnService("REALLockObject", ELockObject, QnNeed::Required),
};

}  // namespace

void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses}); }
