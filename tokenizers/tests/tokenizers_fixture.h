// tokenizers_fixture.h - what the tokenizer tests share: declarations, a string iterator
// of the application's own, draining helpers and a plain reference split.
#ifndef QN_TOKENIZERS_TESTS_FIXTURE_H
#define QN_TOKENIZERS_TESTS_FIXTURE_H

#include "host_fixture.h"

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
        .method(kGetNext, [s]() -> Str {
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

// The host's characters: UTF-8 sequences, one string per character.
inline std::vector<std::string> Characters(const std::string &s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// The reference split at the nearest of `delims` (ties: the earlier delimiter in the
// list; empty delimiters ignored; none at all: no tokens), counted in characters.
inline std::vector<std::string> ReferenceSplit(const std::string &source, const std::vector<std::string> &delims) {
    std::vector<std::string> src = Characters(source);
    std::vector<std::vector<std::string>> ds;
    for (const std::string &d : delims) {
        if (!d.empty()) ds.push_back(Characters(d));
    }
    std::vector<std::string> tokens;
    if (ds.empty()) return tokens;
    auto occursAt = [&](const std::vector<std::string> &d, size_t at) {
        if (at + d.size() > src.size()) return false;
        for (size_t k = 0; k < d.size(); ++k) {
            if (src[at + k] != d[k]) return false;
        }
        return true;
    };
    auto join = [&](size_t from, size_t to) {
        std::string t;
        for (size_t k = from; k < to; ++k) t += src[k];
        return t;
    };
    size_t pos = 0;
    for (;;) {
        size_t best = src.size() + 1, bestLen = 0;
        for (size_t at = pos; at < src.size() && best > src.size(); ++at) {
            for (const auto &d : ds) {
                if (occursAt(d, at)) {
                    best = at;
                    bestLen = d.size();
                    break;
                }
            }
        }
        if (best > src.size()) {
            tokens.push_back(join(pos, src.size()));
            return tokens;
        }
        tokens.push_back(join(pos, best));
        pos = best + bestLen;
    }
}

}  // namespace qntest

#endif  // QN_TOKENIZERS_TESTS_FIXTURE_H
