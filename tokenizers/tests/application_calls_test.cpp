// StringMultiTokenizerList reading its delimiters from an application iterator that lets
// go of the tokenizer's last reference while the read runs: the tokenizer finishes the
// read, then goes, releasing everything it holds.
#include "tokenizers_fixture.h"

namespace qntest {
namespace {

class MultiTokenizerApplicationCallsTest : public HostTest {};

TEST_F(MultiTokenizerApplicationCallsTest, TokenizerReleasedByItsIteratorGoesOnceTheReadEnds) {
    // Freed records really freed, so that a use of the freed tokenizer is caught.
    HostOptions options;
    options.quarantine = false;
    Host &h = MakeHost({"QnInterfaces", kMultiModule}, options);
    struct Case {
        const char *name;
        bool duringConstructor;  // else during MoveFirst
        int atGetNext;           // the GetNext call (from 1) that lets go
    };
    const Case cases[] = {
        {"constructor, first delimiter", true, 1}, {"constructor, last delimiter", true, 2}, {"MoveFirst", false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MakeSource(h, {",", ";"});
        Obj iterator = MakeIterator(h, source);
        REALobject raw = nullptr;
        {
            Obj made = h.create(kMultiClass);
            raw = made.get();
            if (!c.duringConstructor) h.call(made, kMultiCtor, "a,b;c", iterator.get());
            source->getNextCalls = 0;
            source->hookAtCall = c.atGetNext;
            auto holder = std::make_shared<Obj>(std::move(made));
            source->hook = [holder] { holder->reset(); };
            if (c.duringConstructor) {
                h.call(raw, kMultiCtor, "a,b;c", iterator.get());
            } else {
                h.call(raw, kMoveFirst);
            }
        }
        EXPECT_EQ(h.refs(iterator), 1) << "the tokenizer went, letting its iterator go";
        EXPECT_EQ(source->cursor, source->items.size()) << "the read ran to its end";
        ExpectNoLeaks();
    }
}

}  // namespace
}  // namespace qntest
