// ObjectSet against a plain model (an ordered vector of handles), and under allocation
// failure. References are checked against the model throughout, not only at teardown.
#include "objectset_fixture.h"
#include "store_checks.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace qntest {
namespace {

// Runs a set and a plain vector through the same operations and requires them to agree. The random
// test compares count, last error and store consistency after each step, and order, membership and
// reference counts at random steps and at the end. The allocation test first counts what a full
// build needs, then repeats the build with every smaller allowance and the full one. Both use
// ExpectMatches, where the pool holds one reference to each object and the set one more to each
// member.
class ObjectSetModelTest : public ObjectSetTest {
protected:
    // The whole observable state: order, membership of every pool object, references.
    void ExpectMatches(REALobject set, const std::vector<REALobject> &model, const std::vector<Obj> &pool) {
        ASSERT_EQ(Members(set), model);
        for (const Obj &o : pool) {
            const bool member = std::find(model.begin(), model.end(), o.get()) != model.end();
            ASSERT_EQ(Exists(set, o), member);
            ASSERT_EQ(h().refs(o), member ? 2 : 1);
        }
    }
};

TEST_F(ObjectSetModelTest, RandomOperationsMatchTheModel) {
    for (uint32_t seed : qntest::Seeds({1u, 2u, 3u, 4u})) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // n must be above zero, as it is the divisor; callers add to the model's size or check
        // that it is not empty.
        auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };

        // Few enough objects for members to collide and stack up below the top level.
        std::vector<Obj> pool = Items(400);
        std::map<REALobject, int> key;  // distinct keys: sorting has one right answer
        std::vector<int> keys(pool.size());
        for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int>(i);
        std::shuffle(keys.begin(), keys.end(), rng);
        for (size_t i = 0; i < pool.size(); ++i) key[pool[i]] = keys[i];
        Obj comparer =
            h().object("KeyComparer")
                .method("Compare(a as Object,b as Object) as Integer", [&](REALobject a, REALobject b) -> int32_t {
                    return key.at(a) < key.at(b) ? -1 : key.at(a) > key.at(b) ? 1 : 0;
                });

        Obj set = NewSet();
        std::vector<REALobject> model;
        int32_t lastError = 0;
        int32_t cursor = 0;
        // An absent object gives the model's size, which removeFromModel takes as out of range and
        // answers with -2.
        auto position = [&](REALobject o) {
            return static_cast<int32_t>(std::find(model.begin(), model.end(), o) - model.begin());
        };
        // Nil leaves the last code standing, a second copy sets -1, and a new member goes to the
        // end and sets 0.
        auto addToModel = [&](REALobject o) {
            if (o == nullptr) return;
            if (position(o) < static_cast<int32_t>(model.size())) {
                lastError = -1;
            } else {
                model.push_back(o);
                lastError = 0;
            }
        };
        auto removeFromModel = [&](int32_t at) {
            if (at < 0 || at >= static_cast<int32_t>(model.size())) {
                lastError = -2;
            } else {
                model.erase(model.begin() + at);
                lastError = 0;
            }
        };

        for (int step = 0; step < 3000; ++step) {
            const int op = below(100);
            REALobject some = pool[below(static_cast<int>(pool.size()))];
            if (op < 45) {
                Add(set, some);
                addToModel(some);
            } else if (op < 47) {
                Add(set, nullptr);
            } else if (op < 60) {
                // Ranges from -2 to size + 1: with 10 members, -2, -1, 10 and 11 are refused.
                const int32_t at = below(static_cast<int>(model.size()) + 4) - 2;
                RemoveAt(set, at);
                removeFromModel(at);
            } else if (op < 73) {
                // One target in ten is nil. Of the rest, about half are drawn from the members
                // when there are any; otherwise the pool object may or may not be one.
                REALobject target = below(10) == 0               ? nullptr
                                    : !model.empty() && below(2) ? model[below(static_cast<int>(model.size()))]
                                                                 : some;
                Remove(set, target);
                removeFromModel(target == nullptr ? -1 : position(target));
            } else if (op < 80) {
                ASSERT_EQ(Exists(set, some), position(some) < static_cast<int32_t>(model.size()));
            } else if (op < 84) {
                const int32_t at = below(static_cast<int>(model.size()) + 2) - 1;
                Obj got = GetAt(set, at);
                ASSERT_EQ(got.get(), at >= 0 && at < static_cast<int32_t>(model.size()) ? model[at] : nullptr);
            } else if (op < 86) {
                const bool ascending = below(2) == 0;
                Sort(set, ascending, comparer);
                // Sorting moves neither the cursor nor the last code, so only the order changes in
                // the model.
                std::sort(model.begin(), model.end(),
                          [&](REALobject a, REALobject b) { return ascending ? key[a] < key[b] : key[a] > key[b]; });
            } else if (op < 89) {
                std::vector<REALobject> batch;
                for (int n = below(6); n > 0; --n) {
                    batch.push_back(below(8) == 0 ? nullptr : pool[below(static_cast<int>(pool.size()))]);
                }
                AddItems(set, Iterator(batch));
                // Applied in yield order, so the last object that is not nil decides the code; an
                // empty or all-nil batch keeps the old one.
                for (REALobject o : batch) addToModel(o);
            } else if (op < 97) {
                const int kind = below(3);
                if (kind == 0) {
                    h().call<void>(set, "MoveFirst()");
                    cursor = 0;
                } else {
                    // Removals do not shift the cursor, so it can lie past the end: at 5 with 3
                    // members left, nothing more is yielded and it stays at 5.
                    const bool more = cursor < static_cast<int32_t>(model.size());
                    ASSERT_EQ(h().call<bool>(set, "HasNext() as Boolean"), more);
                    Obj got = h().call<Obj>(set, kind == 1 ? "GetNext() as Object" : "PeekNext() as Object");
                    ASSERT_EQ(got.get(), more ? model[cursor] : nullptr);
                    if (kind == 1 && more) ++cursor;
                }
            } else if (op < 98) {
                Clear(set);
                model.clear();
                cursor = 0;
            } else {
                ExpectMatches(set, model, pool);
            }
            ASSERT_EQ(Count(set), static_cast<int32_t>(model.size())) << "step " << step;
            ASSERT_EQ(LastError(set), lastError) << "step " << step;
            ASSERT_EQ(SetStoreFault(h(), set), "") << "step " << step;
        }
        ExpectMatches(set, model, pool);
        // The test's only reference to the set goes here, so its members must fall back to the
        // pool's reference.
        set.reset();
        for (const Obj &o : pool) ASSERT_EQ(h().refs(o), 1);
    }
}

// Every allocation the set makes, in turn, is made to fail: construction, list growth,
// entries and child tables. A refused add changes nothing and keeps no reference, and
// the set works normally once memory is back.
TEST_F(ObjectSetModelTest, RunningOutOfMemoryRefusesAddsAndChangesNothing) {
    std::vector<Obj> pool = Items(120);  // 120 > 75 reachable top slots: collisions too
    const std::vector<REALobject> all(pool.begin(), pool.end());

    const uint64_t start = h().allocationCount();
    {
        Obj set = NewSet();
        for (REALobject o : all) Add(set, o);
    }
    // Covers construction and all 120 adds, so an allowance of this many must let everything
    // through.
    const int64_t needed = static_cast<int64_t>(h().allocationCount() - start);
    ASSERT_GT(needed, 0);

    for (int64_t allowed = 0; allowed <= needed; ++allowed) {
        SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
        h().failAllocationsAfter(allowed);
        Obj set = NewSet();
        std::vector<REALobject> model;
        for (REALobject o : all) {
            Add(set, o);
            const int32_t code = LastError(set);
            // The objects are distinct, so -1 here can only mean a refused allocation.
            ASSERT_TRUE(code == 0 || code == -1);
            if (code == 0) model.push_back(o);
        }
        // One allocation short must already cost at least one member; only the full allowance
        // keeps all 120.
        EXPECT_EQ(model.size() == all.size(), allowed == needed);
        ExpectMatches(set, model, pool);

        h().failAllocationsAfter(-1);
        // Members answer -1 and keep their place, while those refused before go to the end: with
        // the second of three refused, the order becomes first, third, second.
        for (REALobject o : all) Add(set, o);
        for (REALobject o : all) {
            if (std::find(model.begin(), model.end(), o) == model.end()) model.push_back(o);
        }
        ExpectMatches(set, model, pool);
        RemoveAt(set, 0);
        model.erase(model.begin());
        ExpectMatches(set, model, pool);
    }
}

}  // namespace
}  // namespace qntest
