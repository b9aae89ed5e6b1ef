// bit_model.h - the bit-array model the BitArray tests and the fuzz target share.
#ifndef QN_TESTS_MODELS_BIT_MODEL_H
#define QN_TESTS_MODELS_BIT_MODEL_H

#include "tests/models/quicksort_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qnmodels {

// IndexOf's answer when no bit matches.
inline constexpr uint64_t kNone = UINT64_MAX;

// BitArray's operations one bit at a time, on a tape of bits that are zero until written
// (the module zeroes every byte it allocates). Bits brought in by a larger Resize read
// False; bits left above Count by a removal stay as they were; a negative usedBitCount
// or range count counts as 0. `capacity` follows the growth rule in bytes, and buffer()
// is every byte of a buffer that size.
class BitModel {
public:
    uint64_t count = 0;
    uint64_t capacity = 100;

    bool get(uint64_t p) const { return p < tape_.size() && tape_[p]; }
    void set(uint64_t p, bool v) {
        if (p >= tape_.size()) tape_.resize(p + 1, false);
        tape_[p] = v;
    }

    void fromBytes(const std::string &bytes, int64_t used) {
        tape_.assign(bytes.size() * 8, false);
        for (size_t p = 0; p < tape_.size(); ++p)
            tape_[p] = ((static_cast<unsigned char>(bytes[p / 8]) >> (p % 8)) & 1) != 0;
        const int64_t bits = static_cast<int64_t>(bytes.size()) * 8;
        if (used > bits) used = bits;
        if (used < 0) used = 0;
        count = static_cast<uint64_t>(used);
        capacity = bytes.size() + 10;
    }
    void append(bool v) {
        if (count + 1 > 8 * capacity) capacity += 100;
        set(count, v);
        ++count;
    }
    void insert(uint64_t where, bool v) {
        if (where >= count) {
            append(v);
            return;
        }
        if (count + 1 > 8 * capacity) capacity += 100;
        for (uint64_t i = count; i > where; --i) set(i, get(i - 1));
        set(where, v);
        ++count;
    }
    void remove(uint64_t where) {
        if (where >= count) return;
        for (uint64_t i = where + 1; i < count; ++i) set(i - 1, get(i));
        --count;
        makeRoom();
    }
    void remove(uint64_t where, int64_t n) {
        if (where >= count) return;
        uint64_t k = n > 0 ? static_cast<uint64_t>(n) : 0;
        if (k >= count - where) k = count - where;
        for (uint64_t i = where + k; i < count; ++i) set(i - k, get(i));
        count -= k;
        makeRoom();
    }
    void resize(uint64_t newCount) {
        if (newCount > count && newCount > 8 * capacity) capacity = newCount / 8 + 100;
        const uint64_t old = count;
        for (uint64_t i = old; i < newCount; ++i) set(i, false);
        count = newCount;
        if (newCount < old) makeRoom();
    }
    void swap(uint64_t a, uint64_t b) {
        if (a >= count || b >= count) return;
        const bool x = get(a), y = get(b);
        set(a, y);
        set(b, x);
    }
    bool getAt(uint64_t n) const { return n < count && get(n); }
    void setAt(uint64_t n, bool v) {
        if (n < count) set(n, v);
    }
    uint64_t indexOf(uint64_t start, bool v) const {
        for (uint64_t i = start; i < count; ++i) {
            if (get(i) == v) return i;
        }
        return kNone;
    }
    // The suite's quicksort over the bits below Count, by the reference steps.
    void sort(bool ascending) {
        std::vector<char> bits(count);
        for (uint64_t i = 0; i < count; ++i) bits[i] = get(i) ? 1 : 0;
        // False comes before True.
        QuicksortModel(bits, ascending, [](char x, char y) { return x == y ? 0 : (x != 0 ? 1 : -1); });
        for (uint64_t i = 0; i < count; ++i) set(i, bits[i] != 0);
    }
    std::string bytes() const {
        std::string out((count + 7) / 8, '\0');
        for (uint64_t p = 0; p < out.size() * 8; ++p) {
            if (get(p)) out[p / 8] = static_cast<char>(out[p / 8] | (1 << (p % 8)));
        }
        return out;
    }
    std::string buffer() const {
        std::string out(capacity, '\0');
        for (uint64_t p = 0; p < tape_.size() && p < capacity * 8; ++p) {
            if (tape_[p]) out[p / 8] = static_cast<char>(out[p / 8] | (1 << (p % 8)));
        }
        return out;
    }

private:
    void makeRoom() {
        if (capacity < count / 8 + 100) capacity = count / 8 + 100;
    }

    std::vector<bool> tape_;
};

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_BIT_MODEL_H
