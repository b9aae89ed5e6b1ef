// The word-level bit kernel against a bit-by-bit model. Each case runs on a heap buffer
// of exactly the bytes that hold the bits involved, so a word load that strays past the
// range (hidden inside the class's spare bytes) is caught by the address sanitizer, and
// every bit outside the written range is checked to keep its value.
#include "bit_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using qnbits::BytesFor;

// A buffer of exactly `bits` bits' bytes, filled at random, with its bits as a model.
struct Fixture {
    explicit Fixture(uint64_t bits, std::mt19937 &rng) : size(BytesFor(bits)), data(new uint8_t[size == 0 ? 1 : size]) {
        for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(rng());
        for (uint64_t p = 0; p < 8 * size; ++p) model.push_back(((data[p / 8] >> (p % 8)) & 1) != 0);
    }
    std::vector<bool> bitsNow() const {
        std::vector<bool> out;
        for (uint64_t p = 0; p < 8 * size; ++p) out.push_back(qnbits::ReadBit(data.get(), p));
        return out;
    }
    // A copy of another fixture's bits, in a buffer of its own.
    explicit Fixture(const Fixture &from)
        : size(from.size), data(new uint8_t[size == 0 ? 1 : size]), model(from.model) {
        if (size != 0) std::memcpy(data.get(), from.data.get(), size);
    }
    uint64_t size;
    std::unique_ptr<uint8_t[]> data;
    std::vector<bool> model;
};

// Lengths and offsets clustered around byte and word boundaries, where the paths change.
uint64_t Around(std::mt19937 &rng, uint64_t limit) {
    static const uint64_t kEdges[] = {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 191, 255, 256, 257, 300};
    uint64_t v = rng() % 3 == 0 ? rng() % (limit + 1) : kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))];
    return v > limit ? limit : v;
}

constexpr uint32_t kSeeds = 400;

TEST(BitOpsTest, ReadAndWriteRunsOfOneTo64Bits) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const uint64_t position = Around(rng, 200);
        const unsigned m = 1 + static_cast<unsigned>(rng() % 64);
        Fixture f(position + m, rng);
        uint64_t expected = 0;
        for (unsigned i = 0; i < m; ++i) expected |= static_cast<uint64_t>(f.model[position + i]) << i;
        ASSERT_EQ(qnbits::ReadBits(f.data.get(), position, m), expected) << position << "+" << m;

        const uint64_t w = (static_cast<uint64_t>(rng()) << 32) | rng();
        qnbits::WriteBits(f.data.get(), position, m, w);
        for (unsigned i = 0; i < m; ++i) f.model[position + i] = ((w >> i) & 1) != 0;
        ASSERT_EQ(f.bitsNow(), f.model) << "WriteBits " << position << "+" << m;
    }
}

TEST(BitOpsTest, MovesMatchMovingOneBitAtATime) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        {  // down: dst < src, the source range ends the buffer
            const uint64_t dst = Around(rng, 150);
            const uint64_t src = dst + 1 + Around(rng, 150);
            const uint64_t len = Around(rng, 400);
            Fixture f(src + len, rng);
            for (uint64_t i = 0; i < len; ++i) f.model[dst + i] = f.model[src + i];
            qnbits::MoveBitsDown(f.data.get(), dst, src, len);
            ASSERT_EQ(f.bitsNow(), f.model) << "MoveBitsDown " << dst << " <- " << src << " x" << len;
        }
        {  // down, told the buffer goes on past the source range: the bytes after it are
           // read, never written
            const uint64_t dst = Around(rng, 150);
            const uint64_t src = dst + 1 + Around(rng, 150);
            const uint64_t len = Around(rng, 400);
            Fixture f(src + len + 1 + Around(rng, 130), rng);
            for (uint64_t i = 0; i < len; ++i) f.model[dst + i] = f.model[src + i];
            qnbits::MoveBitsDown(f.data.get(), dst, src, len, f.size);
            ASSERT_EQ(f.bitsNow(), f.model)
                << "MoveBitsDown " << dst << " <- " << src << " x" << len << " in " << f.size << " bytes";
        }
        {  // up one: the destination range ends the buffer
            const uint64_t from = Around(rng, 150);
            const uint64_t len = Around(rng, 400);
            Fixture f(from + 1 + len, rng);
            for (uint64_t i = len; i-- > 0;) f.model[from + 1 + i] = f.model[from + i];
            qnbits::MoveBitsUpOne(f.data.get(), from, len);
            ASSERT_EQ(f.bitsNow(), f.model) << "MoveBitsUpOne " << from << " x" << len;
        }
    }
}

TEST(BitOpsTest, FillCountAndFindMatchTheModel) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const uint64_t position = Around(rng, 150);
        const uint64_t len = Around(rng, 400);
        const bool value = rng() % 2 == 0;
        Fixture f(position + len, rng);
        for (uint64_t i = 0; i < len; ++i) f.model[position + i] = value;
        qnbits::FillBits(f.data.get(), position, len, value);
        ASSERT_EQ(f.bitsNow(), f.model) << "FillBits " << position << " x" << len;

        // Sparse bits of the other value, so the search has something to find past words
        // that hold none.
        const uint64_t end = position + len;
        for (int k = static_cast<int>(rng() % 3); k > 0 && end > 0; --k) {
            const uint64_t p = rng() % end;
            f.model[p] = !value;
            qnbits::WriteBit(f.data.get(), p, !value);
        }
        uint64_t ones = 0;
        for (uint64_t p = 0; p < end; ++p) ones += f.model[p] ? 1 : 0;
        ASSERT_EQ(qnbits::CountOnes(f.data.get(), end), ones);

        // A sorted run over the same bits, either value first, with its boundary anywhere
        // from 0 to end; nothing from end on may change.
        const uint64_t boundary = Around(rng, end);
        const bool lowValue = rng() % 2 == 0;
        std::vector<bool> sorted = f.model;
        for (uint64_t p = 0; p < end; ++p) sorted[p] = p < boundary ? lowValue : !lowValue;
        {
            Fixture copy(f);
            qnbits::WriteSortedBits(copy.data.get(), end, boundary, lowValue);
            ASSERT_EQ(copy.bitsNow(), sorted) << "WriteSortedBits " << end << " split at " << boundary;
        }

        const uint64_t start = Around(rng, end + 2);
        for (bool sought : {false, true}) {
            uint64_t expected = qnbits::kNotFound;
            for (uint64_t p = start; p < end; ++p) {
                if (f.model[p] == sought) {
                    expected = p;
                    break;
                }
            }
            ASSERT_EQ(qnbits::FindBit(f.data.get(), start, end, sought), expected)
                << "FindBit [" << start << ", " << end << ") for " << sought;
        }
    }
}

}  // namespace
