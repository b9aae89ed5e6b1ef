// plugin.h - the common plug-in layer compiled into every module.
//
// It owns the module-wide slots (the resolver and the host services a module keeps),
// the entry REALPluginMain, the version test shared by every version-dependent choice,
// registration helpers and the module's allocator. A module supplies PluginEntry().
#ifndef QN_PLUGIN_H
#define QN_PLUGIN_H

#include "host_contract.h"
#include "lazy_slot.h"

#include <stddef.h>
#include <stdint.h>

// ---- Module-wide slots --------------------------------------------------------------
// Written only while the module loads (REALPluginMain / PluginEntry), read afterwards, so
// every application thread may read them without synchronisation. State filled later, on
// first use, is a QnLazySlot.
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
// the first success"). A failed lookup is retried on the next use. Safe to use from any
// number of threads at once (lazy_slot.h).
template <typename Proc>
class QnLazyService {
public:
    explicit constexpr QnLazyService(const char *name) : name_(name) {}
    Proc get() {
        return entry_.get([this] { return QnLookup<Proc>(name_); });
    }

private:
    const char *name_;
    QnLazySlot<Proc> entry_;
};

// A framework function found through "REALLoadGlobalMethod" on first use and kept once
// found, like QnLazyService; `declaration` is one of the kQn...Declaration constants.
template <typename Proc>
class QnLazyGlobalMethod {
public:
    explicit constexpr QnLazyGlobalMethod(const char *declaration) : declaration_(declaration) {}
    Proc get();

private:
    const char *declaration_;
    QnLazySlot<Proc> entry_;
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

template <typename Proc>
Proc QnLazyGlobalMethod<Proc>::get() {
    return entry_.get([this] { return reinterpret_cast<Proc>(QnLoadGlobalMethodRaw(declaration_)); });
}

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

// ---- Registration as data ----------------------------------------------------------------
// A module describes what it registers with the records below and hands them to
// QnRegisterModule from its PluginEntry. The record helpers fill every field the host
// reads and leave the rest zero. They are not constexpr only because an entry function
// becomes a REALproc through a reinterpret_cast, so tables built with them are filled by
// the module's static initialisers when it is loaded, before the host calls REALPluginMain.

template <typename F>
inline REALproc QnEntry(F *function) {
    return reinterpret_cast<REALproc>(function);
}

// A method record: entry, declaration, console-safe.
template <typename F>
inline REALmethodDefinition QnMethod(F *function, const char *declaration) {
    return {.function = QnEntry(function),
            .setterFunction = nullptr,
            .declaration = declaration,
            .mFlags = REALconsoleSafe,
            .reserved1 = 0,
            .reserved2 = 0};
}

// A method the host can also assign to ("Item"): the setter takes the same arguments and
// the assigned value last.
template <typename G, typename S>
inline REALmethodDefinition QnAccessor(G *getter, S *setter, const char *declaration) {
    return {.function = QnEntry(getter),
            .setterFunction = QnEntry(setter),
            .declaration = declaration,
            .mFlags = REALconsoleSafe,
            .reserved1 = 0,
            .reserved2 = 0};
}

// An interface method record: the declaration only.
constexpr REALmethodDefinition QnInterfaceMethod(const char *declaration) {
    return {.function = nullptr,
            .setterFunction = nullptr,
            .declaration = declaration,
            .mFlags = REALconsoleSafe,
            .reserved1 = 0,
            .reserved2 = 0};
}

// A read-only property (every property of the suite is one).
template <typename G>
inline REALproperty QnReadOnlyProperty(const char *name, const char *type, G *getter) {
    return {.group = nullptr,
            .name = name,
            .type = type,
            .flags = REALconsoleSafe,
            .getter = QnEntry(getter),
            .setter = nullptr,
            .param = 0,
            .reserved1 = 0,
            .reserved2 = 0};
}

constexpr REALconstant QnConstant(const char *declaration) {
    return {.declaration = declaration, .reserved1 = 0, .reserved2 = 0};
}

template <typename T, size_t N>
constexpr uint32_t QnCount(const T (&)[N]) {
    return static_cast<uint32_t>(N);
}

// A class and its method counts: `base` on every supported host, `extended` (the whole
// method table) on hosts that pass QnIsExtendedHost. The record holds the base count.
struct QnClassEntry {
    REALclassDefinition *def;
    uint32_t base;
    uint32_t extended;
};

// The same for an interface.
struct QnInterfaceEntry {
    REALinterfaceDefinition *def;
    uint32_t base;
    uint32_t extended;
};

// Whether a module can do without a service. A required one that the host lacks keeps
// every class of the module unregistered, so no instance can call through the empty slot.
enum class QnNeed : uint8_t { Optional, Required };

// Services chosen by the host version (the tokenizers' string functions, the tree's string
// comparison) are looked up by a hook of the module's own, at its place in the list. It
// returns false when something the module needs is missing.
typedef bool (*QnByVersionProc)(double version);

// One entry of a module's ordered lookup list: a service stored into a module-wide slot,
// or a by-version hook. The order of the list is the order of the lookups, which the host
// can observe.
struct QnServiceSlot {
    const char *name;  // resolver name; nullptr for a hook
    void *slot;        // the module-wide slot
    void (*store)(void *slot, void *entry);
    QnNeed need;
    bool afterGate;             // looked up only on supported hosts, after the count raise
    QnByVersionProc byVersion;  // the hook, when name is nullptr
};

template <typename Proc>
constexpr QnServiceSlot QnService(const char *name, Proc &slot, QnNeed need) {
    return {name, &slot, [](void *s, void *entry) { *static_cast<Proc *>(s) = reinterpret_cast<Proc>(entry); },
            need, false, nullptr};
}

// An optional service wanted only by registered classes, so asked for only once the host
// has passed the version gate and the counts are set.
template <typename Proc>
constexpr QnServiceSlot QnServiceAfterGate(const char *name, Proc &slot) {
    QnServiceSlot s = QnService(name, slot, QnNeed::Optional);
    s.afterGate = true;
    return s;
}

constexpr QnServiceSlot QnServicesByVersion(QnByVersionProc hook) {
    return {nullptr, nullptr, nullptr, QnNeed::Required, false, hook};
}

// A module's constant table and its length. Modules include no C++ library header (the
// macOS bundles are built without one), so this stands in for std::span.
template <typename T>
class QnTable {
public:
    constexpr QnTable() = default;
    template <size_t N>
    constexpr QnTable(const T (&items)[N]) : items_(items), size_(N) {}  // implicit, like a span
    constexpr size_t size() const { return size_; }
    constexpr const T &operator[](size_t i) const { return items_[i]; }
    constexpr const T *begin() const { return items_; }
    constexpr const T *end() const { return items_ + size_; }

private:
    const T *items_ = nullptr;
    size_t size_ = 0;
};

struct QnModule {
    QnTable<QnServiceSlot> services;            // looked up in this order
    QnTable<QnClassEntry> classes = {};         // registered in this order
    QnTable<QnInterfaceEntry> interfaces = {};  // registered in this order
    // Read the host version before the first lookup; otherwise it is read just before the
    // first by-version hook, or after the last lookup when there is none.
    bool versionFirst = false;
    // Register on hosts of every version, below 5.5 too (the macOS tokenizer list).
    bool everyHostVersion = false;
};

// The whole of a module's load: the lookups of `module.services` in order (with the version
// read where versionFirst says), the version gate (nothing below 5.5, unless everyHostVersion),
// the required-service check (nothing when one is missing), the count raise on extended
// hosts, the after-gate lookups, then for each class in order console-safe and
// registration, then each interface.
void QnRegisterModule(const QnModule &module);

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
