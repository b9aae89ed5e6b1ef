// tokenizers_fixture.h - what the tokenizer tests share: declarations, a string iterator
// of the application's own, draining helpers, the reference split and the cases of a
// split at one delimiter.
#ifndef QN_TOKENIZERS_TESTS_FIXTURE_H
#define QN_TOKENIZERS_TESTS_FIXTURE_H

#include "host_fixture.h"
#include "tests/models/split_model.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qntest {

inline constexpr const char *kArrayModule = "QnStringTokenizerArray";
inline constexpr const char *kListModule = "QnStringTokenizerList";
inline constexpr const char *kMultiModule = "QnMSTList";

inline constexpr const char *kArrayClass = "StringTokenizerArray";
inline constexpr const char *kListClass = "StringTokenizerList";
inline constexpr const char *kMultiClass = "StringMultiTokenizerList";

inline constexpr const char *kStringCtor = "Constructor(str as String,delim as String)";
inline constexpr const char *kMultiCtor = "Constructor(str as String,delims as IStringIterator)";
inline constexpr const char *kTokenAt = "TokenAt(n as Integer) as String";
inline constexpr const char *kSubscript = "Operator_Subscript(index as Integer) as String";
inline constexpr const char *kNextToken = "NextToken() as String";
inline constexpr const char *kSkipTokens = "SkipTokens(count as Integer)";
inline constexpr const char *kHasNext = "HasNext() as Boolean";
inline constexpr const char *kGetNext = "GetNext() as String";
inline constexpr const char *kMoveFirst = "MoveFirst()";
inline constexpr const char *kPeekNext = "PeekNext() as String";

// A host string of `text`, or nil (the empty string) for nullptr.
inline Str NilOr(Host &h, const char *text) { return text != nullptr ? h.str(text) : Str(); }
inline std::string Label(const char *text) { return text != nullptr ? "'" + std::string(text) + "'" : "nil"; }

// Both string function sets: DBCS services on the oldest host, framework functions now.
inline constexpr double kStringSetVersions[] = {kVersionOldest, kVersionCurrent};

// An IStringIterator of the application's own over a list of strings it holds. Each
// GetNext hands out a new reference on the held string, as the interface requires.
struct StringSource {
    std::vector<Str> items;
    size_t cursor = 0;
    int moveFirstCalls = 0;
    int getNextCalls = 0;
    // Run once, at the start of GetNext call number `hookAtCall` (counted from 1).
    int hookAtCall = 0;
    std::function<void()> hook;
};

inline std::shared_ptr<StringSource> MakeSource(Host &h, const std::vector<std::string> &items) {
    auto source = std::make_shared<StringSource>();
    for (const std::string &s : items) source->items.push_back(h.str(s));
    return source;
}

// The object; `withMoveFirst` false leaves MoveFirst out of the protocol.
inline Obj MakeIterator(Host &h, std::shared_ptr<StringSource> s, bool withMoveFirst = true) {
    auto builder = h.object("DelimiterSource");
    builder.method(kHasNext, [s]() -> bool { return s->cursor < s->items.size(); })
        .method(kGetNext,
                [s]() -> Str {
                    s->getNextCalls++;
                    if (s->hook && s->getNextCalls == s->hookAtCall) {
                        std::function<void()> hook = std::move(s->hook);
                        s->hook = nullptr;
                        hook();
                    }
                    return s->cursor < s->items.size() ? s->items[s->cursor++] : Str();
                })
        .method(kPeekNext, [s]() -> Str { return s->cursor < s->items.size() ? s->items[s->cursor] : Str(); });
    if (withMoveFirst) {
        builder.method(kMoveFirst, [s]() {
            s->moveFirstCalls++;
            s->cursor = 0;
        });
    }
    return builder.make();
}

// Reads tokens with `next` while `more` says there are any (at most `limit`).
inline std::vector<std::string> DrainWith(Host &h, REALobject tokenizer, const char *next, bool byProperty,
                                          size_t limit = 100000) {
    std::vector<std::string> tokens;
    while (tokens.size() < limit &&
           (byProperty ? h.property<bool>(tokenizer, "HasMoreTokens") : h.call<bool>(tokenizer, kHasNext))) {
        tokens.push_back(h.call<Str>(tokenizer, next).text());
    }
    return tokens;
}

using qnmodels::ReferenceSplit;

// A split at one delimiter; nullptr is a nil string (the empty string).
struct SingleDelimiterCase {
    const char *source;
    const char *delim;
    std::vector<std::string> tokens;
    // The delimiter's bytes also occur ending inside a character, where no match may be.
    bool endsInsideACharacter = false;
};

// Run by all three tokenizers (the multi tokenizer with a one-element delimiter list).
inline const std::vector<SingleDelimiterCase> kSingleDelimiterCases = {
    {"a,b,c", ",", {"a", "b", "c"}},
    {"a,,b", ",", {"a", "", "b"}},
    {",a", ",", {"", "a"}},
    {"a,", ",", {"a", ""}},
    {",", ",", {"", ""}},
    {"", ",", {""}},
    {"abc", ",", {"abc"}},
    {"abc", "", {}},
    {"", "", {}},
    {"a::b", "::", {"a", "b"}},
    {"aXXXb", "XX", {"a", "Xb"}},
    // Nil strings are empty strings.
    {nullptr, ",", {""}},
    {"a,b", nullptr, {}},
    {nullptr, nullptr, {}},
    // Characters of several bytes: positions and lengths count characters.
    {"\xC3\xA9"
     "b,c",
     ",",
     {"\xC3\xA9"
      "b",
      "c"}},
    {"\xE2\x82\xAC\xE2\x82\xAC|\xF0\x9F\x98\x80|", "|", {"\xE2\x82\xAC\xE2\x82\xAC", "\xF0\x9F\x98\x80", ""}},
    {"a\xC3\xA9\xC3\xA9"
     "b\xC3\xA9\xC3\xA9",
     "\xC3\xA9\xC3\xA9",
     {"a", "b", ""}},
    {"\xC3\xA9\xE2\x82\xAC\xC3\xA9", "\xE2\x82\xAC", {"\xC3\xA9", "\xC3\xA9"}},
    {"\xF0\x9F\x98\x80\xC3\xA9\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", {"", "\xC3\xA9", "x", ""}},
    {"\xE2\x82\xAC"
     "a\xE2\x82\xAC"
     "b",
     "a\xE2\x82\xAC",
     {"\xE2\x82\xAC", "b"}},
    // A delimiter that is the first byte of a character finds nothing: a match covers
    // whole characters, so no byte is lost or made up.
    {"\xC3\xA9\xC3\xA9", "\xC3", {"\xC3\xA9\xC3\xA9"}, true},
    // A lead byte without its continuation is a character of its own.
    {"a\xC3,\xC3", "\xC3", {"a", ",", ""}},
};

}  // namespace qntest

#endif  // QN_TOKENIZERS_TESTS_FIXTURE_H
