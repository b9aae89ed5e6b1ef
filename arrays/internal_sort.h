// internal_sort.h - the suite's in-place quicksort, shared by the arrays, the keyed
// collections and the object set. Each brings its own list and its own Compare.
//
// The order of Compare calls is observable (it is the application's comparer), so the
// steps below are followed exactly: middle pivot read once, scans that move only on a
// result equal to `direction`, recursion on the left part, iteration on the right.
#ifndef QN_ARRAYS_INTERNAL_SORT_H
#define QN_ARRAYS_INTERNAL_SORT_H

#include <stdint.h>

// Sorts list[lo..hi] in place. direction is -1 for ascending, +1 for descending.
// compare(a, b) returns a 32-bit signed result; only a result equal to direction moves
// a scan on, every other value (0, -2, +2, ...) counts as equal. Not stable; swaps only.
template <typename T, typename Compare>
void InternalSort(T *list, int32_t lo, int32_t hi, int32_t direction, Compare &compare) {
    for (;;) {
        int32_t i = lo;
        int32_t j = hi;
        if (lo <= hi) {
            // The midpoint is taken in 64 bits so lo + hi cannot overflow.
            const T pivot = list[static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2)];
            do {
                while (i <= hi && compare(list[i], pivot) == direction) ++i;
                while (j >= lo && compare(pivot, list[j]) == direction) --j;
                if (j < i) break;
                if (i != j) {
                    T t = list[i];
                    list[i] = list[j];
                    list[j] = t;
                }
                ++i;
                --j;
            } while (i <= j);
            if (lo < j) InternalSort(list, lo, j, direction, compare);
        }
        if (i >= hi) return;
        lo = i;
    }
}

#endif  // QN_ARRAYS_INTERNAL_SORT_H
