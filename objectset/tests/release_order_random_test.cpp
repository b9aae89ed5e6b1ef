// The order in which ObjectSet releases its members on Clear and destruction follows the
// slots of its bucket table: slot by slot, each member before the members below it. A
// plain model of the table (every level a full array of slots, placeholders kept) is
// driven through random additions, removals by object and by position, re-additions and
// Clears, and the set's releases are compared with the model's walk.
#include "objectset_fixture.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qntest {
namespace {

// The table as described: levels of full slot arrays, 150 slots at the top, a child of
// n - 1 slots (15 below 8 or above 999) hung below an occupied slot where paths collide.
class TableModel {
public:
    // False when the handle is already a member (anywhere on its path).
    bool Add(uintptr_t h) {
        Level *level = &top_;
        for (;;) {
            std::unique_ptr<Entry> &slot = level->slots[h % level->slots.size()];
            if (!slot) {
                slot = std::make_unique<Entry>(Entry{h, true, nullptr});
                return true;
            }
            if (slot->live && slot->handle == h) return false;
            if (!slot->child) {
                const size_t n = level->slots.size();
                slot->child = std::make_unique<Level>(n >= 8 && n <= 999 ? n - 1 : 15);
            }
            level = slot->child.get();
        }
    }
    void Remove(uintptr_t h) {
        Level *level = &top_;
        while (level != nullptr) {
            std::unique_ptr<Entry> &slot = level->slots[h % level->slots.size()];
            if (!slot) return;
            if (slot->live && slot->handle == h) {
                if (slot->child) {
                    slot->live = false;
                } else {
                    slot.reset();
                }
                return;
            }
            level = slot->child.get();
        }
    }
    std::vector<uintptr_t> ReleaseOrder() const {
        std::vector<uintptr_t> order;
        Walk(top_, order);
        return order;
    }
    void Clear() { top_ = Level(150); }

private:
    struct Level;
    struct Entry {
        uintptr_t handle;
        bool live;
        std::unique_ptr<Level> child;
    };
    struct Level {
        explicit Level(size_t n) : slots(n) {}
        std::vector<std::unique_ptr<Entry>> slots;
    };
    static void Walk(const Level &level, std::vector<uintptr_t> &order) {
        for (const auto &slot : level.slots) {
            if (!slot) continue;
            if (slot->live) order.push_back(slot->handle);
            if (slot->child) Walk(*slot->child, order);
        }
    }
    Level top_{150};
};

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
                if (model.Add(HandleValue(o))) members.push_back(o);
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
