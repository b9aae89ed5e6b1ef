// module_format.cpp - what kind of file a module is, in words, for qnhost inspect and the tests.
#include "host/macho_loader.h"
#include "host/platform.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qnhost {
namespace {

// Names a file's format from its own bytes: Mach-O is tried first and described by the Mach-O
// code, then ELF, then MZ with a PE signature behind it. ELF and PE machine numbers share one
// switch because the listed values do not collide, and an unlisted number is printed in decimal.
std::string MachineName(uint16_t machine, bool pe) {
    switch (machine) {
        case 3:
        case 0x14C:
            return "i386";
        case 62:
        case 0x8664:
            return "x86-64";
        case 183:
        case 0xAA64:
            return "aarch64";
        case 40:
        case 0x1C0:
        case 0x1C4:
            return "arm";
        default:
            return std::string(pe ? "machine " : "e_machine ") + std::to_string(machine);
    }
}

// Little-endian, so bytes 64 86 give 0x8664; a read past the end gives 0 instead of failing.
uint16_t Read16(const std::string &bytes, uint64_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) return 0;
    const auto low = static_cast<unsigned char>(bytes[at]), high = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<uint16_t>(low | high << 8);
}

}  // namespace

std::string DescribeModuleFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "unreadable";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (macho::LooksLikeMachO(bytes)) return macho::Describe(bytes);
    if (bytes.compare(0, 4,
                      "\x7F"
                      "ELF") == 0)
        return "ELF shared library " + MachineName(Read16(bytes, 18), false);
    if (bytes.compare(0, 2, "MZ") == 0) {
        // The 32-bit header offset is joined from two halves. It is compared with the size first
        // because std::string::compare throws when its start lies past the end.
        const uint64_t pe = Read16(bytes, 0x3C) | uint64_t{Read16(bytes, 0x3E)} << 16;
        if (pe <= bytes.size() && bytes.compare(pe, 4, std::string("PE\0\0", 4)) == 0) {
            return "PE DLL " + MachineName(Read16(bytes, pe + 4), true);
        }
    }
    return "unknown format";
}

}  // namespace qnhost
