// StringMultiTokenizerList: splitting at the nearest of several delimiters read from an
// IStringIterator, the delimiter list's life, and the iterator's.
#include "tokenizers_fixture.h"

namespace qntest {
namespace {

using Names = std::vector<std::string>;

class MultiTokenizerTest : public HostTest {
protected:
    Host &Load(double version = kVersionCurrent) { return MakeHost(version, {"QnInterfaces", kMultiModule}); }
};

TEST_F(MultiTokenizerTest, SplitsEveryCaseOfTheTable) {
    struct Case {
        const char *source;
        Names delims;  // in the order the iterator delivers them
        Names tokens;
    };
    const Case cases[] = {
        {"a,b;c", {",", ";"}, {"a", "b", "c"}},
        {"a,;b", {",", ";"}, {"a", "", "b"}},
        {"a;", {";"}, {"a", ""}},
        {";a", {";"}, {"", "a"}},
        {"", {",", ";"}, {""}},
        {"a,b", {}, {}},
        {"a,b", {""}, {}},
        {"a, b", {", ", ","}, {"a", "b"}},
        {"a, b", {",", ", "}, {"a", " b"}},
        {"a<>b", {"<", "<>"}, {"a", ">b"}},
        {"a<>b", {"<>", "<"}, {"a", "b"}},
        {"x,y,z", {",", ","}, {"x", "y", "z"}},
        {"a,b", {"", ","}, {"a", "b"}},
        {nullptr, {",", ";"}, {""}},  // a nil source is the empty string
        // Characters of several bytes: cut at character positions.
        {"\xC3\xA9"
         "b,c\xE2\x82\xAC"
         "d",
         {"\xE2\x82\xAC", ","},
         {"\xC3\xA9"
          "b",
          "c", "d"}},
        {"\xF0\x9F\x98\x80\xC3\xA9\xC3\xA9x", {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}, {"\xF0\x9F\x98\x80", "x"}},
        {"\xF0\x9F\x98\x80\xC3\xA9\xC3\xA9x", {"\xC3\xA9", "\xC3\xA9\xC3\xA9"}, {"\xF0\x9F\x98\x80", "", "x"}},
    };
    for (double version : kStringSetVersions) {
        Host &h = Load(version);
        for (const Case &c : cases) {
            std::string label = "source " + Label(c.source) + " delimiters";
            for (const std::string &d : c.delims) label += " '" + d + "'";
            SCOPED_TRACE(label + " at " + std::to_string(version));
            auto delims = MakeSource(h, c.delims);
            Obj iterator = MakeIterator(h, delims);
            Obj tok = h.create(kMultiClass, kMultiCtor, NilOr(h, c.source), iterator);
            EXPECT_EQ(DrainWith(h, tok, kNextToken, true), c.tokens);
            EXPECT_FALSE(h.call<bool>(tok, kHasNext));
            EXPECT_TRUE(h.call<Str>(tok, kNextToken).isNil());
            EXPECT_TRUE(h.call<Str>(tok, kPeekNext).isNil());
            h.call(tok, kMoveFirst);
            EXPECT_EQ(DrainWith(h, tok, kGetNext, false), c.tokens) << "after MoveFirst, through GetNext";
        }
    }
}

// Each delimiter string is referenced by its record while the record exists: the
// ledger shows which delimiters are still in the list.
TEST_F(MultiTokenizerTest, DropsDelimitersThatNoLongerOccur) {
    Host &h = Load();
    auto delims = MakeSource(h, {",", ";"});
    const Str &comma = delims->items[0];
    const Str &semicolon = delims->items[1];
    Obj iterator = MakeIterator(h, delims);
    Obj tok = h.create(kMultiClass, kMultiCtor, "a,b;c", iterator);
    auto held = [&] { return std::make_pair(h.refs(comma), h.refs(semicolon)); };
    EXPECT_EQ(held(), std::make_pair(2, 2));

    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "a");
    EXPECT_EQ(held(), std::make_pair(2, 2));
    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "b");
    EXPECT_EQ(held(), std::make_pair(1, 2));
    // Peeking passes over a missing delimiter but keeps it.
    EXPECT_EQ(h.call<Str>(tok, kPeekNext).text(), "c");
    EXPECT_EQ(h.call<Str>(tok, kPeekNext).text(), "c");
    EXPECT_EQ(held(), std::make_pair(1, 2));
    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "c");
    EXPECT_EQ(held(), std::make_pair(1, 1));
    EXPECT_FALSE(h.property<bool>(tok, "HasMoreTokens"));

    h.call(tok, kMoveFirst);
    EXPECT_EQ(held(), std::make_pair(2, 2));
    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "a");
    tok.reset();
    EXPECT_EQ(held(), std::make_pair(1, 1));
}

TEST_F(MultiTokenizerTest, RepeatedDelimiterIsStoredPerOccurrence) {
    Host &h = Load();
    Str comma = h.str(",");
    auto delims = std::make_shared<StringSource>();
    delims->items = {comma, Str(), comma, h.str("")};  // nil and "" are skipped
    Obj iterator = MakeIterator(h, delims);
    Obj tok = h.create(kMultiClass, kMultiCtor, "x,y", iterator);
    EXPECT_EQ(h.refs(comma), 3 + 2);  // ours, the source's two, one per record
    EXPECT_EQ(DrainWith(h, tok, kNextToken, true), (Names{"x", "y"}));
    EXPECT_EQ(h.refs(comma), 3);
}

TEST_F(MultiTokenizerTest, SkipsUpToTheEnd) {
    struct Case {
        int32_t count;
        Names rest;
    };
    const Case cases[] = {{2, {"c"}}, {3, {}}, {10, {}}, {0, {"a", "b", "c"}}, {-1, {"a", "b", "c"}}};
    Host &h = Load();
    auto delims = MakeSource(h, {",", ";"});
    Obj iterator = MakeIterator(h, delims);
    for (const Case &c : cases) {
        SCOPED_TRACE("skipping " + std::to_string(c.count));
        Obj tok = h.create(kMultiClass, kMultiCtor, "a,b;c", iterator);
        h.call(tok, kSkipTokens, c.count);
        EXPECT_EQ(DrainWith(h, tok, kNextToken, true), c.rest);
    }
}

// The delimiters are read through the iterator protocol: MoveFirst first, then to the
// end, at construction and again at every MoveFirst, so later changes take effect.
TEST_F(MultiTokenizerTest, ReadsTheIteratorAfreshOnMoveFirst) {
    Host &h = Load();
    auto delims = MakeSource(h, {","});
    Obj iterator = MakeIterator(h, delims);
    delims->cursor = 1;  // a walk already under way is restarted
    Obj tok = h.create(kMultiClass, kMultiCtor, "a,b;c", iterator);
    EXPECT_EQ(delims->moveFirstCalls, 1);
    EXPECT_EQ(delims->cursor, delims->items.size());
    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "a");

    delims->items.push_back(h.str(";"));
    EXPECT_EQ(h.call<Str>(tok, kNextToken).text(), "b;c");  // no effect before MoveFirst
    h.call(tok, kMoveFirst);
    EXPECT_EQ(delims->moveFirstCalls, 2);
    EXPECT_EQ(DrainWith(h, tok, kNextToken, true), (Names{"a", "b", "c"}));

    delims->items.clear();
    h.call(tok, kMoveFirst);
    EXPECT_FALSE(h.property<bool>(tok, "HasMoreTokens"));
    EXPECT_TRUE(h.call<Str>(tok, kNextToken).isNil());
}

// The iterator object is referenced from construction to destruction.
TEST_F(MultiTokenizerTest, HoldsSourceAndIteratorUntilDestroyed) {
    Host &h = Load();
    auto delims = MakeSource(h, {" "});
    Obj iterator = MakeIterator(h, delims);
    Obj other = MakeIterator(h, MakeSource(h, {"-"}));
    Str source = h.str("p q"), second = h.str("r-s");
    Obj tok = h.create(kMultiClass, kMultiCtor, source, iterator);
    EXPECT_EQ(h.refs(iterator), 2);
    EXPECT_EQ(h.refs(source), 2);
    EXPECT_EQ(h.refs(delims->items[0]), 2);
    // Constructing again gives back the first source, iterator and delimiters.
    h.call(tok, kMultiCtor, second, other);
    EXPECT_EQ(h.refs(iterator), 1);
    EXPECT_EQ(h.refs(source), 1);
    EXPECT_EQ(h.refs(delims->items[0]), 1);
    EXPECT_EQ(h.refs(other), 2);
    EXPECT_EQ(DrainWith(h, tok, kNextToken, true), (Names{"r", "s"}));
    tok.reset();
    EXPECT_EQ(h.refs(other), 1);
    EXPECT_EQ(h.refs(second), 1);

    // Destruction gives back the source, then each delimiter first to last, then the
    // iterator.
    auto three = MakeSource(h, {"-", "+", "*"});
    Obj third = MakeIterator(h, three);
    tok = h.create(kMultiClass, kMultiCtor, source, third);
    h.recordReleases(true);
    tok.reset();
    h.recordReleases(false);
    std::vector<const void *> released;
    for (const auto &r : h.releases()) released.push_back(r.handle);
    EXPECT_EQ(released, (std::vector<const void *>{source.get(), three->items[0].get(), three->items[1].get(),
                                                   three->items[2].get(), third.get()}));
}

// Without a usable iterator there are no delimiters: the instance is finished at once,
// and nothing of a partial protocol is called.
TEST_F(MultiTokenizerTest, NilOrIncompleteIteratorLeavesTheInstanceFinished) {
    Host &h = Load();
    Obj nilTok = h.create(kMultiClass, kMultiCtor, "a,b", nullptr);
    auto delims = MakeSource(h, {","});
    Obj partial = MakeIterator(h, delims, /*withMoveFirst=*/false);
    Obj partialTok = h.create(kMultiClass, kMultiCtor, "a,b", partial);
    EXPECT_EQ(delims->getNextCalls, 0);
    for (const Obj *tok : {&nilTok, &partialTok}) {
        EXPECT_FALSE(h.property<bool>(*tok, "HasMoreTokens"));
        EXPECT_FALSE(h.call<bool>(*tok, kHasNext));
        EXPECT_TRUE(h.call<Str>(*tok, kNextToken).isNil());
        EXPECT_TRUE(h.call<Str>(*tok, kPeekNext).isNil());
        h.call(*tok, kSkipTokens, 3);
        h.call(*tok, kMoveFirst);
        EXPECT_FALSE(h.property<bool>(*tok, "HasMoreTokens"));
    }
    EXPECT_EQ(h.refs(partial), 2);
}

// A delimiter record that cannot be allocated: those stored so far are used, the rest
// of the iterator is still read to its end, and every reference is given back.
TEST_F(MultiTokenizerTest, OutOfMemoryKeepsTheDelimitersReadSoFar) {
    struct Case {
        int64_t allowed;
        Names tokens;
    };
    const Case cases[] = {{0, {}}, {1, {"a", "b;c|d"}}, {2, {"a", "b", "c|d"}}, {3, {"a", "b", "c", "d"}}};
    Host &h = Load();
    auto delims = MakeSource(h, {",", ";", "|"});
    Obj iterator = MakeIterator(h, delims);
    for (const Case &c : cases) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(c.allowed));
        h.failAllocationsAfter(c.allowed);
        Obj tok = h.create(kMultiClass, kMultiCtor, "a,b;c|d", iterator);
        h.failAllocationsAfter(-1);
        EXPECT_EQ(delims->cursor, delims->items.size());
        EXPECT_EQ(DrainWith(h, tok, kNextToken, true), c.tokens);
    }
}

// The iterator's own code may call the tokenizer that is reading it. Whatever that call
// does, the read under way neither touches delimiters the call freed nor calls an
// iterator the tokenizer no longer holds. Meanwhile the tokenizer has no delimiters; the
// read that ends last decides them, except that a Constructor called meanwhile stands.
TEST_F(MultiTokenizerTest, IteratorCallingBackIntoTheTokenizerWhileItIsRead) {
    using Action = std::function<void(Host &, REALobject tok, REALobject other)>;
    struct Case {
        const char *name;
        Action action;
        Names tokens;  // once the read has ended
    };
    const Case cases[] = {
        // The inner read restarts the iterator and takes it to its end, so the outer read
        // has only the delimiter it got first.
        {"MoveFirst", [](Host &h, REALobject tok, REALobject) { h.call(tok, kMoveFirst); }, {"a;b"}},
        {"NextToken",
         [](Host &h, REALobject tok, REALobject) { EXPECT_TRUE(h.call<Str>(tok, kNextToken).isNil()); },
         {"a", "b"}},
        {"SkipTokens", [](Host &h, REALobject tok, REALobject) { h.call(tok, kSkipTokens, 2); }, {"a", "b"}},
        {"Constructor",
         [](Host &h, REALobject tok, REALobject other) { h.call(tok, kMultiCtor, "x-y", other); },
         {"x", "y"}},
    };
    Host &h = Load();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto delims = MakeSource(h, {"|", ";"});
        Obj other = MakeIterator(h, MakeSource(h, {"-"}));
        // The tokenizer holds the only reference on its iterator.
        Obj tok = h.create(kMultiClass, kMultiCtor, "a;b", MakeIterator(h, delims));
        REALobject self = tok.get(), otherHandle = other.get();
        Action action = c.action;
        delims->hookAtCall = delims->getNextCalls + 2;  // the second GetNext of the next read
        delims->hook = [&h, self, otherHandle, action] { action(h, self, otherHandle); };
        h.call(tok, kMoveFirst);
        EXPECT_EQ(delims->hook, nullptr) << "the hook ran";
        EXPECT_EQ(DrainWith(h, tok, kNextToken, true), c.tokens);
    }
}

}  // namespace
}  // namespace qntest
