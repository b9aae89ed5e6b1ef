// host.h - the host emulator: loads plug-in modules and plays the host for them.
//
// A Host loads its own fresh copy of every module file, answers the modules' service
// lookups (logging each), owns every object, variant and string record, and keeps the
// ledger that reports over-releases, uses after free and leaks. Application code
// (tests, benchmarks, qnhost) creates instances, builds its own objects from C++
// callables, and calls registered methods by their exact declarations.
//
// Ownership on the application side: Obj and Str each hold one reference and drop it
// when they go. The ledger counts those as held by the application, so a leak is any
// reference beyond them. Every Obj/Str must die before its Host.
#ifndef QNHOST_HOST_H
#define QNHOST_HOST_H

#include "host/call_traits.h"
#include "host/declaration.h"
#include "common/host_contract.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qnhost {

class Host;
struct VariantValue;

// The bytes of a host string handle ("" for nil); defined with the ledger.
std::string HandleText(const void *handle);

// The version a host reports when none is asked for.
constexpr double kCurrentHostVersion = 2024.1;

// ---- Application-held references -------------------------------------------------------

// One reference on a host object or variant (Held<REALobject>, alias Obj) or on a host
// string (Held<REALstring>, alias Str); or nil.
template <typename Handle>
class Held {
public:
    Held() = default;
    Held(std::nullptr_t) {}
    // Takes over one reference that the caller owns (for example a method's result).
    static Held Adopt(Host &host, Handle handle);
    // Takes a new reference of its own.
    static Held Retain(Host &host, Handle handle);
    Held(const Held &other);
    Held(Held &&other) noexcept : host_(other.host_), handle_(other.handle_) {
        other.host_ = nullptr;
        other.handle_ = nullptr;
    }
    Held &operator=(Held other) noexcept {
        swap(other);
        return *this;
    }
    ~Held();

    Handle get() const { return handle_; }
    operator Handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    bool isNil() const { return handle_ == nullptr; }
    // Gives the reference up to the caller (for example as an application method's result).
    Handle release();
    void reset() { Held().swap(*this); }
    void swap(Held &other) noexcept {
        std::swap(host_, other.host_);
        std::swap(handle_, other.handle_);
    }
    // The bytes of a string ("" for nil).
    std::string text() const requires std::is_same_v<Handle, REALstring> { return HandleText(handle_); }

private:
    Host *host_ = nullptr;
    Handle handle_ = nullptr;
};

using Obj = Held<REALobject>;
using Str = Held<REALstring>;

// ---- Application objects ----------------------------------------------------------------

// Builds an object of the application's own: each method is a declaration and a C++
// callable taking the declared arguments (Integer int32_t, Int64 int64_t, Boolean bool,
// Double double, String REALstring, everything else REALobject; all borrowed) and
// returning the declared result (Obj or Str for objects and strings, whose reference
// passes to the caller). "REALLoadObjectMethod" answers each declaration with an entry.
class AppObjectBuilder {
public:
    template <typename F>
    AppObjectBuilder &method(std::string_view declaration, F &&callable) {
        using Traits = detail::Callable<std::decay_t<F>>;
        using Function = typename Traits::Function;
        auto fn = std::make_shared<Function>(std::forward<F>(callable));
        addMethod(declaration, detail::AppResultKind<typename Traits::Result>(),
                  KindsOf(static_cast<Function *>(nullptr)),
                  detail::AppEntry(methods_.size() < detail::kMaxAppMethods ? methods_.size() : 0,
                                   static_cast<Function *>(nullptr)),
                  std::shared_ptr<void>(fn, fn.get()));
        return *this;
    }
    // Code the object runs when its last reference goes (its destructor), before its
    // methods are dropped. It may call back into whatever released it.
    AppObjectBuilder &onDestroy(std::function<void()> destructor) {
        destructor_ = std::move(destructor);
        return *this;
    }
    Obj make();
    operator Obj() { return make(); }

    struct Method {
        std::string declaration;
        std::vector<TypeKind> argKinds;
        TypeKind resultKind;
        REALproc entry;
        std::shared_ptr<void> callable;  // std::function<R(A...)>
    };

private:
    friend class Host;
    AppObjectBuilder(Host &host, std::string className) : host_(host), className_(std::move(className)) {}
    template <typename R, typename... A>
    static std::vector<TypeKind> KindsOf(std::function<R(A...)> *) {
        return {detail::ArgOf<A>::kind...};
    }
    void addMethod(std::string_view declaration, TypeKind resultKind, std::vector<TypeKind> argKinds, REALproc entry,
                   std::shared_ptr<void> callable);

    Host &host_;
    std::string className_;
    std::vector<Method> methods_;
    std::function<void()> destructor_;
};

// ---- Bound methods ------------------------------------------------------------------------

// A registered method found and type-checked once, then called directly: what the host
// does for a compiled call. Arguments are converted as for Host::call.
template <typename Sig>
class Bound;
template <typename R, typename... A>
class Bound<R(A...)> {
public:
    using Entry = typename detail::Result<R>::Abi (*)(REALobject, typename detail::ArgOf<A>::Abi...);
    Bound() = default;
    Bound(Host *host, REALproc entry) : host_(host), entry_(reinterpret_cast<Entry>(entry)) {}
    explicit operator bool() const { return entry_ != nullptr; }
    Entry entry() const { return entry_; }

    template <typename... P>
    R operator()(REALobject self, P &&...args) const {
        static_assert(sizeof...(P) == sizeof...(A), "argument count");
        detail::TempStrings temps(*host_);
        if constexpr (std::is_void_v<R>) {
            entry_(self, detail::ArgOf<A>::ToAbi(*host_, temps, std::forward<P>(args))...);
        } else {
            return detail::Result<R>::FromAbi(
                *host_, entry_(self, detail::ArgOf<A>::ToAbi(*host_, temps, std::forward<P>(args))...));
        }
    }

private:
    Host *host_ = nullptr;
    Entry entry_ = nullptr;
};

// ---- The host -------------------------------------------------------------------------------

struct HostOptions {
    double version = kCurrentHostVersion;
    // Services (resolver names, or framework declarations asked through
    // "REALLoadGlobalMethod") that the host answers with nil.
    std::vector<std::string> withheld;
    // Freed records stay allocated (marked dead) so a later use is caught, not undefined.
    bool quarantine = true;
    // Keep every record's event history for the story printed with a violation.
    bool history = true;
};

struct ServiceLookup {
    std::string module;            // deliverable name, e.g. "QnObjectArray"
    std::string name;              // service name, or a framework declaration
    bool viaGlobalMethod = false;  // asked through "REALLoadGlobalMethod"
    bool answered = false;
};

struct ModuleInfo {
    std::string name;  // file name without extension
    std::string path;
    std::string format;                                       // the file's format and architecture (DescribeModuleFile)
    std::vector<const REALclassDefinition *> classes;         // in registration order
    std::vector<const REALinterfaceDefinition *> interfaces;  // in registration order
    int32_t pluginVersion = 0;                                // announced through "RegisterPluginVersion"
};

// One interface a class names, and how the class stands against it.
struct InterfaceCheck {
    std::string name;
    bool registered = false;           // some loaded module registered an interface of that name
    std::vector<std::string> missing;  // its counted declarations the class has no counted method for
    bool satisfied() const { return registered && missing.empty(); }
};

// The modules another host has loaded, for a host made over them.
struct SharedModules {
    const Host &loader;
};

class Host {
public:
    explicit Host(HostOptions options = {});
    explicit Host(double version) : Host(HostOptions{version, {}, true, true}) {}
    // A host for an application thread over the modules `shared.loader` has loaded: the same
    // module images, classes and options, with a ledger, records, lookup log and call counts
    // of its own. The modules answer it only on a thread where it is current (CurrentHost).
    // The loader must outlive it (destroying the loader first aborts); made over a host that
    // is itself made over another, it shares that other's modules.
    explicit Host(SharedModules shared);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    double version() const;

    // -- Loading
    // Loads a fresh copy of the module file; false (with a message naming the file) when it
    // is missing, not a loadable module, or lacks the export.
    bool load(const std::string &path, std::string *error = nullptr);
    // Loads a module of this build by deliverable name, e.g. "QnObjectArray".
    bool loadModule(std::string_view name, std::string *error = nullptr);
    // The folder holding this build's module files, and their deliverable names; the
    // environment's QN_MODULE_DIR and QN_MODULE_EXT, when set, name another folder and suffix.
    static std::string BuildModuleDir();
    static std::vector<std::string> BuildModuleNames();
    static std::string ModuleFileName(std::string_view name);  // "QnX.so" / "QnX.dll"

    const std::vector<ModuleInfo> &modules() const;
    const REALclassDefinition *findClass(std::string_view name) const;
    const REALinterfaceDefinition *findInterface(std::string_view name) const;
    // The interfaces `cls` names (in its order), each checked against the interfaces the
    // loaded modules registered: the one rule behind check() and `qnhost inspect`.
    std::vector<InterfaceCheck> interfacesOf(const REALclassDefinition *cls) const;
    // Registration problems and unmet interface declarations, one line each; empty when
    // every check passes.
    std::vector<std::string> check() const;

    // -- Resolver log
    const std::vector<ServiceLookup> &lookups() const;
    // Names a module asked for, in order.
    std::vector<std::string> lookupsOf(std::string_view module) const;
    // Calls of a service or framework function so far (e.g. "StringDBCSLen", "Len").
    uint64_t callCount(std::string_view service) const;

    // -- Ledger
    // Called at once with every violation (over-release, use after free, bad handle,
    // refused call). Violations are also kept until taken.
    void onViolation(std::function<void(const std::string &)> handler);
    std::vector<std::string> takeViolations();
    // One line per live record holding references beyond those the application holds.
    std::vector<std::string> leaks() const;
    size_t liveRecords() const;
    // Frees the records quarantine has kept so far, for a long run of independent inputs
    // checked one by one (a later use of one is then AddressSanitizer's to catch).
    void emptyQuarantine();
    // References of a live record; 0 for nil; -1 for a freed record.
    int32_t refs(const void *handle) const;
    bool isFreed(const void *handle) const;
    std::string story(const void *handle) const;
    // Keep the order of releases (every unlock, and the freeing of a record).
    void recordReleases(bool on);
    struct Release {
        const void *handle;
        int32_t refsAfter;
    };
    const std::vector<Release> &releases() const;
    void clearReleases();

    // -- Allocation gate of the modules' test builds
    // After `n` more allocations every module allocation fails; a negative n never fails.
    void failAllocationsAfter(int64_t n);
    uint64_t allocationCount() const;

    // -- Values
    Str str(std::string_view bytes);
    static std::string Text(REALstring s);  // bytes of a string ("" for nil)
    Obj variant();                          // a variant holding nil
    Obj variantInt(int32_t v);
    Obj variantInt64(int64_t v);
    Obj variantDouble(double v);
    Obj variantBool(bool v);
    Obj variantString(std::string_view v);
    Obj variantObject(REALobject v);
    // What a variant holds, as text: "nil", "Integer 5", "String \"a\"", "Object #3", ...
    std::string describe(REALobject obj) const;
    bool isVariant(REALobject obj) const;
    // The class name of an instance or application object ("" for nil or variants).
    std::string className(REALobject obj) const;

    // -- Instances of registered classes
    // Runs the class constructor, then "Constructor()" when the class registers one.
    Obj create(std::string_view className);
    // Runs the class constructor, then the chosen Constructor method.
    template <typename... A>
    Obj create(std::string_view className, std::string_view constructor, A &&...args) {
        Obj obj = instantiate(className);
        if (obj) call<void>(obj, constructor, std::forward<A>(args)...);
        return obj;
    }

    // -- Application objects
    AppObjectBuilder object(std::string className = "AppObject") {
        return AppObjectBuilder(*this, std::move(className));
    }

    // -- Calls by exact declaration, with the C++ types checked against it
    template <typename R = void, typename... A>
    R call(REALobject self, std::string_view declaration, A &&...args) {
        const TypeKind kinds[] = {detail::ArgOf<A>::kind..., TypeKind::None};
        REALproc entry = resolveCall(self, declaration, false, kinds, sizeof...(A), detail::Result<R>::kind);
        if (entry == nullptr) return detail::Result<R>::Default();
        return invoke<R, A...>(entry, self, std::forward<A>(args)...);
    }
    // Assignment through a method's setter: the declared arguments, then the value.
    template <typename... A>
    void assign(REALobject self, std::string_view declaration, A &&...argsThenValue) {
        const TypeKind kinds[] = {detail::ArgOf<A>::kind..., TypeKind::None};
        REALproc entry = resolveCall(self, declaration, true, kinds, sizeof...(A), TypeKind::None);
        if (entry != nullptr) invoke<void, A...>(entry, self, std::forward<A>(argsThenValue)...);
    }
    // A property getter, called with the property's parameter.
    template <typename R>
    R property(REALobject self, std::string_view name) {
        int32_t param = 0;
        REALproc getter = resolveProperty(self, name, detail::Result<R>::kind, &param);
        if (getter == nullptr) return detail::Result<R>::Default();
        return invoke<R, int32_t>(getter, self, param);
    }
    // Finds and checks a method of a class once; the result calls it without a lookup.
    template <typename Sig>
    Bound<Sig> bind(std::string_view className, std::string_view declaration) {
        return bindImpl(className, declaration, static_cast<Sig *>(nullptr));
    }
    // Finds a property getter of self's class once; the result is called with *param, the
    // property's parameter, as property() calls it. Empty when there is no such property.
    template <typename R>
    Bound<R(int32_t)> bindProperty(REALobject self, std::string_view name, int32_t *param) {
        *param = 0;
        return Bound<R(int32_t)>(this, resolveProperty(self, name, detail::Result<R>::kind, param));
    }

    // The emulator's private state (host_impl.h).
    struct Impl;

private:
    Impl &impl() { return *impl_; }

    template <typename>
    friend class Held;
    friend class AppObjectBuilder;
    friend class CurrentHost;
    friend REALstring detail::MakeTempString(Host &, detail::TempStrings &, std::string_view);
    friend struct detail::TempStrings;

    Obj instantiate(std::string_view className);
    Obj adoptVariant(VariantValue value);
    REALproc resolveCall(REALobject self, std::string_view declaration, bool setter, const TypeKind *kinds,
                         size_t count, TypeKind result);
    REALproc resolveProperty(REALobject self, std::string_view name, TypeKind result, int32_t *param);
    REALproc resolveClassMethod(std::string_view className, std::string_view declaration, const TypeKind *kinds,
                                size_t count, TypeKind result);
    Obj adoptAppObject(std::string className, std::vector<AppObjectBuilder::Method> methods,
                       std::function<void()> destructor);
    // Adds or drops one reference held by the application (Obj, Str).
    void retainForApplication(const void *handle);
    void releaseForApplication(const void *handle);
    // Counts an existing reference as the application's (adopt) or no longer (release).
    bool claimForApplication(const void *handle, int delta);

    template <typename R, typename... A, typename... P>
    R invoke(REALproc entry, REALobject self, P &&...args) {
        using Fn = typename detail::Result<R>::Abi (*)(REALobject, typename detail::ArgOf<A>::Abi...);
        detail::TempStrings temps(*this);
        Fn fn = reinterpret_cast<Fn>(entry);
        if constexpr (std::is_void_v<R>) {
            fn(self, detail::ArgOf<A>::ToAbi(*this, temps, std::forward<P>(args))...);
        } else {
            return detail::Result<R>::FromAbi(
                *this, fn(self, detail::ArgOf<A>::ToAbi(*this, temps, std::forward<P>(args))...));
        }
    }

    template <typename R, typename... A>
    Bound<R(A...)> bindImpl(std::string_view className, std::string_view declaration, R (*)(A...)) {
        const TypeKind kinds[] = {detail::ArgOf<A>::kind..., TypeKind::None};
        return Bound<R(A...)>(this,
                              resolveClassMethod(className, declaration, kinds, sizeof...(A), detail::Result<R>::kind));
    }

    std::unique_ptr<Impl> impl_;
};

// While alive, the services the modules call on this thread are answered by `host` when it
// loaded the calling module or was made over the host that did; every other module call is
// answered by the host that loaded the module, as on a thread without a current host.
// Scopes nest; each must end on the thread that began it. A host is used by one thread at
// a time: two threads sharing one host must hold a lock of the application's own around
// every use of it and of its handles.
class CurrentHost {
public:
    explicit CurrentHost(Host &host);
    ~CurrentHost();
    CurrentHost(const CurrentHost &) = delete;
    CurrentHost &operator=(const CurrentHost &) = delete;

private:
    Host::Impl *previous_;
};

}  // namespace qnhost

#endif  // QNHOST_HOST_H
