// platform.cpp - POSIX and Windows forms of the emulator's operating-system needs.
#include "host/platform.h"

#include "host/pe_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#endif
#if !defined(_WIN32) && !defined(__APPLE__)
#include <elf.h>
#endif

namespace fs = std::filesystem;

namespace qnhost {

// The value keeps its leading dot because ListModules compares it with path::extension(), which
// includes the dot.
const char *ModuleExtension() {
#if defined(_WIN32)
    return ".dll";
#elif defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

bool FileExists(const std::string &path) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception. IsDirectory works the same way.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsDirectory(const std::string &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string MakeTempDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return "";
#if defined(_WIN32)
    // The process id, tick count and attempt number make up the name. create_directory returns
    // false for a folder that already exists, so the path returned is one this call created; after
    // 1000 misses the result is "".
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path dir = base / ("qnhost-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
        if (fs::create_directory(dir, ec)) return dir.string();
    }
    return "";
#else
    std::string pattern = (base / "qnhost-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place and creates the folder for the current user
    // only, so it needs the string's own writable buffer, and `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
#endif
}

void RemoveTree(const std::string &path) {
    std::error_code ec;
    // A tree that is already gone is not an error for remove_all, and other failures are dropped
    // because the function has no way to report them.
    if (!path.empty()) fs::remove_all(path, ec);
}

bool CopyFileTo(const std::string &from, const std::string &to, std::string *error) {
    std::error_code ec;
    // An existing target is replaced. A failure shows in the return value even when the caller
    // passes no `error` string.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec && error != nullptr) *error = "cannot copy '" + from + "': " + ec.message();
    return !ec;
}

// ---- Module file headers ------------------------------------------------------------------
namespace {

// Bounds-checked reads of a file image: every offset and length comes from the file.
class Image {
public:
    explicit Image(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const { return bytes_.size(); }
    // The length is compared with what remains after `offset`, since offset + length could wrap
    // for values taken from a file. With 100 bytes, offset 96 and length 8 fail because only 4
    // remain, while offset 100 with length 0 passes.
    bool within(uint64_t offset, uint64_t length) const { return offset <= size() && length <= size() - offset; }
    template <typename T>
    bool read(uint64_t offset, T *out) const {
        if (!within(offset, sizeof(T))) return false;
        // memcpy is used because file offsets need not be aligned for T. When the range check
        // fails, *out keeps its old value, so callers initialize it or test the result.
        std::memcpy(out, bytes_.data() + offset, sizeof(T));
        return true;
    }
    // The zero-terminated string at `offset` inside [begin, end), or false.
    bool cstring(uint64_t offset, uint64_t end, std::string *out) const {
        // Both tests come before the subtraction below, which would wrap if offset were past end.
        // A string whose zero byte is not found before `end` is refused, even if one follows later
        // in the file.
        if (end > size() || offset >= end) return false;
        const char *p = bytes_.data() + offset;
        const void *nul = std::memchr(p, '\0', end - offset);
        if (nul == nullptr) return false;
        out->assign(p, static_cast<const char *>(nul));
        return true;
    }

private:
    std::string bytes_;
};

// Stores the reason if the caller wants one and returns the verdict, so each failed check can be a
// single return statement.
ModuleFileCheck Malformed(std::string *why, const std::string &reason) {
    if (why != nullptr) *why = reason;
    return ModuleFileCheck::Malformed;
}

// PE (Windows): headers and sections inside the file, the entry an exported function
// whose address lies in an executable section (a forwarder or data export is refused).
// Read byte by byte, so it needs no system header and builds everywhere.
[[maybe_unused]] ModuleFileCheck CheckPe(const Image &f, const char *entry, std::string *why) {
    uint16_t u16 = 0;
    uint32_t peOffset = 0, signature = 0;
    if (!f.read(0, &u16) || u16 != 0x5A4D || !f.read(0x3C, &peOffset)) return Malformed(why, "not a PE file");
    if (!f.read(peOffset, &signature) || signature != 0x00004550) return Malformed(why, "not a PE file");
    // The COFF header follows the 4-byte signature and is 20 bytes long, with the optional header
    // right behind it. The offset is widened to 64 bits first so that a huge peOffset cannot wrap
    // back into the file. For example, peOffset 0x80 gives coff 0x84 and optional 0x98.
    const uint64_t coff = uint64_t{peOffset} + 4;
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0, characteristics = 0;
    if (!f.read(coff, &machine) || !f.read(coff + 2, &sectionCount) || !f.read(coff + 16, &optionalSize) ||
        !f.read(coff + 18, &characteristics)) {
        return Malformed(why, "the file ends inside its headers");
    }
    // The DLL must match this process, so the pointer size picks the expected machine, the
    // optional header magic and the field offsets further down.
    const bool wide = sizeof(void *) == 8;
    const uint16_t expectedMachine = wide ? 0x8664 : 0x014C;
    if (machine != expectedMachine) return Malformed(why, "built for another machine");
    if ((characteristics & 0x2000) == 0) return Malformed(why, "not a DLL");
    const uint64_t optional = coff + 20;
    uint16_t magic = 0;
    if (!f.within(optional, optionalSize) || !f.read(optional, &magic)) {
        return Malformed(why, "the file ends inside its headers");
    }
    if (magic != (wide ? 0x20B : 0x10B)) return Malformed(why, wide ? "not a 64-bit DLL" : "not a 32-bit DLL");
    // The 64-bit optional header has wider fields, which moves the directory count and the
    // directory array by 16 bytes. The export directory is the first entry, so a 32-bit header
    // must be at least 96 + 8 = 104 bytes long to hold it.
    const uint64_t directoryCountAt = optional + (wide ? 108 : 92);
    const uint64_t directories = optional + (wide ? 112 : 96);
    uint32_t directoryCount = 0, exportRva = 0, exportSize = 0;
    if (directories + 8 > optional + optionalSize || !f.read(directoryCountAt, &directoryCount) ||
        !f.read(directories, &exportRva) || !f.read(directories + 4, &exportSize)) {
        return Malformed(why, "the optional header is too short");
    }
    struct Section {
        uint32_t address, virtualSize, rawSize, rawOffset, flags;
    };
    std::vector<Section> sections;
    // The section table starts where the declared optional header size ends, not after a fixed
    // size. Once the whole table is known to be inside the file, the field reads in the loop
    // cannot fail, which is why their results are ignored.
    const uint64_t table = optional + optionalSize;
    if (!f.within(table, uint64_t{sectionCount} * 40)) return Malformed(why, "the file ends inside its section table");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        Section s{};
        const uint64_t at = table + uint64_t{i} * 40;
        f.read(at + 8, &s.virtualSize);
        f.read(at + 12, &s.address);
        f.read(at + 16, &s.rawSize);
        f.read(at + 20, &s.rawOffset);
        f.read(at + 36, &s.flags);
        // A section without raw data, such as zero-initialized storage, has nothing in the file,
        // so its raw offset is not checked.
        if (s.rawSize != 0 && !f.within(s.rawOffset, s.rawSize)) {
            return Malformed(why, "a section lies past the end of the file");
        }
        sections.push_back(s);
    }
    auto sectionOf = [&](uint32_t rva) -> const Section * {
        for (const Section &s : sections) {
            // Subtracting after the lower-bound test avoids computing address + size, which could
            // overflow 32 bits. The larger of the two sizes counts as the section's extent, and
            // the first matching section wins.
            if (rva >= s.address && rva - s.address < std::max(s.virtualSize, s.rawSize)) return &s;
        }
        return nullptr;
    };
    // The file offset of `length` bytes at `rva`, or false when they are not in the file.
    auto offsetOf = [&](uint32_t rva, uint64_t length, uint64_t *out) {
        const Section *s = sectionOf(rva);
        // An address can belong to a section yet have no bytes in the file, because the part
        // beyond rawSize is zero-filled at load time. With address 0x1000, rawOffset 0x400 and
        // rawSize 0x200, rva 0x1010 maps to 0x410, but 4 bytes at 0x11FE fail because only 2
        // remain.
        if (s == nullptr || rva - s->address > s->rawSize || length > s->rawSize - (rva - s->address)) return false;
        *out = uint64_t{s->rawOffset} + (rva - s->address);
        return true;
    };
    uint64_t exports = 0;
    if (directoryCount < 1 || exportRva == 0) return ModuleFileCheck::NoEntry;
    if (!offsetOf(exportRva, 40, &exports)) return Malformed(why, "the export table lies outside the file");
    uint32_t functionCount = 0, nameCount = 0, functions = 0, names = 0, ordinals = 0;
    f.read(exports + 20, &functionCount);
    f.read(exports + 24, &nameCount);
    f.read(exports + 28, &functions);
    f.read(exports + 32, &names);
    f.read(exports + 36, &ordinals);
    // nameCount comes from the file and is not checked beforehand. Each name pointer is located
    // through offsetOf, so an inflated count ends as Malformed once an entry has no bytes in the
    // file.
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint64_t nameRvaAt = 0, nameAt = 0;
        uint32_t nameRva = 0;
        if (!offsetOf(names + 4 * i, 4, &nameRvaAt) || !f.read(nameRvaAt, &nameRva)) {
            return Malformed(why, "the export names lie outside the file");
        }
        const Section *s = sectionOf(nameRva);
        std::string name;
        if (s == nullptr || !offsetOf(nameRva, 1, &nameAt) ||
            !f.cstring(nameAt, uint64_t{s->rawOffset} + s->rawSize, &name)) {
            return Malformed(why, "an export name lies outside the file");
        }
        if (name != entry) continue;
        uint64_t ordinalAt = 0, functionAt = 0;
        uint16_t ordinal = 0;
        uint32_t functionRva = 0;
        // Three parallel steps lead from a name to its code: name i has a 16-bit ordinal at
        // ordinals + 2 * i, and that ordinal indexes the 32-bit function addresses. If name 2
        // matches and its ordinal is 5, the address is read at functions + 20. The ordinal is
        // tested against functionCount before it is used.
        if (!offsetOf(ordinals + 2 * i, 2, &ordinalAt) || !f.read(ordinalAt, &ordinal) || ordinal >= functionCount ||
            !offsetOf(functions + 4 * uint32_t{ordinal}, 4, &functionAt) || !f.read(functionAt, &functionRva)) {
            return Malformed(why, "the export table lies outside the file");
        }
        const Section *code = sectionOf(functionRva);
        // An export address inside the export directory itself points to text naming another DLL's
        // function, not to code. With exportRva 0x5000 and exportSize 0x200, the address 0x5120 is
        // such a forwarder.
        bool forwarder = functionRva >= exportRva && functionRva - exportRva < exportSize;
        if (forwarder || code == nullptr || (code->flags & 0x20000000u) == 0) return ModuleFileCheck::EntryNotCode;
        return ModuleFileCheck::Ok;
    }
    return ModuleFileCheck::NoEntry;
}

#if !defined(_WIN32) && !defined(__APPLE__)
#if defined(__x86_64__)
constexpr int kElfMachine = EM_X86_64;
#elif defined(__i386__)
constexpr int kElfMachine = EM_386;
#elif defined(__aarch64__)
constexpr int kElfMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr int kElfMachine = EM_ARM;
#else
constexpr int kElfMachine = -1;  // not checked
#endif

// ELF: a shared library of this process's class, byte order and machine; program headers,
// segments and sections inside the file (the system loader maps segments without looking
// at the file size, and touching a page past the end is a bus error); the entry a defined
// dynamic symbol of function type in an executable section.
template <typename Ehdr, typename Phdr, typename Shdr, typename Sym>
ModuleFileCheck CheckElfOf(const Image &f, const char *entry, std::string *why) {
    Ehdr eh;
    if (!f.read(0, &eh)) return Malformed(why, "the file ends inside its ELF header");
    if (eh.e_type != ET_DYN) return Malformed(why, "not a shared library");
    if (kElfMachine >= 0 && eh.e_machine != kElfMachine) return Malformed(why, "built for another machine");
    // The entry size has to equal sizeof(Phdr) because the loop below steps through the table by
    // that size.
    if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Phdr) ||
        !f.within(eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Phdr))) {
        return Malformed(why, "its program headers lie outside the file");
    }
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
        Phdr ph;
        f.read(eh.e_phoff + uint64_t{i} * sizeof(Phdr), &ph);
        if (!f.within(ph.p_offset, ph.p_filesz)) return Malformed(why, "a segment lies past the end of the file");
        if (ph.p_type == PT_LOAD && ph.p_filesz > ph.p_memsz) {
            return Malformed(why, "a segment is larger on file than in memory");
        }
    }
    // The exports are read through the section table, so a file without one is refused.
    if (eh.e_shnum == 0) return Malformed(why, "it has no section headers");
    if (eh.e_shentsize != sizeof(Shdr) || !f.within(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Shdr))) {
        return Malformed(why, "its section headers lie outside the file");
    }
    // The headers are copied out so that sh_link and st_shndx can index them directly, with every
    // file range checked before any symbol is read.
    std::vector<Shdr> sections(eh.e_shnum);
    for (uint32_t i = 0; i < eh.e_shnum; ++i) {
        f.read(eh.e_shoff + uint64_t{i} * sizeof(Shdr), &sections[i]);
        // A NOBITS section has a size in memory but occupies no file bytes, so its size says
        // nothing about the file's length.
        if (sections[i].sh_type != SHT_NOBITS && !f.within(sections[i].sh_offset, sections[i].sh_size)) {
            return Malformed(why, "a section lies past the end of the file");
        }
    }
    for (const Shdr &table : sections) {
        if (table.sh_type != SHT_DYNSYM) continue;
        if (table.sh_entsize != sizeof(Sym) || table.sh_link >= sections.size()) {
            return Malformed(why, "its dynamic symbol table is damaged");
        }
        // The sh_link of a dynamic symbol table is the index of its string table, and it was
        // bounds-checked just above.
        const Shdr &names = sections[table.sh_link];
        for (uint64_t k = 0; k < table.sh_size / sizeof(Sym); ++k) {
            Sym sym;
            f.read(table.sh_offset + k * sizeof(Sym), &sym);
            std::string name;
            // Undefined symbols are imports and do not count as exports. The order of the tests
            // matters: `name` is compared only after cstring has filled it, and a symbol with an
            // unreadable name is passed over instead of condemning the file.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.sh_size ||
                !f.cstring(names.sh_offset + sym.st_name, names.sh_offset + names.sh_size, &name) || name != entry) {
                continue;
            }
            bool function = ELF64_ST_TYPE(sym.st_info) == STT_FUNC;
            // A section index at or past the section count, as SHN_ABS is in an ordinary library,
            // leaves `home` null, and the entry is then reported as not code.
            const Shdr *home = sym.st_shndx < sections.size() ? &sections[sym.st_shndx] : nullptr;
            // The subtraction is unsigned, so one comparison covers both ends. For a section at
            // 0x1000 of size 0x200, the value 0x1200 gives 0x200 and fails, and 0x0FF0 wraps to a
            // huge number and fails too.
            bool executable = home != nullptr && (home->sh_flags & SHF_EXECINSTR) != 0 &&
                              sym.st_value - home->sh_addr < home->sh_size;
            return function && executable ? ModuleFileCheck::Ok : ModuleFileCheck::EntryNotCode;
        }
    }
    return ModuleFileCheck::NoEntry;
}

ModuleFileCheck CheckElf(const Image &f, const char *entry, std::string *why) {
    unsigned char ident[EI_NIDENT];
    // The identification is a plain byte array, the same for both classes and byte orders. Class
    // and byte order must be settled here, because CheckElfOf copies the header structures as they
    // are, without swapping bytes.
    if (!f.read(0, &ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return Malformed(why, "not an ELF file");
    const bool wide = sizeof(void *) == 8;
    if (ident[EI_CLASS] != (wide ? ELFCLASS64 : ELFCLASS32)) {
        return Malformed(why, wide ? "not a 64-bit library" : "not a 32-bit library");
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const unsigned char order = ELFDATA2MSB;
#else
    const unsigned char order = ELFDATA2LSB;
#endif
    if (ident[EI_DATA] != order) return Malformed(why, "built for another byte order");
    if (wide) return CheckElfOf<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym>(f, entry, why);
    return CheckElfOf<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym>(f, entry, why);
}
#endif

}  // namespace

ModuleFileCheck CheckModuleFile(const std::string &path, const char *entry, std::string *why) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    // A failed file_size returns the largest possible number, so `ec` has to be tested before that
    // size is used to allocate the buffer.
    if (ec || !in) return Malformed(why, "cannot be read");
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return Malformed(why, "cannot be read");
    // A file starting with "MZ" goes to the emulator's own loader where that is available. This
    // has to happen before the next line, which moves the bytes away.
    if (pe::Available() && bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return pe::Check(bytes, entry, why);
    Image image(std::move(bytes));
#if defined(_WIN32)
    return CheckPe(image, entry, why);
#elif defined(__APPLE__)
    (void)image;
    (void)entry;
    return ModuleFileCheck::Ok;  // Mach-O is left to the system loader
#else
    return CheckElf(image, entry, why);
#endif
}

LibraryHandle OpenLibrary(const std::string &path, std::string *error) {
    if (pe::Available()) {
        char magic[2] = {};
        // The test is the same as in CheckModuleFile, so a file is opened by the loader whose
        // rules it was checked against. A file shorter than two bytes fails the read and falls
        // through to the system loader.
        if (std::ifstream(path, std::ios::binary).read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z') {
            return pe::Open(path, error);
        }
    }
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr && error != nullptr) *error = "LoadLibrary failed with code " + std::to_string(GetLastError());
    return reinterpret_cast<LibraryHandle>(h);
#else
    // Clears an earlier error, so that the text read after dlopen belongs to this call. RTLD_NOW
    // makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL keeps
    // one module's symbols from satisfying another's.
    dlerror();
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr && error != nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : "dlopen failed";
    }
    return h;
#endif
}

void *FindSymbol(LibraryHandle library, const char *name) {
    // Handles from both loaders share one pointer type, so ownership has to be asked before the
    // handle is passed on. CloseLibrary makes the same choice.
    if (pe::Owns(library)) return pe::Find(library, name);
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void CloseLibrary(LibraryHandle library) {
    if (library == nullptr) return;
    if (pe::Owns(library)) return pe::Close(library);
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

std::vector<std::string> ListModules(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // If the folder cannot be opened, the iterator equals the end and the list stays empty. The
    // extension must match exactly, including case.
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ModuleExtension()) {
            out.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified, so sorting gives the same module order on each run.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qnhost
