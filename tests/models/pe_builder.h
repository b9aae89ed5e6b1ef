// pe_builder.h - a minimal 32-bit x86 Windows DLL, built byte by byte, for the tests and the
// fuzz target of the emulator's PE reader (host/pe_image.h). Shared by both.
//
// Three sections: .text (code, 0x1000), .rdata (exports, imports, relocations, 0x2000) and
// .data (writable, 0x3000); one export, one import, two base relocations and a padding one.
// The knobs change one fact each, so a test can name the fault it builds.
#ifndef QN_TESTS_MODELS_PE_BUILDER_H
#define QN_TESTS_MODELS_PE_BUILDER_H

#include <cstdint>
#include <cstring>
#include <string>

namespace qnmodel {

struct PeShape {
    std::string exportName = "REALPluginMain";
    uint32_t exportRva = 0x1000;  // in .text
    std::string importLibrary = "KERNEL32.dll";
    std::string importName = "Sleep";
    uint16_t relocationType = 3;        // 32-bit
    bool relocationsStripped = false;   // the COFF flag that says the file cannot move
    uint16_t characteristics = 0x2102;  // DLL, 32-bit words, executable
    uint32_t entryRva = 0x1010;         // the DLL's start-up entry (0: none)
    uint8_t entryAnswer = 1;            // what that entry returns (0 refuses to attach)
};

// Layout facts the tests check the reader against.
struct PeFacts {
    static constexpr uint32_t kPreferredBase = 0x10000000;
    static constexpr uint32_t kImageSize = 0x4000;
    static constexpr uint32_t kImportSlot = 0x2140;  // the import's address word
    static constexpr uint32_t kRelocated[2] = {0x1004, 0x3000};
};

inline std::string BuildPe(const PeShape &shape = {}) {
    std::string f(0x800, '\0');  // headers 0x200, then each section's 0x200 bytes
    auto put16 = [&](size_t at, uint32_t v) {
        uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(&f[at], &x, 2);
    };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    auto text = [&](size_t at, const std::string &s) { std::memcpy(&f[at], s.c_str(), s.size() + 1); };

    f[0] = 'M';
    f[1] = 'Z';
    put32(0x3C, 0x40);
    const size_t pe = 0x40, coff = pe + 4, opt = coff + 20, table = opt + 0xE0;
    put32(pe, 0x00004550);
    put16(coff, 0x014C);
    put16(coff + 2, 3);
    put16(coff + 16, 0xE0);
    put16(coff + 18, shape.characteristics | (shape.relocationsStripped ? 1u : 0u));
    put16(opt, 0x10B);
    put32(opt + 16, shape.entryRva);
    put32(opt + 28, PeFacts::kPreferredBase);
    put32(opt + 32, 0x1000);  // section alignment
    put32(opt + 36, 0x200);   // file alignment
    put32(opt + 56, PeFacts::kImageSize);
    put32(opt + 60, 0x200);  // headers
    put32(opt + 92, 16);
    const size_t dirs = opt + 96;
    put32(dirs + 0, 0x2000);  // exports
    put32(dirs + 4, 0x40);
    put32(dirs + 8, 0x2100);  // imports
    put32(dirs + 12, 0x28);
    put32(dirs + 40, 0x2180);  // base relocations
    struct {
        const char *name;
        uint32_t rva, offset, flags;
    } sections[] = {{".text", 0x1000, 0x200, 0x60000020},
                    {".rdata", 0x2000, 0x400, 0x40000040},
                    {".data", 0x3000, 0x600, 0xC0000040}};
    for (size_t i = 0; i < 3; ++i) {
        const size_t at = table + 40 * i;
        text(at, sections[i].name);
        put32(at + 8, 0x200);
        put32(at + 12, sections[i].rva);
        put32(at + 16, 0x200);
        put32(at + 20, sections[i].offset);
        put32(at + 36, sections[i].flags);
    }
    // .text: the export's code (ret), an absolute address and the start-up entry (mov eax, answer;
    // ret 12: stdcall).
    f[0x200] = static_cast<char>(0xC3);
    const unsigned char entry[] = {0xB8, shape.entryAnswer, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};
    std::memcpy(&f[0x200 + 0x10], entry, sizeof entry);
    put32(0x200 + 0x04, PeFacts::kPreferredBase + 0x3000);  // an absolute address, relocated
    // .rdata at file 0x400: exports at 0x2000.
    const size_t rdata = 0x400;
    put32(rdata + 20, 1);       // functions
    put32(rdata + 24, 1);       // names
    put32(rdata + 28, 0x2040);  // function RVAs
    put32(rdata + 32, 0x2044);  // name RVAs
    put32(rdata + 36, 0x2048);  // ordinals
    put32(rdata + 0x40, shape.exportRva);
    put32(rdata + 0x44, 0x2050);
    put16(rdata + 0x48, 0);
    text(rdata + 0x50, shape.exportName.substr(0, 40));
    // imports at 0x2100: one library, then the closing descriptor.
    put32(rdata + 0x100, 0x2130);  // lookup table
    put32(rdata + 0x10C, 0x2160);  // library name
    put32(rdata + 0x110, 0x2140);  // address slots
    put32(rdata + 0x130, 0x2150);  // -> hint and name
    put32(rdata + 0x140, 0x2150);
    text(rdata + 0x152, shape.importName.substr(0, 12));
    text(rdata + 0x160, shape.importLibrary.substr(0, 24));
    // base relocations at 0x2180: a block for 0x1004 (then a padding entry), one for 0x3000.
    put32(rdata + 0x180, 0x1000);
    put32(rdata + 0x184, 12);
    put16(rdata + 0x188, static_cast<uint32_t>(shape.relocationType << 12) | 0x004);
    put32(rdata + 0x18C, 0x3000);
    put32(rdata + 0x190, 10);
    put16(rdata + 0x194, 0x3000);
    put32(dirs + 44, 22);
    // .data at file 0x600: an absolute address of .text, relocated.
    put32(0x600, PeFacts::kPreferredBase + 0x1000);
    return f;
}

}  // namespace qnmodel

#endif  // QN_TESTS_MODELS_PE_BUILDER_H
