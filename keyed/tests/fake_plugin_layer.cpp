// fake_plugin_layer.cpp - the slots and allocator of the common layer, answered by the
// test's own ledger instead of a host.
#include "fake_plugin_layer.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace fakehost {

// The handle is the address of a FakeString that strings_ owns through a unique_ptr, so it stays
// the same when the container grows, and it is valid until reset().
REALstring Ledger::str(const std::string &bytes) {
    strings_.push_back(std::make_unique<FakeString>(FakeString{bytes}));
    return reinterpret_cast<REALstring>(strings_.back().get());
}

int32_t Ledger::refs(const void *handle) const {
    auto it = refs_.find(handle);
    return it == refs_.end() ? 0 : it->second;
}

// Starting from negatives_ keeps an over-release visible even if a later lock brings the count
// back to 0. A lone unlock of a fresh handle gives two entries: the over-release and a count of
// -1.
std::vector<std::string> Ledger::imbalances() const {
    std::vector<std::string> out = negatives_;
    for (const auto &[handle, count] : refs_) {
        if (count != 0)
            out.push_back("handle " + std::to_string(reinterpret_cast<uintptr_t>(handle)) + " holds " +
                          std::to_string(count));
    }
    return out;
}

void Ledger::lock(const void *handle) {
    if (handle != nullptr) ++refs_[handle];
}

void Ledger::unlock(const void *handle) {
    if (handle == nullptr) return;
    releases_.push_back(handle);
    // The index operator starts an unknown handle at 0, so releasing one that was never locked
    // gives -1 and is recorded.
    if (--refs_[handle] < 0) {
        negatives_.push_back("over-release of handle " + std::to_string(reinterpret_cast<uintptr_t>(handle)));
    }
}

// A negative allowance_ means no limit. From 2, two requests pass and the third and later ones are
// refused, as the count stays at 0.
bool Ledger::allocationAllowed() {
    if (allowance_ < 0) return true;
    if (allowance_ == 0) return false;
    --allowance_;
    return true;
}

// Destroys the strings, so handles from earlier str() calls must not be used afterwards. Heap
// blocks are not freed here, only their count restarts.
void Ledger::reset() {
    refs_.clear();
    negatives_.clear();
    releases_.clear();
    strings_.clear();
    allowance_ = -1;
    liveBlocks_ = 0;
}

Ledger &TheLedger() {
    static Ledger ledger;
    return ledger;
}

}  // namespace fakehost

using fakehost::TheLedger;

namespace {

void FakeLockObject(REALobject o) { TheLedger().lock(o); }
void FakeUnlockObject(REALobject o) { TheLedger().unlock(o); }
void FakeLockString(REALstring s) { TheLedger().lock(s); }
void FakeUnlockString(REALstring s) { TheLedger().unlock(s); }

const char *FakeGetCString(REALstring s) {
    return s == nullptr ? "" : reinterpret_cast<fakehost::FakeString *>(s)->bytes.c_str();
}

// Counts zero bytes inside the string too, where a reader of the C string would stop early.
int32_t FakeLenB(REALstring s) {
    return s == nullptr ? 0 : static_cast<int32_t>(reinterpret_cast<fakehost::FakeString *>(s)->bytes.size());
}

}  // namespace

REALResolver gResolver = nullptr;
LockObjectProc ELockObject = FakeLockObject;
UnlockObjectProc EUnlockObject = FakeUnlockObject;
LockStringProc ELockString = FakeLockString;
UnlockStringProc EUnlockString = FakeUnlockString;
BuildStringProc EBuildString = nullptr;

void *QnResolve(const char *name) {
    if (std::strcmp(name, "StringGetCString") == 0) return reinterpret_cast<void *>(&FakeGetCString);
    return nullptr;
}

REALproc QnLoadGlobalMethodRaw(const char *declaration) {
    if (std::strcmp(declaration, "LenB( s as string ) as integer") == 0) return reinterpret_cast<REALproc>(&FakeLenB);
    return nullptr;
}

// Live blocks are counted, so a test can see that a refused add leaves none behind.
void *QnAlloc(size_t bytes) {
    if (!TheLedger().allocationAllowed()) return nullptr;
    // A request for 0 bytes takes 1, so a null result always means failure.
    void *block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) TheLedger().blockAllocated();
    return block;
}

void *QnAllocZeroed(size_t count, size_t size) {
    // Checked before the allowance, so a product that would overflow uses none of it.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (!TheLedger().allocationAllowed()) return nullptr;
    void *block = std::calloc(count * size == 0 ? 1 : count * size, 1);
    if (block != nullptr) TheLedger().blockAllocated();
    return block;
}

// On refusal the old block is untouched and still the caller's. Growing an existing block leaves
// the live count alone; only a null block adds one.
void *QnRealloc(void *block, size_t bytes) {
    if (!TheLedger().allocationAllowed()) return nullptr;
    void *grown = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (grown != nullptr && block == nullptr) TheLedger().blockAllocated();
    return grown;
}

void *QnReallocZeroed(void *block, size_t oldCount, size_t newCount, size_t size) {
    if (size != 0 && newCount > SIZE_MAX / size) return nullptr;
    void *grown = QnRealloc(block, newCount * size);
    if (grown != nullptr && newCount > oldCount) {
        // Going from 40 to 80 elements of 8 bytes clears 320 bytes from offset 320; oldCount must
        // therefore match what the block held.
        std::memset(static_cast<char *>(grown) + oldCount * size, 0, (newCount - oldCount) * size);
    }
    return grown;
}

void QnFree(void *block) {
    if (block == nullptr) return;
    TheLedger().blockFreed();
    std::free(block);
}
