// zip.h - the zip archives plug-in packages come in: a reader that trusts nothing in the
// file, and a writer whose output depends only on what is added (fixed times, the order of
// the calls), so a release packed twice is the same bytes.
//
// The reader inflates with its own decoder (RFC 1951), so qnhost reads packages on every
// platform it is built for without a compression library; the writer deflates with zlib
// where the build has it and stores the files otherwise.
#ifndef QNHOST_ZIP_H
#define QNHOST_ZIP_H

#include <cstdint>
#include <string>
#include <vector>

namespace qnzip {

// What a package may hold: far more than eleven modules for every platform, far less than
// would fill a disk.
inline constexpr uint64_t kMaxEntrySize = uint64_t{64} << 20;
inline constexpr uint64_t kMaxTotalSize = uint64_t{512} << 20;
inline constexpr size_t kMaxEntries = 4096;

uint32_t Crc32(const void *data, size_t size);

// Inflates the raw deflate stream `in` into `out`, which must come to exactly `expected`
// bytes. False (with a short reason) on a damaged stream or one that would come to more.
bool Inflate(const std::string &in, uint64_t expected, std::string *out, std::string *error);

struct Entry {
    std::string name;  // as stored: '/'-separated, a folder's ending in '/'
    bool folder = false;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t packedSize = 0, size = 0;
    uint64_t dataOffset = 0;  // where the packed bytes start in the archive
};

class Reader {
public:
    // Reads the archive's directory and checks every entry before anything is extracted:
    // its name (no absolute path, drive, "..", "." or empty part, backslash or control
    // character; no name twice; no file where another entry needs a folder), its sizes
    // against the limits above and its bytes inside the archive. False with a one-line
    // reason otherwise.
    bool open(std::string bytes, std::string *error);
    const std::vector<Entry> &entries() const { return entries_; }
    // The bytes of a file entry, checked against its size and CRC.
    bool extract(const Entry &entry, std::string *out, std::string *error) const;

private:
    std::string bytes_;
    std::vector<Entry> entries_;
};

class Writer {
public:
    // Every entry carries the time `unixTime` (seconds since 1970, UTC; from 1980 on).
    explicit Writer(int64_t unixTime);
    void addFolder(const std::string &name);  // name without the final '/'
    void addFile(const std::string &name, const std::string &bytes, bool compress = true);
    // The archive; the writer is empty afterwards.
    std::string finish();
    // True when addFile can deflate (the build has zlib).
    static bool CanDeflate();

private:
    void add(const std::string &name, const std::string &bytes, bool folder, bool compress);
    uint16_t dosTime_ = 0, dosDate_ = 0;
    std::string data_, directory_;
    uint32_t count_ = 0;
};

}  // namespace qnzip

#endif  // QNHOST_ZIP_H
