// QnBitVector - the class BitArray: a growable array of bits packed eight to a byte,
// addressed by 64-bit positions, with a byte-string form.
//
// What callers can see is fixed bit for bit: the values, the count, the bytes GetBytes
// returns (its last byte unmasked, so the stale bits above Count show) and the
// logical buffer sizes. How bits move is not, so the moves, searches, counts and fills
// (bit_ops.h) work 64 bits at a time, leaving every bit outside the range they were asked
// to write alone, exactly as moving one bit at a time would. Nor is the memory really
// held: the logical size grows by the fixed steps described, the real block (`reserved`)
// by half its size at a time, so appending is amortised constant time on any heap.
#include "bitarray/bit_array.h"
#include "bitarray/bit_ops.h"
#include "common/plugin.h"

#include <assert.h>
#include <stdint.h>
#include <string.h>

namespace {

constexpr uint64_t kGrowthBytes = 100;  // first buffer, and every step of Append/Insert
constexpr uint64_t kSpareBytesFromString = 10;

using qnbits::BytesFor;
using qnbits::CountOnes;
using qnbits::FillBits;
using qnbits::FindBit;
using qnbits::LoadBytes;
using qnbits::LowMask;
using qnbits::MoveBitsDown;
using qnbits::MoveBitsUpOne;
using qnbits::ReadBit;
using qnbits::StoreBytes;
using qnbits::WriteBit;
using qnbits::WriteSortedBits;

// ---- The instance ------------------------------------------------------------------------

extern REALclassDefinition BitArrayClass;

inline BitArrayStruct *Data(REALobject instance) { return QnInstanceData<BitArrayStruct>(instance, &BitArrayClass); }

// Makes the logical buffer `bytes` long (never shorter than it is), keeping its content.
// The real block grows by at least half its size, so a run of fixed steps costs amortised
// constant time; what it adds is zeroed, so bits brought in read as they would in a block
// of exactly the logical size. When the larger block is refused, exactly `bytes` is tried.
// False (nothing changed) when the size cannot be held in memory or the allocation fails.
bool SetCapacity(BitArrayStruct *a, uint64_t bytes) {
    assert(bytes >= a->capacity && a->capacity <= a->reserved && "the buffer never shrinks");
    if (bytes > SIZE_MAX) return false;
    if (bytes > a->reserved) {
        const uint64_t half = a->reserved / 2;
        const uint64_t roomy =
            a->reserved <= SIZE_MAX - half && a->reserved + half > bytes ? a->reserved + half : bytes;
        void *grown = QnReallocZeroed(a->data, static_cast<size_t>(a->reserved), static_cast<size_t>(roomy), 1);
        uint64_t got = roomy;
        if (grown == nullptr && roomy != bytes) {
            grown = QnReallocZeroed(a->data, static_cast<size_t>(a->reserved), static_cast<size_t>(bytes), 1);
            got = bytes;
        }
        if (grown == nullptr) return false;
        a->data = static_cast<uint8_t *>(grown);
        a->reserved = got;
    }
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

// An array of up to 64 bits whose block holds a whole word is changed with one load and one
// store of its first eight bytes: a small array's Sort or Insert then costs about what the
// call does. The bits above the range keep their values, as on the general path.
inline bool InOneWord(const BitArrayStruct *a, uint64_t bits) { return bits <= 64 && a->reserved >= 8; }

// Appends value; false (array unchanged) when the buffer cannot grow.
__attribute__((noinline)) bool AppendGrowing(BitArrayStruct *a, bool value) {
    if (!RoomForOneMore(a)) return false;
    WriteBit(a->data, a->count, value);
    ++a->count;
    return true;
}

// The same, with the case where the bit fits handled here: Append's common path then
// holds nothing across a call and saves no registers; growing is AppendGrowing's.
inline bool AppendBit(BitArrayStruct *a, bool value) {
    const uint64_t count = a->count;
    // Bit `count` lies in byte count / 8: it fits when that byte is inside the buffer.
    if (count == UINT64_MAX || count / 8 >= a->capacity) return AppendGrowing(a, value);
    WriteBit(a->data, count, value);
    a->count = count + 1;
    return true;
}

// Removes n bits (n >= 1) at where, where + n <= count. The bits vacated at the top keep
// their values (GetBytes shows them in its last byte).
void RemoveBits(BitArrayStruct *a, uint64_t where, uint64_t n) {
    assert(where < a->count && n <= a->count - where && "RemoveBits: range inside the array");
    if (!RoomAfterShrinking(a, a->count - n)) return;
    if (n == 1 && InOneWord(a, a->count)) {
        // The bits above where come one place down; the top bit, vacated, keeps its value.
        const uint64_t w = LoadBytes(a->data, 8);
        const uint64_t below = LowMask(static_cast<unsigned>(where));
        const uint64_t moved = (w >> 1) & LowMask(static_cast<unsigned>(a->count - 1)) & ~below;
        StoreBytes(a->data, 8, (w & below) | moved | (w & ~LowMask(static_cast<unsigned>(a->count - 1))));
        --a->count;
        return;
    }
    // The whole block may be read: the last whole word is then moved as a word too.
    MoveBitsDown(a->data, where, where + n, a->count - where - n, a->reserved);
    a->count -= n;
}

// ---- Registered methods ----------------------------------------------------------------------

// Class constructor: an empty array with a 100-byte zeroed buffer. If that allocation
// fails the array starts with no buffer and grows on first use.
void BitArrayConstructor(REALobject instance) {
    BitArrayStruct *a = Data(instance);
    a->data = static_cast<uint8_t *>(QnAllocZeroed(kGrowthBytes, 1));
    a->capacity = a->data != nullptr ? kGrowthBytes : 0;
    a->reserved = a->capacity;
    a->count = 0;
}

void BitArrayDestructor(REALobject instance) {
    BitArrayStruct *a = Data(instance);
    QnFree(a->data);
    a->data = nullptr;
    a->capacity = 0;
    a->count = 0;
    a->reserved = 0;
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
    a->reserved = capacity;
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
    if (InOneWord(a, a->count + 1)) {
        const uint64_t w = LoadBytes(a->data, 8);
        const uint64_t below = LowMask(static_cast<unsigned>(where));
        const uint64_t moved = w & LowMask(static_cast<unsigned>(a->count)) & ~below;
        const uint64_t above = w & ~LowMask(static_cast<unsigned>(a->count + 1));
        StoreBytes(a->data, 8, (w & below) | (uint64_t{QN_BOOL(value) ? 1u : 0u} << where) | (moved << 1) | above);
        ++a->count;
        return;
    }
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
    if (InOneWord(a, a->count)) {
        const uint64_t w = LoadBytes(a->data, 8);
        const uint64_t range = LowMask(static_cast<unsigned>(a->count));
        const unsigned ones = QnPopcount64(w & range);
        const uint64_t sorted =
            QN_BOOL(ascending) ? range & ~LowMask(static_cast<unsigned>(a->count) - ones) : LowMask(ones);
        StoreBytes(a->data, 8, (w & ~range) | sorted);
        return;
    }
    const uint64_t ones = CountOnes(a->data, a->count);
    if (QN_BOOL(ascending)) {
        WriteSortedBits(a->data, a->count, a->count - ones, false);
    } else {
        WriteSortedBits(a->data, a->count, ones, true);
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
