// QnObjectArray - ObjectArray and VariantArray: growable, zero-based arrays of host
// objects (a variant is held by its object handle), sorted in place with a comparer that
// the application supplies. One set of method functions serves both classes, most of
// them the handle-array core's (handle_block.h); they differ in their declarations, in
// the comparer interface of Sort and in how IndexOf tests equality.
//
// Releasing an element can free it, and an application object's destructor may then
// call back into this array: removals use the core's deferred release, which brings the
// array to its final state before the first reference goes.
#include "arrays/handle_block.h"
#include "arrays/internal_sort.h"
#include "common/call_out.h"

#include <assert.h>

namespace {

using qnarrays::InRange;

struct ObjectArrayData {
    REALobject *items;        // elements, index 0 first; owned by the instance
    int32_t count;            // elements in use
    int32_t capacity;         // slots the block holds before it must grow
    CompareProc compareProc;  // the comparer's Compare, set by Sort
    REALobject comparer;      // not referenced; non-nil only while Sort runs
    int32_t growRate;         // slots one growth adds at least (see qnarrays::MakeRoom)
    int32_t cursor;           // index GetNext returns next
    int32_t releasing;        // > 0 while TakeOut releases handles kept behind count
};

extern REALclassDefinition ObjectArrayClass;

struct ObjectTraits : qnarrays::DeferredRelease<ObjectTraits> {
    typedef REALobject Handle;
    typedef ObjectArrayData Data;
    static constexpr const char *kGetNextDeclaration = "GetNext() as Object";

    // Both classes reach their data through ObjectArray's definition: the host gives
    // every class the same instance data place.
    static Data *DataOf(REALobject instance) { return QnInstanceData<Data>(instance, &ObjectArrayClass); }
    static void Lock(REALobject item) { ELockObject(item); }
    static void Unlock(REALobject item) { EUnlockObject(item); }
    static void HoldObject(REALobject object) { ELockObject(object); }
    static void DropObject(REALobject object) { EUnlockObject(object); }

    // While the application's Compare runs, the sort holds raw slots of the block; a
    // change made from inside the comparer could move or free them under it. The array
    // is read-only until the sort returns. So it is while TakeOut, short of memory,
    // releases handles that still sit in the block behind count.
    static bool Frozen(const Data *me) { return me->comparer != nullptr || me->releasing > 0; }
};

typedef qnarrays::HandleArray<ObjectTraits> Core;

ObjectArrayData *DataOf(REALobject instance) { return ObjectTraits::DataOf(instance); }

// ---- Class constructor and destructor -------------------------------------------------------

void ObjectArrayInitialize(REALobject instance) {
    ObjectArrayData *me = DataOf(instance);
    Core::Initialize(me);
    me->compareProc = nullptr;
    me->comparer = nullptr;
    me->releasing = 0;
}

constexpr auto &ObjectArrayFinalize = Core::Finalize;

// ---- Registered methods: the core's (contracts in handle_block.h) ----------------------------

constexpr auto &ObjectArrayConstructor = Core::Constructor;
constexpr auto &ObjectArrayConstructorGrowRate = Core::ConstructorGrowRate;
constexpr auto &ObjectArrayAppend = Core::Append;
constexpr auto &ObjectArrayInsert = Core::Insert;
constexpr auto &ObjectArrayRemoveRange = Core::RemoveRange;
constexpr auto &ObjectArrayRemoveAt = Core::RemoveAt;
constexpr auto &ObjectArrayResize = Core::Resize;
constexpr auto &ObjectArraySwap = Core::Swap;
constexpr auto &ObjectArrayGetAt = Core::GetAt;
constexpr auto &ObjectArraySetAt = Core::SetAt;
constexpr auto &ObjectArrayCount = Core::Count;
constexpr auto &ObjectArrayHasNext = Core::HasNext;
constexpr auto &ObjectArrayPeekNext = Core::PeekNext;
constexpr auto &ObjectArrayGetNext = Core::GetNext;
constexpr auto &ObjectArrayMoveFirst = Core::MoveFirst;
constexpr auto &ObjectArrayAddItems = Core::AddItems;

// ---- Registered methods of their own ----------------------------------------------------------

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
// The host's equality runs the item's Operator_Compare when its class has one: code that
// may change the array or drop the caller's last reference on it or on the item. The
// search holds both, and each element for its own comparison, and reads the array afresh
// at every step, so it goes on at the next position of the array as that code left it.
int32_t VariantArrayIndexOf(REALobject instance, REALobject item) {
    static QnLazyService<VariantEqualProc> variantEqual("VariantEqual");
    VariantEqualProc equal = variantEqual.get();
    if (equal == nullptr) return -1;
    QnHold holdInstance(instance);  // first, so released last
    QnHold holdItem(item);
    ObjectArrayData *me = DataOf(instance);
    for (int32_t i = 0; i < me->count; ++i) {
        QnHold element(me->items[i]);
        if (QN_BOOL(equal(item, element.get()))) return i;
    }
    return -1;
}

// InternalSort's Compare: the application's comparer, called with itself first.
struct ComparerCall {
    ObjectArrayData *me;
    int32_t operator()(REALobject a, REALobject b) const { return me->compareProc(me->comparer, a, b); }
};

// Sorts with the comparer's Compare of the given declaration. Nothing when the comparer
// is nil or lacks it, or when the array is frozen (a sort of it already running). The
// array stays frozen while the comparer runs.
void SortWith(REALobject instance, RBBoolean ascending, REALobject comparer, const char *compareDeclaration) {
    ObjectArrayData *me = DataOf(instance);
    if (comparer == nullptr || ObjectTraits::Frozen(me)) return;
    CompareProc compare = QnLoadObjectMethod<CompareProc>(comparer, compareDeclaration);
    me->compareProc = compare;
    if (compare == nullptr) return;
    me->comparer = comparer;
    ComparerCall call{me};
    // Compare may drop the caller's last reference on the comparer (the host holds
    // none), and the sort calls it again, or on the array, whose block it still orders.
    QnHold holdInstance(instance);  // first, so released last: the array may go then
    QnHold holdComparer(comparer);
    Core::SortAll(me, ascending, call);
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
