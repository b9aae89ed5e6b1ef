// AVLTree calling application code that drops what the running call depends on: a
// comparer that replaces the tree's comparer (the tree held its last reference), a
// container whose Add replaces the value it was just handed, and application code that
// lets go of the tree itself while the tree is calling it.
#include "host_fixture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qntest {
namespace {

constexpr const char *kIntCtor = "Constructor(comparer as Integer)";
constexpr const char *kCmpCtor = "Constructor(comparer as IVariantComparer)";
constexpr const char *kAdd = "Add(key as Variant,value as Object)";
constexpr const char *kExists = "Exists(key as Variant) as Boolean";
constexpr const char *kRemove = "Remove(key as Variant)";
constexpr const char *kItem = "Item(key as Variant) as Object";
constexpr const char *kGetKeys = "GetKeys(container as IVariantAddable,backwards as Boolean)";
constexpr const char *kGetValues = "GetValues(container as IObjectAddable,backwards as Boolean)";
constexpr const char *kCompare = "Compare(a as Variant,b as Variant) as Integer";

class AVLApplicationCallsTest : public HostTest {
protected:
    void SetUp() override { h_ = &MakeHost(kVersionCurrent, {"QnInterfaces", "QnAVLTree"}); }
    Host &h() { return *h_; }

    int32_t IntOf(REALobject v) { return std::stoi(h().describe(v).substr(h().describe(v).find("Integer ") + 8)); }
    std::vector<int32_t> Keys(REALobject tree) {
        std::vector<int32_t> seen;
        Obj sink =
            h().object("KeySink").method("Add(item as Variant)", [&](REALobject k) { seen.push_back(IntOf(k)); });
        h().call<void>(tree, kGetKeys, sink, false);
        return seen;
    }

    Host *h_ = nullptr;
};

// The comparer's own state lives in its closure, which the host frees with the object:
// reading it after the replacement touches freed memory unless the tree kept the
// comparer alive for the call. The keys it compares are Integer variants.
struct ComparerState {
    REALobject self = nullptr;
    int calls = 0;
    std::function<void()> duringFirstCall;
};

TEST_F(AVLApplicationCallsTest, ComparerReplacedFromItsOwnCompareLivesUntilTheCallReturns) {
    struct Case {
        const char *name;
        std::function<void(REALobject tree, REALobject other)> replace;
        bool otherTakesOver;  // later comparisons go to the other comparer
    };
    const Case cases[] = {
        {"Constructor()", [&](REALobject t, REALobject) { h().call<void>(t, "Constructor()"); }, false},
        {"Constructor(0)", [&](REALobject t, REALobject) { h().call<void>(t, kIntCtor, 0); }, false},
        {"Constructor(other comparer)", [&](REALobject t, REALobject o) { h().call<void>(t, kCmpCtor, o); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int otherCalls = 0;
        Obj other = h().object("OtherComparer").method(kCompare, [&](REALobject a, REALobject b) -> int32_t {
            ++otherCalls;
            const int32_t x = IntOf(a), y = IntOf(b);
            return x < y ? -1 : x > y ? 1 : 0;
        });
        auto state = std::make_shared<ComparerState>();
        Obj cmp =
            h().object("SelfReplacingComparer").method(kCompare, [this, state](REALobject a, REALobject b) -> int32_t {
                if (state->calls++ == 0 && state->duringFirstCall) state->duringFirstCall();
                // Still running on the comparer: it must not have been freed.
                EXPECT_FALSE(h().isFreed(state->self)) << "comparer freed while its Compare runs";
                const int32_t x = IntOf(a), y = IntOf(b);
                return x < y ? -1 : x > y ? 1 : 0;
            });
        state->self = cmp.get();
        Obj tree = h().create("AVLTree", kCmpCtor, cmp);
        cmp.reset();  // the tree holds the comparer's only reference
        h().call<void>(tree, kAdd, h().variantInt(5), nullptr);
        REALobject t = tree.get(), o = other.get();
        state->duringFirstCall = [&, t, o] { c.replace(t, o); };

        h().call<void>(tree, kAdd, h().variantInt(9), nullptr);
        EXPECT_EQ(state->calls, 1) << "the running insertion compares once with the old comparer";
        EXPECT_TRUE(h().isFreed(state->self)) << "the replaced comparer goes once its call has returned";
        EXPECT_EQ(h().property<int32_t>(tree, "Count"), 2);
        EXPECT_EQ(Keys(tree), (std::vector<int32_t>{5, 9}));
        EXPECT_TRUE(h().call<bool>(tree, kExists, h().variantInt(9)));
        EXPECT_EQ(otherCalls > 0, c.otherTakesOver);
    }
}

// A container's Add that assigns Item(key) replaces the very value it was handed: the
// tree held that value's only reference, yet the receiver may use it until Add returns.
TEST_F(AVLApplicationCallsTest, ValueHandedToAContainerOutlivesItsReplacementDuringTheCall) {
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "backwards" : "forwards");
        Obj tree = h().create("AVLTree", kIntCtor, 0);
        std::vector<REALobject> handed;
        for (int32_t k : {1, 2, 3}) {
            Obj value = h().object("Value" + std::to_string(k)).make();
            handed.push_back(value.get());
            h().call<void>(tree, kAdd, h().variantInt(k), value);
        }  // the tree holds each value's only reference
        Obj replacement = h().object("Replacement").make();
        std::vector<std::string> seen;
        Obj sink = h().object("ReplacingSink").method("Add(item as Object)", [&](REALobject item) {
            const size_t at = std::find(handed.begin(), handed.end(), item) - handed.begin();
            ASSERT_LT(at, handed.size());
            h().assign(tree, kItem, h().variantInt(static_cast<int32_t>(at + 1)), replacement);
            EXPECT_FALSE(h().isFreed(item)) << "the value handed over was freed during the call";
            seen.push_back(h().className(item));
        });
        h().call<void>(tree, kGetValues, sink, backwards);
        EXPECT_EQ(seen, backwards ? (std::vector<std::string>{"Value3", "Value2", "Value1"})
                                  : (std::vector<std::string>{"Value1", "Value2", "Value3"}));
        for (REALobject v : handed) EXPECT_TRUE(h().isFreed(v)) << "replaced values go after their call";
        EXPECT_EQ(h().refs(replacement), 4);
    }
}

// Application code run by the tree (a comparer, a container's Add) that lets go of the
// tree's last reference: the tree finishes the running operation first and goes after.
TEST_F(AVLApplicationCallsTest, TreeReleasedByTheCodeItRunsGoesOnceTheOperationEnds) {
    struct Case {
        const char *name;
        std::function<void(REALobject tree, REALobject sink)> run;
    };
    const Case cases[] = {
        {"Add", [&](REALobject t, REALobject) { h().call<void>(t, kAdd, h().variantInt(4), nullptr); }},
        {"Exists", [&](REALobject t, REALobject) { EXPECT_TRUE(h().call<bool>(t, kExists, h().variantInt(2))); }},
        {"Remove", [&](REALobject t, REALobject) { h().call<void>(t, kRemove, h().variantInt(2)); }},
        {"Item assignment", [&](REALobject t, REALobject) { h().assign(t, kItem, h().variantInt(7), nullptr); }},
        {"GetKeys", [&](REALobject t, REALobject s) { h().call<void>(t, kGetKeys, s, false); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Obj tree;
        bool armed = false;
        int calls = 0;
        auto letGo = [&] {
            if (!armed) return;
            if (calls++ == 0) tree.reset();
        };
        Obj cmp = h().object("LettingGoComparer").method(kCompare, [&](REALobject a, REALobject b) -> int32_t {
            letGo();
            const int32_t x = IntOf(a), y = IntOf(b);
            return x < y ? -1 : x > y ? 1 : 0;
        });
        Obj sink = h().object("LettingGoSink").method("Add(item as Variant)", [&](REALobject) { letGo(); });
        tree = h().create("AVLTree", kCmpCtor, cmp);
        for (int32_t k : {1, 2, 3}) h().call<void>(tree, kAdd, h().variantInt(k), nullptr);
        armed = true;
        REALobject t = tree.get();
        c.run(t, sink);
        EXPECT_GT(calls, 0);
        EXPECT_TRUE(h().isFreed(t)) << "the tree goes once the operation is over";
        EXPECT_EQ(h().refs(cmp), 1) << "and lets its comparer go";
    }
}

}  // namespace
}  // namespace qntest
