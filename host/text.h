// text.h - the host's character rules, as pure functions over byte strings.
//
// A host string is a byte string meant as UTF-8. A character is a well-formed UTF-8
// sequence (lead byte C2-DF, E0-EF or F0-F4 and its continuation bytes); any byte that does
// not begin one counts as a character of its own. Positions are 1-based characters, as
// the host's framework functions take them. docs/host.md states the same rules for users.
#ifndef QNHOST_TEXT_H
#define QNHOST_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qnhost::text {

// Length in bytes of the character that starts at byte `i` of `s` (i < s.size()).
size_t CharLength(std::string_view s, size_t i);

// Where each character of one string starts. A string record keeps one, built on first
// use, so repeated calls on a long string do not walk it again; the functions below
// build a temporary one when given none. An index belongs to exactly the bytes it was
// built from.
class CharIndex {
public:
    CharIndex() = default;
    explicit CharIndex(std::string_view s) { build(s); }
    void build(std::string_view s);
    bool built() const { return count_ >= 0; }
    int32_t count() const { return count_; }
    // Byte offset of the 0-based character k; k at or past the count gives `size`.
    size_t byteOf(int32_t k, size_t size) const;
    // Whether a byte offset begins a character (the end of the string counts as one).
    bool isStart(size_t byte, size_t size) const;
    // 0-based character index of a byte offset that begins a character.
    int32_t charAt(size_t byte) const;

private:
    int32_t count_ = -1;
    bool ascii_ = false;
    std::vector<uint32_t> starts_;  // non-ASCII strings only
};

// Number of characters.
int32_t Len(std::string_view s, const CharIndex *index = nullptr);

// The 1-based character position of the first match of `find` in `source` at or after
// character `start`, or 0. A match covers whole characters: it begins at a character
// start, and the byte after it is a character start or the end of `source`. The bytes
// must be equal (case-sensitive). A start below 1 is read as 1; a start past the last
// character, and an empty `find`, give 0.
int32_t Find(std::string_view source, std::string_view find, int32_t start, const CharIndex *index = nullptr);

// `length` characters of `source` from character `start` (1-based). A start below 1 is
// read as 1; a start past the end or a length of 0 gives ""; a negative length, or one
// reaching past the end, runs to the end.
std::string_view Mid(std::string_view source, int32_t start, int32_t length, const CharIndex *index = nullptr);

// -1, 0 or +1. Mode 0 compares bytes (unsigned); any other mode is the host's text order:
// characters one by one after simple case folding, then the byte order between strings
// equal that way, so only identical strings compare equal.
int32_t Compare(std::string_view a, std::string_view b, int32_t mode);

}  // namespace qnhost::text

#endif  // QNHOST_TEXT_H
