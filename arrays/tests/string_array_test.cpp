// StringArray: sorting and searching with the host's string comparison in mode 1, the
// bare cursor, and filling from a string iterator.
#include "arrays_fixture.h"

namespace arraytest {
namespace {

// Runs StringArray's methods inside a host set up anew before each test, with the interfaces
// module and the array's own module loaded. The helpers fill an array from C++ strings and read it
// back by index, while the cursor and iterator methods are called through their declared
// signatures. Sorting, searching, walking and filling are then checked by contents, cursor
// position and reference counts.
class StringArrayTest : public qntest::HostTest {
protected:
    void SetUp() override { h_ = &MakeHost({"QnInterfaces", "QnStringArray"}); }

    Array<StringArrayKind> Of(const std::vector<std::string> &texts) {
        auto a = Array<StringArrayKind>::Create(*h_);
        for (const std::string &t : texts) a.Append(h_->str(t));
        return a;
    }
    // Reads by index and leaves the cursor alone, so a test can check the contents in the middle
    // of a walk.
    std::vector<std::string> Texts(Array<StringArrayKind> &a) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < a.Count(); ++i) out.push_back(a.At(i).text());
        return out;
    }
    Str Next(const Array<StringArrayKind> &a) { return h_->call<Str>(a.self(), "GetNext() as String"); }
    Str Peek(const Array<StringArrayKind> &a) { return h_->call<Str>(a.self(), "PeekNext() as String"); }
    // Takes a bare handle so that a test can also pass nullptr as the iterator.
    void AddItems(const Array<StringArrayKind> &a, REALobject iter) {
        h_->call<void>(a.self(), "AddItems(iter as IStringIterator)", iter);
    }

    Host *h_ = nullptr;
};

TEST_F(StringArrayTest, SortsByTheHostsComparison) {
    using V = std::vector<std::string>;
    const struct {
        V start;
        bool ascending;
        V expected;
    } cases[] = {
        {{"pear", "apple", "fig"}, true, {"apple", "fig", "pear"}},
        {{"pear", "apple", "fig"}, false, {"pear", "fig", "apple"}},
        // Mode 1 is the host's text order, not byte order: "b" before "C"; case only breaks ties.
        {{"C", "b", "a", "", "B"}, true, {"", "a", "B", "b", "C"}},
        {{"k3", "k1", "k2", "k1", "k0", "k9", "k5", "k1"}, true, {"k0", "k1", "k1", "k1", "k2", "k3", "k5", "k9"}},
    };
    // In the third case byte order would give "", "B", "C", "a", "b"; the host's order keeps "B"
    // and "b" together, with "B" first on the tie.
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start.front() << "... " << (c.ascending ? "ascending" : "descending"));
        auto a = Of(c.start);
        h_->call<void>(a.self(), "Sort(ascending as Boolean)", c.ascending);
        EXPECT_EQ(Texts(a), c.expected);
    }
}

TEST_F(StringArrayTest, SortOfOneStringOrNoneComparesNothing) {
    for (size_t n : {0u, 1u}) {
        auto a = Of(std::vector<std::string>(n, "only"));
        // Read after the array is filled, so the difference counts only comparisons made during
        // Sort.
        const uint64_t before = h_->callCount("StringStrCompare");
        h_->call<void>(a.self(), "Sort(ascending as Boolean)", true);
        EXPECT_EQ(h_->callCount("StringStrCompare"), before) << n << " strings";
    }
}

TEST_F(StringArrayTest, SortKeepsTheCursorAndEveryReference) {
    Str pear = h_->str("pear"), apple = h_->str("apple"), fig = h_->str("fig");
    auto a = Array<StringArrayKind>::Create(*h_);
    for (const Str *s : {&pear, &apple, &fig}) a.Append(*s);
    EXPECT_EQ(Next(a).text(), "pear");
    h_->call<void>(a.self(), "Sort(ascending as Boolean)", true);
    // The cursor is a position, not a hold on a string: it stood at 1 after "pear", and index 1 of
    // apple, fig, pear is "fig". Comparing handles shows that Sort moves the stored strings and
    // makes no copies.
    EXPECT_EQ(Next(a).get(), fig.get());
    // Two references each: the test's own and the array's.
    for (const Str *s : {&pear, &apple, &fig}) EXPECT_EQ(h_->refs(s->get()), 2);
}

// The first of several equal strings, equal by the host's comparison rather than by
// handle; nil and "" are the same string.
TEST_F(StringArrayTest, IndexOfFindsTheFirstEqualString) {
    auto a = Of({"fig", "apple", "fig", "", "Fig"});
    const struct {
        const char *text;
        int32_t expected;
    } cases[] = {{"fig", 0}, {"apple", 1}, {"", 3}, {"Fig", 4}, {"figs", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A new string is made for each search, so a match cannot come from an equal handle. "Fig"
        // gives 4, not 0, because the comparison's tie-break on case makes it differ from "fig".
        EXPECT_EQ(a.IndexOf(h_->str(c.text)), c.expected);
    }
    EXPECT_EQ(a.IndexOf(Str()), 3);
}

TEST_F(StringArrayTest, WalksWithABareCursor) {
    auto a = Of({"a", "b", "c"});
    EXPECT_EQ(Peek(a).text(), "a");
    EXPECT_EQ(Next(a).text(), "a");
    // The cursor stays at 1 while the array becomes b, c, so index 1 is now "c".
    a.Remove(0);  // before the cursor: "b" is skipped
    EXPECT_EQ(Next(a).text(), "c");
    EXPECT_FALSE(h_->call<bool>(a.self(), "HasNext() as Boolean"));
    // Past the end, GetNext answers nil.
    EXPECT_TRUE(Next(a).isNil());
    h_->call<void>(a.self(), "MoveFirst()");
    EXPECT_EQ(Next(a).text(), "b");
}

// From the iterator's current position; HasNext before every GetNext; each string
// GetNext hands over is dropped once stored.
TEST_F(StringArrayTest, AddItemsTakesWhatTheIteratorHandsOut) {
    std::string log;
    std::vector<Str> made;
    Obj iter = h_->object("Words")
                   .method("HasNext() as Boolean",
                           [&]() -> bool {
                               log += 'H';
                               return made.size() < 2;
                           })
                   .method("GetNext() as String", [&]() -> Str {
                       log += 'G';
                       made.push_back(h_->str("w" + std::to_string(made.size())));
                       return made.back();
                   });
    auto a = Of({"first"});
    AddItems(a, iter);
    EXPECT_EQ(log, "HGHGH");
    EXPECT_EQ(Texts(a), (std::vector<std::string>{"first", "w0", "w1"}));
    // One reference in made and one in the array; a third would mean that the one GetNext handed
    // over was kept.
    for (const Str &s : made) EXPECT_EQ(h_->refs(s.get()), 2);

    auto source = Of({"s0", "s1", "s2", "s3"});
    // Two steps put the source's cursor at 2, so only "s2" and "s3" are left to add.
    Next(source);
    Next(source);
    AddItems(a, source.self());
    EXPECT_EQ(Texts(a), (std::vector<std::string>{"first", "w0", "w1", "s2", "s3"}));
    EXPECT_FALSE(h_->call<bool>(source.self(), "HasNext() as Boolean"));

    AddItems(a, nullptr);
    // HasNext is always true here, so only the lack of a GetNext can end the call; nothing is
    // added.
    Obj half = h_->object("Half").method("HasNext() as Boolean", [&]() -> bool { return true; });
    AddItems(a, half);
    EXPECT_EQ(a.Count(), 5);
}

TEST_F(StringArrayTest, AddItemsOfItselfAddsTheRestOnce) {
    auto a = Of({"a", "b", "c"});
    Next(a);
    // The cursor is at 1, so "b" and "c" are added. The walk must stop at the old count of 3, or
    // each added string would give it another to add.
    AddItems(a, a.self());
    EXPECT_EQ(Texts(a), (std::vector<std::string>{"a", "b", "c", "b", "c"}));
    // Unlike a separate source array, the array's own cursor is still at 1 afterwards.
    EXPECT_EQ(Next(a).text(), "b");
}

TEST_F(StringArrayTest, AddItemsStopsBeforeTakingWhatItCannotStore) {
    auto source = Of({"s0", "s1", "s2"});
    auto target = Array<StringArrayKind>::Create(*h_, 1);
    target.Append(h_->str("t"));
    // With growth rate 1 the block is full after "t". One more allocation succeeds and makes room
    // for "s0"; the next, for "s1", is refused.
    h_->failAllocationsAfter(1);
    AddItems(target, source.self());
    h_->failAllocationsAfter(-1);
    EXPECT_EQ(Texts(target), (std::vector<std::string>{"t", "s0"}));
    // Room is made before GetNext is called, so the string that did not fit is still next in the
    // source and not lost.
    EXPECT_EQ(Peek(source).text(), "s1");
}

}  // namespace
}  // namespace arraytest
