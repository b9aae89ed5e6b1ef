// colliding_keys.h - a family of printable string keys that all share one SuperFastHash,
// as anyone can build it: the hash is public and unseeded. Each stage finds two 8-byte
// pieces that take the hash's loop from one state to the same next state (a birthday
// search over random printable pieces); a key picks one piece per
// stage, so k stages give 2^k keys of 8k bytes with one loop state, hence one hash
// (Joux's multicollision).
#ifndef QN_KEYED_TESTS_COLLIDING_KEYS_H
#define QN_KEYED_TESTS_COLLIDING_KEYS_H

#include "keyed/super_fast_hash.h"

#include <cstdint>
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace qntest {

// The loop state of SuperFastHash after one 8-byte piece (two 4-byte groups).
inline uint32_t HashPiece(uint32_t h, const uint8_t *p) {
    for (int group = 0; group < 2; ++group, p += 4) {
        h += HashRead16(p);
        h ^= (HashRead16(p + 2) << 11) ^ (h << 16);
        h += h >> 11;
    }
    return h;
}

// 2^stages distinct printable keys of 8 * stages bytes with equal SuperFastHash values.
inline std::vector<std::string> CollidingKeys(int stages, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> pairs;
    uint32_t state = static_cast<uint32_t>(8 * stages);  // the loop starts from the length
    for (int stage = 0; stage < stages; ++stage) {
        // 2^17 random pieces hold two with one next state about 6 times in 7; sorted by
        // next state, such a pair lies side by side.
        for (bool found = false; !found;) {
            constexpr uint32_t kPieces = 1u << 17;
            std::vector<std::array<uint8_t, 8>> pieces(kPieces);
            std::vector<uint64_t> byNext(kPieces);  // next state, then the piece's number
            for (uint32_t i = 0; i < kPieces; ++i) {
                for (uint8_t &c : pieces[i]) c = static_cast<uint8_t>('!' + rng() % 94);
                byNext[i] = static_cast<uint64_t>(HashPiece(state, pieces[i].data())) << 32 | i;
            }
            std::sort(byNext.begin(), byNext.end());
            for (uint32_t i = 1; i < kPieces && !found; ++i) {
                const auto &a = pieces[static_cast<uint32_t>(byNext[i - 1])];
                const auto &b = pieces[static_cast<uint32_t>(byNext[i])];
                if ((byNext[i] >> 32) != (byNext[i - 1] >> 32) || a == b) continue;
                pairs.emplace_back(std::string(a.begin(), a.end()), std::string(b.begin(), b.end()));
                state = static_cast<uint32_t>(byNext[i] >> 32);
                found = true;
            }
        }
    }
    std::vector<std::string> keys;
    for (uint32_t pick = 0; pick < (1u << stages); ++pick) {
        std::string key;
        for (int stage = 0; stage < stages; ++stage) {
            const auto &pair = pairs[static_cast<size_t>(stage)];
            key += (pick >> stage & 1u) != 0 ? pair.second : pair.first;
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace qntest

#endif  // QN_KEYED_TESTS_COLLIDING_KEYS_H
