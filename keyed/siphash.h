// siphash.h - SipHash-1-3 (Aumasson and Bernstein; one compression round per word,
// three finalisation rounds, as Rust's HashMap and CPython use it): a keyed hash whose
// output cannot be steered without the key. The key index hashes string keys with it
// under a secret drawn once per process, so keys built to collide under the design's
// public string hash land apart in the index.
#ifndef QN_KEYED_SIPHASH_H
#define QN_KEYED_SIPHASH_H

#include <stddef.h>
#include <stdint.h>

namespace qnkeyed {

inline uint64_t SipRotate(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void SipRound(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3) {
    v0 += v1;
    v1 = SipRotate(v1, 13);
    v1 ^= v0;
    v0 = SipRotate(v0, 32);
    v2 += v3;
    v3 = SipRotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = SipRotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = SipRotate(v1, 17);
    v1 ^= v2;
    v2 = SipRotate(v2, 32);
}

// Little-endian 64-bit word of 8 bytes, whatever the machine's byte order.
inline uint64_t SipRead64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

inline uint64_t SipHash13(const uint64_t key[2], const uint8_t *bytes, size_t length) {
    uint64_t v0 = key[0] ^ UINT64_C(0x736f6d6570736575);
    uint64_t v1 = key[1] ^ UINT64_C(0x646f72616e646f6d);
    uint64_t v2 = key[0] ^ UINT64_C(0x6c7967656e657261);
    uint64_t v3 = key[1] ^ UINT64_C(0x7465646279746573);
    const size_t whole = length & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8) {
        const uint64_t m = SipRead64(bytes + i);
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(length & 0xff) << 56;
    for (size_t i = whole; i < length; ++i) last |= static_cast<uint64_t>(bytes[i]) << (8 * (i - whole));
    v3 ^= last;
    SipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace qnkeyed

#endif  // QN_KEYED_SIPHASH_H
