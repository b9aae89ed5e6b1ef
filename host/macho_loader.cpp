// macho_loader.cpp - loads the suite's macOS bundles into this (Linux) process.
//
// Only the forms LLVM's Mach-O linker (ld64.lld) writes for a 64-bit bundle are handled:
// LC_SEGMENT_64 segments, the classic rebase and bind opcode streams of LC_DYLD_INFO(_ONLY)
// (lazy bindings are bound at load, so the stub helper never runs), an export trie or a
// symbol table. Chained fixups, thread-local storage, weak bindings shared with other images,
// text relocations and any import outside the allow-list below are refused with the reason.
//
// macOS x86-64 code follows the System V calling convention this process uses. Apple's arm64
// convention differs from AAPCS64 in three places, none of which the host contract reaches:
// variadic arguments go on the stack (no contract function is variadic); the caller extends
// char and short arguments (every contract argument is 32 or 64 bits wide, Boolean included);
// x18 is reserved (Apple code never touches it, so whatever Linux keeps there survives).
#include "host/macho_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if !defined(_WIN32)
#include <mutex>
#endif
#include <set>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace qnhost::macho {
namespace {

// Universal headers are big-endian on every machine, so these two are compared with be32()
// results, while the thin-file magics below are compared with values read in this machine's order.
constexpr uint32_t kFatMagic = 0xCAFEBABE, kFatMagic64 = 0xCAFEBABF;
constexpr uint32_t kMagic64 = 0xFEEDFACF, kMagic32 = 0xFEEDFACE;
constexpr uint32_t kCpuX86_64 = 0x01000007, kCpuArm64 = 0x0100000C;
constexpr uint32_t kFileDylib = 6, kFileBundle = 8;

// This bit is part of a command's number. ParseSlice() refuses an unknown command that carries it
// and skips an unknown command without it.
constexpr uint32_t kLcReqDyld = 0x80000000;
constexpr uint32_t kLcSegment = 0x1, kLcSymtab = 0x2, kLcLoadDylib = 0xC, kLcLazyLoadDylib = 0x20;
constexpr uint32_t kLcSegment64 = 0x19, kLcCodeSignature = 0x1D, kLcSegmentSplitInfo = 0x1E;
constexpr uint32_t kLcFunctionStarts = 0x26, kLcDataInCode = 0x29, kLcDylibCodeSignDrs = 0x2B;
constexpr uint32_t kLcLinkerOptimizationHint = 0x2E, kLcDyldInfo = 0x22;
constexpr uint32_t kLcLoadWeakDylib = 0x18 | kLcReqDyld, kLcRpath = 0x1C | kLcReqDyld;
constexpr uint32_t kLcReexportDylib = 0x1F | kLcReqDyld, kLcDyldInfoOnly = 0x22 | kLcReqDyld;
constexpr uint32_t kLcLoadUpwardDylib = 0x23 | kLcReqDyld, kLcDyldExportsTrie = 0x33 | kLcReqDyld;
constexpr uint32_t kLcDyldChainedFixups = 0x34 | kLcReqDyld;

constexpr uint32_t kProtRead = 1, kProtWrite = 2, kProtExecute = 4;
constexpr uint32_t kSegReadOnly = 0x10;  // made read-only once the fixups are in
constexpr uint32_t kSectionTypeMask = 0xFF;
constexpr uint32_t kZerofill = 0x1, kModInitFuncPointers = 0x9, kModTermFuncPointers = 0xA;
// The thread-local section types form one range, and ReadSegment() refuses both ends and
// everything between.
constexpr uint32_t kGbZerofill = 0xC, kThreadLocalFirst = 0x11, kThreadLocalLast = 0x15;
constexpr uint32_t kInitFuncOffsets = 0x16;
constexpr uint32_t kAttrPureInstructions = 0x80000000, kAttrSomeInstructions = 0x400;

// Limits each segment as well as the whole image. It also leaves headroom below 2^64, so that
// adding a checked segment's size to its address cannot wrap.
constexpr uint64_t kMaxSpan = uint64_t{256} << 20;  // no bundle of the suite comes near
// The alignment demanded of any file. Load() tests again with the real page size, which may be
// larger.
constexpr uint64_t kSegmentAlign = 4096;
// The only library bind() accepts imports from, compared as an exact string.
constexpr const char kSystemLibrary[] = "/usr/lib/libSystem.B.dylib";

#if defined(__x86_64__) && !defined(_WIN32)
constexpr uint32_t kHostCpu = kCpuX86_64;
#elif defined(__aarch64__) && !defined(_WIN32)
constexpr uint32_t kHostCpu = kCpuArm64;
#else
constexpr uint32_t kHostCpu = 0;  // Mach-O code does not run in this build (another CPU, or Windows' ABI)
#endif

// Serves messages only. A number not listed is printed in hex, so 0x99 reads "cpu 0x99".
std::string CpuName(uint32_t cpu) {
    switch (cpu) {
        case kCpuX86_64:
            return "x86_64";
        case kCpuArm64:
            return "arm64";
        case 7:
            return "i386";
        case 12:
            return "arm";
        case 18:
            return "ppc";
        default: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "cpu 0x%x", static_cast<unsigned>(cpu));
            return buf;
        }
    }
}

// Bounds-checked little-endian reads of one slice; every offset and length comes from the file.
class Bytes {
public:
    explicit Bytes(std::string_view bytes) : b_(bytes) {}
    uint64_t size() const { return b_.size(); }
    std::string_view view() const { return b_; }
    // Written with a subtraction so that huge offsets and lengths cannot overflow a sum. With size
    // 100, offset 90 and length 20 the test is 20 <= 10 and fails; offset 200 already fails at the
    // first comparison.
    bool within(uint64_t offset, uint64_t length) const { return offset <= size() && length <= size() - offset; }
    // Copies with memcpy because file offsets need not be aligned for T. When the range does not
    // fit, *out is left untouched, so callers set their variables beforehand.
    template <typename T>
    bool read(uint64_t offset, T *out) const {
        if (!within(offset, sizeof(T))) return false;
        std::memcpy(out, b_.data() + offset, sizeof(T));
        return true;
    }
    // Put together byte by byte, so the result does not depend on this machine's order: CA FE BA
    // BE gives 0xCAFEBABE.
    bool be32(uint64_t offset, uint32_t *out) const {
        unsigned char c[4];
        if (!read(offset, &c)) return false;
        *out = uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 | c[3];
        return true;
    }
    bool be64(uint64_t offset, uint64_t *out) const {
        uint32_t hi = 0, lo = 0;
        if (!be32(offset, &hi) || !be32(offset + 4, &lo)) return false;
        *out = uint64_t{hi} << 32 | lo;
        return true;
    }

private:
    // A view, not a copy: the bytes behind it must outlive this object.
    std::string_view b_;
};

struct Range {
    uint64_t offset = 0, size = 0;
};

struct Segment {
    std::string name;
    // vmsize may exceed filesize; the part beyond the file's bytes is zero in memory.
    uint64_t vmaddr, vmsize, fileoff, filesize;
    uint32_t initprot, flags;
};

struct Section {
    uint64_t addr, size;
    uint32_t offset, flags;
    // Index into Slice::segments, which stays in load command order.
    size_t segment;
    uint32_t type() const { return flags & kSectionTypeMask; }
    // Either attribute is enough, so sections that mix instructions with other data count as code
    // too.
    bool code() const { return (flags & (kAttrPureInstructions | kAttrSomeInstructions)) != 0; }
};

// One slice's headers, read and checked against the slice.
struct Slice {
    // Points into the caller's buffer, which must stay alive and unchanged as long as the slice is
    // used.
    std::string_view bytes;
    std::vector<Segment> segments;
    std::vector<Section> sections;
    std::vector<std::string> libraries;  // in ordinal order (ordinal 1 first)
    // File ranges counted from the start of the slice. Size zero means the table is absent.
    Range rebase, bind, weakBind, lazyBind, exports;
    bool symtab = false;
    uint32_t symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
    uint64_t header = 0;  // address of the segment holding the Mach-O header
    // The lowest segment address and the end of the highest segment. An address a lies a - low
    // bytes into the mapped image.
    uint64_t low = 0, high = 0;
};

// A name from the file, fit for a one-line message: control and other bytes become '?'.
std::string Printable(std::string_view name) {
    std::string out(name.substr(0, 80));
    for (char &c : out) {
        // This holds whether char is signed or not: the byte 0xE9 is either negative and below
        // 0x20, or 233 and above 0x7E.
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return out;
}

// Always returns false so that a check can report and leave in one statement. A null why drops the
// reason.
bool Fail(std::string *why, const std::string &reason) {
    if (why != nullptr) *why = reason;
    return false;
}

ModuleFileCheck Malformed(std::string *why, const std::string &reason) {
    Fail(why, reason);
    return ModuleFileCheck::Malformed;
}

struct SliceInfo {
    uint32_t cpu;
    uint64_t offset, size;
};

// The slices of a universal file, or false when it is not one. `bad` says it was one but damaged.
bool FatSlices(const Bytes &f, std::vector<SliceInfo> *slices, std::string *bad) {
    uint32_t magic = 0, count = 0;
    if (!f.be32(0, &magic) || (magic != kFatMagic && magic != kFatMagic64)) return false;
    const bool wide = magic == kFatMagic64;
    // The size of one table entry: the 64-bit form has wider offset and size fields.
    const uint64_t entry = wide ? 32 : 20;
    // Java class files share the magic; no universal file has that many slices.
    if (!f.be32(4, &count) || count == 0 || count > 32) {
        *bad = "not a universal Mach-O file";
        return true;
    }
    // Covers the whole table, so the reads in the loop below cannot fail. Two narrow entries need
    // 8 + 2 * 20 = 48 bytes.
    if (!f.within(8, count * entry)) {
        *bad = "the file ends inside its universal header";
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = 8 + i * entry;
        SliceInfo s{};
        uint32_t off32 = 0, size32 = 0;
        f.be32(at, &s.cpu);
        if (wide) {
            f.be64(at + 8, &s.offset);
            f.be64(at + 16, &s.size);
        } else {
            f.be32(at + 8, &off32);
            f.be32(at + 12, &size32);
            s.offset = off32;
            s.size = size32;
        }
        // Every slice, not only ours: a cut universal file is cut, whichever slice it lost.
        if (s.size == 0 || s.offset < 8 + count * entry || !f.within(s.offset, s.size)) {
            *bad = "slice " + CpuName(s.cpu) + " lies past the end of the file";
            return true;
        }
        slices->push_back(s);
    }
    return true;
}

// The slice of `bytes` this process would run, or Malformed.
ModuleFileCheck SelectSlice(std::string_view bytes, std::string_view *slice, std::string *why) {
    Bytes f(bytes);
    std::vector<SliceInfo> slices;
    std::string bad;
    // A file that is not universal passes through whole, and ParseSlice() decides whether it is
    // Mach-O at all.
    if (FatSlices(f, &slices, &bad)) {
        if (!bad.empty()) return Malformed(why, bad);
        std::string names;
        for (const SliceInfo &s : slices) {
            // kHostCpu is zero in builds that cannot run Mach-O code. The second test keeps a
            // slice whose CPU field is zero from matching there.
            if (s.cpu == kHostCpu && kHostCpu != 0) {
                *slice = bytes.substr(s.offset, s.size);
                return ModuleFileCheck::Ok;
            }
            names += (names.empty() ? "" : ", ") + CpuName(s.cpu);
        }
        return Malformed(why, "built for another machine (its slices: " + names + ")");
    }
    *slice = bytes;
    return ModuleFileCheck::Ok;
}

// Also used for tables the loader has no use for, so a file that lost one of them is still
// refused.
bool ReadLinkeditData(const Bytes &f, uint64_t at, uint32_t cmdsize, Range *out, std::string *why) {
    uint32_t off = 0, size = 0;
    if (cmdsize < 16 || !f.read(at + 8, &off) || !f.read(at + 12, &size)) return Fail(why, "a load command is damaged");
    if (!f.within(off, size)) return Fail(why, "a table lies outside the file");
    out->offset = off;
    out->size = size;
    return true;
}

// Appends one name for each library command, even for a library the loader will not provide. Bind
// ordinals count these commands in file order, so leaving one out would shift the later ones:
// ordinal 2 must be libraries[1].
bool ReadDylib(const Bytes &f, uint64_t at, uint32_t cmdsize, std::vector<std::string> *libraries, std::string *why) {
    uint32_t nameOffset = 0;
    // The name's offset counts from the start of the command. It must lie after the 24 bytes of
    // fixed fields and inside the command, which keeps the subtraction below positive.
    if (cmdsize < 24 || !f.read(at + 8, &nameOffset) || nameOffset < 24 || nameOffset >= cmdsize) {
        return Fail(why, "a library load command is damaged");
    }
    std::string_view rest = f.view().substr(at + nameOffset, cmdsize - nameOffset);
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return Fail(why, "a library load command is damaged");
    libraries->push_back(Printable(rest.substr(0, nul)));
    return true;
}

// Reads one segment and its sections and appends them only after their ranges are checked, so
// later code can use segment and section bounds without testing them against the file again.
bool ReadSegment(const Bytes &f, uint64_t at, uint32_t cmdsize, Slice *s, std::string *why) {
    char name[16] = {};
    Segment seg{};
    uint32_t maxprot = 0, nsects = 0;
    // The command is 72 bytes of fixed fields followed by 80 bytes per section, so a cmdsize of
    // 232 has room for two. Testing cmdsize < 72 first keeps cmdsize - 72 from wrapping, and the
    // product is taken in 64 bits for the same reason.
    if (cmdsize < 72 || !f.read(at + 8, &name) || !f.read(at + 24, &seg.vmaddr) || !f.read(at + 32, &seg.vmsize) ||
        !f.read(at + 40, &seg.fileoff) || !f.read(at + 48, &seg.filesize) || !f.read(at + 56, &maxprot) ||
        !f.read(at + 60, &seg.initprot) || !f.read(at + 64, &nsects) || !f.read(at + 68, &seg.flags) ||
        uint64_t{nsects} * 80 > cmdsize - 72) {
        return Fail(why, "a segment load command is damaged");
    }
    // A name that fills all 16 bytes has no terminator, hence strnlen.
    seg.name = Printable(std::string_view(name, strnlen(name, sizeof name)));
    if (!f.within(seg.fileoff, seg.filesize)) {
        return Fail(why, "segment " + seg.name + " lies past the end of the file");
    }
    // Load() copies filesize bytes into space reserved by vmsize, so a larger file size would
    // overrun the segment.
    if (seg.filesize > seg.vmsize) return Fail(why, "segment " + seg.name + " is larger on file than in memory");
    if (seg.vmaddr % kSegmentAlign != 0 || seg.vmsize > kMaxSpan || seg.vmaddr > UINT64_MAX - kMaxSpan) {
        return Fail(why, "segment " + seg.name + " has an impossible address or size");
    }
    // The position this segment will take once it is appended after the loop.
    const size_t index = s->segments.size();
    for (uint32_t i = 0; i < nsects; ++i) {
        const uint64_t sat = at + 72 + uint64_t{i} * 80;
        Section sec{};
        // These results need no test: the section headers lie inside the command, and ParseSlice()
        // has already checked the command against the file.
        f.read(sat + 32, &sec.addr);
        f.read(sat + 40, &sec.size);
        f.read(sat + 48, &sec.offset);
        f.read(sat + 64, &sec.flags);
        sec.segment = index;
        // The size is compared with vmsize before the subtraction, so neither difference can wrap.
        // In a segment at 0x1000 of size 0x2000, a section at 0x2800 of size 0x1000 gives 0x1800 >
        // 0x1000 and is refused.
        if (sec.addr < seg.vmaddr || sec.size > seg.vmsize || sec.addr - seg.vmaddr > seg.vmsize - sec.size) {
            return Fail(why, "a section of " + seg.name + " lies outside its segment");
        }
        // Zero-fill sections own no file bytes, so their offset field is not checked. Load()
        // clears them in memory instead.
        const bool zerofill = sec.type() == kZerofill || sec.type() == kGbZerofill;
        if (!zerofill && sec.size != 0 && !f.within(sec.offset, sec.size)) {
            return Fail(why, "a section of " + seg.name + " lies past the end of the file");
        }
        if (sec.type() >= kThreadLocalFirst && sec.type() <= kThreadLocalLast) {
            return Fail(why, "it uses thread-local storage, which this loader does not handle");
        }
        s->sections.push_back(sec);
    }
    s->segments.push_back(seg);
    return true;
}

// Reads and checks everything of a thin 64-bit slice that loading relies on.
ModuleFileCheck ParseSlice(std::string_view bytes, Slice *s, std::string *why) {
    Bytes f(bytes);
    s->bytes = bytes;
    uint32_t magic = 0, cpu = 0, filetype = 0, ncmds = 0, sizeofcmds = 0;
    if (!f.read(0, &magic)) return Malformed(why, "not a Mach-O file");
    if (magic == kMagic32) return Malformed(why, "a 32-bit Mach-O file");
    // A known magic that appears byte-swapped marks a Mach-O file of the other byte order, which
    // gets a clearer message than an unknown file.
    if (magic == __builtin_bswap32(kMagic64) || magic == __builtin_bswap32(kMagic32)) {
        return Malformed(why, "built for another byte order");
    }
    if (magic != kMagic64) return Malformed(why, "not a Mach-O file");
    // The fields read here end at byte 24, but the 64-bit header is 32 bytes long and the commands
    // start after it, so the full length is tested as well.
    if (!f.read(4, &cpu) || !f.read(12, &filetype) || !f.read(16, &ncmds) || !f.read(20, &sizeofcmds) ||
        !f.within(0, 32)) {
        return Malformed(why, "the file ends inside its Mach-O header");
    }
    if (cpu != kHostCpu || kHostCpu == 0) return Malformed(why, "built for another machine (" + CpuName(cpu) + ")");
    if (filetype != kFileBundle && filetype != kFileDylib) {
        return Malformed(why, "not a bundle (Mach-O file type " + std::to_string(filetype) + ")");
    }
    if (!f.within(32, sizeofcmds)) return Malformed(why, "its load commands lie outside the file");
    uint64_t at = 32;
    // Computed in 64 bits so that a large sizeofcmds cannot wrap.
    const uint64_t end = 32 + uint64_t{sizeofcmds};
    bool dyldInfo = false;
    std::string fail;
    for (uint32_t i = 0; i < ncmds; ++i) {
        uint32_t cmd = 0, cmdsize = 0;
        // Keeps at within end. A cmdsize of at least 8 guarantees that the walk moves forward, and
        // the last test keeps the command inside the command area, so code below may read any
        // field that cmdsize covers.
        if (at + 8 > end || !f.read(at, &cmd) || !f.read(at + 4, &cmdsize) || cmdsize < 8 || cmdsize % 8 != 0 ||
            cmdsize > end - at) {
            return Malformed(why, "a load command is damaged");
        }
        bool ok = true;
        Range unused;
        switch (cmd) {
            case kLcSegment64:
                ok = ReadSegment(f, at, cmdsize, s, &fail);
                break;
            case kLcSegment:
                return Malformed(why, "a 32-bit segment in a 64-bit file");
            case kLcDyldInfo:
            case kLcDyldInfoOnly: {
                // The command stores five offset and size pairs in this order after its first 8
                // bytes. Pair k starts at 8 + 8 * k, so weakBind, with k = 2, is read from bytes
                // 24 and 28.
                Range *tables[] = {&s->rebase, &s->bind, &s->weakBind, &s->lazyBind, &s->exports};
                // 48 bytes are the 8 of the command header plus five pairs of 8. A second such
                // command is refused rather than allowed to replace the first one's tables.
                if (dyldInfo || cmdsize < 48) return Malformed(why, "its fixup information is damaged");
                dyldInfo = true;
                for (int k = 0; k < 5; ++k) {
                    uint32_t off = 0, size = 0;
                    f.read(at + 8 + 8 * k, &off);
                    f.read(at + 12 + 8 * k, &size);
                    if (!f.within(off, size)) return Malformed(why, "its fixup tables lie outside the file");
                    tables[k]->offset = off;
                    tables[k]->size = size;
                }
                break;
            }
            case kLcDyldExportsTrie:
                // Fills the same range as the fifth pair of the dyld info command; if a file has
                // both, the later one wins.
                ok = ReadLinkeditData(f, at, cmdsize, &s->exports, &fail);
                break;
            case kLcDyldChainedFixups:
                return Malformed(why, "it uses chained fixups, which this loader does not handle");
            case kLcSymtab:
                // Each symbol entry takes 16 bytes. Checking both tables here lets FindInSymtab()
                // read entries without testing each read.
                if (cmdsize < 24 || !f.read(at + 8, &s->symoff) || !f.read(at + 12, &s->nsyms) ||
                    !f.read(at + 16, &s->stroff) || !f.read(at + 20, &s->strsize) ||
                    !f.within(s->symoff, uint64_t{s->nsyms} * 16) || !f.within(s->stroff, s->strsize)) {
                    return Malformed(why, "its symbol table lies outside the file");
                }
                s->symtab = true;
                break;
            case kLcLoadDylib:
            case kLcLoadWeakDylib:
            case kLcReexportDylib:
            case kLcLazyLoadDylib:
            case kLcLoadUpwardDylib:
                ok = ReadDylib(f, at, cmdsize, &s->libraries, &fail);
                break;
            case kLcCodeSignature:
            case kLcSegmentSplitInfo:
            case kLcFunctionStarts:
            case kLcDataInCode:
            case kLcDylibCodeSignDrs:
            case kLcLinkerOptimizationHint:
                // The range is only checked against the file and then thrown away.
                ok = ReadLinkeditData(f, at, cmdsize, &unused, &fail);
                break;
            case kLcRpath:
                // Search paths have no effect because no library is opened from disk: imports are
                // resolved by FindImport().
                break;
            default:
                // A command the system loader must understand to load the file correctly.
                if ((cmd & kLcReqDyld) != 0) {
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "it needs load command 0x%x, which this loader does not handle",
                                  static_cast<unsigned>(cmd));
                    return Malformed(why, buf);
                }
                break;
        }
        if (!ok) return Malformed(why, fail);
        at += cmdsize;
    }
    if (s->segments.empty()) return Malformed(why, "it has no segments");
    // Sorts pointers and leaves s->segments alone, because section indexes and the segment numbers
    // in fixup opcodes depend on the file's order.
    std::vector<const Segment *> order;
    for (const Segment &seg : s->segments) order.push_back(&seg);
    std::sort(order.begin(), order.end(), [](const Segment *a, const Segment *b) { return a->vmaddr < b->vmaddr; });
    for (size_t i = 1; i < order.size(); ++i) {
        // After sorting, the difference cannot be negative. A segment at 0x1000 of size 0x2000
        // followed by one at 0x2000 gives 0x1000 < 0x2000, an overlap; segments that just touch
        // are accepted.
        if (order[i]->vmaddr - order[i - 1]->vmaddr < order[i - 1]->vmsize) {
            return Malformed(why, "its segments overlap");
        }
    }
    s->low = order.front()->vmaddr;
    // With the overlaps ruled out, the segment with the highest address also has the highest end.
    s->high = order.back()->vmaddr + order.back()->vmsize;
    if (s->high - s->low > kMaxSpan) return Malformed(why, "its segments span more than 256 MiB");
    bool headerMapped = false;
    for (const Segment &seg : s->segments) {
        // The header's segment must start at file offset 0 and contain all load commands. Its
        // address is the base for export offsets and for initializer offsets, so loading cannot go
        // on without it.
        if (seg.fileoff == 0 && seg.filesize >= end) {
            s->header = seg.vmaddr;
            headerMapped = true;
        }
    }
    if (!headerMapped) return Malformed(why, "no segment maps its header");
    return ModuleFileCheck::Ok;
}

// Reads an unsigned LEB128 number: seven bits per byte, lowest group first, with the top bit set
// on all bytes but the last. E5 8E 26 gives 101 + 14 * 128 + 38 * 16384 = 624485. On success *at
// is past the number; on failure *out is left unchanged.
bool ReadUleb(const Bytes &f, uint64_t *at, uint64_t end, uint64_t *out) {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        unsigned char c = 0;
        // The tenth byte is read at shift 63. Stopping beyond that keeps the shift below 64, since
        // a larger one is undefined.
        if (*at >= end || !f.read(*at, &c) || shift > 63) return false;
        ++*at;
        if (shift == 63 && (c & 0x7E) != 0) return false;  // more than 64 bits
        value |= uint64_t{c & 0x7Fu} << shift;
        if ((c & 0x80) == 0) break;
    }
    *out = value;
    return true;
}

// The signed form of ReadUleb(): bit 0x40 of the last byte is the sign and is copied into all
// higher bits. The single byte 78 gives 120, and extending it from bit 7 makes it -8.
bool ReadSleb(const Bytes &f, uint64_t *at, uint64_t end, int64_t *out) {
    uint64_t value = 0;
    unsigned shift = 0;
    unsigned char c = 0;
    do {
        if (*at >= end || !f.read(*at, &c) || shift > 63) return false;
        ++*at;
        value |= uint64_t{c & 0x7Fu} << shift;
        shift += 7;
    } while ((c & 0x80) != 0);
    // After ten bytes shift is 70 and no bits are left to fill; shifting by 64 or more would be
    // undefined.
    if (shift < 64 && (c & 0x40) != 0) value |= ~uint64_t{0} << shift;
    *out = static_cast<int64_t>(value);
    return true;
}

// The address `offset` bytes into a code section, or false when it is not code.
bool InCode(const Slice &s, uint64_t address) {
    for (const Section &sec : s.sections) {
        // Needs both a code section and a segment with execute permission. Comparing address -
        // sec.addr with the size avoids a sum that could overflow.
        if (sec.code() && (s.segments[sec.segment].initprot & kProtExecute) != 0 && address >= sec.addr &&
            address - sec.addr < sec.size) {
            return true;
        }
    }
    return false;
}

// Looks `symbol` up in the export trie: Ok with its address, NoEntry, EntryNotCode or Malformed.
ModuleFileCheck FindInTrie(const Slice &s, const std::string &symbol, uint64_t *address, std::string *why) {
    Bytes f(s.bytes);
    const uint64_t start = s.exports.offset, end = s.exports.offset + s.exports.size;
    // Each node is a ULEB length, that many bytes of export data, a child count byte, and then for
    // each child an edge string ending in NUL and the ULEB offset of its node from the start of
    // the trie.
    uint64_t node = start;
    size_t matched = 0;
    // Each step along an edge consumes at least one character of the name, so the walk ends.
    for (size_t steps = 0; steps <= symbol.size(); ++steps) {
        uint64_t at = node, terminal = 0;
        if (!ReadUleb(f, &at, end, &terminal) || terminal > end - at) {
            return Malformed(why, "its export trie is damaged");
        }
        const uint64_t children = at + terminal;
        // The whole name has been consumed. A node without export data is only a shared prefix: if
        // _ab and _ac are exported, _a has a node but no entry.
        if (matched == symbol.size()) {
            if (terminal == 0) return ModuleFileCheck::NoEntry;
            uint64_t flags = 0, offset = 0;
            // Reads of the export data stop at children, so a wrong length cannot make them run on
            // into the child list.
            if (!ReadUleb(f, &at, children, &flags)) return Malformed(why, "its export trie is damaged");
            // A regular symbol: not thread-local or absolute, not re-exported, no resolver.
            if ((flags & 0x3) != 0 || (flags & 0x18) != 0) return ModuleFileCheck::EntryNotCode;
            if (!ReadUleb(f, &at, children, &offset)) return Malformed(why, "its export trie is damaged");
            *address = s.header + offset;
            return ModuleFileCheck::Ok;
        }
        at = children;
        unsigned char count = 0;
        if (at >= end || !f.read(at, &count)) return Malformed(why, "its export trie is damaged");
        ++at;
        bool followed = false;
        // Children that do not match are still read in full, because their strings and offsets
        // vary in length and the next child starts right after them.
        for (unsigned c = 0; c < count && !followed; ++c) {
            std::string_view rest = f.view().substr(at, end - at);
            size_t nul = rest.find('\0');
            if (nul == std::string_view::npos) return Malformed(why, "its export trie is damaged");
            std::string_view edge = rest.substr(0, nul);
            at += nul + 1;
            uint64_t child = 0;
            if (!ReadUleb(f, &at, end, &child)) return Malformed(why, "its export trie is damaged");
            // An empty edge is not followed, since it would consume nothing of the name. An edge
            // longer than the rest of the name does not match either, because compare() clips to
            // the characters that are left.
            if (!edge.empty() && symbol.compare(matched, edge.size(), edge) == 0) {
                if (child >= s.exports.size) return Malformed(why, "its export trie is damaged");
                node = start + child;
                matched += edge.size();
                followed = true;
            }
        }
        if (!followed) return ModuleFileCheck::NoEntry;
    }
    return ModuleFileCheck::NoEntry;
}

// Scans the symbol table in order and takes the first external, non-debugging entry with this
// name. Its value is already an address in the slice, unlike the trie's offsets from the header.
ModuleFileCheck FindInSymtab(const Slice &s, const std::string &symbol, uint64_t *address) {
    Bytes f(s.bytes);
    for (uint32_t i = 0; i < s.nsyms; ++i) {
        const uint64_t at = s.symoff + uint64_t{i} * 16;
        uint32_t strx = 0;
        unsigned char type = 0;
        uint64_t value = 0;
        f.read(at, &strx);
        f.read(at + 4, &type);
        f.read(at + 8, &value);
        // An entry whose name lies outside the string table is passed over and does not fail the
        // file.
        if (strx >= s.strsize) continue;
        // The name runs to its NUL or, when there is none, to the end of the string table; the
        // view cannot go further.
        std::string_view names = s.bytes.substr(s.stroff + strx, s.strsize - strx);
        // Any of the 0xE0 bits marks a debugging entry, and a clear 0x01 bit marks a symbol that
        // is not external. Neither is an export.
        if (names.substr(0, names.find('\0')) != symbol || (type & 0xE0) != 0 || (type & 0x01) == 0) continue;
        if ((type & 0x0E) != 0x0E) return ModuleFileCheck::EntryNotCode;  // not defined in a section
        *address = value;
        return ModuleFileCheck::Ok;
    }
    return ModuleFileCheck::NoEntry;
}

// The address of exported function `name` (without the underscore) in the slice's addresses.
ModuleFileCheck FindExport(const Slice &s, const char *name, uint64_t *address, std::string *why) {
    const std::string symbol = std::string("_") + name;
    // The symbol table is consulted only when the slice has no export trie; a name missing from an
    // existing trie is not searched for again.
    ModuleFileCheck found = s.exports.size != 0 ? FindInTrie(s, symbol, address, why)
                            : s.symtab          ? FindInSymtab(s, symbol, address)
                                                : ModuleFileCheck::NoEntry;
    // Exported data passes the lookup but must not be called, so the address also has to lie in
    // code.
    if (found == ModuleFileCheck::Ok && !InCode(s, *address)) return ModuleFileCheck::EntryNotCode;
    return found;
}

// ---- Imports ------------------------------------------------------------------------------

[[noreturn]] void AssertFailed(const char *function, const char *file, int line, const char *expression) {
    // The parameters come in the order macOS's __assert_rtn passes them, function first. glibc's
    // own handler takes the expression first, so it could not be bound directly.
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression, function, file, line);
    std::abort();
}

// Bound to dyld_stub_binder so that this import resolves. Reaching it means a call went through a
// lazy pointer that was not bound.
[[noreturn]] void LazyBinderCalled() {
    std::fprintf(stderr, "qnhost: a Mach-O module called its lazy binder; every import was bound at load\n");
    std::abort();
}

void ClearBlock(void *block, size_t bytes) { std::memset(block, 0, bytes); }

// macOS's random source, from this system's (the keyed collections seed their hash with it).
void RandomBytes(void *bytes, size_t count) {
#if defined(_WIN32)
    std::memset(bytes, 0, count);  // never bound: no image is loaded on Windows
#else
    auto *out = static_cast<unsigned char *>(bytes);
    while (count > 0) {
        // getrandom() may deliver fewer bytes than asked, hence the loop. The caller has no way to
        // learn of a failure, so the process stops rather than return a partly filled buffer.
        const ssize_t got = getrandom(out, count, 0);
        if (got <= 0) {
            std::fprintf(stderr, "qnhost: no random bytes for a Mach-O module\n");
            std::abort();
        }
        out += got;
        count -= static_cast<size_t>(got);
    }
#endif
}

// The name is spelled as the file has it, with Mach-O's extra leading underscore: the C function
// __bzero appears as ___bzero.
struct Import {
    const char *name;
    void *entry;
};

template <typename F>
void *Entry(F *function) {
    return reinterpret_cast<void *>(function);
}

// Everything the suite's bundles import from the system library, each bound to this process's
// own function of the same contract (the C heap the modules share with the emulator).
const Import *FindImport(const std::string &name) {
    static const Import kImports[] = {
        {"___assert_rtn", Entry(&AssertFailed)},
        {"_arc4random_buf", Entry(&RandomBytes)},
        {"___bzero", Entry(&ClearBlock)},  // x86_64
        {"_bzero", Entry(&ClearBlock)},    // arm64
        {"_calloc", Entry(&calloc)},
        {"_free", Entry(&free)},
        {"_malloc", Entry(&malloc)},
        {"_memcmp", Entry(&memcmp)},
        {"_memcpy", Entry(&memcpy)},
        {"_memmove", Entry(&memmove)},
        {"_memset", Entry(&memset)},
        {"_realloc", Entry(&realloc)},
        {"dyld_stub_binder", Entry(&LazyBinderCalled)},
    };
    for (const Import &i : kImports) {
        // Points into the static table, so the result stays valid and is not owned by the caller.
        if (name == i.name) return &i;
    }
    return nullptr;
}

// Runs the rebase and bind streams. With `image` null it only checks them (every target inside a
// writable segment, every import known); otherwise it writes the slid and bound pointers.
class Fixups {
public:
    Fixups(const Slice &s, unsigned char *image) : s_(s), f_(s.bytes), image_(image) {
        // The slide is the distance from the file's addresses to the mapped ones. The arithmetic
        // is unsigned, so it is also right when low is above the image address: adding the slide
        // wraps back to the correct place.
        slide_ = image != nullptr ? reinterpret_cast<uintptr_t>(image) - s.low : 0;
        // One fixup per 8 bytes of image plus 64 spare: a 64 KiB image allows 8192 + 64 = 8256.
        // The three streams share this budget, so a few bytes that encode a huge repeat count
        // cannot keep the loops running.
        budget_ = (s.high - s.low) / 8 + 64;
    }

    bool run(std::string *why) {
        why_ = why;
        if (s_.weakBind.size != 0) return Fail(why, "it has weak bindings, which this loader does not handle");
        // Rebasing has to come first: it adds the slide to what a slot holds, while binding
        // replaces the content. The other way round, a slot named in both tables would end up with
        // the slide added to a bound address.
        return rebase() && bind(s_.bind, false) && bind(s_.lazyBind, true);
    }

private:
    bool damaged(const char *table) { return Fail(why_, std::string("its ") + table + " information is damaged"); }

    // The pointer slot at `offset` into segment `segment`, checked.
    bool slot(uint64_t segment, uint64_t offset, unsigned char **out) {
        if (budget_-- == 0) return Fail(why_, "it has more fixups than pointers");
        if (segment >= s_.segments.size()) return Fail(why_, "a fixup names a segment that does not exist");
        const Segment &seg = s_.segments[segment];
        // Testing vmsize < 8 first keeps vmsize - 8 from wrapping.
        if (seg.vmsize < 8 || offset > seg.vmsize - 8) return Fail(why_, "a fixup lies outside its segment");
        // Looks at the initial protection and not at kSegReadOnly, because Load() takes write
        // access away from such segments only after the fixups.
        if ((seg.initprot & kProtWrite) == 0) return Fail(why_, "a fixup writes into read-only segment " + seg.name);
        *out = image_ != nullptr ? image_ + (seg.vmaddr + offset - s_.low) : nullptr;
        return true;
    }

    bool rebase() {
        uint64_t at = s_.rebase.offset;
        const uint64_t end = at + s_.rebase.size;
        // The impossible segment number makes slot() refuse a fixup that comes before any opcode
        // has chosen a segment.
        uint64_t segment = UINT64_MAX, offset = 0, count = 0, skip = 0;
        // Adds the slide to the pointer stored in the current slot. The check-only pass gets a
        // null p and stops after slot() has tested the position. memcpy is used because the slot
        // need not be aligned.
        auto one = [&]() {
            unsigned char *p = nullptr;
            if (!slot(segment, offset, &p)) return false;
            if (p != nullptr) {
                uint64_t v = 0;
                std::memcpy(&v, p, 8);
                v += slide_;
                std::memcpy(p, &v, 8);
            }
            return true;
        };
        while (at < end) {
            unsigned char byte = 0;
            // Cannot fail, since at is below end and the table was checked against the file.
            f_.read(at++, &byte);
            const unsigned op = byte & 0xF0, imm = byte & 0x0F;
            switch (op) {
                case 0x00:
                    return true;  // done
                case 0x10:
                    if (imm != 1) return Fail(why_, "it has text relocations, which this loader does not handle");
                    break;
                case 0x20:
                    segment = imm;
                    if (!ReadUleb(f_, &at, end, &offset)) return damaged("rebase");
                    break;
                case 0x30:
                    if (!ReadUleb(f_, &at, end, &skip)) return damaged("rebase");
                    // The sum wraps modulo 2^64, and slot() judges the place it ends up at.
                    offset += skip;
                    break;
                case 0x40:
                    offset += uint64_t{imm} * 8;
                    break;
                case 0x50:
                case 0x60:
                    count = imm;
                    // The 0x50 form keeps its count in the low four bits of the opcode, so up to
                    // 15; the 0x60 form reads it from the stream.
                    if (op == 0x60 && !ReadUleb(f_, &at, end, &count)) return damaged("rebase");
                    for (uint64_t i = 0; i < count; ++i, offset += 8) {
                        if (!one()) return false;
                    }
                    break;
                case 0x70:
                    if (!one()) return false;
                    if (!ReadUleb(f_, &at, end, &skip)) return damaged("rebase");
                    // The skip counts from the end of the pointer just handled: from offset 16, a
                    // skip of 8 leads to 32.
                    offset += skip + 8;
                    break;
                case 0x80:
                    if (!ReadUleb(f_, &at, end, &count) || !ReadUleb(f_, &at, end, &skip)) return damaged("rebase");
                    // With offset 0, count 3 and skip 8, the slots are 0, 16 and 32, and offset is
                    // left at 48 for the next opcode.
                    for (uint64_t i = 0; i < count; ++i, offset += skip + 8) {
                        if (!one()) return false;
                    }
                    break;
                default:
                    return damaged("rebase");
            }
        }
        // A stream that reaches the end of its table without a done opcode is accepted.
        return true;
    }

    // Runs one bind stream as a small state machine: opcodes set the library ordinal, symbol,
    // addend, segment and offset, and the bind opcodes call one() with whatever is current. The
    // values stay until another opcode changes them, so consecutive binds can share a symbol or a
    // library.
    bool bind(const Range &table, bool lazy) {
        const char *what = lazy ? "lazy binding" : "binding";
        uint64_t at = table.offset;
        const uint64_t end = at + table.size;
        uint64_t segment = UINT64_MAX, offset = 0, count = 0, skip = 0;
        int64_t ordinal = 0, addend = 0;
        std::string symbol;
        // Checks the library, then the symbol, then the slot, so that a refusal names the import
        // before it complains about its position. The check-only pass makes the same tests and
        // skips only the write.
        auto one = [&]() {
            if (ordinal <= 0) {
                return Fail(why_, "'" + symbol + "' is bound to the loading program, which this loader does not do");
            }
            if (static_cast<uint64_t>(ordinal) > s_.libraries.size()) {
                return Fail(why_, "'" + symbol + "' is bound to a library it does not load");
            }
            // Ordinals start at 1, and zero and negative values were refused above, so the
            // subtraction stays in range.
            const std::string &library = s_.libraries[static_cast<size_t>(ordinal - 1)];
            if (library != kSystemLibrary) {
                return Fail(why_,
                            "it imports '" + symbol + "' from " + library + ", which the emulator does not provide");
            }
            const Import *import = FindImport(symbol);
            if (import == nullptr) {
                return Fail(why_, "it imports '" + symbol + "', which the emulator does not provide");
            }
            unsigned char *p = nullptr;
            if (!slot(segment, offset, &p)) return false;
            if (p != nullptr) {
                // Overwrites the slot with the address in this process. The slide plays no part,
                // because the function lies outside the image.
                const uint64_t v = reinterpret_cast<uintptr_t>(import->entry) + static_cast<uint64_t>(addend);
                std::memcpy(p, &v, 8);
            }
            return true;
        };
        while (at < end) {
            unsigned char byte = 0;
            f_.read(at++, &byte);
            const unsigned op = byte & 0xF0, imm = byte & 0x0F;
            uint64_t u = 0;
            switch (op) {
                case 0x00:
                    if (!lazy) return true;  // lazy entries each end in a done
                    break;
                case 0x10:
                    ordinal = imm;
                    break;
                case 0x20:
                    // The limit keeps the conversion to a signed ordinal from producing a negative
                    // one, which would carry another meaning.
                    if (!ReadUleb(f_, &at, end, &u) || u > INT32_MAX) return damaged(what);
                    ordinal = static_cast<int64_t>(u);
                    break;
                case 0x30:
                    // Sign-extends the four bits: 0xF becomes 0xFF, which is -1, and 0xE becomes
                    // 0xFE, which is -2. one() refuses all of these, and zero too, but only when
                    // something is really bound with them.
                    ordinal = imm == 0 ? 0 : static_cast<int8_t>(0xF0 | imm);
                    break;  // -1, -2, -3
                case 0x40: {
                    std::string_view rest = s_.bytes.substr(at, end - at);
                    size_t nul = rest.find('\0');
                    if (nul == std::string_view::npos) return damaged(what);
                    // Printable() cannot turn a foreign name into an allowed one: it cuts at 80
                    // characters and puts in '?', and no name in the import table is that long or
                    // contains one.
                    symbol = Printable(rest.substr(0, nul));
                    at += nul + 1;
                    break;
                }
                case 0x50:
                    if (imm != 1) return Fail(why_, "it binds something other than a pointer");
                    break;
                case 0x60:
                    if (!ReadSleb(f_, &at, end, &addend)) return damaged(what);
                    break;
                case 0x70:
                    segment = imm;
                    if (!ReadUleb(f_, &at, end, &offset)) return damaged(what);
                    break;
                case 0x80:
                    if (!ReadUleb(f_, &at, end, &u)) return damaged(what);
                    // Wrapping is how a stream steps backwards: adding 0xFFFFFFFFFFFFFFF8 to
                    // offset 24 gives 16.
                    offset += u;
                    break;
                case 0x90:
                    if (!one()) return false;
                    offset += 8;
                    break;
                case 0xA0:
                    if (!one()) return false;
                    if (!ReadUleb(f_, &at, end, &u)) return damaged(what);
                    offset += u + 8;
                    break;
                case 0xB0:
                    if (!one()) return false;
                    // Skips imm further pointers after the one just bound, so imm 2 moves the
                    // offset by 24.
                    offset += uint64_t{imm} * 8 + 8;
                    break;
                case 0xC0:
                    if (!ReadUleb(f_, &at, end, &count) || !ReadUleb(f_, &at, end, &skip)) return damaged(what);
                    // Binds the same symbol count times, leaving skip bytes between the slots.
                    for (uint64_t i = 0; i < count; ++i, offset += skip + 8) {
                        if (!one()) return false;
                    }
                    break;
                default:
                    return damaged(what);
            }
        }
        return true;
    }

    const Slice &s_;
    Bytes f_;
    unsigned char *image_;
    uint64_t slide_ = 0;
    uint64_t budget_ = 0;
    std::string *why_ = nullptr;
};

// Everything of a file up to loading: the slice, its headers, the entry and the fixups.
ModuleFileCheck Prepare(std::string_view bytes, const char *entry, Slice *s, uint64_t *entryAddress, std::string *why) {
    std::string_view slice;
    // The steps depend on each other: Fixups and FindExport() rely on the ranges ParseSlice() has
    // checked. A result other than Malformed means the image itself was accepted and only the
    // entry lookup is in question.
    ModuleFileCheck r = SelectSlice(bytes, &slice, why);
    if (r == ModuleFileCheck::Ok) r = ParseSlice(slice, s, why);
    if (r != ModuleFileCheck::Ok) return r;
    // The null image makes this a dry run, so bad fixups are found before any memory is mapped.
    if (!Fixups(*s, nullptr).run(why)) return ModuleFileCheck::Malformed;
    // Initializers and terminators as written in the file (pointers before sliding, or offsets).
    Bytes f(s->bytes);
    for (const Section &sec : s->sections) {
        const bool pointers = sec.type() == kModInitFuncPointers || sec.type() == kModTermFuncPointers;
        if (!pointers && sec.type() != kInitFuncOffsets) continue;
        // A trailing piece shorter than one element is ignored.
        for (uint64_t k = 0; k + (pointers ? 8 : 4) <= sec.size; k += pointers ? 8 : 4) {
            uint64_t address = 0;
            uint32_t offset = 0;
            if (pointers) {
                f.read(sec.offset + k, &address);
            } else {
                f.read(sec.offset + k, &offset);
                address = s->header + offset;
            }
            // The addresses here carry no slide yet, so they can be compared with the section
            // addresses directly.
            if (!InCode(*s, address)) return Malformed(why, "an initializer or terminator is not code");
        }
    }
    return FindExport(*s, entry, entryAddress, why);
}

// ---- Loaded images ------------------------------------------------------------------------

struct LoadedImage {
    std::string bytes;  // the slice, for later export lookups
    // Its views point into the string above, so that string must not change once the slice is
    // parsed, and the struct must not be copied.
    Slice slice;
    // Where slice.low is mapped. Null until mmap succeeds, which Unmap() tests.
    unsigned char *base = nullptr;
    size_t length = 0;
    std::vector<void (*)()> terminators;
    bool initialized = false;  // the terminators run only after the initializers did
};

#if defined(_WIN32)
// No image is ever loaded on Windows (and mingw's thread model may lack std::mutex).
struct NoLock {
    void lock() {}
    void unlock() {}
};
NoLock gImagesMutex;
#else
std::mutex gImagesMutex;
#endif
// The images Load() made and Close() has not yet taken back. It is how Owns() tells them from
// other library handles.
std::set<const void *> gImages;

// Held while gImages is read or changed.
class ImagesLock {
public:
    ImagesLock() { gImagesMutex.lock(); }
    ~ImagesLock() { gImagesMutex.unlock(); }
    ImagesLock(const ImagesLock &) = delete;
    ImagesLock &operator=(const ImagesLock &) = delete;
};

// Also deletes the image, so the pointer is dead afterwards. The caller must have taken it out of
// gImages first if it was registered.
void Unmap(LoadedImage *image) {
#if !defined(_WIN32)
    if (image->base != nullptr) munmap(image->base, image->length);
#endif
    delete image;
}

}  // namespace

bool LooksLikeMachO(const std::string &bytes) {
    Bytes f(bytes);
    uint32_t be = 0;
    if (!f.be32(0, &be)) return false;
    const uint32_t le = __builtin_bswap32(be);
    // Both byte orders are recognised, and 32-bit files too, although such files may not load:
    // Check() and Load() can then say why.
    for (uint32_t magic : {kMagic64, kMagic32}) {
        if (le == magic || be == magic) return true;
    }
    // Universal files share their magic with Java class files, whose next word is a version.
    uint32_t count = 0;
    return (be == kFatMagic || be == kFatMagic64) && f.be32(4, &count) && count > 0 && count <= 32;
}

// Goes through the same preparation as Load(), but maps nothing and runs no code of the module.
ModuleFileCheck Check(const std::string &bytes, const char *entry, std::string *why) {
    Slice s;
    uint64_t address = 0;
    return Prepare(bytes, entry, &s, &address, why);
}

std::string Describe(const std::string &bytes) {
    Bytes f(bytes);
    std::vector<SliceInfo> slices;
    std::string bad, fat;
    std::string_view thin = bytes;
    if (FatSlices(f, &slices, &bad)) {
        if (!bad.empty()) return "Mach-O universal file (damaged)";
        for (const SliceInfo &s : slices) fat += (fat.empty() ? "" : ", ") + CpuName(s.cpu);
        // Cleared so that it is set again only by a slice for this CPU. FatSlices() refuses slices
        // of size zero, so an empty view afterwards means there was no match, and only the list of
        // CPUs is returned.
        thin = {};
        for (const SliceInfo &s : slices) {
            if (s.cpu == kHostCpu) thin = std::string_view(bytes).substr(s.offset, s.size);
        }
        if (thin.empty()) return "Mach-O universal file (" + fat + ")";
    }
    Bytes t(thin);
    uint32_t magic = 0, cpu = 0, filetype = 0;
    if (!t.read(0, &magic) || !t.read(4, &cpu) || !t.read(12, &filetype)) return "Mach-O (damaged)";
    std::string kind = filetype == kFileBundle ? "bundle" : filetype == kFileDylib ? "dynamic library" : "file";
    std::string out = "Mach-O " + kind + " " + CpuName(cpu);
    if (!fat.empty()) out += " (universal: " + fat + ")";
    return out;
}

// Maps the slice in stages: checks, copy, fixups, protection, registration, and last the
// initializers. A failure before registration frees everything and returns null, with the reason
// in *error. With runInitializers false the image is mapped and can be searched, but none of its
// code has run.
LibraryHandle Load(const std::string &bytes, bool runInitializers, std::string *error) {
#if defined(_WIN32)
    (void)bytes;
    (void)runInitializers;
    Fail(error, "this build of the emulator does not run Mach-O code");
    return nullptr;
#else
    auto image = new LoadedImage;
    uint64_t entry = 0;
    std::string_view slice;
    if (SelectSlice(bytes, &slice, error) != ModuleFileCheck::Ok) {
        delete image;
        return nullptr;
    }
    // Copied because Find() reads the headers and symbol names long after the caller's string may
    // be gone.
    image->bytes.assign(slice);
    Slice &s = image->slice;
    // Only Malformed stops the load. A module whose REALPluginMain is absent or not code is still
    // mapped, and the caller sees a null result from Find().
    if (Prepare(image->bytes, "REALPluginMain", &s, &entry, error) == ModuleFileCheck::Malformed) {
        delete image;
        return nullptr;
    }
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    for (const Segment &seg : s.segments) {
        // mprotect() works on whole pages, so each segment needs pages of its own. A segment
        // 0x1000 above the lowest one is fine with 4 KiB pages and refused with 16 KiB pages.
        if ((seg.vmaddr - s.low) % page != 0) {
            Fail(error, "its segments are not aligned to this machine's pages");
            delete image;
            return nullptr;
        }
    }
    // Rounds up to whole pages: a span of 0x5001 with 4 KiB pages becomes 0x6000.
    image->length = static_cast<size_t>((s.high - s.low + page - 1) / page * page);
    // One mapping holds all segments, because code reaches data by its distance in the file's
    // addresses. Anonymous memory starts as zeros, which supplies the part of a segment beyond its
    // file bytes. It is writable for now, since the copy and the fixups come next.
    void *base = mmap(nullptr, image->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        Fail(error, "no memory to map it");
        delete image;
        return nullptr;
    }
    image->base = static_cast<unsigned char *>(base);
    for (const Segment &seg : s.segments) {
        std::memcpy(image->base + (seg.vmaddr - s.low), s.bytes.data() + seg.fileoff, seg.filesize);
    }
    for (const Section &sec : s.sections) {
        // Cleared explicitly because the copy above may have put file bytes there when the
        // segment's file range covers the section.
        if (sec.type() == kZerofill || sec.type() == kGbZerofill) {
            std::memset(image->base + (sec.addr - s.low), 0, sec.size);
        }
    }
    // The second run, this time writing. It must follow the copy, since rebasing adds to the
    // pointers the file stored.
    if (!Fixups(s, image->base).run(error)) {
        Unmap(image);
        return nullptr;
    }
    // The initializers and terminators, each checked to be code before anything runs.
    std::vector<void (*)()> initializers;
    for (const Section &sec : s.sections) {
        const bool pointers = sec.type() == kModInitFuncPointers || sec.type() == kModTermFuncPointers;
        if (!pointers && sec.type() != kInitFuncOffsets) continue;
        const uint64_t width = pointers ? 8 : 4;
        for (uint64_t k = 0; k + width <= sec.size; k += width) {
            uint64_t address = 0;
            if (pointers) {
                // Read from the image after the fixups, so this is the value that would really be
                // called. It already includes the slide, which the next line takes off again so
                // that InCode() can compare it with the file's addresses.
                std::memcpy(&address, image->base + (sec.addr - s.low) + k, 8);
                address -= reinterpret_cast<uintptr_t>(image->base) - s.low;
            } else {
                uint32_t offset = 0;
                std::memcpy(&offset, image->base + (sec.addr - s.low) + k, 4);
                address = s.header + offset;
            }
            if (!InCode(s, address)) {
                Fail(error, "an initializer or terminator is not code");
                Unmap(image);
                return nullptr;
            }
            // Goes back from the file's address to the mapped one.
            auto fn = reinterpret_cast<void (*)()>(image->base + (address - s.low));
            (sec.type() == kModTermFuncPointers ? image->terminators : initializers).push_back(fn);
        }
    }
    // Protection comes after every write to the image. Segments marked kSegReadOnly lose write
    // access here even though their initial protection grants it.
    for (const Segment &seg : s.segments) {
        int prot = 0;
        if ((seg.initprot & kProtRead) != 0) prot |= PROT_READ;
        if ((seg.initprot & kProtWrite) != 0 && (seg.flags & kSegReadOnly) == 0) prot |= PROT_WRITE;
        if ((seg.initprot & kProtExecute) != 0) prot |= PROT_EXEC;
        // Rounding up cannot reach the next segment, because segments do not overlap and each
        // starts on a page boundary.
        const uint64_t length = (seg.vmsize + page - 1) / page * page;
        if (length != 0 && mprotect(image->base + (seg.vmaddr - s.low), static_cast<size_t>(length), prot) != 0) {
            Fail(error, "cannot set the protection of segment " + seg.name);
            Unmap(image);
            return nullptr;
        }
    }
    {
        // The lock covers the insertion only. The initializers run after it is released, so they
        // can come back into Owns() or Find() without blocking on a mutex their own thread holds.
        ImagesLock lock;
        gImages.insert(image);
    }
    if (runInitializers) {
        // Set before the first initializer runs. Close() runs the terminators only when this is
        // set.
        image->initialized = true;
        for (auto fn : initializers) fn();
    }
    return image;
#endif
}

// The pointer is only looked up and not followed, so a handle from another loader can be asked
// about.
bool Owns(LibraryHandle library) {
    ImagesLock lock;
    return library != nullptr && gImages.count(library) != 0;
}

// The name is given without Mach-O's underscore, which FindExport() adds. Null covers a handle
// that is not ours, a missing name and an export that is not code.
void *Find(LibraryHandle library, const char *name) {
    if (!Owns(library)) return nullptr;
    auto *image = static_cast<LoadedImage *>(library);
    uint64_t address = 0;
    std::string why;
    if (FindExport(image->slice, name, &address, &why) != ModuleFileCheck::Ok) return nullptr;
    // Turns the file's address into the mapped one by its distance from the lowest segment.
    return image->base + (address - image->slice.low);
}

// Unregisters the image, runs its terminators and unmaps it. Pointers obtained from Find() must
// not be used afterwards.
void Close(LibraryHandle library) {
    if (!Owns(library)) return;
    auto *image = static_cast<LoadedImage *>(library);
    {
        ImagesLock lock;
        // Removed before the terminators run, so a Find() or a second Close() made from one of
        // them gets nothing. The lock is released first so that such a call does not block.
        gImages.erase(image);
    }
    if (image->initialized) {
        // Terminators run in the reverse of the order they were found in, so what was set up last
        // is taken down first.
        for (auto it = image->terminators.rbegin(); it != image->terminators.rend(); ++it) (*it)();
    }
    Unmap(image);
}

}  // namespace qnhost::macho
