// pe_image.h - reading a 32-bit x86 Windows DLL (PE32) well enough to load it by hand.
//
// Plain parsing, with no system header and nothing mapped or run, so it builds and is fuzzed
// on every platform. Every offset, count and address comes from the file and is checked
// before use: whatever the bytes, Read() answers with a layout or a one-line reason.
#ifndef QNHOST_PE_IMAGE_H
#define QNHOST_PE_IMAGE_H

#include "host/platform.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qnhost::pe {

struct Section {
    uint32_t rva;         // where it starts in the image
    uint32_t memorySize;  // bytes it spans in the image (at least its bytes on file)
    uint32_t fileOffset;  // where its bytes are in the file
    uint32_t fileSize;    // how many of them are copied (the rest of memorySize is zero)
    uint32_t flags;       // IMAGE_SCN_* bits
    bool executable() const { return (flags & 0x20000000u) != 0; }
    bool writable() const { return (flags & 0x80000000u) != 0; }
};

// One imported function and the image word the loader writes its address into.
struct Import {
    std::string library;  // as the file spells it ("KERNEL32.dll")
    std::string name;
    uint32_t slotRva;
};

struct Layout {
    uint32_t preferredBase = 0;         // ImageBase: the base the file's absolute addresses assume
    uint32_t imageSize = 0;             // SizeOfImage, a whole number of pages
    uint32_t headersSize = 0;           // bytes of headers mapped at the start of the image
    uint32_t entryRva = 0;              // the DLL's start-up entry (0: none)
    std::vector<Section> sections;      // ascending, page-aligned, not overlapping
    std::vector<uint32_t> relocations;  // image words that hold absolute addresses
    std::vector<Import> imports;
    std::map<std::string, uint32_t> exports;  // named exports, by name: the code's RVA, 0 when not code
    uint32_t tlsIndexRva = 0;                 // where the loader writes the TLS index (0: no TLS)
    std::vector<uint32_t> tlsCallbacks;       // TLS callbacks, in order
};

// Answers whether the emulator provides `name` from `library` (matched without case).
using ImportProvider = std::function<bool(const std::string &library, const std::string &name)>;

// True when the bytes start as a Windows executable ("MZ").
bool LooksLikePe(const std::string &bytes);

// Reads a 32-bit x86 DLL: headers and sections inside the file and the image, base relocations
// of the one kind a 32-bit DLL uses, imports by name only and each one provided, exports, TLS
// directory. Fills `out` and returns Ok when `entry` is an exported function in code; NoEntry
// or EntryNotCode otherwise; Malformed with `why` set for anything this loader cannot map or
// bind (an import it does not provide is named there).
ModuleFileCheck Read(const std::string &bytes, const char *entry, const ImportProvider &provided, Layout *out,
                     std::string *why);

}  // namespace qnhost::pe

#endif  // QNHOST_PE_IMAGE_H
