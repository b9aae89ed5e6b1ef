// The interfaces module on hosts around every version threshold.
#include "registration.h"

#include <string>
#include <vector>

namespace qntest {
namespace {

// Loads QnInterfaces into emulated hosts and reads back the interface definitions each host
// recorded. MakeHost sets a host up with a version or with some services withheld, and
// RegisteredNames or findInterface then show what the module registered there. This list is the
// expected order, so a module that registers the same interfaces in another order fails. Method
// counts follow the host version, while the names and their order are the same on every supported
// version tested.
const std::vector<std::string> kRegistrationOrder = {"IStringIterator", "IIterator",     "IArray",
                                                     "IArrayReader",    "IComparer",     "IVariantComparer",
                                                     "IVariantAddable", "IObjectAddable"};

class InterfacesTest : public HostTest {};

// Flattens the definitions module by module in the order the host holds them, so comparing the
// result with a list checks order and duplicates as well as presence. A host with no registrations
// gives an empty list.
std::vector<std::string> RegisteredNames(const Host &h) {
    std::vector<std::string> names;
    for (const auto &m : h.modules()) {
        for (const REALinterfaceDefinition *i : m.interfaces) names.push_back(i->name);
    }
    return names;
}

TEST_F(InterfacesTest, CountsFollowTheHostVersion) {
    for (const VersionThreshold &t : kVersionThresholds) {
        SCOPED_TRACE("host version " + std::to_string(t.version));
        // An extended host gets three more IArray methods (8 + 3 = 11) and one more IArrayReader
        // method (2 + 1 = 3); the other interfaces keep their counts.
        const uint32_t array = t.extended ? 11 : 8, reader = t.extended ? 3 : 2;
        Host &h = MakeHost(t.version, {"QnInterfaces"});
        if (!t.supported) {
            EXPECT_TRUE(RegisteredNames(h).empty());
            // The lookups below dereference what findInterface returns, which is null for an
            // interface that was not registered, so an unsupported host must stop here.
            continue;
        }
        EXPECT_EQ(RegisteredNames(h), kRegistrationOrder);
        EXPECT_EQ(h.findInterface("IArray")->methodCount, array);
        EXPECT_EQ(h.findInterface("IArrayReader")->methodCount, reader);
        for (const char *name : {"IIterator", "IStringIterator"}) EXPECT_EQ(h.findInterface(name)->methodCount, 4u);
        for (const char *name : {"IComparer", "IVariantComparer", "IObjectAddable", "IVariantAddable"}) {
            EXPECT_EQ(h.findInterface(name)->methodCount, 1u) << name;
        }
        const REALinterfaceDefinition *addable = h.findInterface("IObjectAddable");
        EXPECT_STREQ(addable->methods[0].declaration, "Add(item as Object)");
        EXPECT_EQ(addable->methods[0].mFlags, REALconsoleSafe);
        EXPECT_EQ(addable->methods[0].function, nullptr);
        // The version field stays 11 even where the table has only 8 methods, so it does not tell
        // which methods a host received.
        EXPECT_EQ(h.findInterface("IArray")->version, 11u);
        EXPECT_TRUE(h.check().empty());
    }
}

TEST_F(InterfacesTest, ExtendedDeclarationsCloseTheTables) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces"});
    const REALinterfaceDefinition *array = h.findInterface("IArray");
    // Index 7 is the last of the 8 methods every supported host gets and index 10 the last of 11,
    // so the extended ones must follow the others without moving them.
    EXPECT_STREQ(array->methods[7].declaration, "Count() as Integer");
    EXPECT_STREQ(array->methods[10].declaration, "Operator_Redim(newSize as Integer)");
    EXPECT_STREQ(h.findInterface("IArrayReader")->methods[2].declaration,
                 "Operator_Subscript(index as Integer) as Object");
}

TEST_F(InterfacesTest, LooksUpOnlyWhatItNeedsInOrder) {
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces"});
    std::vector<std::string> expected = {"RegisterPluginVersion", "REALGetRBVersion"};
    // One lookup for each of the eight names in kRegistrationOrder. The whole list is compared, so
    // an extra, cached or reordered lookup fails.
    expected.insert(expected.end(), 8, "PluginRegisterInterface");
    EXPECT_EQ(h.lookupsOf("QnInterfaces"), expected);
    EXPECT_EQ(h.modules().front().pluginVersion, 11);
}

TEST_F(InterfacesTest, MissingServicesRegisterNothing) {
    // Each service is withheld alone: lacking either one is enough to leave the host without
    // interfaces.
    for (const char *withheld : {"REALGetRBVersion", "PluginRegisterInterface"}) {
        SCOPED_TRACE(withheld);
        HostOptions options;
        options.withheld = {withheld};
        Host &h = MakeHost({"QnInterfaces"}, options);
        EXPECT_TRUE(RegisteredNames(h).empty());
        EXPECT_EQ(h.findInterface("IArray"), nullptr);
    }
}

TEST_F(InterfacesTest, AHostWithoutTheVersionAnnouncementIsNotCalledThroughNil) {
    HostOptions options;
    options.withheld = {"RegisterPluginVersion"};
    Host &h = MakeHost({"QnInterfaces"}, options);
    // With the service present the host records 11; 0 here shows that no announcement arrived, yet
    // registration still goes ahead.
    EXPECT_EQ(h.modules().front().pluginVersion, 0);
    EXPECT_EQ(RegisteredNames(h), kRegistrationOrder);
}

TEST_F(InterfacesTest, HostsOfDifferentVersionsLiveSideBySide) {
    Host &old = MakeHost(kVersionOldest, {"QnInterfaces"});
    Host &current = MakeHost(kVersionCurrent, {"QnInterfaces"});
    // A second old host after the current one shows whether the extended tables leak into later
    // loads. The counts are read once all three are loaded, so a table shared between hosts and
    // rewritten by a later load would show too.
    Host &again = MakeHost(kVersionOldest, {"QnInterfaces"});
    EXPECT_EQ(old.findInterface("IArray")->methodCount, 8u);
    EXPECT_EQ(current.findInterface("IArray")->methodCount, 11u);
    EXPECT_EQ(again.findInterface("IArray")->methodCount, 8u);
    EXPECT_NE(old.findInterface("IArray"), current.findInterface("IArray"));
}

}  // namespace
}  // namespace qntest
