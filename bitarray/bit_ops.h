// bit_ops.h - the word-level bit kernel behind BitArray: reading, writing, moving,
// filling, counting and finding runs of bits in a byte buffer, 64 bits at a time.
//
// Bit p of a buffer is bit (p mod 8) of byte p div 8, bit 0 the least significant.
// Every function leaves each bit outside the range it was asked to write alone, exactly
// as moving one bit at a time would, and reads no byte outside the bytes that hold the
// bits it was given.
#ifndef QN_BITARRAY_BIT_OPS_H
#define QN_BITARRAY_BIT_OPS_H

#include "common/bit_count.h"

#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace qnbits {

constexpr uint64_t kNotFound = UINT64_MAX;  // "no such bit": all 64 bits set

// The compiler's own bit counts rather than <bit>: a module needs no C++ library header,
// so it builds where none is installed (the macOS bundles are built without an SDK).
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
inline int LowestSetBit(uint64_t w) {  // w != 0
    assert(w != 0);
    return __builtin_ctzll(w);
}

// Bytes needed to hold `bits` bits.
inline uint64_t BytesFor(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

inline size_t ByteOf(uint64_t position) { return static_cast<size_t>(position >> 3); }

inline bool ReadBit(const uint8_t *data, uint64_t position) {
    return ((data[ByteOf(position)] >> (position & 7)) & 1u) != 0;
}

inline void WriteBit(uint8_t *data, uint64_t position, bool value) {
    const uint8_t mask = static_cast<uint8_t>(1u << (position & 7));
    if (value) {
        data[ByteOf(position)] |= mask;
    } else {
        data[ByteOf(position)] &= static_cast<uint8_t>(~mask);
    }
}

inline uint64_t LowMask(unsigned bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// n bytes (1..8) as a little-endian word: byte k lands in bits 8k..8k+7, so bit i of the
// word is bit i of the run, whatever the machine's byte order.
// On a little-endian machine a run of 2 to 7 bytes is two loads that overlap, of its
// first and of its last 2 or 4 bytes: no loop, and no byte outside the run is read (the
// partial words at the ends of a move or a write come through here).
inline uint64_t LoadBytes(const uint8_t *p, unsigned n) {
    uint64_t w = 0;
    if (kLittleEndian && n == 8) {
        memcpy(&w, p, 8);
        return w;
    }
    if (kLittleEndian && n >= 4) {
        uint32_t first, last;
        memcpy(&first, p, 4);
        memcpy(&last, p + n - 4, 4);
        return first | (static_cast<uint64_t>(last) << (8 * (n - 4)));
    }
    if (kLittleEndian && n >= 2) {
        uint16_t first, last;
        memcpy(&first, p, 2);
        memcpy(&last, p + n - 2, 2);
        return first | (static_cast<uint64_t>(last) << (8 * (n - 2)));
    }
    for (unsigned k = 0; k < n; ++k) w |= static_cast<uint64_t>(p[k]) << (8 * k);
    return w;
}

// The same for stores: the bytes both stores write get the same value from each.
inline void StoreBytes(uint8_t *p, unsigned n, uint64_t w) {
    if (kLittleEndian && n == 8) {
        memcpy(p, &w, 8);
        return;
    }
    if (kLittleEndian && n >= 4) {
        const uint32_t first = static_cast<uint32_t>(w), last = static_cast<uint32_t>(w >> (8 * (n - 4)));
        memcpy(p + n - 4, &last, 4);
        memcpy(p, &first, 4);
        return;
    }
    if (kLittleEndian && n >= 2) {
        const uint16_t first = static_cast<uint16_t>(w), last = static_cast<uint16_t>(w >> (8 * (n - 2)));
        memcpy(p + n - 2, &last, 2);
        memcpy(p, &first, 2);
        return;
    }
    for (unsigned k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(w >> (8 * k));
}

// The m bits (1..64) starting at `position`, bit 0 of the result first. Reads only the
// bytes that hold those bits (at most nine).
inline uint64_t ReadBits(const uint8_t *data, uint64_t position, unsigned m) {
    assert(m >= 1 && m <= 64 && "ReadBits: 1 to 64 bits");
    const uint8_t *p = data + ByteOf(position);
    const unsigned shift = static_cast<unsigned>(position & 7);
    const unsigned bytes = (shift + m + 7) / 8;  // 1..9
    uint64_t w = LoadBytes(p, bytes < 8 ? bytes : 8) >> shift;
    if (bytes == 9) w |= static_cast<uint64_t>(p[8]) << (64 - shift);
    return w & LowMask(m);
}

// Writes the low m bits (1..64) of w at `position`; every other bit keeps its value.
inline void WriteBits(uint8_t *data, uint64_t position, unsigned m, uint64_t w) {
    assert(m >= 1 && m <= 64 && "WriteBits: 1 to 64 bits");
    uint8_t *p = data + ByteOf(position);
    const unsigned shift = static_cast<unsigned>(position & 7);
    const unsigned bytes = (shift + m + 7) / 8;  // 1..9
    const uint64_t mask = LowMask(m);
    w &= mask;
    const unsigned low = bytes < 8 ? bytes : 8;
    const uint64_t old = LoadBytes(p, low);
    StoreBytes(p, low, (old & ~(mask << shift)) | (w << shift));
    if (bytes == 9) {
        const uint8_t highMask = static_cast<uint8_t>(mask >> (64 - shift));
        p[8] = static_cast<uint8_t>((p[8] & ~highMask) | (w >> (64 - shift)));
    }
}

// Bit i of word k of the buffer is position 64k + i: LoadBytes reads the eight bytes
// little-endian, so this holds on any machine, and the buffer's address needs no
// alignment (memcpy does the load).

// Copies the len bits at src to dst, dst < src, as moving them one at a time upwards
// would (that order never reads a bit already overwritten); only the bits
// dst..dst+len-1 change. The head up to dst's next word boundary goes through the general
// path, then whole destination words, each made of two source words and stored in one
// go, then the tail. The source words read are the ones holding source bits, up to the
// last byte of the source range, so no read leaves the buffer however long it is; a
// caller whose buffer goes on past that byte says how far (`bufferBytes`), and the word
// path may then read up to there (the bytes' values never reach a written bit), which
// spares the last whole word the general path.
inline void MoveBitsDown(uint8_t *data, uint64_t dst, uint64_t src, uint64_t len, uint64_t bufferBytes = 0) {
    assert(dst < src && "MoveBitsDown: moves bits to lower positions");
    if (len == 0) return;
    const uint64_t toBoundary = (64 - (dst & 63)) & 63;
    if (toBoundary != 0) {
        const unsigned m = static_cast<unsigned>(len < toBoundary ? len : toBoundary);
        WriteBits(data, dst, m, ReadBits(data, src, m));
        dst += m;
        src += m;
        len -= m;
    }
    if (len >= 64) {
        const unsigned shift = static_cast<unsigned>(src & 63);
        const size_t to = ByteOf(dst);
        const size_t from = ByteOf(src - shift);
        if (shift == 0) {
            const size_t bytes = static_cast<size_t>(len / 64) * 8;
            memmove(data + to, data + from, bytes);
            dst += 8 * static_cast<uint64_t>(bytes);
            src += 8 * static_cast<uint64_t>(bytes);
            len -= 8 * static_cast<uint64_t>(bytes);
        } else {
            // The sourceBytes bytes from `from` on hold the source bits still to move; a
            // word is made only while both its source words lie among them.
            const uint64_t readable = bufferBytes > BytesFor(src + len) ? bufferBytes : BytesFor(src + len);
            const uint64_t sourceBytes = readable - from;
            const uint64_t fit = sourceBytes >= 16 ? (sourceBytes - 8) / 8 : 0;
            const size_t words = static_cast<size_t>(len / 64 < fit ? len / 64 : fit);
            uint8_t *out = data + to;
            const uint8_t *in = data + from;
            // Each destination word is stored at or below the lower of its two source
            // words, and the words above are done later: no word is overwritten before
            // its last read.
            for (size_t k = 0; k < words; ++k) {
                const uint64_t low = LoadBytes(in + 8 * k, 8), high = LoadBytes(in + 8 * k + 8, 8);
                StoreBytes(out + 8 * k, 8, (low >> shift) | (high << (64 - shift)));
            }
            dst += 64 * static_cast<uint64_t>(words);
            src += 64 * static_cast<uint64_t>(words);
            len -= 64 * static_cast<uint64_t>(words);
        }
    }
    while (len > 0) {
        const unsigned m = len < 64 ? static_cast<unsigned>(len) : 64;
        WriteBits(data, dst, m, ReadBits(data, src, m));
        dst += m;
        src += m;
        len -= m;
    }
}

// Moves the len bits from `from` on one place up, as moving them one at a time from the
// top down would; only the bits from+1..from+len change. The part above the last word
// boundary below from + 1 + len goes through the general path, then whole destination
// words from the top down, then what is left below them.
inline void MoveBitsUpOne(uint8_t *data, uint64_t from, uint64_t len) {
    if (len == 0) return;
    const uint64_t aboveBoundary = (from + 1 + len) & 63;
    if (aboveBoundary != 0) {
        const unsigned m = static_cast<unsigned>(len < aboveBoundary ? len : aboveBoundary);
        len -= m;
        WriteBits(data, from + 1 + len, m, ReadBits(data, from + len, m));
    }
    // Now from + 1 + len is on a word boundary: each whole destination word is the top
    // bit of the buffer word below it and the low 63 bits of the word it replaces, which
    // it overwrites only after both are read; the words below are done later.
    const size_t words = static_cast<size_t>(len / 64);
    len -= 64 * static_cast<uint64_t>(words);
    uint8_t *out = data + ByteOf(from + 1 + len);  // the lowest destination word
    for (size_t k = words; k-- > 0;) {
        const uint64_t low = LoadBytes(out + 8 * k - 8, 8), high = LoadBytes(out + 8 * k, 8);
        StoreBytes(out + 8 * k, 8, (low >> 63) | (high << 1));
    }
    if (len > 0)
        WriteBits(data, from + 1, static_cast<unsigned>(len), ReadBits(data, from, static_cast<unsigned>(len)));
}

// Sets the len bits from `position` on to value; whole bytes in one block.
inline void FillBits(uint8_t *data, uint64_t position, uint64_t len, bool value) {
    const uint64_t word = value ? ~uint64_t{0} : 0;
    // Up to the next byte boundary.
    const unsigned head = static_cast<unsigned>((8 - (position & 7)) & 7);
    if (head != 0) {
        const unsigned m = len < head ? static_cast<unsigned>(len) : head;
        if (m != 0) WriteBits(data, position, m, word);
        position += m;
        len -= m;
    }
    if (len >= 8) {
        memset(data + ByteOf(position), value ? 0xFF : 0x00, ByteOf(len));
        position += len & ~uint64_t{7};
        len &= 7;
    }
    if (len != 0) WriteBits(data, position, static_cast<unsigned>(len), word);
}

// Number of 1 bits among the len bits from position 0: whole words straight from the
// buffer, the part after the last word boundary through the general path.
inline uint64_t CountOnes(const uint8_t *data, uint64_t len) {
    uint64_t ones = 0;
    const size_t words = static_cast<size_t>(len / 64);
    for (size_t k = 0; k < words; ++k) ones += QnPopcount64(LoadBytes(data + 8 * k, 8));
    const unsigned rest = static_cast<unsigned>(len & 63);
    if (rest != 0) ones += QnPopcount64(ReadBits(data, 64 * static_cast<uint64_t>(words), rest));
    return ones;
}

// Sets the len bits from position 0 to lowValue below `boundary` (at most len) and to the
// other value from there on: a sorted run. Whole words are stored as they are made, each
// from the boundary's place with no test; the part after the last word boundary goes
// through the general path, so no bit from len on changes.
inline void WriteSortedBits(uint8_t *data, uint64_t len, uint64_t boundary, bool lowValue) {
    assert(boundary <= len && "WriteSortedBits: the boundary lies inside the run");
    const uint64_t invert = lowValue ? 0 : ~uint64_t{0};  // a word of lowValue bits below, others above
    const size_t words = static_cast<size_t>(len / 64);
    for (size_t k = 0; k < words; ++k) {
        const uint64_t start = 64 * static_cast<uint64_t>(k);
        const uint64_t below = boundary > start ? boundary - start : 0;  // low bits of this word below it
        StoreBytes(data + 8 * k, 8, LowMask(below >= 64 ? 64 : static_cast<unsigned>(below)) ^ invert);
    }
    const unsigned rest = static_cast<unsigned>(len & 63);
    if (rest != 0) {
        const uint64_t start = 64 * static_cast<uint64_t>(words);
        const uint64_t below = boundary > start ? boundary - start : 0;
        WriteBits(data, start, rest, LowMask(static_cast<unsigned>(below)) ^ invert);
    }
}

// The lowest position in [start, end) holding value, or kNotFound. The part up to the
// first word boundary and the part after the last one go through the general path (which
// masks off the bits at and above end); the whole words between are read straight from
// the buffer, a word holding only the other value costing one load and one test.
inline uint64_t FindBit(const uint8_t *data, uint64_t start, uint64_t end, bool value) {
    if (start >= end) return kNotFound;
    const uint64_t flip = value ? 0 : ~uint64_t{0};  // turns the bits sought into ones
    uint64_t p = start;
    const uint64_t toBoundary = (64 - (p & 63)) & 63;
    if (toBoundary != 0) {
        const unsigned m = static_cast<unsigned>(end - p < toBoundary ? end - p : toBoundary);
        const uint64_t w = (ReadBits(data, p, m) ^ flip) & LowMask(m);
        if (w != 0) return p + static_cast<uint64_t>(LowestSetBit(w));
        p += m;
    }
    const uint8_t *word = data + ByteOf(p);
    // Four words to a test while nothing is found; the word loop below finds the bit.
    for (; end - p >= 256; p += 256, word += 32) {
        const uint64_t any = (LoadBytes(word, 8) ^ flip) | (LoadBytes(word + 8, 8) ^ flip) |
                             (LoadBytes(word + 16, 8) ^ flip) | (LoadBytes(word + 24, 8) ^ flip);
        if (any != 0) break;
    }
    for (; end - p >= 64; p += 64, word += 8) {
        const uint64_t w = LoadBytes(word, 8) ^ flip;
        if (w != 0) return p + static_cast<uint64_t>(LowestSetBit(w));
    }
    if (p < end) {
        const unsigned m = static_cast<unsigned>(end - p);
        const uint64_t w = (ReadBits(data, p, m) ^ flip) & LowMask(m);
        if (w != 0) return p + static_cast<uint64_t>(LowestSetBit(w));
    }
    return kNotFound;
}

}  // namespace qnbits

#endif  // QN_BITARRAY_BIT_OPS_H
