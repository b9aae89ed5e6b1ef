// bit_array.h - BitArrayStruct, the instance data of the class BitArray (module QnBitVector).
//
// Kept in a header of its own so that the module's tests can check the buffer sizes the
// class promises (100 bytes to start, growth by 100, room after removals) through the
// instance data the host reserves, not only what the methods return.
#ifndef QN_BITARRAY_BIT_ARRAY_H
#define QN_BITARRAY_BIT_ARRAY_H

#include <stdint.h>

// Bit p of the array is bit (p mod 8) of data[p / 8]; bit 0 is the least significant.
// Invariant: count <= 8 * capacity <= 8 * reserved, and data is nullptr only while
// reserved is 0. Every byte of data up to reserved is initialised; those at and above
// capacity were never written and read zero.
// The 64-bit fields are aligned to 8 bytes everywhere, as 32-bit Windows aligns them: i686
// Linux alone would pack them after a 4-byte pointer, and the i686 tests read this struct out
// of the shipped Windows DLL too, so it has one layout on every platform.
struct BitArrayStruct {
    uint8_t *data;                 // the packed bits; owned by the instance
    alignas(8) uint64_t capacity;  // the buffer's size in bytes as the class describes it
    uint64_t count;                // number of bits in the array
    uint64_t reserved;             // bytes really allocated at data: capacity or more
};

#endif  // QN_BITARRAY_BIT_ARRAY_H
