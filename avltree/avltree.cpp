// QnAVLTree - AVLTree, an ordered map from variant keys to object values held in an
// AVL tree (avl_core.h). Keys are ordered by their integer value, by their string value
// or by the application's IVariantComparer, chosen once by the constructor method.
//
// No errors are reported: absent keys and refused additions pass silently.
#include "avltree/avl_core.h"
#include "common/call_out.h"
#include "common/plugin.h"

#include <assert.h>
#include <stdint.h>

namespace {

// ---- Module-wide slots (written only by PluginEntry) ---------------------------------
// The string comparison, bound at load by host version: the framework StrComp on new
// hosts, the "StringStrCompare" service on older ones. Both take compare mode 1.
StrCompareProc EStrCompare = nullptr;
VariantToStringProc EVariantToString = nullptr;
QnLazyService<GetPropValueIntProc> gGetPropValueInt("REALGetPropValueInt");

constexpr int32_t kStrCompareTextMode = 1;
constexpr int32_t kIntegerCompareProc = 0;  // "IntegerCompareProc = 0"

const char kCompareDeclaration[] = "Compare(a as Variant,b as Variant) as Integer";
const char kAddVariantDeclaration[] = "Add(item as Variant)";
const char kAddObjectDeclaration[] = "Add(item as Object)";

extern REALclassDefinition AVLTreeClass;

AVLTreeData *DataOf(REALobject instance) { return QnInstanceData<AVLTreeData>(instance, &AVLTreeClass); }

// ---- Built-in comparers (the context argument is nil and unused) ---------------------

// The key's integer value; 0 when it cannot be read (a nil key, a variant holding an
// object, a host without the service), so such keys sort with the integer 0.
int32_t IntegerKeyValue(REALobject key) {
    if (key == nullptr) return 0;
    GetPropValueIntProc getInt = gGetPropValueInt.get();
    int32_t value = 0;
    if (getInt == nullptr || !QN_BOOL(getInt(key, "IntegerValue", &value))) return 0;
    return value;
}

int32_t IntegerCompare(REALobject, REALobject a, REALobject b) {
    int32_t x = IntegerKeyValue(a);
    int32_t y = IntegerKeyValue(b);
    return x < y ? -1 : (x > y ? +1 : 0);
}

// A nil key is the empty string; it is not handed to the host.
REALstring KeyString(REALobject key) { return key != nullptr ? EVariantToString(key) : nullptr; }

// Without the host's string services every pair of keys compares equal, so such a tree
// holds at most one entry; nothing is called through a missing entry.
int32_t StringCompare(REALobject, REALobject a, REALobject b) {
    if (EStrCompare == nullptr || EVariantToString == nullptr || EUnlockString == nullptr) return 0;
    REALstring sa = KeyString(a);
    REALstring sb = KeyString(b);
    int32_t result = EStrCompare(sa, sb, kStrCompareTextMode);
    EUnlockString(sa);
    EUnlockString(sb);
    return result;
}

// The same order by text, for the core's text cache (avl_core.h): a key's text once, kept
// by its node, and the same comparison of two texts. Used only when every service above
// is there; otherwise StringCompare alone decides (every pair equal).
REALstring KeyText(REALobject key) { return KeyString(key); }
int32_t CompareText(REALstring a, REALstring b) { return EStrCompare(a, b, kStrCompareTextMode); }
bool StringServicesPresent() {
    return EStrCompare != nullptr && EVariantToString != nullptr && EUnlockString != nullptr;
}

// ---- Comparer ownership ----------------------------------------------------------------
// The one place the tree takes and drops its reference on an application comparer.
// The string order compares by the keys' text through the core's cache, the integer order
// by the keys' values through the same cache.
void SetComparer(AVLTreeData *data, REALobject comparer, CompareProc compareProc) {
    REALobject old = data->comparer;
    if (comparer != nullptr) ELockObject(comparer);
    data->comparer = comparer;
    data->compareProc = compareProc;
    const bool byText = compareProc == StringCompare && StringServicesPresent();
    data->keyText = byText ? KeyText : nullptr;
    data->compareText = byText ? CompareText : nullptr;
    data->keyInteger = compareProc == IntegerCompare ? IntegerKeyValue : nullptr;
    if (old != nullptr) EUnlockObject(old);
}

// ---- Code that may call back ----------------------------------------------------------
// Every compare call may run the application's comparer, and a walk runs a container's
// Add: application code that can call this tree again. The running search, insertion,
// removal or walk holds nodes of its path (and the insertion its pending node), so until
// it returns nothing may add, free or move a node. Changes are refused then; searches
// only read, so they may nest.
bool TreeBusy(const AVLTreeData *data) { return data->callOutDepth > 0; }

// The application code an operation runs may also let go of the tree's last reference,
// or of the caller's last reference on an argument (the host holds none of its own on
// them). An operation that runs such code holds the tree, and every argument it uses
// after that code, for its whole length (QnHold, tree first): the tree goes (its
// destructor runs) only once the operation has left it in order, and the search goes on
// with a live key.

// Whether comparing keys runs application code: only an application comparer does.
bool ComparesInApplicationCode(const AVLTreeData *data) { return data->comparer != nullptr; }

AVLNode *FindEntry(AVLTreeData *data, REALobject key) {
    QnCallOut callOut(data);
    return FindNode(data, key);
}

// ---- Entries ---------------------------------------------------------------------------

// Adds an entry unless an equal key is stored. A refused (or unallocatable) entry takes
// no lasting reference and leaves the tree unchanged; so does one made while the tree is
// busy.
void AddEntry(AVLTreeData *data, REALobject key, REALobject value) {
    if (data->count == INT32_MAX || TreeBusy(data)) return;
    AVLNode *node = CreateTreeNode(data, key, value);
    if (node == nullptr) return;
    data->pendingNode = node;
    bool grew = false;
    bool linked;
    {
        QnCallOut callOut(data);
        linked = InsertNode(data, data->root, node, grew);
    }
    AVLNode *refused = linked ? nullptr : data->pendingNode;
    if (linked) ++data->count;
    data->pendingNode = nullptr;
    // Last: releasing the refused key and value may run their destructors.
    if (refused != nullptr) DestroyTreeNode(data, refused);
}

// Every entry goes. Only called when no operation of this tree is running. The tree is
// emptied before the first reference goes: a key's or value's destructor may use it.
void ClearEntries(AVLTreeData *data) {
    assert(!TreeBusy(data) && "clearing a tree under a running operation");
    AVLNode *entries = data->root;
    data->root = nullptr;
    data->count = 0;
    DeleteTreeSubtree(data, entries);
}

// Hands every key or value, in key order, to the container's Add. The container is held
// for the walk and each value for its own call (the walk holds it; a key cannot go while
// the tree is busy). A nil container, or one without the Add method, is left alone.
void HandOut(AVLTreeData *data, REALobject container, RBBoolean backwards, const char *addDeclaration,
             AVLWalkItem item) {
    if (container == nullptr) return;
    AVLVisitProc add = QnLoadObjectMethod<AVLVisitProc>(container, addDeclaration);
    if (add == nullptr) return;
    QnHold holdContainer(container);
    QnCallOut callOut(data);
    if (QN_BOOL(backwards)) {
        WalkDescending(data->root, add, container, item);
    } else {
        WalkAscending(data->root, add, container, item);
    }
}

// ---- Class constructor and destructor ------------------------------------------------

// The string order until a constructor method says otherwise, so a tree is never left
// without a compare procedure.
void AVLTreeClassConstructor(REALobject instance) {
    AVLTreeData *data = DataOf(instance);
    data->root = nullptr;
    data->count = 0;
    data->pendingNode = nullptr;
    data->comparer = nullptr;
    data->compareProc = StringCompare;
    data->callOutDepth = 0;
    data->keyText = StringServicesPresent() ? KeyText : nullptr;
    data->compareText = StringServicesPresent() ? CompareText : nullptr;
    data->keyInteger = nullptr;
    data->blocks = nullptr;
    data->freeNodes = nullptr;
    data->liveNodes = 0;
}

// Releases every key and value, then the comparer.
void AVLTreeClassDestructor(REALobject instance) {
    AVLTreeData *data = DataOf(instance);
    if (data->root != nullptr) ClearEntries(data);
    SetComparer(data, nullptr, StringCompare);
}

// ---- Registered methods ------------------------------------------------------------------

// "Constructor()": keys in string order.
void AVLTreeConstructor(REALobject instance) { SetComparer(DataOf(instance), nullptr, StringCompare); }

// "Constructor(comparer as Integer)": IntegerCompareProc (0) gives the integer order;
// every other value, StringCompareProc included, gives the string order.
void AVLTreeConstructorKind(REALobject instance, int32_t comparer) {
    SetComparer(DataOf(instance), nullptr, comparer == kIntegerCompareProc ? IntegerCompare : StringCompare);
}

// "Constructor(comparer as IVariantComparer)": keys in the comparer's order; the tree
// holds one reference on it. A nil comparer, or one whose Compare method the host cannot
// find, gives the string order and is not held.
void AVLTreeConstructorComparer(REALobject instance, REALobject comparer) {
    CompareProc compare = QnLoadObjectMethod<CompareProc>(comparer, kCompareDeclaration);
    if (compare == nullptr) {
        SetComparer(DataOf(instance), nullptr, StringCompare);
    } else {
        SetComparer(DataOf(instance), comparer, compare);
    }
}

// "Add(key as Variant,value as Object)": a key comparing equal to a stored one is
// refused silently; the stored value stays.
void AVLTreeAdd(REALobject instance, REALobject key, REALobject value) {
    AVLTreeData *data = DataOf(instance);
    QnHold hold = QnHoldIf(ComparesInApplicationCode(data), instance);
    AddEntry(data, key, value);
}

// "Remove(key as Variant)": an absent key changes nothing; nor does a call made from
// inside an operation of this tree. The entry's value and key are released last, once
// the tree is in order and no longer busy: their destructors may use it freely.
void AVLTreeRemove(REALobject instance, REALobject key) {
    AVLTreeData *data = DataOf(instance);
    if (TreeBusy(data)) return;
    const bool applicationCode = ComparesInApplicationCode(data);
    QnHold hold = QnHoldIf(applicationCode, instance);
    QnHold holdKey = QnHoldIf(applicationCode, key);
    bool shrunk = false;
    AVLNode *removed = nullptr;
    bool found;
    {
        QnCallOut callOut(data);
        found = RemoveKey(data, data->root, shrunk, key, removed);
    }
    if (!found) return;
    --data->count;
    DestroyTreeNode(data, removed);
}

// "Clear()": every entry goes; the comparer stays. Nothing happens when called from
// inside an operation of this tree.
// Each entry's release may run code that lets go of the tree; it is held meanwhile, since
// the releases go on through the tree's node blocks.
void AVLTreeClear(REALobject instance) {
    AVLTreeData *data = DataOf(instance);
    if (TreeBusy(data) || data->root == nullptr) return;
    QnHold hold(instance);
    ClearEntries(data);
}

// "Exists(key as Variant) as Boolean"
RBBoolean AVLTreeExists(REALobject instance, REALobject key) {
    AVLTreeData *data = DataOf(instance);
    const bool applicationCode = ComparesInApplicationCode(data);
    QnHold hold = QnHoldIf(applicationCode, instance);
    QnHold holdKey = QnHoldIf(applicationCode, key);
    return FindEntry(data, key) != nullptr ? 1 : 0;
}

// "Item(key as Variant) as Object": the stored value with one reference for the caller;
// nil when the key is absent (and when nil is what is stored: Exists tells them apart).
REALobject AVLTreeItem(REALobject instance, REALobject key) {
    AVLTreeData *data = DataOf(instance);
    const bool applicationCode = ComparesInApplicationCode(data);
    QnHold hold = QnHoldIf(applicationCode, instance);
    QnHold holdKey = QnHoldIf(applicationCode, key);
    AVLNode *node = FindEntry(data, key);
    if (node == nullptr) return nullptr;
    ELockObject(node->value);
    return node->value;
}

// Assignment to "Item(key as Variant) as Object": replaces the value of a stored key
// (keeping the stored key), or adds the entry as Add does when the key is absent.
void AVLTreeSetItem(REALobject instance, REALobject key, REALobject value) {
    AVLTreeData *data = DataOf(instance);
    const bool applicationCode = ComparesInApplicationCode(data);
    QnHold hold = QnHoldIf(applicationCode, instance);
    QnHold holdKey = QnHoldIf(applicationCode, key);
    QnHold holdValue = QnHoldIf(applicationCode, value);  // stored after the search
    AVLNode *node = FindEntry(data, key);
    if (node != nullptr) {
        ReplaceNodeValue(node, value);
    } else {
        AddEntry(data, key, value);
    }
}

// "GetKeys(container as IVariantAddable,backwards as Boolean)": each key to the
// container's "Add(item as Variant)", ascending, or descending when backwards.
void AVLTreeGetKeys(REALobject instance, REALobject container, RBBoolean backwards) {
    QnHold hold(instance);
    HandOut(DataOf(instance), container, backwards, kAddVariantDeclaration, kAVLWalkKeys);
}

// "GetValues(container as IObjectAddable,backwards as Boolean)": each value to the
// container's "Add(item as Object)", in the order of their keys.
void AVLTreeGetValues(REALobject instance, REALobject container, RBBoolean backwards) {
    QnHold hold(instance);
    HandOut(DataOf(instance), container, backwards, kAddObjectDeclaration, kAVLWalkValues);
}

// Property "Count".
int32_t AVLTreeCount(REALobject instance, int32_t) { return DataOf(instance)->count; }

// ---- Registration tables ----------------------------------------------------------------

REALmethodDefinition AVLTreeMethods[] = {
    QnMethod(AVLTreeConstructor, "Constructor()"),
    QnMethod(AVLTreeConstructorKind, "Constructor(comparer as Integer)"),
    QnMethod(AVLTreeConstructorComparer, "Constructor(comparer as IVariantComparer)"),
    QnMethod(AVLTreeAdd, "Add(key as Variant,value as Object)"),
    QnMethod(AVLTreeRemove, "Remove(key as Variant)"),
    QnMethod(AVLTreeClear, "Clear()"),
    QnMethod(AVLTreeExists, "Exists(key as Variant) as Boolean"),
    QnAccessor(AVLTreeItem, AVLTreeSetItem, "Item(key as Variant) as Object"),
    QnMethod(AVLTreeGetKeys, "GetKeys(container as IVariantAddable,backwards as Boolean)"),
    QnMethod(AVLTreeGetValues, "GetValues(container as IObjectAddable,backwards as Boolean)"),
};

// Every method is a base method: new hosts see the same ten.
constexpr uint32_t kAVLTreeBase = 10, kAVLTreeExtended = 10;
static_assert(QnCount(AVLTreeMethods) == kAVLTreeExtended, "AVLTree method table");

REALproperty AVLTreeProperties[] = {QnReadOnlyProperty("Count", "Integer", AVLTreeCount)};

REALconstant AVLTreeConstants[] = {QnConstant("IntegerCompareProc = 0"), QnConstant("StringCompareProc = 1")};

REALclassDefinition AVLTreeClass = {
    .version = kQnPluginVersion,
    .name = "AVLTree",
    .dataSize = sizeof(AVLTreeData),
    .constructor = AVLTreeClassConstructor,
    .destructor = AVLTreeClassDestructor,
    .properties = AVLTreeProperties,
    .propertyCount = QnCount(AVLTreeProperties),
    .methods = AVLTreeMethods,
    .methodCount = kAVLTreeBase,
    .constants = AVLTreeConstants,
    .constantCount = QnCount(AVLTreeConstants),
    .mFlags = REALconsoleSafe,
};

const QnClassEntry kClasses[] = {{&AVLTreeClass, kAVLTreeBase, kAVLTreeExtended}};

// The string comparison: the framework StrComp on new hosts, the "StringStrCompare"
// service on older ones. Without it string keys all compare equal, so it is not required.
bool BindStringCompare(double version) {
    if (QnIsExtendedHost(version)) {
        EStrCompare = reinterpret_cast<StrCompareProc>(QnLoadGlobalMethodRaw(kQnStrCompDeclaration));
    } else {
        EStrCompare = QnLookup<StrCompareProc>("StringStrCompare");
    }
    return true;
}

// Every stored key and value is referenced through the object services; a host without
// them gets no class rather than a tree that calls through nothing.
const QnServiceSlot kServices[] = {
    QnService("REALUnlockObject", EUnlockObject, QnNeed::Required),
    QnService("REALLockObject", ELockObject, QnNeed::Required),
    QnService("REALLockString", ELockString, QnNeed::Optional),
    QnService("REALUnlockString", EUnlockString, QnNeed::Optional),
    QnServicesByVersion(BindStringCompare),
    QnService("variantToString", EVariantToString, QnNeed::Optional),
};

}  // namespace

// The comparison is chosen by version, so the version is read before the first lookup.
void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses, .versionFirst = true}); }
