// Sort on the two collections: the order of Compare calls, the results that count as
// ordered, what Sort leaves alone, and application code that reaches back in.
#include "keyed_fixture.h"
#include "tests/models/quicksort_model.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qntest {
namespace {

using Handles = std::vector<REALobject>;
using Calls = std::vector<std::pair<REALobject, REALobject>>;

// A collection filled with items carrying the given values, and the comparer to sort
// them: `rule` turns two values into Compare's result.
class SortTest : public KeyedTest {
protected:
    // Keys are "k0", "k1" and so on by position, so they stay distinct even where values repeat.
    // Each item's value is noted under its handle, which is how the comparers and the model look
    // it up later.
    void Fill(Host &h, const KeyedApi &api, const Obj &c, const std::vector<int32_t> &values) {
        for (size_t i = 0; i < values.size(); ++i) {
            Obj item =
                api.className == std::string("VariantCollection") ? h.variantInt(values[i]) : h.object("Item").make();
            value_[item.get()] = values[i];
            h.call(c, api.addString, item, "k" + std::to_string(i));
            // Holding the item here keeps its handle from being reused while value_ refers to it.
            // This is also the test's own reference in the counts checked below.
            items_.push_back(item);
        }
    }
    // Each call is logged before the rule runs, so the log keeps the exact order and which item
    // came first. The log is captured by reference and must outlive the comparer; an item that
    // Fill didn't add makes value_.at throw.
    template <typename Rule>
    Obj Comparer(Host &h, const KeyedApi &api, Calls &calls, Rule rule) {
        return h.object("Comparer").method(api.compare, [this, &calls, rule](REALobject a, REALobject b) -> int32_t {
            calls.emplace_back(a, b);
            return rule(value_.at(a), value_.at(b));
        });
    }
    // What the quicksort's steps do with the same rule on the same list: the order and the calls.
    template <typename Rule>
    std::pair<Handles, Calls> Model(Handles list, int32_t direction, Rule rule) {
        // The list is a by-value parameter, so the caller's handles stay in their starting order
        // while this copy is sorted and returned with the calls it took.
        Calls calls;
        auto compare = [&](REALobject a, REALobject b) {
            calls.emplace_back(a, b);
            return rule(value_.at(a), value_.at(b));
        };
        // Both bounds are inclusive. The size is made signed before 1 is taken off, so an empty
        // list gives -1 instead of wrapping round.
        qnmodels::QuicksortModel(list, 0, static_cast<int64_t>(list.size()) - 1, direction, compare);
        return {list, calls};
    }
    std::vector<int32_t> Values(const Handles &list) {
        std::vector<int32_t> out;
        for (REALobject o : list) out.push_back(value_.at(o));
        return out;
    }

    // Not emptied between collections: if a later item gets an old handle, Fill overwrites the
    // value stored there.
    std::map<REALobject, int32_t> value_;
    std::vector<Obj> items_;
};

int32_t ThreeWay(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
// Gives -2, 0 or 2: the same signs as ThreeWay, but never the -1 or 1 that Sort looks for.
int32_t Doubled(int32_t a, int32_t b) { return 2 * ThreeWay(a, b); }

TEST_F(SortTest, FollowsTheQuicksortCallForCallInBothDirections) {
    Host &h = KeyedHost();
    // 5 occurs three times and 3 twice. Equal values can end up in any order among themselves, so
    // comparing handles with the model also pins down where each of the equal items lands.
    const std::vector<int32_t> values = {5, 3, 9, 1, 5, 7, 2, 8, 0, 6, 4, 5, 3};
    for (const KeyedApi *api : kListedApis) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(api->className) + (ascending ? " ascending" : " descending"));
            Obj c = Make(h, *api);
            Fill(h, *api, c, values);
            const Handles before = Items(h, *api, c);
            Calls calls;
            Obj comparer = Comparer(h, *api, calls, ThreeWay);
            h.call(c, api->sort, ascending, comparer);
            const Handles after = Items(h, *api, c);
            // The model takes the direction as the Compare result that counts as ordered: -1 for
            // ascending, 1 for descending.
            auto [expected, expectedCalls] = Model(before, ascending ? -1 : 1, ThreeWay);
            EXPECT_EQ(after, expected);
            EXPECT_EQ(calls, expectedCalls);
            std::vector<int32_t> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            if (!ascending) std::reverse(sorted.begin(), sorted.end());
            // A check that doesn't lean on the model: the values must also match what std::sort
            // gives.
            EXPECT_EQ(Values(after), sorted);
            // The entries kept their keys: each key still finds its own item.
            for (size_t i = 0; i < after.size(); ++i) {
                Str key = h.call<Str>(c, kItemKey, static_cast<int32_t>(i));
                // Looks the item up by the key now at position i. Had Sort moved items without
                // their keys, the lookup would return a different handle from the one at that
                // position.
                EXPECT_EQ(h.call<Obj>(c, api->itemString, key).get(), after[i]);
            }
            EXPECT_EQ(LastError(h, c), 0);
            items_.clear();
        }
    }
}

TEST_F(SortTest, OnlyMinusOneAndPlusOneCountAsOrdered) {
    Host &h = KeyedHost();
    const std::vector<int32_t> values = {4, 1, 3, 0, 2, 6, 5};
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        Fill(h, *api, c, values);
        const Handles before = Items(h, *api, c);
        Calls calls;
        // The rule still tells smaller from larger, so a Sort that tested only the sign would
        // order the list fully and fail the checks below.
        h.call(c, api->sort, true, Comparer(h, *api, calls, Doubled));
        const Handles after = Items(h, *api, c);
        auto [expected, expectedCalls] = Model(before, -1, Doubled);
        EXPECT_EQ(after, expected);
        EXPECT_EQ(calls, expectedCalls);
        std::vector<int32_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_NE(Values(after), sorted) << "with -2 and +2 no scan moves, so the list is only partly ordered";
        items_.clear();
    }
}

TEST_F(SortTest, DoesNothingWithoutAUsableComparerOrWithFewerThanTwoElements) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        // Each class is given the comparer declared for the other one, whose Compare has a
        // different signature.
        const KeyedApi *other = api == &kObjectCollectionApi ? &kVariantCollectionApi : &kObjectCollectionApi;
        // Shared by wrongKind and the comparers for the small lists, so a single check at the end
        // covers them all.
        Calls calls;
        Obj wrongKind = Comparer(h, *other, calls, ThreeWay);  // the other class's Compare
        Obj noCompare = h.object("NoCompare").method("Count() as Integer", []() -> int32_t { return 0; });
        Obj c = Make(h, *api);
        // Starts in descending order, so an ascending sort that did run would change the list.
        Fill(h, *api, c, {3, 2, 1});
        const Handles before = Items(h, *api, c);
        h.call(c, api->sort, true, nullptr);
        h.call(c, api->sort, true, noCompare);
        h.call(c, api->sort, true, wrongKind);
        EXPECT_EQ(Items(h, *api, c), before);
        // The comparer is usable this time; with no pair to compare, it must still never be
        // called.
        for (int n : {0, 1}) {
            Obj small = Make(h, *api);
            if (n == 1) h.call(small, api->addString, h.object("Only").make(), "only");
            h.call(small, api->sort, false, Comparer(h, *api, calls, ThreeWay));
            EXPECT_EQ(Count(h, small), n);
        }
        EXPECT_TRUE(calls.empty());
        // An unusable comparer is passed over quietly, without setting the error code.
        EXPECT_EQ(LastError(h, c), 0);
        items_.clear();
    }
}

TEST_F(SortTest, KeepsTheCursorAndHoldsTheItemsForEachCompare) {
    Host &h = KeyedHost();
    const KeyedApi &api = kObjectCollectionApi;
    Obj c = Make(h, api);
    Fill(h, api, c, {2, 0, 1});
    // Two steps take the cursor past positions 0 and 1. The item then at position 2 has value 1;
    // after sorting, that position holds value 2, so the last check tells a kept position from a
    // cursor that followed its item.
    h.call<Obj>(c, kGetNext);
    h.call<Obj>(c, kGetNext);
    // Shows that the comparer ran; without it the reference checks inside could be skipped
    // unnoticed.
    bool counted = false;
    Obj comparer = h.object("Comparer").method(api.compare, [&](REALobject a, REALobject b) -> int32_t {
        counted = true;
        EXPECT_EQ(h.refs(a), 3) << "the test's, the collection's and the call's";
        EXPECT_EQ(h.refs(b), 3);
        return ThreeWay(value_.at(a), value_.at(b));
    });
    h.call(c, api.sort, true, comparer);
    EXPECT_TRUE(counted);
    EXPECT_EQ(Values(Items(h, api, c)), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(value_.at(h.call<Obj>(c, kGetNext).get()), 2) << "the cursor stayed at position 2";
}

// Application code run by a method (a comparer in Sort, Append in GetKeySet) may call back
// into the same instance. Entries must not move or die under the running walk: additions
// are refused, removals and Clear are ignored, and everything else works.
TEST_F(SortTest, ApplicationCodeCannotPullTheStoreFromUnderARunningWalk) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        // Multi-keys are on, so a second "k1" is normally accepted. When the callback's addition
        // is refused, the running walk is the cause and not the duplicate key.
        Obj c = Make(h, *api, true);
        Fill(h, *api, c, {3, 1, 2, 0});
        Obj extra = h.object("Extra");
        int reentered = 0;
        // Tries both removals, Clear, an addition and an insertion at the front, then checks that
        // the count is unchanged and that "k1" can still be found. Reads must work during the walk
        // for these checks to pass.
        auto meddle = [&]() {
            ++reentered;
            const int32_t count = Count(h, c);
            h.call(c, kRemoveIndex, 0);
            h.call(c, kRemoveString, "k1");
            h.call(c, kClear);
            h.call(c, api->addString, extra, "k1");
            h.call(c, api->insertString, extra, "new", 0);
            EXPECT_EQ(Count(h, c), count);
            EXPECT_TRUE(h.call<bool>(c, kExistsString, "k1"));
        };
        Obj comparer = h.object("Comparer").method(api->compare, [&](REALobject a, REALobject b) -> int32_t {
            meddle();
            return ThreeWay(value_.at(a), value_.at(b));
        });
        h.call(c, api->sort, true, comparer);
        // The order comes out right although every Compare tried to change the list.
        EXPECT_EQ(Values(Items(h, *api, c)), (std::vector<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(LastError(h, c), -1) << "the additions were refused";
        h.call(c, kClearError);

        // Append ignores the key it is handed and only meddles, so the same attempts now run
        // inside the GetKeySet walk.
        Obj array = h.object("Meddler").method(kAppend, [&](REALobject) { meddle(); });
        h.call(c, api->addString, extra, "k1");  // a second entry under k1, one level down
        h.call(c, kKeySetString, "k1", array);
        EXPECT_GE(reentered, 2);
        // The four filled items plus the one "k1" entry added between the two walks.
        EXPECT_EQ(Count(h, c), 5);
        // One reference is the test's and one the collection's, so the refused additions left none
        // behind.
        EXPECT_EQ(h.refs(extra), 2);
        // Once the walk is over, the instance takes changes again.
        h.call(c, kClear);
        // The same Clear that was ignored inside the callbacks now empties the collection.
        EXPECT_EQ(Count(h, c), 0);
        items_.clear();
    }
}

}  // namespace
}  // namespace qntest
