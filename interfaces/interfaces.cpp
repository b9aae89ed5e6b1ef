// QnInterfaces - the eight interfaces through which the suite's classes and the
// application's own classes meet. Registers no class and keeps no service slots.
#include "common/plugin.h"

namespace {

// Row order matters: the first eight rows, Append to Count, are the base set, and the three
// operators follow as the extended set. A base method added after Count would fall outside the
// leading rows that kIArrayBase counts.
REALmethodDefinition IArrayMethods[] = {
    QnInterfaceMethod("Append(item as Object)"),
    QnInterfaceMethod("Insert(Where as Integer,item as Object)"),
    QnInterfaceMethod("RemoveAt(Where as Integer)"),
    QnInterfaceMethod("Resize(NewCount as Integer)"),
    QnInterfaceMethod("Swap(ElementA as Integer,ElementB as Integer)"),
    QnInterfaceMethod("GetAt(n as Integer) as Object"),
    QnInterfaceMethod("SetAt(n as Integer,item as Object)"),
    QnInterfaceMethod("Count() as Integer"),
    // extended
    QnInterfaceMethod("Operator_Subscript(index as Integer) as Object"),
    QnInterfaceMethod("Operator_Subscript(index as Integer,assigns value as Object)"),
    QnInterfaceMethod("Operator_Redim(newSize as Integer)"),
};

REALmethodDefinition IIteratorMethods[] = {
    QnInterfaceMethod("HasNext() as Boolean"),
    QnInterfaceMethod("GetNext() as Object"),
    QnInterfaceMethod("MoveFirst()"),
    QnInterfaceMethod("PeekNext() as Object"),
};

// Mirrors IIterator row for row; only the result type of GetNext and PeekNext differs.
REALmethodDefinition IStringIteratorMethods[] = {
    QnInterfaceMethod("HasNext() as Boolean"),
    QnInterfaceMethod("GetNext() as String"),
    QnInterfaceMethod("MoveFirst()"),
    QnInterfaceMethod("PeekNext() as String"),
};

// Split like IArray: GetAt and Count form the base, and the subscript operator is the extended
// row, so it must stay last.
REALmethodDefinition IArrayReaderMethods[] = {
    QnInterfaceMethod("GetAt(n as Integer) as Object"),
    QnInterfaceMethod("Count() as Integer"),
    // extended
    QnInterfaceMethod("Operator_Subscript(index as Integer) as Object"),
};

REALmethodDefinition IComparerMethods[] = {
    QnInterfaceMethod("Compare(a as Object,b as Object) as Integer"),
};

REALmethodDefinition IVariantComparerMethods[] = {
    QnInterfaceMethod("Compare(a as Variant,b as Variant) as Integer"),
};

REALmethodDefinition IObjectAddableMethods[] = {
    QnInterfaceMethod("Add(item as Object)"),
};

REALmethodDefinition IVariantAddableMethods[] = {
    QnInterfaceMethod("Add(item as Variant)"),
};

// The base number becomes methodCount in the definition, and kInterfaces passes both numbers on.
// For IArray the definition therefore announces 8 methods while its table holds 11.
constexpr uint32_t kIArrayBase = 8, kIArrayExtended = 11;
constexpr uint32_t kIArrayReaderBase = 2, kIArrayReaderExtended = 3;
// Adding or dropping a row without updating the extended count stops the build. The base count is
// not checked, so where the split falls must be kept right by hand.
static_assert(QnCount(IArrayMethods) == kIArrayExtended, "IArray table");
static_assert(QnCount(IArrayReaderMethods) == kIArrayReaderExtended, "IArrayReader table");

// Taking the table by reference makes the compiler accept only a real array, but its length N is
// deliberately not used as the count: the caller passes one that may be smaller, as for IArray and
// IArrayReader.
template <size_t N>
constexpr REALinterfaceDefinition Interface(const char *name, REALmethodDefinition (&methods)[N], uint32_t count) {
    return {.version = kQnPluginVersion,
            .name = name,
            .methods = methods,
            .methodCount = count,
            .reserved1 = 0,
            .reserved2 = 0};
}

REALinterfaceDefinition IArray = Interface("IArray", IArrayMethods, kIArrayBase);
// For the interfaces without extended rows the count is a plain literal, repeated twice in
// kInterfaces. No assertion ties it to the table, so a new row means changing all three numbers.
REALinterfaceDefinition IIterator = Interface("IIterator", IIteratorMethods, 4);
REALinterfaceDefinition IStringIterator = Interface("IStringIterator", IStringIteratorMethods, 4);
REALinterfaceDefinition IArrayReader = Interface("IArrayReader", IArrayReaderMethods, kIArrayReaderBase);
REALinterfaceDefinition IComparer = Interface("IComparer", IComparerMethods, 1);
REALinterfaceDefinition IVariantComparer = Interface("IVariantComparer", IVariantComparerMethods, 1);
REALinterfaceDefinition IObjectAddable = Interface("IObjectAddable", IObjectAddableMethods, 1);
REALinterfaceDefinition IVariantAddable = Interface("IVariantAddable", IVariantAddableMethods, 1);

// In the order the host sees them registered.
const QnInterfaceEntry kInterfaces[] = {
    {&IStringIterator, 4, 4},
    {&IIterator, 4, 4},
    {&IArray, kIArrayBase, kIArrayExtended},
    {&IArrayReader, kIArrayReaderBase, kIArrayReaderExtended},
    {&IComparer, 1, 1},
    {&IVariantComparer, 1, 1},
    {&IVariantAddable, 1, 1},
    {&IObjectAddable, 1, 1},
};

}  // namespace

// Stands outside the unnamed namespace so that it has external linkage. The entries point at
// definitions and tables with static storage, so those pointers stay valid after this call
// returns.
void PluginEntry() { QnRegisterModule({.services = {}, .interfaces = kInterfaces}); }
