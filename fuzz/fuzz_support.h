// fuzz_support.h - what the fuzz targets share: one host per process, a reader over the
// input bytes, and the ledger check that ends every input.
#ifndef QN_FUZZ_SUPPORT_H
#define QN_FUZZ_SUPPORT_H

#include "host/host.h"
#include "tests/models/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace qnfuzz {

using qnhost::Host;
using qnhost::HostOptions;
using qnhost::Obj;
using qnhost::Str;

// A host loads its own copies of the module files, so it is made once per process and
// every input must leave its ledger balanced.
inline Host &TheHost(std::initializer_list<const char *> modules, double version = qnhost::kCurrentHostVersion) {
    static Host *host = [&] {
        auto *h = new Host(HostOptions{version, {}, std::getenv("QN_FUZZ_NO_QUARANTINE") == nullptr, std::getenv("QN_FUZZ_NO_HISTORY") == nullptr});
        for (const char *m : modules) {
            std::string error;
            if (!h->loadModule(m, &error)) {
                std::fprintf(stderr, "cannot load %s: %s\n", m, error.c_str());
                std::abort();
            }
        }
        std::vector<std::string> problems = h->check();
        for (const std::string &p : problems) std::fprintf(stderr, "registration: %s\n", p.c_str());
        if (!problems.empty()) std::abort();
        return h;
    }();
    return *host;
}

[[noreturn]] inline void Fail(const std::string &message) {
    std::fprintf(stderr, "\n==== fuzz target: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// After an input has dropped every reference it held: nothing may be left over and
// nothing may have gone wrong on the way.
inline void CheckLedger(Host &h, const std::string &story) {
    std::vector<std::string> leaks = h.leaks();
    std::vector<std::string> violations = h.takeViolations();
    if (leaks.empty() && violations.empty()) return;
    std::string message = "unbalanced ledger after:\n" + story;
    for (const std::string &v : violations) message += "\nviolation: " + v;
    for (const std::string &l : leaks) message += "\nleak: " + l;
    Fail(message);
}

// Ends an input: checks the ledger, then frees the records quarantine kept during it.
// Quarantine catches a use after free within the input, where one can happen (every
// input drops what it held); kept for the whole run it grows by tens of kilobytes an
// input and reaches libFuzzer's memory limit within minutes.
inline void EndInput(Host &h, const std::string &story) {
    CheckLedger(h, story);
    h.emptyQuarantine();
}

// Reads the input front to back; past its end every read gives zeros.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    bool bit() { return (byte() & 1) != 0; }
    std::string bytes(size_t n) {
        std::string out;
        while (n-- > 0 && !done()) out += static_cast<char>(byte());
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

using qnmodels::Hex;

}  // namespace qnfuzz

#endif  // QN_FUZZ_SUPPORT_H
