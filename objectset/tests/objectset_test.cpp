// ObjectSet: membership and its bucket paths, order, removal, iteration,
// AddItems, Sort, Clear. The fixture fails any test whose references do not balance.
#include "objectset_fixture.h"

#include "tests/models/bucket_table_model.h"
#include "tests/models/quicksort_model.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qntest {
namespace {

// ---- Add, Exists, LastError -----------------------------------------------------------------

TEST_F(ObjectSetTest, AddRefusesASecondCopyAndSuccessResetsLastError) {
    std::vector<Obj> items = Items(2);
    REALobject a = items[0], b = items[1];
    Obj set = NewSet();
    EXPECT_EQ(LastError(set), 0);
    EXPECT_FALSE(Exists(set, a));

    Add(set, a);
    EXPECT_EQ(LastError(set), 0);
    Add(set, a);
    EXPECT_EQ(LastError(set), -1);
    EXPECT_EQ(Count(set), 1);
    EXPECT_EQ(h().refs(a), 2) << "one for the test, one for the set; the refused add took none";

    Add(set, nullptr);  // nil: nothing, the code stays
    EXPECT_EQ(LastError(set), -1);
    EXPECT_EQ(Count(set), 1);
    EXPECT_FALSE(Exists(set, nullptr));

    Add(set, b);
    EXPECT_EQ(LastError(set), 0);
    EXPECT_TRUE(Exists(set, a));
    EXPECT_TRUE(Exists(set, b));
    EXPECT_EQ(Members(set), (std::vector<REALobject>{a, b}));

    set.reset();
    EXPECT_EQ(h().refs(a), 1);
    EXPECT_EQ(h().refs(b), 1);
}

TEST_F(ObjectSetTest, GetAtAndSubscriptOutsideTheListAreNilAndKeepLastError) {
    std::vector<Obj> items = Items(3);
    Obj set = NewSet();
    for (const Obj &o : items) Add(set, o);
    RemoveAt(set, 7);  // leaves -2 to be kept
    for (int32_t n : {-1, 3, 4, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(GetAt(set, n));
        EXPECT_FALSE(h().call<Obj>(set, "Operator_Subscript(index as Integer) as Object", n));
        EXPECT_EQ(LastError(set), -2);
    }
    for (int32_t n = 0; n < 3; ++n) {
        Obj viaSubscript = h().call<Obj>(set, "Operator_Subscript(index as Integer) as Object", n);
        EXPECT_EQ(viaSubscript.get(), items[n].get());
        EXPECT_EQ(h().refs(items[n]), 3) << "test, set, and the returned reference";
    }
}

// ---- Removal --------------------------------------------------------------------------------

TEST_F(ObjectSetTest, RemoveByPositionAndByObject) {
    enum Kind { kAt, kObject };
    const struct {
        const char *name;
        Kind kind;
        int32_t arg;  // position, or index into the items (-1: nil, 9: a non-member)
        int32_t lastError;
        std::vector<int> remaining;  // indexes into the items
    } cases[] = {
        {"first position", kAt, 0, 0, {1, 2, 3}},     {"middle position", kAt, 2, 0, {0, 1, 3}},
        {"last position", kAt, 3, 0, {0, 1, 2}},      {"position -1", kAt, -1, -2, {0, 1, 2, 3}},
        {"position Count", kAt, 4, -2, {0, 1, 2, 3}}, {"member", kObject, 1, 0, {0, 2, 3}},
        {"last member", kObject, 3, 0, {0, 1, 2}},    {"non-member", kObject, 9, -2, {0, 1, 2, 3}},
        {"nil", kObject, -1, -2, {0, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Obj> items = Items(10);
        Obj set = NewSet();
        for (int i = 0; i < 4; ++i) Add(set, items[i]);
        Add(set, items[0]);  // -1, so that success visibly resets it
        if (c.kind == kAt) {
            RemoveAt(set, c.arg);
        } else {
            Remove(set, c.arg < 0 ? nullptr : items[c.arg].get());
        }
        EXPECT_EQ(LastError(set), c.lastError);
        std::vector<REALobject> expected;
        for (int i : c.remaining) expected.push_back(items[i]);
        EXPECT_EQ(Members(set), expected);
        for (int i = 0; i < 4; ++i) {
            const bool member = std::count(c.remaining.begin(), c.remaining.end(), i) == 1;
            EXPECT_EQ(Exists(set, items[i]), member) << i;
            EXPECT_EQ(h().refs(items[i]), member ? 2 : 1) << i;
        }
    }
}

// Two members that share their top slot: the second hangs one level down, so removing
// the first must leave its slot occupied for the second to stay reachable.
TEST_F(ObjectSetTest, MembersSharingATopSlotSurviveEachOthersRemoval) {
    std::vector<Obj> pool = Items(200);  // more objects than top slots: a pair must share one
    std::map<uintptr_t, REALobject> firstBySlot;
    REALobject a = nullptr, b = nullptr;
    for (const Obj &o : pool) {
        auto [it, fresh] = firstBySlot.emplace(HandleValue(o) % 150, o.get());
        if (!fresh) {
            a = it->second;
            b = o;
            break;
        }
    }
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(HandleValue(a) % 150, HandleValue(b) % 150);

    Obj set = NewSet();
    Add(set, a);
    Add(set, b);
    EXPECT_EQ(LastError(set), 0);
    Add(set, b);
    EXPECT_EQ(LastError(set), -1) << "the copy one level down is found";

    Remove(set, a);  // a has a child: its entry stays as a placeholder
    EXPECT_EQ(LastError(set), 0);
    EXPECT_FALSE(Exists(set, a));
    EXPECT_TRUE(Exists(set, b));
    EXPECT_EQ(h().refs(a), 1);
    Add(set, b);
    EXPECT_EQ(LastError(set), -1) << "the placeholder is walked past, not mistaken for the end";

    Add(set, a);  // goes on past the placeholder into the level below; never reuses it
    EXPECT_EQ(LastError(set), 0);
    EXPECT_EQ(Members(set), (std::vector<REALobject>{b, a}));

    RemoveAt(set, 0);
    EXPECT_FALSE(Exists(set, b));
    EXPECT_TRUE(Exists(set, a));
    Remove(set, a);
    EXPECT_EQ(Count(set), 0);
    EXPECT_FALSE(Exists(set, a));

    // The empty set still holds the top placeholder; both objects can come back.
    Add(set, b);
    Add(set, a);
    EXPECT_EQ(Members(set), (std::vector<REALobject>{b, a}));
    EXPECT_EQ(h().refs(a), 2);
    set.reset();
    EXPECT_EQ(h().refs(a), 1);
    EXPECT_EQ(h().refs(b), 1);
}

// Where each member lands (its depth and the members above it), so the test can aim at
// members several levels down.
using ShapeModel = qnmodels::SetTableModel;

TEST_F(ObjectSetTest, DeepMembersAreRefusedAgainAndOutliveTheirAncestors) {
    // Survey a pool for the members that would sit deepest, then add only their paths
    // (the members above them, in the same order): that recreates the same depths. Host
    // handles lie at a regular stride, so reaching level 2 takes a few thousand objects
    // (handles equal modulo 150 * 149); level 3 would take handles 1653900 bytes apart.
    std::vector<Obj> pool = Items(8000);
    std::vector<int> depth(pool.size());
    std::vector<std::vector<uintptr_t>> above(pool.size());
    {
        ShapeModel survey;
        for (size_t i = 0; i < pool.size(); ++i) depth[i] = survey.Add(HandleValue(pool[i]), &above[i]);
    }
    std::vector<size_t> deepest(pool.size());
    for (size_t i = 0; i < pool.size(); ++i) deepest[i] = i;
    std::sort(deepest.begin(), deepest.end(), [&](size_t x, size_t y) { return depth[x] > depth[y]; });
    deepest.resize(8);
    std::set<uintptr_t> chosen;
    for (size_t i : deepest) {
        chosen.insert(HandleValue(pool[i]));
        chosen.insert(above[i].begin(), above[i].end());
    }
    std::vector<REALobject> added;
    for (const Obj &o : pool) {
        if (chosen.count(HandleValue(o)) != 0) added.push_back(o);
    }

    Obj set = NewSet();
    ShapeModel shape;
    int maxDepth = 0;
    for (REALobject o : added) {
        maxDepth = std::max(maxDepth, shape.Add(HandleValue(o)));
        Add(set, o);
        ASSERT_EQ(LastError(set), 0);
    }
    ASSERT_GE(maxDepth, 2) << "no member sits two levels down";
    SCOPED_TRACE("deepest member at level " + std::to_string(maxDepth));

    for (size_t i : deepest) {
        Add(set, pool[i]);
        EXPECT_EQ(LastError(set), -1);
    }
    EXPECT_EQ(Count(set), static_cast<int32_t>(added.size()));

    // Remove every member above the deep ones: each leaves a placeholder behind.
    std::vector<REALobject> removed;
    for (size_t i : deepest) {
        for (uintptr_t a : above[i]) {
            auto ancestor = reinterpret_cast<REALobject>(a);
            if (!Exists(set, ancestor)) continue;
            Remove(set, ancestor);
            EXPECT_EQ(LastError(set), 0);
            removed.push_back(ancestor);
        }
    }
    ASSERT_FALSE(removed.empty());
    for (size_t i : deepest) {
        EXPECT_TRUE(Exists(set, pool[i]));
        Add(set, pool[i]);
        EXPECT_EQ(LastError(set), -1);
    }
    for (REALobject r : removed) {
        EXPECT_FALSE(Exists(set, r));
        EXPECT_EQ(h().refs(r), 1);
    }
    EXPECT_EQ(Count(set), static_cast<int32_t>(added.size() - removed.size()));

    // Back they come, each at the end of its own path.
    for (REALobject r : removed) {
        Add(set, r);
        EXPECT_EQ(LastError(set), 0);
    }
    for (REALobject o : added) ASSERT_TRUE(Exists(set, o));

    set.reset();  // destroys a table holding placeholders
    for (REALobject o : added) ASSERT_EQ(h().refs(o), 1);
}

TEST_F(ObjectSetTest, TearingDownReleasesMembersInSlotOrderEachBeforeThoseBelowIt) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cleared");
        std::vector<Obj> pool = Items(400);  // collisions below the 150 top slots
        Obj set = NewSet();
        ShapeModel shape;
        for (const Obj &o : pool) {
            Add(set, o);
            shape.Add(HandleValue(o));
        }
        for (size_t i = 0; i < pool.size(); i += 3) {  // placeholders among them
            Remove(set, pool[i]);
            shape.Remove(HandleValue(pool[i]));
        }
        std::set<uintptr_t> members;
        for (const Obj &o : pool) members.insert(HandleValue(o));
        h().recordReleases(true);
        h().clearReleases();
        if (destroy) {
            set.reset();
        } else {
            Clear(set);
        }
        std::vector<uintptr_t> released;
        for (const auto &r : h().releases()) {
            const uintptr_t v = reinterpret_cast<uintptr_t>(r.handle);
            if (members.count(v) != 0) released.push_back(v);
        }
        h().recordReleases(false);
        const std::vector<uintptr_t> expected = shape.ReleaseOrder();
        EXPECT_EQ(expected.size(), pool.size() - (pool.size() + 2) / 3);
        EXPECT_EQ(released, expected);
    }
}

// ---- Iteration -------------------------------------------------------------------------------

TEST_F(ObjectSetTest, CursorWalksTheListAndIsABarePosition) {
    std::vector<Obj> items = Items(4);
    Obj set = NewSet();
    for (const Obj &o : items) Add(set, o);
    auto next = [&] { return h().call<Obj>(set, "GetNext() as Object"); };
    auto peek = [&] { return h().call<Obj>(set, "PeekNext() as Object"); };
    auto hasNext = [&] { return h().call<bool>(set, "HasNext() as Boolean"); };

    EXPECT_EQ(peek().get(), items[0].get());
    EXPECT_EQ(next().get(), items[0].get());
    EXPECT_EQ(peek().get(), items[1].get());
    RemoveAt(set, 0);  // before the cursor: the next GetNext skips items[1]
    EXPECT_EQ(next().get(), items[2].get());
    EXPECT_EQ(next().get(), items[3].get());
    EXPECT_FALSE(hasNext());
    EXPECT_FALSE(next());
    EXPECT_FALSE(peek());

    h().call<void>(set, "MoveFirst()");
    EXPECT_TRUE(hasNext());
    std::vector<REALobject> walked;
    while (hasNext()) walked.push_back(next().get());
    EXPECT_EQ(walked, Members(set));

    Clear(set);
    Add(set, items[0]);
    EXPECT_EQ(next().get(), items[0].get()) << "Clear puts the cursor back to 0";
}

// ---- AddItems ----------------------------------------------------------------------------------

TEST_F(ObjectSetTest, AddItemsAddsWhatTheIteratorYields) {
    // items: a = 0, b = 1, c = 2; -1 yields nil. With `cFirst` the set starts as {c} with
    // LastError -1 (c was added twice), so a kept code is told apart from a fresh one.
    const struct {
        const char *name;
        bool cFirst;
        std::vector<int> yielded;
        std::vector<int> members;
        int32_t lastError;
    } cases[] = {
        {"a, b, a", false, {0, 1, 0}, {0, 1}, -1},
        {"a, nil, b", false, {0, -1, 1}, {0, 1}, 0},
        {"nil last keeps the code of a", true, {0, -1}, {2, 0}, 0},
        {"a member, then a new object", true, {2, 0}, {2, 0}, 0},
        {"a new object, then a member", true, {0, 2}, {2, 0}, -1},
        {"only nil", true, {-1, -1}, {2}, -1},
        {"nothing", true, {}, {2}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Obj> items = Items(3);
        Obj set = NewSet();
        if (c.cFirst) {
            Add(set, items[2]);
            Add(set, items[2]);
        }
        std::vector<REALobject> yielded;
        for (int i : c.yielded) yielded.push_back(i < 0 ? nullptr : items[i].get());
        Obj iter = Iterator(yielded);
        AddItems(set, iter);
        EXPECT_EQ(LastError(set), c.lastError);
        std::vector<REALobject> expected;
        for (int i : c.members) expected.push_back(items[i]);
        EXPECT_EQ(Members(set), expected);
        for (const Obj &o : items) {
            const bool member = std::find(expected.begin(), expected.end(), o.get()) != expected.end();
            EXPECT_EQ(h().refs(o), member ? 2 : 1) << "each GetNext reference is dropped after the Add";
        }
    }
}

TEST_F(ObjectSetTest, AddItemsCallsNothingOnAnIncompleteIterator) {
    std::vector<Obj> items = Items(1);
    int calls = 0;
    Obj noGetNext = h().object("HalfIterator").method("HasNext() as Boolean", [&]() -> bool {
        ++calls;
        return true;
    });
    Obj noHasNext = h().object("OtherHalf").method("GetNext() as Object", [&]() -> Obj {
        ++calls;
        return Obj::Retain(h(), items[0]);
    });
    Obj set = NewSet();
    for (REALobject iter : {noGetNext.get(), noHasNext.get(), static_cast<REALobject>(nullptr)}) {
        AddItems(set, iter);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Count(set), 0);
    EXPECT_EQ(LastError(set), 0);
}

TEST_F(ObjectSetTest, AddItemsReadsAnotherSetThroughItsIterator) {
    std::vector<Obj> items = Items(5);
    Obj source = NewSet();
    Obj target = NewSet();
    for (int i : {3, 1, 4, 0}) Add(source, items[i]);
    Add(target, items[4]);
    AddItems(target, source);
    EXPECT_EQ(Members(target), (std::vector<REALobject>{items[4], items[3], items[1], items[0]}));
    EXPECT_EQ(LastError(target), 0) << "the last object yielded (items[0]) was new";
    EXPECT_FALSE(h().call<bool>(source, "HasNext() as Boolean"));

    AddItems(target, target);  // its own members, all refused; the walk still ends
    EXPECT_EQ(LastError(target), -1);
    EXPECT_EQ(Count(target), 4);
}

// ---- Sort ----------------------------------------------------------------------------------------

TEST_F(ObjectSetTest, SortOrdersTheListWithTheSharedQuicksort) {
    const struct {
        const char *name;
        bool ascending;
        int32_t before, after;  // what the comparer answers for "a before b" / "a after b"
    } cases[] = {
        {"ascending", true, -1, 1},
        {"descending", false, -1, 1},
        {"results of 2 and -2 order nothing", true, -2, 2},
    };
    const std::vector<int> keys = {5, 3, 9, 1, 7, 3, 0, 8, 2, 6, 4};  // 3 twice: equal keys
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Obj> items = Items(keys.size());
        std::map<REALobject, int> keyOf;
        for (size_t i = 0; i < keys.size(); ++i) keyOf[items[i]] = keys[i];
        std::vector<std::pair<REALobject, REALobject>> calls;
        auto answer = [&](REALobject a, REALobject b) -> int32_t {
            return keyOf.at(a) < keyOf.at(b) ? c.before : keyOf.at(a) > keyOf.at(b) ? c.after : 0;
        };
        Obj comparer =
            h().object("KeyComparer")
                .method("Compare(a as Object,b as Object) as Integer", [&](REALobject a, REALobject b) -> int32_t {
                    calls.emplace_back(a, b);
                    return answer(a, b);
                });
        Obj set = NewSet();
        for (const Obj &o : items) Add(set, o);
        Add(set, items[0]);  // -1 stays through the sort
        h().call<Obj>(set, "GetNext() as Object");
        h().call<Obj>(set, "GetNext() as Object");

        Sort(set, c.ascending, comparer);

        // The same quicksort over a plain list must make the same calls and the same order.
        std::vector<REALobject> model;
        for (const Obj &o : items) model.push_back(o);
        std::vector<std::pair<REALobject, REALobject>> modelCalls;
        auto modelCompare = [&](REALobject a, REALobject b) {
            modelCalls.emplace_back(a, b);
            return answer(a, b);
        };
        qnmodels::QuicksortModel(model, 0, static_cast<int64_t>(model.size()) - 1, c.ascending ? -1 : 1, modelCompare);
        EXPECT_EQ(calls, modelCalls);
        EXPECT_EQ(Members(set), model);
        if (c.before == -1) {
            std::vector<int> sorted;
            for (REALobject m : Members(set)) sorted.push_back(keyOf[m]);
            EXPECT_TRUE(c.ascending ? std::is_sorted(sorted.begin(), sorted.end())
                                    : std::is_sorted(sorted.rbegin(), sorted.rend()));
        }
        for (const Obj &o : items) {
            EXPECT_TRUE(Exists(set, o));
            EXPECT_EQ(h().refs(o), 2);
        }
        EXPECT_EQ(LastError(set), -1);
        EXPECT_EQ(Count(set), static_cast<int32_t>(keys.size()));
        EXPECT_EQ(h().call<Obj>(set, "GetNext() as Object").get(), model[2]) << "the cursor keeps its value";
    }
}

TEST_F(ObjectSetTest, SortWithoutAUsableComparerDoesNothing) {
    std::vector<Obj> items = Items(3);
    Obj set = NewSet();
    for (int i : {2, 0, 1}) Add(set, items[i]);
    RemoveAt(set, 9);
    int calls = 0;
    Obj wrongMethod =
        h().object("NotAComparer")
            .method("Compare(a as Variant,b as Variant) as Integer", [&](REALobject, REALobject) -> int32_t {
                ++calls;
                return -1;
            });
    Sort(set, true, nullptr);
    Sort(set, false, wrongMethod);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Members(set), (std::vector<REALobject>{items[2], items[0], items[1]}));
    EXPECT_EQ(LastError(set), -2);
}

// Application code run by Sort's comparer may call back into the same set. The running
// sort holds positions into the member list and reads the members' entries, so nothing
// may free or move them under it: additions are refused (-1), removals and Clear do
// nothing, and a Sort started from inside leaves the outer one its own comparer.
TEST_F(ObjectSetTest, ApplicationCodeInsideSortCannotPullTheListFromUnderIt) {
    const std::vector<int> keys = {4, 1, 5, 0, 3, 2};
    std::vector<Obj> items = Items(keys.size());
    std::vector<Obj> extras = Items(60);  // enough new members to make the list grow
    std::map<REALobject, int> keyOf;
    for (size_t i = 0; i < keys.size(); ++i) keyOf[items[i]] = keys[i];
    auto order = [&](REALobject a, REALobject b) -> int32_t {
        return keyOf.at(a) < keyOf.at(b) ? -1 : keyOf.at(a) > keyOf.at(b) ? 1 : 0;
    };
    const std::string compareDecl = "Compare(a as Object,b as Object) as Integer";
    Obj set = NewSet();
    for (const Obj &o : items) Add(set, o);

    // Every change the set offers, from inside every comparison.
    int meddled = 0;
    Obj meddler = h().object("Meddler").method(compareDecl, [&](REALobject a, REALobject b) -> int32_t {
        ++meddled;
        RemoveAt(set, 0);
        Remove(set, items[1]);
        Clear(set);
        for (const Obj &o : extras) Add(set, o);
        AddItems(set, Iterator({extras[0].get(), extras[1].get()}));
        EXPECT_EQ(Count(set), static_cast<int32_t>(items.size()));
        return order(a, b);
    });
    Sort(set, true, meddler);
    EXPECT_GT(meddled, 0);
    std::vector<REALobject> sorted;
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        for (const Obj &o : items) {
            if (keyOf.at(o) == k) sorted.push_back(o);
        }
    }
    EXPECT_EQ(Members(set), sorted);
    EXPECT_EQ(LastError(set), -1) << "the additions were refused";
    for (const Obj &o : extras) EXPECT_EQ(h().refs(o), 1);

    // A Sort from inside, with a comparer that is gone once it returns: the outer sort
    // goes on with its own comparer.
    int outerCalls = 0, outerAfterInner = 0;
    bool nested = false;
    Obj outer = h().object("Outer").method(compareDecl, [&](REALobject a, REALobject b) -> int32_t {
        ++outerCalls;
        if (nested) ++outerAfterInner;
        if (!nested) {
            nested = true;
            Obj inner = h().object("Inner").method(compareDecl, order);
            Sort(set, false, inner);
        }
        return order(a, b);
    });
    Sort(set, true, outer);
    EXPECT_GT(outerAfterInner, 0);
    EXPECT_EQ(Count(set), static_cast<int32_t>(items.size()));
    for (const Obj &o : items) {
        EXPECT_TRUE(Exists(set, o));
        EXPECT_EQ(h().refs(o), 2);
    }
    // Once the sort is over, the set takes changes again.
    Clear(set);
    EXPECT_EQ(Count(set), 0);
}

// ---- Clear and growth ---------------------------------------------------------------------------

TEST_F(ObjectSetTest, ClearReleasesEveryMemberAndKeepsLastError) {
    for (int32_t code : {0, -1, -2}) {
        SCOPED_TRACE(code);
        std::vector<Obj> items = Items(300);  // collisions and placeholders below the top
        Obj set = NewSet();
        for (const Obj &o : items) Add(set, o);
        for (int i = 0; i < 300; i += 3) Remove(set, items[i]);
        if (code == -1) Add(set, items[1]);
        if (code == -2) Remove(set, items[0]);
        ASSERT_EQ(LastError(set), code);

        Clear(set);
        EXPECT_EQ(Count(set), 0);
        EXPECT_EQ(LastError(set), code);
        for (const Obj &o : items) {
            EXPECT_FALSE(Exists(set, o));
            ASSERT_EQ(h().refs(o), 1);
        }
        Add(set, items[0]);
        EXPECT_EQ(Members(set), std::vector<REALobject>{items[0].get()});
    }
}

TEST_F(ObjectSetTest, ListKeepsOrderAcrossGrowthSteps) {
    for (int n : {1, 39, 40, 41, 80, 81, 121}) {
        SCOPED_TRACE(n);
        std::vector<Obj> items = Items(n);
        Obj set = NewSet();
        for (const Obj &o : items) Add(set, o);
        std::vector<REALobject> expected(items.begin(), items.end());
        EXPECT_EQ(Members(set), expected);
        RemoveAt(set, 0);
        Remove(set, items[n - 1]);
        if (n > 1) expected.pop_back();
        expected.erase(expected.begin());
        EXPECT_EQ(Members(set), expected);
    }
}

}  // namespace
}  // namespace qntest
