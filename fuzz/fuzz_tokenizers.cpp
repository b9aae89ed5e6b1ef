// The three string tokenizers against the reference split, over arbitrary bytes (invalid
// UTF-8 included) and one to three arbitrary delimiters.
//
// Input: one byte for the delimiter count (1-3), then per delimiter a length byte (1-4
// bytes) and its bytes; the rest is the source text (at most 256 bytes).
#include "fuzz_support.h"
#include "fuzz_driven.h"
#include "tests/models/split_model.h"
#include "tests/models/show.h"

#include <memory>

using namespace qnfuzz;

namespace {

// These signatures work in both directions: the target calls tokenizer methods by them, and
// MakeIterator registers its own callbacks under the last four that a cursor needs, so an edit
// here changes both sides.
const char *const kStringCtor = "Constructor(str as String,delim as String)";
const char *const kMultiCtor = "Constructor(str as String,delims as IStringIterator)";
const char *const kTokenAt = "TokenAt(n as Integer) as String";
const char *const kNextToken = "NextToken() as String";
const char *const kPeekNext = "PeekNext() as String";
const char *const kHasNext = "HasNext() as Boolean";
const char *const kGetNext = "GetNext() as String";
const char *const kMoveFirst = "MoveFirst()";

using Tokens = std::vector<std::string>;

using qnmodels::ReferenceSplit;

// The application's IStringIterator over the delimiters; each GetNext hands out a new
// reference on the string it holds.
struct Source {
    std::vector<Str> items;
    // Index of the item GetNext hands out next; it equals items.size() once the walk is over, and
    // MoveFirst sets it back to 0.
    size_t cursor = 0;
};

// Each callback copies the shared_ptr, so the Source lives as long as the callbacks do. Past the
// end, GetNext and PeekNext return an empty Str and the cursor stays put.
Obj MakeIterator(Host &h, const std::shared_ptr<Source> &s) {
    return h.object("DelimiterSource")
        .method(kHasNext, [s]() -> bool { return s->cursor < s->items.size(); })
        .method(kGetNext, [s]() -> Str { return s->cursor < s->items.size() ? s->items[s->cursor++] : Str(); })
        .method(kPeekNext, [s]() -> Str { return s->cursor < s->items.size() ? s->items[s->cursor] : Str(); })
        .method(kMoveFirst, [s]() { s->cursor = 0; })
        .make();
}

// Compares whole lists, so a missing, extra or reordered token fails as well as a wrong one. Fail
// aborts the process, so a return from here means the lists matched.
void Expect(const std::string &what, const Tokens &got, const Tokens &expected, const std::string &story) {
    if (got == expected) return;
    Fail(what + " differs from the reference split\n" + story + "\n got:      " + qnmodels::ShowTokens(got) +
         "\n expected: " + qnmodels::ShowTokens(expected));
}

}  // namespace

// What this target drives (fuzz/check_coverage.sh).
const char *const kDriven[] = {
    "StringTokenizerArray.Constructor(str as String,delim as String)",
    "StringTokenizerArray.property TokenCount",
    "StringTokenizerArray.TokenAt(n as Integer) as String",
    "StringTokenizerArray.HasNext() as Boolean",
    "StringTokenizerArray.GetNext() as String",
    "StringTokenizerList.Constructor(str as String,delim as String)",
    "StringTokenizerList.property HasMoreTokens",
    "StringTokenizerList.PeekNext() as String",
    "StringTokenizerList.NextToken() as String",
    "StringMultiTokenizerList.Constructor(str as String,delims as IStringIterator)",
    "StringMultiTokenizerList.property HasMoreTokens",
    "StringMultiTokenizerList.NextToken() as String",
    "StringMultiTokenizerList.MoveFirst()",
};
QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The module list counts on the first input only; later calls return the same host.
    Host &h = TheHost({"QnInterfaces", "QnStringTokenizerArray", "QnStringTokenizerList", "QnMSTList"});
    Reader in(data, size);
    Tokens delims;
    // A count byte of 5 gives 5 % 3 + 1 = 3 delimiters. Reads past the end give zeros, so even an
    // empty input yields one delimiter, a single zero byte, and no delimiter is ever empty.
    for (int n = in.byte() % 3 + 1; n > 0; --n) {
        std::string d;
        for (int k = in.byte() % 4 + 1; k > 0; --k) d += static_cast<char>(in.byte());
        delims.push_back(d);
    }
    const std::string source = in.bytes(256);
    std::string story = "source <" + Hex(source) + ">, delimiters";
    for (const std::string &d : delims) story += " <" + Hex(d) + ">";

    {
        const Tokens single = ReferenceSplit(source, {delims[0]});
        // Two tokens of slack stop a walk that would not end, yet let a surplus token show: with 3
        // expected, up to 5 are collected and the comparison fails.
        const size_t limit = single.size() + 2;

        Obj array = h.create("StringTokenizerArray", kStringCtor, h.str(source), h.str(delims[0]));
        const int32_t count = h.property<int32_t>(array, "TokenCount");
        Tokens byIndex;
        // TokenAt counts from 1. The limit also bounds the loop when TokenCount is far too large;
        // a count of zero or less leaves the list empty.
        for (int32_t n = 1; n <= count && byIndex.size() < limit; ++n)
            byIndex.push_back(h.call<Str>(array, kTokenAt, n).text());
        Expect("StringTokenizerArray TokenAt", byIndex, single, story);
        Tokens iterated;
        // The same array is walked without MoveFirst, so this also requires that the TokenAt calls
        // left its cursor at the start.
        while (iterated.size() < limit && h.call<bool>(array, kHasNext))
            iterated.push_back(h.call<Str>(array, kGetNext).text());
        Expect("StringTokenizerArray GetNext", iterated, single, story);

        Obj list = h.create("StringTokenizerList", kStringCtor, h.str(source), h.str(delims[0]));
        Tokens listed;
        while (listed.size() < limit && h.property<bool>(list, "HasMoreTokens")) {
            // Peek has to come before NextToken, which moves on; both must give the same token.
            const std::string peeked = h.call<Str>(list, kPeekNext).text();
            listed.push_back(h.call<Str>(list, kNextToken).text());
            if (peeked != listed.back()) {
                Fail("StringTokenizerList PeekNext <" + Hex(peeked) + "> then NextToken <" + Hex(listed.back()) +
                     ">\n" + story);
            }
        }
        Expect("StringTokenizerList NextToken", listed, single, story);

        auto src = std::make_shared<Source>();
        for (const std::string &d : delims) src->items.push_back(h.str(d));
        const Tokens multiExpected = ReferenceSplit(source, delims);
        // The iterator is a temporary, so no local variable holds it once this statement ends,
        // though MoveFirst is still called below.
        Obj multi = h.create("StringMultiTokenizerList", kMultiCtor, h.str(source), MakeIterator(h, src));
        // The second pass must repeat the first after MoveFirst. The MoveFirst that ends the
        // second pass has no tokens compared after it, but the ledger check still covers it.
        for (int pass = 0; pass < 2; ++pass) {
            Tokens got;
            while (got.size() < multiExpected.size() + 2 && h.property<bool>(multi, "HasMoreTokens")) {
                got.push_back(h.call<Str>(multi, kNextToken).text());
            }
            Expect(pass == 0 ? "StringMultiTokenizerList NextToken" : "StringMultiTokenizerList after MoveFirst", got,
                   multiExpected, story);
            h.call(multi, kMoveFirst);
        }
    }
    // Must stay outside the block above: its end drops the tokenizers, strings and iterator
    // source, which would otherwise still be held when the ledger is checked.
    EndInput(h, story);
    return 0;
}
