// Arguments the tree keeps using while its application comparer runs: the host holds no
// reference of its own on them, so a Compare may drop the caller's last one. Here the key
// (and value) of each call are held by the comparer's own state only, and its first
// Compare of the call lets go of them; the search must go on with live handles.
#include "avltree_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qntest {
namespace {

class AVLArgumentLifetimeTest : public AVLTreeTest {};

struct DroppingState {
    Obj key;
    Obj value;
    bool armed = false;     // the next Compare drops key and value
    bool sawFreed = false;  // a Compare was handed a freed key
};

TEST_F(AVLArgumentLifetimeTest, ArgumentsDroppedByTheComparerStayAliveForTheCall) {
    Host &h = Load();
    struct Case {
        const char *name;
        int32_t key;  // 1..7 are stored
        std::function<void(REALobject tree, REALobject key, REALobject value)> run;
        int32_t count;     // Count afterwards
        bool keyStored;    // the tree keeps the key
        bool valueStored;  // the tree keeps the value
    };
    const Case cases[] = {
        {"Exists", 7, [&](REALobject t, REALobject k, REALobject) { EXPECT_TRUE(h.call<bool>(t, kExists, k)); }, 7,
         false, false},
        {"Item", 7,
         [&](REALobject t, REALobject k, REALobject) { EXPECT_EQ(h.className(h.call<Obj>(t, kItem, k)), "Value7"); }, 7,
         false, false},
        {"Remove", 7, [&](REALobject t, REALobject k, REALobject) { h.call(t, kRemove, k); }, 6, false, false},
        {"Item assigned, key stored", 7, [&](REALobject t, REALobject k, REALobject v) { h.assign(t, kItem, k, v); }, 7,
         false, true},
        {"Item assigned, key absent", 8, [&](REALobject t, REALobject k, REALobject v) { h.assign(t, kItem, k, v); }, 8,
         true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<DroppingState>();
        Obj comparer =
            h.object("DroppingComparer").method(kCompare, [this, state](REALobject a, REALobject b) -> int32_t {
                if (this->h().isFreed(a) || this->h().isFreed(b)) {
                    state->sawFreed = true;
                    return 0;
                }
                const int32_t x = IntOf(a), y = IntOf(b);
                if (state->armed) {
                    state->armed = false;
                    state->key.reset();
                    state->value.reset();
                }
                return x < y ? -1 : x > y ? 1 : 0;
            });
        Obj tree = h.create("AVLTree", kCmpCtor, comparer);
        for (int32_t k = 1; k <= 7; ++k)
            h.call(tree, kAdd, h.variantInt(k), h.object("Value" + std::to_string(k)).make());
        state->key = h.variantInt(c.key);
        state->value = h.object("NewValue");
        const REALobject key = state->key.get(), value = state->value.get();
        state->armed = true;
        c.run(tree, key, value);
        EXPECT_FALSE(state->armed) << "the comparer ran";
        EXPECT_FALSE(state->sawFreed) << "a Compare was handed a freed key";
        EXPECT_EQ(Count(tree), c.count);
        EXPECT_EQ(h.isFreed(key), !c.keyStored) << "the key goes once the call is done with it";
        if (c.valueStored) {
            EXPECT_EQ(h.className(h.call<Obj>(tree, kItem, h.variantInt(c.key))), "NewValue");
        } else {
            EXPECT_TRUE(h.isFreed(value)) << "an unused value goes with its holder";
        }
    }
}

}  // namespace
}  // namespace qntest
