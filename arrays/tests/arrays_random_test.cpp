// Long random sequences of every operation, positions inside, outside, negative and huge,
// with memory refused now and then, on each array class against the shared array model
// that also tracks the capacity the growth rule gives. The ledger is checked as it goes:
// every pool element holds the test's reference plus one per slot that stores it.
#include "arrays_fixture.h"
#include "tests/models/array_model.h"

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
// KindName puts the class name into the test's name, so a failure reads
// ArrayRandomTest/StringArray rather than a bare type number.
TYPED_TEST_SUITE(ArrayRandomTest, Kinds, KindName);

// Each step draws one operation and applies it to the real array and to the model with the same
// arguments. The two must be kept in lockstep, since later positions are drawn from the model's
// count.
TYPED_TEST(ArrayRandomTest, MatchesAVectorModel) {
    using K = TypeParam;
    using Handle = typename K::Handle;
    // Eight elements with keys taken modulo 4 give the by-value kinds four pairs, such as indexes
    // 1 and 5. Objects keep eight different keys.
    constexpr int kPool = 8;
    constexpr int kSteps = 1500;
    // Variants and strings come in pairs of equal value with distinct handles.
    auto keyOf = [](int index) { return index < 0 ? -1 : (K::kEqualByValue ? index % 4 : index); };
    // Chosen by seed % 5, so five seeds in a row cover all the rates: seed 1 runs with rate 1,
    // seed 4 with -7, seed 5 with 40.
    const int32_t growRates[] = {40, 1, 3, 0, -7};
    // Extremes at which position arithmetic in 32 bits would wrap, for example INT32_MAX plus a
    // count of 1.
    const int32_t huge[] = {INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, 1 << 30, -(1 << 30)};

    for (uint32_t seed : qntest::Seeds(1, 10)) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        // All draws of a run come from this one generator, so the seed in the trace is enough to
        // repeat it. Adding or removing a draw changes everything that follows.
        std::mt19937 rng(seed);
        Host &h = this->MakeHost({"QnInterfaces", K::kModule});
        std::vector<Handle> pool;
        for (int i = 0; i < kPool; ++i) pool.push_back(K::Make(h, keyOf(i)));
        // Leads from a handle back to its pool index. The lookups use at(), so a handle that was
        // never in the pool throws instead of passing as some element.
        std::map<const void *, int> indexOf;
        for (int i = 0; i < kPool; ++i) indexOf[pool[static_cast<size_t>(i)].get()] = i;

        const int32_t growRate = growRates[seed % 5];
        // The model needs the same rate as the array: while memory is refused, whether an append
        // fits depends on the capacity reached so far.
        qnmodels::ArrayModel m(-1, growRate);  // pool indexes, -1 nil
        Array<K> a = Array<K>::Create(h, growRate);

        auto pick = [&](int32_t bound) -> int32_t {  // a position: mostly near the array
            const uint32_t r = rng() % 10;
            if (r == 0) return huge[rng() % 6];
            // With bound 5 this gives -3 to 7, so both ends are overstepped a little. The added 6
            // also keeps the divisor above zero for an empty array, where the range is -3 to 2.
            return static_cast<int32_t>(rng() % static_cast<uint32_t>(bound + 6)) - 3;
        };
        auto element = [&]() -> int { return rng() % 6 == 0 ? -1 : static_cast<int>(rng() % kPool); };
        auto handle = [&](int index) -> Handle { return index < 0 ? Handle() : pool[static_cast<size_t>(index)]; };
        // Comparer by key (nil first) for the classes that sort with one.
        Obj comparer;
        // For StringArray this branch is not compiled and the comparer stays nil.
        if constexpr (K::kCompare != nullptr) {
            comparer = MakeComparer<K>(h, [&](REALobject x, REALobject y) -> int32_t {
                // Equal pairs such as indexes 1 and 5 answer 0, so their order after a sort is
                // left open.
                const int kx = x == nullptr ? -1 : keyOf(indexOf.at(x)), ky = y == nullptr ? -1 : keyOf(indexOf.at(y));
                return kx < ky ? -1 : (kx > ky ? 1 : 0);
            });
        }

        for (int step = 0; step < kSteps; ++step) {
            std::string op;
            const int32_t count = m.Count();
            // Operations 10 to 12 walk the array: VariantArray has no iteration methods.
            uint32_t choice = rng() % (K::kIterates ? 14 : 11);
            // VariantArray draws 0 to 10, and 10 is moved to 13 so that it still reaches the
            // memory switch in the default case.
            if (!K::kIterates && choice == 10) choice = 13;
            switch (choice) {
                case 0:
                case 1: {
                    const int x = element();
                    op = "Append";
                    a.Append(handle(x));
                    m.Append(x);
                    break;
                }
                case 2: {
                    const int32_t where = pick(count);
                    const int x = element();
                    op = "Insert(" + std::to_string(where) + ")";
                    a.Insert(where, handle(x));
                    m.Insert(where, x);
                    break;
                }
                case 3:
                case 4: {
                    const int32_t where = pick(count);
                    // Half the counts are 1; the rest come from pick(8), so zero, negative,
                    // oversized and huge counts occur too.
                    const int32_t n = rng() % 2 == 0 ? 1 : pick(8);
                    op = "Remove(" + std::to_string(where) + ", " + std::to_string(n) + ")";
                    // The model has just the two-argument form, so this also checks that
                    // Remove(where) equals Remove(where, 1).
                    if (n == 1 && rng() % 2 == 0) {
                        a.Remove(where);
                    } else {
                        a.Remove(where, n);
                    }
                    m.Remove(where, n);
                    break;
                }
                case 5: {
                    // Outside the huge values the range is -2 to 47. These resizes also cut the
                    // array back after AddItems has lengthened it.
                    const int32_t n = rng() % 8 == 0 ? huge[rng() % 6] : static_cast<int32_t>(rng() % 50) - 2;
                    op = "Resize(" + std::to_string(n) + ")";
                    a.Resize(n);
                    m.Resize(n);
                    break;
                }
                case 6: {
                    const int32_t x = pick(count), y = pick(count);
                    op = "Swap(" + std::to_string(x) + ", " + std::to_string(y) + ")";
                    a.Swap(x, y);
                    m.Swap(x, y);
                    break;
                }
                case 7: {
                    const int32_t n = pick(count);
                    const int x = element();
                    op = "Item(" + std::to_string(n) + ") =";
                    a.Set(n, handle(x));
                    m.Set(n, x);
                    break;
                }
                case 8: {
                    const int32_t n = pick(count);
                    op = "Item(" + std::to_string(n) + ")";
                    ASSERT_EQ(a.At(n).get(), handle(m.At(n)).get()) << "step " << step << ": " << op;
                    const int x = element();
                    // With indexes 5, 1 stored, looking for 1 must give 0 by value, because both
                    // have key 1, but 1 by identity. Nil has key -1 and matches only nil.
                    auto same = [&](int stored) { return K::kEqualByValue ? keyOf(stored) == keyOf(x) : stored == x; };
                    const int32_t first = m.IndexOf(same);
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
                    // Comparing sorted copies shows that no element was lost, doubled or swapped
                    // for its equal twin, which the check of keys below would not notice.
                    std::vector<int> got = sorted, want = m.items;
                    std::sort(got.begin(), got.end());
                    std::sort(want.begin(), want.end());
                    ASSERT_EQ(got, want) << "step " << step << ": " << op;
                    for (size_t i = 1; i < sorted.size(); ++i) {
                        const int before = keyOf(sorted[i - 1]), after = keyOf(sorted[i]);
                        ASSERT_TRUE(ascending ? before <= after : before >= after) << "step " << step << ": " << op;
                    }
                    // The model takes over the array's own order. Ties may fall either way, so a
                    // model sorted separately could hold 1, 5 where the array holds 5, 1 and fail
                    // the next comparison.
                    m.items = sorted;
                    break;
                }
                case 10: {
                    op = "GetNext";
                    // The temporary handle is gone after this statement, but the pool still holds
                    // the element, so the address stays good for comparing.
                    const void *expected = handle(m.Next(true)).get();
                    if constexpr (K::kIterates) {
                        ASSERT_EQ(h.call<Handle>(a.self(), K::kGetNext).get(), expected) << "step " << step;
                    }
                    break;
                }
                case 11: {
                    op = "HasNext/MoveFirst";
                    ASSERT_EQ(h.call<bool>(a.self(), "HasNext() as Boolean"), m.HasNext()) << "step " << step;
                    // Rewinding only now and then leaves the cursor in the middle of the array
                    // while other operations edit around it.
                    if (rng() % 3 == 0) {
                        h.call<void>(a.self(), "MoveFirst()");
                        m.MoveFirst();
                    }
                    break;
                }
                case 12: {
                    op = "AddItems(itself)";
                    // The array is its own iterator here, so it grows while it is being walked;
                    // the walk must still end.
                    if constexpr (K::kIterates) h.call<void>(a.self(), K::kAddItems, a.self());
                    m.AddItemsFromItself();
                    break;
                }
                default: {
                    // A switch, not a single refusal: memory stays refused until this case is
                    // drawn again. The host and the model must change together, or they would
                    // disagree about which operations succeed.
                    m.refusing = !m.refusing;
                    op = m.refusing ? "refuse memory" : "allow memory";
                    h.failAllocationsAfter(m.refusing ? 0 : -1);
                    break;
                }
            }
            ASSERT_EQ(a.Count(), m.Count()) << "step " << step << ": " << op;
            // Reading back every element takes a host call per slot, so contents and references
            // are compared on every 25th step and on the last one, while the count is compared
            // each time.
            if (step % 25 == 0 || step == kSteps - 1) {
                ASSERT_EQ(a.Handles(), HandlesOf(pool, m.items)) << "step " << step << ": " << op;
                for (int i = 0; i < kPool; ++i) {
                    const int32_t slots = static_cast<int32_t>(std::count(m.items.begin(), m.items.end(), i));
                    ASSERT_EQ(h.refs(pool[static_cast<size_t>(i)].get()), 1 + slots)
                        << "step " << step << ": " << op << ", pool element " << i;
                }
            }
        }
        // The run may end while memory is still refused.
        h.failAllocationsAfter(-1);
        a.reset();
        // Destroying the array must give back one reference per filled slot, leaving just the
        // pool's own.
        for (const Handle &p : pool) ASSERT_EQ(h.refs(p.get()), 1) << "after the array was destroyed";
        // A process holds a limited number of module copies: each seed's host goes, checked
        // for leaks, before the next seed makes its own.
        comparer = Obj();
        // Handles of this host have to be dropped before ReleaseHosts, whose leak check would
        // otherwise meet elements the test still holds.
        pool.clear();
        this->ReleaseHosts();
    }
}

}  // namespace
}  // namespace arraytest
