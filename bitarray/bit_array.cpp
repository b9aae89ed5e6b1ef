// QnBitVector - the class BitArray: a growable array of bits packed eight to a byte,
// addressed by 64-bit positions, with a byte-string form.
//
// What callers can see is fixed bit for bit: the values, the count, the bytes GetBytes
// returns (its last byte unmasked, so the stale bits above Count show) and the buffer
// sizes. How bits move is not, so the moves, searches, counts and fills below work 64
// bits at a time and leave every bit outside the range they were asked to write alone,
// exactly as moving one bit at a time would.
#include "bitarray/bit_array.h"
#include "common/plugin.h"

#include <assert.h>
#include <bit>
#include <stdint.h>
#include <string.h>

namespace {

constexpr uint64_t kNotFound = UINT64_MAX;   // "no such bit": all 64 bits set
constexpr uint64_t kGrowthBytes = 100;       // first buffer, and every step of Append/Insert
constexpr uint64_t kSpareBytesFromString = 10;

// ---- Bits in a byte buffer -------------------------------------------------------------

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
inline uint64_t LoadBytes(const uint8_t *p, unsigned n) {
    uint64_t w = 0;
    if (std::endian::native == std::endian::little && n == 8) {
        memcpy(&w, p, 8);
        return w;
    }
    for (unsigned k = 0; k < n; ++k) w |= static_cast<uint64_t>(p[k]) << (8 * k);
    return w;
}

inline void StoreBytes(uint8_t *p, unsigned n, uint64_t w) {
    if (std::endian::native == std::endian::little && n == 8) {
        memcpy(p, &w, 8);
        return;
    }
    for (unsigned k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(w >> (8 * k));
}

// The m bits (1..64) starting at `position`, bit 0 of the result first. Reads only the
// bytes that hold those bits (at most nine).
uint64_t ReadBits(const uint8_t *data, uint64_t position, unsigned m) {
    assert(m >= 1 && m <= 64 && "ReadBits: 1 to 64 bits");
    const uint8_t *p = data + ByteOf(position);
    const unsigned shift = static_cast<unsigned>(position & 7);
    const unsigned bytes = (shift + m + 7) / 8;  // 1..9
    uint64_t w = LoadBytes(p, bytes < 8 ? bytes : 8) >> shift;
    if (bytes == 9) w |= static_cast<uint64_t>(p[8]) << (64 - shift);
    return w & LowMask(m);
}

// Writes the low m bits (1..64) of w at `position`; every other bit keeps its value.
void WriteBits(uint8_t *data, uint64_t position, unsigned m, uint64_t w) {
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
// last byte of the source range, so no read leaves the buffer however long it is.
void MoveBitsDown(uint8_t *data, uint64_t dst, uint64_t src, uint64_t len) {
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
            const uint64_t sourceBytes = BytesFor(src + len) - from;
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
void MoveBitsUpOne(uint8_t *data, uint64_t from, uint64_t len) {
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
    if (len > 0) WriteBits(data, from + 1, static_cast<unsigned>(len), ReadBits(data, from, static_cast<unsigned>(len)));
}

// Sets the len bits from `position` on to value; whole bytes in one block.
void FillBits(uint8_t *data, uint64_t position, uint64_t len, bool value) {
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

// Number of 1 bits among the len bits from position 0.
uint64_t CountOnes(const uint8_t *data, uint64_t len) {
    uint64_t ones = 0;
    for (uint64_t p = 0; p < len;) {
        const unsigned m = len - p < 64 ? static_cast<unsigned>(len - p) : 64;
        ones += static_cast<uint64_t>(std::popcount(ReadBits(data, p, m)));
        p += m;
    }
    return ones;
}

// The lowest position in [start, end) holding value, or kNotFound. The part up to the
// first word boundary and the part after the last one go through the general path (which
// masks off the bits at and above end); the whole words between are read straight from
// the buffer, a word holding only the other value costing one load and one test.
uint64_t FindBit(const uint8_t *data, uint64_t start, uint64_t end, bool value) {
    if (start >= end) return kNotFound;
    const uint64_t flip = value ? 0 : ~uint64_t{0};  // turns the bits sought into ones
    uint64_t p = start;
    const uint64_t toBoundary = (64 - (p & 63)) & 63;
    if (toBoundary != 0) {
        const unsigned m = static_cast<unsigned>(end - p < toBoundary ? end - p : toBoundary);
        const uint64_t w = (ReadBits(data, p, m) ^ flip) & LowMask(m);
        if (w != 0) return p + static_cast<uint64_t>(std::countr_zero(w));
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
        if (w != 0) return p + static_cast<uint64_t>(std::countr_zero(w));
    }
    if (p < end) {
        const unsigned m = static_cast<unsigned>(end - p);
        const uint64_t w = (ReadBits(data, p, m) ^ flip) & LowMask(m);
        if (w != 0) return p + static_cast<uint64_t>(std::countr_zero(w));
    }
    return kNotFound;
}

// ---- The instance ------------------------------------------------------------------------

extern REALclassDefinition BitArrayClass;

inline BitArrayStruct *Data(REALobject instance) {
    return QnInstanceData<BitArrayStruct>(instance, &BitArrayClass);
}

// Makes the buffer `bytes` long, keeping its content and zeroing what is added. False
// (nothing changed) when the size cannot be held in memory or the allocation fails.
bool SetCapacity(BitArrayStruct *a, uint64_t bytes) {
    if (bytes > SIZE_MAX) return false;
    void *grown = QnReallocZeroed(a->data, static_cast<size_t>(a->capacity), static_cast<size_t>(bytes), 1);
    if (grown == nullptr) return false;
    a->data = static_cast<uint8_t *>(grown);
    a->capacity = bytes;
    return true;
}

// Room for one more bit: the buffer grows by 100 bytes when count + 1 bits would not fit.
bool RoomForOneMore(BitArrayStruct *a) {
    if (a->count == UINT64_MAX) return false;
    if (BytesFor(a->count + 1) <= a->capacity) return true;
    if (a->capacity > UINT64_MAX - kGrowthBytes) return false;
    return SetCapacity(a, a->capacity + kGrowthBytes);
}

// The room kept after the count drops to newCount: at least (newCount div 8) + 100 bytes.
// The buffer never shrinks. Called before the count changes, so a failure changes nothing.
bool RoomAfterShrinking(BitArrayStruct *a, uint64_t newCount) {
    const uint64_t wanted = newCount / 8 + kGrowthBytes;
    return a->capacity >= wanted || SetCapacity(a, wanted);
}

// Appends value; false (array unchanged) when the buffer cannot grow.
bool AppendBit(BitArrayStruct *a, bool value) {
    if (!RoomForOneMore(a)) return false;
    WriteBit(a->data, a->count, value);
    ++a->count;
    return true;
}

// Removes n bits (n >= 1) at where, where + n <= count. The bits vacated at the top keep
// their values (GetBytes shows them in its last byte).
void RemoveBits(BitArrayStruct *a, uint64_t where, uint64_t n) {
    assert(where < a->count && n <= a->count - where && "RemoveBits: range inside the array");
    if (!RoomAfterShrinking(a, a->count - n)) return;
    MoveBitsDown(a->data, where, where + n, a->count - where - n);
    a->count -= n;
}

// ---- Registered methods ----------------------------------------------------------------------

// Class constructor: an empty array with a 100-byte zeroed buffer. If that allocation
// fails the array starts with no buffer and grows on first use.
void BitArrayConstructor(REALobject instance) {
    BitArrayStruct *a = Data(instance);
    a->data = static_cast<uint8_t *>(QnAllocZeroed(kGrowthBytes, 1));
    a->capacity = a->data != nullptr ? kGrowthBytes : 0;
    a->count = 0;
}

void BitArrayDestructor(REALobject instance) {
    BitArrayStruct *a = Data(instance);
    QnFree(a->data);
    a->data = nullptr;
    a->capacity = 0;
    a->count = 0;
}

// "Constructor()": the class constructor has done everything.
void BitArrayInit(REALobject) {}

// "Constructor(bytes as String,usedBitCount as Int64)": the array whose bits are the
// string's bytes, bit p being bit (p mod 8) of byte (p div 8), with usedBitCount bits
// (at most 8 x the byte length; a negative count gives an empty array that still holds
// the bytes). A nil string, a host without LenB or StringGetCString, or a failed
// allocation leave the array empty. The string stays the caller's.
void BitArrayFromBytes(REALobject instance, REALstring bytes, int64_t usedBitCount) {
    static QnLazyGlobalMethod<LenBProc> lenBMethod(kQnLenBDeclaration);
    static QnLazyService<StringGetCStringProc> getCString("StringGetCString");
    if (bytes == nullptr) return;
    LenBProc lenB = lenBMethod.get();
    if (lenB == nullptr) return;
    const int32_t length = lenB(bytes);
    const uint64_t byteCount = length > 0 ? static_cast<uint64_t>(length) : 0;
    const int64_t bitsInString = static_cast<int64_t>(byteCount * 8);  // below 2^34
    if (usedBitCount > bitsInString) usedBitCount = bitsInString;
    if (usedBitCount < 0) usedBitCount = 0;

    StringGetCStringProc cString = getCString.get();
    if (cString == nullptr) return;
    const char *text = cString(bytes);
    if (text == nullptr && byteCount != 0) return;
    const uint64_t capacity = byteCount + kSpareBytesFromString;
    if (capacity > SIZE_MAX) return;
    uint8_t *buffer = static_cast<uint8_t *>(QnAllocZeroed(static_cast<size_t>(capacity), 1));
    if (buffer == nullptr) return;
    if (byteCount != 0) memcpy(buffer, text, static_cast<size_t>(byteCount));

    BitArrayStruct *a = Data(instance);
    QnFree(a->data);
    a->data = buffer;
    a->capacity = capacity;
    a->count = static_cast<uint64_t>(usedBitCount);
}

// "Append(value as Boolean)": adds value at position Count. Nothing when the buffer
// cannot grow.
void BitArrayAppend(REALobject instance, RBBoolean value) { AppendBit(Data(instance), QN_BOOL(value)); }

// "Insert(where as UInt64,value as Boolean)": value at where, the bits from where on
// one place up; where at or beyond Count appends. Nothing when the buffer cannot grow.
void BitArrayInsert(REALobject instance, uint64_t where, RBBoolean value) {
    BitArrayStruct *a = Data(instance);
    if (where >= a->count) {
        AppendBit(a, QN_BOOL(value));
        return;
    }
    if (!RoomForOneMore(a)) return;
    MoveBitsUpOne(a->data, where, a->count - where);
    WriteBit(a->data, where, QN_BOOL(value));
    ++a->count;
}

// "Remove(where as UInt64)": the bits above where move one place down; where at or
// beyond Count does nothing.
void BitArrayRemove(REALobject instance, uint64_t where) {
    BitArrayStruct *a = Data(instance);
    if (where >= a->count) return;
    RemoveBits(a, where, 1);
}

// "Remove(where as UInt64,count as Int64)": removes up to n bits from where, stopping at
// the end of the array. where at or beyond Count, or n of 0 or below, removes nothing.
void BitArrayRemoveRange(REALobject instance, uint64_t where, int64_t n) {
    BitArrayStruct *a = Data(instance);
    if (where >= a->count) return;
    uint64_t remove = n > 0 ? static_cast<uint64_t>(n) : 0;
    if (remove >= a->count - where) remove = a->count - where;
    if (remove == 0) {
        RoomAfterShrinking(a, a->count);  // the same room rule as any removal
        return;
    }
    RemoveBits(a, where, remove);
}

// "Resize(newCount as UInt64)" and "Operator_Redim(newSize as UInt64)": sets Count.
// Positions brought in read False. Nothing changes when the buffer cannot be grown
// (a count whose bytes the process cannot hold is refused this way).
void BitArrayResize(REALobject instance, uint64_t newCount) {
    BitArrayStruct *a = Data(instance);
    if (newCount > a->count) {
        if (BytesFor(newCount) > a->capacity && !SetCapacity(a, newCount / 8 + kGrowthBytes)) return;
        FillBits(a->data, a->count, newCount - a->count, false);
        a->count = newCount;
    } else if (newCount < a->count) {
        if (!RoomAfterShrinking(a, newCount)) return;
        a->count = newCount;
    }
}

// "Swap(elementA as UInt64,elementB as UInt64)": nothing unless both are below Count.
void BitArraySwap(REALobject instance, uint64_t elementA, uint64_t elementB) {
    BitArrayStruct *a = Data(instance);
    if (elementA >= a->count || elementB >= a->count) return;
    const bool bitA = ReadBit(a->data, elementA);
    const bool bitB = ReadBit(a->data, elementB);
    WriteBit(a->data, elementA, bitB);
    WriteBit(a->data, elementB, bitA);
}

// "GetAt(n as UInt64) as Boolean", the Item getter and Operator_Subscript: False at or
// beyond Count.
RBBoolean BitArrayGetAt(REALobject instance, uint64_t n) {
    const BitArrayStruct *a = Data(instance);
    return n < a->count && ReadBit(a->data, n) ? 1 : 0;
}

// "SetAt(n as UInt64,value as Boolean)", the Item setter and Operator_Subscript
// assignment: nothing at or beyond Count (the array never grows here).
void BitArraySetAt(REALobject instance, uint64_t n, RBBoolean value) {
    BitArrayStruct *a = Data(instance);
    if (n < a->count) WriteBit(a->data, n, QN_BOOL(value));
}

// "Sort(ascending as Boolean)": every 0 before every 1 (ascending) or the reverse. The
// result depends only on the number of ones, so they are counted and the bits refilled.
void BitArraySort(REALobject instance, RBBoolean ascending) {
    BitArrayStruct *a = Data(instance);
    if (a->count < 2) return;
    const uint64_t ones = CountOnes(a->data, a->count);
    const uint64_t zeros = a->count - ones;
    if (QN_BOOL(ascending)) {
        FillBits(a->data, 0, zeros, false);
        FillBits(a->data, zeros, ones, true);
    } else {
        FillBits(a->data, 0, ones, true);
        FillBits(a->data, ones, zeros, false);
    }
}

// "Count() as UInt64"
uint64_t BitArrayCount(REALobject instance) { return Data(instance)->count; }

// "IndexOf(value as Boolean) as UInt64": the lowest position holding value; all 64 bits
// set when there is none.
uint64_t BitArrayIndexOf(REALobject instance, RBBoolean value) {
    const BitArrayStruct *a = Data(instance);
    return FindBit(a->data, 0, a->count, QN_BOOL(value));
}

// "IndexOf(start as UInt64,value as Boolean) as UInt64": the lowest position at or above
// start holding value; all 64 bits set when there is none or start is at or beyond Count.
uint64_t BitArrayIndexOfFrom(REALobject instance, uint64_t start, RBBoolean value) {
    const BitArrayStruct *a = Data(instance);
    return FindBit(a->data, start, a->count, QN_BOOL(value));
}

// "GetBytes() as String": the packed bytes, the last one copied unmasked, as a new
// string whose one reference goes to the caller. Nil (the empty string) for an empty
// array, and for one longer than a host string can hold (2^31 - 1 bytes).
REALstring BitArrayGetBytes(REALobject instance) {
    const BitArrayStruct *a = Data(instance);
    if (a->count == 0 || EBuildString == nullptr) return nullptr;
    const uint64_t length = BytesFor(a->count);
    if (length > static_cast<uint64_t>(INT32_MAX)) return nullptr;
    return EBuildString(a->data, static_cast<int32_t>(length));
}

// ---- Registration ------------------------------------------------------------------------

REALmethodDefinition BitArrayMethods[] = {
    QnMethod(BitArrayInit, "Constructor()"),
    QnMethod(BitArrayFromBytes, "Constructor(bytes as String,usedBitCount as Int64)"),
    QnMethod(BitArrayAppend, "Append(value as Boolean)"),
    QnMethod(BitArrayInsert, "Insert(where as UInt64,value as Boolean)"),
    QnMethod(BitArrayRemove, "Remove(where as UInt64)"),
    QnMethod(BitArrayRemoveRange, "Remove(where as UInt64,count as Int64)"),
    QnMethod(BitArrayResize, "Resize(newCount as UInt64)"),
    QnMethod(BitArraySwap, "Swap(elementA as UInt64,elementB as UInt64)"),
    QnAccessor(BitArrayGetAt, BitArraySetAt, "Item(n as UInt64) as Boolean"),
    QnMethod(BitArraySort, "Sort(ascending as Boolean)"),
    QnMethod(BitArrayGetAt, "GetAt(n as UInt64) as Boolean"),
    QnMethod(BitArraySetAt, "SetAt(n as UInt64,value as Boolean)"),
    QnMethod(BitArrayCount, "Count() as UInt64"),
    QnMethod(BitArrayIndexOf, "IndexOf(value as Boolean) as UInt64"),
    QnMethod(BitArrayIndexOfFrom, "IndexOf(start as UInt64,value as Boolean) as UInt64"),
    QnMethod(BitArrayGetBytes, "GetBytes() as String"),
    // extended
    QnMethod(BitArrayGetAt, "Operator_Subscript(index as UInt64) as Boolean"),
    QnMethod(BitArraySetAt, "Operator_Subscript(index as UInt64,assigns value as Boolean)"),
    QnMethod(BitArrayResize, "Operator_Redim(newSize as UInt64)"),
};

constexpr uint32_t kBitArrayBaseMethods = 16;
constexpr uint32_t kBitArrayExtendedMethods = 19;
static_assert(QnCount(BitArrayMethods) == kBitArrayExtendedMethods, "BitArray method table");

REALclassDefinition BitArrayClass = {
    .version = kQnPluginVersion,
    .name = "BitArray",
    .dataSize = sizeof(BitArrayStruct),
    .constructor = BitArrayConstructor,
    .destructor = BitArrayDestructor,
    .methods = BitArrayMethods,
    .methodCount = kBitArrayBaseMethods,
};

const QnClassEntry kClasses[] = {{&BitArrayClass, kBitArrayBaseMethods, kBitArrayExtendedMethods}};

// GetBytes hands its result back through "REALBuildString" and returns nil without it.
const QnServiceSlot kServices[] = {QnService("REALBuildString", EBuildString, QnNeed::Optional)};

}  // namespace

void PluginEntry() { QnRegisterModule({.services = kServices, .classes = kClasses}); }
