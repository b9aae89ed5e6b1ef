// zip.cpp - reading and writing zip archives (PKWARE's APPNOTE: local headers, the central
// directory, its end record; no zip64, no encryption).
#include "tools/zip.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#if defined(QN_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace qnzip {

// Keeps the bitwise complement of the running value, starting from all ones and inverting once
// more at the end. With no bytes the two inversions cancel to 0, which is the checksum add()
// stores for folders and empty files. Reader::extract compares against the same function, so any
// change here alters both what is written and what is accepted.
uint32_t Crc32(const void *data, size_t size) {
    // Built on the first call and kept: entry n is the result of pushing the byte n through eight
    // shift steps, so the loop below handles a whole byte per lookup.
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- Inflate --------------------------------------------------------------------------------
// A canonical-Huffman decoder after the layout of RFC 1951 section 3.2: codes of each length
// are consecutive, so a code is found by counting, bit by bit.
namespace {

// Reads the deflate stream from the lowest bit of each byte upwards. Whole bytes are loaded only
// when needed, so fewer than 8 unread bits remain after a successful take(); Inflate relies on
// this when it drops them before a stored block.
struct Bits {
    const uint8_t *in;
    size_t size, pos = 0;
    uint32_t buffer = 0;
    int count = 0;
    bool short_ = false;  // the stream ended early

    // For the byte 0xB4 (10110100), take(1) gives 0 and take(2) then gives 2, leaving five bits.
    // take(0) gives 0 without reading, which the tables of extra bits need. At the end of the
    // input it returns 0 and sets short_, which stays set, so a caller may test it once after
    // several reads.
    uint32_t take(int n) {
        while (count < n) {
            if (pos >= size) {
                short_ = true;
                return 0;
            }
            buffer |= uint32_t{in[pos++]} << count;
            count += 8;
        }
        uint32_t v = buffer & ((uint32_t{1} << n) - 1);
        buffer >>= n;
        count -= n;
        return v;
    }
};

// The codes themselves are not stored: they follow from how many there are of each length. Lengths
// run from 1 to 15, and count[0] holds the unused symbols, which Decode skips.
struct Huffman {
    uint16_t count[16] = {};    // codes of each length
    uint16_t symbol[320] = {};  // symbols ordered by code
};

// False when the lengths describe more codes than fit (an incomplete set is allowed, as
// deflate streams with a single distance code need it).
bool Build(Huffman &h, const uint8_t *lengths, int n) {
    std::fill(std::begin(h.count), std::end(h.count), 0);
    for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
    // No symbol has a code. This is accepted because a block of literals alone needs no distances;
    // Decode then finds nothing and returns -1 if one is asked for.
    if (h.count[0] == n) return true;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        // `left` is the number of codes still free at this length; each extra bit doubles it.
        // Three codes of length 1 give 2 - 3 = -1 and are refused, while a single one leaves 1
        // free and passes.
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    uint16_t offsets[16] = {};
    // offsets[len] is where the symbols of that length begin in h.symbol. The loop stops at 14
    // because it writes the entry for len + 1.
    for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + h.count[len]);
    // Going through the symbols in ascending order puts those of equal length in the order of
    // their codes, which Decode's indexing depends on.
    for (int s = 0; s < n; ++s) {
        if (lengths[s] != 0) h.symbol[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    return true;
}

// The next symbol, or -1 for a code the table does not hold.
int Decode(Bits &bits, const Huffman &h) {
    // `first` is the lowest code of the current length and `index` the place of its symbol. With
    // lengths {2, 1, 2} the symbols are ordered 1, 0, 2 and their codes are 0, 10 and 11. Reading
    // 1, 1: at length 1 the code 1 is past the only one, so index becomes 1 and first 2; at length
    // 2 the code is 3, and symbol[1 + (3 - 2)] gives 2.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
        code |= static_cast<int>(bits.take(1));
        if (bits.short_) return -1;
        int count = h.count[len];
        if (code - count < first) return h.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

// Match lengths for symbols 257 to 285, indexed by symbol - 257: the base plus the value of the
// extra bits. Symbol 265 has index 8, so base 11 and one extra bit give 11 or 12.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distances work the same way, indexed by the distance symbol itself. Index 4 gives 5 or 6; index
// 29 with its 13 extra bits reaches 24577 + 8191 = 32768.
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

// Decodes block after block into one string, which also serves as the window for back references,
// so a match may reach into an earlier block. Each append is checked against `expected` first, so
// the output never grows past it. After a false return, `out` may hold part of the data and must
// not be used.
bool Inflate(const std::string &in, uint64_t expected, std::string *out, std::string *error) {
    Bits bits{reinterpret_cast<const uint8_t *>(in.data()), in.size()};
    out->clear();
    // The stated size comes from the archive, so the memory reserved up front is capped whatever
    // it claims.
    out->reserve(static_cast<size_t>(std::min<uint64_t>(expected, kMaxEntrySize)));
    auto fail = [&](const char *why) {
        *error = why;
        return false;
    };
    const char *tooLong = "it unpacks to more than its stated size";
    bool last = false;
    while (!last) {
        last = bits.take(1) != 0;
        uint32_t type = bits.take(2);
        if (bits.short_) return fail("its compressed data is cut short");
        if (type == 0) {
            bits.buffer = 0;
            bits.count = 0;  // a stored block starts on a byte
            if (bits.size - bits.pos < 4) return fail("its compressed data is cut short");
            const uint8_t *p = bits.in + bits.pos;
            // The length is followed by its complement: a length of 5 must come with 0xFFFA. Both
            // are little-endian.
            uint32_t len = p[0] | (uint32_t{p[1]} << 8), nlen = p[2] | (uint32_t{p[3]} << 8);
            if ((len ^ 0xFFFFu) != nlen) return fail("its compressed data is damaged");
            bits.pos += 4;
            if (bits.size - bits.pos < len) return fail("its compressed data is cut short");
            if (out->size() + len > expected) return fail(tooLong);
            out->append(reinterpret_cast<const char *>(bits.in + bits.pos), len);
            bits.pos += len;
            continue;
        }
        if (type == 3) return fail("its compressed data is damaged");
        Huffman lengths, distances;
        uint8_t sizes[320] = {};
        // The fixed codes. `lengths` is built before the first 30 sizes are overwritten for the
        // distances. Thirty codes of 5 bits leave two patterns unused, and Decode returns -1 for
        // those.
        if (type == 1) {
            for (int s = 0; s < 288; ++s) sizes[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
            Build(lengths, sizes, 288);
            for (int s = 0; s < 30; ++s) sizes[s] = 5;
            Build(distances, sizes, 30);
        } else {
            int nlen = static_cast<int>(bits.take(5)) + 257, ndist = static_cast<int>(bits.take(5)) + 1;
            int ncode = static_cast<int>(bits.take(4)) + 4;
            if (bits.short_) return fail("its compressed data is cut short");
            // These limits also keep the combined list within sizes: 286 + 30 = 316 of 320 places.
            if (nlen > 286 || ndist > 30) return fail("its compressed data is damaged");
            static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            uint8_t codeSizes[19] = {};
            // The sizes arrive in this fixed order, not by symbol; those after the first ncode
            // stay 0, meaning unused.
            for (int i = 0; i < ncode; ++i) codeSizes[order[i]] = static_cast<uint8_t>(bits.take(3));
            Huffman code;
            if (bits.short_ || !Build(code, codeSizes, 19)) return fail("its compressed data is damaged");
            // Literal/length and distance sizes form one list, so a repeat may run across the
            // boundary between them. Values 0 to 15 are sizes; 16 repeats the previous size 3 to 6
            // times, 17 writes 3 to 10 zeros and 18 writes 11 to 138.
            for (int i = 0; i < nlen + ndist;) {
                int symbol = Decode(bits, code);
                if (symbol < 0) return fail("its compressed data is damaged");
                if (symbol < 16) {
                    sizes[i++] = static_cast<uint8_t>(symbol);
                    continue;
                }
                uint8_t value = 0;
                int repeat = 0;
                if (symbol == 16) {
                    if (i == 0) return fail("its compressed data is damaged");
                    value = sizes[i - 1];
                    repeat = 3 + static_cast<int>(bits.take(2));
                } else if (symbol == 17) {
                    repeat = 3 + static_cast<int>(bits.take(3));
                } else {
                    repeat = 11 + static_cast<int>(bits.take(7));
                }
                // Checked before the run is written, since a run of 138 could otherwise pass the
                // end of the list and of the array.
                if (bits.short_ || i + repeat > nlen + ndist) return fail("its compressed data is damaged");
                while (repeat-- > 0) sizes[i++] = value;
            }
            // Symbol 256 ends the block; without a code for it the loop below could stop only on
            // an error.
            if (sizes[256] == 0) return fail("its compressed data is damaged");
            if (!Build(lengths, sizes, nlen) || !Build(distances, sizes + nlen, ndist)) {
                return fail("its compressed data is damaged");
            }
        }
        for (;;) {
            int symbol = Decode(bits, lengths);
            if (symbol < 0) return fail("its compressed data is damaged");
            if (symbol < 256) {
                if (out->size() >= expected) return fail(tooLong);
                out->push_back(static_cast<char>(symbol));
                continue;
            }
            if (symbol == 256) break;
            symbol -= 257;
            // The fixed table has codes for symbols 286 and 287, which stand for no length and
            // would index past the tables.
            if (symbol >= 29) return fail("its compressed data is damaged");
            size_t length = kLengthBase[symbol] + bits.take(kLengthExtra[symbol]);
            int d = Decode(bits, distances);
            // short_ also covers the extra length bits read just before.
            if (d < 0 || d >= 30 || bits.short_) return fail("its compressed data is damaged");
            size_t distance = kDistanceBase[d] + bits.take(kDistanceExtra[d]);
            if (bits.short_) return fail("its compressed data is cut short");
            // A match cannot start before the first byte of the output; this also keeps the
            // subtraction below from wrapping.
            if (distance > out->size()) return fail("its compressed data is damaged");
            if (out->size() + length > expected) return fail(tooLong);
            size_t from = out->size() - distance;
            // Copied one byte at a time because the source may overlap what is being written:
            // distance 1 and length 5 repeat the last byte five times.
            for (size_t k = 0; k < length; ++k) out->push_back((*out)[from + k]);
        }
    }
    if (out->size() != expected) return fail("it unpacks to less than its stated size");
    return true;
}

// ---- Reader ---------------------------------------------------------------------------------
namespace {

// Little-endian, as zip stores its numbers. The index is not checked, so callers must first make
// sure that both bytes lie inside the string.
uint16_t U16(const std::string &b, uint64_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t U32(const std::string &b, uint64_t at) { return U16(b, at) | (uint32_t{U16(b, at + 2)} << 16); }

// Why `name` may not be unpacked anywhere, or "".
std::string BadName(const std::string &name) {
    if (name.empty()) return "an entry has no name";
    if (name[0] == '/') return "'" + name + "' is an absolute path";
    if (name.size() >= 2 && name[1] == ':') return "'" + name + "' names a drive";
    // The unsigned type matters: with a signed char the bytes of a UTF-8 name from 0x80 up would
    // be negative and be refused as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return "an entry's name holds a control character";
        if (c == '\\') return "'" + name + "' uses a backslash";
    }
    // One final slash marks a folder and is set aside; a second would leave an empty part, so
    // "a//" is refused while "a/" passes.
    std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    size_t start = 0;
    for (;;) {
        size_t end = body.find('/', start);
        std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return "'" + name + "' leads outside its folder";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

}  // namespace

// Takes over the bytes, finds the end record, then walks the directory it points to, checking each
// entry against its local header. On failure entries_ is emptied, so a partly checked list is
// never visible.
bool Reader::open(std::string bytes, std::string *error) {
    bytes_ = std::move(bytes);
    entries_.clear();
    const std::string &b = bytes_;
    auto fail = [&](const std::string &why) {
        *error = why;
        entries_.clear();
        return false;
    };
    // The end record: 22 bytes and a comment of up to 65535, at the very end.
    if (b.size() < 22) return fail("the archive is cut short or is not a zip archive");
    uint64_t end = std::string::npos;
    const uint64_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
    // Searches backwards from the last possible position; the decrement inside the condition lets
    // the loop reach 0 without wrapping. The signature alone could occur in a comment or in packed
    // data, so the record's comment must also end exactly at the end of the archive.
    for (uint64_t at = b.size() - 22 + 1; at-- > lowest;) {
        if (U32(b, at) == 0x06054b50 && at + 22 + U16(b, at + 20) == b.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return fail("the archive is cut short or is not a zip archive");
    const uint16_t count = U16(b, end + 10);
    const uint32_t dirSize = U32(b, end + 12), dirOffset = U32(b, end + 16);
    if (U16(b, end + 4) != 0 || U16(b, end + 6) != 0 || U16(b, end + 8) != count) {
        return fail("the archive spans several files");
    }
    if (count == 0xFFFF || dirOffset == 0xFFFFFFFFu) return fail("the archive needs zip64, which packages do not use");
    // Widened to 64 bits so that the sum cannot wrap round and pass.
    if (uint64_t{dirOffset} + dirSize > end) return fail("the archive is cut short or damaged");
    if (count > kMaxEntries) return fail("the archive holds too many entries");
    uint64_t at = dirOffset, total = 0;
    std::set<std::string> files, folders;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + 46 > uint64_t{dirOffset} + dirSize || U32(b, at) != 0x02014b50) {
            return fail("the archive's directory is damaged");
        }
        Entry e;
        const uint16_t flags = U16(b, at + 8);
        e.method = U16(b, at + 10);
        e.crc = U32(b, at + 16);
        e.packedSize = U32(b, at + 20);
        e.size = U32(b, at + 24);
        const uint16_t nameLength = U16(b, at + 28), extraLength = U16(b, at + 30), commentLength = U16(b, at + 32);
        const uint32_t local = U32(b, at + 42);
        if (at + 46 + nameLength > uint64_t{dirOffset} + dirSize) return fail("the archive's directory is damaged");
        e.name = b.substr(at + 46, nameLength);
        // Moves on to the next directory record; its bounds are tested at the top of the loop
        // before it is read.
        at += 46 + uint64_t{nameLength} + extraLength + commentLength;
        if (std::string why = BadName(e.name); !why.empty()) return fail(why);
        // The slash is removed once it has set the flag, so entries() gives folder names without
        // it, and a file "a" and a folder "a/" compare as the same name below.
        e.folder = e.name.back() == '/';
        if (e.folder) e.name.pop_back();
        if (flags & 1) return fail("'" + e.name + "' is encrypted");
        if (e.method != 0 && e.method != 8) return fail("'" + e.name + "' is packed in a way packages do not use");
        if (e.packedSize == 0xFFFFFFFFu || e.size == 0xFFFFFFFFu || local == 0xFFFFFFFFu) {
            return fail("the archive needs zip64, which packages do not use");
        }
        // The single size is tested first, so `total` grows by at most 64 MiB at a time. Eight
        // entries of 64 MiB reach 512 MiB exactly and pass; one more byte in a ninth fails.
        if (e.size > kMaxEntrySize || (total += e.size) > kMaxTotalSize) {
            return fail("'" + e.name + "' unpacks to more than a package may hold");
        }
        // A stored entry is returned as it lies in the archive, so its two sizes must agree.
        if (e.method == 0 && e.packedSize != e.size) return fail("'" + e.name + "' is damaged");
        // The local header repeats the name; the data follows it.
        if (uint64_t{local} + 30 > dirOffset || U32(b, local) != 0x04034b50) {
            return fail("the archive is cut short or damaged");
        }
        // Uses the name and extra lengths of the local header, as its extra field may differ in
        // length from the directory's.
        e.dataOffset = uint64_t{local} + 30 + U16(b, local + 26) + U16(b, local + 28);
        // Data must end before the directory starts. Testing the offset first keeps the
        // subtraction from wrapping.
        if (e.dataOffset > dirOffset || e.packedSize > dirOffset - e.dataOffset) {
            return fail("'" + e.name + "' lies past the end of the archive");
        }
        if (!(e.folder ? folders : files).insert(e.name).second || files.count(e.name) + folders.count(e.name) > 1) {
            return fail("'" + e.name + "' is in the archive twice");
        }
        entries_.push_back(std::move(e));
    }
    // Every folder an entry lies in must not be a file.
    for (const Entry &e : entries_) {
        for (size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1)) {
            if (files.count(e.name.substr(0, slash))) {
                return fail("'" + e.name.substr(0, slash) + "' is a file where a folder belongs");
            }
        }
    }
    return true;
}

// `entry` must come from this reader's entries() after a successful open(), since its offset and
// size are used unchecked here. On a checksum mismatch `out` already holds the bytes, so callers
// must go by the result.
bool Reader::extract(const Entry &entry, std::string *out, std::string *error) const {
    std::string packed = bytes_.substr(entry.dataOffset, entry.packedSize);
    if (entry.method == 0) {
        *out = std::move(packed);
    } else {
        std::string why;
        if (!Inflate(packed, entry.size, out, &why)) {
            *error = "'" + entry.name + "' cannot be unpacked: " + why;
            return false;
        }
    }
    if (Crc32(out->data(), out->size()) != entry.crc) {
        *error = "'" + entry.name + "' is damaged (its checksum does not match)";
        return false;
    }
    return true;
}

// ---- Writer ---------------------------------------------------------------------------------
namespace {

void Put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

}  // namespace

// Packs the time into the two 16-bit DOS fields, using UTC so that the machine's time zone has no
// effect. Seconds are halved to fit 5 bits, so odd ones round down. 2024-01-02 03:04:05 gives the
// date 44 << 9 | 1 << 5 | 2 = 22562 and the time 3 << 11 | 4 << 5 | 2 = 6274. Earlier times are
// raised to 1980, as the year field counts from there.
Writer::Writer(int64_t unixTime) {
    std::time_t t = static_cast<std::time_t>(std::max<int64_t>(unixTime, 315532800));  // 1980-01-01
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    dosTime_ = static_cast<uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    dosDate_ = static_cast<uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
}

bool Writer::CanDeflate() {
#if defined(QN_HAVE_ZLIB)
    return true;
#else
    return false;
#endif
}

// The added slash is what marks the entry as a folder when Reader::open reads it back.
void Writer::addFolder(const std::string &name) { add(name + "/", "", true, false); }

void Writer::addFile(const std::string &name, const std::string &bytes, bool compress) {
    add(name, bytes, false, compress);
}

// Appends the local header and data to data_ and the matching directory record to directory_;
// finish() joins the two. Entries therefore appear in the order of the calls.
void Writer::add(const std::string &name, const std::string &bytes, bool folder, bool compress) {
    std::string packed = bytes;
    uint16_t method = 0;
#if defined(QN_HAVE_ZLIB)
    if (compress && !bytes.empty()) {
        z_stream z{};
        // Negative window bits give a raw deflate stream without zlib's header and trailer, which
        // is what zip holds and Inflate expects.
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::string buffer(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = reinterpret_cast<Bytef *>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        // The buffer has deflateBound's size, so one call can finish the stream. The result is
        // used only if it is smaller; otherwise the bytes stay stored with method 0.
        if (deflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out < bytes.size()) {
            buffer.resize(z.total_out);
            packed = std::move(buffer);
            method = 8;
        }
        deflateEnd(&z);
    }
#else
    (void)compress;
#endif
    // Taken over the unpacked bytes, as extract() checks it after inflating.
    const uint32_t crc = Crc32(bytes.data(), bytes.size());
    // Must be read before anything is appended: the directory record points to the start of the
    // local header.
    const uint32_t offset = static_cast<uint32_t>(data_.size());
    // Made by and for Unix (3), version 2.0; permissions rw-r--r-- or rwxr-xr-x for folders.
    const uint32_t mode = folder ? 040755u : 0100644u;
    // The 26 bytes both headers share, written by one lambda so that they cannot disagree. With
    // the signature they make the 30-byte local header; the directory record adds its own fields
    // to reach 46, the sizes Reader::open steps by.
    auto common = [&](std::string &s) {
        Put16(s, 20);      // version needed
        Put16(s, 0x0800);  // names are UTF-8
        Put16(s, method);
        Put16(s, dosTime_);
        Put16(s, dosDate_);
        Put32(s, crc);
        Put32(s, static_cast<uint32_t>(packed.size()));
        Put32(s, static_cast<uint32_t>(bytes.size()));
        Put16(s, static_cast<uint32_t>(name.size()));
        Put16(s, 0);  // extra
    };
    Put32(data_, 0x04034b50);
    common(data_);
    data_ += name;
    data_ += packed;
    Put32(directory_, 0x02014b50);
    Put16(directory_, (3 << 8) | 20);
    common(directory_);
    Put16(directory_, 0);  // comment
    Put16(directory_, 0);  // disk
    Put16(directory_, 0);  // internal attributes
    // The upper half holds the Unix mode, the lower half the DOS attributes, where 0x10 marks a
    // directory.
    Put32(directory_, (mode << 16) | (folder ? 0x10 : 0));
    Put32(directory_, offset);
    directory_ += name;
    ++count_;
}

std::string Writer::finish() {
    std::string out = std::move(data_);
    // Taken before the directory is appended, so it is the directory's start.
    const uint32_t dirOffset = static_cast<uint32_t>(out.size());
    out += directory_;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // Entries on this disk, then entries in total; they are equal because the archive is one file,
    // and Reader::open refuses it if they differ.
    Put16(out, count_);
    Put16(out, count_);
    Put32(out, static_cast<uint32_t>(directory_.size()));
    Put32(out, dirOffset);
    Put16(out, 0);
    // A moved-from string has no specified content, so it is cleared explicitly. Entries added
    // later start a new archive with the same time.
    data_.clear();
    directory_.clear();
    count_ = 0;
    return out;
}

}  // namespace qnzip
