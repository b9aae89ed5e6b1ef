// ObjectArray and VariantArray: sorting with the application's comparer, the bare
// cursor, filling from an iterator, and the two kinds of IndexOf.
#include "arrays_fixture.h"

#include <map>

namespace arraytest {
namespace {

using qntest::HostTest;

template <class K>
class ComparerSortTest : public HostTest {
protected:
    void SetUp() override {
        h_ = &MakeHost({"QnInterfaces", K::kModule});
        pool_ = MakePool<K>(*h_, 6);
        for (size_t i = 0; i < pool_.size(); ++i) keys_[pool_[i].get()] = static_cast<int>(i);
    }

    int KeyOf(REALobject o) const { return o == nullptr ? -1 : keys_.at(o); }

    // Compares keys, answering `scale` times -1, 0 or +1, and logs each call by keys.
    Obj Comparer(int32_t scale = 1) {
        return MakeComparer<K>(*h_, [this, scale](REALobject a, REALobject b) -> int32_t {
            const int x = KeyOf(a), y = KeyOf(b);
            calls_.emplace_back(x, y);
            return scale * (x < y ? -1 : (x > y ? 1 : 0));
        });
    }

    Array<K> Filled(const std::vector<int> &keys) {
        Array<K> a = Array<K>::Create(*h_);
        for (int k : keys) a.Append(k < 0 ? Obj() : pool_[static_cast<size_t>(k)]);
        return a;
    }

    void Sort(Array<K> &a, bool ascending, const Obj &comparer) {
        h_->call<void>(a.self(), K::kSort, ascending, comparer);
    }

    Host *h_ = nullptr;
    std::vector<Obj> pool_;
    std::map<const void *, int> keys_;
    std::vector<std::pair<int, int>> calls_;
};

using ObjectKinds = ::testing::Types<ObjectArrayKind, VariantArrayKind>;
struct KindName {
    template <class K>
    static std::string GetName(int) {
        return K::kName;
    }
};
TYPED_TEST_SUITE(ComparerSortTest, ObjectKinds, KindName);

TYPED_TEST(ComparerSortTest, OrdersAscendingAndDescending) {
    const std::vector<int> start = {3, 0, 5, -1, 1, 4, 2, 3};
    const struct {
        bool ascending;
        std::vector<int> expected;
    } cases[] = {
        {true, {-1, 0, 1, 2, 3, 3, 4, 5}},
        {false, {5, 4, 3, 3, 2, 1, 0, -1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ascending ? "ascending" : "descending");
        Array<TypeParam> a = this->Filled(start);
        this->Sort(a, c.ascending, this->Comparer());
        EXPECT_EQ(a.Handles(), HandlesOf(this->pool_, c.expected));
        ExpectStoredRefs(*this->h_, this->pool_, c.expected);
    }
}

// -2 and +2 are not "before" or "after": no scan moves on them, and the array ends in
// the order the quicksort's steps give (worked by hand in the InternalSort tests).
TYPED_TEST(ComparerSortTest, DoubledAnswersLeaveThePartialOrderOfTheSteps) {
    Array<TypeParam> a = this->Filled({3, 1, 2});
    this->Sort(a, true, this->Comparer(2));
    EXPECT_EQ(a.Handles(), HandlesOf(this->pool_, {2, 1, 3}));
    const std::vector<std::pair<int, int>> expected = {{3, 1}, {1, 2}, {1, 1}, {1, 1}};
    EXPECT_EQ(this->calls_, expected);
}

// A comparer written with <= answers "before" for an element against itself. The pivot of
// 2, 1, 3 then comes before everything while 2 does not come before it: a pass that moves
// nothing, which must not be repeated for ever.
TYPED_TEST(ComparerSortTest, ComparerAnsweringBeforeForEqualElementsStillSorts) {
    using K = TypeParam;
    constexpr size_t kGiveUp = 10000;  // then answer "equal", so a failing sort still ends
    Obj comparer = MakeComparer<K>(*this->h_, [this](REALobject a, REALobject b) -> int32_t {
        const int x = this->KeyOf(a), y = this->KeyOf(b);
        this->calls_.emplace_back(x, y);
        if (this->calls_.size() >= kGiveUp) return 0;
        return x <= y ? -1 : 1;
    });
    Array<K> a = this->Filled({2, 1, 3});
    this->Sort(a, true, comparer);
    ASSERT_LT(this->calls_.size(), kGiveUp);
    EXPECT_EQ(a.Handles(), HandlesOf(this->pool_, {1, 2, 3}));
    ExpectStoredRefs(*this->h_, this->pool_, {1, 2, 3});
}

// Ascending then descending nests one level per two elements; the waiting parts need a
// scratch buffer. Refused, the sort carries on by recursion and makes the same calls.
TYPED_TEST(ComparerSortTest, DeepNestingSortsWithOrWithoutScratchMemory) {
    using K = TypeParam;
    constexpr int kSize = 160;
    std::vector<Obj> pool = MakePool<K>(*this->h_, kSize);
    for (int i = 0; i < kSize; ++i) this->keys_[pool[static_cast<size_t>(i)].get()] = i;
    std::vector<std::pair<int, int>> firstCalls;
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "scratch refused" : "scratch granted");
        Array<K> a = Array<K>::Create(*this->h_);
        for (int k = 0; k < kSize / 2; ++k) a.Append(pool[static_cast<size_t>(2 * k)]);
        for (int k = kSize / 2 - 1; k >= 0; --k) a.Append(pool[static_cast<size_t>(2 * k + 1)]);
        Obj comparer = this->Comparer();
        this->calls_.clear();
        if (refuse) this->h_->failAllocationsAfter(0);
        this->Sort(a, true, comparer);
        this->h_->failAllocationsAfter(-1);
        std::vector<const void *> expected;
        for (const Obj &o : pool) expected.push_back(o.get());
        EXPECT_EQ(a.Handles(), expected);
        if (refuse) {
            EXPECT_EQ(this->calls_, firstCalls);
        } else {
            firstCalls = this->calls_;
        }
    }
}

TYPED_TEST(ComparerSortTest, WithoutAComparisonToMakeNothingIsCalledOrChanged) {
    using K = TypeParam;
    Host &h = *this->h_;
    Obj noCompare = h.object("NotAComparer").method("Count() as Integer", []() -> int32_t { return 0; });
    // The other kind's Compare: an IComparer is no IVariantComparer and the reverse.
    const bool objects = std::string(K::kName) == "ObjectArray";
    Obj otherCompare = h.object("OtherComparer")
                           .method(objects ? "Compare(a as Variant,b as Variant) as Integer"
                                           : "Compare(a as Object,b as Object) as Integer",
                                   [](REALobject, REALobject) -> int32_t { return -1; });
    const struct {
        const char *name;
        std::vector<int> keys;
        Obj comparer;
    } cases[] = {
        {"empty", {}, this->Comparer()},
        {"one element", {4}, this->Comparer()},
        {"nil comparer", {2, 1, 0}, Obj()},
        {"no Compare", {2, 1, 0}, noCompare},
        {"the other Compare", {2, 1, 0}, otherCompare},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        this->calls_.clear();
        Array<K> a = this->Filled(c.keys);
        this->Sort(a, true, c.comparer);
        EXPECT_EQ(a.Handles(), HandlesOf(this->pool_, c.keys));
        EXPECT_TRUE(this->calls_.empty());
    }
}

// A comparer that edits the array it is sorting would pull the slots from under the
// sort; those edits are ignored and the sort finishes normally.
TYPED_TEST(ComparerSortTest, EditsFromInsideTheComparerAreIgnored) {
    using K = TypeParam;
    Host &h = *this->h_;
    Array<K> a = this->Filled({4, 2, 0, 3, 1});
    Obj extra = K::Make(h, 9);
    Obj selfComparer;  // set below; a nested sort must be refused too
    int nestedSorts = 0;
    Obj comparer = MakeComparer<K>(h, [&](REALobject x, REALobject y) -> int32_t {
        a.Append(extra);
        a.Insert(0, extra);
        a.Remove(0, 2);
        a.Resize(1);
        a.Set(0, extra);
        a.Swap(0, 1);
        if (nestedSorts++ == 0) this->Sort(a, false, selfComparer);
        const int kx = this->KeyOf(x), ky = this->KeyOf(y);
        return kx < ky ? -1 : (kx > ky ? 1 : 0);
    });
    selfComparer = comparer;
    this->Sort(a, true, comparer);
    EXPECT_EQ(a.Handles(), HandlesOf(this->pool_, {0, 1, 2, 3, 4}));
    EXPECT_EQ(h.refs(extra.get()), 1);
    EXPECT_GT(nestedSorts, 1);
    selfComparer.reset();
}

// ---- ObjectArray only --------------------------------------------------------------------

class ObjectArrayTest : public HostTest {
protected:
    void SetUp() override {
        h_ = &MakeHost({"QnInterfaces", "QnObjectArray"});
        pool_ = MakePool<ObjectArrayKind>(*h_, 8);
    }
    Array<ObjectArrayKind> Filled(const std::vector<int> &keys) {
        auto a = Array<ObjectArrayKind>::Create(*h_);
        for (int k : keys) a.Append(k < 0 ? Obj() : pool_[static_cast<size_t>(k)]);
        return a;
    }
    Obj Next(const Array<ObjectArrayKind> &a) { return h_->call<Obj>(a.self(), "GetNext() as Object"); }
    Obj Peek(const Array<ObjectArrayKind> &a) { return h_->call<Obj>(a.self(), "PeekNext() as Object"); }
    bool HasNext(const Array<ObjectArrayKind> &a) { return h_->call<bool>(a.self(), "HasNext() as Boolean"); }
    void AddItems(const Array<ObjectArrayKind> &a, REALobject iter) {
        h_->call<void>(a.self(), "AddItems(iter as IIterator)", iter);
    }
    const void *P(int i) const { return pool_[static_cast<size_t>(i)].get(); }

    Host *h_ = nullptr;
    std::vector<Obj> pool_;
};

TEST_F(ObjectArrayTest, WalksWithABareCursor) {
    auto a = Filled({0, 1, 2, 3});
    EXPECT_EQ(Peek(a).get(), P(0));
    EXPECT_EQ(Next(a).get(), P(0));
    EXPECT_EQ(Next(a).get(), P(1));
    a.Remove(0);  // before the cursor: the next element is skipped
    EXPECT_EQ(Next(a).get(), P(3));
    a.Insert(0, pool_[4]);  // before the cursor: the previous element comes again
    EXPECT_EQ(Next(a).get(), P(3));
    EXPECT_FALSE(HasNext(a));
    EXPECT_FALSE(Next(a));  // at the end: nil, and the cursor stays
    EXPECT_FALSE(Peek(a));
    a.Append(pool_[5]);
    EXPECT_EQ(Next(a).get(), P(5));
    a.Resize(2);  // below the cursor: the walk is over
    EXPECT_FALSE(HasNext(a));
    h_->call<void>(a.self(), "MoveFirst()");
    EXPECT_EQ(Next(a).get(), P(4));
    ExpectStoredRefs(*h_, pool_, {4, 1});
}

TEST_F(ObjectArrayTest, SortKeepsTheCursor) {
    auto a = Filled({2, 1, 0});
    Next(a);
    Obj comparer = MakeComparer<ObjectArrayKind>(*h_, [&](REALobject x, REALobject y) -> int32_t {
        auto key = [&](REALobject o) {
            return std::find_if(pool_.begin(), pool_.end(), [&](const Obj &p) { return p.get() == o; }) - pool_.begin();
        };
        return key(x) < key(y) ? -1 : (key(x) > key(y) ? 1 : 0);
    });
    h_->call<void>(a.self(), ObjectArrayKind::kSort, true, comparer);
    EXPECT_EQ(Next(a).get(), P(1));
}

// The iterator is not rewound: adding starts where its cursor stands and leaves it at
// the end.
TEST_F(ObjectArrayTest, AddItemsStartsAtTheIteratorsCursor) {
    auto source = Filled({0, 1, 2, 3, 4});
    Next(source);
    Next(source);
    auto target = Filled({5});
    AddItems(target, source.self());
    EXPECT_EQ(target.Handles(), HandlesOf(pool_, {5, 2, 3, 4}));
    EXPECT_FALSE(HasNext(source));
    source.Append(pool_[6]);
    EXPECT_EQ(Next(source).get(), P(6)) << "the source's cursor was left at 5";
    ExpectStoredRefs(*h_, pool_, {0, 1, 2, 3, 4, 6, 5, 2, 3, 4});
}

// HasNext before every GetNext; each object GetNext hands over is stored with the array's
// own reference and the handed-over one is dropped.
TEST_F(ObjectArrayTest, AddItemsAsksHasNextBeforeEveryGetNext) {
    std::string log;
    std::vector<Obj> made;
    Obj iter = h_->object("Iterator")
                   .method("HasNext() as Boolean",
                           [&]() -> bool {
                               log += 'H';
                               return made.size() < 3;
                           })
                   .method("GetNext() as Object", [&]() -> Obj {
                       log += 'G';
                       made.push_back(h_->object("Made").make());
                       return made.back();  // a second reference, passed to the array
                   });
    auto a = Filled({});
    AddItems(a, iter);
    EXPECT_EQ(log, "HGHGHGH");
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(a.Handles(), (std::vector<const void *>{made[0].get(), made[1].get(), made[2].get()}));
    for (const Obj &m : made) EXPECT_EQ(h_->refs(m.get()), 2) << "the test's and the array's";
}

TEST_F(ObjectArrayTest, AddItemsWithoutAUsableIteratorDoesNothing) {
    std::string log;
    Obj onlyHasNext = h_->object("HalfIterator").method("HasNext() as Boolean", [&]() -> bool {
        log += 'H';
        return true;
    });
    Obj onlyGetNext = h_->object("HalfIterator").method("GetNext() as Object", [&]() -> Obj {
        log += 'G';
        return Obj();
    });
    auto a = Filled({0});
    for (REALobject iter : {static_cast<REALobject>(nullptr), onlyHasNext.get(), onlyGetNext.get()}) {
        AddItems(a, iter);
        EXPECT_EQ(a.Handles(), HandlesOf(pool_, {0}));
    }
    EXPECT_EQ(log, "");
}

// Each append lengthens a walk over the array itself: it adds what stood from its
// cursor to the end when the call began, once.
TEST_F(ObjectArrayTest, AddItemsOfItselfAddsTheRestOnce) {
    const struct {
        int advanced;  // GetNext calls before AddItems
        std::vector<int> expected;
    } cases[] = {
        {0, {0, 1, 2, 0, 1, 2}},
        {1, {0, 1, 2, 1, 2}},
        {3, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "cursor at " << c.advanced);
        auto a = Filled({0, 1, 2});
        for (int i = 0; i < c.advanced; ++i) Next(a);
        AddItems(a, a.self());
        EXPECT_EQ(a.Handles(), HandlesOf(pool_, c.expected));
        EXPECT_EQ(Peek(a).get(), c.expected.size() > 3 ? P(c.expected[3]) : nullptr)
            << "the cursor stands where the walk of the old elements ended";
        ExpectStoredRefs(*h_, pool_, c.expected);
    }
}

// When the block cannot grow, the walk stops before taking the next element, so the
// iterator stands at the first element that was not added.
TEST_F(ObjectArrayTest, AddItemsStopsBeforeTakingWhatItCannotStore) {
    auto source = Filled({0, 1, 2, 3, 4});
    auto target = Array<ObjectArrayKind>::Create(*h_, 2);
    target.Append(pool_[5]);
    target.Append(pool_[6]);
    h_->failAllocationsAfter(1);  // one growth: room for two more
    AddItems(target, source.self());
    h_->failAllocationsAfter(-1);
    EXPECT_EQ(target.Handles(), HandlesOf(pool_, {5, 6, 0, 1}));
    EXPECT_EQ(Peek(source).get(), P(2));
    ExpectStoredRefs(*h_, pool_, {0, 1, 2, 3, 4, 5, 6, 0, 1});
}

// The declarations other classes and the application reach through the interfaces
// (IArray's GetAt, SetAt and RemoveAt, the addable Add) do what their named twins do.
TEST_F(ObjectArrayTest, InterfaceDeclarationsReachTheArrayOperations) {
    auto a = Filled({0, 1});
    h_->call<void>(a.self(), "Add(item as Object)", pool_[2]);
    EXPECT_EQ(h_->call<Obj>(a.self(), "GetAt(n as Integer) as Object", 2).get(), P(2));
    EXPECT_FALSE(h_->call<Obj>(a.self(), "GetAt(n as Integer) as Object", 3));
    h_->call<void>(a.self(), "SetAt(n as Integer,item as Object)", 0, pool_[3]);
    h_->call<void>(a.self(), "SetAt(n as Integer,item as Object)", 3, pool_[4]);  // beyond: nothing
    h_->call<void>(a.self(), "RemoveAt(Where as Integer)", 1);
    h_->call<void>(a.self(), "RemoveAt(Where as Integer)", 2);  // beyond: nothing
    EXPECT_EQ(a.Handles(), HandlesOf(pool_, {3, 2}));
    ExpectStoredRefs(*h_, pool_, {3, 2});

    auto v = Array<VariantArrayKind>::Create(*h_);
    h_->call<void>(v.self(), "Add(item as Variant)", pool_[5]);
    h_->call<void>(v.self(), "Add(item as Variant)", Obj());
    EXPECT_EQ(v.Handles(), HandlesOf(pool_, {5, -1}));
    ExpectStoredRefs(*h_, pool_, {3, 2, 5});
}

// ObjectArray finds the very handle; VariantArray asks the host whether two variants are
// equal, so another variant of the same value is found too.
TEST_F(ObjectArrayTest, IndexOfByIdentityOrByTheHostsVariantEquality) {
    Host &h = *h_;
    Obj five = h.variantInt(5), fiveAgain = h.variantInt(5), x = h.variantString("x"), xAgain = h.variantString("x");
    Obj fiveDouble = h.variantDouble(5.0), six = h.variantInt(6), thing = h.object("Thing").make();
    Obj holdsThing = h.variantObject(thing), holdsThingAgain = h.variantObject(thing);
    auto objects = Array<ObjectArrayKind>::Create(h);
    auto variants = Array<VariantArrayKind>::Create(h);
    for (const Obj *v : {&five, &x, &fiveAgain, &holdsThing}) {
        objects.Append(*v);
        variants.Append(*v);
    }
    objects.Append(Obj());
    variants.Append(Obj());
    const struct {
        const Obj *item;
        int32_t byIdentity, byValue;
    } cases[] = {
        {&five, 0, 0},  {&fiveAgain, 2, 0}, {&fiveDouble, -1, 0}, {&xAgain, -1, 1}, {&holdsThingAgain, -1, 3},
        {&six, -1, -1}, {&thing, -1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(h.describe(*c.item));
        EXPECT_EQ(objects.IndexOf(*c.item), c.byIdentity);
        EXPECT_EQ(variants.IndexOf(*c.item), c.byValue);
    }
    EXPECT_EQ(objects.IndexOf(Obj()), 4);
    EXPECT_EQ(variants.IndexOf(Obj()), 4);
}

TEST_F(ObjectArrayTest, VariantIndexOfWithoutTheHostsEqualityFindsNothing) {
    qntest::HostOptions options;
    options.withheld = {"VariantEqual"};
    Host &h = MakeHost({"QnInterfaces", "QnObjectArray"}, options);
    Obj five = h.variantInt(5);
    auto a = Array<VariantArrayKind>::Create(h);
    a.Append(five);
    EXPECT_EQ(a.IndexOf(five), -1);
}

}  // namespace
}  // namespace arraytest
