// The tokenizers beside the suite's StringArray: a StringArray as the delimiter source of
// StringMultiTokenizerList, and StringArray.AddItems reading each tokenizer as an
// IStringIterator.
#include "tokenizers_fixture.h"

namespace qntest {
namespace {

using Names = std::vector<std::string>;

class TokenizersWithStringArrayTest : public HostTest {
protected:
    // StringArray and all three tokenizers share one host, so objects of one module can be passed
    // straight to another.
    Host &Load(double version = kVersionCurrent) {
        return MakeHost(version, {"QnInterfaces", "QnStringArray", kArrayModule, kListModule, kMultiModule});
    }
};

const char *const kAppend = "Append(item as String)";
const char *const kRemove = "Remove(where as Integer)";
const char *const kCount = "Count() as Integer";
const char *const kItem = "Item(n as Integer) as String";
const char *const kAddItems = "AddItems(iter as IStringIterator)";

TEST_F(TokenizersWithStringArrayTest, StringArraySuppliesTheDelimiters) {
    for (double version : kStringSetVersions) {
        SCOPED_TRACE("host version " + std::to_string(version));
        Host &h = Load(version);
        Str comma = h.str(","), semicolon = h.str(";");
        Obj delims = h.create("StringArray");
        h.call(delims, kAppend, comma);
        h.call(delims, kAppend, semicolon);
        // The empty item must split nothing, and it must not end the reading either: after the
        // Remove below it stands before "|", which still has to take effect.
        h.call(delims, kAppend, "");
        Obj tok = h.create(kMultiClass, kMultiCtor, "a,b;c|d", delims);
        EXPECT_FALSE(h.call<bool>(delims, kHasNext)) << "the delimiter source is read to its end";
        // One reference is ours and one the tokenizer's, which keeps the array so that MoveFirst
        // can read it again.
        EXPECT_EQ(h.refs(delims), 2);
        EXPECT_EQ(h.refs(comma), 3);  // ours, the array's, the tokenizer's record
        EXPECT_EQ(h.refs(semicolon), 3);

        EXPECT_EQ(DrainWith(h, tok, kNextToken, true), (Names{"a", "b", "c|d"}));
        // Walking to the last token has already given back the tokenizer's delimiter references,
        // although the tokenizer itself is still alive.
        EXPECT_EQ(h.refs(comma), 2);
        EXPECT_EQ(h.refs(semicolon), 2);

        // A change to the array takes effect at the tokenizer's next MoveFirst.
        h.call(delims, kRemove, 0);
        // Remove counts from zero, so the comma went and the array now holds ";", "" and "|".
        h.call(delims, kAppend, "|");
        h.call(tok, kMoveFirst);
        EXPECT_FALSE(h.call<bool>(delims, kHasNext));
        // Only our own reference is left, while the semicolon is back at three because MoveFirst
        // read it into a new record.
        EXPECT_EQ(h.refs(comma), 1);
        EXPECT_EQ(h.refs(semicolon), 3);
        EXPECT_EQ(DrainWith(h, tok, kNextToken, true), (Names{"a,b", "c", "d"}));

        // Unlike the walks above, this drop comes with no token taken after the last check; it
        // must return the array reference too.
        tok.reset();
        EXPECT_EQ(h.refs(delims), 1);
        EXPECT_EQ(h.refs(semicolon), 2);
    }
}

// Each tokenizer hands StringArray.AddItems strings that carry a reference for it; the
// walk starts at the tokenizer's current position.
TEST_F(TokenizersWithStringArrayTest, StringArrayCollectsTokensFromEachTokenizer) {
    Host &h = Load();
    auto delimSource = MakeSource(h, {";", ","});
    Obj delimIterator = MakeIterator(h, delimSource);
    struct Case {
        const char *name;
        Obj tokenizer;
    };
    Case cases[] = {
        {kArrayClass, h.create(kArrayClass, kStringCtor, "x,\xC3\xA9,,z", ",")},
        {kListClass, h.create(kListClass, kStringCtor, "x,\xC3\xA9,,z", ",")},
        {kMultiClass, h.create(kMultiClass, kMultiCtor, "x;\xC3\xA9,,z", delimIterator)},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Obj collected = h.create("StringArray");
        // Taking "x" first moves the cursor, so AddItems should collect three of the four tokens.
        EXPECT_EQ(h.call<Str>(c.tokenizer, kGetNext).text(), "x");
        h.call(collected, kAddItems, c.tokenizer);
        ASSERT_EQ(h.call<int32_t>(collected, kCount), 3);
        Names got;
        for (int32_t i = 0; i < 3; ++i) got.push_back(h.call<Str>(collected, kItem, i).text());
        // The empty token between the two adjacent commas is kept as an item, and the two-byte
        // character arrives whole.
        EXPECT_EQ(got, (Names{"\xC3\xA9", "", "z"}));
        EXPECT_FALSE(h.call<bool>(c.tokenizer, kHasNext));
    }
}

}  // namespace
}  // namespace qntest
