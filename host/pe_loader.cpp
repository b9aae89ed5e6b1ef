// pe_loader.cpp - loading 32-bit x86 Windows DLLs into the i686 Linux emulator; see pe_loader.h.
#include "host/pe_loader.h"

#include "host/pe_image.h"

#if defined(__i386__) && defined(__linux__)

#include <asm/ldt.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace qnhost::pe {

namespace {

// Windows code calls with the stack aligned to 4 bytes; this compiler's code assumes 16, so
// every function a DLL can call realigns on entry. KERNEL32 functions are stdcall (the callee
// pops the arguments), msvcrt functions cdecl.
#define QN_WINAPI __attribute__((stdcall, force_align_arg_pointer))
#define QN_CRTAPI __attribute__((cdecl, force_align_arg_pointer))

constexpr uint32_t kPage = 4096;
constexpr uint32_t kProcessDetach = 0, kProcessAttach = 1;

// Windows page protections, as VirtualQuery reports them and VirtualProtect takes them.
constexpr uint32_t kPageReadOnly = 0x02, kPageReadWrite = 0x04, kPageExecuteRead = 0x20, kPageExecuteReadWrite = 0x40;
// Windows error codes the stand-ins set.
constexpr uint32_t kErrorInvalidParameter = 87, kErrorModNotFound = 126, kErrorProcNotFound = 127,
                   kErrorInvalidHandle = 6, kErrorInvalidAddress = 487;

// The record behind every handle Open returns. Open builds it, and once it is released from its
// unique_ptr it belongs to the handle until Unmap deletes it. `protection` has one entry per page
// of the image, so a page number below imageSize / kPage indexes it directly.
struct LoadedImage {
    uint8_t *base = nullptr;
    Layout layout;
    std::vector<uint32_t> protection;  // per page, as Windows names it
};

// Guards both gImages and the `protection` tables of the images in it. It is not recursive, so it
// must not be held while a DLL's own code runs: that code may call VirtualQuery or VirtualProtect,
// which take it again.
std::mutex gImagesMutex;
std::vector<LoadedImage *> gImages;

// Finds the image that holds an address, or null. The caller must hold gImagesMutex. The range is
// half-open: base + imageSize is already outside. `p >= base` is tested first because a negative
// difference would turn into a huge size_t.
LoadedImage *ImageAt(const void *address) {
    auto *p = static_cast<const uint8_t *>(address);
    for (LoadedImage *image : gImages) {
        if (p >= image->base && static_cast<size_t>(p - image->base) < image->layout.imageSize) return image;
    }
    return nullptr;
}

// Covers just the four protections this loader hands out itself. Any other value gives -1, which
// VirtualProtect takes as an invalid parameter before it touches a page.
int PosixProtection(uint32_t windows) {
    switch (windows) {
        case kPageReadOnly:
            return PROT_READ;
        case kPageReadWrite:
            return PROT_READ | PROT_WRITE;
        case kPageExecuteRead:
            return PROT_READ | PROT_EXEC;
        case kPageExecuteReadWrite:
            return PROT_READ | PROT_WRITE | PROT_EXEC;
        default:
            return -1;
    }
}

thread_local uint32_t tLastError = 0;

// ---- KERNEL32 -----------------------------------------------------------------------------
// A CRITICAL_SECTION is 24 bytes on 32-bit Windows: room for a recursive pthread mutex.
static_assert(sizeof(pthread_mutex_t) <= 24, "a CRITICAL_SECTION must hold a pthread mutex");

// Builds the mutex inside the DLL's own storage, so nothing is allocated and the section must stay
// at the same address while in use. It has to be recursive because Windows lets the owning thread
// enter again; a plain mutex would deadlock there. Each enter needs its own leave.
QN_WINAPI void InitializeCriticalSection(void *section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (section) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}
QN_WINAPI void DeleteCriticalSection(void *section) { pthread_mutex_destroy(static_cast<pthread_mutex_t *>(section)); }
QN_WINAPI void EnterCriticalSection(void *section) { pthread_mutex_lock(static_cast<pthread_mutex_t *>(section)); }
QN_WINAPI void LeaveCriticalSection(void *section) { pthread_mutex_unlock(static_cast<pthread_mutex_t *>(section)); }
QN_WINAPI uint32_t GetLastError() { return tLastError; }
QN_WINAPI void Sleep(uint32_t milliseconds) {
    // Splits the time into seconds and nanoseconds: 2500 ms becomes 2 s and 500000000 ns. When a
    // signal interrupts the wait, nanosleep stores the time left in `t`, so the loop resumes with
    // the remainder and does not start over.
    timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
// No other DLL is ever loaded beside a module: the start-up asks for libgcc's and gcj's DLLs
// only to use them if present.
QN_WINAPI void *GetModuleHandleA(const char *) {
    tLastError = kErrorModNotFound;
    return nullptr;
}
QN_WINAPI void *LoadLibraryA(const char *) {
    tLastError = kErrorModNotFound;
    return nullptr;
}
QN_WINAPI void *GetProcAddress(void *, const char *) {
    tLastError = kErrorProcNotFound;
    return nullptr;
}
QN_WINAPI int32_t FreeLibrary(void *) {
    // Neither lookup above ever hands out a module, so there is no handle this could accept.
    tLastError = kErrorInvalidHandle;
    return 0;
}
// TlsAlloc is not provided, so no index is valid.
QN_WINAPI void *TlsGetValue(uint32_t) {
    tLastError = kErrorInvalidParameter;
    return nullptr;
}

// MEMORY_BASIC_INFORMATION on 32-bit Windows.
struct MemoryInfo {
    // The DLL reads these by offset, so the order and the 4-byte width of the seven fields are
    // fixed; the assertion below holds the total at 7 * 4 = 28 bytes.
    uint32_t baseAddress, allocationBase, allocationProtect, regionSize, state, protect, type;
};
static_assert(sizeof(MemoryInfo) == 28);

// Only the pages of a loaded image are known: the start-up asks about its own sections.
QN_WINAPI uint32_t VirtualQuery(const void *address, MemoryInfo *info, uint32_t length) {
    std::lock_guard<std::mutex> guard(gImagesMutex);
    LoadedImage *image = ImageAt(address);
    // An address outside the loaded images decides the error code first, even when `info` or
    // `length` is wrong too.
    if (image == nullptr || info == nullptr || length < sizeof(MemoryInfo)) {
        tLastError = image == nullptr ? kErrorInvalidAddress : kErrorInvalidParameter;
        return 0;
    }
    // The region runs forward from the page asked about and stops where the protection changes; it
    // does not look back for an earlier start. With pages read-only, execute-read, execute-read,
    // read-write and an address at base + 0x1800, first is 1 and last is 2, so the answer is base
    // + 0x1000 with a size of 0x2000.
    size_t first = static_cast<size_t>(static_cast<const uint8_t *>(address) - image->base) / kPage;
    size_t last = first;
    while (last + 1 < image->protection.size() && image->protection[last + 1] == image->protection[first]) ++last;
    *info = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image->base + first * kPage)),
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image->base)),
             kPageExecuteReadWrite,
             static_cast<uint32_t>((last - first + 1) * kPage),
             0x1000u /* MEM_COMMIT */,
             image->protection[first],
             0x1000000u /* MEM_IMAGE */};
    return sizeof(MemoryInfo);
}

// Changes real page protections and keeps the image's table in step, so a later VirtualQuery
// reports what was set here. The range must lie within a single image.
QN_WINAPI int32_t VirtualProtect(void *address, uint32_t size, uint32_t protection, uint32_t *old) {
    std::lock_guard<std::mutex> guard(gImagesMutex);
    LoadedImage *image = ImageAt(address);
    const int posix = PosixProtection(protection);
    const size_t offset = image != nullptr ? static_cast<size_t>(static_cast<uint8_t *>(address) - image->base) : 0;
    // `offset` is below imageSize whenever an image was found, so the subtraction cannot wrap, and
    // comparing this way avoids the overflow that offset + size could have.
    if (image == nullptr || posix < 0 || old == nullptr || size > image->layout.imageSize - offset) {
        tLastError = image == nullptr ? kErrorInvalidAddress : kErrorInvalidParameter;
        return 0;
    }
    // Rounds outward to whole pages, because mprotect works on pages: offset 0x1FF0 with size 0x20
    // touches pages 1 and 2 (first 1, end 3). A size of 0 counts as one byte and so covers the
    // page holding the address.
    const size_t first = offset / kPage, end = (offset + std::max<uint32_t>(size, 1) + kPage - 1) / kPage;
    if (mprotect(image->base + first * kPage, (end - first) * kPage, posix) != 0) {
        tLastError = kErrorInvalidParameter;
        return 0;
    }
    *old = image->protection[first];
    // Runs only after mprotect succeeded, so a refused change leaves the table as it was. The old
    // value handed back is that of the first page alone, even if the range had mixed protections.
    std::fill(image->protection.begin() + static_cast<ptrdiff_t>(first),
              image->protection.begin() + static_cast<ptrdiff_t>(end), protection);
    return 1;
}

// ---- ADVAPI32 ----------------------------------------------------------------------------
// RtlGenRandom, which the keyed collections seed their index hash from.
QN_WINAPI unsigned char SystemFunction036(void *buffer, uint32_t length) {
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    // getrandom may deliver fewer bytes than asked for, so the loop continues from where the last
    // call stopped. An error ends it with 0 and may leave the buffer partly filled; a length of 0
    // succeeds at once.
    for (uint32_t got = 0; got < length;) {
        const ssize_t n = getrandom(bytes + got, length - got, 0);
        if (n <= 0) return 0;
        got += static_cast<uint32_t>(n);
    }
    return 1;
}

// ---- msvcrt -------------------------------------------------------------------------------
// msvcrt's FILE array: stdin, stdout and stderr are its first three 32-byte entries. The
// start-up writes its rare error reports to stderr through it.
alignas(8) unsigned char gIob[3 * 32] = {};

// Maps an entry of the DLL's FILE array to the host stream by address alone; the bytes in the
// array are never read. Anything but the second and third entry, stdin included, gives null, which
// Fwrite turns into 0 items written and Vfprintf into -1.
FILE *StreamOf(const void *file) {
    if (file == gIob + 32) return stdout;
    if (file == gIob + 64) return stderr;
    return nullptr;
}

// Code 8 prints as R6008. _Exit ends the whole host process at once, without running exit handlers
// or static destructors.
QN_CRTAPI void AmsgExit(int code) {
    std::fprintf(stderr, "runtime error R60%02d in a Windows DLL\n", code);
    std::_Exit(255);
}
// Runs a table of start-up functions in order. `end` is one past the last entry, and null entries
// are skipped since such tables may contain them as padding.
QN_CRTAPI void Initterm(void (**begin)(), void (**end)()) {
    for (; begin < end; ++begin) {
        if (*begin != nullptr) (*begin)();
    }
}
// One lock stands in for all of msvcrt's numbered locks, whose number is ignored. It must be
// recursive: a thread holding one number may ask for another, which here is the same mutex.
std::recursive_mutex gCrtLock;
QN_CRTAPI void Lock(int) { gCrtLock.lock(); }
QN_CRTAPI void Unlock(int) { gCrtLock.unlock(); }
QN_CRTAPI void Abort() { std::abort(); }
// These four share the host's heap, so a block from one may be resized or freed by another, and
// host code using the same malloc and free can exchange blocks with the DLL.
QN_CRTAPI void *Malloc(size_t bytes) { return std::malloc(bytes); }
QN_CRTAPI void *Calloc(size_t count, size_t bytes) { return std::calloc(count, bytes); }
QN_CRTAPI void *Realloc(void *p, size_t bytes) { return std::realloc(p, bytes); }
QN_CRTAPI void Free(void *p) { std::free(p); }
QN_CRTAPI void *Memcpy(void *to, const void *from, size_t n) { return std::memcpy(to, from, n); }
QN_CRTAPI void *Memmove(void *to, const void *from, size_t n) { return std::memmove(to, from, n); }
QN_CRTAPI void *Memset(void *to, int byte, size_t n) { return std::memset(to, byte, n); }
QN_CRTAPI int Memcmp(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n); }
QN_CRTAPI size_t Strlen(const char *s) { return std::strlen(s); }
QN_CRTAPI int Strncmp(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }
QN_CRTAPI size_t Fwrite(const void *bytes, size_t size, size_t count, void *file) {
    FILE *stream = StreamOf(file);
    return stream != nullptr ? std::fwrite(bytes, size, count, stream) : 0;
}
// A Windows va_list is a plain pointer to the arguments, as it is on i686 Linux.
QN_CRTAPI int Vfprintf(void *file, const char *format, va_list args) {
    FILE *stream = StreamOf(file);
    return stream != nullptr ? std::vfprintf(stream, format, args) : -1;
}

template <typename F>
void *P(F f) {
    return reinterpret_cast<void *>(f);
}

struct Provided {
    const char *library;
    const char *name;
    void *address;
};
// The complete set of imports a DLL may have: Read checks against it through IsProvided and Open
// binds from it, so adding a row is what makes a further import loadable. `_iob` is data, not a
// function; its import slot receives the address of the array itself.
const Provided kProvided[] = {
    {"KERNEL32.dll", "InitializeCriticalSection", P(&InitializeCriticalSection)},
    {"KERNEL32.dll", "DeleteCriticalSection", P(&DeleteCriticalSection)},
    {"KERNEL32.dll", "EnterCriticalSection", P(&EnterCriticalSection)},
    {"KERNEL32.dll", "LeaveCriticalSection", P(&LeaveCriticalSection)},
    {"KERNEL32.dll", "GetLastError", P(&GetLastError)},
    {"KERNEL32.dll", "Sleep", P(&Sleep)},
    {"KERNEL32.dll", "GetModuleHandleA", P(&GetModuleHandleA)},
    {"KERNEL32.dll", "LoadLibraryA", P(&LoadLibraryA)},
    {"KERNEL32.dll", "GetProcAddress", P(&GetProcAddress)},
    {"KERNEL32.dll", "FreeLibrary", P(&FreeLibrary)},
    {"KERNEL32.dll", "TlsGetValue", P(&TlsGetValue)},
    {"KERNEL32.dll", "VirtualQuery", P(&VirtualQuery)},
    {"KERNEL32.dll", "VirtualProtect", P(&VirtualProtect)},
    {"ADVAPI32.dll", "SystemFunction036", P(&SystemFunction036)},
    {"msvcrt.dll", "_amsg_exit", P(&AmsgExit)},
    {"msvcrt.dll", "_initterm", P(&Initterm)},
    {"msvcrt.dll", "_iob", static_cast<void *>(gIob)},
    {"msvcrt.dll", "_lock", P(&Lock)},
    {"msvcrt.dll", "_unlock", P(&Unlock)},
    {"msvcrt.dll", "abort", P(&Abort)},
    {"msvcrt.dll", "malloc", P(&Malloc)},
    {"msvcrt.dll", "calloc", P(&Calloc)},
    {"msvcrt.dll", "realloc", P(&Realloc)},
    {"msvcrt.dll", "free", P(&Free)},
    {"msvcrt.dll", "memcpy", P(&Memcpy)},
    {"msvcrt.dll", "memmove", P(&Memmove)},
    {"msvcrt.dll", "memset", P(&Memset)},
    {"msvcrt.dll", "memcmp", P(&Memcmp)},
    {"msvcrt.dll", "strlen", P(&Strlen)},
    {"msvcrt.dll", "strncmp", P(&Strncmp)},
    {"msvcrt.dll", "fwrite", P(&Fwrite)},
    {"msvcrt.dll", "vfprintf", P(&Vfprintf)},
};

// Used for library names only, since Windows ignores their case: "kernel32.DLL" matches
// "KERNEL32.dll". Function names are compared exactly.
bool SameName(const char *a, const std::string &b) { return strcasecmp(a, b.c_str()) == 0; }

void *ProvidedAddress(const std::string &library, const std::string &name) {
    for (const Provided &p : kProvided) {
        if (SameName(p.library, library) && name == p.name) return p.address;
    }
    return nullptr;
}

// Goes through the same lookup that Open later binds with, so an import that passes Read has a
// non-null address when its slot is filled.
bool IsProvided(const std::string &library, const std::string &name) {
    return ProvidedAddress(library, name) != nullptr;
}

// ---- The thread block ---------------------------------------------------------------------
// The start-up reads the thread's own block through %fs (its address at 0x18, the stack's
// top at 4, as a token of the thread that holds its start-up lock). A segment of the
// process's thread-local descriptors points %fs at a block per thread; Linux i686 code
// keeps its own thread data in %gs and never uses %fs.
struct ThreadBlock {
    uint32_t words[1024];
};
// Thread-local, because the descriptor set below keeps pointing at this address for as long as the
// thread runs.
thread_local ThreadBlock tBlock;
thread_local bool tBlockReady = false;
int gDescriptor = -1;  // the descriptor slot, the same in every thread once the first has one
std::mutex gDescriptorMutex;

// Must succeed on a thread before DLL code that reads %fs runs there. The work is done once per
// thread; after a failure tBlockReady stays false, so the next call tries again.
bool EnsureThreadBlock(std::string *error) {
    if (tBlockReady) return true;
    std::memset(&tBlock, 0, sizeof tBlock);
    void *stack = nullptr;
    size_t stackSize = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &stack, &stackSize);
        pthread_attr_destroy(&attributes);
    }
    const auto word = [](const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    // The index is the byte offset divided by 4: word 1 is offset 4 (stack top) and word 6 is
    // offset 0x18 (the block's own address).
    tBlock.words[0] = 0xFFFFFFFFu;                                      // no exception handler
    // pthread_attr_getstack gives the lowest address of the stack, and the stack grows down, so
    // the top is that address plus the size.
    tBlock.words[1] = word(static_cast<uint8_t *>(stack) + stackSize);  // stack top
    tBlock.words[2] = word(stack);                                      // stack limit
    tBlock.words[6] = word(&tBlock);                                    // the block itself
    tBlock.words[8] = static_cast<uint32_t>(getpid());                  // process id
    tBlock.words[9] = static_cast<uint32_t>(syscall(SYS_gettid));       // thread id
    // Held from reading gDescriptor to storing it, so two threads starting together cannot each be
    // given a different slot.
    std::lock_guard<std::mutex> guard(gDescriptorMutex);
    user_desc d{};
    // The first time this is -1, which asks the kernel to choose a free slot and write its number
    // back into `d`. Later threads pass that number and fill the same slot in their own descriptor
    // table.
    d.entry_number = static_cast<unsigned>(gDescriptor);
    d.base_addr = word(&tBlock);
    // The limit is the last valid offset, not the size: 4095 for a block of 4096 bytes.
    d.limit = sizeof(ThreadBlock) - 1;
    d.seg_32bit = 1;
    d.useable = 1;
    if (syscall(SYS_set_thread_area, &d) != 0) {
        if (error != nullptr) *error = std::string("cannot give the thread a Windows thread block: ") + strerror(errno);
        return false;
    }
    gDescriptor = static_cast<int>(d.entry_number);
    // A selector holds the slot number above three low bits; the 3 asks for user privilege in the
    // global table. Slot 7 gives (7 << 3) | 3 = 0x3B.
    const uint16_t selector = static_cast<uint16_t>((d.entry_number << 3) | 3);
    // Has to follow set_thread_area: loading %fs is what makes the processor read the descriptor,
    // so it must already describe this thread's block.
    __asm__ volatile("movw %w0, %%fs" : : "q"(selector));
    tBlockReady = true;
    return true;
}

using DllEntry = int32_t(__attribute__((stdcall)) *)(void *, uint32_t, void *);
using TlsCallback = void(__attribute__((stdcall)) *)(void *, uint32_t, void *);

// Windows runs the TLS callbacks, then the entry, for attach and for detach alike.
bool Notify(LoadedImage &image, uint32_t reason) {
    for (uint32_t rva : image.layout.tlsCallbacks) {
        reinterpret_cast<TlsCallback>(image.base + rva)(image.base, reason, nullptr);
    }
    if (image.layout.entryRva == 0) return true;
    return reinterpret_cast<DllEntry>(image.base + image.layout.entryRva)(image.base, reason, nullptr) != 0;
}

// Ends the image's life. The mapping goes first because its address and size are read from the
// record. An image already in gImages must go through Forget before this, or ImageAt would follow
// a dangling pointer.
void Unmap(LoadedImage *image) {
    munmap(image->base, image->layout.imageSize);
    delete image;
}

void Forget(LoadedImage *image) {
    std::lock_guard<std::mutex> guard(gImagesMutex);
    gImages.erase(std::remove(gImages.begin(), gImages.end(), image), gImages.end());
}

// Every section is readable; only the execute and write bits choose among the four protections.
uint32_t SectionProtection(const Section &s) {
    if (s.executable()) return s.writable() ? kPageExecuteReadWrite : kPageExecuteRead;
    return s.writable() ? kPageReadWrite : kPageReadOnly;
}

}  // namespace

bool Available() { return true; }

// A dry run of what Open will accept: it parses against the same import table but maps and runs
// nothing, and the layout is thrown away.
ModuleFileCheck Check(const std::string &bytes, const char *entry, std::string *why) {
    Layout layout;
    return Read(bytes, entry, IsProvided, &layout, why);
}

// Loads in a fixed order: parse, map, copy, relocate, bind imports, protect pages, then run the
// DLL's start-up. Every failure returns null with the reason in `error`, which may be null, and
// leaves no mapping behind.
LibraryHandle Open(const std::string &path, std::string *error) {
    auto fail = [&](const std::string &why) -> LibraryHandle {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set without the end-of-file bit, so it
    // stops here and is not parsed as an empty one.
    if (!in.good() && !in.eof()) return fail("cannot be read");
    auto image = std::make_unique<LoadedImage>();
    std::string why;
    // Only Malformed stops the load. Whether a particular export exists is left to Find.
    if (Read(bytes, "", IsProvided, &image->layout, &why) == ModuleFileCheck::Malformed) return fail(why);
    const Layout &layout = image->layout;
    // Writable for now, since copying and patching come next. Anonymous memory starts as zeros,
    // which supplies the part of each section beyond its file bytes. The kernel picks the address,
    // so relocation below is normally needed.
    void *base = mmap(nullptr, layout.imageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return fail("cannot map its image: " + std::string(strerror(errno)));
    image->base = static_cast<uint8_t *>(base);

    std::memcpy(image->base, bytes.data(), layout.headersSize);
    for (const Section &s : layout.sections) std::memcpy(image->base + s.rva, bytes.data() + s.fileOffset, s.fileSize);
    // Unsigned arithmetic wraps, so this works in both directions. With a preferred base of
    // 0x6D000000 and a real one of 0x40000000, delta is 0xD3000000, and a stored 0x6D001234
    // becomes 0x40001234.
    const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) - layout.preferredBase;
    for (uint32_t at : layout.relocations) {
        uint32_t word = 0;
        // Copied out and back because a relocated word need not lie on a 4-byte boundary.
        std::memcpy(&word, image->base + at, 4);
        word += delta;
        std::memcpy(image->base + at, &word, 4);
    }
    for (const Import &import : layout.imports) {
        void *entry = ProvidedAddress(import.library, import.name);
        const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
        std::memcpy(image->base + import.slotRva, &address, 4);
    }
    // One TLS index for every image: no thread data is set up behind it (mingw's code keeps
    // its thread-local data in emulated TLS, never in the thread block's array).
    if (layout.tlsIndexRva != 0) std::memset(image->base + layout.tlsIndexRva, 0, 4);

    // Headers and any gaps between sections stay read-only; the loop below overwrites the pages
    // that belong to sections.
    image->protection.assign(layout.imageSize / kPage, kPageReadOnly);
    for (const Section &s : layout.sections) {
        // Sections start on a page, so the first division is exact, and the length is rounded up:
        // rva 0x3000 with memorySize 0x1234 covers pages 3 and 4.
        std::fill_n(image->protection.begin() + s.rva / kPage, (s.memorySize + kPage - 1) / kPage,
                    SectionProtection(s));
    }
    // Applies the table with one mprotect call per run of equal pages. It comes after all copying,
    // relocation and binding, because code and import pages may no longer be writable afterwards.
    for (size_t page = 0; page < image->protection.size();) {
        size_t end = page;
        while (end < image->protection.size() && image->protection[end] == image->protection[page]) ++end;
        mprotect(image->base + page * kPage, (end - page) * kPage, PosixProtection(image->protection[page]));
        page = end;
    }

    // From here the record is a plain pointer, so each failure path has to call Unmap itself.
    LoadedImage *loaded = image.release();
    // Needed before any DLL code runs, as the start-up reads its thread block through %fs. The
    // image is not listed yet, so Unmap alone is enough on failure.
    if (!EnsureThreadBlock(&why)) {
        Unmap(loaded);
        return fail(why);
    }
    {
        // Listed before the start-up runs, so that its VirtualQuery and VirtualProtect calls find
        // the image. The inner scope releases the mutex before Notify, or those calls would
        // deadlock.
        std::lock_guard<std::mutex> guard(gImagesMutex);
        gImages.push_back(loaded);
    }
    if (!Notify(*loaded, kProcessAttach)) {
        Notify(*loaded, kProcessDetach);  // as Windows does when the entry refuses to attach
        Forget(loaded);
        Unmap(loaded);
        return fail("its start-up refused to attach");
    }
    return loaded;
}

// Compares the pointer without following it, so it can be asked about a handle that came from
// elsewhere. A closed handle is no longer in the list.
bool Owns(LibraryHandle library) {
    std::lock_guard<std::mutex> guard(gImagesMutex);
    return std::find(gImages.begin(), gImages.end(), static_cast<LoadedImage *>(library)) != gImages.end();
}

// The handle must come from Open and not be closed yet; it is used unchecked. A missing name and
// an export that is not code (RVA 0) both give null.
void *Find(LibraryHandle library, const char *name) {
    auto *image = static_cast<LoadedImage *>(library);
    auto found = image->layout.exports.find(name);
    return found == image->layout.exports.end() || found->second == 0 ? nullptr : image->base + found->second;
}

void Close(LibraryHandle library) {
    auto *image = static_cast<LoadedImage *>(library);
    // The closing thread may not be the one that opened the DLL, so it may need its own thread
    // block first. If that fails, the detach calls are skipped but the image is still removed. The
    // image stays listed during detach so that its code can still query its pages.
    if (EnsureThreadBlock(nullptr)) Notify(*image, kProcessDetach);
    Forget(image);
    Unmap(image);
}

}  // namespace qnhost::pe

#else  // no in-process loader for Windows code on this platform

namespace qnhost::pe {

// The same interface where no such DLL can be loaded, so callers need no platform checks of their
// own. Check always answers Malformed and Open always null, so no handle ever exists for Find or
// Close to work on.
bool Available() { return false; }
ModuleFileCheck Check(const std::string &, const char *, std::string *why) {
    if (why != nullptr) *why = "a 32-bit Windows DLL, which this build does not load";
    return ModuleFileCheck::Malformed;
}
LibraryHandle Open(const std::string &, std::string *error) {
    if (error != nullptr) *error = "a 32-bit Windows DLL, which this build does not load";
    return nullptr;
}
bool Owns(LibraryHandle) { return false; }
void *Find(LibraryHandle, const char *) { return nullptr; }
void Close(LibraryHandle) {}

}  // namespace qnhost::pe

#endif
