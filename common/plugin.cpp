// plugin.cpp - REALPluginMain, service lookup, version test, registration, allocation.
#include "common/plugin.h"

#include <assert.h>

#include <stdlib.h>
#include <string.h>

REALResolver gResolver = nullptr;
LockObjectProc ELockObject = nullptr;
UnlockObjectProc EUnlockObject = nullptr;
LockStringProc ELockString = nullptr;
UnlockStringProc EUnlockString = nullptr;
BuildStringProc EBuildString = nullptr;

namespace {

// The records are static and the host keeps pointers into them, so a second entry in
// the same load must not register (or raise counts) again.
bool gEntered = false;

#ifdef QN_FAULT_INJECTION
// Test builds ask the emulator for a gate that may refuse an allocation; the real host
// has no such service and release builds never ask for it.
typedef int32_t (*AllocationGateProc)(size_t bytes);
AllocationGateProc gAllocationGate = nullptr;

bool AllocationAllowed(size_t bytes) { return gAllocationGate == nullptr || gAllocationGate(bytes) != 0; }
#else
inline bool AllocationAllowed(size_t) { return true; }
#endif

#ifdef QN_BENCH_HEAP
// The benchmarks' build hands every block to the loading program's heap when it offers one
// (qn_bench counts a module's bytes with it, and can make every growth move its block).
// The references are weak: under any other host they are null and the C heap is used.
extern "C" __attribute__((weak, visibility("default"))) void *QnBenchHeapRealloc(void *block, size_t bytes);
extern "C" __attribute__((weak, visibility("default"))) void QnBenchHeapFree(void *block);
inline bool BenchHeap() { return QnBenchHeapRealloc != nullptr && QnBenchHeapFree != nullptr; }
#else
inline bool BenchHeap() { return false; }
inline void *QnBenchHeapRealloc(void *, size_t) { return nullptr; }
inline void QnBenchHeapFree(void *) {}
#endif

}  // namespace

extern "C" QN_EXPORT void REALPluginMain(REALResolver resolver) {
    if (gEntered) return;
    gEntered = true;
    gResolver = resolver;
    // The version is announced before any other service is used. Every host supplies the
    // service; a host that does not is not called through an empty entry.
    RegisterPluginVersionProc announce = QnLookup<RegisterPluginVersionProc>("RegisterPluginVersion");
    if (announce != nullptr) announce(kQnPluginVersion);
#ifdef QN_FAULT_INJECTION
    gAllocationGate = QnLookup<AllocationGateProc>("QnHost.AllocationGate");
#endif
    PluginEntry();
}

void *QnResolve(const char *name) { return gResolver != nullptr ? gResolver(name) : nullptr; }

REALproc QnLoadObjectMethodRaw(REALobject obj, const char *declaration) {
    static QnLazyService<LoadObjectMethodProc> loadObjectMethod("REALLoadObjectMethod");
    if (obj == nullptr) return nullptr;
    LoadObjectMethodProc load = loadObjectMethod.get();
    return load != nullptr ? load(obj, declaration) : nullptr;
}

REALproc QnLoadGlobalMethodRaw(const char *declaration) {
    static QnLazyService<LoadGlobalMethodProc> loadGlobalMethod("REALLoadGlobalMethod");
    LoadGlobalMethodProc load = loadGlobalMethod.get();
    return load != nullptr ? load(nullptr, declaration) : nullptr;
}

double REALGetRBVersion() {
    GetRBVersionProc version = QnLookup<GetRBVersionProc>("REALGetRBVersion");
    return version != nullptr ? version() : 0.0;
}

bool QnIsSupportedHost(double version) { return version >= 5.5; }

bool QnIsExtendedHost(double version) { return version >= 2010.04 || version == 100.0; }

void REALRegisterClass(REALclassDefinition *def) {
    RegisterClassProc reg = QnLookup<RegisterClassProc>("PluginRegisterClass");
    if (reg != nullptr) reg(def);
}

void REALRegisterInterface(REALinterfaceDefinition *def) {
    RegisterInterfaceProc reg = QnLookup<RegisterInterfaceProc>("PluginRegisterInterface");
    if (reg != nullptr) reg(def);
}

void SetClassConsoleSafe(REALclassDefinition *def) { def->mFlags |= REALconsoleSafe; }

void QnRegisterModule(const QnModule &module) {
    double version = 0.0;
    bool versionRead = false;
    auto readVersion = [&] {
        if (!versionRead) version = REALGetRBVersion();
        versionRead = true;
    };
    if (module.versionFirst) readVersion();

    bool complete = true;
    size_t afterGate = module.services.size();
    for (size_t i = 0; i < module.services.size(); ++i) {
        const QnServiceSlot &s = module.services[i];
        if (s.afterGate) {
            afterGate = i;
            break;
        }
        if (s.name == nullptr) {
            readVersion();
            if (!s.byVersion(version)) complete = false;
            continue;
        }
        void *entry = QnResolve(s.name);
        s.store(s.slot, entry);
        if (entry == nullptr && s.need == QnNeed::Required) complete = false;
    }
    readVersion();

    if ((!module.everyHostVersion && !QnIsSupportedHost(version)) || !complete) return;
    if (QnIsExtendedHost(version)) {
        for (const QnClassEntry &c : module.classes) c.def->methodCount = c.extended;
        for (const QnInterfaceEntry &i : module.interfaces) i.def->methodCount = i.extended;
    }
    for (size_t i = afterGate; i < module.services.size(); ++i) {
        const QnServiceSlot &s = module.services[i];
        assert(s.afterGate && s.need == QnNeed::Optional && "after-gate services come last and are optional");
        s.store(s.slot, QnResolve(s.name));
    }
    for (const QnClassEntry &c : module.classes) {
        SetClassConsoleSafe(c.def);
        REALRegisterClass(c.def);
    }
    for (const QnInterfaceEntry &i : module.interfaces) REALRegisterInterface(i.def);
}

void *QnAlloc(size_t bytes) {
    if (!AllocationAllowed(bytes)) return nullptr;
    if (BenchHeap()) return QnBenchHeapRealloc(nullptr, bytes == 0 ? 1 : bytes);
    return malloc(bytes == 0 ? 1 : bytes);
}

void *QnAllocZeroed(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    size_t bytes = count * size;
    if (!AllocationAllowed(bytes)) return nullptr;
    if (BenchHeap()) {
        void *block = QnBenchHeapRealloc(nullptr, bytes == 0 ? 1 : bytes);
        if (block != nullptr) memset(block, 0, bytes);
        return block;
    }
    return calloc(bytes == 0 ? 1 : bytes, 1);
}

void *QnRealloc(void *block, size_t bytes) {
    if (!AllocationAllowed(bytes)) return nullptr;
    if (BenchHeap()) return QnBenchHeapRealloc(block, bytes == 0 ? 1 : bytes);
    return realloc(block, bytes == 0 ? 1 : bytes);
}

void *QnReallocZeroed(void *block, size_t oldCount, size_t newCount, size_t size) {
    if (size != 0 && newCount > SIZE_MAX / size) return nullptr;
    void *grown = QnRealloc(block, newCount * size);
    if (grown != nullptr && newCount > oldCount) {
        memset(static_cast<char *>(grown) + oldCount * size, 0, (newCount - oldCount) * size);
    }
    return grown;
}

void QnFree(void *block) {
    if (BenchHeap()) {
        QnBenchHeapFree(block);
    } else {
        free(block);
    }
}
