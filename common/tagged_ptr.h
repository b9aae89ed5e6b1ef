// tagged_ptr.h - a pointer and a few bits of tag in one word. The bits are the low ones a
// heap block's address leaves zero: every block of QnAlloc is aligned as malloc aligns it,
// for any fundamental type, which is 8 bytes or more on every target (armhf and 32-bit
// Windows give exactly 8). The class checks that once for every layout that uses it, and
// every packing checks the address in debug builds.
#ifndef QN_COMMON_TAGGED_PTR_H
#define QN_COMMON_TAGGED_PTR_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

template <typename T, unsigned Bits>
struct QnTaggedPtr {
    static_assert(Bits >= 1 && Bits <= 3, "a heap block's address leaves three low bits zero, no more");
    static_assert(alignof(max_align_t) >= (size_t{1} << Bits), "heap blocks leave the tag bits of an address zero");

    static constexpr uintptr_t kTagMask = (uintptr_t{1} << Bits) - 1;

    static uintptr_t Pack(const T *pointer, uintptr_t tag) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
        assert((address & kTagMask) == 0 && "a block is not aligned for its tag bits");
        assert((tag & ~kTagMask) == 0 && "a tag wider than its bits");
        return address | tag;
    }
    static T *Pointer(uintptr_t word) { return reinterpret_cast<T *>(word & ~kTagMask); }
    static uintptr_t Tag(uintptr_t word) { return word & kTagMask; }
    // The word with another pointer and the same tag.
    static uintptr_t Repoint(uintptr_t word, const T *pointer) { return Pack(pointer, Tag(word)); }
};

#endif  // QN_COMMON_TAGGED_PTR_H
