// InternalSort on plain integers: ordering with a proper comparer, and the exact order of
// Compare calls (which the application can observe) against the step-by-step reference
// every other test and fuzz target sorts its model with.
#include "internal_sort.h"
#include "tests/models/quicksort_model.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

using CompareFn = std::function<int32_t(int, int)>;

// Records every comparison, then answers with the wrapped comparer.
struct LoggingCompare {
    CompareFn answer;
    std::vector<std::pair<int, int>> calls;
    int32_t operator()(int a, int b) {
        calls.emplace_back(a, b);
        return answer(a, b);
    }
};

int32_t Proper(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }
int32_t Doubled(int a, int b) { return 2 * Proper(a, b); }

TEST(InternalSort, OrdersAscendingAndDescendingWithAProperComparer) {
    std::mt19937 rng(7);
    for (int size : {2, 3, 5, 40, 41, 257}) {
        for (int spread : {2, 1000}) {  // many duplicates, few duplicates
            std::vector<int> v(static_cast<size_t>(size));
            for (int &x : v) x = static_cast<int>(rng() % static_cast<unsigned>(spread));
            for (int32_t direction : {-1, 1}) {
                SCOPED_TRACE(::testing::Message()
                             << "size " << size << " spread " << spread << " direction " << direction);
                std::vector<int> sorted = v;
                LoggingCompare compare{Proper, {}};
                InternalSort(sorted.data(), 0, size - 1, direction, compare);
                std::vector<int> expected = v;
                if (direction == -1) {
                    std::sort(expected.begin(), expected.end());
                } else {
                    std::sort(expected.begin(), expected.end(), std::greater<int>());
                }
                EXPECT_EQ(sorted, expected);
            }
        }
    }
}

// Worked by hand from the steps: with answers of -2 and +2 no scan ever moves, so the
// only exchanges are those where both scans stop at once.
TEST(InternalSort, PartialOrderWithOutOfRangeAnswersFollowsTheSteps) {
    struct Case {
        const char *name;
        CompareFn answer;
        std::vector<int> result;
        std::vector<std::pair<int, int>> calls;
    };
    const Case cases[] = {
        {"-2/+2", Doubled, {2, 1, 3}, {{3, 1}, {1, 2}, {1, 1}, {1, 1}}},
        {"-1/+1", Proper, {1, 2, 3}, {{3, 1}, {1, 2}, {1, 1}, {3, 3}, {3, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> v = {3, 1, 2};
        LoggingCompare compare{c.answer, {}};
        InternalSort(v.data(), 0, 2, -1, compare);
        EXPECT_EQ(v, c.result);
        EXPECT_EQ(compare.calls, c.calls);
    }
}

// Same result and the same Compare calls, in the same order, as the reference steps,
// for comparers that are proper, doubled, or answer anything at random.
TEST(InternalSort, CallsCompareExactlyAsTheStepsDo) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const int size = static_cast<int>(rng() % 60) + 1;
        std::vector<int> v(static_cast<size_t>(size));
        for (int &x : v) x = static_cast<int>(rng() % 20);
        const int32_t direction = (seed % 2) != 0 ? -1 : 1;
        const int kind = static_cast<int>(seed % 3);
        // The random comparer draws from its own generator, so the two runs get the same
        // answers exactly when they make the same calls.
        auto makeAnswer = [&](std::mt19937 &answers) -> CompareFn {
            if (kind == 0) return Proper;
            if (kind == 1) return Doubled;
            return [&answers](int, int) {
                static const int32_t choices[] = {-1, 0, 1, 2, -2, 7};
                return choices[answers() % 6];
            };
        };
        std::mt19937 answersA(seed * 31u), answersB(seed * 31u);
        std::vector<int> got = v, expected = v;
        LoggingCompare a{makeAnswer(answersA), {}}, b{makeAnswer(answersB), {}};
        InternalSort(got.data(), 0, size - 1, direction, a);
        qnmodels::QuicksortModel(expected, 0, size - 1, direction, b);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(a.calls, b.calls);
    }
}

// A comparer that answers "before" for equal elements (a <= b taken as a < b) can make the
// pivot come before every element of a range, itself included, while the first element
// does not come before the pivot: nothing moves and the same pass would repeat forever.
// Such a sort ends, and since that comparer is a true order apart from ties it sorts.
TEST(InternalSort, ComparerThatPutsAnElementBeforeItselfStillEnds) {
    constexpr long kGiveUp = 200000;  // far more calls than any of these lists needs
    auto beforeOrEqual = [](int32_t direction) -> CompareFn {
        return [direction](int a, int b) { return (direction < 0 ? a <= b : a >= b) ? direction : -direction; };
    };
    std::mt19937 rng(11);
    std::vector<std::vector<int>> lists = {{2, 1, 3}, {1, 1}, {3, 1, 2, 1, 3}};
    for (int n = 0; n < 40; ++n) {
        std::vector<int> v(static_cast<size_t>(rng() % 60) + 2);
        for (int &x : v) x = static_cast<int>(rng() % 8);
        lists.push_back(v);
    }
    for (const std::vector<int> &start : lists) {
        for (int32_t direction : {-1, 1}) {
            SCOPED_TRACE(::testing::Message() << "size " << start.size() << " direction " << direction);
            long calls = 0;
            const CompareFn answer = beforeOrEqual(direction);
            // Should the sort not end, the comparer answers "equal" from kGiveUp on, which
            // lets every pass move, so the test fails instead of hanging.
            auto compare = [&](int a, int b) -> int32_t { return ++calls < kGiveUp ? answer(a, b) : 0; };
            std::vector<int> v = start;
            InternalSort(v.data(), 0, static_cast<int32_t>(v.size()) - 1, direction, compare);
            ASSERT_LT(calls, kGiveUp);
            std::vector<int> expected = start;
            if (direction < 0) {
                std::sort(expected.begin(), expected.end());
            } else {
                std::sort(expected.begin(), expected.end(), std::greater<int>());
            }
            EXPECT_EQ(v, expected);
        }
    }
}

// An ascending-then-descending list nests the left parts one level per two elements.
// Sorted on a thread with a small stack, that depth must not reach the call stack.
TEST(InternalSort, DeepNestingDoesNotExhaustTheStack) {
    constexpr int kSize = 8000;
    struct Job {
        std::vector<int> v;
        long compares = 0;
    } job;
    for (int k = 0; k < kSize / 2; ++k) job.v.push_back(k);
    for (int k = kSize / 2; k > 0; --k) job.v.push_back(k);
    auto run = [](void *arg) -> void * {
        auto *j = static_cast<Job *>(arg);
        auto compare = [j](int a, int b) {
            ++j->compares;
            return Proper(a, b);
        };
        InternalSort(j->v.data(), 0, static_cast<int32_t>(j->v.size()) - 1, -1, compare);
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(std::is_sorted(job.v.begin(), job.v.end()));
    EXPECT_GT(job.compares, 0);
}

}  // namespace
