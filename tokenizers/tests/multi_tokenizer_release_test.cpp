// StringMultiTokenizerList when dropping its delimiter iterator runs application code:
// the iterator's destructor calls back into a tokenizer (reads it, takes a token, reads
// the delimiters again). Each release path is crossed with each callback; the callback
// must find the tokenizer as the operation leaves it, and the ledger must stay balanced.
#include "tokenizers_fixture.h"

namespace qntest {
namespace {

using Names = std::vector<std::string>;

enum class Callback { kRead, kNextToken, kMoveFirst };
constexpr Callback kCallbacks[] = {Callback::kRead, Callback::kNextToken, Callback::kMoveFirst};
const char *CallbackName(Callback c) {
    switch (c) {
        case Callback::kRead:
            return "read";
        case Callback::kNextToken:
            return "next token";
        case Callback::kMoveFirst:
            return "move first";
    }
    return "?";
}

// An IStringIterator over `s`, as MakeIterator builds it, that runs `destroyed` when its
// last reference goes.
Obj DyingIterator(Host &h, std::shared_ptr<StringSource> s, std::function<void()> destroyed) {
    return h.object("DyingDelimiterSource")
        .method(kHasNext, [s]() -> bool { return s->cursor < s->items.size(); })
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
        .method(kMoveFirst, [s]() { s->cursor = 0; })
        .onDestroy(std::move(destroyed));
}

class MultiTokenizerReleaseTest : public HostTest {
protected:
    void SetUp() override { h_ = &MakeHost(kVersionCurrent, {"QnInterfaces", kMultiModule}); }
    Host &h() { return *h_; }

    void Destroyed() {
        if (target_ == nullptr) return;  // outside the operation under test
        ++destroyed_;
        switch (callback_) {
            case Callback::kRead:
                seen_.push_back(std::to_string(h().property<bool>(target_, "HasMoreTokens")) + "|" +
                                h().call<Str>(target_, kPeekNext).text());
                break;
            case Callback::kNextToken:
                h().call<Str>(target_, kNextToken);
                break;
            case Callback::kMoveFirst:
                h().call(target_, kMoveFirst);
                break;
        }
    }

    Host *h_ = nullptr;
    REALobject target_ = nullptr;  // the tokenizer the callback calls; set while an operation runs
    Callback callback_ = Callback::kRead;
    int destroyed_ = 0;
    std::vector<std::string> seen_;
};

TEST_F(MultiTokenizerReleaseTest, CallbacksFindTheTokenizerAsTheOperationLeavesIt) {
    // Each path builds `tok` over "a,b;c" with the dying iterator as its only holder, and
    // `other` over "p;q", then runs; the callback's target is the tokenizer named.
    struct Path {
        const char *name;
        bool targetsOther;
        std::function<void(Host &, Obj &tok, REALobject replacement, StringSource &old)> run;
        Names tokens;  // of the target, as the operation leaves it
    };
    const Path paths[] = {
        {"Constructor called again",
         false,
         [](Host &h, Obj &tok, REALobject replacement, StringSource &) {
             h.call(tok, kMultiCtor, "x-y|z", replacement);
         },
         {"x", "y", "z"}},
        // The outer read drops the old iterator when it ends, the new construction standing.
        {"Constructor called from the iterator during MoveFirst",
         false,
         [](Host &h, Obj &tok, REALobject replacement, StringSource &old) {
             REALobject self = tok.get();
             old.hookAtCall = old.getNextCalls + 2;
             old.hook = [&h, self, replacement] { h.call(self, kMultiCtor, "x-y|z", replacement); };
             h.call(tok, kMoveFirst);
         },
         {"x", "y", "z"}},
        // A destroyed tokenizer cannot be reached any more, only another one.
        {"Destruction", true, [](Host &, Obj &tok, REALobject, StringSource &) { tok.reset(); }, {"p", "q"}},
    };
    for (const Path &p : paths) {
        for (Callback c : kCallbacks) {
            SCOPED_TRACE(std::string(p.name) + ", callback " + CallbackName(c));
            auto oldDelims = MakeSource(h(), {",", ";"});
            Obj other = h().create(kMultiClass, kMultiCtor, "p;q", MakeIterator(h(), MakeSource(h(), {";"})));
            Obj replacement = MakeIterator(h(), MakeSource(h(), {"-", "|"}));
            Obj tok =
                h().create(kMultiClass, kMultiCtor, "a,b;c", DyingIterator(h(), oldDelims, [this] { Destroyed(); }));
            REALobject target = p.targetsOther ? other.get() : tok.get();
            destroyed_ = 0;
            seen_.clear();
            callback_ = c;
            target_ = target;
            p.run(h(), tok, replacement.get(), *oldDelims);
            target_ = nullptr;

            Names tokens = p.tokens;
            std::vector<std::string> seen;
            if (c == Callback::kRead) seen.push_back("1|" + tokens.front());
            if (c == Callback::kNextToken) tokens.erase(tokens.begin());
            EXPECT_EQ(destroyed_, 1) << "the old iterator died once, inside the operation";
            EXPECT_EQ(seen_, seen);
            EXPECT_EQ(DrainWith(h(), target, kNextToken, true), tokens);
            tok.reset();
            other.reset();
            ExpectNoLeaks();
        }
    }
}

}  // namespace
}  // namespace qntest
