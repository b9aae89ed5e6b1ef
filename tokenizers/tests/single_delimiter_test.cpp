// The split at one delimiter, one table for all three tokenizers (the multi tokenizer with
// a one-element delimiter list), on both string function sets; and the reference split
// itself checked against the same table.
#include "tokenizers_fixture.h"
#include "tests/models/show.h"

#include <climits>

namespace qntest {
namespace {

using qnmodels::Hex;

std::string Bytes(const char *text) { return text != nullptr ? text : ""; }

class SingleDelimiterTest : public HostTest {
protected:
    // Every tokenizer on every case of `cases` whose endsInsideACharacter is `inside`.
    void SplitAll(bool inside) {
        for (double version : kStringSetVersions) {
            Host &h = MakeHost(version, {"QnInterfaces", kArrayModule, kListModule, kMultiModule});
            for (const SingleDelimiterCase &c : kSingleDelimiterCases) {
                if (c.endsInsideACharacter != inside) continue;
                SCOPED_TRACE("source <" + Hex(Bytes(c.source)) + "> delimiter <" + Hex(Bytes(c.delim)) + "> at " +
                             std::to_string(version));
                SplitByArray(h, c);
                SplitByList(h, c);
                SplitByMulti(h, c);
            }
        }
    }

    // Numbered access (with every position outside it nil), then the iterator.
    static void SplitByArray(Host &h, const SingleDelimiterCase &c) {
        SCOPED_TRACE(kArrayClass);
        Obj tok = h.create(kArrayClass, kStringCtor, NilOr(h, c.source), NilOr(h, c.delim));
        const int32_t count = static_cast<int32_t>(c.tokens.size());
        ASSERT_EQ(h.property<int32_t>(tok, "TokenCount"), count);
        for (int32_t n = 1; n <= count; ++n) EXPECT_EQ(h.call<Str>(tok, kTokenAt, n).text(), c.tokens[n - 1]);
        for (int32_t n : {0, -1, count + 1, INT32_MIN, INT32_MAX}) {
            EXPECT_TRUE(h.call<Str>(tok, kTokenAt, n).isNil()) << "TokenAt(" << n << ")";
        }
        EXPECT_EQ(DrainWith(h, tok, kGetNext, false), c.tokens);
    }

    // NextToken to the end, where everything reads nil, then again after MoveFirst.
    static void SplitByList(Host &h, const SingleDelimiterCase &c) {
        SCOPED_TRACE(kListClass);
        Obj tok = h.create(kListClass, kStringCtor, NilOr(h, c.source), NilOr(h, c.delim));
        EXPECT_EQ(DrainWith(h, tok, kNextToken, true), c.tokens);
        EXPECT_FALSE(h.call<bool>(tok, kHasNext));
        EXPECT_TRUE(h.call<Str>(tok, kNextToken).isNil());
        EXPECT_TRUE(h.call<Str>(tok, kGetNext).isNil());
        EXPECT_TRUE(h.call<Str>(tok, kPeekNext).isNil());
        h.call(tok, kMoveFirst);
        EXPECT_EQ(DrainWith(h, tok, kGetNext, false), c.tokens) << "after MoveFirst, through GetNext";
    }

    static void SplitByMulti(Host &h, const SingleDelimiterCase &c) {
        SCOPED_TRACE(kMultiClass);
        auto delims = std::make_shared<StringSource>();
        delims->items.push_back(NilOr(h, c.delim));
        Obj iterator = MakeIterator(h, delims);
        Obj tok = h.create(kMultiClass, kMultiCtor, NilOr(h, c.source), iterator);
        EXPECT_EQ(DrainWith(h, tok, kNextToken, true), c.tokens);
        EXPECT_TRUE(h.call<Str>(tok, kNextToken).isNil());
        EXPECT_TRUE(h.call<Str>(tok, kPeekNext).isNil());
        h.call(tok, kMoveFirst);
        EXPECT_EQ(DrainWith(h, tok, kGetNext, false), c.tokens) << "after MoveFirst, through GetNext";
    }
};

TEST_F(SingleDelimiterTest, EveryTokenizerSplitsTheTable) { SplitAll(false); }

TEST_F(SingleDelimiterTest, EveryTokenizerMatchesWholeCharactersOnly) { SplitAll(true); }

// The oracle of the randomized test and the fuzz target, held to the same table.
TEST(ReferenceSplitTest, AgreesWithTheTable) {
    for (const SingleDelimiterCase &c : kSingleDelimiterCases) {
        SCOPED_TRACE("source <" + Hex(Bytes(c.source)) + "> delimiter <" + Hex(Bytes(c.delim)) + ">");
        EXPECT_EQ(ReferenceSplit(Bytes(c.source), {Bytes(c.delim)}), c.tokens);
        EXPECT_EQ(qnmodels::EndsInsideACharacter(Bytes(c.source), {Bytes(c.delim)}), c.endsInsideACharacter);
    }
}

}  // namespace
}  // namespace qntest
