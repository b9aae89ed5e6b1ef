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

#include <memory>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "StringTokenizerArray.Constructor(str as String,delim as String)", "StringTokenizerArray.TokenAt(n as Integer) as String",
    "StringTokenizerArray.HasNext() as Boolean", "StringTokenizerArray.GetNext() as String",
    "StringTokenizerArray.MoveFirst()", "StringTokenizerArray.PeekNext() as String",
    "StringTokenizerArray.Operator_Subscript(index as Integer) as String", "StringTokenizerArray.property TokenCount",
    "StringTokenizerList.Constructor(str as String,delim as String)", "StringTokenizerList.NextToken() as String",
    "StringTokenizerList.SkipTokens(count as Integer)", "StringTokenizerList.HasNext() as Boolean",
    "StringTokenizerList.GetNext() as String", "StringTokenizerList.MoveFirst()",
    "StringTokenizerList.PeekNext() as String", "StringTokenizerList.property HasMoreTokens",
    "StringMultiTokenizerList.Constructor(str as String,delims as IStringIterator)",
    "StringMultiTokenizerList.NextToken() as String", "StringMultiTokenizerList.SkipTokens(count as Integer)",
    "StringMultiTokenizerList.HasNext() as Boolean", "StringMultiTokenizerList.GetNext() as String",
    "StringMultiTokenizerList.MoveFirst()", "StringMultiTokenizerList.PeekNext() as String",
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

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnStringTokenizerArray", "QnStringTokenizerList", "QnMSTList"});
    Reader in(data, size);
    std::ostringstream story;
    {
        const int kind = in.byte() % 3;
        const char *const names[] = {"StringTokenizerArray", "StringTokenizerList", "StringMultiTokenizerList"};
        const std::string cls = names[kind];
        story << cls;

        // The delimiter source of the multi-delimiter list; `during` says what its GetNext
        // tries on the tokenizer (0 nothing, 1 NextToken, 2 HasMoreTokens and PeekNext,
        // 3 Constructor with another source and a second, plain iterator: that source and
        // its delimiters stand once the interrupted read ends).
        struct Source {
            Tokens items;
            size_t cursor = 0;
            int during = 0;
        };
        auto src = std::make_shared<Source>();
        auto alt = std::make_shared<Source>();
        alt->items = {";", "b"};
        const std::string altSource = "a;bb,a;";
        Source *cur = src.get();  // the source the tokenizer holds
        bool interrupting = false, interrupted = false;
        Obj t;
        Tokens tokens;
        size_t next = 0;  // index of the token a walk hands out next
        std::string source;

        Obj altIterator = h.object("OtherDelimiters")
                              .method("HasNext() as Boolean", [alt]() -> bool { return alt->cursor < alt->items.size(); })
                              .method("GetNext() as String", [&, alt]() -> Str {
                                  return alt->cursor < alt->items.size() ? h.str(alt->items[alt->cursor++]) : Str();
                              })
                              .method("MoveFirst()", [alt]() { alt->cursor = 0; })
                              .make();
        auto duringRead = [&] {
            if (src->during == 1) {
                Str got = Call<Str>(h, t, "NextToken() as String");
                if (!got.text().empty()) Fail(cls + " NextToken during the delimiter read gave \"" + got.text() + "\"" + story.str());
            } else if (src->during == 3) {
                if (interrupting) return;
                interrupting = true;
                Call(h, t, "Constructor(str as String,delims as IStringIterator)", h.str(altSource), altIterator);
                interrupting = false;
                interrupted = true;
            } else if (src->during == 2) {
                if (Property<bool>(h, t, "HasMoreTokens")) Fail(cls + " has tokens during the delimiter read" + story.str());
                Str got = Call<Str>(h, t, "PeekNext() as String");
                if (!got.text().empty()) Fail(cls + " PeekNext during the delimiter read gave \"" + got.text() + "\"" + story.str());
            }
        };
        // After a call that reads delimiters: what stands is the interrupting Constructor's
        // source and iterator if one ran, else `text` split at `reader`'s delimiters.
        auto afterRead = [&](const std::string &text, Source *reader) {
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
        };
        Obj iterator = h.object("Delimiters")
                           .method("HasNext() as Boolean", [src]() -> bool { return src->cursor < src->items.size(); })
                           .method("GetNext() as String", [&, src]() -> Str {
                               if (src->cursor >= src->items.size()) return Str();
                               if (t) duringRead();
                               return h.str(src->items[src->cursor++]);
                           })
                           .method("PeekNext() as String", [&, src]() -> Str {
                               return src->cursor < src->items.size() ? h.str(src->items[src->cursor]) : Str();
                           })
                           .method("MoveFirst()", [src]() { src->cursor = 0; })
                           .make();

        auto construct = [&] {
            source = Text(in, 24);
            if (kind == 2) {
                src->items.clear();
                for (int n = in.byte() % 4; n > 0; --n) src->items.push_back(Text(in, 2));
                story << " Constructor source \"" << source << "\" delimiters";
                for (const std::string &d : src->items) story << " \"" << d << "\"";
                t = Create(h, cls, "Constructor(str as String,delims as IStringIterator)", h.str(source), iterator);
                afterRead(source, src.get());
            } else {
                std::string delim = Text(in, 2);
                if (delim.empty() && kind == 1) delim = ",";
                story << " Constructor source \"" << source << "\" delimiter \"" << delim << "\"";
                if (!t) t = Create(h, cls, "Constructor(str as String,delim as String)", h.str(source), h.str(delim));
                else Call(h, t, "Constructor(str as String,delim as String)", h.str(source), h.str(delim));
                tokens = PlainSplit(source, {delim});
            }
            next = 0;
        };
        construct();
        auto expectToken = [&](const std::string &what, const Str &got, size_t index) {
            const std::string expected = index < tokens.size() ? tokens[index] : std::string();
            if (got.text() != expected) {
                Fail(cls + " " + what + " gave \"" + got.text() + "\", expected \"" + expected + "\"" + story.str());
            }
        };

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const int op = in.byte() % 8;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0: {
                story << "HasNext / HasMoreTokens";
                const bool left = next < tokens.size();
                const bool got = Call<bool>(h, t, "HasNext() as Boolean");
                if (got != left) Fail(cls + " HasNext gave " + std::to_string(got) + story.str());
                if (kind != 0 && Property<bool>(h, t, "HasMoreTokens") != left) Fail(cls + " HasMoreTokens differs" + story.str());
                break;
            }
            case 1: {
                const int how = in.byte() % 3;
                const std::string d = how == 0 ? "PeekNext() as String" : (how == 1 || kind == 0 ? "GetNext() as String" : "NextToken() as String");
                story << d;
                Str got = Call<Str>(h, t, d);
                expectToken(d, got, next);
                if (how != 0 && next < tokens.size()) ++next;
                break;
            }
            case 2:
                story << "MoveFirst";
                if (kind == 2 && cur == src.get() && in.bit()) {
                    // The delimiters are read again: change them first.
                    src->items.clear();
                    for (int n = in.byte() % 4; n > 0; --n) src->items.push_back(Text(in, 2));
                    story << " after changing the delimiters to";
                    for (const std::string &d : src->items) story << " \"" << d << "\"";
                }
                Call(h, t, "MoveFirst()");
                if (kind == 2) afterRead(source, cur);
                next = 0;
                break;
            case 3: {
                if (kind == 0) {
                    const int32_t n = static_cast<int32_t>(in.byte() % (tokens.size() + 4)) - 1;
                    const bool subscript = in.bit();
                    story << (subscript ? "Operator_Subscript " : "TokenAt ") << n;
                    Str got = Call<Str>(h, t, subscript ? "Operator_Subscript(index as Integer) as String" : "TokenAt(n as Integer) as String", n);
                    expectToken("TokenAt", got, n >= 1 ? static_cast<size_t>(n - 1) : tokens.size());
                } else {
                    const int32_t counts[] = {-2, 0, 1, 2, 3, INT32_MAX};
                    const int32_t n = counts[in.byte() % 6];
                    story << "SkipTokens " << n;
                    Call(h, t, "SkipTokens(count as Integer)", n);
                    if (n > 0) next = std::min(tokens.size(), next + static_cast<size_t>(n));
                }
                break;
            }
            case 4: {
                if (kind != 2) break;
                src->during = in.byte() % 4;
                story << "delimiter reads now call " << src->during;
                break;
            }
            case 5:
                story << "Constructor again";
                if (kind == 2) {
                    source = Text(in, 24);
                    src->items.clear();
                    for (int n = in.byte() % 4; n > 0; --n) src->items.push_back(Text(in, 2));
                    story << " source \"" << source << "\" delimiters";
                    for (const std::string &d : src->items) story << " \"" << d << "\"";
                    Call(h, t, "Constructor(str as String,delims as IStringIterator)", h.str(source), iterator);
                    afterRead(source, src.get());
                } else {
                    construct();
                }
                break;
            default:
                if (kind == 0) {
                    const int32_t got = Property<int32_t>(h, t, "TokenCount");
                    if (got != static_cast<int32_t>(tokens.size())) Fail(cls + " TokenCount " + std::to_string(got) + story.str());
                }
                break;
            }
        }
        // The rest of the walk, in one go.
        while (next < tokens.size()) {
            Str got = Call<Str>(h, t, "GetNext() as String");
            expectToken("final walk", got, next++);
        }
        if (Call<bool>(h, t, "HasNext() as Boolean")) Fail(cls + " has a token past the end" + story.str());
        t.reset();
    }
    EndInput(h, story.str());
    return 0;
}
