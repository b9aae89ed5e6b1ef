// text.cpp - the host's character rules (see text.h).
#include "host/text.h"

#include <algorithm>

namespace qnhost::text {
namespace {

// `n` must come from CharLength at the same position; the continuation bytes are read without
// further checks.
uint32_t Decode(std::string_view b, size_t i, size_t n) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (n == 1) return c < 0x80 ? c : 0xDC00u + c;  // a stray byte sorts as itself, apart
    // The mask strips the length bits from the lead byte, and each later byte adds six bits. For
    // C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
    uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
    return cp;
}

// Simple case folding for the scripts most text uses; everything else folds to itself.
uint32_t Fold(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Upper and lower case alternate here, but the parity flips between ranges: 0x100 folds to
        // 0x101, while 0x139 folds to 0x13A. The code points excluded above have no partner in
        // this pattern.
        bool evenUpper = (c < 0x138) || (c > 0x149 && c < 0x178);
        if (evenUpper) return (c % 2 == 0) ? c + 1 : c;
        return (c % 2 == 1) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

int32_t Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The caller's index, or a temporary one built into `local`.
const CharIndex &IndexFor(std::string_view s, const CharIndex *given, CharIndex &local) {
    // The result may refer to `local`, so the caller must keep that object alive as long as it
    // uses the index.
    if (given != nullptr && given->built()) return *given;
    local.build(s);
    return local;
}

}  // namespace

// Needs i < b.size(). The result is at least 1, so loops that step by it advance even over
// malformed bytes.
size_t CharLength(std::string_view b, size_t i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    size_t n;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
    } else {
        return 1;
    }
    // A sequence cut short by the end, or broken by a byte that is no continuation, counts byte by
    // byte: E2 82 41 is three characters.
    if (i + n > b.size()) return 1;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(b[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

void CharIndex::build(std::string_view b) {
    // Pure ASCII needs no offset table, since character and byte positions coincide. Otherwise
    // starts_ lists where each character begins: 61 C3 A9 gives {0, 1} and a count of 2.
    ascii_ = std::none_of(b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    starts_.clear();
    if (ascii_) {
        count_ = static_cast<int32_t>(b.size());
        return;
    }
    for (size_t i = 0; i < b.size(); i += CharLength(b, i)) starts_.push_back(static_cast<uint32_t>(i));
    count_ = static_cast<int32_t>(starts_.size());
}

size_t CharIndex::byteOf(int32_t k, size_t size) const {
    // A position at or past the end maps to the byte size, so Mid can use it as an exclusive end.
    if (k >= count_) return size;
    if (ascii_) return static_cast<size_t>(k);
    return starts_[static_cast<size_t>(k)];
}

bool CharIndex::isStart(size_t byte, size_t size) const {
    // The end of the text counts as a boundary, which lets a match reach the last byte.
    if (ascii_ || byte == size) return true;
    return std::binary_search(starts_.begin(), starts_.end(), static_cast<uint32_t>(byte));
}

int32_t CharIndex::charAt(size_t byte) const {
    if (ascii_) return static_cast<int32_t>(byte);
    // Exact when `byte` starts a character, as Find ensures first; inside one, it would give the
    // index of the next.
    auto it = std::lower_bound(starts_.begin(), starts_.end(), static_cast<uint32_t>(byte));
    return static_cast<int32_t>(it - starts_.begin());
}

int32_t Len(std::string_view s, const CharIndex *index) {
    CharIndex local;
    return IndexFor(s, index, local).count();
}

int32_t Find(std::string_view source, std::string_view find, int32_t start, const CharIndex *index) {
    if (find.empty()) return 0;
    CharIndex local;
    const CharIndex &chars = IndexFor(source, index, local);
    if (start < 1) start = 1;
    if (start > chars.count()) return 0;
    size_t from = chars.byteOf(start - 1, source.size());
    for (;;) {
        size_t at = source.find(find, from);
        if (at == std::string_view::npos) return 0;
        // Both ends of the match must fall on character boundaries. Searching for the lone byte A9
        // in C3 A9 hits at byte 1, inside a character, so the search resumes one byte further on.
        if (chars.isStart(at, source.size()) && chars.isStart(at + find.size(), source.size())) {
            return chars.charAt(at) + 1;
        }
        from = at + 1;
    }
}

std::string_view Mid(std::string_view source, int32_t start, int32_t length, const CharIndex *index) {
    CharIndex local;
    const CharIndex &chars = IndexFor(source, index, local);
    int32_t len = chars.count();
    if (start < 1) start = 1;
    if (start > len || length == 0) return {};
    int32_t first = start - 1;
    // Comparing with len - first avoids overflow in first + length for huge lengths. For "hello"
    // with start 2 and length 3, first is 1 and last is 4, giving "ell".
    int32_t last = (length < 0 || length > len - first) ? len : first + length;
    size_t b0 = chars.byteOf(first, source.size()), b1 = chars.byteOf(last, source.size());
    return source.substr(b0, b1 - b0);
}

int32_t Compare(std::string_view a, std::string_view b, int32_t mode) {
    int bytes = a.compare(b);  // compares as unsigned char
    // Mode 0 is a plain byte comparison; other modes go on to fold case.
    if (mode == 0 || bytes == 0) return Sign(bytes);
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        size_t n = CharLength(a, i), m = CharLength(b, j);
        uint32_t x = Fold(Decode(a, i, n)), y = Fold(Decode(b, j, m));
        if (x != y) return x < y ? -1 : 1;
        // The two sides advance separately, since characters that fold alike may differ in byte
        // length.
        i += n;
        j += m;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // With folding, "A" against "a" gives -1 because 0x41 is below 0x61, so 0 is returned for
    // identical bytes alone.
    return Sign(bytes);  // equal but for case: the byte order decides
}

}  // namespace qnhost::text
