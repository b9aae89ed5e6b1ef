// plugin.h - the common plug-in layer compiled into every module.
//
// It owns the module-wide slots (the resolver and the host services a module keeps),
// the entry REALPluginMain, the version test shared by every version-dependent choice,
// registration helpers and the module's allocator. A module supplies PluginEntry().
#ifndef QN_PLUGIN_H
#define QN_PLUGIN_H

#include "host_contract.h"

#include <stddef.h>
#include <stdint.h>

// ---- Module-wide slots --------------------------------------------------------------
// Written only while the module loads (REALPluginMain / PluginEntry), read afterwards.
// Each module fills the ones it uses, in the order its entry looks them up.
extern REALResolver gResolver;
extern LockObjectProc ELockObject;
extern UnlockObjectProc EUnlockObject;
extern LockStringProc ELockString;
extern UnlockStringProc EUnlockString;
extern BuildStringProc EBuildString;

// The module's registration routine, run once by REALPluginMain after the plug-in
// version has been announced. Every module defines exactly one.
void PluginEntry();

// The entry of a host service by name, or nullptr (also when there is no resolver).
void *QnResolve(const char *name);

template <typename Proc>
inline Proc QnLookup(const char *name) {
    return reinterpret_cast<Proc>(QnResolve(name));
}

// A host service found on first use and kept once found ("found lazily, cached after
// the first success"). A failed lookup is retried on the next use.
template <typename Proc>
class QnLazyService {
public:
    explicit constexpr QnLazyService(const char *name) : name_(name) {}
    Proc get() {
        if (entry_ == nullptr) entry_ = QnLookup<Proc>(name_);
        return entry_;
    }

private:
    const char *name_;
    Proc entry_ = nullptr;
};

// "REALLoadObjectMethod": the entry of obj's method with exactly that declaration,
// cast to the caller's signature; nullptr when obj is nil, the service is missing or the
// object has no such method. Callers must check before calling.
REALproc QnLoadObjectMethodRaw(REALobject obj, const char *declaration);
template <typename Proc>
inline Proc QnLoadObjectMethod(REALobject obj, const char *declaration) {
    return reinterpret_cast<Proc>(QnLoadObjectMethodRaw(obj, declaration));
}

// "REALLoadGlobalMethod" with a null module name; nullptr when missing.
REALproc QnLoadGlobalMethodRaw(const char *declaration);

// ---- Version --------------------------------------------------------------------------
// The host version; 0.0 when the host has no "REALGetRBVersion".
double REALGetRBVersion();
// Hosts older than 5.5 get nothing registered.
bool QnIsSupportedHost(double version);
// The one test for every version-dependent choice (extended method counts, framework
// string functions, the tree's string comparison): 2010.04 or later, or exactly 100.
bool QnIsExtendedHost(double version);

// ---- Registration ---------------------------------------------------------------------
// Hand a record to the host; nothing happens when the host lacks the service.
void REALRegisterClass(REALclassDefinition *def);
void REALRegisterInterface(REALinterfaceDefinition *def);
// Sets the console-safe bit, leaving the other flag bits alone.
void SetClassConsoleSafe(REALclassDefinition *def);

// The instance data block of `instance`, at the place the host wrote into the
// definition's host word when it registered the class. Inline: every method call starts here.
inline void *REALGetClassData(REALobject instance, REALclassDefinition *def) {
    return reinterpret_cast<char *>(instance) + def->forSystemUse;
}

template <typename Data>
inline Data *QnInstanceData(REALobject instance, REALclassDefinition *def) {
    return static_cast<Data *>(REALGetClassData(instance, def));
}

// ---- Allocation -----------------------------------------------------------------------
// Every heap block of a module goes through these, so a test build can make the Nth
// allocation fail. They behave like malloc/calloc/realloc/free; a failed QnRealloc
// leaves the old block untouched. QnAllocZeroed and QnReallocZeroed hand back blocks
// whose new bytes are zero, so no uninitialised byte can ever be read back.
void *QnAlloc(size_t bytes);
void *QnAllocZeroed(size_t count, size_t size);
void *QnRealloc(void *block, size_t bytes);
// Grows or shrinks `block` from oldCount to newCount elements of `size` bytes, zeroing
// the elements past oldCount. nullptr (block untouched) on failure or overflow.
void *QnReallocZeroed(void *block, size_t oldCount, size_t newCount, size_t size);
void QnFree(void *block);

#endif  // QN_PLUGIN_H
