// Loading the tokenizer modules: the version gate, method counts, which string function
// set each module asks for, and what a module does when a function it needs is missing.
#include "tokenizers_fixture.h"

#include <algorithm>

namespace qntest {
namespace {

using Names = std::vector<std::string>;

class TokenizerLoadTest : public HostTest {};

const char *const kLenDecl = "Len(str as String) as Integer";
const char *const kInStrDecl = "InStr(start as Integer,source as String,find as String) as Integer";
const char *const kMid3Decl = "Mid(source as String,start as Integer,length as Integer) as String";
const char *const kMid2Decl = "Mid(source as String,start as Integer) as String";

bool Contains(const Names &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(TokenizerLoadTest, RegistersClassesWithTheirCountsAtEveryVersionThreshold) {
    struct Case {
        double version;
        bool registered;
        uint32_t arrayMethods;  // the two lists have 7 everywhere
    };
    const Case cases[] = {
        {kVersionTooOld, false, 0},
        {kVersionOldest, true, 6},
        {kVersionJustBeforeExtended, true, 6},
        {kVersionExtended, true, 7},
        {kVersion9999, true, 6},
        {kVersion100, true, 7},
        {kVersion10001, true, 6},
        {kVersionCurrent, true, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("host version " + std::to_string(c.version));
        Host &h = MakeHost(c.version, {"QnInterfaces", kArrayModule, kListModule, kMultiModule});
        const struct {
            const char *name;
            uint32_t methods;
            const char *property;
        } expected[] = {
            {kArrayClass, c.arrayMethods, "TokenCount"},
            {kListClass, 7, "HasMoreTokens"},
            {kMultiClass, 7, "HasMoreTokens"},
        };
        for (const auto &e : expected) {
            SCOPED_TRACE(e.name);
            const REALclassDefinition *def = h.findClass(e.name);
            if (!c.registered) {
                EXPECT_EQ(def, nullptr);
                continue;
            }
            ASSERT_NE(def, nullptr);
            EXPECT_EQ(def->methodCount, e.methods);
            EXPECT_EQ(def->mFlags & REALconsoleSafe, REALconsoleSafe);
            EXPECT_STREQ(def->interfaces, "IStringIterator");
            ASSERT_EQ(def->propertyCount, 1u);
            EXPECT_STREQ(def->properties[0].name, e.property);
            EXPECT_EQ(def->constructor, nullptr);
            EXPECT_NE(def->destructor, nullptr);
        }
        EXPECT_EQ(h.check(), Names{});
    }
}

// The records the host keeps, field by field: declarations in table order, flags,
// shared entries, and nothing in the words that stay zero.
TEST_F(TokenizerLoadTest, TablesHoldTheirRecordsInOrder) {
    struct Expected {
        const char *className;
        const char *property;
        const char *propertyType;
        Names declarations;          // the whole table, extended methods last
        std::pair<int, int> shared;  // two records with one entry
    };
    const Expected classes[] = {
        {kArrayClass, "TokenCount", "Integer",
         {kStringCtor, kTokenAt, kHasNext, kGetNext, kMoveFirst, kPeekNext, kSubscript},
         {1, 6}},
        {kListClass, "HasMoreTokens", "Boolean",
         {kStringCtor, kNextToken, kSkipTokens, kHasNext, kGetNext, kMoveFirst, kPeekNext},
         {1, 4}},
        {kMultiClass, "HasMoreTokens", "Boolean",
         {kMultiCtor, kNextToken, kSkipTokens, kHasNext, kGetNext, kMoveFirst, kPeekNext},
         {1, 4}},
    };
    Host &h = MakeHost(kVersionCurrent, {"QnInterfaces", kArrayModule, kListModule, kMultiModule});
    for (const Expected &e : classes) {
        SCOPED_TRACE(e.className);
        const REALclassDefinition *def = h.findClass(e.className);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->version, 11u);
        EXPECT_EQ(def->superName, nullptr);
        EXPECT_EQ(def->mFlags, REALconsoleSafe);
        EXPECT_EQ(def->constants, nullptr);
        EXPECT_EQ(def->constantCount, 0u);
        ASSERT_EQ(def->methodCount, e.declarations.size());
        for (size_t i = 0; i < e.declarations.size(); ++i) {
            SCOPED_TRACE("method " + std::to_string(i));
            const REALmethodDefinition &m = def->methods[i];
            EXPECT_STREQ(m.declaration, e.declarations[i].c_str());
            EXPECT_NE(m.function, nullptr);
            EXPECT_EQ(m.setterFunction, nullptr);
            EXPECT_EQ(m.mFlags, REALconsoleSafe);
            EXPECT_EQ(m.reserved1, 0u);
            EXPECT_EQ(m.reserved2, 0u);
        }
        EXPECT_EQ(def->methods[e.shared.first].function, def->methods[e.shared.second].function);
        const REALproperty &p = def->properties[0];
        EXPECT_EQ(p.group, nullptr);
        EXPECT_STREQ(p.name, e.property);
        EXPECT_STREQ(p.type, e.propertyType);
        EXPECT_EQ(p.flags, REALconsoleSafe);
        EXPECT_NE(p.getter, nullptr);
        EXPECT_EQ(p.setter, nullptr);
        EXPECT_EQ(p.param, 0);
        EXPECT_EQ(p.reserved1, 0u);
        EXPECT_EQ(p.reserved2, 0u);
    }
}

TEST_F(TokenizerLoadTest, SubscriptIsTokenAtOnExtendedHosts) {
    Host &h = MakeHost(kVersionExtended, {"QnInterfaces", kArrayModule});
    Obj tok = h.create(kArrayClass, kStringCtor, "x,y", ",");
    EXPECT_EQ(h.call<Str>(tok, kSubscript, 1).text(), "x");
    EXPECT_EQ(h.call<Str>(tok, kSubscript, 2).text(), "y");
    EXPECT_TRUE(h.call<Str>(tok, kSubscript, 0).isNil());
    EXPECT_TRUE(h.call<Str>(tok, kSubscript, 3).isNil());
}

// Every service each module asks for while loading, in order.
TEST_F(TokenizerLoadTest, AsksForOneStringFunctionSetByVersion) {
    const Names dbcs3 = {"StringDBCSLen", "StringDBCSInStr", "StringDBCSMid3"};
    const Names framework3 = {"REALLoadGlobalMethod", kLenDecl, kInStrDecl, kMid3Decl};
    auto concat = [](std::initializer_list<Names> parts) {
        Names all;
        for (const Names &p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Names start = {"RegisterPluginVersion"};
    const Names strings = {"REALLockString", "REALUnlockString"};
    const Names objects = {"REALUnlockObject", "REALLockObject"};
    const Names version = {"REALGetRBVersion"};
    const Names reg = {"PluginRegisterClass"};
    struct Case {
        double version;
        const char *module;
        Names expected;
    };
    const Case cases[] = {
        {kVersionOldest, kArrayModule, concat({start, strings, version, dbcs3, reg})},
        {kVersionCurrent, kArrayModule, concat({start, strings, version, framework3, reg})},
        {kVersionOldest, kListModule, concat({start, strings, version, dbcs3, {"StringDBCSMid2"}, reg})},
        {kVersionCurrent, kListModule, concat({start, strings, version, framework3, {kMid2Decl}, reg})},
        {kVersionOldest, kMultiModule, concat({start, version, strings, objects, dbcs3, {"StringDBCSMid2"}, reg})},
        {kVersionCurrent, kMultiModule,
         concat({start, version, strings, objects, framework3, {kMid2Decl}, reg})},
        // The slots are filled even when the gate then registers nothing.
        {kVersionTooOld, kListModule, concat({start, strings, version, dbcs3, {"StringDBCSMid2"}})},
        {kVersionJustBeforeExtended, kArrayModule, concat({start, strings, version, dbcs3, reg})},
        {kVersionExtended, kArrayModule, concat({start, strings, version, framework3, reg})},
        {99.5, kMultiModule, concat({start, version, strings, objects, dbcs3, {"StringDBCSMid2"}, reg})},
        {kVersion100, kMultiModule, concat({start, version, strings, objects, framework3, {kMid2Decl}, reg})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.module) + " at " + std::to_string(c.version));
        Host &h = MakeHost(c.version, {c.module});
        EXPECT_EQ(h.lookupsOf(c.module), c.expected);
    }
}

// The same split through either set: each set's own counters move, the other's never.
TEST_F(TokenizerLoadTest, CallsOnlyTheChosenStringFunctions) {
    for (double version : kStringSetVersions) {
        SCOPED_TRACE("host version " + std::to_string(version));
        Host &h = MakeHost(version, {"QnInterfaces", kArrayModule, kListModule, kMultiModule});
        auto delims = MakeSource(h, {",", ";"});
        Obj iterator = MakeIterator(h, delims);
        Obj array = h.create(kArrayClass, kStringCtor, "a,b;c", ",");
        Obj list = h.create(kListClass, kStringCtor, "a,b;c", ",");
        Obj multi = h.create(kMultiClass, kMultiCtor, "a,b;c", iterator);
        EXPECT_EQ(h.call<Str>(array, kTokenAt, 2).text(), "b;c");
        EXPECT_EQ(DrainWith(h, list, kNextToken, true), (Names{"a", "b;c"}));
        EXPECT_EQ(DrainWith(h, multi, kNextToken, true), (Names{"a", "b", "c"}));

        bool framework = version >= kVersionExtended;
        for (const char *name : {"Len", "InStr", "Mid"}) {
            EXPECT_EQ(h.callCount(name) > 0, framework) << name;
        }
        for (const char *name : {"StringDBCSLen", "StringDBCSInStr", "StringDBCSMid3", "StringDBCSMid2"}) {
            EXPECT_EQ(h.callCount(name) > 0, !framework) << name;
        }
    }
}

// A module that lacks a function it needs registers nothing, so no instance can ever
// call through an empty slot, and it does not turn to the other set instead.
TEST_F(TokenizerLoadTest, MissingStringFunctionLeavesTheClassUnregistered) {
    struct Case {
        double version;
        const char *module;
        const char *className;
        const char *withheld;
        bool registered;
    };
    const Case cases[] = {
        {kVersionOldest, kArrayModule, kArrayClass, "StringDBCSMid3", false},
        {kVersionOldest, kArrayModule, kArrayClass, "StringDBCSMid2", true},  // never needed
        {kVersionCurrent, kArrayModule, kArrayClass, kMid2Decl, true},        // never needed
        {kVersionCurrent, kArrayModule, kArrayClass, kInStrDecl, false},
        {kVersionOldest, kListModule, kListClass, "StringDBCSMid2", false},
        {kVersionCurrent, kListModule, kListClass, kMid2Decl, false},
        {kVersionCurrent, kListModule, kListClass, "REALLoadGlobalMethod", false},
        {kVersionCurrent, kListModule, kListClass, "StringDBCSLen", true},  // the other set
        {kVersionOldest, kListModule, kListClass, kLenDecl, true},          // the other set
        {kVersionOldest, kMultiModule, kMultiClass, "REALUnlockString", false},
        {kVersionCurrent, kMultiModule, kMultiClass, "REALLockObject", false},
        {kVersionCurrent, kMultiModule, kMultiClass, "StringDBCSInStr", true},
        {kVersionOldest, kMultiModule, kMultiClass, "StringDBCSLen", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.module) + " at " + std::to_string(c.version) + " without " + c.withheld);
        HostOptions options;
        options.version = c.version;
        options.withheld = {c.withheld};
        Host &h = MakeHost({"QnInterfaces", c.module}, options);
        EXPECT_EQ(h.findClass(c.className) != nullptr, c.registered);
        Names asked = h.lookupsOf(c.module);
        bool askedFramework = Contains(asked, "REALLoadGlobalMethod");
        bool askedDbcs = Contains(asked, "StringDBCSLen");
        EXPECT_EQ(askedFramework, c.version >= kVersionExtended);
        EXPECT_NE(askedFramework, askedDbcs);
    }
}

}  // namespace
}  // namespace qntest
