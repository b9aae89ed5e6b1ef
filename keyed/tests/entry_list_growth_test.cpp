// Growth of the entry list: the capacity callers see steps by 40, the memory behind it
// must grow geometrically so that a long run of appends moves the buffer only a few
// times, whatever the heap can do in place.
#include "fake_plugin_layer.h"
#include "keyed/entry_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fakehost::TheLedger;

TEST(EntryListGrowthTest, AppendingManyElementsReallocatesOnlyLogarithmicallyOften) {
    TheLedger().reset();
    int **items = nullptr;
    int32_t count = 0, capacity = 0;
    ASSERT_TRUE(EntryListStart(items, count, capacity));
    constexpr int32_t kElements = 40 * 1000;
    std::vector<int> values(kElements);
    // 1000 steps of 40; doubling needs 11 moves of the buffer. Fixed steps would run out
    // of this allowance after 24 steps.
    TheLedger().failAllocationsAfter(24);
    for (int32_t i = 0; i < kElements; ++i) {
        ASSERT_TRUE(EntryListAppend(items, count, capacity, &values[i])) << "element " << i;
        ASSERT_EQ(capacity, (i / kEntryListGrowth + 1) * kEntryListGrowth) << "the capacity still steps by 40";
    }
    TheLedger().failAllocationsAfter(-1);
    for (int32_t i = 0; i < kElements; ++i) ASSERT_EQ(items[i], &values[i]);

    // Removals and insertions at the front keep every slot past count zero up to the
    // capacity, also in memory reserved long before it was reached.
    for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(EntryListRemoveAt(items, count, 0), &values[i]);
    for (int32_t j = count; j < capacity; ++j) ASSERT_EQ(items[j], nullptr) << "slot " << j;
    for (int32_t i = 0; i < 141; ++i) ASSERT_TRUE(EntryListInsert(items, count, capacity, 0, &values[i]));
    for (int32_t j = count; j < capacity; ++j) ASSERT_EQ(items[j], nullptr) << "slot " << j;
    EXPECT_EQ(items[0], &values[140]);
    EXPECT_EQ(items[count - 1], &values[kElements - 1]);
    EntryListFree(items, count, capacity);
    EXPECT_EQ(TheLedger().liveBlocks(), 0u);
}

}  // namespace
