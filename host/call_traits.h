// call_traits.h - how Host::call, Bound and application objects cross the boundary.
//
// Internal to the emulator's public header: C++ argument and result types mapped to the
// declared kinds and the exact C types an entry is called through, and the compile-time
// entries of application objects. Test authors use host.h; nothing here is needed to
// write a test.
#ifndef QNHOST_CALL_TRAITS_H
#define QNHOST_CALL_TRAITS_H

#include "host/declaration.h"
#include "common/host_contract.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Every function a module can call into: 32-bit Windows code calls with the stack aligned to 4
// bytes, and this compiler's 32-bit x86 code assumes 16, so such entries realign on the way in.
#if defined(__i386__) && !defined(_WIN32)
#define QNHOST_MODULE_CALLABLE __attribute__((force_align_arg_pointer))
#else
#define QNHOST_MODULE_CALLABLE
#endif

namespace qnhost {

class Host;
template <typename Handle>
class Held;
using Obj = Held<REALobject>;
using Str = Held<REALstring>;

namespace detail {

struct TempStrings;  // strings made for one call, released after it

template <typename T, typename = void>
struct Arg;  // C++ argument type -> declared kind and ABI value

template <typename T>
struct Arg<T, std::enable_if_t<std::is_same_v<T, bool>>> {
    static constexpr TypeKind kind = TypeKind::Boolean;
    using Abi = RBBoolean;
    static Abi ToAbi(Host &, TempStrings &, bool v) { return v ? 1 : 0; }
    static bool FromAbi(Host &, Abi v) { return QN_BOOL(v); }
};
// Integers by width and signedness: the entry is called through exactly the declared type.
template <typename T>
struct Arg<T,
           std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && (sizeof(T) == 4 || sizeof(T) == 8)>> {
    static constexpr bool kSigned = std::is_signed_v<T>;
    static constexpr TypeKind kind = sizeof(T) == 4 ? (kSigned ? TypeKind::Integer : TypeKind::UInt32)
                                                    : (kSigned ? TypeKind::Int64 : TypeKind::UInt64);
    using Abi = std::conditional_t<sizeof(T) == 4, std::conditional_t<kSigned, int32_t, uint32_t>,
                                   std::conditional_t<kSigned, int64_t, uint64_t>>;
    static Abi ToAbi(Host &, TempStrings &, T v) { return static_cast<Abi>(v); }
    static T FromAbi(Host &, Abi v) { return static_cast<T>(v); }
};
template <typename T>
struct Arg<T, std::enable_if_t<std::is_same_v<T, double>>> {
    static constexpr TypeKind kind = TypeKind::Double;
    using Abi = double;
    static Abi ToAbi(Host &, TempStrings &, double v) { return v; }
    static double FromAbi(Host &, Abi v) { return v; }
};
template <typename T>
struct Arg<
    T, std::enable_if_t<std::is_same_v<T, REALobject> || std::is_same_v<T, Obj> || std::is_same_v<T, std::nullptr_t>>> {
    static constexpr TypeKind kind = TypeKind::Object;
    using Abi = REALobject;
    static Abi ToAbi(Host &, TempStrings &, const T &v) {
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return nullptr;
        } else {
            return static_cast<REALobject>(v);
        }
    }
    static REALobject FromAbi(Host &, Abi v) { return v; }
};
// Strings: a handle, a held Str, or text that the host turns into a string for the call.
REALstring MakeTempString(Host &host, TempStrings &temps, std::string_view text);
template <typename T>
struct Arg<T, std::enable_if_t<std::is_same_v<T, REALstring> || std::is_same_v<T, Str> ||
                               std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                               std::is_same_v<T, const char *> || std::is_same_v<T, char *>>> {
    static constexpr TypeKind kind = TypeKind::String;
    using Abi = REALstring;
    static Abi ToAbi(Host &host, TempStrings &temps, const T &v) {
        if constexpr (std::is_same_v<T, REALstring> || std::is_same_v<T, Str>) {
            return static_cast<REALstring>(v);
        } else {
            return MakeTempString(host, temps, std::string_view(v));
        }
    }
    static REALstring FromAbi(Host &, Abi v) { return v; }
};

template <typename T>
using ArgOf = Arg<std::remove_cv_t<std::remove_reference_t<std::decay_t<T>>>>;

// C++ result type -> declared kind, ABI value and conversion (Obj/Str adopt the reference).
template <typename R, typename = void>
struct Result {
    static constexpr TypeKind kind = ArgOf<R>::kind;
    using Abi = typename ArgOf<R>::Abi;
    static R FromAbi(Host &host, Abi v) { return ArgOf<R>::FromAbi(host, v); }
    static R Default() { return R{}; }
};
template <>
struct Result<void> {
    static constexpr TypeKind kind = TypeKind::None;
    using Abi = void;
    static void Default() {}
};
// Obj and Str results adopt the reference the entry returns.
template <typename Handle>
struct Result<Held<Handle>, void> {
    static constexpr TypeKind kind = ArgOf<Handle>::kind;
    using Abi = Handle;
    static Held<Handle> FromAbi(Host &host, Abi v) { return Held<Handle>::Adopt(host, v); }
    static Held<Handle> Default() { return Held<Handle>(); }
};
// A raw handle result would leave the reference unaccounted for: ask for Obj or Str.
template <>
struct Result<REALobject>;
template <>
struct Result<REALstring>;

struct TempStrings {
    explicit TempStrings(Host &h) : host(h) {}
    // Inline and empty for the many calls that pass no string: no call, no allocation.
    ~TempStrings() {
        if (!strings.empty()) ReleaseAll();
    }
    void ReleaseAll();
    TempStrings(const TempStrings &) = delete;
    TempStrings &operator=(const TempStrings &) = delete;
    Host &host;
    std::vector<REALstring> strings;
};

// Callable signature deduction for application methods.
template <typename F>
struct Callable : Callable<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct Callable<R (C::*)(A...) const> {
    using Result = R;
    using Function = std::function<R(A...)>;
    static constexpr size_t arity = sizeof...(A);
};
template <typename C, typename R, typename... A>
struct Callable<R (C::*)(A...)> : Callable<R (C::*)(A...) const> {};
template <typename R, typename... A>
struct Callable<R (*)(A...)> {
    using Result = R;
    using Function = std::function<R(A...)>;
    static constexpr size_t arity = sizeof...(A);
};

// At most this many methods per application object: each needs its own entry.
constexpr size_t kMaxAppMethods = 16;

void *AppCallable(REALobject self, size_t index);  // the erased std::function
Host *AppHost(REALobject self);                    // the host that owns `self`
void AppMethodFailed(REALobject self, size_t index, const char *what);

template <typename R>
struct AppResult {
    using Abi = typename Result<R>::Abi;
    static Abi ToAbi(R &&r) {
        if constexpr (std::is_same_v<R, Obj> || std::is_same_v<R, Str>) {
            return r.release();  // the reference passes to the caller
        } else if constexpr (std::is_same_v<R, bool>) {
            return r ? 1 : 0;
        } else {
            return static_cast<Abi>(r);
        }
    }
};

template <size_t I, typename R, typename... A>
QNHOST_MODULE_CALLABLE typename Result<R>::Abi AppThunk(REALobject self, typename ArgOf<A>::Abi... args) {
    auto *fn = static_cast<std::function<R(A...)> *>(AppCallable(self, I));
    if constexpr (std::is_void_v<R>) {
        if (fn == nullptr) return;
        try {
            (*fn)(static_cast<A>(ArgOf<A>::FromAbi(*AppHost(self), args))...);
        } catch (const std::exception &e) {
            AppMethodFailed(self, I, e.what());
        } catch (...) {
            AppMethodFailed(self, I, "unknown exception");
        }
    } else {
        using Abi = typename Result<R>::Abi;
        if (fn == nullptr) return Abi{};
        try {
            return AppResult<R>::ToAbi((*fn)(static_cast<A>(ArgOf<A>::FromAbi(*AppHost(self), args))...));
        } catch (const std::exception &e) {
            AppMethodFailed(self, I, e.what());
        } catch (...) {
            AppMethodFailed(self, I, "unknown exception");
        }
        return Abi{};
    }
}

template <typename R, typename... A, size_t... I>
constexpr std::array<REALproc, kMaxAppMethods> AppThunkTable(std::index_sequence<I...>) {
    return {reinterpret_cast<REALproc>(&AppThunk<I, R, A...>)...};
}
template <typename R, typename... A>
REALproc AppEntry(size_t index, std::function<R(A...)> *) {
    static const std::array<REALproc, kMaxAppMethods> table =
        AppThunkTable<R, A...>(std::make_index_sequence<kMaxAppMethods>());
    return table[index];
}

template <typename R>
constexpr TypeKind AppResultKind() {
    if constexpr (std::is_void_v<R>) {
        return TypeKind::None;
    } else {
        return Result<R>::kind;
    }
}

}  // namespace detail

}  // namespace qnhost

#endif  // QNHOST_CALL_TRAITS_H
