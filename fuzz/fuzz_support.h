// fuzz_support.h - what the fuzz targets share: one host per process, a reader over the
// input bytes, and the ledger check that ends every input.
#ifndef QN_FUZZ_SUPPORT_H
#define QN_FUZZ_SUPPORT_H

#include "host/host.h"
#include "tests/models/show.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <ostream>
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
        auto *h = new Host(HostOptions{version,
                                       {},
                                       std::getenv("QN_FUZZ_NO_QUARANTINE") == nullptr,
                                       std::getenv("QN_FUZZ_NO_HISTORY") == nullptr});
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

// An application iterator (IIterator, IStringIterator) handing over a script read from the
// input: each item after a call back into the container it is feeding. The container
// stores an item between GetNext returning it and its next call to the iterator (or the
// end of the walk: Finish), and the model must see that and the callbacks in the order
// they happen, so `stored` is told then.
class ScriptedIterator {
public:
    struct Step {
        int item;
        int callback;
    };

    // Reads up to `most` steps: an item by `pickItem`, then its callback, one of `callbacks`.
    template <typename PickItem>
    ScriptedIterator(Reader &in, int most, int callbacks, PickItem &&pickItem, std::ostream &story) {
        for (int n = in.byte() % (most + 1); n > 0; --n) {
            const int item = pickItem();
            steps_.push_back(Step{item, in.byte() % callbacks});
            story << " [" << item << " after callback " << steps_.back().callback << "]";
        }
    }
    ScriptedIterator(const ScriptedIterator &) = delete;
    ScriptedIterator &operator=(const ScriptedIterator &) = delete;

    // The iterator object, for as long as this script lives. GetNext (`getNext`, returning
    // R: Obj or Str) runs `callback(item, callback)`, then hands `handOver(item)` over;
    // `stored(item)` follows once the container has stored it.
    template <typename R, typename HandOver, typename Callback, typename Stored>
    Obj Make(Host &h, const std::string &getNext, HandOver handOver, Callback callback, Stored stored) {
        stored_ = std::move(stored);
        return h.object("Iterator")
            .method("HasNext() as Boolean",
                    [this]() -> bool {
                        Flush();
                        return next_ < steps_.size();
                    })
            .method(getNext, [this, handOver, callback]() -> R {
                Flush();
                if (next_ >= steps_.size()) return R();
                const Step step = steps_[next_++];
                callback(step.item, step.callback);
                pending_ = step.item;
                pendingLive_ = true;
                return handOver(step.item);
            });
    }
    // After the walk: its last item is stored.
    void Finish() { Flush(); }

private:
    void Flush() {
        if (!pendingLive_) return;
        pendingLive_ = false;
        stored_(pending_);
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    int pending_ = 0;
    bool pendingLive_ = false;
    std::function<void(int)> stored_;
};

using qnmodels::Hex;

}  // namespace qnfuzz

#endif  // QN_FUZZ_SUPPORT_H
