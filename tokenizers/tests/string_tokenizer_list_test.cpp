// StringTokenizerList: the lazy split at one delimiter, peeking, skipping, restarting.
#include "tokenizers_fixture.h"

namespace qntest {
namespace {

using Names = std::vector<std::string>;

// Checks a tokenizer that holds its source and delimiter and moves through the tokens on request.
// Each test loads the module into a host through Load(), creates the object by its constructor
// signature and drives it by method signature, so the declared names and types are tested along
// with the behaviour. A token may be empty, so the tests tell the end by HasMoreTokens, HasNext or
// a nil string, not by empty text.
class StringTokenizerListTest : public HostTest {
protected:
    Host &Load(double version = kVersionCurrent) { return MakeHost(version, {"QnInterfaces", kListModule}); }
};

TEST_F(StringTokenizerListTest, EmptyLastTokenKeepsTheInstanceReading) {
    Host &h = Load();
    Obj tok = h.create(kListClass, kStringCtor, "a,", ",");
    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "a");
    EXPECT_TRUE(h.property<bool>(tok, "HasMoreTokens"));
    EXPECT_TRUE(h.call<bool>(tok, kHasNext));
    // What follows the last comma is empty but still a token, so it must come back as a real empty
    // string. Nil is kept for a tokenizer that has run out.
    Str last = h.call<Str>(tok, kNextToken);
    EXPECT_FALSE(last.isNil());
    EXPECT_EQ(last.text(), "");
    EXPECT_FALSE(h.property<bool>(tok, "HasMoreTokens"));
}

TEST_F(StringTokenizerListTest, PeekGivesTheNextTokenWithoutMoving) {
    Host &h = Load();
    Obj tok = h.create(kListClass, kStringCtor, "a,b", ",");
    EXPECT_EQ(h.call<Str>(tok, kPeekNext).text(), "a");
    EXPECT_EQ(h.call<Str>(tok, kPeekNext).text(), "a");
    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "a");
    EXPECT_EQ(h.call<Str>(tok, kPeekNext).text(), "b");  // the rest, no delimiter left
    EXPECT_TRUE(h.call<bool>(tok, kHasNext));
    EXPECT_EQ(h.call<Str>(tok, kGetNext).text(), "b");
    EXPECT_TRUE(h.call<Str>(tok, kPeekNext).isNil());
}

TEST_F(StringTokenizerListTest, SkipsUpToTheEnd) {
    struct Case {
        const char *source;
        int32_t count;
        Names rest;
    };
    // A count of zero or less skips nothing, and one beyond the end stops there: from "a,b,c", 2
    // leaves "c" and 3 leaves nothing. INT32_MIN has no positive counterpart, so code that negated
    // the count would overflow on it.
    const Case cases[] = {
        {"a,b,c", 2, {"c"}},
        {"a,b,c", 3, {}},
        {"a,b", 10, {}},
        {"a,b,c", 0, {"a", "b", "c"}},
        {"a,b,c", -3, {"a", "b", "c"}},
        {"a,b,c", INT32_MIN, {"a", "b", "c"}},
        {"a,", 1, {""}},
    };
    Host &h = Load();
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + std::string(c.source) + "' skipping " + std::to_string(c.count));
        Obj tok = h.create(kListClass, kStringCtor, c.source, ",");
        h.call(tok, kSkipTokens, c.count);
        EXPECT_EQ(DrainWith(h, tok, kNextToken, true), c.rest);
    }
}

TEST_F(StringTokenizerListTest, MoveFirstRestartsFromTheMiddleAndTheEnd) {
    Host &h = Load();
    Obj tok = h.create(kListClass, kStringCtor, "a,b,c", ",");
    h.call<Str>(tok, kNextToken);
    h.call(tok, kMoveFirst);
    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "a");
    h.call(tok, kSkipTokens, 5);
    EXPECT_FALSE(h.property<bool>(tok, "HasMoreTokens"));
    h.call(tok, kMoveFirst);
    EXPECT_EQ(DrainWith(h, tok, kNextToken, true), (Names{"a", "b", "c"}));

    // An empty delimiter yields no tokens, and restarting must not turn the source into one.
    Obj none = h.create(kListClass, kStringCtor, "a,b", "");
    h.call(none, kMoveFirst);
    EXPECT_FALSE(h.property<bool>(none, "HasMoreTokens"));
}

TEST_F(StringTokenizerListTest, HoldsSourceAndDelimiterUntilDestroyedAndOnReconstruction) {
    Host &h = Load();
    Str source = h.str("p-q"), delim = h.str("-"), other = h.str("u v");
    Obj tok = h.create(kListClass, kStringCtor, source, delim);
    // One reference is the test's own variable, the other the tokenizer's.
    EXPECT_EQ(h.refs(source), 2);
    EXPECT_EQ(h.refs(delim), 2);
    h.call(tok, kSkipTokens, 1);
    // Running the constructor on a live object replaces both strings, so the old pair must fall
    // back to the test's own references.
    h.call(tok, kStringCtor, other, " ");
    EXPECT_EQ(h.refs(source), 1);
    EXPECT_EQ(h.refs(delim), 1);
    EXPECT_EQ(h.refs(other), 2);
    EXPECT_EQ(DrainWith(h, tok, kNextToken, true), (Names{"u", "v"}));
    Str space = h.str(" ");
    // The delimiter is now a string the test holds too, so its handle can be looked for among the
    // releases.
    h.call(tok, kStringCtor, other, space);
    h.recordReleases(true);
    tok.reset();
    h.recordReleases(false);
    ASSERT_EQ(h.releases().size(), 2u);  // the source first, then the delimiter
    EXPECT_EQ(h.releases()[0].handle, other.get());
    EXPECT_EQ(h.releases()[1].handle, space.get());
    EXPECT_EQ(h.refs(other), 1);
    EXPECT_EQ(h.refs(space), 1);
}

}  // namespace
}  // namespace qntest
