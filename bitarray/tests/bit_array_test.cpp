// BitArray through the host: each method's cases, the byte-string form,
// buffer sizes, allocation failure and positions beyond 32 bits.
#include "bitarray_fixture.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Some cases ask for buffers no process can hold; the allocator must say no, not abort.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
// The ThreadSanitizer runtime reads its defaults from a hook of its own, so the same option is
// given once more here.
extern "C" const char *__tsan_default_options() { return "allocator_may_return_null=1"; }

// GCC names a ThreadSanitizer build with a macro, clang with a feature.
#if defined(__SANITIZE_THREAD__)
#define QN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QN_THREAD_SANITIZER 1
#endif
#endif
#ifndef QN_THREAD_SANITIZER
// Defined as 0 rather than left undefined, so that the tests below can use a plain #if on it in
// either kind of build.
#define QN_THREAD_SANITIZER 0
#endif

namespace qntest {
namespace {

// All 64 bits set: what IndexOf returns when nothing matches. The tables also pass it as the
// largest possible position, and the IndexOf table uses it to select the one-argument form.
constexpr uint64_t kNone = UINT64_MAX;
// "1011" -> {true, false, true, true}; blanks are ignored.
std::vector<bool> Bits(std::string_view text) {
    std::vector<bool> out;
    for (char c : text) {
        if (c == '0' || c == '1') out.push_back(c == '1');
    }
    return out;
}

// The reverse of Bits, without blanks. Comparing text instead of vectors makes a failure print the
// bits in array order, position 0 first.
std::string Text(const std::vector<bool> &bits) {
    std::string out;
    for (bool b : bits) out += b ? '1' : '0';
    return out;
}

class BitArrayTest : public HostTest {
protected:
    // Gives each test a fresh host with the module loaded. Tests that withhold a host service call
    // MakeHost again with their own options.
    void SetUp() override { MakeHost(kVersionCurrent, {"QnBitVector"}); }
    BitArrayClient Make(std::string_view bits = "") {
        BitArrayClient a = BitArrayClient::Make(host());
        // Bits go in one at a time through Append, so the buffer still has its first 100 bytes for
        // up to 800 bits, and the bits above Count are zero.
        for (bool b : Bits(bits)) a.append(b);
        return a;
    }
};

// ---- Registration ------------------------------------------------------------------------

// The extended forms and Item read and write the same bits as GetAt, SetAt and Resize.
TEST_F(BitArrayTest, ItemAndOperatorFormsActLikeTheMethodsTheyStandFor) {
    BitArrayClient a = Make("0000");
    a.setItem(1, true);
    a.setSubscript(2, true);
    a.setSubscript(9, true);  // beyond Count: ignored
    EXPECT_EQ(Text(a.bits()), "0110");
    EXPECT_TRUE(a.item(1));
    EXPECT_TRUE(a.subscript(2));
    EXPECT_FALSE(a.subscript(3));
    // Position 4 equals Count, one past the last bit, and reads False.
    EXPECT_FALSE(a.item(4));
    // The argument is the new number of bits, not the highest index: 2 keeps positions 0 and 1.
    a.redim(2);
    EXPECT_EQ(Text(a.bits()), "01");
}

// ---- Single operations ----------------------------------------------------------------------

TEST_F(BitArrayTest, NewArrayIsEmptyWithAZeroedHundredByteBuffer) {
    BitArrayClient a = Make();
    EXPECT_EQ(a.count(), 0u);
    EXPECT_FALSE(a.getAt(0));
    EXPECT_TRUE(a.getBytes().isNil());
    EXPECT_EQ(a.indexOf(true), kNone);
    EXPECT_EQ(a.indexOf(false), kNone);
    EXPECT_EQ(a.indexOf(0, false), kNone);
    // An assertion rather than an expectation, because the next line reads 100 bytes straight from
    // the buffer.
    ASSERT_EQ(a.data().capacity, 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.data().data), 100), std::string(100, '\0'));
}

TEST_F(BitArrayTest, AppendedBitsPackLowBitFirst) {
    struct Case {
        const char *bits;
        // A std::string with an explicit length where a zero byte occurs, since a plain literal
        // would end at that byte. For "1011" the set positions 0, 2 and 3 give 1 + 4 + 8 = 0x0d.
        std::string bytes;
    };
    const Case cases[] = {
        {"1011", "\x0d"},
        {"0", std::string(1, '\0')},
        {"11111111", "\xff"},
        {"00000000 1", std::string("\0\x01", 2)},
        {"10000000 01000000 001", "\x01\x02\x04"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        BitArrayClient a = Make(c.bits);
        EXPECT_EQ(a.count(), Bits(c.bits).size());
        EXPECT_EQ(Hex(a.getBytes().text()), Hex(c.bytes));
        EXPECT_EQ(a.bits(), Bits(c.bits));
    }
}

TEST_F(BitArrayTest, The801stBitGrowsTheBufferBy100Bytes) {
    BitArrayClient a = Make();
    std::vector<bool> expected;
    for (int i = 0; i < 801; ++i) {
        // 800 bits fill the 100 bytes exactly, so the buffer must not have grown before the append
        // that follows.
        if (i == 800) {
            EXPECT_EQ(a.data().capacity, 100u);
        }
        // 799 is not a multiple of 3, so it is set by name. That makes the last bit of the old
        // buffer a 1, and a growth that dropped or cleared its top end would show.
        expected.push_back(i % 3 == 0 || i == 799);
        a.append(expected.back());
    }
    EXPECT_EQ(a.data().capacity, 200u);
    EXPECT_EQ(a.count(), 801u);
    EXPECT_EQ(a.bits(), expected);
    const std::string bytes = a.getBytes().text();
    // 801 bits need 100 full bytes and one more for bit 800. The remaining 99 of the 200 bytes are
    // the ones checked for zero at the end.
    ASSERT_EQ(bytes.size(), 101u);
    for (size_t i = 0; i < 801; ++i) EXPECT_EQ(((bytes[i / 8] >> (i % 8)) & 1) != 0, expected[i]) << i;
    // The part of the grown buffer beyond the bits is zero, never stray memory.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a.data().data) + 101, 99), std::string(99, '\0'));
}

TEST_F(BitArrayTest, InsertMovesTheBitsAboveOrAppends) {
    // A 200-bit pattern whose insertions cross byte and word boundaries.
    std::string pattern;
    // Gives "10010" over and over. A period of 5 divides neither 8 nor 64, so bits moved by a
    // whole byte or word too far would not match the expected ones by chance.
    for (int i = 0; i < 200; ++i) pattern += (i * 7 % 5 < 2) ? '1' : '0';
    struct Case {
        std::string bits;
        uint64_t where;
        bool value;
    };
    // The short rows cover the front, the middle, Count itself and positions far past it, which
    // append. The rows on the pattern sit at or beside 64-bit word edges (63, 64, 127), near the
    // bottom (1), on the last bit (199) and at Count (200).
    const Case cases[] = {
        {"00", 0, true},     {"00", 10, true},     {"00", 2, true},       {"", 0, true},
        {"", kNone, false},  {"10110", 3, false},  {pattern, 1, true},    {pattern, 63, false},
        {pattern, 64, true}, {pattern, 127, true}, {pattern, 199, false}, {pattern, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits + " insert at " + std::to_string(c.where));
        BitArrayClient a = Make(c.bits);
        a.insert(c.where, c.value);
        std::vector<bool> expected = Bits(c.bits);
        // The position is clamped to the size before the cast to a signed offset: kNone on an
        // empty array becomes 0, where the cast alone would give -1.
        expected.insert(expected.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(c.where, expected.size())),
                        c.value);
        EXPECT_EQ(Text(a.bits()), Text(expected));
    }
    BitArrayClient a = Make("00");
    a.insert(0, true);
    EXPECT_EQ(Text(a.bits()), "100");
}

TEST_F(BitArrayTest, RemoveMovesTheBitsAboveDown) {
    struct Case {
        const char *bits;
        uint64_t where;
        // Selects the overload: false calls Remove(where) and ignores n, true calls Remove(where,
        // count).
        bool range;
        int64_t n;
        const char *expected;
    };
    // Example of a range: "1100110" with 3 and 2 loses positions 3 and 4 ("01"), and "110" and
    // "10" join to "11010". With INT64_MAX the count has to be cut to the bits left above the
    // position, here one, since adding it to the position in signed arithmetic would overflow.
    const Case cases[] = {
        {"101", 1, false, 0, "11"},
        {"101", 3, false, 0, "101"},  // at Count: nothing
        {"101", kNone, false, 0, "101"},
        {"1100110101", 5, true, 100, "11001"},  // runs past the end: up to the end
        {"1100110101", 0, true, 10, ""},
        {"1100110", 3, true, 2, "11010"},
        {"1100110", 2, true, 0, "1100110"},   // zero bits
        {"1100110", 2, true, -3, "1100110"},  // negative: nothing removed
        {"1100110", 7, true, 1, "1100110"},   // at Count: nothing
        {"1100110", 6, true, INT64_MAX, "110011"},
        {"1111111100000000 1", 1, true, 15, "11"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.bits) + " remove at " + std::to_string(c.where) + " n " + std::to_string(c.n));
        BitArrayClient a = Make(c.bits);
        if (c.range) {
            a.remove(c.where, c.n);
        } else {
            a.remove(c.where);
        }
        EXPECT_EQ(Text(a.bits()), c.expected);
    }
}

// A removal does not clear the bits it vacates; GetBytes copies its last byte unmasked,
// so they show, and a later Append brings a whole stale byte back into view.
TEST_F(BitArrayTest, VacatedBitsStayVisibleInTheLastByte) {
    BitArrayClient a = Make("111");
    // The upper two ones move down to positions 0 and 1. Position 2 is now above Count but still
    // holds its 1, so the byte stays 0x07.
    a.remove(0);
    EXPECT_EQ(a.count(), 2u);
    EXPECT_EQ(Hex(a.getBytes().text()), "07");

    BitArrayClient b = BitArrayClient::FromBytes(host(), std::string("\x00\xff", 2), 16);
    // Moving the second byte onto the first leaves the second as it was, 0xff. The append then
    // clears just its bit 0, which gives 0xfe and not 0x00.
    b.remove(0, 8);
    EXPECT_EQ(Hex(b.getBytes().text()), "ff");
    b.append(false);
    EXPECT_EQ(b.count(), 9u);
    EXPECT_EQ(Hex(b.getBytes().text()), "ff fe");
}

TEST_F(BitArrayTest, IndexOfFindsTheLowestMatchAtOrAboveStart) {
    std::string sparse(200, '0');
    // Positions 64 and 127 are the first and last bit of the second 64-bit word, and 128 is the
    // first of the third, so a search has to cross and stop at word edges.
    sparse[64] = sparse[127] = sparse[128] = '1';
    std::string dense(130, '1');
    // The single zero is the last bit, in the short part after two full words. A search for False
    // has to pass 129 ones before it.
    dense[129] = '0';
    struct Case {
        std::string bits;
        uint64_t start;  // kNone: the one-argument form
        bool value;
        uint64_t expected;
    };
    // The row starting at kNone - 1 is the largest start the two-argument form gets here, since
    // kNone itself would select the other form. It must end with no match instead of wrapping
    // round to a low position.
    const Case cases[] = {
        {"", kNone, true, kNone},     {"101", 3, true, kNone},  {"111", 3, true, kNone},
        {"000", 3, false, kNone},     {"0001", kNone, true, 3}, {"0001", kNone, false, 0},
        {"111", kNone, false, kNone}, {"1110", 1, false, 3},    {"0001", kNone - 1, true, kNone},
        {sparse, kNone, true, 64},    {sparse, 65, true, 127},  {sparse, 128, true, 128},
        {sparse, 129, true, kNone},   {sparse, 64, false, 65},  {dense, kNone, false, 129},
        {dense, 129, true, kNone},    {dense, 7, true, 7},      {dense, 63, false, 129},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " value " + std::to_string(c.value) + " in " + c.bits);
        BitArrayClient a = Make(c.bits);
        EXPECT_EQ(c.start == kNone ? a.indexOf(c.value) : a.indexOf(c.start, c.value), c.expected);
    }
}

TEST_F(BitArrayTest, SwapSetAtAndGetAtIgnorePositionsAtOrBeyondCount) {
    BitArrayClient a = Make("10110");
    a.setAt(5, true);
    a.setAt(kNone, true);
    // One position inside the array and one outside must change nothing, whichever comes first;
    // writing just the valid half would lose a bit.
    a.swap(0, 7);
    a.swap(7, 0);
    a.swap(1, 5);
    EXPECT_EQ(a.count(), 5u);
    // Compares whole bytes because the last one comes back unmasked. A stray write to position 5,
    // just above Count, would turn 0x0d into 0x2d, while bits() would not show it.
    EXPECT_EQ(Hex(a.getBytes().text()), "0d");
    EXPECT_FALSE(a.getAt(5));
    EXPECT_FALSE(a.getAt(kNone));
    a.swap(0, 1);
    EXPECT_EQ(Text(a.bits()), "01110");
    a.swap(2, 2);
    a.setAt(4, true);
    a.setAt(1, false);
    EXPECT_EQ(Text(a.bits()), "00111");
}

TEST_F(BitArrayTest, SortPutsZerosFirstAscendingAndOnesFirstDescending) {
    std::string mixed;
    // 150 bits are two full 64-bit words and 22 more, so the sort has to handle both whole words
    // and a partial one. The 70 ones have a partial word too, but no boundary between values.
    for (int i = 0; i < 150; ++i) mixed += (i % 7 == 2 || i % 11 == 0) ? '1' : '0';
    for (const std::string &bits : {std::string(""), std::string("1"), std::string("1010"), std::string("0111000"),
                                    std::string(70, '1'), mixed}) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(bits + (ascending ? " ascending" : " descending"));
            BitArrayClient a = Make(bits);
            a.sort(ascending);
            std::string expected = bits;
            // The characters '0' and '1' order as False and True do, so sorting the text gives the
            // ascending result and reversing it the descending one.
            std::sort(expected.begin(), expected.end());
            if (!ascending) std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(Text(a.bits()), expected);
        }
    }
    BitArrayClient a = Make("1010");
    a.sort(true);
    EXPECT_EQ(Text(a.bits()), "0011");
    a.sort(false);
    EXPECT_EQ(Text(a.bits()), "1100");
    // Bits above Count are not the array's: the sort leaves them alone.
    BitArrayClient b = BitArrayClient::FromBytes(host(), "\xf0", 6);
    // 0xf0 has ones at positions 4 to 7, and with 6 bits used two of them belong to the array.
    // They move to positions 0 and 1, while positions 6 and 7 keep their ones: 0x03 + 0xc0 = 0xc3.
    b.sort(false);
    EXPECT_EQ(Hex(b.getBytes().text()), "c3");
}

// The host passes a Boolean in a 32-bit slot; only its low byte carries the value.
TEST_F(BitArrayTest, BooleanArgumentsAreReadFromTheirLowByte) {
    Host &h = host();
    // The raw entries are called here because the client turns a bool into exactly 0 or 1 and
    // could not pass a value such as 0x100.
    const auto append = h.bind<void(bool)>("BitArray", "Append(value as Boolean)").entry();
    const auto insert = h.bind<void(uint64_t, bool)>("BitArray", "Insert(where as UInt64,value as Boolean)").entry();
    const auto setAt = h.bind<void(uint64_t, bool)>("BitArray", "SetAt(n as UInt64,value as Boolean)").entry();
    const auto indexOf = h.bind<uint64_t(bool)>("BitArray", "IndexOf(value as Boolean) as UInt64").entry();
    const auto indexOfFrom =
        h.bind<uint64_t(uint64_t, bool)>("BitArray", "IndexOf(start as UInt64,value as Boolean) as UInt64").entry();
    const auto sort = h.bind<void(bool)>("BitArray", "Sort(ascending as Boolean)").entry();
    // Stops the test if an entry was not found, as the calls below go straight through these
    // pointers.
    ASSERT_TRUE(append && insert && setAt && indexOf && indexOfFrom && sort);

    BitArrayClient a = Make();
    // The three appends give "010". Inserting False and then True at the front makes "0010" and
    // then "10010".
    append(a.object(), 0x100);       // False
    append(a.object(), 0x101);       // True
    append(a.object(), 0x7FFFFF00);  // False
    insert(a.object(), 0, 0x200);    // False
    insert(a.object(), 0, 0x1FF);    // True
    EXPECT_EQ(Text(a.bits()), "10010");
    setAt(a.object(), 0, 0x100);
    // The low byte is 0x80: a value other than 0 counts as True, not just 1.
    setAt(a.object(), 4, 0x180);
    EXPECT_EQ(Text(a.bits()), "00011");
    EXPECT_EQ(indexOf(a.object(), 0x300), 0u);         // looks for False
    EXPECT_EQ(indexOfFrom(a.object(), 1, 0x301), 3u);  // looks for True
    sort(a.object(), 0x100);                           // descending
    EXPECT_EQ(Text(a.bits()), "11000");
    sort(a.object(), 0xF01);  // ascending
    EXPECT_EQ(Text(a.bits()), "00011");
}

// ---- Byte-string form -------------------------------------------------------------------------

TEST_F(BitArrayTest, BuildsFromBytesAndGivesThemBack) {
    const std::string two("\xa5\x3c", 2);
    struct Case {
        std::string bytes;
        int64_t used;
        uint64_t count;
        std::string back;  // GetBytes afterwards
    };
    // "used" is a limit on the bits taken, cut to the range from 0 to 8 times the byte count: 100
    // on two bytes gives 16, and a negative number gives 0.
    const Case cases[] = {
        {two, 12, 12, two},   // the last byte's upper bits come back as they were
        {two, 100, 16, two},  // more than the bytes hold: all of them
        {two, 16, 16, two},      {two, 8, 8, "\xa5"},
        {two, 1, 1, "\xa5"},     {two, 0, 0, ""},
        {two, -5, 0, ""},  // negative: no bits
        {two, INT64_MIN, 0, ""}, {std::string("\0\x80\0", 3), 23, 23, std::string("\0\x80\0", 3)},
        {"", 5, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Hex(c.bytes) + " used " + std::to_string(c.used));
        BitArrayClient a = BitArrayClient::FromBytes(host(), c.bytes, c.used);
        EXPECT_EQ(a.count(), c.count);
        // The buffer is sized by the whole byte string plus 10, however few bits are used: two
        // bytes give 12 even when the count is 0.
        EXPECT_EQ(a.data().capacity, c.bytes.size() + 10);
        for (uint64_t p = 0; p < c.count; ++p) {
            EXPECT_EQ(a.getAt(p), ((static_cast<unsigned char>(c.bytes[p / 8]) >> (p % 8)) & 1) != 0) << p;
        }
        Str back = a.getBytes();
        // Whole bytes come back, so a single used bit of 0xa5 still returns 0xa5 and not 0x01.
        EXPECT_EQ(Hex(back.text()), Hex(c.back));
        // Rebuilding from GetBytes with Count as the used bits gives the same array.
        BitArrayClient again = BitArrayClient::FromString(host(), back, static_cast<int64_t>(a.count()));
        // Both views are compared: bits() covers the positions below Count, and the bytes also
        // cover the unused bits above it.
        EXPECT_EQ(again.bits(), a.bits());
        EXPECT_EQ(Hex(again.getBytes().text()), Hex(c.back));
    }
}

TEST_F(BitArrayTest, NilBytesLeaveTheArrayEmptyWithoutAskingTheHost) {
    BitArrayClient a = BitArrayClient::FromString(host(), nullptr, 10);
    EXPECT_EQ(a.count(), 0u);
    // The 100 bytes are those a new array starts with; a buffer sized from a string would be its
    // length plus 10.
    EXPECT_EQ(a.data().capacity, 100u);
    EXPECT_EQ(host().callCount("LenB"), 0u);
    EXPECT_EQ(host().callCount("StringGetCString"), 0u);
    a.append(true);
    EXPECT_EQ(Hex(a.getBytes().text()), "01");
}

TEST_F(BitArrayTest, StringServicesAreFoundOnFirstUseAndKept) {
    auto asked = [&](const std::string &name) {
        int n = 0;
        // Adds 1 for each lookup whose name equals the given one exactly, so repeated lookups by
        // the module are counted and not just noticed.
        for (const std::string &l : host().lookupsOf("QnBitVector")) n += l == name;
        return n;
    };
    const std::string lenB = "LenB( s as string ) as integer";
    // Nothing is looked up when the module loads, so a host without these services can still load
    // it and use the rest of the class.
    EXPECT_EQ(asked(lenB), 0);
    EXPECT_EQ(asked("StringGetCString"), 0);
    Str s = host().str("ab");
    BitArrayClient a = BitArrayClient::FromString(host(), s, 16);
    BitArrayClient b = BitArrayClient::FromString(host(), s, 3);
    // Two constructions, one lookup of each service but two calls of each: the entry found the
    // first time is used again.
    EXPECT_EQ(asked(lenB), 1);
    EXPECT_EQ(asked("StringGetCString"), 1);
    EXPECT_EQ(host().callCount("LenB"), 2u);
    EXPECT_EQ(host().callCount("StringGetCString"), 2u);
    // One reference, the test's own, is left after both constructions, so neither array keeps hold
    // of the string.
    EXPECT_EQ(host().refs(s.get()), 1);  // the string stays the caller's
    EXPECT_EQ(a.getBytes().text(), "ab");
    EXPECT_EQ(b.count(), 3u);
}

TEST_F(BitArrayTest, WithoutTheStringServicesTheByteConstructorLeavesTheArrayEmpty) {
    // Each service is withheld in turn while the other is present, since having one of them is not
    // enough to read the bytes.
    for (const char *missing : {"LenB( s as string ) as integer", "StringGetCString"}) {
        SCOPED_TRACE(missing);
        HostOptions options;
        options.withheld = {missing};
        Host &h = MakeHost({"QnBitVector"}, options);
        BitArrayClient a = BitArrayClient::FromBytes(h, "abc", 24);
        EXPECT_EQ(a.count(), 0u);
        // Still the starting buffer, not the 3 + 10 bytes this string would have received.
        EXPECT_EQ(a.data().capacity, 100u);
        a.append(true);
        EXPECT_EQ(Hex(a.getBytes().text()), "01");
    }
}

TEST_F(BitArrayTest, WithoutBuildStringGetBytesReturnsNilAndTheBitsStay) {
    HostOptions options;
    options.withheld = {"REALBuildString"};
    Host &h = MakeHost({"QnBitVector"}, options);
    BitArrayClient a = BitArrayClient::Make(h);
    a.append(true);
    a.append(false);
    // Nil here means the host string could not be built, not that the array is empty; Count and
    // the bits are checked next to tell the two apart.
    EXPECT_TRUE(a.getBytes().isNil());
    EXPECT_EQ(a.count(), 2u);
    EXPECT_TRUE(a.item(0));
}

// ---- Resize and buffer sizes ---------------------------------------------------------------

TEST_F(BitArrayTest, BitsThatResizeBringsInReadFalse) {
    BitArrayClient a = BitArrayClient::FromBytes(host(), "\xff\xff", 4);
    // Positions 4 to 15 hold ones left over from the string. Growing has to clear them as it
    // brings them in, or they would appear as array bits.
    a.resize(16);
    EXPECT_EQ(Text(a.bits()), "1111000000000000");
    EXPECT_EQ(Hex(a.getBytes().text()), "0f 00");

    BitArrayClient b = Make("1111 1111 11");
    b.resize(2);
    EXPECT_EQ(Hex(b.getBytes().text()), "ff");  // the bits above Count are left as they were
    // Growing from 2 to 5 clears positions 2, 3 and 4 and nothing above: 0xff less 0x1c is 0xe3.
    // The later growth to 12 clears positions 5 to 11 and leaves 0x03 and 0x00.
    b.redim(5);
    EXPECT_EQ(Text(b.bits()), "11000");
    EXPECT_EQ(Hex(b.getBytes().text()), "e3");  // bits 5..7 above Count still unmasked
    b.resize(12);
    EXPECT_EQ(Text(b.bits()), "110000000000");
    EXPECT_EQ(Hex(b.getBytes().text()), "03 00");
}

TEST_F(BitArrayTest, BufferSizesFollowTheStorageTable) {
    struct Step {
        const char *what;
        uint64_t arg;
        // Expected values after the step. The steps run on one array, so each row depends on the
        // rows before it and their order matters.
        uint64_t count, capacity;
    };
    // From a new array (100 bytes).
    const Step steps[] = {
        {"resize", 800, 800, 100},                              // fits: no growth
        {"resize", 801, 801, 200},                              // (801 div 8) + 100
        {"resize", 2000, 2000, 350}, {"resize", 10, 10, 350},   // never shrinks
        {"resize", 2800, 2800, 350}, {"append", 1, 2801, 450},  // Append: old size + 100
        {"remove", 0, 2800, 450},    {"resize", 3601, 3601, 550}, {"insert", 0, 3602, 550},
    };
    BitArrayClient a = Make();
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.what) + " " + std::to_string(s.arg));
        if (std::string(s.what) == "resize") a.resize(s.arg);
        if (std::string(s.what) == "append") a.append(true);
        // Removing one bit from 2801 leaves the size at 450, since that already exceeds 2800 / 8 +
        // 100. The resize to 3601 is one bit past 450 bytes and gives 450 + 100 = 550.
        if (std::string(s.what) == "remove") a.remove(s.arg);
        if (std::string(s.what) == "insert") a.insert(s.arg, true);
        EXPECT_EQ(a.count(), s.count);
        EXPECT_EQ(a.data().capacity, s.capacity);
    }
    // A removal from an array built from bytes keeps (count div 8) + 100 bytes of room.
    struct Removal {
        const char *what;
        uint64_t where;
        int64_t n;
        uint64_t count, capacity;
    };
    // The size follows the count after the removal: 15 bits give 1 + 100 = 101, where the old 16
    // would give 102. A range of zero or fewer bits below Count still makes the buffer grow, while
    // a position at Count returns before that and leaves 12.
    const Removal removals[] = {
        {"one", 0, 0, 15, 101},    {"range", 3, 2, 14, 101}, {"range", 3, 0, 16, 102},
        {"range", 9, -1, 16, 102}, {"resize", 9, 0, 9, 101}, {"range", 16, 1, 16, 12},  // at Count: nothing
    };
    for (const Removal &r : removals) {
        SCOPED_TRACE(std::string(r.what) + " " + std::to_string(r.where) + " " + std::to_string(r.n));
        BitArrayClient b = BitArrayClient::FromBytes(host(), "\x12\x34", 16);
        ASSERT_EQ(b.data().capacity, 12u);
        if (std::string(r.what) == "one") b.remove(r.where);
        if (std::string(r.what) == "range") b.remove(r.where, r.n);
        if (std::string(r.what) == "resize") b.resize(r.where);
        EXPECT_EQ(b.count(), r.count);
        const uint64_t capacity = b.data().capacity;
        EXPECT_EQ(capacity, r.capacity);
        // The first two bytes held the string, so the zero check starts after them and runs to the
        // end of the enlarged buffer.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data().data) + 2, capacity - 2),
                  std::string(capacity - 2, '\0'));
    }
}

// ---- Failures ------------------------------------------------------------------------------

TEST_F(BitArrayTest, ABufferThatCannotGrowLeavesTheArrayAsItWas) {
    std::string eight(800, '0');
    // Ones at both ends of the full buffer make a partial shift or a lost last byte visible in the
    // comparison with the earlier bytes.
    eight[799] = eight[0] = '1';
    struct Case {
        const char *what;
        std::string initial;  // appended bits, or "bytes:" and the string (16 bits used)
        const char *op;
        uint64_t arg;
    };
    // Each row needs a larger buffer than the array has: 800 bits fill 100 bytes, and arrays made
    // from two bytes have 12 where a removal wants about 100. Without that the failing allocation
    // would not be reached.
    const Case cases[] = {
        {"append at 800 bits", eight, "append", 0},
        {"insert at 800 bits", eight, "insert", 0},
        {"insert past the end at 800 bits", eight, "insert", 900},
        {"resize beyond 100 bytes", "1", "resize", 801},
        {"redim beyond 100 bytes", "1", "redim", 5000},
        {"remove needing room", "bytes:\x12\x34", "remove", 0},
        {"range remove needing room", "bytes:\x12\x34", "range", 4},
        {"resize down needing room", "bytes:\x12\x34", "resize", 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Host &h = host();
        // A search from the right limited to offset 0 can match just at the start, so this tests
        // for the prefix.
        const bool fromBytes = c.initial.rfind("bytes:", 0) == 0;
        BitArrayClient a = fromBytes ? BitArrayClient::FromBytes(h, c.initial.substr(6), 16) : Make(c.initial);
        const std::string before = a.getBytes().text();
        const uint64_t count = a.count(), capacity = a.data().capacity;
        // Run twice on the same array, first with allocation failing and then with it working, so
        // the second pass also shows that the failure left nothing half done.
        auto run = [&] {
            const std::string op = c.op;
            if (op == "append") a.append(true);
            if (op == "insert") a.insert(c.arg, true);
            if (op == "resize") a.resize(c.arg);
            if (op == "redim") a.redim(c.arg);
            if (op == "remove") a.remove(c.arg);
            if (op == "range") a.remove(c.arg, 3);
        };
        // 0 makes the very next allocation fail, and -1 turns the failing off again. The gate
        // encloses just the operation, so the checks around it run with memory available.
        h.failAllocationsAfter(0);
        run();
        h.failAllocationsAfter(-1);
        EXPECT_EQ(a.count(), count);
        EXPECT_EQ(a.data().capacity, capacity);
        EXPECT_EQ(Hex(a.getBytes().text()), Hex(before));
        run();  // and with memory it works
        // Proves the row does real work: had the operation been a no-op, the first pass would have
        // succeeded without testing anything.
        EXPECT_NE(a.count(), count);
        EXPECT_GT(a.data().capacity, capacity);
    }
}

TEST_F(BitArrayTest, FailedAllocationsInTheConstructorsLeaveAWorkingEmptyArray) {
    Host &h = host();
    h.failAllocationsAfter(0);  // not even the first buffer
    BitArrayClient a = Make();
    h.failAllocationsAfter(-1);
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.data().capacity, 0u);
    EXPECT_TRUE(a.getBytes().isNil());
    EXPECT_EQ(a.indexOf(false), kNone);
    // With no buffer at all, sorting and removing have nothing to touch and must not reach through
    // the null pointer. The append after them obtains the first 100 bytes.
    a.sort(true);
    a.remove(0, 5);
    a.append(true);
    a.insert(0, false);
    EXPECT_EQ(a.data().capacity, 100u);
    EXPECT_EQ(Text(a.bits()), "01");

    h.failAllocationsAfter(1);  // the class constructor's buffer, not the string's
    // One allocation is allowed and goes to the starting buffer, so the one for the three bytes
    // fails. The array stays empty and keeps its 100 bytes.
    BitArrayClient b = BitArrayClient::FromBytes(h, "xyz", 24);
    h.failAllocationsAfter(-1);
    EXPECT_EQ(b.count(), 0u);
    EXPECT_EQ(b.data().capacity, 100u);
}

// ---- Beyond 32 bits ------------------------------------------------------------------------

TEST_F(BitArrayTest, PositionsAndCountsUseAll64Bits) {
#if QN_THREAD_SANITIZER
    // ThreadSanitizer watches every word of the 512 MiB buffer below: minutes of one thread's
    // work in which no race can be, while `make test` runs it in seconds.
    GTEST_SKIP() << "a 512 MiB single-threaded walk, left to the AddressSanitizer build";
#endif
    // Cut to 32 bits this would be 16, so a count or position truncated anywhere gives a small,
    // clearly wrong number.
    const uint64_t big = (uint64_t{1} << 32) + 16;
    BitArrayClient a = Make("1");
    a.resize(kNone);  // no buffer holds that: refused
    EXPECT_EQ(a.count(), 1u);
    a.resize(uint64_t{1} << 63);
    EXPECT_EQ(a.count(), 1u);
    // Emptying the array first makes a refused resize below leave Count at 0, which is how the
    // skip tells a refusal from a wrong count.
    a.remove(0, INT64_MAX);
    EXPECT_EQ(a.count(), 0u);

    a.resize(big);
    if (a.count() != big) {
        EXPECT_EQ(a.count(), 0u);  // a process that cannot hold 512 MiB refuses the resize cleanly
        GTEST_SKIP() << "no 512 MiB buffer here";
    }
    EXPECT_EQ(a.data().capacity, big / 8 + 100);
    // This position is 2^32 + 3. Truncated to 32 bits it would be 3, and the first search for True
    // below would find it there.
    a.setAt(big - 13, true);
    a.setAt(big - 1, true);
    a.setAt(big, true);  // at Count: ignored
    EXPECT_TRUE(a.getAt(big - 13));
    EXPECT_FALSE(a.getAt(big));
    EXPECT_EQ(a.indexOf(true), big - 13);
    EXPECT_EQ(a.indexOf(big - 12, true), big - 1);
    EXPECT_EQ(a.indexOf(big - 12, false), big - 12);
    // Position 5 holds False and the high one True, so they trade places across the 32-bit line
    // and the lowest 1 is now at 5.
    a.swap(5, big - 13);
    EXPECT_EQ(a.indexOf(true), 5u);
    a.insert(0, true);  // one more bit, every bit above moves
    EXPECT_EQ(a.count(), big + 1);
    // The ones are now at 0, 6 and big: the inserted bit, the one moved up from 5 and the one
    // moved up from big - 1. The search starts at 7 to pass the first two.
    EXPECT_EQ(a.indexOf(7, true), big);
    a.sort(false);
    // Three ones come first in descending order, so the first False is at 3. Ascending, they take
    // the last three of big + 1 positions, from big - 2 to big.
    EXPECT_EQ(a.indexOf(false), 3u);
    EXPECT_TRUE(a.getAt(2));
    a.sort(true);
    EXPECT_EQ(a.indexOf(true), big - 2);
    // Leaves big + 1 - (big - 15) = 16 bits. The ones at big - 2 to big move down to 13, 14 and
    // 15, the top three bits of the second byte: 0xe0.
    a.remove(0, static_cast<int64_t>(big - 15));
    EXPECT_EQ(a.count(), 16u);
    EXPECT_EQ(Hex(a.getBytes().text()), "00 e0");
}

TEST_F(BitArrayTest, GetBytesRefusesWhatAHostStringCannotHold) {
#if QN_THREAD_SANITIZER
    // ThreadSanitizer's shadow of a 2 GiB buffer came to 11 GB of memory: one thread, no race.
    GTEST_SKIP() << "a 2 GiB single-threaded buffer, left to the AddressSanitizer build";
#endif
    // 8 * 2^31 is 2^34 bits. The multiplication is done in 64 bits, since the result does not fit
    // in 32.
    const uint64_t bits = uint64_t{8} << 31;  // 2^31 bytes, one more than a host string holds
    BitArrayClient a = Make();
    a.resize(bits);
    if (a.count() != bits) {
        EXPECT_EQ(a.count(), 0u);  // a process that cannot hold 2 GiB refuses the resize cleanly
        GTEST_SKIP() << "no 2 GiB buffer here";
    }
    // The array itself is valid at this size; just the conversion to a string is refused.
    EXPECT_TRUE(a.getBytes().isNil());
    // One byte less, 2^31 - 1. The resize is checked by Count alone, without building a string of
    // that length.
    a.resize(bits - 8);
    EXPECT_EQ(a.count(), bits - 8);
}

}  // namespace
}  // namespace qntest
