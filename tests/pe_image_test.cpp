// The emulator's reader and loader of 32-bit x86 Windows DLLs, on a DLL built byte by byte
// (tests/models/pe_builder.h). The reader runs everywhere; the loader where it exists (the
// i686 Linux emulator). The shipped DLLs themselves run through every other test under
// `make win32`.
#include "host_fixture.h"
#include "tests/models/pe_builder.h"
#include "host/pe_image.h"
#include "host/pe_loader.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace qntest {
namespace {

using qnhost::ModuleFileCheck;
using qnmodel::BuildPe;
using qnmodel::PeFacts;
using qnmodel::PeShape;

// Stands in for the loader's table of provided functions. Both names must match exactly, so
// changing either the library or the function in a PeShape gives an import that is not provided.
bool OnlySleep(const std::string &library, const std::string &name) {
    return library == "KERNEL32.dll" && name == "Sleep";
}

TEST(PeImage, ReadsTheLayoutALoaderNeeds) {
    qnhost::pe::Layout layout;
    std::string why;
    // An assertion, because the checks below read a layout that is filled in by a successful read.
    ASSERT_EQ(qnhost::pe::Read(BuildPe(), "REALPluginMain", OnlySleep, &layout, &why), ModuleFileCheck::Ok) << why;
    EXPECT_EQ(layout.preferredBase, PeFacts::kPreferredBase);
    EXPECT_EQ(layout.imageSize, PeFacts::kImageSize);
    // The start-up entry and the exported REALPluginMain, at 0x1000, are different addresses; the
    // reader must not confuse them.
    EXPECT_EQ(layout.entryRva, 0x1010u);
    ASSERT_EQ(layout.sections.size(), 3u);
    EXPECT_TRUE(layout.sections[0].executable());
    EXPECT_TRUE(layout.sections[2].writable());
    // The padding entry is no relocation.
    EXPECT_EQ(layout.relocations, (std::vector<uint32_t>{PeFacts::kRelocated[0], PeFacts::kRelocated[1]}));
    ASSERT_EQ(layout.imports.size(), 1u);
    EXPECT_EQ(layout.imports[0].name, "Sleep");
    // The slot is the place in the image where the loader has to write the address of Sleep.
    EXPECT_EQ(layout.imports[0].slotRva, PeFacts::kImportSlot);
    EXPECT_EQ(layout.exports, (std::map<std::string, uint32_t>{{"REALPluginMain", 0x1000}}));
}

TEST(PeImage, RefusesWhatItCannotLoadWithOneLine) {
    struct Case {
        const char *what;
        PeShape shape;
        ModuleFileCheck expected;
        const char *why;
    };
    // Starts from the default shape, which reads as Ok in the test above, and changes one thing,
    // so the refusal can come from nothing else. The parameter is `auto` because each lambda
    // passed in has its own type.
    auto shape = [](auto change) {
        PeShape s;
        change(s);
        return s;
    };
    // The name with a line break is refused without being quoted, since quoting it would split the
    // message in two. Characteristics 0x0102 lack the DLL bit, 0x2000. RVA 0x3000 lies in data,
    // which is an error for the start-up entry and a result of its own, EntryNotCode, for the
    // export.
    const Case cases[] = {
        {"an import the emulator lacks", shape([](PeShape &s) { s.importName = "MessageBoxA"; }),
         ModuleFileCheck::Malformed, "it imports MessageBoxA from KERNEL32.dll, which this emulator does not provide"},
        {"a library the emulator lacks", shape([](PeShape &s) { s.importLibrary = "USER32.dll"; }),
         ModuleFileCheck::Malformed, "it imports Sleep from USER32.dll, which this emulator does not provide"},
        {"a name that would break the line", shape([](PeShape &s) { s.importName = "Sle\nep"; }),
         ModuleFileCheck::Malformed, "an imported name is damaged"},
        {"a 64-bit relocation", shape([](PeShape &s) { s.relocationType = 10; }), ModuleFileCheck::Malformed,
         "a base relocation of type 10 (not 32-bit)"},
        {"relocations stripped", shape([](PeShape &s) { s.relocationsStripped = true; }), ModuleFileCheck::Malformed,
         "its base relocations were stripped"},
        {"an executable, not a DLL", shape([](PeShape &s) { s.characteristics = 0x0102; }), ModuleFileCheck::Malformed,
         "not a DLL"},
        {"an entry in data", shape([](PeShape &s) { s.entryRva = 0x3000; }), ModuleFileCheck::Malformed,
         "its start-up entry is not code"},
        {"the export under another name", shape([](PeShape &s) { s.exportName = "PluginMain"; }),
         ModuleFileCheck::NoEntry, ""},
        {"the export in data", shape([](PeShape &s) { s.exportRva = 0x3000; }), ModuleFileCheck::EntryNotCode, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qnhost::pe::Layout layout;
        std::string why;
        EXPECT_EQ(qnhost::pe::Read(BuildPe(c.shape), "REALPluginMain", OnlySleep, &layout, &why), c.expected);
        // The whole text is compared. NoEntry and EntryNotCode leave it empty, as the result
        // already says what is wrong.
        EXPECT_EQ(why, c.why);
    }
}

// Every cut of the file lands inside something the reader needs.
TEST(PeImage, EveryCutFileIsRefused) {
    const std::string whole = BuildPe();
    // Runs from the empty file to one byte short of the whole; the whole file itself is valid and
    // must stay out of the loop.
    for (size_t size = 0; size < whole.size(); ++size) {
        qnhost::pe::Layout layout;
        std::string why;
        // Stops at the first length that goes wrong instead of reporting a failure for length
        // after length.
        ASSERT_EQ(qnhost::pe::Read(whole.substr(0, size), "REALPluginMain", OnlySleep, &layout, &why),
                  ModuleFileCheck::Malformed)
            << "the first " << size << " bytes";
        ASSERT_FALSE(why.empty());
        ASSERT_EQ(why.find('\n'), std::string::npos);
    }
}

// The loader maps the built DLL, moves it from its preferred base, binds its import to the
// emulator's stand-in and runs its entry; an entry that refuses to attach fails the load.
TEST(PeLoader, MapsRelocatesBindsAndStarts) {
    if (!qnhost::pe::Available()) GTEST_SKIP() << "this build has no loader for 32-bit Windows DLLs";
    const std::string path = ::testing::TempDir() + "qn_built.dll";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << BuildPe();
    std::string error;
    qnhost::LibraryHandle library = qnhost::pe::Open(path, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_TRUE(qnhost::pe::Owns(library));
    auto *code = static_cast<const uint8_t *>(qnhost::pe::Find(library, "REALPluginMain"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(qnhost::pe::Find(library, "PluginMain"), nullptr);
    // The export's RVA is 0x1000, so going back that far from its address gives the start of the
    // mapped image.
    const uint8_t *base = code - 0x1000;
    // Reads a 32-bit word of the image by RVA. It is copied out rather than read through a cast
    // pointer, which keeps alignment and aliasing out of it, and widened so that it compares with
    // addresses.
    auto word = [&](uint32_t rva) {
        uint32_t w = 0;
        std::memcpy(&w, base + rva, 4);
        return static_cast<uintptr_t>(w);
    };
    // Needed for the next two checks to mean anything: at the preferred base the words would be
    // right without any relocation.
    EXPECT_NE(reinterpret_cast<uintptr_t>(base), uintptr_t{PeFacts::kPreferredBase});
    // Each relocated word must hold an address in the image where it really lies. With a base of
    // 0x20000000 the two would be 0x20003000 and 0x20001000.
    EXPECT_EQ(word(PeFacts::kRelocated[0]), reinterpret_cast<uintptr_t>(base) + 0x3000);
    EXPECT_EQ(word(PeFacts::kRelocated[1]), reinterpret_cast<uintptr_t>(base) + 0x1000);
    EXPECT_NE(word(PeFacts::kImportSlot), 0u);
    // `code` and `base` point into the image, so the reads through them come before this call.
    // Afterwards the handle serves only as a value to ask Owns about.
    qnhost::pe::Close(library);
    EXPECT_FALSE(qnhost::pe::Owns(library));

    PeShape refusing;
    // A DLL's entry that returns 0 on attach tells the loader to give up, so Open must return null
    // and there is no handle to close.
    refusing.entryAnswer = 0;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << BuildPe(refusing);
    EXPECT_EQ(qnhost::pe::Open(path, &error), nullptr);
    EXPECT_EQ(error, "its start-up refused to attach");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qntest
