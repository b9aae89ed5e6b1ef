// String keys are compared by length and bytes without the host once stored, however
// long they are.
#include "fake_plugin_layer.h"
#include "keyed/key_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qnkeyed;
using fakehost::ObjectHandle;
using fakehost::TheLedger;

// Four strings are tried against a stored run of 'x': the same bytes in another string, a last
// byte changed, one byte more, and a shorter key with an entry of its own.
TEST(LongKeyTest, KeysOfSixteenMebibytesAndMoreAreFoundAndToldApart) {
    TheLedger().reset();
    KeyedCollectionData me = {};
    ASSERT_TRUE(StoreOpen(&me, 0));
    // 2^24 is 16777216, so the stored key has 16777221 bytes and the shorter one 16777215, one on
    // each side of the boundary.
    constexpr size_t kSixteenMebibytes = size_t{1} << 24;
    const std::string longBytes(kSixteenMebibytes + 5, 'x');
    std::string otherEnd = longBytes;
    // Length and every byte but the last match the stored key, so a comparison that stops early
    // would take the two for equal.
    otherEnd.back() = 'y';
    const std::string shorter(kSixteenMebibytes - 1, 'x');
    REALstring stored = TheLedger().str(longBytes);
    ASSERT_NE(AddValue(me.buckets, MakeStringKey(stored), ObjectHandle(1)), nullptr);
    ASSERT_NE(AddValue(me.buckets, MakeStringKey(TheLedger().str(shorter)), ObjectHandle(2)), nullptr);

    const CKeyPart *found = FindItem(me.buckets, MakeStringKey(TheLedger().str(longBytes)));
    ASSERT_NE(found, nullptr) << "the same bytes in another string";
    EXPECT_EQ(found->item, ObjectHandle(1));
    EXPECT_EQ(FindItem(me.buckets, MakeStringKey(TheLedger().str(otherEnd))), nullptr);
    // Here all the stored bytes match and only the length differs.
    EXPECT_EQ(FindItem(me.buckets, MakeStringKey(TheLedger().str(longBytes + "x"))), nullptr);
    EXPECT_EQ(AddValue(me.buckets, MakeStringKey(TheLedger().str(longBytes)), ObjectHandle(3)), nullptr)
        << "an equal long key is refused";
    EXPECT_EQ(FindItem(me.buckets, MakeStringKey(TheLedger().str(shorter)))->item, ObjectHandle(2));
    StoreClose(&me);
    // Checked after StoreClose, since until then the store still holds its keys, items and blocks.
    EXPECT_EQ(TheLedger().imbalances(), std::vector<std::string>{});
    EXPECT_EQ(TheLedger().liveBlocks(), 0u);
}

}  // namespace
