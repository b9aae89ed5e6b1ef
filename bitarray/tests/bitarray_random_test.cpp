// BitArray against a bit-by-bit model of its operations, over random operations whose
// positions cluster at byte and word boundaries. After every step the whole observable
// state must match: Count, the bytes of GetBytes (every bit, and the unmasked bits above
// Count in the last byte), the buffer size and every byte of the buffer.
#include "bitarray_fixture.h"
#include "tests/models/bit_model.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qntest {
namespace {

using qnmodels::BitModel;
using qnmodels::kNone;

// Applies the same operations to a real array and to a simple model, and fails at the first
// difference. One test runs long random sequences in which state carries over from step to step;
// the second rebuilds both sides before each insert or remove at chosen positions; the third
// plants a single match and compares search results. The first two compare complete state through
// SameState, while the third compares only returned positions. Random choices come from seeded
// generators, so a failing case can be repeated.
class BitArrayRandomTest : public HostTest {};

// Count, the bytes of GetBytes (every bit, and the unmasked bits above Count in the last
// byte), the buffer size and every byte of the buffer.
::testing::AssertionResult SameState(BitArrayClient &array, const BitModel &model) {
    // The checks run from the outside in and the first mismatch is returned. Capacity comes before
    // the buffer's contents, so a wrong size is reported as a size and not as two long dumps.
    if (array.count() != model.count) {
        return ::testing::AssertionFailure() << "Count " << array.count() << ", expected " << model.count;
    }
    const std::string got = Hex(array.getBytes().text()), expected = Hex(model.bytes());
    if (got != expected) return ::testing::AssertionFailure() << "GetBytes " << got << "\n expected " << expected;
    const BitArrayStruct &d = array.data();
    if (d.capacity != model.capacity) {
        return ::testing::AssertionFailure() << "buffer of " << d.capacity << " bytes, expected " << model.capacity;
    }
    // The length is given explicitly because the buffer can hold zero bytes, which would end a C
    // string early.
    const std::string buffer = Hex(std::string(reinterpret_cast<const char *>(d.data), d.capacity));
    if (buffer != Hex(model.buffer())) {
        return ::testing::AssertionFailure() << "buffer " << buffer << "\n expected " << Hex(model.buffer());
    }
    return ::testing::AssertionSuccess();
}

TEST_F(BitArrayRandomTest, MatchesTheBitByBitModel) {
    Host &h = MakeHost(kVersionCurrent, {"QnBitVector"});
    for (uint64_t seed : qntest::Seeds({1u, 2u, 3u, 4u, 5u, 6u})) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        // An empty range gives 0 instead of a division by zero. position() relies on this when it
        // calls below(count) on an empty array.
        auto below = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
        auto chance = [&](int percent) { return static_cast<int>(below(100)) < percent; };

        BitModel model;
        BitArrayClient array = BitArrayClient::Make(h);

        // Positions cluster around byte and word boundaries and the ends of the array.
        auto position = [&](uint64_t count) -> uint64_t {
            // Out of 20 draws, on average 6 fall anywhere up to count + 2, 8 near a byte or word
            // boundary, 3 at the end of the array, 1 far out of range and 2 anywhere inside it.
            const int kind = static_cast<int>(below(20));
            if (kind < 6) return below(count + 3);
            if (kind < 14) {
                const uint64_t unit = chance(50) ? 8 : 64;
                // Gives a boundary or a neighbour one bit away. With count 100 and unit 8, base
                // runs from 0 to 104, and base 104 gives 103, 104 or 105. Base 0 with offset 0
                // would wrap below zero, so it becomes 0.
                const uint64_t base = below(count / unit + 2) * unit;
                const uint64_t off = below(3);
                return base + off >= 1 ? base + off - 1 : 0;
            }
            if (kind < 17) {
                // Gives count - 1, count or count + 1, with 0 standing in for the first when the
                // array is empty.
                const uint64_t p = count + below(3);
                return p >= 1 ? p - 1 : 0;
            }
            // If 2^32 + 1 were cut to 32 bits it would become 1, a position that usually exists,
            // so a truncated index shows up as a difference.
            if (kind < 18) return chance(50) ? kNone : (uint64_t{1} << 32) + 1;
            return below(count);
        };
        auto randomBit = [&] { return chance(50); };

        for (int step = 0; step < 2500; ++step) {
            std::ostringstream op;
            // Taken before the operation. The previous step's check showed that the array has the
            // same count.
            const uint64_t count = model.count;
            const int kind = static_cast<int>(below(100));
            if (kind < 1) {
                std::string bytes(below(40), '\0');
                for (char &c : bytes) c = static_cast<char>(below(256));
                const int64_t bits = static_cast<int64_t>(bytes.size()) * 8;
                // The used counts are negative, zero, exactly the whole string, nine bits too
                // many, and a random amount within it. For 5 bytes the third and fourth are 40 and
                // 49.
                const int64_t choices[] = {-3, 0, bits, bits + 9, static_cast<int64_t>(below(bits + 1))};
                const int64_t used = choices[below(5)];
                op << "from bytes " << Hex(bytes) << " used " << used;
                // Both sides start afresh, so no bits or capacity of the earlier array carry over.
                model = BitModel();
                model.fromBytes(bytes, used);
                array = BitArrayClient::FromBytes(h, bytes, used);
            } else if (kind < 2) {
                op << "new array";
                model = BitModel();
                array = BitArrayClient::Make(h);
            } else if (kind < 24 || (count < 40 && kind < 40)) {
                const bool v = randomBit();
                op << "append " << v;
                model.append(v);
                array.append(v);
            } else if (kind < 38) {
                const uint64_t where = position(count);
                const bool v = randomBit();
                op << "insert " << where << " " << v;
                model.insert(where, v);
                array.insert(where, v);
            } else if (kind < 46) {
                const uint64_t where = position(count);
                op << "remove " << where;
                model.remove(where);
                array.remove(where);
            } else if (kind < 56) {
                const uint64_t where = position(count);
                // The counts are tiny, up to about two words, zero or negative, the largest
                // possible, and exactly what is left from where to the end. The min makes that
                // last one 0 when where is past the end, instead of letting the subtraction wrap.
                const int64_t choices[] = {static_cast<int64_t>(below(3)), static_cast<int64_t>(below(130)),
                                           -static_cast<int64_t>(below(5)), INT64_MAX,
                                           static_cast<int64_t>(count - std::min(where, count))};
                const int64_t n = choices[below(5)];
                op << "remove " << where << " count " << n;
                model.remove(where, n);
                array.remove(where, n);
            } else if (kind < 64) {
                uint64_t n;
                const int pick = static_cast<int>(below(4));
                if (pick == 0) {
                    n = position(count);
                } else if (pick == 1) {
                    // Moves the size by -10 to +9 bits. The min keeps it from going below zero:
                    // with count 4 the result is 0 to 19.
                    n = count + below(20) - std::min<uint64_t>(count, 10);
                } else if (pick == 2) {
                    // A 20-byte buffer gives 159, 160 or 161. With no buffer, a draw of 0 wraps to
                    // a huge value, which the limit below replaces.
                    n = 8 * model.capacity + below(3) - 1;  // around the end of the buffer
                } else {
                    n = below(count / 2 + 1);
                }
                // position() can return 2^32 + 1, which would ask for a buffer of half a gigabyte,
                // so large sizes are redrawn from 0 to 2999.
                if (n > 20000) n = below(3000);
                const bool redim = chance(30);
                op << (redim ? "redim " : "resize ") << n;
                // Both forms are held to the same model operation, so redim must leave exactly the
                // state that resize does.
                model.resize(n);
                if (redim) {
                    array.redim(n);
                } else {
                    array.resize(n);
                }
            } else if (kind < 70) {
                // Either position may be out of range, and the two may be equal.
                const uint64_t a = position(count), b = position(count);
                op << "swap " << a << " " << b;
                model.swap(a, b);
                array.swap(a, b);
            } else if (kind < 78) {
                const uint64_t n = position(count);
                const bool v = randomBit();
                const int form = static_cast<int>(below(3));
                op << (form == 0 ? "setAt " : form == 1 ? "Item= " : "subscript= ") << n << " " << v;
                // One model operation stands for all three setters, so they must agree on
                // out-of-range positions too.
                model.setAt(n, v);
                if (form == 0) array.setAt(n, v);
                if (form == 1) array.setItem(n, v);
                if (form == 2) array.setSubscript(n, v);
            } else if (kind < 82) {
                const bool ascending = randomBit();
                op << "sort " << ascending;
                model.sort(ascending);
                array.sort(ascending);
            } else if (kind < 92) {
                const bool v = randomBit();
                const bool from = chance(70);
                // Without a start, the short overload must answer as a search from 0 does.
                const uint64_t start = from ? position(count) : 0;
                op << "indexOf " << (from ? std::to_string(start) + " " : std::string()) << v;
                const uint64_t got = from ? array.indexOf(start, v) : array.indexOf(v);
                // The answer is not part of the compared state, so it is checked here. The message
                // carries the step itself because the trace for it is only set up further down.
                ASSERT_EQ(got, model.indexOf(start, v)) << "step " << step << ": " << op.str();
            } else {
                const uint64_t n = position(count);
                const int form = static_cast<int>(below(3));
                op << "get " << n;
                // As with the setters, the three getters must all give the model's answer, whether
                // or not the position exists.
                const bool got = form == 0 ? array.getAt(n) : form == 1 ? array.item(n) : array.subscript(n);
                ASSERT_EQ(got, model.getAt(n)) << "step " << step << ": " << op.str();
            }

            SCOPED_TRACE("step " + std::to_string(step) + ": " + op.str());
            // Runs after searches and reads as well, so one that altered the array would be
            // caught.
            ASSERT_TRUE(SameState(array, model));
            // Reading bit by bit costs one host call per bit, so it is done on only ten steps per
            // seed, from step 0 to step 2250.
            if (step % 250 == 0) {
                std::vector<bool> expected;
                for (uint64_t i = 0; i < model.count; ++i) expected.push_back(model.getAt(i));
                ASSERT_EQ(array.bits(), expected);
            }
        }
    }
}

// Buffers of every length mod 8 (a string of L bytes gives a buffer of L + 10), holding
// random bits, with random stale bits above Count or with Count at or just below the end
// of the buffer. Each move starting or ending at and around byte and 64-bit word
// boundaries, at both ends of the array, must leave every byte of the buffer as moving
// one bit at a time leaves it.
TEST_F(BitArrayRandomTest, MovesAroundByteAndWordBoundariesMatchTheModel) {
    Host &h = MakeHost(kVersionCurrent, {"QnBitVector"});
    std::mt19937_64 rng(7);
    // Buffers of 11, 13, 15, 18, 19, 22, 27, 33, 36 and 40 bytes.
    for (const size_t length : {1, 3, 5, 8, 9, 12, 17, 23, 26, 30}) {
        std::string bytes(length, '\0');
        for (char &c : bytes) c = static_cast<char>(rng() & 0xFF);
        // A 1-byte string gives 8 string bits and 88 buffer bits, so the counts tried below are 5,
        // 8, 83 and 88.
        const uint64_t stringBits = 8 * length, bufferBits = 8 * (length + 10);
        std::vector<uint64_t> onesAboveString;  // set in the spare bytes when Count reaches them
        for (uint64_t p = stringBits; p < bufferBits; ++p) {
            if (rng() & 1) onesAboveString.push_back(p);
        }
        for (const uint64_t count : {stringBits - 3, stringBits, bufferBits - 5, bufferBits}) {
            // Draws no random numbers: the string and the spare ones are chosen beforehand, so
            // each check for a given count starts from identical bits.
            auto build = [&](BitModel &model) {
                model = BitModel();
                // Counts beyond the string are reached in two stages: all of the string's bits are
                // used first, then the array is resized and the chosen spare bits are set.
                model.fromBytes(bytes, static_cast<int64_t>(std::min(count, stringBits)));
                BitArrayClient array =
                    BitArrayClient::FromBytes(h, bytes, static_cast<int64_t>(std::min(count, stringBits)));
                if (count > stringBits) {
                    model.resize(count);
                    array.resize(count);
                    for (uint64_t p : onesAboveString) {
                        // The positions were collected in ascending order, so the first one past
                        // the end finishes the loop.
                        if (p >= count) break;
                        model.setAt(p, true);
                        array.setAt(p, true);
                    }
                }
                return array;
            };
            std::vector<uint64_t> positions;
            // Only existing positions are kept, from both ends. With count 5 these are 0 and 1
            // from the front and 4 from the back.
            for (uint64_t p : {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 129}) {
                if (p < count) positions.push_back(p);
            }
            for (uint64_t back : {129, 128, 127, 65, 64, 63, 9, 8, 7, 1}) {
                if (back <= count) positions.push_back(count - back);
            }
            // The two lists can overlap: with count 72, positions 7, 8, 9, 63, 64 and 65 come from
            // both. Sorting must come first because unique drops only adjacent duplicates.
            std::sort(positions.begin(), positions.end());
            positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

            for (uint64_t where : positions) {
                // Builds a new pair for each operation, so one check's result never feeds the
                // next.
                auto check = [&](const std::string &op, auto apply) {
                    SCOPED_TRACE(std::to_string(length) + "-byte string, count " + std::to_string(count) + ": " + op);
                    BitModel model;
                    BitArrayClient array = build(model);
                    apply(model, array);
                    ASSERT_TRUE(SameState(array, model));
                };
                // Even positions insert true and odd ones false, so both values are tried without
                // doubling the number of cases.
                const bool v = (where & 1) == 0;
                check("insert " + std::to_string(where) + " " + std::to_string(v), [&](BitModel &m, BitArrayClient &a) {
                    m.insert(where, v);
                    a.insert(where, v);
                });
                check("remove " + std::to_string(where), [&](BitModel &m, BitArrayClient &a) {
                    m.remove(where);
                    a.remove(where);
                });
                // Near the end of the array these counts reach past the last bit, so removals that
                // run over are compared too.
                for (int64_t n : {2, 8, 63, 64, 65, 127}) {
                    check("remove " + std::to_string(where) + " count " + std::to_string(n),
                          [&](BitModel &m, BitArrayClient &a) {
                              m.remove(where, n);
                              a.remove(where, n);
                          });
                }
                // A failed ASSERT inside the lambda returns only from the lambda, so the test has
                // to stop here explicitly.
                if (HasFatalFailure()) return;
            }
        }
    }
}

// One match in a run of the other value, at and around word boundaries, and every bit
// above Count holding the value sought: a search that skips a word it should read, or
// reads past Count, answers wrongly.
TEST_F(BitArrayRandomTest, SearchesAroundWordBoundariesMatchTheModel) {
    Host &h = MakeHost(kVersionCurrent, {"QnBitVector"});
    for (const bool value : {true, false}) {
        for (const uint64_t count : {1, 8, 63, 64, 65, 127, 128, 129, 200, 256, 300, 511, 512, 513, 777}) {
            for (const uint64_t match :
                 {kNone, uint64_t{0}, uint64_t{1}, uint64_t{62}, uint64_t{63}, uint64_t{64}, uint64_t{65},
                  uint64_t{127}, uint64_t{128}, uint64_t{129}, uint64_t{255}, uint64_t{256}, uint64_t{257},
                  uint64_t{320}, uint64_t{511}, uint64_t{512}, uint64_t{600}, count - 1}) {
                // Fixed positions that do not fit this count are skipped. kNone is let through and
                // stands for a run with no match.
                if (match != kNone && match >= count) continue;
                // Bytes for count bits and 9 to 16 more, all of them the value sought.
                std::string bytes(count / 8 + 2, value ? '\xff' : '\0');
                for (uint64_t p = 0; p < count; ++p) {
                    if (p == match) continue;
                    // Flipping works for either fill value. With value true, count 8 and match 1,
                    // the first byte goes from 0xFF to 0x02: only the match keeps the value
                    // sought.
                    bytes[p / 8] = static_cast<char>(bytes[p / 8] ^ (1 << (p % 8)));
                }
                SCOPED_TRACE("value " + std::to_string(value) + ", count " + std::to_string(count) + ", match " +
                             (match == kNone ? std::string("none") : std::to_string(match)));
                BitModel model;
                model.fromBytes(bytes, static_cast<int64_t>(count));
                BitArrayClient array = BitArrayClient::FromBytes(h, bytes, static_cast<int64_t>(count));
                ASSERT_EQ(array.indexOf(value), model.indexOf(0, value));
                // Starts just before, on and just after the match check that the start itself is
                // included and that earlier bits are not. When match is 0, match - 1 wraps to the
                // largest uint64_t, which adds a start far past the end.
                for (uint64_t start : {uint64_t{0}, uint64_t{1}, uint64_t{63}, uint64_t{64}, uint64_t{65},
                                       uint64_t{127}, uint64_t{128}, uint64_t{129}, uint64_t{256}, uint64_t{257},
                                       match - 1, match, match + 1, count - 1, count, count + 1}) {
                    ASSERT_EQ(array.indexOf(start, value), model.indexOf(start, value)) << "from " << start;
                }
            }
        }
    }
}

}  // namespace
}  // namespace qntest
