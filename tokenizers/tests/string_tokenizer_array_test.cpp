// StringTokenizerArray: the eager split, numbered access and the iterator cursor.
#include "tokenizers_fixture.h"

namespace qntest {
namespace {

using Names = std::vector<std::string>;

class StringTokenizerArrayTest : public HostTest {
protected:
    Host &Load(double version = kVersionCurrent) { return MakeHost(version, {"QnInterfaces", kArrayModule}); }
};

TEST_F(StringTokenizerArrayTest, IteratorCursorWalksPeeksAndRestarts) {
    Host &h = Load();
    Obj tok = h.create(kArrayClass, kStringCtor, "a,b", ",");
    EXPECT_EQ(h.call<Str>(tok, kPeekNext).text(), "a");
    EXPECT_EQ(h.call<Str>(tok, kGetNext).text(), "a");
    EXPECT_EQ(h.call<Str>(tok, kPeekNext).text(), "b");
    EXPECT_EQ(h.call<Str>(tok, kTokenAt, 1).text(), "a");  // random access leaves the cursor
    EXPECT_EQ(h.call<Str>(tok, kGetNext).text(), "b");
    EXPECT_FALSE(h.call<bool>(tok, kHasNext));
    EXPECT_TRUE(h.call<Str>(tok, kGetNext).isNil());
    EXPECT_TRUE(h.call<Str>(tok, kPeekNext).isNil());
    EXPECT_FALSE(h.call<bool>(tok, kHasNext));
    h.call(tok, kMoveFirst);
    EXPECT_TRUE(h.call<bool>(tok, kHasNext));
    EXPECT_EQ(h.call<Str>(tok, kGetNext).text(), "a");

    Obj none = h.create(kArrayClass, kStringCtor, "a,b", "");
    EXPECT_FALSE(h.call<bool>(none, kHasNext));
    EXPECT_TRUE(h.call<Str>(none, kGetNext).isNil());
    EXPECT_TRUE(h.call<Str>(none, kPeekNext).isNil());
}

// The split only measures and searches; a token's text is cut from the source each time
// it is asked for, and nowhere else.
TEST_F(StringTokenizerArrayTest, CutsTokenTextOnlyWhenAskedFor) {
    for (double version : kStringSetVersions) {
        SCOPED_TRACE("host version " + std::to_string(version));
        Host &h = Load(version);
        bool framework = version >= kVersionExtended;
        const char *len = framework ? "Len" : "StringDBCSLen";
        const char *inStr = framework ? "InStr" : "StringDBCSInStr";
        const char *mid = framework ? "Mid" : "StringDBCSMid3";
        Obj tok = h.create(kArrayClass, kStringCtor, "a,b,c", ",");
        EXPECT_EQ(h.callCount(inStr), 3u);  // one search per token
        EXPECT_EQ(h.callCount(len), 2u);    // the delimiter, and the source for the last token
        EXPECT_EQ(h.callCount(mid), 0u);
        EXPECT_EQ(h.call<Str>(tok, kTokenAt, 2).text(), "b");
        EXPECT_EQ(h.call<Str>(tok, kTokenAt, 2).text(), "b");
        EXPECT_EQ(h.call<Str>(tok, kPeekNext).text(), "a");
        EXPECT_EQ(h.callCount(mid), 3u);
        EXPECT_EQ(h.callCount(inStr), 3u);
    }
}

// Sizes around the 40-entry growth steps of the token table.
TEST_F(StringTokenizerArrayTest, TableGrowsInStepsAcrossThresholds) {
    Host &h = Load();
    for (int tokens : {39, 40, 41, 80, 81, 200}) {
        SCOPED_TRACE(std::to_string(tokens) + " tokens");
        std::string source;
        for (int i = 1; i <= tokens; ++i) source += (i > 1 ? "," : "") + std::to_string(i);
        Obj tok = h.create(kArrayClass, kStringCtor, source, ",");
        ASSERT_EQ(h.property<int32_t>(tok, "TokenCount"), tokens);
        for (int n : {1, 40, 41, tokens}) {
            if (n <= tokens) {
                EXPECT_EQ(h.call<Str>(tok, kTokenAt, n).text(), std::to_string(n));
            }
        }
        EXPECT_TRUE(h.call<Str>(tok, kTokenAt, tokens + 1).isNil());
    }
}

// Allocation n of a split fails: the tokens found before it stay, and the split ends.
TEST_F(StringTokenizerArrayTest, OutOfMemoryKeepsTheTokensFoundSoFar) {
    struct Case {
        int64_t allowed;  // module allocations that succeed
        int32_t tokens;
    };
    // Allocations: the initial one-entry table, then one per 40 tokens.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 40}, {3, 80}, {4, 85}};
    Host &h = Load();
    std::string source;
    for (int i = 1; i <= 85; ++i) source += (i > 1 ? ";" : "") + std::to_string(i);
    Str src = h.str(source);
    for (const Case &c : cases) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(c.allowed));
        h.failAllocationsAfter(c.allowed);
        Obj tok = h.create(kArrayClass, kStringCtor, src, ";");
        h.failAllocationsAfter(-1);
        ASSERT_EQ(h.property<int32_t>(tok, "TokenCount"), c.tokens);
        if (c.tokens > 0) {
            EXPECT_EQ(h.call<Str>(tok, kTokenAt, c.tokens).text(), std::to_string(c.tokens));
        }
        EXPECT_TRUE(h.call<Str>(tok, kTokenAt, c.tokens + 1).isNil());
        EXPECT_EQ(DrainWith(h, tok, kGetNext, false).size(), static_cast<size_t>(c.tokens));
        EXPECT_EQ(h.refs(src), 2);  // the instance's reference, whatever the split did
    }
}

// Source and delimiter are held from construction to destruction and given back in
// that order; every token handed out carries its own reference (the fixture's leak
// check catches any extra).
TEST_F(StringTokenizerArrayTest, HoldsSourceAndDelimiterUntilDestroyed) {
    Host &h = Load();
    Str source = h.str("p-q-r"), delim = h.str("-");
    Obj tok = h.create(kArrayClass, kStringCtor, source, delim);
    EXPECT_EQ(h.refs(source), 2);
    EXPECT_EQ(h.refs(delim), 2);
    Str token = h.call<Str>(tok, kTokenAt, 2);
    EXPECT_EQ(h.refs(token), 1);
    h.recordReleases(true);
    tok.reset();
    h.recordReleases(false);
    ASSERT_EQ(h.releases().size(), 2u);
    EXPECT_EQ(h.releases()[0].handle, source.get());
    EXPECT_EQ(h.releases()[1].handle, delim.get());
    EXPECT_EQ(h.refs(source), 1);
    EXPECT_EQ(h.refs(delim), 1);
    EXPECT_EQ(token.text(), "q");
}

// A second Constructor call replaces what the first one set up and releases it.
TEST_F(StringTokenizerArrayTest, ConstructingAgainReplacesTheSplit) {
    Host &h = Load();
    Str first = h.str("a,b,c"), second = h.str("x;y");
    Obj tok = h.create(kArrayClass, kStringCtor, first, ",");
    h.call<Str>(tok, kGetNext);
    h.call(tok, kStringCtor, second, ";");
    EXPECT_EQ(h.refs(first), 1);
    EXPECT_EQ(h.refs(second), 2);
    EXPECT_EQ(h.property<int32_t>(tok, "TokenCount"), 2);
    EXPECT_EQ(DrainWith(h, tok, kGetNext, false), (Names{"x", "y"}));
    // The same strings again: nothing is freed on the way.
    h.call(tok, kStringCtor, second, ";");
    EXPECT_EQ(h.refs(second), 2);
    EXPECT_EQ(h.call<Str>(tok, kTokenAt, 2).text(), "y");
}

}  // namespace
}  // namespace qntest
