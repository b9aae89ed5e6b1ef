// The three tokenizers against a plain reference split, over random sources and
// delimiters drawn from an alphabet of one- to four-byte characters.
#include "tokenizers_fixture.h"
#include "tests/models/show.h"

#include <random>

namespace qntest {
namespace {

using Names = std::vector<std::string>;

// Compares the array, list and multi-delimiter tokenizers with ReferenceSplit on random text, then
// checks ReferenceSplit itself by joining its tokens again. The first test gives the same source
// to all three: the array and the list split at the first delimiter, the multi tokenizer at the
// whole list, which it reads from an iterator object. The seed, round, version and texts go into
// the failure trace, so a failing round can be repeated.
class TokenizerRandomTest : public HostTest {};

const char *const kAlphabet[] = {"a", "b", ",", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};

// The length counts characters, not bytes: 24 characters can take up to 96 bytes. Zero is a
// possible length, so empty sources and empty delimiters turn up as well.
std::string RandomText(std::mt19937 &rng, int maxChars) {
    std::uniform_int_distribution<int> length(0, maxChars);
    std::uniform_int_distribution<size_t> pick(0, std::size(kAlphabet) - 1);
    std::string s;
    for (int n = length(rng); n > 0; --n) s += kAlphabet[pick(rng)];
    return s;
}

TEST_F(TokenizerRandomTest, AllThreeAgreeWithAReferenceSplit) {
    for (uint32_t kSeed : qntest::Seeds({20240917u}))
        for (double version : kStringSetVersions) {
            ReleaseHosts();  // the previous round's host, checked
            Host &h = MakeHost(version, {"QnInterfaces", kArrayModule, kListModule, kMultiModule});
            // Seeded afresh for each host version, so both string function sets work on the same
            // sequence of texts.
            std::mt19937 rng(kSeed);
            std::uniform_int_distribution<int> delimCount(0, 3);
            for (int round = 0; round < 1500; ++round) {
                std::string source = RandomText(rng, 24);
                Names delims;
                for (int n = delimCount(rng); n > 0; --n) delims.push_back(RandomText(rng, 2));
                // With no delimiters the two single-delimiter tokenizers get an empty one, for
                // which the expected result is no tokens at all.
                std::string first = delims.empty() ? std::string() : delims[0];
                std::string label = "seed " + std::to_string(kSeed) + " round " + std::to_string(round) + " at " +
                                    std::to_string(version) + ": source '" + source + "' delimiters";
                for (const std::string &d : delims) label += " '" + d + "'";
                SCOPED_TRACE(label);

                const Names single = ReferenceSplit(source, {first});
                Obj array = h.create(kArrayClass, kStringCtor, source, first);
                ASSERT_EQ(h.property<int32_t>(array, "TokenCount"), static_cast<int32_t>(single.size()));
                for (size_t n = 0; n < single.size(); ++n) {
                    // TokenAt counts from 1, while the vector counts from 0.
                    ASSERT_EQ(h.call<Str>(array, kTokenAt, static_cast<int32_t>(n + 1)).text(), single[n]);
                }
                ASSERT_EQ(DrainWith(h, array, kGetNext, false), single);

                Obj list = h.create(kListClass, kStringCtor, source, first);
                if (round % 3 == 0 && !single.empty()) {
                    // In every third round a peek comes before the first token, and the full drain
                    // below shows that it did not move the list. An empty expectation has no
                    // single[0] to compare with.
                    ASSERT_EQ(h.call<Str>(list, kPeekNext).text(), single[0]);
                }
                ASSERT_EQ(DrainWith(h, list, kNextToken, true), single);

                auto delimSource = MakeSource(h, delims);
                Obj iterator = MakeIterator(h, delimSource);
                Obj multi = h.create(kMultiClass, kMultiCtor, source, iterator);
                const Names expected = ReferenceSplit(source, delims);
                if (round % 2 == 0) {
                    // Peek before every token: it must agree with the NextToken that follows.
                    Names tokens;
                    // The size limit lets through one token more than expected and then stops, so
                    // a tokenizer that never reports its end fails the comparison below instead of
                    // looping forever.
                    while (h.property<bool>(multi, "HasMoreTokens") && tokens.size() <= expected.size()) {
                        std::string peeked = h.call<Str>(multi, kPeekNext).text();
                        tokens.push_back(h.call<Str>(multi, kNextToken).text());
                        ASSERT_EQ(peeked, tokens.back());
                    }
                    ASSERT_EQ(tokens, expected);
                } else {
                    ASSERT_EQ(DrainWith(h, multi, kNextToken, true), expected);
                }
            }
        }
}

// The reference split by whole characters neither loses nor invents a byte: its tokens
// joined with the delimiter give back the source, over bytes that make every kind of
// character, broken sequences included.
TEST(ReferenceSplitTest, TokensJoinedWithTheDelimiterGiveTheSource) {
    const unsigned char kBytes[] = {'a',  ',',  0x80, 0xA9, 0xBF, 0xC0, 0xC2, 0xC3, 0xDF,
                                    0xE0, 0xE2, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x82, 0x9F};
    for (uint32_t seed : qntest::Seeds({7u})) {
        std::mt19937 rng(seed);
        auto text = [&](size_t most) {
            std::string s;
            // The remainder gives a length from 0 to `most`, both included.
            for (size_t n = rng() % (most + 1); n > 0; --n) s += static_cast<char>(kBytes[rng() % std::size(kBytes)]);
            return s;
        };
        for (int round = 0; round < 20000; ++round) {
            const std::string source = text(12), delim = text(3);
            // An empty delimiter splits into no tokens, so there would be nothing to join.
            if (delim.empty()) continue;
            const Names tokens = ReferenceSplit(source, {delim});
            ASSERT_FALSE(tokens.empty());
            std::string joined = tokens[0];
            // The delimiter goes only between tokens: "a,," split at "," gives "a", "" and "",
            // which join to "a,," again.
            for (size_t i = 1; i < tokens.size(); ++i) joined += delim + tokens[i];
            ASSERT_EQ(joined, source) << "seed " << seed << " round " << round << ": delimiter <"
                                      << qnmodels::Hex(delim) << ">, tokens " << qnmodels::ShowTokens(tokens);
        }
    }
}

}  // namespace
}  // namespace qntest
