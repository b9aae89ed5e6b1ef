// fake_plugin_layer.h - a stand-in for the common plug-in layer, so the keyed item store
// can be driven directly and its levels inspected.
//
// Object handles are plain numbers chosen by the test (never dereferenced), which lets a
// test pick handles that collide in a level. Strings are FakeString records. Every lock
// and unlock is counted per handle; the allocator can be told to fail.
#ifndef QN_KEYED_TESTS_FAKE_PLUGIN_LAYER_H
#define QN_KEYED_TESTS_FAKE_PLUGIN_LAYER_H

#include "common/plugin.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakehost {

struct FakeString {
    std::string bytes;
};

// An object handle with the given value.
inline REALobject ObjectHandle(uintptr_t value) { return reinterpret_cast<REALobject>(value); }

class Ledger {
public:
    // A new string with those bytes; it lives as long as the ledger's reset.
    REALstring str(const std::string &bytes);
    // References taken by the store on a handle (locks minus unlocks).
    int32_t refs(const void *handle) const;
    // Every handle whose count is not zero, and every count that went below zero.
    std::vector<std::string> imbalances() const;
    // Handles in the order the store released them.
    const std::vector<const void *> &releases() const { return releases_; }
    void clearReleases() { releases_.clear(); }

    // Allocation gate: after n more allocations every allocation fails; -1 never.
    void failAllocationsAfter(int64_t n) { allowance_ = n; }
    uint64_t liveBlocks() const { return liveBlocks_; }

    // Used by the fake layer.
    void lock(const void *handle);
    void unlock(const void *handle);
    bool allocationAllowed();
    void blockAllocated() { ++liveBlocks_; }
    void blockFreed() { --liveBlocks_; }

    void reset();

private:
    std::map<const void *, int32_t> refs_;
    std::vector<std::string> negatives_;
    std::vector<const void *> releases_;
    std::vector<std::unique_ptr<FakeString>> strings_;
    int64_t allowance_ = -1;
    uint64_t liveBlocks_ = 0;
};

// The ledger behind the fake layer's services.
Ledger &TheLedger();

}  // namespace fakehost

#endif  // QN_KEYED_TESTS_FAKE_PLUGIN_LAYER_H
