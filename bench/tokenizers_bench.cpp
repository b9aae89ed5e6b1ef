// tokenizers_bench.cpp - the three tokenizers over a 1 MB text against a std::string_view
// find loop.
//
// The classes measure, search and cut only through the host's character functions and hand
// out every token as a new host string. The peer reads the text's bytes once, finds the
// delimiters with std::string_view::find and makes each token with "REALBuildString", so
// both sides make and drop one host string per token. The multi-delimiter peer remembers
// where each delimiter occurs next and searches again only once the scan has passed it.
#include "bench_support.h"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

namespace qnbench {
namespace {

constexpr const char *kPeer = "string_view find loop";
constexpr size_t kTextBytes = size_t{1} << 20;
constexpr size_t kRareEvery = size_t{1} << 16;  // one '|' in every 64 KB
// A pass over the text takes tens of milliseconds: several passes make a steadier figure.
constexpr double kMinTime = 0.3;

// Plain ASCII prose: words of 1 to 9 letters, commas and full stops, a line break about
// every 70 characters, and a '|' in every 64 KB for the rare-delimiter case.
const std::string &Text() {
    static const std::string text = [] {
        std::string t;
        t.reserve(kTextBytes + 16);
        std::mt19937_64 rng(141);
        size_t line = 0;
        while (t.size() < kTextBytes) {
            const size_t len = 1 + rng() % 9;
            for (size_t i = 0; i < len; ++i) t += static_cast<char>('a' + rng() % 26);
            const uint64_t r = rng() % 24;
            if (r < 3) {
                t += ',';
            } else if (r < 5) {
                t += '.';
            }
            line += len + 1;
            if (line > 70) {
                t += '\n';
                line = 0;
            } else {
                t += ' ';
            }
        }
        t.resize(kTextBytes);
        for (size_t p = kRareEvery / 2; p < t.size(); p += kRareEvery) t[p] = '|';
        return t;
    }();
    return text;
}

// The tokens the classes give: the text cut at the nearest occurrence of any delimiter,
// empty tokens included, as (start, length) in bytes (the text is ASCII).
using Span = std::pair<int32_t, int32_t>;
std::vector<Span> PeerSplit(std::string_view text, const std::vector<std::string> &delims) {
    std::vector<Span> spans;
    if (delims.size() == 1) {
        const std::string_view d = delims.front();
        size_t pos = 0;
        for (;;) {
            const size_t f = text.find(d, pos);
            if (f == std::string_view::npos) {
                spans.emplace_back(static_cast<int32_t>(pos), static_cast<int32_t>(text.size() - pos));
                return spans;
            }
            spans.emplace_back(static_cast<int32_t>(pos), static_cast<int32_t>(f - pos));
            pos = f + d.size();
        }
    }
    std::vector<size_t> next(delims.size());
    for (size_t i = 0; i < delims.size(); ++i) next[i] = text.find(delims[i]);
    size_t pos = 0;
    for (;;) {
        size_t best = std::string_view::npos, bestLen = 0;
        for (size_t i = 0; i < delims.size(); ++i) {
            if (next[i] != std::string_view::npos && next[i] < pos) next[i] = text.find(delims[i], pos);
            if (next[i] < best) {
                best = next[i];
                bestLen = delims[i].size();
            }
        }
        if (best == std::string_view::npos) {
            spans.emplace_back(static_cast<int32_t>(pos), static_cast<int32_t>(text.size() - pos));
            return spans;
        }
        spans.emplace_back(static_cast<int32_t>(pos), static_cast<int32_t>(best - pos));
        pos = best + bestLen;
    }
}

// The source as a host string, and its bytes as the peer reads them through the host.
struct Source {
    Str text = H().str(Text());
    std::string_view bytes() const { return {S().cString(text), static_cast<size_t>(S().lenB(text))}; }
};
const Source &TheSource() {
    return Fixtures::Lasting<Source>("tokenizers/source", [] { return std::make_shared<Source>(); });
}

// One token as a host string, held and dropped as a caller holds a method's result.
inline void PeerToken(const char *bytes, const Span &span) {
    Str token = Str::Adopt(H(), S().buildString(bytes + span.first, span.second));
    benchmark::DoNotOptimize(token.get());
}

// An application's IStringIterator over a fixed list of delimiters.
struct DelimiterList {
    explicit DelimiterList(std::vector<std::string> d) : delims(std::move(d)) {
        object = H().object("DelimiterList")
                     .method("MoveFirst()", [this] { cursor = 0; })
                     .method("HasNext() as Boolean", [this] { return cursor < delims.size(); })
                     .method("GetNext() as String", [this] { return cursor < delims.size() ? H().str(delims[cursor++]) : Str(); });
    }
    std::vector<std::string> delims;
    size_t cursor = 0;
    Obj object;
};

struct Case {
    const char *cls;
    const char *operation;
    std::vector<std::string> delims;
};

void TokenizerBenchmarks(const Case &c) {
    const std::string cls = c.cls;
    const std::vector<std::string> delims = c.delims;
    const std::vector<Span> spans = PeerSplit(Text(), delims);
    const int64_t tokens = static_cast<int64_t>(spans.size());
    const bool multi = cls == "StringMultiTokenizerList";
    const bool array = cls == "StringTokenizerArray";

    // A new tokenizer over the source; the tokenizer list and the array take one delimiter.
    auto make = [cls, delims, multi](DelimiterList *list) {
        Obj t = H().create(cls);
        if (multi) {
            H().bind<void(REALstring, REALobject)>(cls, "Constructor(str as String,delims as IStringIterator)")(
                t, TheSource().text, list->object);
        } else {
            Str delim = H().str(delims.front());
            H().bind<void(REALstring, REALstring)>(cls, "Constructor(str as String,delim as String)")(
                t, TheSource().text, delim);
        }
        return t;
    };

    if (array) {
        // The split itself: the whole source scanned by the constructor, no token cut.
        Register(cls, "Constructor(split)", tokens, kSuite, [=](benchmark::State &st) {
            const auto construct =
                H().bind<void(REALstring, REALstring)>(cls, "Constructor(str as String,delim as String)");
            const auto tokenCount = [](REALobject t) { return H().property<int32_t>(t, "TokenCount"); };
            Str delim = H().str(delims.front());
            OpTimer timer(st);
            for (auto _ : st) {
                Obj t = H().create(cls);
                timer.Time(1, [&] { construct(t, TheSource().text, delim); });
                if (tokenCount(t) != tokens) st.SkipWithError("TokenCount differs from the peer's split");
            }
        }, kMinTime);
        Register(cls, "Constructor(split)", tokens, kPeer, [=](benchmark::State &st) {
            Str delim = H().str(delims.front());
            OpTimer timer(st);
            for (auto _ : st) {
                std::vector<Span> found;
                timer.Time(1, [&] {
                    // Held like the class's source and delimiter.
                    S().lockString(TheSource().text);
                    S().lockString(delim);
                    found = PeerSplit(TheSource().bytes(), delims);
                });
                S().unlockString(TheSource().text);
                S().unlockString(delim);
                if (static_cast<int64_t>(found.size()) != tokens) st.SkipWithError("the peer's split changed");
            }
        }, kMinTime);
    }

    // Every token in turn, each a new host string.
    const char *next = array ? "GetNext() as String" : "NextToken() as String";
    Register(cls, c.operation, tokens, kSuite, [=](benchmark::State &st) {
        DelimiterList list(delims);
        const auto nextToken = H().bind<Str()>(cls, next);
        const auto hasNext = H().bind<bool()>(cls, "HasNext() as Boolean");
        const auto moveFirst = H().bind<void()>(cls, "MoveFirst()");
        Obj t = make(&list);
        // Once, off the clock: the class gives exactly the peer's tokens.
        for (const Span &span : spans) {
            if (nextToken(t).text() != std::string_view(Text()).substr(static_cast<size_t>(span.first),
                                                                        static_cast<size_t>(span.second))) {
                st.SkipWithError("a token differs from the peer's");
                break;
            }
        }
        OpTimer timer(st);
        for (auto _ : st) {
            moveFirst(t);
            timer.Time(tokens, [&] {
                for (int64_t i = 0; i < tokens; ++i) {
                    Str token = nextToken(t);
                    benchmark::DoNotOptimize(token.get());
                }
            });
            if (hasNext(t)) st.SkipWithError("the tokenizer gave more tokens than the peer");
        }
    }, kMinTime);
    Register(cls, c.operation, tokens, kPeer, [=](benchmark::State &st) {
        OpTimer timer(st);
        for (auto _ : st) {
            timer.Time(tokens, [&] {
                const char *bytes = TheSource().bytes().data();
                if (array) {
                    // The spans were found by the split; each token is cut on request.
                    for (const Span &span : spans) PeerToken(bytes, span);
                } else {
                    for (const Span &span : PeerSplit(TheSource().bytes(), delims)) PeerToken(bytes, span);
                }
            });
        }
    }, kMinTime);
}

}  // namespace

void RegisterTokenizerBenchmarks() {
    if (Loaded("QnStringTokenizerArray")) TokenizerBenchmarks({"StringTokenizerArray", "GetNext", {" "}});
    if (Loaded("QnStringTokenizerList")) TokenizerBenchmarks({"StringTokenizerList", "NextToken", {" "}});
    if (Loaded("QnMSTList")) {
        TokenizerBenchmarks({"StringMultiTokenizerList", "NextToken", {" ", ",", ".", "\n"}});
        // A delimiter that occurs once in 64 KB: each token searches on to its next occurrence.
        TokenizerBenchmarks({"StringMultiTokenizerList", "NextToken(rareDelimiter)", {" ", "|"}});
    }
}

}  // namespace qnbench
