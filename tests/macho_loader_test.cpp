// The emulator's Mach-O loader against damaged copies of a real bundle: each damage is refused
// in one line naming what is wrong, before anything of the file is mapped or run. Runs when
// the build's modules are the macOS bundles (make macos); skipped otherwise.
#include "host_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace qntest {
namespace {

using ::testing::HasSubstr;

#if defined(__x86_64__)
// Takes the built QnProbe bundle, changes a few bytes in a copy and checks that the loader refuses
// the copy for the right reason. SetUp reads the file once and finds the slice whose CPU type
// equals this constant; the tests damage copies at offsets counted from that slice or its table
// entry, and ExpectRefused writes each copy to disk and loads it into a new host. The outer
// universal header is big-endian and the slice little-endian, hence the two kinds of writer.
constexpr uint32_t kThisCpu = 0x01000007;
#elif defined(__aarch64__)
constexpr uint32_t kThisCpu = 0x0100000C;
#else
constexpr uint32_t kThisCpu = 0;
#endif

// Shifts in one byte at a time, highest first: 00 00 00 02 gives 2. Reading through at() throws
// when the file is too short, so a truncated header cannot be read past its end.
uint32_t Be32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(b.at(at + k));
    return v;
}

// Overwrites four bytes in place and never lengthens the string, so at + 3 must lie inside it.
void PutBe32(std::string *b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) (*b)[at + k] = static_cast<char>(v >> (24 - 8 * k));
}

// Lowest byte first, as fields inside the slice are stored: 0xFEEDFACE becomes CE FA ED FE.
void PutLe32(std::string *b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) (*b)[at + k] = static_cast<char>(v >> (8 * k));
}

// Every occurrence of `from` inside [begin, end) replaced by `to` (of the same length).
void ReplaceAll(std::string *b, size_t begin, size_t end, const std::string &from, const std::string &to) {
    // Only the start of a match is held against `end`. Equal lengths matter because every offset
    // in the file has to stay true after the change.
    for (size_t at = b->find(from, begin); at != std::string::npos && at < end; at = b->find(from, at + 1)) {
        b->replace(at, to.size(), to);
    }
}

class MachOLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ModulesAreMacOSBundles()) GTEST_SKIP() << "the build's modules are not Mach-O (make macos runs this)";
        std::ifstream in(Host::BuildModuleDir() + "/" + Host::ModuleFileName("QnProbe"), std::ios::binary);
        whole_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(Be32(whole_, 0), 0xCAFEBABEu) << "a universal file";
        // The slice count is at offset 4 and the 20-byte entries start at 8, so entry 1 is at 28.
        // Within an entry the CPU type comes first, the slice's offset is at +8 and its size at
        // +12.
        for (uint32_t i = 0; i < Be32(whole_, 4); ++i) {
            if (Be32(whole_, 8 + 20 * i) == kThisCpu) {
                arch_ = 8 + 20 * i;
                slice_ = Be32(whole_, arch_ + 8);
                sliceSize_ = Be32(whole_, arch_ + 12);
            }
        }
        // Entries start at 8, so 0 can stand for no match.
        ASSERT_NE(arch_, 0u) << "no slice for this machine";
        path_ = ::testing::TempDir() + "qn_damaged_macho" + Host::ModuleFileName("");
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Loading `bytes` fails with one line that says `message`.
    void ExpectRefused(const std::string &bytes, const std::string &message) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before load opens the file.
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A new host for each attempt, so the empty module list checked below speaks for this load
        // alone.
        Host h(kVersionCurrent);
        std::string error;
        EXPECT_FALSE(h.load(path_, &error));
        EXPECT_THAT(error, HasSubstr(message));
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(h.modules().empty());
    }

    // whole_ stays undamaged, as the tests change copies. arch_ is the offset of the slice's entry
    // in the outer table, slice_ the offset of the slice itself.
    std::string whole_, path_;
    size_t arch_ = 0, slice_ = 0, sliceSize_ = 0;
};

TEST_F(MachOLoaderTest, DamagedHeadersAreRefusedWithTheReason) {
    struct Damage {
        const char *what;
        // A plain function pointer, which the lambdas convert to because they capture nothing;
        // both offsets are passed in instead.
        void (*apply)(std::string *b, size_t arch, size_t slice);
        const char *message;
    };
    // Offsets from `slice` follow the 64-bit Mach-O header: file type at 12, total size of the
    // load commands at 20. That header is 32 bytes long, so the first load command has its type at
    // 32 and its size at 36.
    const Damage damages[] = {
        {"our slice's size past the end",
         [](std::string *b, size_t arch, size_t) { PutBe32(b, arch + 12, 0x7FFFFFF0); },
         "lies past the end of the file"},
        {"our slice's CPU type", [](std::string *b, size_t arch, size_t) { PutBe32(b, arch, 0x01000012); },
         "built for another machine (its slices:"},
        {"a 32-bit magic", [](std::string *b, size_t, size_t slice) { PutLe32(b, slice, 0xFEEDFACE); },
         "a 32-bit Mach-O file"},
        {"the other byte order", [](std::string *b, size_t, size_t slice) { PutLe32(b, slice, 0xCFFAEDFE); },
         "another byte order"},
        {"an executable", [](std::string *b, size_t, size_t slice) { PutLe32(b, slice + 12, 2); }, "not a bundle"},
        {"load commands past the end", [](std::string *b, size_t, size_t slice) { PutLe32(b, slice + 20, 0x7FFFFFF0); },
         "load commands lie outside the file"},
        {"a load command of odd size", [](std::string *b, size_t, size_t slice) { PutLe32(b, slice + 36, 3); },
         "a load command is damaged"},
        {"chained fixups", [](std::string *b, size_t, size_t slice) { PutLe32(b, slice + 32, 0x80000034); },
         "chained fixups"},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        // A fresh copy for each row, so one damage cannot hide behind an earlier one.
        std::string damaged = whole_;
        d.apply(&damaged, arch_, slice_);
        // The general refusal and the specific reason must both appear, so a file refused for some
        // other cause fails the second check.
        ExpectRefused(damaged, "is not a loadable module");
        ExpectRefused(damaged, d.message);
    }
}

// Imports are bound only from the allow-list, and the entry must be there by name.
TEST_F(MachOLoaderTest, UnknownImportsAndAMissingEntryAreRefused) {
    std::string renamedImport = whole_;
    // The length 6 takes in the terminating zero, so a longer name that merely begins with _free
    // is left alone. Without it the string would end before that zero.
    ReplaceAll(&renamedImport, slice_, slice_ + sliceSize_, std::string("_free\0", 6), std::string("_frex\0", 6));
    ExpectRefused(renamedImport, "it imports '_frex', which the emulator does not provide");

    std::string renamedEntry = whole_;
    // One letter changes and the length stays the same, so the symbol remains in place under a
    // name the loader does not look for.
    ReplaceAll(&renamedEntry, slice_, slice_ + sliceSize_, "REALPluginMain", "REALPluginMaim");
    ExpectRefused(renamedEntry, "no entry point REALPluginMain");

    // The undamaged file loads, and says what it is.
    Host h(kVersionCurrent);
    std::string error;
    // This is the control: without it, a loader that refused everything would pass the checks
    // above.
    EXPECT_TRUE(h.loadModule("QnProbe", &error)) << error;
    EXPECT_THAT(h.modules().at(0).format, HasSubstr("Mach-O bundle"));
}

}  // namespace
}  // namespace qntest
