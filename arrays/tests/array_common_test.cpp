// Behaviour shared by ObjectArray, VariantArray and StringArray, run on each: positions
// inside and outside the array, references held and
// dropped, growth by exactly the growth rate, and refused memory.
#include "arrays_fixture.h"

#include <climits>

namespace arraytest {
namespace {

// Each test runs once per kind K, which supplies the module to load, the handle type and the
// method declarations. Tests keep their elements in a pool that holds one reference of its own, so
// an element stored in n slots should show n + 1 references.
template <class K>
class ArrayKindTest : public qntest::HostTest {
protected:
    // The version decides which methods the host offers: the operator forms need kVersionExtended,
    // the other tests run on the default.
    Host &Make(double version = qntest::kVersionCurrent) { return MakeHost(version, {"QnInterfaces", K::kModule}); }

    // An array holding pool elements `indexes` (-1 for nil).
    Array<K> Filled(Host &h, const std::vector<typename K::Handle> &pool, const std::vector<int> &indexes) {
        // Built through Append alone, so each non-nil index takes one array reference, and an
        // index listed twice takes two.
        Array<K> a = Array<K>::Create(h);
        for (int i : indexes) a.Append(i < 0 ? typename K::Handle() : pool[static_cast<size_t>(i)]);
        return a;
    }
};

using Kinds = ::testing::Types<ObjectArrayKind, VariantArrayKind, StringArrayKind>;
struct KindName {
    template <class K>
    static std::string GetName(int) {
        // Labels each typed test with the array class instead of a bare type index.
        return K::kName;
    }
};
TYPED_TEST_SUITE(ArrayKindTest, Kinds, KindName);

TYPED_TEST(ArrayKindTest, NewArrayIsEmpty) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 1);
    Array<K> a = Array<K>::Create(h);
    EXPECT_EQ(a.Count(), 0);
    // A read outside the array gives a nil handle, which tests as false. With no elements even
    // index 0 is outside.
    EXPECT_FALSE(a.At(0));
    EXPECT_FALSE(a.At(-1));
    EXPECT_EQ(a.IndexOf(pool[0]), -1);
    EXPECT_EQ(a.IndexOf(typename K::Handle()), -1);
    // The iteration methods are called just for kinds that declare them. On an empty array GetNext
    // must answer nil rather than read a slot.
    if constexpr (K::kIterates) {
        EXPECT_FALSE(h.call<bool>(a.self(), "HasNext() as Boolean"));
        EXPECT_FALSE(h.call<typename K::Handle>(a.self(), K::kGetNext));
    }
}

TYPED_TEST(ArrayKindTest, InsertPlacesInsideAndAppendsBeyondTheEnd) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 4);
    // With three elements, where = 3 and anything above it append, so INT32_MAX must not be used
    // as a slot number. A negative where is ignored, and pool[3] must then gain no reference.
    const struct {
        int32_t where;
        std::vector<int> expected;
    } cases[] = {
        {0, {3, 0, 1, 2}},   {1, {0, 3, 1, 2}},         {2, {0, 1, 3, 2}}, {3, {0, 1, 2, 3}},
        {100, {0, 1, 2, 3}}, {INT32_MAX, {0, 1, 2, 3}}, {-1, {0, 1, 2}},   {INT32_MIN, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "Insert at " << c.where);
        Array<K> a = this->Filled(h, pool, {0, 1, 2});
        a.Insert(c.where, pool[3]);
        EXPECT_EQ(a.Handles(), HandlesOf(pool, c.expected));
        ExpectStoredRefs(h, pool, c.expected);
    }
}

TYPED_TEST(ArrayKindTest, RemoveTakesOutOnlyWhatIsInside) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 5);
    const std::vector<int> all = {0, 1, 2, 3, 4};
    // The count is cut to what lies behind where: Remove(1, 100) on five elements takes four. In
    // Remove(3, INT32_MAX) the sum where + n would overflow 32 bits, yet the two last elements
    // must go. A count of zero or less removes nothing, and neither does a range that starts at
    // -1, although Remove(-1, 2) would reach element 0.
    const struct {
        int32_t where;
        int32_t n;  // -2: the one-argument Remove
        std::vector<int> expected;
    } cases[] = {
        {0, -2, {1, 2, 3, 4}},
        {4, -2, {0, 1, 2, 3}},
        {5, -2, all},
        {-1, -2, all},
        {INT32_MIN, -2, all},
        {1, 2, {0, 3, 4}},
        {1, 100, {0}},
        {3, INT32_MAX, {0, 1, 2}},
        {0, 5, {}},
        {1, 0, all},
        {1, -1, all},
        {1, INT32_MIN, all},
        {-1, 2, all},
        {5, 1, all},
        {INT32_MAX, INT32_MAX, all},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "Remove(" << c.where << ", " << c.n << ")");
        Array<K> a = this->Filled(h, pool, all);
        if (c.n == -2) {
            a.Remove(c.where);
        } else {
            a.Remove(c.where, c.n);
        }
        EXPECT_EQ(a.Handles(), HandlesOf(pool, c.expected));
        ExpectStoredRefs(h, pool, c.expected);
    }
}

TYPED_TEST(ArrayKindTest, ResizeCutsOrPadsWithNil) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 5);
    // Growing pads with nil, shown as -1, which holds no reference. Shrinking releases the tail,
    // and a negative count is ignored instead of being treated as 0.
    const struct {
        std::vector<int> before;
        int32_t newCount;
        std::vector<int> expected;
    } cases[] = {
        {{0, 1}, 5, {0, 1, -1, -1, -1}},
        {{0, 1, 2, 3, 4}, 1, {0}},
        {{0, 1, 2, 3, 4}, 0, {}},
        {{0, 1, 2}, 3, {0, 1, 2}},
        {{}, 2, {-1, -1}},
        {{0, 1, 2}, -1, {0, 1, 2}},
        {{0, 1, 2}, INT32_MIN, {0, 1, 2}},
        // Beyond what a 32-bit byte count can hold: refused, nothing changes.
        {{0, 1, 2}, INT32_MAX, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "Resize(" << c.newCount << ") of " << c.before.size());
        Array<K> a = this->Filled(h, pool, c.before);
        a.Resize(c.newCount);
        EXPECT_EQ(a.Handles(), HandlesOf(pool, c.expected));
        ExpectStoredRefs(h, pool, c.expected);
    }
}

TYPED_TEST(ArrayKindTest, ResizeDownDropsExactlyTheCutElementsInOrder) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 5);
    Array<K> a = this->Filled(h, pool, {0, 1, 2, 3, 4});
    // Recording starts after the array is filled, so the list holds just what Resize lets go.
    h.recordReleases(true);
    a.Resize(1);
    std::vector<const void *> released;
    for (const Host::Release &r : h.releases()) released.push_back(r.handle);
    // The cut elements are expected from the lowest index up, each exactly once; element 0 must
    // not appear.
    EXPECT_EQ(released, HandlesOf(pool, {1, 2, 3, 4}));
    ExpectStoredRefs(h, pool, {0});
}

TYPED_TEST(ArrayKindTest, SwapExchangesOnlyPositionsInside) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 3);
    // One index outside is enough to cancel the whole swap: Swap(0, 3) on three elements leaves
    // element 0 in place. Swapping a position with itself is allowed and changes nothing.
    const struct {
        int32_t a, b;
        std::vector<int> expected;
    } cases[] = {
        {0, 2, {2, 1, 0}}, {2, 0, {2, 1, 0}},  {1, 1, {0, 1, 2}},         {0, 3, {0, 1, 2}},
        {3, 0, {0, 1, 2}}, {-1, 0, {0, 1, 2}}, {0, INT32_MIN, {0, 1, 2}}, {INT32_MAX, 1, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "Swap(" << c.a << ", " << c.b << ")");
        Array<K> a = this->Filled(h, pool, {0, 1, 2});
        h.recordReleases(true);
        // Recording stays on between cases, and the previous case's array released its elements
        // when it went out of scope. Without this clear, those releases would be blamed on the
        // swap.
        h.clearReleases();
        a.Swap(c.a, c.b);
        EXPECT_TRUE(h.releases().empty()) << "a swap changes no reference";
        EXPECT_EQ(a.Handles(), HandlesOf(pool, c.expected));
        // The expected references are the same for every case, since a swap moves handles without
        // adding or losing one.
        ExpectStoredRefs(h, pool, {0, 1, 2});
    }
}

TYPED_TEST(ArrayKindTest, SetOverAnElementSwapsExactlyOneReference) {
    using K = TypeParam;
    using Handle = typename K::Handle;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 3);
    // Index 2 equals the count and is outside: assigning there does not append. Storing element 0
    // over itself must leave its count unchanged, and storing nil releases the old element without
    // taking a new reference.
    const struct {
        int32_t n;
        int value;  // pool index, -1 nil
        std::vector<int> expected;
    } cases[] = {
        {0, 2, {2, 1}}, {1, 2, {0, 2}},  {0, 0, {0, 1}},         {0, -1, {-1, 1}},
        {2, 2, {0, 1}}, {-1, 2, {0, 1}}, {INT32_MAX, 2, {0, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "Item(" << c.n << ") = " << c.value);
        Array<K> a = this->Filled(h, pool, {0, 1});
        a.Set(c.n, c.value < 0 ? Handle() : pool[static_cast<size_t>(c.value)]);
        EXPECT_EQ(a.Handles(), HandlesOf(pool, c.expected));
        ExpectStoredRefs(h, pool, c.expected);
    }
}

TYPED_TEST(ArrayKindTest, OperatorFormsReadWriteAndResize) {
    using K = TypeParam;
    // The operator declarations are registered as extended methods, so this test asks for the
    // version that has them.
    Host &h = this->Make(qntest::kVersionExtended);
    auto pool = MakePool<K>(h, 2);
    Array<K> a = this->Filled(h, pool, {0});
    // The argument is a count, not a last index: 3 gives slots 0 to 2. Slot 1 is never assigned
    // and stays nil, and reading slot 3 below gives nil because it is outside.
    h.call<void>(a.self(), "Operator_Redim(newSize as Integer)", 3);
    h.call<void>(a.self(), K::kSubscriptAssign, 2, pool[1]);
    EXPECT_EQ(h.call<typename K::Handle>(a.self(), K::kSubscript, 2).get(), pool[1].get());
    EXPECT_FALSE(h.call<typename K::Handle>(a.self(), K::kSubscript, 3));
    EXPECT_EQ(a.Handles(), HandlesOf(pool, {0, -1, 1}));
    ExpectStoredRefs(h, pool, {0, 1});
}

TYPED_TEST(ArrayKindTest, ElementStoredTwiceHoldsTwoReferencesUntilTheArrayGoes) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 1);
    Array<K> a = this->Filled(h, pool, {0, 0});
    // One reference from the pool and one for each of the two slots.
    EXPECT_EQ(h.refs(pool[0].get()), 3);
    a.Remove(0);
    EXPECT_EQ(h.refs(pool[0].get()), 2);
    // Back to two stored references, so the destructor has to release the same element twice to
    // reach the pool's single one.
    a.Append(pool[0]);
    a.reset();  // the class destructor drops every element
    EXPECT_EQ(h.refs(pool[0].get()), 1);
}

TYPED_TEST(ArrayKindTest, IndexOfNilFindsTheFirstSlotAResizeAdded) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 2);
    Array<K> a = this->Filled(h, pool, {0, 1});
    a.Resize(4);
    // Slots 2 and 3 are both nil after the resize, and the lower index wins. A nil search must not
    // match the real elements before them.
    EXPECT_EQ(a.IndexOf(typename K::Handle()), 2);
    EXPECT_EQ(a.IndexOf(pool[1]), 1);
}

// Growth is observed through the allocation gate: while allocations are refused, an
// append succeeds exactly when the block still has a free slot.
TYPED_TEST(ArrayKindTest, GrowsByExactlyTheGrowthRate) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 1);
    // A rate of zero or less falls back to the default step of 40, the same step Constructor()
    // uses.
    const struct {
        int32_t growRate;  // INT32_MIN: Constructor()
        int32_t step;
    } cases[] = {{INT32_MIN, 40}, {40, 40}, {1, 1}, {7, 7}, {0, 40}, {-5, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "growRate " << c.growRate);
        // INT32_MIN picks the constructor without a rate; it is never passed as one.
        Array<K> a = c.growRate == INT32_MIN ? Array<K>::Create(h) : Array<K>::Create(h, c.growRate);
        // Appends that fit while growth is refused, after one append that may grow.
        auto appendsUntilFull = [&]() {
            // -1 lifts the refusal so the next append can get a block; 0 further down refuses
            // every allocation from then on.
            h.failAllocationsAfter(-1);
            a.Append(pool[0]);
            h.failAllocationsAfter(0);
            const int32_t before = a.Count();
            // Tries more than two steps' worth of appends, so a block that grew by too much shows
            // up as extra fits. With rate 7 there are 16 attempts, of which 6 should fit.
            for (int32_t i = 0; i < 2 * c.step + 2; ++i) a.Append(pool[0]);
            const int32_t fitted = a.Count() - before;
            h.failAllocationsAfter(-1);
            return fitted;
        };
        // The first append uses one slot of the new block, leaving step - 1 free. The array ends
        // exactly full, which the next call relies on to force another growth.
        EXPECT_EQ(appendsUntilFull(), c.step - 1) << "the first growth";
        EXPECT_EQ(a.Count(), c.step);
        EXPECT_EQ(appendsUntilFull(), c.step - 1) << "the second growth";
        EXPECT_EQ(a.Count(), 2 * c.step);
        a.Resize(3);  // the capacity becomes 3: the next append grows again
        EXPECT_EQ(appendsUntilFull(), c.step - 1) << "growth after Resize";
        EXPECT_EQ(a.Count(), 3 + c.step);
        const std::vector<const void *> held = a.Handles();
        // Counts the slots that really hold the element instead of using Count(). With rate 1 the
        // array has two elements before Resize(3), so that call pads one nil: four slots in the
        // end, three of them holding pool[0], four references in all.
        EXPECT_EQ(h.refs(pool[0].get()), 1 + std::count(held.begin(), held.end(), pool[0].get()));
    }
}

// When the block cannot grow, each operation leaves the array as it was and takes no
// reference; shrinking still works.
TYPED_TEST(ArrayKindTest, RefusedMemoryLeavesTheArrayUnchanged) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 3);
    const std::vector<int> full = {0, 1, 2};
    // Append, both inserts and the larger Resize need a bigger block and must fail whole. Set and
    // Remove work within the block they have, so they succeed even now.
    const struct {
        const char *name;
        std::function<void(Array<K> &)> op;
        std::vector<int> expected;
    } cases[] = {
        {"Append", [&](Array<K> &a) { a.Append(pool[2]); }, full},
        {"Insert inside", [&](Array<K> &a) { a.Insert(0, pool[2]); }, full},
        {"Insert beyond", [&](Array<K> &a) { a.Insert(9, pool[2]); }, full},
        {"Resize up", [&](Array<K> &a) { a.Resize(10); }, full},
        {"Resize down", [&](Array<K> &a) { a.Resize(1); }, {0}},
        {"Set", [&](Array<K> &a) { a.Set(1, pool[0]); }, {0, 0, 2}},
        {"Remove", [&](Array<K> &a) { a.Remove(0, 2); }, {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Growth rate 3: three appends fill the block.
        Array<K> a = Array<K>::Create(h, 3);
        for (int i : full) a.Append(pool[static_cast<size_t>(i)]);
        h.failAllocationsAfter(0);
        c.op(a);
        h.failAllocationsAfter(-1);
        EXPECT_EQ(a.Handles(), HandlesOf(pool, c.expected));
        // Catches a reference taken before the failed growth: after a refused Append, pool[2] may
        // count just its one stored slot.
        ExpectStoredRefs(h, pool, c.expected);
        a.Append(pool[1]);  // and it still works afterwards
        EXPECT_EQ(a.Count(), static_cast<int32_t>(c.expected.size()) + 1);
    }
}

// An instance whose first block was refused starts empty and allocates on first growth.
TYPED_TEST(ArrayKindTest, WorksWhenItsFirstBlockWasRefused) {
    using K = TypeParam;
    Host &h = this->Make();
    auto pool = MakePool<K>(h, 2);
    // Refusal is switched on before Create, so the constructor itself gets no block.
    h.failAllocationsAfter(0);
    Array<K> a = Array<K>::Create(h);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_FALSE(a.At(0));
    // Resizing to the current size, zero, must cope with having no block at all.
    a.Resize(0);
    a.Append(pool[0]);
    EXPECT_EQ(a.Count(), 0);
    h.failAllocationsAfter(-1);
    a.Append(pool[0]);
    a.Insert(0, pool[1]);
    // pool[0] appears once, so the refused append left no trace, and the insert at 0 moved it up
    // one slot.
    EXPECT_EQ(a.Handles(), HandlesOf(pool, {1, 0}));
}

}  // namespace
}  // namespace arraytest
