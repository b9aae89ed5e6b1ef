// bit_count.h - counting the 1 bits of a word without a library call on any target.
//
// __builtin_popcount is one instruction only where the target has one (x86 with POPCNT,
// AArch64, ARM with NEON); elsewhere (the i686 and mingw builds, armhf without NEON) the
// compiler calls a libgcc routine that loops or looks up tables. The branch-free form
// below costs a dozen simple operations, the same every time.
#ifndef QN_COMMON_BIT_COUNT_H
#define QN_COMMON_BIT_COUNT_H

#include <stdint.h>

#if defined(__POPCNT__) || defined(__aarch64__) || defined(__ARM_NEON)
#define QN_POPCOUNT_INSTRUCTION 1
#else
#define QN_POPCOUNT_INSTRUCTION 0
#endif

inline uint32_t QnPopcount32(uint32_t x) {
#if QN_POPCOUNT_INSTRUCTION
    return static_cast<uint32_t>(__builtin_popcount(x));
#else
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
#endif
}

inline uint32_t QnPopcount64(uint64_t x) {
#if QN_POPCOUNT_INSTRUCTION
    return static_cast<uint32_t>(__builtin_popcountll(x));
#elif UINTPTR_MAX > 0xFFFFFFFFu
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
#else
    // Two 32-bit halves: no 64-bit multiply on a 32-bit target.
    return QnPopcount32(static_cast<uint32_t>(x)) + QnPopcount32(static_cast<uint32_t>(x >> 32));
#endif
}

#endif  // QN_COMMON_BIT_COUNT_H
