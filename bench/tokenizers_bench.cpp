// tokenizers_bench.cpp - the three tokenizers over a 1 MB text against a std::string_view
// find loop.
//
// The classes measure, search and cut only through the host's character functions and hand
// out every token as a new host string. Each operation is written once over an adapter:
// SuiteTokenizer calls the class through its bound entries, PeerTokenizer (below) has the
// same members.
#include "bench_support.h"

#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace qnbench {
namespace {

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

// Cuts a text at the nearest occurrence of any delimiter, empty tokens included, as the
// classes do: each call of next() gives the next token as (start, length) in bytes (the text
// is ASCII). With several delimiters it remembers where each occurs next and searches again
// only once the scan has passed it.
using Span = std::pair<int32_t, int32_t>;
class Cutter {
public:
    Cutter(std::string_view text, const std::vector<std::string> &delims) : text_(text), delims_(delims) {
        for (const std::string &d : delims_) next_.push_back(text_.find(d));
    }
    bool done() const { return done_; }
    Span next() {
        size_t best = std::string_view::npos, bestLen = 0;
        for (size_t i = 0; i < delims_.size(); ++i) {
            if (next_[i] != std::string_view::npos && next_[i] < pos_) next_[i] = text_.find(delims_[i], pos_);
            if (next_[i] < best) {
                best = next_[i];
                bestLen = delims_[i].size();
            }
        }
        if (best == std::string_view::npos) {
            done_ = true;
            return {static_cast<int32_t>(pos_), static_cast<int32_t>(text_.size() - pos_)};
        }
        const Span span{static_cast<int32_t>(pos_), static_cast<int32_t>(best - pos_)};
        pos_ = best + bestLen;
        return span;
    }

private:
    std::string_view text_;
    const std::vector<std::string> &delims_;
    std::vector<size_t> next_;
    size_t pos_ = 0;
    bool done_ = false;
};

std::vector<Span> Split(std::string_view text, const std::vector<std::string> &delims) {
    std::vector<Span> spans;
    Cutter cut(text, delims);
    while (!cut.done()) spans.push_back(cut.next());
    return spans;
}

// The source as a host string, and its bytes as the peer reads them through the host.
struct Source {
    Str text = H().str(Text());
    std::string_view bytes() const { return {S().cString(text), static_cast<size_t>(S().lenB(text))}; }
};
const Source &TheSource() {
    return Fixtures::Lasting<Source>("tokenizers/source", [] { return std::make_shared<Source>(); });
}

// An application's IStringIterator over a fixed list of delimiters.
struct DelimiterList {
    explicit DelimiterList(std::vector<std::string> d) : delims(std::move(d)) {
        object = H().object("DelimiterList")
                     .method("MoveFirst()", [this] { cursor = 0; })
                     .method("HasNext() as Boolean", [this] { return cursor < delims.size(); })
                     .method("GetNext() as String",
                             [this] { return cursor < delims.size() ? H().str(delims[cursor++]) : Str(); });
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
bool IsArray(const Case &c) { return std::string_view(c.cls) == "StringTokenizerArray"; }
bool IsMulti(const Case &c) { return std::string_view(c.cls) == "StringMultiTokenizerList"; }

// ---- Adapters -------------------------------------------------------------------------------------

struct SuiteTokenizer {
    static constexpr const char *kName = kSuite;
    explicit SuiteTokenizer(const Case &c)
        : cls(c.cls),
          multi(IsMulti(c)),
          list(c.delims),
          delim(H().str(c.delims.front())),
          nextEntry(H().bind<Str()>(cls, IsArray(c) ? "GetNext() as String" : "NextToken() as String")),
          hasNextEntry(H().bind<bool()>(cls, "HasNext() as Boolean")),
          moveFirstEntry(H().bind<void()>(cls, "MoveFirst()")),
          constructMulti(multi ? H().bind<void(REALstring, REALobject)>(
                                     cls, "Constructor(str as String,delims as IStringIterator)")
                               : qnhost::Bound<void(REALstring, REALobject)>()),
          constructSingle(
              multi ? qnhost::Bound<void(REALstring, REALstring)>()
                    : H().bind<void(REALstring, REALstring)>(cls, "Constructor(str as String,delim as String)")) {}

    // A new tokenizer over the source; the tokenizer list and the array take one delimiter.
    void construct() {
        self = H().create(cls);
        if (multi) {
            constructMulti(self, TheSource().text, list.object);
        } else {
            constructSingle(self, TheSource().text, delim);
        }
    }
    int64_t tokenCount() { return H().property<int32_t>(self, "TokenCount"); }
    void rewind() { moveFirstEntry(self); }
    Str next() { return nextEntry(self); }
    bool hasNext() { return QN_BOOL(hasNextEntry(self)); }

    std::string cls;
    bool multi;
    DelimiterList list;
    Str delim;
    qnhost::Bound<Str()> nextEntry;
    qnhost::Bound<bool()> hasNextEntry;
    qnhost::Bound<void()> moveFirstEntry;
    qnhost::Bound<void(REALstring, REALobject)> constructMulti;   // bound only for the multi tokenizer
    qnhost::Bound<void(REALstring, REALstring)> constructSingle;  // bound only for the other two
    Obj self;
};

// Reads the source's bytes once through the host, finds the delimiters with
// std::string_view::find and makes each token with "REALBuildString", so both sides make
// and drop one host string per token. Like StringTokenizerArray, the array's peer splits
// when it is constructed and cuts each token on request; the lists' peer finds each token
// when it is asked for.
struct PeerTokenizer {
    static constexpr const char *kName = "string_view find loop";
    explicit PeerTokenizer(const Case &c) : array(IsArray(c)), delims(c.delims), delim(H().str(c.delims.front())) {}
    PeerTokenizer(const PeerTokenizer &) = delete;
    QN_PEER_CALL ~PeerTokenizer() { release(); }

    QN_PEER_CALL void construct() {
        release();
        // Held like the class's source and delimiter.
        S().lockString(TheSource().text);
        S().lockString(delim);
        held = true;
        bytes = TheSource().bytes();
        if (array) spans = Split(bytes, delims);
        rewind();
    }
    QN_PEER_CALL int64_t tokenCount() { return static_cast<int64_t>(spans.size()); }
    QN_PEER_CALL void rewind() {
        cursor = 0;
        cutter.emplace(bytes, delims);
    }
    QN_PEER_CALL Str next() {
        Span span;
        if (array) {
            if (cursor >= spans.size()) return Str();
            span = spans[cursor++];
        } else {
            if (cutter->done()) return Str();
            span = cutter->next();
        }
        return Str::Adopt(H(), S().buildString(bytes.data() + span.first, span.second));
    }
    QN_PEER_CALL bool hasNext() { return array ? cursor < spans.size() : !cutter->done(); }

    void release() {
        if (!held) return;
        S().unlockString(TheSource().text);
        S().unlockString(delim);
        held = false;
    }

    bool array;
    std::vector<std::string> delims;
    Str delim;
    bool held = false;
    std::string_view bytes;
    std::vector<Span> spans;
    size_t cursor = 0;
    std::optional<Cutter> cutter;
};

// ---- Benchmarks -------------------------------------------------------------------------------------

template <typename A>
void TokenizerBenchmarks(const Case &c) {
    const std::string side = A::kName;
    const std::vector<Span> spans = Split(Text(), c.delims);
    const int64_t tokens = static_cast<int64_t>(spans.size());

    if (IsArray(c)) {
        // The split itself: the whole source scanned by the constructor, no token cut.
        Register(
            c.cls, "Constructor(split)", tokens, side,
            [=](benchmark::State &st) {
                A a(c);
                OpTimer timer(st);
                for (auto _ : st) {
                    timer.Time(1, [&] { a.construct(); });
                    if (a.tokenCount() != tokens) st.SkipWithError("TokenCount differs from the reference split");
                }
            },
            kMinTime);
    }

    // Every token in turn, each a new host string.
    Register(
        c.cls, c.operation, tokens, side,
        [=](benchmark::State &st) {
            A a(c);
            a.construct();
            // Once, off the clock: the tokens are exactly the reference split's.
            for (const Span &span : spans) {
                if (a.next().text() != std::string_view(Text()).substr(static_cast<size_t>(span.first),
                                                                       static_cast<size_t>(span.second))) {
                    st.SkipWithError("a token differs from the reference split");
                    break;
                }
            }
            OpTimer timer(st);
            for (auto _ : st) {
                a.rewind();
                timer.Time(tokens, [&] {
                    for (int64_t i = 0; i < tokens; ++i) {
                        Str token = a.next();
                        benchmark::DoNotOptimize(token.get());
                    }
                });
                if (a.hasNext()) st.SkipWithError("more tokens than the reference split");
            }
        },
        kMinTime);

    // One bare call per class: HasNext on a fresh tokenizer, which has a token to give.
    if (std::string_view(c.operation).find("rareDelimiter") == std::string_view::npos) {
        Register(c.cls, "Call(HasNext)", tokens, side, [=](benchmark::State &st) {
            A a(c);
            a.construct();
            CallBatches(st, a, 1, [](A &t) -> int64_t { return t.hasNext(); });
        });
    }
}

template <typename... A>
void TokenizerCase(const Case &c) {
    (TokenizerBenchmarks<A>(c), ...);
}

}  // namespace

void RegisterTokenizerBenchmarks() {
    if (Loaded("QnStringTokenizerArray")) {
        TokenizerCase<SuiteTokenizer, PeerTokenizer>({"StringTokenizerArray", "GetNext", {" "}});
    }
    if (Loaded("QnStringTokenizerList")) {
        TokenizerCase<SuiteTokenizer, PeerTokenizer>({"StringTokenizerList", "NextToken", {" "}});
    }
    if (Loaded("QnMSTList")) {
        TokenizerCase<SuiteTokenizer, PeerTokenizer>({"StringMultiTokenizerList", "NextToken", {" ", ",", ".", "\n"}});
        // A delimiter that occurs once in 64 KB: each token searches on to its next occurrence.
        TokenizerCase<SuiteTokenizer, PeerTokenizer>(
            {"StringMultiTokenizerList", "NextToken(rareDelimiter)", {" ", "|"}});
    }
}

}  // namespace qnbench
