// quicksort_model.h - the suite's quicksort as its steps read, one by one: the oracle for
// every sorted result and for the order of the comparer's calls.
//
// Written from the description of the sort, not from the modules' code, so that a test
// comparing the two can fail. With a comparer that is not a proper order (it answers 0 or
// +-2, or answers at random) the result depends on exactly which pairs were compared in
// which order, so the model follows the steps to the letter:
//   1. the pivot is the element at the middle of the range, (lo + hi) / 2, read once;
//   2. i moves up from lo while Compare(v[i], pivot) equals direction (-1 ascending, +1
//      descending), j moves down from hi while Compare(pivot, v[j]) equals direction; any
//      other answer stops the scan, so 0, -2, +2 all count as "equal";
//   3. if the scans have not crossed, v[i] and v[j] change places (no exchange when i == j)
//      and both move one step on; repeat from 2 while i <= j;
//   4. the left part lo..j is sorted completely before the right part i..hi.
// One addition to those steps: a pass that moved nothing (only a comparer that puts an
// element before itself can do that) would repeat for ever, so the pivot goes to the end
// of the range it came out at (the front when it came before every element, the back when
// after) and the rest of the range is sorted on.
#ifndef QN_TESTS_MODELS_QUICKSORT_MODEL_H
#define QN_TESTS_MODELS_QUICKSORT_MODEL_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qnmodels {

namespace quicksort_detail {

template <typename T, typename Compare>
void SortRange(std::vector<T> &v, int64_t lo, int64_t hi, int32_t direction, Compare &compare) {
    auto at = [&v](int64_t k) -> T & { return v[static_cast<size_t>(k)]; };
    // A range of one element still gets its pass: the comparer sees it against itself.
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const T pivot = at(mid);
        int64_t i = lo, j = hi;
        for (;;) {
            while (i <= hi && compare(at(i), pivot) == direction) ++i;
            while (j >= lo && compare(pivot, at(j)) == direction) --j;
            if (i > j) break;
            if (i != j) std::swap(at(i), at(j));
            ++i;
            --j;
            if (i > j) break;
        }
        if (i == lo && i < hi) {  // the pivot came before all, itself included: it belongs in front
            std::swap(at(lo), at(mid));
            i = lo + 1;
        } else if (j == hi && lo < j) {  // after all: it belongs at the back
            std::swap(at(hi), at(mid));
            j = hi - 1;
        }
        if (lo < j) SortRange(v, lo, j, direction, compare);
        if (i >= hi) return;
        lo = i;
    }
}

}  // namespace quicksort_detail

// Sorts v[lo..hi] by the steps above; direction is -1 for ascending, +1 for descending.
// compare(a, b) answers an int32_t.
template <typename T, typename Compare>
void QuicksortModel(std::vector<T> &v, int64_t lo, int64_t hi, int32_t direction, Compare &&compare) {
    quicksort_detail::SortRange(v, lo, hi, direction, compare);
}

// The whole of v, as the modules sort their lists: fewer than two elements are left alone,
// without a call to the comparer.
template <typename T, typename Compare>
void QuicksortModel(std::vector<T> &v, bool ascending, Compare &&compare) {
    if (v.size() < 2) return;
    quicksort_detail::SortRange(v, 0, static_cast<int64_t>(v.size()) - 1, ascending ? -1 : 1, compare);
}

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_QUICKSORT_MODEL_H
