// Growth on any heap. The buffer sizes the class describes grow by 100 bytes at a time;
// a block reallocated at each of those steps is copied whole wherever the heap cannot
// extend it in place, which makes a long run of appends quadratic. The allocation gate
// shows how often the block is really reallocated: a long run must succeed within a
// small, fixed number of allocations, while the described size still follows its steps.
#include "bitarray_fixture.h"

#include <cstdint>

namespace qntest {
namespace {

class BitArrayGrowthTest : public HostTest {};

// 100 000 bits at 100 bytes a step would take 125 reallocations; growing the block by
// half its size at a time takes about a dozen.
constexpr uint64_t kBits = 100000;
constexpr int64_t kAllocations = 30;

TEST_F(BitArrayGrowthTest, LongRunsNeedFewReallocations) {
    Host &h = MakeHost(kVersionCurrent, {"QnBitVector"});
    for (bool byResize : {false, true}) {
        SCOPED_TRACE(byResize ? "Resize by one" : "Append");
        BitArrayClient a = BitArrayClient::Make(h);
        h.failAllocationsAfter(kAllocations);
        for (uint64_t n = 0; n < kBits; ++n) {
            if (byResize) {
                a.resize(n + 1);
                if (n % 3 == 0) a.setAt(n, true);
            } else {
                a.append(n % 3 == 0);
            }
        }
        h.failAllocationsAfter(-1);
        ASSERT_EQ(a.count(), kBits);
        // Both step the described size by 100 bytes each time the bits outgrow it; 100 000
        // bits fill 125 such steps exactly.
        EXPECT_EQ(a.data().capacity, kBits / 8);
        EXPECT_GE(a.data().reserved, a.data().capacity);
        EXPECT_EQ(a.indexOf(kBits - 3, true), kBits - 1 - (kBits - 1) % 3);
        uint64_t ones = 0;
        for (uint64_t p = 0; p < kBits; p += 997) ones += a.getAt(p) == (p % 3 == 0) ? 1 : 0;
        EXPECT_EQ(ones, (kBits + 996) / 997) << "every sampled bit reads as written";
    }
}

}  // namespace
}  // namespace qntest
