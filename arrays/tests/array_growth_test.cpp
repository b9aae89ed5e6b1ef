// Growth on any heap: an array that grows by a fixed number of slots copies its whole
// block at every step wherever the heap cannot extend it in place, which makes a long
// run of appends quadratic. The allocation gate shows how often the block is really
// reallocated: a long run must succeed within a small, fixed number of allocations.
#include "arrays_fixture.h"

namespace arraytest {
namespace {

template <class K>
class ArrayGrowthTest : public qntest::HostTest {};

using Kinds = ::testing::Types<ObjectArrayKind, VariantArrayKind, StringArrayKind>;
struct KindName {
    template <class K>
    static std::string GetName(int) {
        return K::kName;
    }
};
TYPED_TEST_SUITE(ArrayGrowthTest, Kinds, KindName);

// 30 000 elements at 40 slots a step would take 750 reallocations; growing by half the
// block at a time takes about twenty.
constexpr int32_t kElements = 30000;
constexpr int64_t kAllocations = 40;

TYPED_TEST(ArrayGrowthTest, LongRunsNeedFewReallocations) {
    using K = TypeParam;
    Host &h = this->MakeHost({"QnInterfaces", K::kModule});
    auto pool = MakePool<K>(h, 2);
    for (bool byResize : {false, true}) {
        SCOPED_TRACE(byResize ? "Resize by one" : "Append");
        Array<K> a = Array<K>::Create(h);
        a.Append(pool[1]);
        h.failAllocationsAfter(kAllocations);
        for (int32_t n = 1; n < kElements; ++n) {
            if (byResize) {
                a.Resize(n + 1);
            } else {
                a.Append(pool[0]);
            }
        }
        h.failAllocationsAfter(-1);
        ASSERT_EQ(a.Count(), kElements);
        EXPECT_EQ(a.At(0).get(), pool[1].get());
        EXPECT_EQ(a.At(kElements - 1).get(), byResize ? nullptr : pool[0].get());
        EXPECT_EQ(h.refs(pool[0].get()), byResize ? 1 : kElements);
        a.Resize(1);  // the block is cut back; the array still works
        a.Append(pool[0]);
        EXPECT_EQ(a.Handles(), HandlesOf(pool, {1, 0}));
    }
}

}  // namespace
}  // namespace arraytest
