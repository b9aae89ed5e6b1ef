// super_fast_hash.h - the string hash of the keyed collections (Paul Hsieh's
// SuperFastHash). The slot of a string key in every table level is this value modulo
// the level's slot count, so the exact arithmetic is part of where entries land.
#ifndef QN_KEYED_SUPER_FAST_HASH_H
#define QN_KEYED_SUPER_FAST_HASH_H

#include <stdint.h>

// Little-endian 16-bit value of two bytes, whatever the machine's byte order.
inline uint32_t HashRead16(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

// A tail byte enters the hash as a signed 8-bit value, sign-extended: bytes from 0x80
// up contribute 0xFFFFFF80 and above. This is how the published function reads them and
// where keys land depends on it.
inline uint32_t HashSignedByte(uint8_t b) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b)));
}

// Hash of `len` bytes; 0 for len <= 0. All arithmetic is unsigned 32-bit.
inline uint32_t SuperFastHash(const uint8_t *bytes, int32_t len) {
    if (len <= 0) return 0;
    uint32_t h = static_cast<uint32_t>(len);
    const uint8_t *p = bytes;
    for (int32_t groups = len >> 2; groups > 0; --groups, p += 4) {
        h += HashRead16(p);
        h ^= (HashRead16(p + 2) << 11) ^ (h << 16);
        h += h >> 11;
    }
    switch (len & 3) {
        case 3:
            h += HashRead16(p);
            h ^= h << 16;
            h ^= HashSignedByte(p[2]) << 18;
            h += h >> 11;
            break;
        case 2:
            h += HashRead16(p);
            h ^= h << 11;
            h += h >> 17;
            break;
        case 1:
            h += HashSignedByte(p[0]);
            h ^= h << 10;
            h += h >> 1;
            break;
        default:
            break;
    }
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 4;
    h += h >> 17;
    h ^= h << 25;
    h += h >> 6;
    return h;
}

#endif  // QN_KEYED_SUPER_FAST_HASH_H
