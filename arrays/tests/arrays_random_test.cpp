// Long random sequences of every operation, positions inside, outside, negative and huge,
// with memory refused now and then, on each array class against a std::vector model
// that also tracks the capacity the growth rule gives. The ledger is checked as it goes:
// every pool element holds the test's reference plus one per slot that stores it.
#include "arrays_fixture.h"

#include <climits>
#include <map>
#include <random>
#include <string>

namespace arraytest {
namespace {

template <class K>
class ArrayRandomTest : public qntest::HostTest {};

using Kinds = ::testing::Types<ObjectArrayKind, VariantArrayKind, StringArrayKind>;
struct KindName {
    template <class K>
    static std::string GetName(int) {
        return K::kName;
    }
};
TYPED_TEST_SUITE(ArrayRandomTest, Kinds, KindName);

// What the array should hold: pool indexes (-1 nil), and the growth state behind them.
struct Model {
    std::vector<int> items;
    int32_t capacity = 0;
    int32_t cursor = 0;
    int32_t step = 40;
    bool refusing = false;  // module allocations are refused

    int32_t count() const { return static_cast<int32_t>(items.size()); }
    // Room for one more element, growing as the array does; false when it cannot.
    bool room() {
        if (count() < capacity) return true;
        if (refusing) return false;
        capacity += std::max(step, capacity / 2);
        return true;
    }
};

TYPED_TEST(ArrayRandomTest, MatchesAVectorModel) {
    using K = TypeParam;
    using Handle = typename K::Handle;
    constexpr int kPool = 8;
    constexpr int kSteps = 1500;
    // Variants and strings come in pairs of equal value with distinct handles.
    auto keyOf = [](int index) { return index < 0 ? -1 : (K::kEqualByValue ? index % 4 : index); };
    const int32_t growRates[] = {40, 1, 3, 0, -7};
    const int32_t huge[] = {INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, 1 << 30, -(1 << 30)};

    for (uint32_t seed : qntest::Seeds(1, 10)) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        Host &h = this->MakeHost({"QnInterfaces", K::kModule});
        std::vector<Handle> pool;
        for (int i = 0; i < kPool; ++i) pool.push_back(K::Make(h, keyOf(i)));
        std::map<const void *, int> indexOf;
        for (int i = 0; i < kPool; ++i) indexOf[pool[static_cast<size_t>(i)].get()] = i;

        Model m;
        const int32_t growRate = growRates[seed % 5];
        m.step = growRate >= 1 ? growRate : 40;
        Array<K> a = Array<K>::Create(h, growRate);

        auto pick = [&](int32_t bound) -> int32_t {  // a position: mostly near the array
            const uint32_t r = rng() % 10;
            if (r == 0) return huge[rng() % 6];
            return static_cast<int32_t>(rng() % static_cast<uint32_t>(bound + 6)) - 3;
        };
        auto element = [&]() -> int { return rng() % 6 == 0 ? -1 : static_cast<int>(rng() % kPool); };
        auto handle = [&](int index) -> Handle { return index < 0 ? Handle() : pool[static_cast<size_t>(index)]; };
        // Comparer by key (nil first) for the classes that sort with one.
        Obj comparer;
        if constexpr (K::kCompare != nullptr) {
            comparer = MakeComparer<K>(h, [&](REALobject x, REALobject y) -> int32_t {
                const int kx = x == nullptr ? -1 : keyOf(indexOf.at(x)), ky = y == nullptr ? -1 : keyOf(indexOf.at(y));
                return kx < ky ? -1 : (kx > ky ? 1 : 0);
            });
        }

        for (int step = 0; step < kSteps; ++step) {
            std::string op;
            const int32_t count = m.count();
            // Operations 10 to 12 walk the array: VariantArray has no iteration methods.
            uint32_t choice = rng() % (K::kIterates ? 14 : 11);
            if (!K::kIterates && choice == 10) choice = 13;
            switch (choice) {
                case 0:
                case 1: {
                    const int x = element();
                    op = "Append";
                    a.Append(handle(x));
                    if (m.room()) m.items.push_back(x);
                    break;
                }
                case 2: {
                    const int32_t where = pick(count);
                    const int x = element();
                    op = "Insert(" + std::to_string(where) + ")";
                    a.Insert(where, handle(x));
                    if (where >= 0 && m.room()) m.items.insert(m.items.begin() + std::min(where, count), x);
                    break;
                }
                case 3:
                case 4: {
                    const int32_t where = pick(count);
                    const int32_t n = rng() % 2 == 0 ? 1 : pick(8);
                    op = "Remove(" + std::to_string(where) + ", " + std::to_string(n) + ")";
                    if (n == 1 && rng() % 2 == 0) {
                        a.Remove(where);
                    } else {
                        a.Remove(where, n);
                    }
                    if (where >= 0 && where < count && n > 0) {
                        const int64_t end = std::min<int64_t>(count, static_cast<int64_t>(where) + n);
                        m.items.erase(m.items.begin() + where, m.items.begin() + end);
                    }
                    break;
                }
                case 5: {
                    const int32_t n = rng() % 8 == 0 ? huge[rng() % 6] : static_cast<int32_t>(rng() % 50) - 2;
                    op = "Resize(" + std::to_string(n) + ")";
                    a.Resize(n);
                    const bool tooBig = static_cast<int64_t>(n) > static_cast<int64_t>(INT32_MAX / sizeof(void *));
                    if (n >= 0 && (n <= m.capacity || (!m.refusing && !tooBig))) {
                        m.items.resize(static_cast<size_t>(n), -1);
                        if (n > m.capacity) m.capacity = std::max(n, m.capacity + m.capacity / 2);
                        if (n <= m.capacity / 4 && !m.refusing) m.capacity = n;  // a block far too large is cut
                    }
                    break;
                }
                case 6: {
                    const int32_t x = pick(count), y = pick(count);
                    op = "Swap(" + std::to_string(x) + ", " + std::to_string(y) + ")";
                    a.Swap(x, y);
                    if (x >= 0 && x < count && y >= 0 && y < count) std::swap(m.items[x], m.items[y]);
                    break;
                }
                case 7: {
                    const int32_t n = pick(count);
                    const int x = element();
                    op = "Item(" + std::to_string(n) + ") =";
                    a.Set(n, handle(x));
                    if (n >= 0 && n < count) m.items[static_cast<size_t>(n)] = x;
                    break;
                }
                case 8: {
                    const int32_t n = pick(count);
                    op = "Item(" + std::to_string(n) + ")";
                    const void *expected = n >= 0 && n < count ? handle(m.items[static_cast<size_t>(n)]).get() : nullptr;
                    ASSERT_EQ(a.At(n).get(), expected) << "step " << step << ": " << op;
                    const int x = element();
                    int32_t first = -1;
                    for (int32_t i = 0; i < count && first < 0; ++i) {
                        const int stored = m.items[static_cast<size_t>(i)];
                        if (K::kEqualByValue ? keyOf(stored) == keyOf(x) : stored == x) first = i;
                    }
                    ASSERT_EQ(a.IndexOf(handle(x)), first) << "step " << step << ": IndexOf " << x;
                    break;
                }
                case 9: {
                    const bool ascending = rng() % 2 == 0;
                    op = ascending ? "Sort ascending" : "Sort descending";
                    if constexpr (K::kCompare != nullptr) {
                        h.call<void>(a.self(), K::kSort, ascending, comparer);
                    } else {
                        h.call<void>(a.self(), K::kSort, ascending);
                    }
                    // Not stable: the keys must be in order and the elements the same.
                    std::vector<int> sorted;
                    for (const void *p : a.Handles()) sorted.push_back(p == nullptr ? -1 : indexOf.at(p));
                    std::vector<int> got = sorted, want = m.items;
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    ASSERT_EQ(got, want) << "step " << step << ": " << op;
                    for (size_t i = 1; i < sorted.size(); ++i) {
                        const int before = keyOf(sorted[i - 1]), after = keyOf(sorted[i]);
                        ASSERT_TRUE(ascending ? before <= after : before >= after) << "step " << step << ": " << op;
                    }
                    m.items = sorted;
                    break;
                }
                case 10: {
                    op = "GetNext";
                    const void *expected = m.cursor < count ? handle(m.items[static_cast<size_t>(m.cursor)]).get() : nullptr;
                    if constexpr (K::kIterates) {
                        ASSERT_EQ(h.call<Handle>(a.self(), K::kGetNext).get(), expected) << "step " << step;
                    }
                    if (m.cursor < count) m.cursor++;
                    break;
                }
                case 11: {
                    op = "HasNext/MoveFirst";
                    ASSERT_EQ(h.call<bool>(a.self(), "HasNext() as Boolean"), m.cursor < count) << "step " << step;
                    if (rng() % 3 == 0) {
                        h.call<void>(a.self(), "MoveFirst()");
                        m.cursor = 0;
                    }
                    break;
                }
                case 12: {
                    op = "AddItems(itself)";
                    if constexpr (K::kIterates) h.call<void>(a.self(), K::kAddItems, a.self());
                    for (int32_t k = std::max(0, count - m.cursor); k > 0 && m.room(); --k) {
                        const int x = m.items[static_cast<size_t>(m.cursor++)];
                        m.items.push_back(x);
                    }
                    break;
                }
                default: {
                    m.refusing = !m.refusing;
                    op = m.refusing ? "refuse memory" : "allow memory";
                    h.failAllocationsAfter(m.refusing ? 0 : -1);
                    break;
                }
            }
            ASSERT_EQ(a.Count(), m.count()) << "step " << step << ": " << op;
            if (step % 25 == 0 || step == kSteps - 1) {
                ASSERT_EQ(a.Handles(), HandlesOf(pool, m.items)) << "step " << step << ": " << op;
                for (int i = 0; i < kPool; ++i) {
                    const int32_t slots = static_cast<int32_t>(std::count(m.items.begin(), m.items.end(), i));
                    ASSERT_EQ(h.refs(pool[static_cast<size_t>(i)].get()), 1 + slots)
                        << "step " << step << ": " << op << ", pool element " << i;
                }
            }
        }
        h.failAllocationsAfter(-1);
        a.reset();
        for (const Handle &p : pool) ASSERT_EQ(h.refs(p.get()), 1) << "after the array was destroyed";
        // A process holds a limited number of module copies: each seed's host goes, checked
        // for leaks, before the next seed makes its own.
        comparer = Obj();
        pool.clear();
        this->ReleaseHosts();
    }
}

}  // namespace
}  // namespace arraytest
