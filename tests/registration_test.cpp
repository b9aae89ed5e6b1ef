// Every class module on hosts around every version threshold: what it asks the host for
// and in which order, which classes it registers with which records, and that a module
// missing a service it cannot do without registers nothing at all.
#include "registration.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace qntest {
namespace {

using Names = std::vector<std::string>;

bool Contains(const Names &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Joins the parts in the order given and keeps duplicates. Both matter, since the result is
// compared element by element with what the host logged. An empty part adds nothing, which is how
// the tables below drop a lookup that a version does not make.
Names Concat(std::initializer_list<Names> parts) {
    Names all;
    for (const Names &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The order inside these lists is part of the expectation: objects are asked for with unlock
// first, strings with lock first. Swapping two names makes the lookup comparison fail for the
// modules that use the list.
const Names kObjects = {"REALUnlockObject", "REALLockObject"};
const Names kStrings = {"REALLockString", "REALUnlockString"};
// A list of one, so that it can be placed among the other parts. Where it stands in a module's
// sequence shows which lookups can depend on the host version and which come too early for that.
const Names kVersion = {"REALGetRBVersion"};
// Spelled out here rather than taken from the contract header, so a typo there shows.
const Names kFrameworkStrings = {"REALLoadGlobalMethod", "Len(str as String) as Integer",
                                 "InStr(start as Integer,source as String,find as String) as Integer",
                                 "Mid(source as String,start as Integer,length as Integer) as String"};
// Kept apart from kFrameworkStrings because QnStringTokenizerArray does not ask for it. The two
// Mid declarations differ in the length parameter alone, and the host is asked for them as
// separate names.
const char kMid2[] = "Mid(source as String,start as Integer) as String";
const char kStrComp[] = "StrComp(a as String,b as String,compareMode as Integer) as Integer";
const Names kDbcsStrings = {"StringDBCSLen", "StringDBCSInStr", "StringDBCSMid3"};

// The string functions a tokenizer asks for on a host, with the cut-to-end one or not.
Names StringFunctions(bool extended, bool cutToEnd) {
    // With cutToEnd this gives five names: "REALLoadGlobalMethod", Len, InStr and both Mid forms;
    // without it, four. The loader name comes once, ahead of the declarations, so a module that
    // looked it up again for each declaration would fail the comparison.
    if (extended) return Concat({kFrameworkStrings, cutToEnd ? Names{kMid2} : Names{}});
    return Concat({kDbcsStrings, cutToEnd ? Names{"StringDBCSMid2"} : Names{}});
}

// QnObjectArray
const ClassExpectation kObjectArray = {"ObjectArray",
                                       21,
                                       24,
                                       "IArray,IIterator,IArrayReader,IObjectAddable",
                                       {},
                                       {},
                                       true,
                                       {"Constructor()",
                                        "Constructor(growRate as Integer)",
                                        "Append(item as Object)",
                                        "Insert(Where as Integer,item as Object)",
                                        "Remove(Where as Integer)",
                                        "Remove(Where as Integer,Count as Integer)",
                                        "Resize(NewCount as Integer)",
                                        "Swap(ElementA as Integer,ElementB as Integer)",
                                        "Item(n as Integer) as Object",
                                        "Sort(ascending as Boolean,comparer as IComparer)",
                                        "GetAt(n as Integer) as Object",
                                        "SetAt(n as Integer,item as Object)",
                                        "RemoveAt(Where as Integer)",
                                        "Count() as Integer",
                                        "HasNext() as Boolean",
                                        "GetNext() as Object",
                                        "MoveFirst()",
                                        "AddItems(iter as IIterator)",
                                        "PeekNext() as Object",
                                        "Add(item as Object)",
                                        "IndexOf(item as Object) as Integer",
                                        "Operator_Subscript(index as Integer) as Object",
                                        "Operator_Subscript(index as Integer,assigns value as Object)",
                                        "Operator_Redim(newSize as Integer)"}};
// Against ObjectArray this lacks GetAt, SetAt, RemoveAt, HasNext, GetNext, MoveFirst, AddItems and
// PeekNext: 21 less 8 is 13. In both records the second number is the length of the declaration
// list and the first leaves out the Operator_ entries, here 16 and 13. Keep the numbers in step
// when a declaration is added.
const ClassExpectation kVariantArray = {
    "VariantArray",
    13,
    16,
    "IVariantAddable",
    {},
    {},
    true,
    {"Constructor()", "Constructor(growRate as Integer)", "Append(item as Variant)",
     "Insert(Where as Integer,item as Variant)", "Remove(Where as Integer)",
     "Remove(Where as Integer,Count as Integer)", "Resize(NewCount as Integer)",
     "Swap(ElementA as Integer,ElementB as Integer)", "Item(n as Integer) as Variant",
     "Sort(ascending as Boolean,comparer as IVariantComparer)", "Count() as Integer", "Add(item as Variant)",
     "IndexOf(item as Variant) as Integer", "Operator_Subscript(index as Integer) as Variant",
     "Operator_Subscript(index as Integer,assigns value as Variant)", "Operator_Redim(newSize as Integer)"},
    "ObjectArray"};
// QnStringArray
const ClassExpectation kStringArray = {"StringArray",
                                       17,
                                       20,
                                       "IStringIterator",
                                       {},
                                       {},
                                       true,
                                       {"Constructor()",
                                        "Constructor(growRate as Integer)",
                                        "Append(item as String)",
                                        "Insert(where as Integer,item as String)",
                                        "Remove(where as Integer)",
                                        "Remove(where as Integer,count as Integer)",
                                        "Resize(newCount as Integer)",
                                        "Swap(elementA as Integer,elementB as Integer)",
                                        "Item(n as Integer) as String",
                                        "Sort(ascending as Boolean)",
                                        "HasNext() as Boolean",
                                        "GetNext() as String",
                                        "MoveFirst()",
                                        "AddItems(iter as IStringIterator)",
                                        "Count() as Integer",
                                        "PeekNext() as String",
                                        "IndexOf(item as String) as Integer",
                                        "Operator_Subscript(index as Integer) as String",
                                        "Operator_Subscript(index as Integer,assigns value as String)",
                                        "Operator_Redim(newSize as Integer)"}};
// QnObjectCollection
const ClassExpectation kObjectCollection = {"ObjectCollection",
                                            28,
                                            34,
                                            "IArrayReader,IIterator",
                                            {{"LastError", "Integer"}},
                                            {},
                                            true,
                                            {"Constructor()",
                                             "Constructor(EnableMultiKeys as Boolean)",
                                             "Add(item as Object,key as String)",
                                             "Add(item as Object,key as Object)",
                                             "Insert(item as Object,key as String,where as Integer)",
                                             "Insert(item as Object,key as Object,where as Integer)",
                                             "Item(key as String) as Object",
                                             "Item(key as Object) as Object",
                                             "Item(Index as Integer) as Object",
                                             "Exists(key as String) as Boolean",
                                             "Exists(key as Object) as Boolean",
                                             "Remove(Index as Integer)",
                                             "Remove(key as String)",
                                             "Remove(key as Object)",
                                             "GetKeySet(key as String,ResultArray as IArray)",
                                             "GetKeySet(key as Object,ResultArray as IArray)",
                                             "GetItemKey(Index as Integer) as String",
                                             "GetItemObjectKey(Index as Integer) as Object",
                                             "Sort(ascending as Boolean,comparer as IComparer)",
                                             "Clear()",
                                             "Count() as Integer",
                                             "GetAt(n as Integer) as Object",
                                             "HasNext() as Boolean",
                                             "GetNext() as Object",
                                             "MoveFirst()",
                                             "ClearError()",
                                             "PeekNext() as Object",
                                             "IndexOf(item as Object) as Integer",
                                             "Operator_Subscript(index as Integer) as Object",
                                             "Operator_Subscript(index as Integer,assigns value as Object)",
                                             "Operator_Subscript(key as String) as Object",
                                             "Operator_Subscript(key as String,assigns value as Object)",
                                             "Operator_Subscript(key as Object) as Object",
                                             "Operator_Subscript(key as Object,assigns value as Object)"}};
// Thirteen of ObjectCollection's plain methods are absent, the ones that work by position, order
// or iteration, among them Insert, Sort and GetNext, which takes 28 down to 15. Four
// Operator_Subscript forms remain, for string and object keys, and make 19. The name at the end,
// ObjectCollection, is a class that the module registers before this one.
const ClassExpectation kObjectDictionary = {
    "ObjectDictionary",
    15,
    19,
    nullptr,
    {{"LastError", "Integer"}},
    {},
    true,
    {"Constructor()", "Constructor(EnableMultiKeys as Boolean)", "Add(item as Object,key as String)",
     "Add(item as Object,key as Object)", "Item(key as String) as Object", "Item(key as Object) as Object",
     "Exists(key as String) as Boolean", "Exists(key as Object) as Boolean", "Remove(key as String)",
     "Remove(key as Object)", "GetKeySet(key as String,ResultArray as IArray)",
     "GetKeySet(key as Object,ResultArray as IArray)", "Clear()", "Count() as Integer", "ClearError()",
     "Operator_Subscript(key as String) as Object", "Operator_Subscript(key as String,assigns value as Object)",
     "Operator_Subscript(key as Object) as Object", "Operator_Subscript(key as Object,assigns value as Object)"},
    "ObjectCollection"};
// Unlike ObjectDictionary this keeps Insert, Sort and the Index forms, but it has no GetAt,
// HasNext, GetNext, MoveFirst or PeekNext, so the 28 of ObjectCollection become 23. Six
// Operator_Subscript forms bring it to 29. The interface entry is null, in line with the missing
// iteration methods.
const ClassExpectation kVariantCollection = {"VariantCollection",
                                             23,
                                             29,
                                             nullptr,
                                             {{"LastError", "Integer"}},
                                             {},
                                             true,
                                             {"Constructor()",
                                              "Constructor(EnableMultiKeys as Boolean)",
                                              "Add(item as Variant,key as String)",
                                              "Add(item as Variant,key as Object)",
                                              "Insert(item as Variant,key as String,where as Integer)",
                                              "Insert(item as Variant,key as Object,where as Integer)",
                                              "Item(key as String) as Variant",
                                              "Item(key as Object) as Variant",
                                              "Item(Index as Integer) as Variant",
                                              "Exists(key as String) as Boolean",
                                              "Exists(key as Object) as Boolean",
                                              "Remove(Index as Integer)",
                                              "Remove(key as String)",
                                              "Remove(key as Object)",
                                              "GetKeySet(key as String,ResultArray as IArray)",
                                              "GetKeySet(key as Object,ResultArray as IArray)",
                                              "GetItemKey(Index as Integer) as String",
                                              "GetItemObjectKey(Index as Integer) as Object",
                                              "Sort(ascending as Boolean,comparer as IVariantComparer)",
                                              "Clear()",
                                              "Count() as Integer",
                                              "ClearError()",
                                              "IndexOf(item as Variant) as Integer",
                                              "Operator_Subscript(index as Integer) as Variant",
                                              "Operator_Subscript(index as Integer,assigns value as Variant)",
                                              "Operator_Subscript(key as String) as Variant",
                                              "Operator_Subscript(key as String,assigns value as Variant)",
                                              "Operator_Subscript(key as Object) as Variant",
                                              "Operator_Subscript(key as Object,assigns value as Variant)"},
                                             "ObjectCollection"};
// QnAVLTree
const ClassExpectation kAVLTree = {
    "AVLTree",
    10,
    10,
    nullptr,
    {{"Count", "Integer"}},
    {"IntegerCompareProc = 0", "StringCompareProc = 1"},
    true,
    {"Constructor()", "Constructor(comparer as Integer)", "Constructor(comparer as IVariantComparer)",
     "Add(key as Variant,value as Object)", "Remove(key as Variant)", "Clear()", "Exists(key as Variant) as Boolean",
     "Item(key as Variant) as Object", "GetKeys(container as IVariantAddable,backwards as Boolean)",
     "GetValues(container as IObjectAddable,backwards as Boolean)"}};
// QnObjectSet
const ClassExpectation kObjectSet = {
    "ObjectSet",
    13,
    14,
    "IArrayReader,IIterator,IObjectAddable",
    {{"LastError", "Integer"}},
    {},
    true,
    {"Add(item as Object)", "Exists(item as Object) as Boolean", "Remove(Index as Integer)", "Remove(item as Object)",
     "Sort(ascending as Boolean,comparer as IComparer)", "Clear()", "Count() as Integer",
     "GetAt(n as Integer) as Object", "HasNext() as Boolean", "GetNext() as Object", "MoveFirst()",
     "AddItems(iter as IIterator)", "PeekNext() as Object", "Operator_Subscript(index as Integer) as Object"}};
// QnBitVector
const ClassExpectation kBitArray = {
    "BitArray",
    16,
    19,
    nullptr,
    {},
    {},
    true,
    {"Constructor()", "Constructor(bytes as String,usedBitCount as Int64)", "Append(value as Boolean)",
     "Insert(where as UInt64,value as Boolean)", "Remove(where as UInt64)", "Remove(where as UInt64,count as Int64)",
     "Resize(newCount as UInt64)", "Swap(elementA as UInt64,elementB as UInt64)", "Item(n as UInt64) as Boolean",
     "Sort(ascending as Boolean)", "GetAt(n as UInt64) as Boolean", "SetAt(n as UInt64,value as Boolean)",
     "Count() as UInt64", "IndexOf(value as Boolean) as UInt64", "IndexOf(start as UInt64,value as Boolean) as UInt64",
     "GetBytes() as String", "Operator_Subscript(index as UInt64) as Boolean",
     "Operator_Subscript(index as UInt64,assigns value as Boolean)", "Operator_Redim(newSize as UInt64)"}};
// QnQueueStack
const ClassExpectation kObjectStack = {
    "ObjectStack",
    9,
    9,
    "IIterator,IObjectAddable",
    {{"Size", "Integer"}},
    {},
    true,
    {"Push(item as Object)", "Top() as Object", "Pop()", "HasNext() as Boolean", "GetNext() as Object", "MoveFirst()",
     "AddItems(iter as IIterator)", "PeekNext() as Object", "Add(item as Object)"}};
// ObjectStack's nine methods less HasNext, GetNext, MoveFirst, AddItems and PeekNext leave four.
// Accordingly IIterator is gone from the interfaces, and IVariantAddable takes the place of
// IObjectAddable. There are no Operator_ entries, so both numbers are 4.
const ClassExpectation kVariantStack = {
    "VariantStack",        4,  4,    "IVariantAddable",
    {{"Size", "Integer"}}, {}, true, {"Push(item as Variant)", "Top() as Variant", "Pop()", "Add(item as Variant)"},
    "ObjectStack"};
const ClassExpectation kObjectQueue = {"ObjectQueue",
                                       10,
                                       10,
                                       "IIterator,IObjectAddable",
                                       {{"Size", "Integer"}},
                                       {},
                                       true,
                                       {"Push(item as Object)", "Front() as Object", "Pop()", "Back() as Object",
                                        "HasNext() as Boolean", "GetNext() as Object", "MoveFirst()",
                                        "AddItems(iter as IIterator)", "PeekNext() as Object", "Add(item as Object)"}};
// The same cut as from ObjectStack to VariantStack: ten methods less the five of the iteration
// give five. ObjectQueue, named at the end, is registered ahead of it in QnQueueStack.
const ClassExpectation kVariantQueue = {
    "VariantQueue",
    5,
    5,
    "IVariantAddable",
    {{"Size", "Integer"}},
    {},
    true,
    {"Push(item as Variant)", "Front() as Variant", "Pop()", "Back() as Variant", "Add(item as Variant)"},
    "ObjectQueue"};
// QnStringTokenizerArray
const ClassExpectation kStringTokenizerArray = {
    "StringTokenizerArray",
    6,
    7,
    "IStringIterator",
    {{"TokenCount", "Integer"}},
    {},
    false,
    {"Constructor(str as String,delim as String)", "TokenAt(n as Integer) as String", "HasNext() as Boolean",
     "GetNext() as String", "MoveFirst()", "PeekNext() as String", "Operator_Subscript(index as Integer) as String"}};
// QnStringTokenizerList
const ClassExpectation kStringTokenizerList = {
    "StringTokenizerList",
    7,
    7,
    "IStringIterator",
    {{"HasMoreTokens", "Boolean"}},
    {},
    false,
    {"Constructor(str as String,delim as String)", "NextToken() as String", "SkipTokens(count as Integer)",
     "HasNext() as Boolean", "GetNext() as String", "MoveFirst()", "PeekNext() as String"}};
// QnMSTList
const ClassExpectation kStringMultiTokenizerList = {
    "StringMultiTokenizerList",
    7,
    7,
    "IStringIterator",
    {{"HasMoreTokens", "Boolean"}},
    {},
    false,
    {"Constructor(str as String,delims as IStringIterator)", "NextToken() as String", "SkipTokens(count as Integer)",
     "HasNext() as Boolean", "GetNext() as String", "MoveFirst()", "PeekNext() as String"}};

// One row drives three tests. The first compares lookups and classes exactly; the second withholds
// each required name in turn; the third withholds what is left of lookups after required and the
// loading protocol are taken away. A new lookup therefore counts as optional until it is added to
// required as well.
struct ModuleExpectation {
    const char *module;
    std::vector<const ClassExpectation *> classes;  // in registration order
    // Every name the module asks the resolver for while loading, in order.
    std::function<Names(const VersionThreshold &)> lookups;
    // The services without which it registers nothing.
    std::function<Names(bool extended)> required;
    // The macOS build registers on hosts below the 5.5 gate too.
    bool everyVersionOnMacOS = false;
};

// The registration service is looked up again for each class, so the sequence ends with as many
// equal names as the module has classes: Registrations(t, 4) for QnQueueStack gives four. On an
// unsupported host the list is empty, since the module stops at the version gate.
Names Registrations(const VersionThreshold &t, size_t classes) {
    return t.supported ? Names(classes, "PluginRegisterClass") : Names{};
}

// The lambdas are called with a threshold when a test runs, not when the table is built. They
// spell out the sequence as it has to appear in the host's log, apart from the leading
// "RegisterPluginVersion", which the first test puts in front for each module.
const ModuleExpectation kModules[] = {
    {"QnObjectArray",
     {&kObjectArray, &kVariantArray},
     [](const VersionThreshold &t) {
         // The object services come before the version, so a host that is too old is asked for
         // them too and sees three names; a supported one sees five with the two registrations.
         return Concat({kObjects, kVersion, Registrations(t, 2)});
     },
     [](bool) { return kObjects; }},
    {"QnStringArray",
     {&kStringArray},
     [](const VersionThreshold &t) {
         // The comparison is looked up before the version is known, so the same service is
         // expected on old and extended hosts. It is required here, whereas QnAVLTree registers
         // without one.
         return Concat({kStrings, {"StringStrCompare"}, kVersion, Registrations(t, 1)});
     },
     [](bool) {
         return Concat({kStrings, {"StringStrCompare"}});
     }},
    // "VariantEqual" serves only registered classes, so it is asked for after the gate.
    {"QnObjectCollection",
     {&kObjectCollection, &kObjectDictionary, &kVariantCollection},
     [](const VersionThreshold &t) {
         // A supported host is asked for nine names: two for objects, two for strings, the
         // version, "VariantEqual" and three registrations. One below the gate is asked for five.
         // Names on both sides of the choice gives it a single type, which bare braces would not.
         return Concat(
             {kObjects, kStrings, kVersion, t.supported ? Names{"VariantEqual"} : Names{}, Registrations(t, 3)});
     },
     [](bool) {
         return Concat({kObjects, kStrings});
     }},
    // The string comparison is chosen by version, so the version comes first.
    {"QnAVLTree",
     {&kAVLTree},
     [](const VersionThreshold &t) {
         // With the version known, an extended host is asked for two names to reach StrComp and
         // the others for one, so the sequence has nine entries or eight; below the gate it has
         // seven, without the registration. Of these just the object services are required, which
         // leaves strings, comparison and "variantToString" to the optional test.
         return Concat({kVersion,
                        kObjects,
                        kStrings,
                        t.extended ? Names{"REALLoadGlobalMethod", kStrComp} : Names{"StringStrCompare"},
                        {"variantToString"},
                        Registrations(t, 1)});
     },
     [](bool) { return kObjects; }},
    {"QnObjectSet",
     {&kObjectSet},
     [](const VersionThreshold &t) {
         // The string pair is asked for but not required: the optional test withholds
         // "REALLockString" and "REALUnlockString" one at a time and still expects ObjectSet.
         return Concat({kObjects, kStrings, kVersion, Registrations(t, 1)});
     },
     [](bool) { return kObjects; }},
    {"QnBitVector",
     {&kBitArray},
     [](const VersionThreshold &t) {
         // The one service besides the protocol is optional, so the required list is empty, the
         // loop over it has no rounds and the required test checks nothing for this module.
         return Concat({{"REALBuildString"}, kVersion, Registrations(t, 1)});
     },
     [](bool) { return Names{}; }},  // GetBytes returns nil without "REALBuildString"
    {"QnQueueStack",
     {&kObjectStack, &kVariantStack, &kObjectQueue, &kVariantQueue},
     [](const VersionThreshold &t) {
         return Concat({kObjects, kVersion, Registrations(t, 4)});
     },
     [](bool) { return kObjects; }},
    {"QnStringTokenizerArray",
     {&kStringTokenizerArray},
     [](const VersionThreshold &t) {
         // The string functions follow the version because their names depend on it. They are
         // chosen by extended alone, so a host below the gate is still expected to be asked for
         // the three StringDBCS names, although no registration follows.
         return Concat({kStrings, kVersion, StringFunctions(t.extended, false), Registrations(t, 1)});
     },
     [](bool extended) {
         return Concat({kStrings, extended ? kFrameworkStrings : kDbcsStrings});
     }},
    {"QnStringTokenizerList",
     {&kStringTokenizerList},
     [](const VersionThreshold &t) {
         // The sequence of QnStringTokenizerArray plus the two-parameter cut. When the modules are
         // macOS bundles, the first test sets supported before calling this, so the registration
         // is expected below the gate as well; elsewhere Registrations adds nothing there.
         return Concat({kStrings, kVersion, StringFunctions(t.extended, true), Registrations(t, 1)});
     },
     [](bool extended) {
         return Concat({kStrings, StringFunctions(extended, true)});
     },
     true},
    {"QnMSTList",
     {&kStringMultiTokenizerList},
     [](const VersionThreshold &t) {
         // The sequence begins with the version, unlike that of the other two tokenizers, though
         // the choice that depends on it comes last before the registration. This is also the
         // tokenizer that asks for the object services; its constructor takes an object, delims as
         // IStringIterator.
         return Concat({kVersion, kStrings, kObjects, StringFunctions(t.extended, true), Registrations(t, 1)});
     },
     [](bool extended) {
         // The order differs from that in lookups, which does not matter: required is walked name
         // by name and searched with Contains, not compared as a sequence.
         return Concat({kStrings, kObjects, StringFunctions(extended, true)});
     }},
};

class RegistrationTest : public HostTest {};

TEST_F(RegistrationTest, EveryModuleRegistersItsClassesAtEveryVersionThreshold) {
    for (const ModuleExpectation &m : kModules) {
        // A copy, not a reference: supported may be overwritten below, and that must not reach the
        // shared table, which the belowGate line and the optional test still read.
        for (VersionThreshold t : kVersionThresholds) {
            SCOPED_TRACE(std::string(m.module) + " at host version " + std::to_string(t.version));
            // Has to precede the uses of t: m.lookups(t) then expects the registration, and the
            // test does not take the early way out for unsupported hosts.
            if (m.everyVersionOnMacOS && ModulesAreMacOSBundles()) t.supported = true;
            Host &h = MakeHost(t.version, {"QnInterfaces", m.module});
            // An extra, missing or moved lookup fails here. For QnObjectArray on a supported host
            // the log reads "RegisterPluginVersion", "REALUnlockObject", "REALLockObject",
            // "REALGetRBVersion", then "PluginRegisterClass" twice.
            EXPECT_EQ(h.lookupsOf(m.module), Concat({{"RegisterPluginVersion"}, m.lookups(t)}));
            // Index 0 is QnInterfaces, by the load order given to MakeHost.
            const qnhost::ModuleInfo &info = h.modules().at(1);
            if (!t.supported) {
                EXPECT_TRUE(info.classes.empty());
                continue;
            }
            // ASSERT because the loop indexes both lists; with a shorter one it would read past
            // the end. A failure leaves the whole test, so modules later in the table go unchecked
            // in that run.
            ASSERT_EQ(info.classes.size(), m.classes.size());
            for (size_t i = 0; i < m.classes.size(); ++i) {
                EXPECT_STREQ(info.classes[i]->name, m.classes[i]->name) << "registration order";
                ExpectRegistered(h, *m.classes[i], t.extended);
            }
            // Below the gate the interfaces are not registered, so the macOS tokenizer list
            // declares one that is missing: what a real host of that age would see too.
            const bool belowGate = !kVersionThresholds[0].supported && t.version == kVersionThresholds[0].version;
            // After the continue above, belowGate can be true only where supported was
            // overwritten, that is for QnStringTokenizerList on macOS. The expected message then
            // reads "QnStringTokenizerList: class StringTokenizerList declares IStringIterator,
            // which no loaded module registered"; otherwise the list of complaints must be empty.
            // The flag comes from the table because the one in t has been changed.
            EXPECT_EQ(h.check(), belowGate ? Names{std::string(m.module) + ": class " + m.classes[0]->name +
                                                   " declares IStringIterator, which no loaded module registered"}
                                           : Names{});
        }
        // The host references taken in the inner loop are out of scope by now, so the hosts of one
        // module can go before the next module starts.
        ReleaseHosts();
    }
}

// A module that lacks a service it calls unconditionally registers nothing, so no
// instance can ever call through the empty slot; it still asks for everything else.
TEST_F(RegistrationTest, WithoutARequiredServiceAModuleRegistersNothing) {
    for (const ModuleExpectation &m : kModules) {
        for (double version : {kVersionOldest, kVersionCurrent}) {
            // The plain comparison fits the two versions used here. It is no general test for
            // extended, since version 100 counts as extended while being below 2010.04.
            for (const std::string &service : m.required(version >= kVersionExtended)) {
                SCOPED_TRACE(std::string(m.module) + " at " + std::to_string(version) + " without " + service);
                HostOptions options;
                options.version = version;
                // One name at a time: withholding the whole list at once would let a module pass
                // that checks for a single one of them.
                options.withheld = {service};
                Host &h = MakeHost({"QnInterfaces", m.module}, options);
                EXPECT_TRUE(h.modules().at(1).classes.empty());
                for (const ClassExpectation *c : m.classes) EXPECT_EQ(h.findClass(c->name), nullptr);
            }
        }
        ReleaseHosts();
    }
}

// Every other service a module asks for while loading can be missing: the module still
// registers all its classes, and the class notes say what each then does without it.
TEST_F(RegistrationTest, WithoutAnOptionalServiceAModuleStillRegisters) {
    // These are not services that a class uses but steps of loading itself. A full class count
    // cannot be expected without the version lookup or the registration, so they are kept out of
    // the trial.
    const Names protocol = {"RegisterPluginVersion", "REALGetRBVersion", "PluginRegisterClass"};
    for (const ModuleExpectation &m : kModules) {
        // Picked by position, so the table needs at least eight entries, and a new one in the
        // middle shifts the choice. Both must be supported hosts, or the class count expected
        // below would be wrong.
        for (const VersionThreshold &t : {kVersionThresholds[1], kVersionThresholds[7]}) {
            const Names required = m.required(t.extended);
            // What remains after the two filters is "VariantEqual" for QnObjectCollection; the
            // string pair, the comparison and "variantToString" for QnAVLTree; the string pair for
            // QnObjectSet; and "REALBuildString" for QnBitVector. The other modules have nothing
            // left, so they pass through without a host being made.
            for (const std::string &service : m.lookups(t)) {
                if (Contains(protocol, service) || Contains(required, service)) continue;
                SCOPED_TRACE(std::string(m.module) + " at " + std::to_string(t.version) + " without " + service);
                HostOptions options;
                options.version = t.version;
                options.withheld = {service};
                Host &h = MakeHost({"QnInterfaces", m.module}, options);
                // The count is enough here, since names, order and records are compared in the
                // first test with the services present.
                EXPECT_EQ(h.modules().at(1).classes.size(), m.classes.size());
            }
        }
        ReleaseHosts();
    }
}

}  // namespace
}  // namespace qntest
