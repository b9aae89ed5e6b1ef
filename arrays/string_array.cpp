// QnStringArray - StringArray: a growable, zero-based array of host strings, sorted and
// searched with the host's own string comparison in mode 1, walked and filled through
// IStringIterator. A nil element is the empty string. Most method functions are the
// handle-array core's (handle_block.h); releasing a string runs no application code, so
// removals drop references first and close the gap after.
#include "arrays/handle_block.h"
#include "arrays/internal_sort.h"

#include <assert.h>

namespace {

// "StringStrCompare", looked up at load; the comparison behind Sort and IndexOf.
StrCompareProc EStrCompare = nullptr;
constexpr int32_t kCompareMode = 1;

struct StringArrayData {
    REALstring *items;  // elements, index 0 first; owned by the instance
    int32_t count;      // elements in use
    int32_t capacity;   // slots the block holds before it must grow
    int32_t growRate;   // slots one growth adds at least (see qnarrays::MakeRoom)
    int32_t cursor;     // index GetNext returns next
};

extern REALclassDefinition StringArrayClass;

// The object reference services serve only AddItems, to hold its iterator; they are found
// on first use, and without them the iterator is not held.
QnLazyService<LockObjectProc> gLockObject("REALLockObject");
QnLazyService<UnlockObjectProc> gUnlockObject("REALUnlockObject");

struct StringTraits : qnarrays::DropThenClose<StringTraits> {
    typedef REALstring Handle;
    typedef StringArrayData Data;
    static constexpr const char *kGetNextDeclaration = "GetNext() as String";

    static Data *DataOf(REALobject instance) { return QnInstanceData<Data>(instance, &StringArrayClass); }
    static void Lock(REALstring s) { ELockString(s); }
    static void Unlock(REALstring s) { EUnlockString(s); }
    static void HoldObject(REALobject object) {
        LockObjectProc lock = gLockObject.get();
        if (lock != nullptr && gUnlockObject.get() != nullptr) lock(object);
    }
    static void DropObject(REALobject object) {
        UnlockObjectProc unlock = gUnlockObject.get();
        if (unlock != nullptr && gLockObject.get() != nullptr) unlock(object);
    }
    // No application code runs inside any method, so nothing can reach the array while
    // one of its methods is under way.
    static bool Frozen(const Data *) { return false; }
};

typedef qnarrays::HandleArray<StringTraits> Core;

// ---- Class constructor and destructor -------------------------------------------------------

void StringArrayInitialize(REALobject instance) { Core::Initialize(StringTraits::DataOf(instance)); }

constexpr auto &StringArrayFinalize = Core::Finalize;

// ---- Registered methods: the core's (contracts in handle_block.h) ----------------------------

constexpr auto &StringArrayConstructor = Core::Constructor;
constexpr auto &StringArrayConstructorGrowRate = Core::ConstructorGrowRate;
constexpr auto &StringArrayAppend = Core::Append;
constexpr auto &StringArrayInsert = Core::Insert;
constexpr auto &StringArrayRemoveRange = Core::RemoveRange;
constexpr auto &StringArrayRemoveAt = Core::RemoveAt;
constexpr auto &StringArrayResize = Core::Resize;
constexpr auto &StringArraySwap = Core::Swap;
constexpr auto &StringArrayGetAt = Core::GetAt;
constexpr auto &StringArraySetAt = Core::SetAt;
constexpr auto &StringArrayCount = Core::Count;
constexpr auto &StringArrayHasNext = Core::HasNext;
constexpr auto &StringArrayPeekNext = Core::PeekNext;
constexpr auto &StringArrayGetNext = Core::GetNext;
constexpr auto &StringArrayMoveFirst = Core::MoveFirst;
constexpr auto &StringArrayAddItems = Core::AddItems;

// ---- Registered methods of their own ----------------------------------------------------------

// IndexOf(item): the first index whose string the host's comparison (mode 1) finds
// equal to item, or -1.
int32_t StringArrayIndexOf(REALobject instance, REALstring item) {
    StringArrayData *me = StringTraits::DataOf(instance);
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
    HostStringCompare compare;
    Core::SortAll(StringTraits::DataOf(instance), ascending, compare);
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
