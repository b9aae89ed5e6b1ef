// pe_image.cpp - reading a PE32 DLL for the emulator's own loader; see pe_image.h.
#include "host/pe_image.h"

#include <algorithm>
#include <cstring>

namespace qnhost::pe {

namespace {

// Checks the bytes of a 32-bit DLL and fills a Layout, without mapping or running anything. Read
// takes the headers first, then the section table, and only then exports, imports, relocations and
// TLS data, because those tables are given by image address and Image needs the finished section
// list to turn an address into a file offset. File data is copied out through Reader, which tests
// the bounds. The first failed check ends the walk with a reason, and the Layout may then be
// partly filled. The verdict on the wanted entry comes last, after the tables have passed.
constexpr uint32_t kPage = 4096;
// Bounds that no DLL of the suite comes near, so that a damaged header cannot make the
// loader reserve gigabytes or walk a table for minutes.
constexpr uint32_t kMaxImageSize = 64u << 20;
constexpr uint32_t kMaxSections = 96;
// The closing descriptor counts too: at most 63 libraries fit, since a table without its end at
// index 63 is refused.
constexpr uint32_t kMaxImportLibraries = 64;
// Compared with the one list shared by all libraries, so this bounds the total and not the imports
// of a single library.
constexpr uint32_t kMaxImports = 4096;
constexpr uint32_t kMaxTlsCallbacks = 64;

class Reader {
public:
    // Keeps a reference, so the string must outlive the Reader.
    explicit Reader(const std::string &bytes) : bytes_(bytes) {}
    uint64_t size() const { return bytes_.size(); }
    // Written with a subtraction because offset + length could wrap around. The first test keeps
    // size() - offset from going below zero. With 100 bytes, offset 98 and length 4, the remaining
    // 2 are too few and the answer is false.
    bool within(uint64_t offset, uint64_t length) const { return offset <= size() && length <= size() - offset; }
    // memcpy is used because a field may lie at an offset unaligned for T. On failure *out keeps
    // its old value.
    template <typename T>
    bool read(uint64_t offset, T *out) const {
        if (!within(offset, sizeof(T))) return false;
        std::memcpy(out, bytes_.data() + offset, sizeof(T));
        return true;
    }

private:
    const std::string &bytes_;
};

// A check can record its reason and return the verdict in one statement; a null `why` drops the
// text.
ModuleFileCheck Malformed(std::string *why, const std::string &reason) {
    if (why != nullptr) *why = reason;
    return ModuleFileCheck::Malformed;
}

// The image as the file describes it: where an address of the image lies in the file.
class Image {
public:
    // Both arguments are held by reference: they must outlive the Image, and the section list
    // should be complete before any lookup.
    Image(const Reader &file, const std::vector<Section> &sections) : file_(file), sections_(sections) {}

    // Covers the memory size, so an address in a section's tail that has no bytes on file still
    // finds its section. Read refuses overlapping sections, so at most one can match. The headers
    // belong to no section unless one covers them, which Read also refuses.
    const Section *sectionOf(uint32_t rva) const {
        for (const Section &s : sections_) {
            if (rva >= s.rva && rva - s.rva < s.memorySize) return &s;
        }
        return nullptr;
    }
    // The file offset of `length` bytes at `rva`, when all of them are bytes of the file.
    bool offsetOf(uint32_t rva, uint64_t length, uint64_t *out) const {
        const Section *s = sectionOf(rva);
        // length is compared with fileSize first so that the subtraction cannot wrap. For a
        // section at 0x1000 with 0x200 bytes on file, a 4-byte read passes at 0x11FC and fails at
        // 0x11FD, even when the section is larger in memory.
        if (s == nullptr || length > s->fileSize || rva - s->rva > s->fileSize - length) return false;
        *out = uint64_t{s->fileOffset} + (rva - s->rva);
        return true;
    }
    template <typename T>
    bool read(uint32_t rva, T *out) const {
        uint64_t at = 0;
        return offsetOf(rva, sizeof(T), &at) && file_.read(at, out);
    }
    // The zero-terminated string at `rva`, inside one section's bytes on file.
    bool cstring(uint32_t rva, std::string *out) const {
        const Section *s = sectionOf(rva);
        uint64_t at = 0;
        if (s == nullptr || !offsetOf(rva, 1, &at)) return false;
        out->clear();
        uint64_t end = uint64_t{s->fileOffset} + s->fileSize;
        for (; at < end; ++at) {
            char c = 0;
            if (!file_.read(at, &c)) return false;
            if (c == '\0') return true;
            // The zero is looked for before this test, so a name of exactly 1024 characters passes
            // and one of 1025 is refused.
            if (out->size() >= 1024) return false;
            out->push_back(c);
        }
        return false;
    }

private:
    const Reader &file_;
    const std::vector<Section> &sections_;
};

// Names go into one-line refusals: only printable ASCII is taken as a name.
bool Printable(const std::string &name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
        // 0x7E.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

struct Directory {
    uint32_t rva = 0, size = 0;
};

// The table is a run of blocks, each with an 8-byte head (page address, block size) followed by
// 16-bit entries. The top 4 bits of an entry are its type and the low 12 an offset in the page.
// The addresses of the words to adjust are collected here; nothing is adjusted yet.
ModuleFileCheck ReadRelocations(const Image &image, Directory dir, Layout *out, std::string *why) {
    if (dir.rva == 0 || dir.size == 0) return ModuleFileCheck::Ok;
    uint32_t at = 0;
    while (at < dir.size) {
        uint32_t page = 0, blockSize = 0;
        if (dir.size - at < 8 || !image.read(dir.rva + at, &page) || !image.read(dir.rva + at + 4, &blockSize)) {
            return Malformed(why, "the base relocations lie outside the file");
        }
        // The minimum of 8 also guarantees progress: a block of size 0 would keep the outer loop
        // at the same place forever. An even size keeps the last entry from running over the
        // block's end.
        if (blockSize < 8 || blockSize > dir.size - at || blockSize % 2 != 0) {
            return Malformed(why, "a block of base relocations is damaged");
        }
        for (uint32_t k = 8; k < blockSize; k += 2) {
            uint16_t entry = 0;
            if (!image.read(dir.rva + at + k, &entry)) {
                return Malformed(why, "the base relocations lie outside the file");
            }
            const unsigned type = entry >> 12;
            if (type == 0) continue;  // padding
            if (type != 3) return Malformed(why, "a base relocation of type " + std::to_string(type) + " (not 32-bit)");
            // Page 0x5000 with entry 0x3A10 gives type 3 and word 0x5A10. The sum is 64 bits wide
            // so that a page address near 4 GiB cannot wrap to a small one and pass the next test.
            const uint64_t word = uint64_t{page} + (entry & 0xFFFu);
            if (word + 4 > out->imageSize) return Malformed(why, "a base relocation lies outside the image");
            out->relocations.push_back(static_cast<uint32_t>(word));
        }
        at += blockSize;
    }
    return ModuleFileCheck::Ok;
}

// Walks 20-byte descriptors, one per library, until the closing one; the directory's size is not
// consulted. Each descriptor leads to a list of names and to an array of slots, and entry k of the
// first belongs to slot k of the second. A single import that `provided` turns down refuses the
// whole file.
ModuleFileCheck ReadImports(const Image &image, Directory dir, const ImportProvider &provided, Layout *out,
                            std::string *why) {
    if (dir.rva == 0) return ModuleFileCheck::Ok;
    for (uint32_t i = 0;; ++i) {
        if (i >= kMaxImportLibraries) return Malformed(why, "its import table is too long");
        const uint32_t descriptor = dir.rva + 20 * i;
        uint32_t lookup = 0, nameRva = 0, slots = 0;
        if (!image.read(descriptor, &lookup) || !image.read(descriptor + 12, &nameRva) ||
            !image.read(descriptor + 16, &slots)) {
            return Malformed(why, "the import table lies outside the file");
        }
        if (nameRva == 0 && slots == 0) return ModuleFileCheck::Ok;  // the closing descriptor
        std::string library;
        if (!image.cstring(nameRva, &library)) {
            return Malformed(why, "an imported library's name lies outside the file");
        }
        if (!Printable(library)) return Malformed(why, "an imported library's name is damaged");
        // Without a separate lookup list, the slot array itself holds the name addresses on file,
        // so it is read instead.
        if (lookup == 0) lookup = slots;
        for (uint32_t k = 0;; ++k) {
            if (out->imports.size() >= kMaxImports) return Malformed(why, "its import table is too long");
            uint32_t thunk = 0;
            if (!image.read(lookup + 4 * k, &thunk)) return Malformed(why, "the import table lies outside the file");
            if (thunk == 0) break;
            // With slots at 0x2000, import 3 gets slot 0x200C. The slot needs room in the image,
            // while the list of names must have its bytes on file.
            const uint64_t slot = uint64_t{slots} + 4ull * k;
            if (slot + 4 > out->imageSize) return Malformed(why, "an import slot lies outside the image");
            // A set top bit marks an import by ordinal. There is no name to put to `provided`, so
            // it is refused.
            if ((thunk & 0x80000000u) != 0) {
                return Malformed(why,
                                 "it imports by number from " + library + ", which this emulator does not provide");
            }
            std::string name;
            // A 16-bit hint stands before the name and is skipped. The top bit is known to be
            // clear here, so adding 2 cannot wrap.
            if (!image.cstring(thunk + 2, &name)) return Malformed(why, "an imported name lies outside the file");
            if (!Printable(name)) return Malformed(why, "an imported name is damaged");
            if (!provided(library, name)) {
                return Malformed(why,
                                 "it imports " + name + " from " + library + ", which this emulator does not provide");
            }
            out->imports.push_back({library, name, static_cast<uint32_t>(slot)});
        }
    }
}

// Three arrays work together: name i has its ordinal at ordinals[i], and that ordinal indexes
// functions. If ordinals[2] is 5, the third name belongs to functions[5]. Functions exported by
// number alone are not recorded, since the loop runs over names.
ModuleFileCheck ReadExports(const Image &image, Directory dir, Layout *out, std::string *why) {
    if (dir.rva == 0) return ModuleFileCheck::Ok;
    uint32_t functionCount = 0, nameCount = 0, functions = 0, names = 0, ordinals = 0;
    if (!image.read(dir.rva + 20, &functionCount) || !image.read(dir.rva + 24, &nameCount) ||
        !image.read(dir.rva + 28, &functions) || !image.read(dir.rva + 32, &names) ||
        !image.read(dir.rva + 36, &ordinals)) {
        return Malformed(why, "the export table lies outside the file");
    }
    if (nameCount > 65536) return Malformed(why, "the export table is damaged");
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint32_t nameRva = 0, functionRva = 0;
        uint16_t ordinal = 0;
        std::string name;
        if (!image.read(names + 4 * i, &nameRva) || !image.cstring(nameRva, &name)) {
            return Malformed(why, "an export name lies outside the file");
        }
        // The ordinal stored here is already a zero-based index, so the table's ordinal base is
        // not subtracted.
        if (!image.read(ordinals + 2 * i, &ordinal) || ordinal >= functionCount ||
            !image.read(functions + 4 * uint32_t{ordinal}, &functionRva)) {
            return Malformed(why, "the export table lies outside the file");
        }
        const Section *home = image.sectionOf(functionRva);
        // An address inside the export directory itself points at text naming a function of
        // another DLL, not at code.
        const bool forwarder = functionRva >= dir.rva && functionRva - dir.rva < dir.size;
        if (!forwarder && home != nullptr && home->executable()) {
            out->exports[name] = functionRva;
        } else {
            // emplace leaves an existing key alone, so the old record is removed first. A repeated
            // name thus ends with its last record, as it does in the branch above.
            out->exports.erase(name);
            out->exports.emplace(name, 0);  // named, but not code: kept to tell NoEntry from EntryNotCode
        }
    }
    return ModuleFileCheck::Ok;
}

// The TLS directory's addresses are absolute (for the preferred base); the loader needs the
// index word and the callbacks, which must be code.
ModuleFileCheck ReadTls(const Image &image, Directory dir, Layout *out, std::string *why) {
    if (dir.rva == 0) return ModuleFileCheck::Ok;
    uint32_t indexVa = 0, callbacksVa = 0;
    if (dir.size < 24 || !image.read(dir.rva + 8, &indexVa) || !image.read(dir.rva + 12, &callbacksVa)) {
        return Malformed(why, "the TLS directory lies outside the file");
    }
    // Turns an absolute address into an image offset and requires `length` bytes of image behind
    // it. With base 0x10000000, address 0x10003004 becomes 0x3004. An address below the base is
    // refused before the subtraction could wrap.
    auto rvaOf = [&](uint32_t va, uint32_t length, uint32_t *rva) {
        if (va < out->preferredBase) return false;
        *rva = va - out->preferredBase;
        return *rva <= out->imageSize && length <= out->imageSize - *rva;
    };
    // The index word needs room in the image but no bytes on file, so it may lie in a section's
    // zero-filled tail. Offset 0 is refused as well, so a directory that passes leaves a nonzero
    // tlsIndexRva.
    if (!rvaOf(indexVa, 4, &out->tlsIndexRva) || out->tlsIndexRva == 0) {
        return Malformed(why, "the TLS index lies outside the image");
    }
    // A TLS directory may have an index and no callbacks.
    if (callbacksVa == 0) return ModuleFileCheck::Ok;
    uint32_t list = 0;
    if (!rvaOf(callbacksVa, 4, &list)) return Malformed(why, "the TLS callbacks lie outside the image");
    for (uint32_t k = 0;; ++k) {
        uint32_t va = 0, rva = 0;
        // Unlike the index word, the list must have its bytes on file. Its closing zero uses up
        // one of the 64 places, which leaves 63 callbacks.
        if (k >= kMaxTlsCallbacks || !image.read(list + 4 * k, &va)) {
            return Malformed(why, "the TLS callbacks lie outside the file");
        }
        if (va == 0) return ModuleFileCheck::Ok;
        const Section *home = rvaOf(va, 1, &rva) ? image.sectionOf(rva) : nullptr;
        if (home == nullptr || !home->executable()) return Malformed(why, "a TLS callback is not code");
        out->tlsCallbacks.push_back(rva);
    }
}

}  // namespace

// Looks at two bytes, so an old DOS program passes too; Read makes the full check.
bool LooksLikePe(const std::string &bytes) { return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z'; }

// Malformed comes with a reason in `why`. NoEntry and EntryNotCode leave `why` untouched and are
// returned after the tables have been read, so a file with both a damaged table and a missing
// entry is reported as Malformed. `entry` must not be null.
ModuleFileCheck Read(const std::string &bytes, const char *entry, const ImportProvider &provided, Layout *out,
                     std::string *why) {
    *out = Layout();
    const Reader file(bytes);
    uint16_t u16 = 0;
    uint32_t peOffset = 0, signature = 0;
    if (!file.read(0, &u16) || u16 != 0x5A4D || !file.read(0x3C, &peOffset)) return Malformed(why, "not a PE file");
    if (!file.read(peOffset, &signature) || signature != 0x00004550) return Malformed(why, "not a PE file");
    // Widened to 64 bits, so a huge peOffset makes the later reads fail their bounds test instead
    // of wrapping to the start of the file.
    const uint64_t coff = uint64_t{peOffset} + 4;
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0, characteristics = 0;
    if (!file.read(coff, &machine) || !file.read(coff + 2, &sectionCount) || !file.read(coff + 16, &optionalSize) ||
        !file.read(coff + 18, &characteristics)) {
        return Malformed(why, "the file ends inside its headers");
    }
    if (machine != 0x014C) return Malformed(why, "built for another machine");
    if ((characteristics & 0x2000) == 0) return Malformed(why, "not a DLL");
    // It is never mapped at its preferred base, so it must say where its absolute addresses are.
    if ((characteristics & 0x0001) != 0) return Malformed(why, "its base relocations were stripped");
    const uint64_t optional = coff + 20;
    uint16_t magic = 0;
    if (!file.within(optional, optionalSize) || !file.read(optional, &magic)) {
        return Malformed(why, "the file ends inside its headers");
    }
    if (magic != 0x10B) return Malformed(why, "not a 32-bit DLL");
    uint32_t sectionAlignment = 0, directoryCount = 0;
    if (optionalSize < 96 || !file.read(optional + 16, &out->entryRva) ||
        !file.read(optional + 28, &out->preferredBase) || !file.read(optional + 32, &sectionAlignment) ||
        !file.read(optional + 56, &out->imageSize) || !file.read(optional + 60, &out->headersSize) ||
        !file.read(optional + 92, &directoryCount)) {
        return Malformed(why, "the optional header is too short");
    }
    // Zero needs its own test because 0 % 4096 is 0 and would pass as aligned.
    if (sectionAlignment == 0 || sectionAlignment % kPage != 0) {
        return Malformed(why, "its sections are not aligned to pages");
    }
    if (out->imageSize == 0 || out->imageSize % kPage != 0 || out->imageSize > kMaxImageSize) {
        return Malformed(why, "its image size is damaged");
    }
    if (out->headersSize > out->imageSize || !file.within(0, out->headersSize)) {
        return Malformed(why, "its headers lie outside the file");
    }
    // Directories the file does not list stay zero, which the table readers take as having no such
    // table.
    Directory dirs[16];
    directoryCount = std::min<uint32_t>(directoryCount, 16);
    for (uint32_t d = 0; d < directoryCount; ++d) {
        // Each entry has to fit in the declared header size: two directories need at least 112
        // bytes. The whole header was found to be in the file above, so the results of the two
        // reads below need no test.
        if (96 + 8ull * d + 8 > optionalSize) return Malformed(why, "the optional header is too short");
        file.read(optional + 96 + 8ull * d, &dirs[d].rva);
        file.read(optional + 100 + 8ull * d, &dirs[d].size);
    }

    if (sectionCount > kMaxSections) return Malformed(why, "it has too many sections");
    // The section table starts where the declared optional header ends, whatever its size. All its
    // rows are bounds-checked at once, which is why the field reads in the loop are not tested.
    const uint64_t table = optional + optionalSize;
    if (!file.within(table, uint64_t{sectionCount} * 40)) {
        return Malformed(why, "the file ends inside its section table");
    }
    // The lowest address the next section may take. Starting at the end of the headers keeps
    // sections off them, and raising it after each section demands ascending order without
    // overlap.
    uint64_t next = out->headersSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        Section s{};
        uint32_t virtualSize = 0, rawSize = 0;
        const uint64_t at = table + uint64_t{i} * 40;
        file.read(at + 8, &virtualSize);
        file.read(at + 12, &s.rva);
        file.read(at + 16, &rawSize);
        file.read(at + 20, &s.fileOffset);
        file.read(at + 36, &s.flags);
        if (rawSize != 0 && !file.within(s.fileOffset, rawSize)) {
            return Malformed(why, "a section lies past the end of the file");
        }
        // The file pads a section's bytes to its file alignment; only the image size counts.
        s.fileSize = virtualSize != 0 ? std::min(rawSize, virtualSize) : rawSize;
        if (s.fileSize == 0) s.fileOffset = 0;  // nothing on file: its offset means nothing
        // With virtual size 0x1800 and raw size 0x1000, 0x1000 bytes come from the file and 0x1800
        // are occupied. A virtual size of 0 falls back to the raw size.
        s.memorySize = std::max(virtualSize, s.fileSize);
        if (s.memorySize == 0) continue;
        if (s.rva % kPage != 0 || s.rva < next || uint64_t{s.rva} + s.memorySize > out->imageSize) {
            return Malformed(why, "a section lies outside the image or overlaps another");
        }
        // Left unrounded because the next section's address must be a multiple of a page anyway.
        // After a section at 0x1000 of size 0x1800, `next` is 0x2800 and 0x3000 is the first
        // address that passes, so no two sections share a page.
        next = uint64_t{s.rva} + s.memorySize;
        out->sections.push_back(s);
    }
    // Zero means the DLL has no start-up function, which is allowed.
    if (out->entryRva != 0) {
        const Image probe(file, out->sections);
        const Section *home = probe.sectionOf(out->entryRva);
        if (home == nullptr || !home->executable()) return Malformed(why, "its start-up entry is not code");
    }

    // The section list no longer changes from here on; the readers below add to other members of
    // the Layout.
    const Image image(file, out->sections);
    ModuleFileCheck result = ReadExports(image, dirs[0], out, why);
    if (result == ModuleFileCheck::Ok) result = ReadImports(image, dirs[1], provided, out, why);
    if (result == ModuleFileCheck::Ok) result = ReadRelocations(image, dirs[5], out, why);
    if (result == ModuleFileCheck::Ok) result = ReadTls(image, dirs[9], out, why);
    if (result != ModuleFileCheck::Ok) return result;
    auto found = out->exports.find(entry);
    if (found == out->exports.end()) return ModuleFileCheck::NoEntry;
    // Zero is the mark ReadExports leaves on a name that does not lead to code.
    return found->second != 0 ? ModuleFileCheck::Ok : ModuleFileCheck::EntryNotCode;
}

}  // namespace qnhost::pe
