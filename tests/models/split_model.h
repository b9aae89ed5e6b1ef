// split_model.h - the tokenizers' reference split, over arbitrary bytes.
//
// Characters are the host's: a lead byte C2-DF, E0-EF or F0-F4 followed by its 1, 2 or 3
// continuation bytes (80-BF) is one character; any other byte, a truncated sequence's lead
// included, is a character of its own. A delimiter is found where the host's InStr finds
// it: its bytes begin at a character start and end where a character ends. So a split
// never loses or invents a byte: the tokens joined with the delimiter give the source.
#ifndef QN_TESTS_MODELS_SPLIT_MODEL_H
#define QN_TESTS_MODELS_SPLIT_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

namespace qnmodels {

// The length in bytes of the character starting at byte `i` of `b`.
inline size_t CharLength(const std::string &b, size_t i) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    size_t n;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    else
        return 1;
    if (i + n > b.size()) return 1;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(b[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// For every byte position 0..size: does a character start there (size itself: yes)?
inline std::vector<bool> CharBoundaries(const std::string &b) {
    std::vector<bool> boundary(b.size() + 1, false);
    for (size_t i = 0; i < b.size(); i += CharLength(b, i)) boundary[i] = true;
    boundary[b.size()] = true;
    return boundary;
}

// Does some delimiter's bytes begin at a character start of `source` but end inside a
// character? Only there do a split by whole characters and a split by bytes differ.
inline bool EndsInsideACharacter(const std::string &source, const std::vector<std::string> &delims) {
    const std::vector<bool> boundary = CharBoundaries(source);
    for (size_t at = 0; at < source.size(); ++at) {
        if (!boundary[at]) continue;
        for (const std::string &d : delims) {
            if (!d.empty() && source.compare(at, d.size(), d) == 0 && !boundary[at + d.size()]) return true;
        }
    }
    return false;
}

// The split at the nearest of `delims` (several at one place: the earliest in the list;
// empty delimiters ignored; none at all: no tokens). The rest of the source, possibly
// empty, is the last token.
inline std::vector<std::string> ReferenceSplit(const std::string &source, const std::vector<std::string> &delims) {
    std::vector<std::string> tokens;
    bool any = false;
    for (const std::string &d : delims) any = any || !d.empty();
    if (!any) return tokens;
    const std::vector<bool> boundary = CharBoundaries(source);
    size_t pos = 0;  // a byte offset at a character start
    for (;;) {
        size_t found = source.size(), len = 0;
        for (size_t at = pos; at < source.size() && found == source.size(); ++at) {
            if (!boundary[at]) continue;
            for (const std::string &d : delims) {
                if (!d.empty() && source.compare(at, d.size(), d) == 0 && boundary[at + d.size()]) {
                    found = at;
                    len = d.size();
                    break;
                }
            }
        }
        tokens.push_back(source.substr(pos, found - pos));
        if (found == source.size()) return tokens;
        pos = found + len;
    }
}

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_SPLIT_MODEL_H
