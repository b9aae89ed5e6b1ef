// AVLTree against an ordered map: random Add, Item, Remove and Exists, then the keys, values
// and references compared in full.
#include "avltree_fixture.h"
#include "tests/models/avl_model.h"

#include <random>
#include <string>
#include <vector>

namespace qntest {
namespace {

// Each step applies one operation with the same key and value to the tree and to the model, so the
// first difference in count or lookup stops the test at its step.
TEST_F(AVLTreeTest, RandomOperationsMatchAnOrderedMap) {
    Load();
    for (uint32_t seed : qntest::Seeds({3u, 41u, 977u})) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Obj tree = IntegerTree();
        std::vector<Obj> pool;  // values, reused so that one value sits under several keys
        for (int i = 0; i < 8; ++i) pool.push_back(h().object().make());
        qnmodels::AvlModel<int32_t, REALobject> model;  // integer keys rank as themselves
        for (int step = 0; step < 1500; ++step) {
            // The remainder is cast to signed before 60 is subtracted, since unsigned arithmetic
            // would wrap: a draw of 130 gives 10, then -50. Keys span -60 to 59, few enough that
            // 1500 steps often hit stored ones.
            int32_t k = static_cast<int32_t>(rng() % 120) - 60;
            Obj key = h().variantInt(k);
            Obj &value = pool[rng() % pool.size()];
            switch (rng() % 5) {
                case 0:
                    h().call<void>(tree, kAdd, key, value);
                    model.Add(k, k, value.get());
                    break;
                case 1:
                    h().assign(tree, kItem, key, value);
                    model.Assign(k, k, value.get());
                    break;
                // Two cases in five remove, matching the two that can add, so the tree keeps both
                // growing and shrinking.
                case 2:
                case 3:
                    h().call<void>(tree, kRemove, key);
                    model.Remove(k);
                    break;
                default: {
                    const auto *found = model.Find(k);
                    ASSERT_EQ(h().call<bool>(tree, kExists, key), found != nullptr) << "step " << step;
                    // No pool value is nil, so a nil Item here can only mean an absent key.
                    ASSERT_EQ(h().call<Obj>(tree, kItem, key).get(), found != nullptr ? found->value : nullptr);
                }
            }
            ASSERT_EQ(Count(tree), static_cast<int32_t>(model.Count())) << "step " << step;
        }
        std::vector<std::string> expectedKeys;
        for (int32_t k : model.Keys()) expectedKeys.push_back("Integer " + std::to_string(k));
        EXPECT_EQ(Keys(tree), expectedKeys);
        EXPECT_EQ(Values(tree), model.Values());
        for (const Obj &v : pool) {
            int32_t stored = 0;
            for (REALobject held : model.Values()) stored += held == v.get() ? 1 : 0;
            // One reference is the pool's own and one comes from each key holding the value:
            // stored under three keys, it must show 4.
            EXPECT_EQ(h().refs(v), 1 + stored);
        }
    }
}

}  // namespace
}  // namespace qntest
