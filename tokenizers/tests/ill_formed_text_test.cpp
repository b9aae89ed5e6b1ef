// The three tokenizers on text that is not well-formed UTF-8: a byte that does not start a
// character is a character of its own, and a search only finds whole characters. Whatever
// is found, the tokens joined with the delimiter give back the source byte for byte.
#include "tokenizers_fixture.h"
#include "tests/models/show.h"

#include <random>

namespace qntest {
namespace {

using Names = std::vector<std::string>;
using qnmodels::Hex;

class IllFormedTextTest : public HostTest {};

std::string Join(const Names &tokens, const std::string &delim) {
    std::string out;
    for (size_t i = 0; i < tokens.size(); ++i) out += (i == 0 ? "" : delim) + tokens[i];
    return out;
}

TEST_F(IllFormedTextTest, TokensJoinedWithTheDelimiterGiveBackTheSource) {
    struct Case {
        std::string source, delim;
        Names tokens;
    };
    const Case cases[] = {
        // A lead byte is not found inside the character it starts.
        {"\xC3\xA9\xC3\xA9", "\xC3", {"\xC3\xA9\xC3\xA9"}},
        // A lead byte standing alone is a character, and is found.
        {"\xC3"
         "a\xC3",
         "\xC3",
         {"", "a", ""}},
        {"\xC3\xA9\xC3"
         "a",
         "\xC3",
         {"\xC3\xA9", "a"}},
        // A continuation byte is never found inside a character; alone it is one.
        {"\xC3\xA9\xA9"
         "b",
         "\xA9",
         {"\xC3\xA9", "b"}},
        // The first two bytes of a three-byte character only match where they stand alone.
        {"x\xE2\x82\xACy\xE2\x82z", "\xE2\x82", {"x\xE2\x82\xACy", "z"}},
        // A whole character around stray bytes.
        {"\xA9\xC3\xA9\xA9", "\xC3\xA9", {"\xA9", "\xA9"}},
    };
    for (double version : kStringSetVersions) {
        ReleaseHosts();
        Host &h = MakeHost(version, {"QnInterfaces", kArrayModule, kListModule, kMultiModule});
        for (const Case &c : cases) {
            SCOPED_TRACE("version " + std::to_string(version) + ": source " + Hex(c.source) + ", delimiter " +
                         Hex(c.delim));
            ASSERT_EQ(Join(c.tokens, c.delim), c.source) << "the case itself";

            Obj array = h.create(kArrayClass, kStringCtor, c.source, c.delim);
            const Names fromArray = DrainWith(h, array, kGetNext, false);
            EXPECT_EQ(Hex(Join(fromArray, c.delim)), Hex(c.source)) << "StringTokenizerArray";
            EXPECT_EQ(fromArray, c.tokens) << "StringTokenizerArray";

            Obj list = h.create(kListClass, kStringCtor, c.source, c.delim);
            const Names fromList = DrainWith(h, list, kNextToken, true);
            EXPECT_EQ(Hex(Join(fromList, c.delim)), Hex(c.source)) << "StringTokenizerList";
            EXPECT_EQ(fromList, c.tokens) << "StringTokenizerList";

            Obj iterator = MakeIterator(h, MakeSource(h, {c.delim}));
            Obj multi = h.create(kMultiClass, kMultiCtor, c.source, iterator);
            const Names fromMulti = DrainWith(h, multi, kNextToken, true);
            EXPECT_EQ(Hex(Join(fromMulti, c.delim)), Hex(c.source)) << "StringMultiTokenizerList";
            EXPECT_EQ(fromMulti, c.tokens) << "StringMultiTokenizerList";
        }
    }
}

// Random byte strings over lead, continuation and plain bytes, so that well-formed
// characters, truncated ones and stray bytes all occur, split at random delimiters made
// of the same bytes.
TEST_F(IllFormedTextTest, RandomBytesNeverLoseOrGainAByte) {
    const char kBytes[] = {'a', ',', '\xC3', '\xA9', '\xE2', '\x82', '\xAC', '\xF0', '\x9F'};
    for (uint32_t seed : Seeds({20261217u}))
        for (double version : kStringSetVersions) {
            ReleaseHosts();
            Host &h = MakeHost(version, {"QnInterfaces", kArrayModule, kListModule, kMultiModule});
            std::mt19937 rng(seed);
            std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 1);
            auto bytes = [&](int most) {
                std::string out;
                for (int n = std::uniform_int_distribution<int>(1, most)(rng); n > 0; --n) out += kBytes[pick(rng)];
                return out;
            };
            for (int round = 0; round < 400; ++round) {
                const std::string source = bytes(16), delim = bytes(3);
                SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " version " +
                             std::to_string(version) + ": source " + Hex(source) + ", delimiter " + Hex(delim));
                Obj array = h.create(kArrayClass, kStringCtor, source, delim);
                const Names fromArray = DrainWith(h, array, kGetNext, false);
                ASSERT_EQ(Hex(Join(fromArray, delim)), Hex(source)) << "StringTokenizerArray";

                Obj list = h.create(kListClass, kStringCtor, source, delim);
                ASSERT_EQ(DrainWith(h, list, kNextToken, true), fromArray) << "StringTokenizerList";

                Obj iterator = MakeIterator(h, MakeSource(h, {delim}));
                Obj multi = h.create(kMultiClass, kMultiCtor, source, iterator);
                ASSERT_EQ(DrainWith(h, multi, kNextToken, true), fromArray) << "StringMultiTokenizerList";
            }
        }
}

}  // namespace
}  // namespace qntest
