// internal_sort.h - the suite's in-place quicksort, shared by the arrays, the keyed
// collections and the object set. Each brings its own list and its own Compare.
//
// The order of Compare calls is observable (it is the application's comparer), so the
// steps are followed exactly: middle pivot read once, scans that move only on a result
// equal to `direction`, the left part sorted completely before the right part.
//
// Link-time coupling: a deep pending-range stack grows through QnRealloc and QnFree, which
// every module gets from common/plugin.cpp. A program that compiles this header without a
// module around it (its own tests) must link an allocator of its own:
// tests/support/module_allocator.cpp. The other tests and the fuzz targets sort their
// models with tests/models/quicksort_model.h, written apart from this one.
#ifndef QN_ARRAYS_INTERNAL_SORT_H
#define QN_ARRAYS_INTERNAL_SORT_H

#include "common/plugin.h"

#include <stddef.h>
#include <stdint.h>

namespace qn_sort_detail {

struct Range {
    int32_t lo;
    int32_t hi;
};

// Right parts wait here while their left parts are sorted. Nesting can reach one level
// per two elements (an ascending-then-descending list), far beyond what a call stack
// holds, so the waiting parts live in a buffer that moves to the heap when it outgrows
// its inline room. Taking them back last-in first-out keeps the order of the recursive
// form exactly.
class PendingRanges {
public:
    PendingRanges() = default;
    PendingRanges(const PendingRanges &) = delete;
    PendingRanges &operator=(const PendingRanges &) = delete;
    ~PendingRanges() {
        if (items_ != inline_) QnFree(items_);
    }
    // False when the buffer cannot grow; the caller then recurses instead.
    bool push(int32_t lo, int32_t hi) {
        if (count_ == capacity_ && !grow()) return false;
        items_[count_++] = Range{lo, hi};
        return true;
    }
    bool pop(Range *out) {
        if (count_ == 0) return false;
        *out = items_[--count_];
        return true;
    }

private:
    bool grow() {
        size_t capacity = capacity_ * 2;
        // The module's allocator, so a test build can refuse it too.
        Range *items = static_cast<Range *>(QnRealloc(items_ == inline_ ? nullptr : items_, capacity * sizeof(Range)));
        if (items == nullptr) return false;
        if (items_ == inline_) {
            for (size_t k = 0; k < count_; ++k) items[k] = inline_[k];
        }
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    Range inline_[32];
    Range *items_ = inline_;
    size_t count_ = 0;
    size_t capacity_ = 32;
};

}  // namespace qn_sort_detail

// Sorts list[lo..hi] in place. direction is -1 for ascending, +1 for descending.
// compare(a, b) returns a 32-bit signed result; only a result equal to direction moves
// a scan on, every other value (0, -2, +2, ...) counts as equal. Not stable; swaps only.
//
// For each range: the pivot is the element at the middle, (lo + hi) / 2; i scans up
// while compare(list[i], pivot) == direction, j scans down while
// compare(pivot, list[j]) == direction; out-of-place pairs are exchanged until the
// scans cross. Then lo..j is sorted, then i..hi. One departure from those steps: a pass
// that moves nothing (possible only when the comparer puts an element before itself)
// would be repeated for ever, so the pivot is placed at the end of the range where it
// belongs and the sort goes on with the rest of the range.
template <typename T, typename Compare>
void InternalSort(T *list, int32_t lo, int32_t hi, int32_t direction, Compare &compare) {
    qn_sort_detail::PendingRanges pending;
    for (;;) {
        int32_t i = lo;
        int32_t j = hi;
        if (lo <= hi) {
            // The midpoint is taken in 64 bits so lo + hi cannot overflow.
            const int32_t mid = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
            const T pivot = list[mid];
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
            // A pass that moved nothing leaves a part as large as the whole range, and going
            // round again would repeat the very same calls for ever. That takes a comparer
            // answering "before" for an element against itself (for example one written
            // with <=): the pivot came before every element, itself included (i stayed at
            // lo), or after every element (j stayed at hi). Either way the pivot may stand
            // at that end, so it goes there and the rest of the range is sorted on.
            if (i == lo && i < hi) {
                list[mid] = list[lo];
                list[lo] = pivot;
                i = lo + 1;
            } else if (j == hi && lo < j) {
                list[mid] = list[hi];
                list[hi] = pivot;
                j = hi - 1;
            }
            if (lo < j) {
                if (i < hi) {
                    if (!pending.push(i, hi)) {
                        // No room to wait: finish the left part here, then go right.
                        InternalSort(list, lo, j, direction, compare);
                        lo = i;
                        continue;
                    }
                }
                hi = j;
                continue;
            }
        }
        if (i < hi) {
            lo = i;
            continue;
        }
        qn_sort_detail::Range next;
        if (!pending.pop(&next)) return;
        lo = next.lo;
        hi = next.hi;
    }
}

#endif  // QN_ARRAYS_INTERNAL_SORT_H
