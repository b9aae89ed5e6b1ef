// Loading the tokenizer modules: which string function set each module calls, and what a
// module does when a function it needs is missing. The lookups in order and the records
// at every version threshold are checked with every module's in tests/registration_test.cpp.
#include "tokenizers_fixture.h"

#include <algorithm>

namespace qntest {
namespace {

using Names = std::vector<std::string>;

class TokenizerLoadTest : public HostTest {};

const char *const kLenDecl = "Len(str as String) as Integer";
const char *const kInStrDecl = "InStr(start as Integer,source as String,find as String) as Integer";
const char *const kMid2Decl = "Mid(source as String,start as Integer) as String";

bool Contains(const Names &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(TokenizerLoadTest, SubscriptIsTokenAtOnExtendedHosts) {
    Host &h = MakeHost(kVersionExtended, {"QnInterfaces", kArrayModule});
    Obj tok = h.create(kArrayClass, kStringCtor, "x,y", ",");
    EXPECT_EQ(h.call<Str>(tok, kSubscript, 1).text(), "x");
    EXPECT_EQ(h.call<Str>(tok, kSubscript, 2).text(), "y");
    EXPECT_TRUE(h.call<Str>(tok, kSubscript, 0).isNil());
    EXPECT_TRUE(h.call<Str>(tok, kSubscript, 3).isNil());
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
