// The tokenizers' cursors: every way to walk StringTokenizerArray, StringTokenizerList and
// StringMultiTokenizerList (TokenAt and the subscript, HasNext/GetNext/PeekNext, MoveFirst,
// NextToken, SkipTokens, the properties, Constructor again), against a plain split into a
// std::vector and a token index. Sources and delimiters are ASCII over "ab,;" so that a
// character is a byte and the split is the plain one: the character rules have their own
// target (fuzz_tokenizers).
//
// The multi-delimiter list reads its delimiters from an application iterator whose list
// the input may change before a MoveFirst (read again then), and which may call the
// tokenizer while it is being read: it then has no token left (NextToken empty,
// HasMoreTokens false).
#include "fuzz_driven.h"

#include <iterator>
#include <memory>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "StringTokenizerArray.Constructor(str as String,delim as String)",
    "StringTokenizerArray.TokenAt(n as Integer) as String",
    "StringTokenizerArray.HasNext() as Boolean",
    "StringTokenizerArray.GetNext() as String",
    "StringTokenizerArray.MoveFirst()",
    "StringTokenizerArray.PeekNext() as String",
    "StringTokenizerArray.Operator_Subscript(index as Integer) as String",
    "StringTokenizerArray.property TokenCount",
    "StringTokenizerList.Constructor(str as String,delim as String)",
    "StringTokenizerList.NextToken() as String",
    "StringTokenizerList.SkipTokens(count as Integer)",
    "StringTokenizerList.HasNext() as Boolean",
    "StringTokenizerList.GetNext() as String",
    "StringTokenizerList.MoveFirst()",
    "StringTokenizerList.PeekNext() as String",
    "StringTokenizerList.property HasMoreTokens",
    "StringMultiTokenizerList.Constructor(str as String,delims as IStringIterator)",
    "StringMultiTokenizerList.NextToken() as String",
    "StringMultiTokenizerList.SkipTokens(count as Integer)",
    "StringMultiTokenizerList.HasNext() as Boolean",
    "StringMultiTokenizerList.GetNext() as String",
    "StringMultiTokenizerList.MoveFirst()",
    "StringMultiTokenizerList.PeekNext() as String",
    "StringMultiTokenizerList.property HasMoreTokens",
};

constexpr int kMaxSteps = 100;
using Tokens = std::vector<std::string>;

// Bytes are characters here: the nearest position where a delimiter begins (several: the
// earliest listed) ends a token; the rest, possibly empty, is the last token.
Tokens PlainSplit(const std::string &source, const Tokens &delims) {
    Tokens tokens;
    Tokens used;
    for (const std::string &d : delims) {
        if (!d.empty()) used.push_back(d);
    }
    if (used.empty()) return tokens;
    size_t pos = 0;
    for (;;) {
        size_t found = std::string::npos, len = 0;
        for (size_t at = pos; at < source.size() && found == std::string::npos; ++at) {
            for (const std::string &d : used) {
                if (source.compare(at, d.size(), d) == 0) {
                    found = at;
                    len = d.size();
                    break;
                }
            }
        }
        if (found == std::string::npos) {
            tokens.push_back(source.substr(std::min(pos, source.size())));
            return tokens;
        }
        tokens.push_back(source.substr(pos, found - pos));
        pos = found + len;
    }
}

std::string Text(Reader &in, size_t most) {
    std::string s;
    for (size_t n = in.byte() % (most + 1); n > 0; --n) s += "ab,;"[in.byte() % 4];
    return s;
}

const char *const kClasses[] = {"StringTokenizerArray", "StringTokenizerList", "StringMultiTokenizerList"};
const char *const kMultiCtor = "Constructor(str as String,delims as IStringIterator)";

// The delimiter source of the multi-delimiter list; `during` says what its GetNext tries on
// the tokenizer (0 nothing, 1 NextToken, 2 HasMoreTokens and PeekNext, 3 Constructor with
// another source and a second, plain iterator: that source and its delimiters stand once
// the interrupted read ends).
struct Source {
    Tokens items;
    size_t cursor = 0;
    int during = 0;
};

// One input: the tokenizer, its delimiter iterators, the split it should walk, the walk's
// position and the story so far.
struct Run {
    Run(Host &host, Reader &input, std::ostringstream &st, int k) : h(host), in(input), story(st), kind(k) {
        alt->items = {";", "b"};
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    Host &h;
    Reader &in;
    std::ostringstream &story;
    const int kind;  // 0 StringTokenizerArray, 1 StringTokenizerList, 2 StringMultiTokenizerList
    const std::string cls = kClasses[kind];
    std::shared_ptr<Source> src = std::make_shared<Source>();
    std::shared_ptr<Source> alt = std::make_shared<Source>();
    const std::string altSource = "a;bb,a;";
    Source *cur = src.get();  // the source the tokenizer holds
    bool interrupting = false, interrupted = false;
    Obj t;
    Tokens tokens;
    size_t next = 0;  // index of the token a walk hands out next
    std::string source;
    Obj altIterator, iterator;

    // The application's iterators over `alt` and `src`; they call back into this run.
    void MakeIterators() {
        altIterator = h.object("OtherDelimiters")
                          .method("HasNext() as Boolean", [a = alt]() -> bool { return a->cursor < a->items.size(); })
                          .method("GetNext() as String",
                                  [this, a = alt]() -> Str {
                                      return a->cursor < a->items.size() ? h.str(a->items[a->cursor++]) : Str();
                                  })
                          .method("MoveFirst()", [a = alt]() { a->cursor = 0; })
                          .make();
        iterator = h.object("Delimiters")
                       .method("HasNext() as Boolean", [s = src]() -> bool { return s->cursor < s->items.size(); })
                       .method("GetNext() as String",
                               [this, s = src]() -> Str {
                                   if (s->cursor >= s->items.size()) return Str();
                                   if (t) DuringRead();
                                   return h.str(s->items[s->cursor++]);
                               })
                       .method("PeekNext() as String",
                               [this, s = src]() -> Str {
                                   return s->cursor < s->items.size() ? h.str(s->items[s->cursor]) : Str();
                               })
                       .method("MoveFirst()", [s = src]() { s->cursor = 0; })
                       .make();
    }
    void DuringRead() {
        if (src->during == 1) {
            Str got = Call<Str>(h, t, "NextToken() as String");
            if (!got.text().empty()) {
                Fail(cls + " NextToken during the delimiter read gave \"" + got.text() + "\"" + story.str());
            }
        } else if (src->during == 3) {
            if (interrupting) return;
            interrupting = true;
            Call(h, t, kMultiCtor, h.str(altSource), altIterator);
            interrupting = false;
            interrupted = true;
        } else if (src->during == 2) {
            if (Property<bool>(h, t, "HasMoreTokens")) {
                Fail(cls + " has tokens during the delimiter read" + story.str());
            }
            Str got = Call<Str>(h, t, "PeekNext() as String");
            if (!got.text().empty()) {
                Fail(cls + " PeekNext during the delimiter read gave \"" + got.text() + "\"" + story.str());
            }
        }
    }
    // After a call that reads delimiters: what stands is the interrupting Constructor's
    // source and iterator if one ran, else `text` split at `reader`'s delimiters.
    void AfterRead(const std::string &text, Source *reader) {
        if (interrupted) {
            interrupted = false;
            story << " (interrupted by Constructor from the delimiter read)";
            source = altSource;
            cur = alt.get();
        } else {
            source = text;
            cur = reader;
        }
        tokens = PlainSplit(source, cur->items);
        next = 0;
    }
    void ReadDelimiters() {
        src->items.clear();
        for (int n = in.byte() % 4; n > 0; --n) src->items.push_back(Text(in, 2));
    }
    void ShowDelimiters() {
        for (const std::string &d : src->items) story << " \"" << d << "\"";
    }
    void Construct() {
        source = Text(in, 24);
        if (kind == 2) {
            ReadDelimiters();
            story << " Constructor source \"" << source << "\" delimiters";
            ShowDelimiters();
            t = Create(h, cls, kMultiCtor, h.str(source), iterator);
            AfterRead(source, src.get());
        } else {
            std::string delim = Text(in, 2);
            if (delim.empty() && kind == 1) delim = ",";
            story << " Constructor source \"" << source << "\" delimiter \"" << delim << "\"";
            if (!t)
                t = Create(h, cls, "Constructor(str as String,delim as String)", h.str(source), h.str(delim));
            else
                Call(h, t, "Constructor(str as String,delim as String)", h.str(source), h.str(delim));
            tokens = PlainSplit(source, {delim});
        }
        next = 0;
    }
    void ExpectToken(const std::string &what, const Str &got, size_t index) const {
        const std::string expected = index < tokens.size() ? tokens[index] : std::string();
        if (got.text() != expected) {
            Fail(cls + " " + what + " gave \"" + got.text() + "\", expected \"" + expected + "\"" + story.str());
        }
    }
};

void HasNext(Run &r) {
    r.story << "HasNext / HasMoreTokens";
    const bool left = r.next < r.tokens.size();
    const bool got = Call<bool>(r.h, r.t, "HasNext() as Boolean");
    if (got != left) Fail(r.cls + " HasNext gave " + std::to_string(got) + r.story.str());
    if (r.kind != 0 && Property<bool>(r.h, r.t, "HasMoreTokens") != left) {
        Fail(r.cls + " HasMoreTokens differs" + r.story.str());
    }
}

void Next(Run &r) {
    const int how = r.in.byte() % 3;
    const std::string d = how == 0                  ? "PeekNext() as String"
                          : how == 1 || r.kind == 0 ? "GetNext() as String"
                                                    : "NextToken() as String";
    r.story << d;
    Str got = Call<Str>(r.h, r.t, d);
    r.ExpectToken(d, got, r.next);
    if (how != 0 && r.next < r.tokens.size()) ++r.next;
}

void MoveFirst(Run &r) {
    r.story << "MoveFirst";
    if (r.kind == 2 && r.cur == r.src.get() && r.in.bit()) {
        // The delimiters are read again: change them first.
        r.ReadDelimiters();
        r.story << " after changing the delimiters to";
        r.ShowDelimiters();
    }
    Call(r.h, r.t, "MoveFirst()");
    if (r.kind == 2) r.AfterRead(r.source, r.cur);
    r.next = 0;
}

// TokenAt or the subscript on the array; SkipTokens on the lists.
void TokenAtOrSkip(Run &r) {
    if (r.kind == 0) {
        const int32_t n = static_cast<int32_t>(r.in.byte() % (r.tokens.size() + 4)) - 1;
        const bool subscript = r.in.bit();
        r.story << (subscript ? "Operator_Subscript " : "TokenAt ") << n;
        const char *const d =
            subscript ? "Operator_Subscript(index as Integer) as String" : "TokenAt(n as Integer) as String";
        Str got = Call<Str>(r.h, r.t, d, n);
        r.ExpectToken("TokenAt", got, n >= 1 ? static_cast<size_t>(n - 1) : r.tokens.size());
    } else {
        const int32_t counts[] = {-2, 0, 1, 2, 3, INT32_MAX};
        const int32_t n = counts[r.in.byte() % 6];
        r.story << "SkipTokens " << n;
        Call(r.h, r.t, "SkipTokens(count as Integer)", n);
        if (n > 0) r.next = std::min(r.tokens.size(), r.next + static_cast<size_t>(n));
    }
}

void DuringReads(Run &r) {
    if (r.kind != 2) return;
    r.src->during = r.in.byte() % 4;
    r.story << "delimiter reads now call " << r.src->during;
}

void ConstructAgain(Run &r) {
    r.story << "Constructor again";
    if (r.kind != 2) {
        r.Construct();
        return;
    }
    r.source = Text(r.in, 24);
    r.ReadDelimiters();
    r.story << " source \"" << r.source << "\" delimiters";
    r.ShowDelimiters();
    Call(r.h, r.t, kMultiCtor, r.h.str(r.source), r.iterator);
    r.AfterRead(r.source, r.src.get());
}

void TokenCount(Run &r) {
    if (r.kind != 0) return;
    const int32_t got = Property<int32_t>(r.h, r.t, "TokenCount");
    if (got != static_cast<int32_t>(r.tokens.size())) {
        Fail(r.cls + " TokenCount " + std::to_string(got) + r.story.str());
    }
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {HasNext,     Next,           MoveFirst,  TokenAtOrSkip,
                               DuringReads, ConstructAgain, TokenCount, TokenCount};

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnStringTokenizerArray", "QnStringTokenizerList", "QnMSTList"});
    Reader in(data, size);
    std::ostringstream story;
    {
        Run r(h, in, story, in.byte() % 3);
        story << r.cls;
        r.MakeIterators();
        r.Construct();

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const uint8_t op = in.byte();
            story << "\n step " << step << ": ";
            kOps[op % std::size(kOps)](r);
        }
        // The rest of the walk, in one go.
        while (r.next < r.tokens.size()) {
            Str got = Call<Str>(h, r.t, "GetNext() as String");
            r.ExpectToken("final walk", got, r.next++);
        }
        if (Call<bool>(h, r.t, "HasNext() as Boolean")) Fail(r.cls + " has a token past the end" + story.str());
        r.t.reset();
    }
    EndInput(h, story.str());
    return 0;
}
