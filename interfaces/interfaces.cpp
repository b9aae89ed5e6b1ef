// QnInterfaces - the eight interfaces through which the suite's classes and the
// application's own classes meet. Registers no class and keeps no service slots.
#include "plugin.h"

namespace {

#define QN_IFACE_METHOD(decl) {nullptr, nullptr, decl, REALconsoleSafe, 0, 0}

REALmethodDefinition IArrayMethods[] = {
    QN_IFACE_METHOD("Append(item as Object)"),
    QN_IFACE_METHOD("Insert(Where as Integer,item as Object)"),
    QN_IFACE_METHOD("RemoveAt(Where as Integer)"),
    QN_IFACE_METHOD("Resize(NewCount as Integer)"),
    QN_IFACE_METHOD("Swap(ElementA as Integer,ElementB as Integer)"),
    QN_IFACE_METHOD("GetAt(n as Integer) as Object"),
    QN_IFACE_METHOD("SetAt(n as Integer,item as Object)"),
    QN_IFACE_METHOD("Count() as Integer"),
    // extended
    QN_IFACE_METHOD("Operator_Subscript(index as Integer) as Object"),
    QN_IFACE_METHOD("Operator_Subscript(index as Integer,assigns value as Object)"),
    QN_IFACE_METHOD("Operator_Redim(newSize as Integer)"),
};

REALmethodDefinition IIteratorMethods[] = {
    QN_IFACE_METHOD("HasNext() as Boolean"),
    QN_IFACE_METHOD("GetNext() as Object"),
    QN_IFACE_METHOD("MoveFirst()"),
    QN_IFACE_METHOD("PeekNext() as Object"),
};

REALmethodDefinition IStringIteratorMethods[] = {
    QN_IFACE_METHOD("HasNext() as Boolean"),
    QN_IFACE_METHOD("GetNext() as String"),
    QN_IFACE_METHOD("MoveFirst()"),
    QN_IFACE_METHOD("PeekNext() as String"),
};

REALmethodDefinition IArrayReaderMethods[] = {
    QN_IFACE_METHOD("GetAt(n as Integer) as Object"),
    QN_IFACE_METHOD("Count() as Integer"),
    // extended
    QN_IFACE_METHOD("Operator_Subscript(index as Integer) as Object"),
};

REALmethodDefinition IComparerMethods[] = {
    QN_IFACE_METHOD("Compare(a as Object,b as Object) as Integer"),
};

REALmethodDefinition IVariantComparerMethods[] = {
    QN_IFACE_METHOD("Compare(a as Variant,b as Variant) as Integer"),
};

REALmethodDefinition IObjectAddableMethods[] = {
    QN_IFACE_METHOD("Add(item as Object)"),
};

REALmethodDefinition IVariantAddableMethods[] = {
    QN_IFACE_METHOD("Add(item as Variant)"),
};

#undef QN_IFACE_METHOD

constexpr uint32_t kIArrayBase = 8, kIArrayExtended = 11;
constexpr uint32_t kIArrayReaderBase = 2, kIArrayReaderExtended = 3;
static_assert(sizeof(IArrayMethods) / sizeof(IArrayMethods[0]) == kIArrayExtended, "IArray table");
static_assert(sizeof(IArrayReaderMethods) / sizeof(IArrayReaderMethods[0]) == kIArrayReaderExtended,
              "IArrayReader table");

#define QN_INTERFACE(name, count) {kQnPluginVersion, #name, name##Methods, count, 0, 0}

REALinterfaceDefinition IArray = QN_INTERFACE(IArray, kIArrayBase);
REALinterfaceDefinition IIterator = QN_INTERFACE(IIterator, 4);
REALinterfaceDefinition IStringIterator = QN_INTERFACE(IStringIterator, 4);
REALinterfaceDefinition IArrayReader = QN_INTERFACE(IArrayReader, kIArrayReaderBase);
REALinterfaceDefinition IComparer = QN_INTERFACE(IComparer, 1);
REALinterfaceDefinition IVariantComparer = QN_INTERFACE(IVariantComparer, 1);
REALinterfaceDefinition IObjectAddable = QN_INTERFACE(IObjectAddable, 1);
REALinterfaceDefinition IVariantAddable = QN_INTERFACE(IVariantAddable, 1);

#undef QN_INTERFACE

}  // namespace

void PluginEntry() {
    double version = REALGetRBVersion();
    if (!QnIsSupportedHost(version)) return;
    if (QnIsExtendedHost(version)) {
        IArray.methodCount = kIArrayExtended;
        IArrayReader.methodCount = kIArrayReaderExtended;
    }
    REALRegisterInterface(&IStringIterator);
    REALRegisterInterface(&IIterator);
    REALRegisterInterface(&IArray);
    REALRegisterInterface(&IArrayReader);
    REALRegisterInterface(&IComparer);
    REALRegisterInterface(&IVariantComparer);
    REALRegisterInterface(&IVariantAddable);
    REALRegisterInterface(&IObjectAddable);
}
