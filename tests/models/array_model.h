// array_model.h - ObjectArray, VariantArray and StringArray as a vector of the caller's
// pool indices, a cursor position and the growth rule, for the randomized test and the
// fuzz target.
//
// Positions outside the array change nothing, except that Insert at Count or beyond
// appends. Each new element needs room: the block grows by the grow rate or by half,
// whichever is more, and when the module's memory is refused (`refusing`) an element
// that does not fit is not stored. Resize past the block grows it to the new count or by
// half; shrinking to a quarter of the block or less cuts the block to fit.
#ifndef QN_TESTS_MODELS_ARRAY_MODEL_H
#define QN_TESTS_MODELS_ARRAY_MODEL_H

#include "tests/models/quicksort_model.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qnmodels {

class ArrayModel {
public:
    // `nil`: what a slot that Resize brings in holds (StringArray: the empty string).
    // `step`: the grow rate (below 1: the default, 40).
    explicit ArrayModel(int nil = -1, int32_t step = 40) : nil_(nil), step_(step >= 1 ? step : 40) {}

    std::vector<int> items;
    int32_t cursor = 0;
    int32_t capacity = 0;
    bool refusing = false;  // the module's allocations are refused

    int32_t Count() const { return static_cast<int32_t>(items.size()); }
    bool Inside(int32_t i) const { return i >= 0 && i < Count(); }
    // The element at i, or `outside` when there is none.
    int At(int32_t i, int outside = -1) const { return Inside(i) ? items[static_cast<size_t>(i)] : outside; }

    void Append(int item) {
        if (Room()) items.push_back(item);
    }
    void Insert(int32_t where, int item) {
        if (where >= 0 && Room()) items.insert(items.begin() + std::min(where, Count()), item);
    }
    void Remove(int32_t where, int32_t n = 1) {
        if (!Inside(where) || n <= 0) return;
        const int64_t end = std::min<int64_t>(Count(), static_cast<int64_t>(where) + n);
        items.erase(items.begin() + where, items.begin() + end);
    }
    // `elementSize`: the bytes one element takes, for the largest block that can be asked for.
    void Resize(int32_t n, size_t elementSize = sizeof(void *)) {
        const bool tooBig = static_cast<int64_t>(n) > static_cast<int64_t>(INT32_MAX / elementSize);
        if (n < 0 || (n > capacity && (refusing || tooBig))) return;
        items.resize(static_cast<size_t>(n), nil_);
        if (n > capacity) capacity = std::max(n, capacity + capacity / 2);
        if (n <= capacity / 4 && !refusing) capacity = n;  // a block far too large is cut
    }
    void Swap(int32_t x, int32_t y) {
        if (Inside(x) && Inside(y)) std::swap(items[static_cast<size_t>(x)], items[static_cast<size_t>(y)]);
    }
    void Set(int32_t i, int item) {
        if (Inside(i)) items[static_cast<size_t>(i)] = item;
    }
    // The first position whose element `equal(stored)` accepts, or -1.
    template <typename Equal>
    int32_t IndexOf(Equal &&equal) const {
        for (int32_t i = 0; i < Count(); ++i) {
            if (equal(items[static_cast<size_t>(i)])) return i;
        }
        return -1;
    }
    template <typename Rule>
    void Sort(bool ascending, Rule &&rule) {
        QuicksortModel(items, ascending, rule);
    }

    bool HasNext() const { return cursor < Count(); }
    // GetNext (move) or PeekNext: the element at the cursor, or `outside`.
    int Next(bool move, int outside = -1) {
        const int item = At(cursor, outside);
        if (move && cursor < Count()) ++cursor;
        return item;
    }
    void MoveFirst() { cursor = 0; }
    // AddItems with the array as its own iterator: the walk runs from the cursor to the end
    // the array had when it started, appending each element.
    void AddItemsFromItself() {
        for (int32_t left = std::max(0, Count() - cursor); left > 0 && Room(); --left) {
            items.push_back(items[static_cast<size_t>(cursor++)]);
        }
    }

private:
    // Room for one more element, growing as the array does; false when it cannot grow.
    bool Room() {
        if (Count() < capacity) return true;
        if (refusing) return false;
        capacity += std::max(step_, capacity / 2);
        return true;
    }

    int nil_;
    int32_t step_;
};

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_ARRAY_MODEL_H
