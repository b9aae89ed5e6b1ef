// Plug-in packages through qnhost inspect: the binary of the running platform is loaded
// from a zip or a folder; a package with the wrong layout or hostile contents is refused in
// one line and nothing of it is written outside qnhost's temporary folder.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/package.h"
#include "host/platform.h"
#include "run_qnhost.h"
#include "tools/zip.h"

namespace {

namespace fs = std::filesystem;
using qntest::RunQnhost;
using qntest::ShellQuoted;
using ::testing::HasSubstr;

// A file that cannot be opened reads as an empty string, because the iterator of an unopened
// stream is at its end at once. Binary mode keeps Windows from translating line ends inside a
// module.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test starts qnhost on it. Truncation matters because the tests write case after case to the same
// name: a shorter package must not keep the tail of a longer one.
void WriteAll(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ModuleBytes(const std::string &name) {
    return ReadAll(qnhost::Host::BuildModuleDir() + "/" + qnhost::Host::ModuleFileName(name));
}

// `<Name>/Build Resources/<platform>/<Name><ext>` for each platform, with this build's module
// in every one of them (only the running platform's is loaded).
std::string Package(const std::string &name, const std::vector<std::string> &platforms) {
    qnzip::Writer zip(1766016000);
    zip.addFolder(name);
    zip.addFolder(name + "/Build Resources");
    const std::string bytes = ModuleBytes(name);
    for (const std::string &p : platforms) {
        zip.addFolder(name + "/Build Resources/" + p);
        // ModuleExtension() takes no platform, so the file has the same extension in each folder,
        // the Windows one included. Only the folder name tells the binaries apart.
        zip.addFile(name + "/Build Resources/" + p + "/" + name + qnhost::ModuleExtension(), bytes);
    }
    return zip.finish();
}

// One stored or deflated entry written field by field, for archives no writer would make.
struct RawEntry {
    // The data is copied into the archive as it stands: plain bytes for method 0, a finished
    // deflate stream for method 8. The checksum is written as given and never computed here, so a
    // case that should pass the checksum has to supply the right one.
    std::string name, data;
    uint16_t method;
    uint32_t size, crc;  // a stored entry's size is that of its data
};

// Builds the three parts of a zip: local headers with their data, the central directory, and the
// end record. Names go in unchecked, which is what lets a test store a path with `..`, a drive or
// a backslash.
std::string RawZip(const std::vector<RawEntry> &entries) {
    auto put = [](std::string &s, uint32_t v, int bytes) {
        // Zip numbers are little-endian, so the low byte goes first: 0x04034b50 becomes 50 4B 03
        // 04, the "PK" mark of a local header.
        for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string body, directory;
    for (const RawEntry &e : entries) {
        // Taken before the local header is appended, since the directory record must point at the
        // header's first byte. The first entry gets 0; the second gets 30 plus the lengths of the
        // first one's name and data.
        const uint32_t offset = static_cast<uint32_t>(body.size());
        // These 26 bytes have the same order in the local header and in the directory record:
        // version, flags, method, time and date, checksum, packed size, unpacked size, name
        // length, extra length. Writing both from one place keeps the two copies in agreement.
        auto fields = [&](std::string &s) {
            put(s, 20, 2), put(s, 0, 2), put(s, e.method, 2), put(s, 0, 4), put(s, e.crc, 4);
            const uint32_t packed = static_cast<uint32_t>(e.data.size());
            // The packed size is the real one. The unpacked size is the entry's own claim unless
            // the data is stored, so a deflated entry can state 4096 and unpack to far more.
            put(s, packed, 4), put(s, e.method == 0 ? packed : e.size, 4);
            put(s, static_cast<uint32_t>(e.name.size()), 2), put(s, 0, 2);
        };
        put(body, 0x04034b50, 4), fields(body), body += e.name + e.data;
        // The directory record wraps the shared fields: a second version number before them, then
        // comment length, disk number, attributes and the offset after them, 46 bytes before the
        // name.
        put(directory, 0x02014b50, 4), put(directory, 20, 2), fields(directory);
        put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 4);
        put(directory, offset, 4), directory += e.name;
    }
    std::string out = body + directory;
    // The end record gives the entry count twice, for this disk and in total, then the directory's
    // size and its offset. That offset is body.size() because the directory follows the body
    // directly.
    put(out, 0x06054b50, 4), put(out, 0, 4);
    put(out, static_cast<uint32_t>(entries.size()), 2), put(out, static_cast<uint32_t>(entries.size()), 2);
    put(out, static_cast<uint32_t>(directory.size()), 4), put(out, static_cast<uint32_t>(body.size()), 4);
    put(out, 0, 2);
    return out;
}

// A deflate stream (one fixed-Huffman block) of `runs` * 258 + 1 zero bytes: a zero literal,
// then copies of 258 bytes from one back, each ten bits long.
std::string ZeroBomb(uint32_t runs) {
    std::string out;
    uint32_t buffer = 0;
    int count = 0;
    auto bits = [&](uint32_t v, int n) {  // least significant bit first
        // Fewer than 8 bits are left over from the call before and no call adds more than 8, so
        // the shift stays well inside 32 bits.
        buffer |= v << count;
        count += n;
        while (count >= 8) {
            out += static_cast<char>(buffer & 0xFF);
            buffer >>= 8;
            count -= 8;
        }
    };
    auto code = [&](uint32_t c, int n) {  // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i) bits((c >> i) & 1, 1);
    };
    bits(1, 1), bits(1, 2);                                         // the last block, fixed codes
    // A copy from distance 1 repeats the byte before it, so one byte has to exist before the first
    // copy.
    code(0x30, 8);                                                  // literal 0
    // In the fixed table 0xC5 is symbol 285, length 258 with no extra bits, and five zero bits are
    // distance 1. One copy therefore costs 8 + 5 = 13 bits.
    for (uint32_t r = 0; r < runs; ++r) code(0xC5, 8), code(0, 5);  // length 258, distance 1
    code(0, 7);                                                     // end of block
    // Pushes out a last partial byte. With 1 to 7 bits waiting, seven more complete it; with none
    // waiting, the seven zeros stay in the buffer and are dropped.
    bits(0, 7);
    return out;
}

class Packages : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests count what lies in this folder, so files of an earlier run would make them
        // fail.
        work_ = qntest::FreshDir("packages");
        temp_ = qntest::FreshDir("packages-temp");
    }
    std::string write(const std::string &file, const std::string &bytes) {
        WriteAll(work_ + "/" + file, bytes);
        return work_ + "/" + file;
    }
    std::string work_, temp_;
};

TEST_F(Packages, TheRunningPlatformsBinaryIsLoadedFromAZipOrAFolder) {
    const std::string here = qnhost::RunningPlatformFolder();
    const std::string zip = write("QnObjectArray.xojo_plugin", Package("QnObjectArray", {"Windows", here}));
    // The same layout as a plain folder.
    const std::string folder = work_ + "/folder/QnStringArray.xojo_plugin";
    const std::string binaries = folder + "/QnStringArray/Build Resources/" + here;
    fs::create_directories(binaries);
    WriteAll(binaries + "/QnStringArray" + qnhost::ModuleExtension(), ModuleBytes("QnStringArray"));
    qntest::QnhostRun run = RunQnhost("inspect QnInterfaces " + ShellQuoted(zip) + " " + ShellQuoted(folder), temp_);
    EXPECT_TRUE(run.exited && run.status == 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("module QnObjectArray (plug-in version 11)"));
    EXPECT_THAT(run.output, HasSubstr("module QnStringArray (plug-in version 11)"));
    // The three are QnInterfaces, the zip and the folder package.
    EXPECT_THAT(run.output, HasSubstr("\n3 module(s), 0 problem(s)\n"));
    EXPECT_TRUE(qntest::IsEmptyDir(temp_));
    // A folder of packages is every package in it.
    run = RunQnhost("inspect QnInterfaces " + ShellQuoted(work_), temp_);
    // The zip lies directly in work_, while the QnStringArray package is one level down in
    // `folder`. The 2 is thus QnInterfaces and one package: the nested one is not picked up.
    EXPECT_THAT(run.output, HasSubstr("\n2 module(s), 0 problem(s)\n")) << run.output;
}

TEST_F(Packages, AWrongLayoutIsRefusedInOneLine) {
    const std::string here = qnhost::RunningPlatformFolder();
    // Must differ from the running platform, so that the package is well formed and merely lacks a
    // binary for it.
    const std::string other = here == "Windows" ? "Linux arm64" : "Windows";
    struct Case {
        std::string what, bytes, reason;
    };
    const Case cases[] = {
        {"no binary for this platform", Package("QnObjectArray", {other}),
         "it holds no binary for " + here + " (it holds: " + other + ")"},
        {"a platform folder renamed", Package("QnObjectArray", {here + "_old"}),
         "'QnObjectArray/Build Resources/" + here + "_old' is not a platform folder the host reads"},
        {"no Build Resources folder",
         RawZip({{"QnObjectArray/" + here + "/QnObjectArray.so", "x", 0, 1, qnzip::Crc32("x", 1)}}),
         "is not part of the host's layout"},
        {"two folders", RawZip({{"A/Build Resources/", "", 0, 0, 0}, {"B/Build Resources/", "", 0, 0, 0}}),
         "it holds two folders, 'A' and 'B'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string package = write("Layout.xojo_plugin", c.bytes);
        qntest::QnhostRun run = RunQnhost("inspect QnInterfaces " + ShellQuoted(package), temp_);
        // An exit with status 1 is a refusal; a crash would fail the first half of the condition.
        EXPECT_TRUE(run.exited && run.status == 1) << run.output;
        const std::string line = "qnhost: '" + package + "' is not a package the host can load: ";
        const size_t at = run.output.find(line);
        ASSERT_NE(at, std::string::npos) << run.output;
        // Cutting the output at the line's end makes sure the reason stands on the refusal line
        // itself and not somewhere later in the report.
        EXPECT_THAT(run.output.substr(at, run.output.find('\n', at) - at), HasSubstr(c.reason));
        // The search starts one past the refusal, so it finds only a second message.
        EXPECT_EQ(run.output.find("qnhost:", at + 1), std::string::npos) << "one line";
        // QnInterfaces is the one module: a refused package does not stop the others from being
        // inspected.
        EXPECT_THAT(run.output, HasSubstr("\n1 module(s), 1 problem(s)\n"));
        EXPECT_TRUE(qntest::IsEmptyDir(temp_));
    }
}

TEST_F(Packages, HostilePackagesAreRefusedAndWriteNothing) {
    const std::string here = qnhost::RunningPlatformFolder();
    // The exact path at which a valid package QnX would hold its binary, so the zip bombs are
    // refused for their contents and not for their layout.
    const std::string binary = "QnX/Build Resources/" + here + "/QnX" + qnhost::ModuleExtension();
    const std::string module = ModuleBytes("QnObjectArray");
    // The path cases carry a real module with its right checksum, which leaves the name as the
    // thing to refuse.
    const uint32_t moduleCrc = qnzip::Crc32(module.data(), module.size());
    const std::string bomb = ZeroBomb(40000);  // about 10 MB of zeros from 50 KB
    const std::string real = Package("QnObjectArray", {here});
    struct Case {
        std::string what, bytes, reason;
    };
    // The first bomb claims 1 GiB and must fall to the limit on a whole package, though its stream
    // yields 40000 * 258 + 1 = 10,320,001 bytes. The second claims 4096, so unpacking itself has
    // to notice the excess. The cut archive has lost its end, where a zip keeps the end record.
    const Case cases[] = {
        {"a path with ..", RawZip({{"QnX/Build Resources/../../../escaped.so", module, 0, 0, moduleCrc}}),
         "leads outside its folder"},
        {"an absolute path", RawZip({{"/tmp/escaped.so", module, 0, 0, moduleCrc}}), "is an absolute path"},
        {"a drive", RawZip({{"C:/escaped.dll", module, 0, 0, moduleCrc}}), "names a drive"},
        {"a backslash", RawZip({{"QnX\\..\\escaped.so", module, 0, 0, moduleCrc}}), "uses a backslash"},
        {"a file named like a platform folder", RawZip({{"QnX/Build Resources/" + here, module, 0, 0, moduleCrc}}),
         "is a file where a platform folder belongs"},
        {"a file where the platform folder of another entry is",
         RawZip({{"QnX/Build Resources/" + here, "x", 0, 1, qnzip::Crc32("x", 1)}, {binary, module, 0, 0, moduleCrc}}),
         "is a file where a folder belongs"},
        {"a zip bomb stating its size", RawZip({{binary, bomb, 8, 1u << 30, 0}}),
         "unpacks to more than a package may hold"},
        {"a zip bomb hiding its size", RawZip({{binary, bomb, 8, 4096, 0}}), "unpacks to more than its stated size"},
        {"a cut archive", real.substr(0, real.size() * 2 / 3), "the archive is cut short"},
        {"a damaged binary",
         [&] {
             std::string damaged = real;
             // XOR with a nonzero value is sure to change the byte. The middle of the archive is
             // aimed at the binary's data, and the expected text names just that entry, not which
             // check found the damage.
             damaged[damaged.size() / 2] ^= 0x55;
             return damaged;
         }(),
         "'QnObjectArray/Build Resources/" + here + "/QnObjectArray"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string package = write("Hostile.xojo_plugin", c.bytes);
        qntest::QnhostRun run = RunQnhost("inspect " + ShellQuoted(package), temp_);
        EXPECT_TRUE(run.exited && run.status == 1) << run.output;
        const std::string line = "qnhost: '" + package + "' is not a package the host can load: ";
        ASSERT_THAT(run.output, HasSubstr(line)) << run.output;
        const size_t at = run.output.find(line);
        EXPECT_THAT(run.output.substr(at, run.output.find('\n', at) - at), HasSubstr(c.reason));
        EXPECT_TRUE(qntest::IsEmptyDir(temp_));
        EXPECT_FALSE(fs::exists(work_ + "/escaped.so") || fs::exists("/tmp/escaped.so"));
        // Catches a stray file under any name, such as one with backslashes in it, which the check
        // for escaped.so would not see.
        EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1) << "only the package";
    }
}

}  // namespace
