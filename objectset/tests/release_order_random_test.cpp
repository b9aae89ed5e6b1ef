// The order in which ObjectSet releases its members on Clear and destruction follows the
// slots of its bucket table: slot by slot, each member before the members below it. A
// plain model of the table (every level a full array of slots, placeholders kept) is
// driven through random additions, removals by object and by position, re-additions and
// Clears, and the set's releases are compared with the model's walk.
#include "objectset_fixture.h"
#include "tests/models/bucket_table_model.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qntest {
namespace {

using TableModel = qnmodels::SetTableModel;

class ObjectSetReleaseOrderTest : public ObjectSetTest {
protected:
    // Handles of pool objects released while `action` runs, in order.
    template <typename Action>
    std::vector<uintptr_t> Released(const std::vector<Obj> &pool, Action &&action) {
        h().recordReleases(true);
        h().clearReleases();
        action();
        std::vector<uintptr_t> released;
        for (const auto &r : h().releases()) {
            const uintptr_t v = reinterpret_cast<uintptr_t>(r.handle);
            for (const Obj &o : pool) {
                if (HandleValue(o) == v) {
                    released.push_back(v);
                    break;
                }
            }
        }
        h().recordReleases(false);
        return released;
    }
};

TEST_F(ObjectSetReleaseOrderTest, ClearAndDestructionReleaseInTheOrderOfTheDescribedTable) {
    // Host handles lie at a regular stride: thousands of objects give paths two levels
    // deep, with many members in each level of 149 slots.
    std::vector<Obj> pool = Items(3000);
    for (uint32_t seed : qntest::Seeds({5u, 6u, 7u})) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto below = [&](size_t n) { return static_cast<size_t>(rng() % static_cast<uint32_t>(n)); };
        // A working set drawn from the pool, so members collide below the top level and
        // come back after their removal.
        std::vector<REALobject> drawn;
        for (size_t i = 0; i < 900; ++i) drawn.push_back(pool[below(pool.size())]);

        Obj set = NewSet();
        TableModel model;
        std::vector<REALobject> members;  // list order
        for (int step = 0; step < 4000; ++step) {
            const size_t op = below(20);
            if (op < 12) {
                REALobject o = drawn[below(drawn.size())];
                Add(set, o);
                if (model.Add(HandleValue(o)) >= 0) members.push_back(o);
            } else if (op < 16) {
                REALobject o = drawn[below(drawn.size())];
                Remove(set, o);
                model.Remove(HandleValue(o));
                members.erase(std::remove(members.begin(), members.end(), o), members.end());
            } else if (op < 19) {
                if (members.empty()) continue;
                const size_t i = below(members.size());
                const std::vector<uintptr_t> released = Released(pool, [&] { RemoveAt(set, static_cast<int32_t>(i)); });
                ASSERT_EQ(released, std::vector<uintptr_t>{HandleValue(members[i])});
                model.Remove(HandleValue(members[i]));
                members.erase(members.begin() + static_cast<ptrdiff_t>(i));
            } else if (below(10) == 0) {
                const std::vector<uintptr_t> released = Released(pool, [&] { Clear(set); });
                ASSERT_EQ(released, model.ReleaseOrder()) << "Clear at step " << step;
                model.Clear();
                members.clear();
            }
            ASSERT_EQ(Count(set), static_cast<int32_t>(members.size()));
        }
        ASSERT_EQ(Members(set), members);
        const std::vector<uintptr_t> expected = model.ReleaseOrder();
        ASSERT_EQ(Released(pool, [&] { set.reset(); }), expected) << "destruction";
        for (const Obj &o : pool) ASSERT_EQ(h().refs(o), 1);
    }
}

}  // namespace
}  // namespace qntest
