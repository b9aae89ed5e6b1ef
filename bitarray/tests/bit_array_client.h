// bit_array_client.h - drives one BitArray instance through the host, for the tests.
//
// Calls go through Host::call/assign, which check the C++ types against each declaration.
// An emulator that reads the declared type UInt64 as an object type would refuse every
// positional call; against such a host the client calls the counted method record's entry
// itself with the declared C signature (UInt64 as uint64_t, Boolean as RBBoolean), which
// is what the host does for a compiled call.
#ifndef QN_BITARRAY_TESTS_BIT_ARRAY_CLIENT_H
#define QN_BITARRAY_TESTS_BIT_ARRAY_CLIENT_H

#include "bit_array.h"
#include "host_test.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qntest {

// True when the host's type parser takes UInt64 as a 64-bit integer. call and assign test this on
// each use to pick their route: through the host with its type checks, or straight to the entry in
// the method record.
inline bool HostTypesUInt64() { return qnhost::KindOfTypeName("UInt64") == qnhost::TypeKind::Int64; }

// Each wrapper names its method by the full declaration text, which find compares whole, so a
// declaration changed in the module has to be changed here too. The host is held by plain pointer
// and has to outlive the client.
class BitArrayClient {
public:
    BitArrayClient(Host &h, Obj instance) : h_(&h), o_(std::move(instance)) {}
    // A new array: class constructor, then "Constructor()".
    static BitArrayClient Make(Host &h) { return BitArrayClient(h, h.create("BitArray")); }
    // A new array from a byte string.
    static BitArrayClient FromBytes(Host &h, std::string_view bytes, int64_t usedBitCount) {
        // A named local, so that the host string lives until the constructor call inside
        // FromString has returned.
        Str s = h.str(bytes);
        return FromString(h, s, usedBitCount);
    }
    static BitArrayClient FromString(Host &h, REALstring s, int64_t usedBitCount) {
        return BitArrayClient(
            h, h.create("BitArray", "Constructor(bytes as String,usedBitCount as Int64)", s, usedBitCount));
    }

    Obj &object() { return o_; }
    // The instance data, for checking buffer sizes.
    const BitArrayStruct &data() const {
        // forSystemUse serves as the byte offset from the start of the instance to its
        // BitArrayStruct. The reference returned is a live view: it shows what later calls change
        // and is valid only as long as the object. BitArray has to be registered before this is
        // called.
        const REALclassDefinition *def = h_->findClass("BitArray");
        return *reinterpret_cast<const BitArrayStruct *>(reinterpret_cast<const char *>(o_.get()) +
                                                         def->forSystemUse);
    }

    void append(bool v) { call<void>("Append(value as Boolean)", v); }
    void insert(uint64_t where, bool v) { call<void>("Insert(where as UInt64,value as Boolean)", where, v); }
    void remove(uint64_t where) { call<void>("Remove(where as UInt64)", where); }
    void remove(uint64_t where, int64_t n) { call<void>("Remove(where as UInt64,count as Int64)", where, n); }
    void resize(uint64_t n) { call<void>("Resize(newCount as UInt64)", n); }
    void redim(uint64_t n) { call<void>("Operator_Redim(newSize as UInt64)", n); }
    void swap(uint64_t a, uint64_t b) { call<void>("Swap(elementA as UInt64,elementB as UInt64)", a, b); }
    bool item(uint64_t n) { return call<bool>("Item(n as UInt64) as Boolean", n); }
    // Goes through assign, which uses the record's setterFunction. setSubscript goes through call
    // instead, because there the assigned value is the last parameter of an ordinary method.
    void setItem(uint64_t n, bool v) { assign("Item(n as UInt64) as Boolean", n, v); }
    void sort(bool ascending) { call<void>("Sort(ascending as Boolean)", ascending); }
    bool getAt(uint64_t n) { return call<bool>("GetAt(n as UInt64) as Boolean", n); }
    void setAt(uint64_t n, bool v) { call<void>("SetAt(n as UInt64,value as Boolean)", n, v); }
    bool subscript(uint64_t n) { return call<bool>("Operator_Subscript(index as UInt64) as Boolean", n); }
    void setSubscript(uint64_t n, bool v) {
        call<void>("Operator_Subscript(index as UInt64,assigns value as Boolean)", n, v);
    }
    uint64_t count() { return call<uint64_t>("Count() as UInt64"); }
    uint64_t indexOf(bool v) { return call<uint64_t>("IndexOf(value as Boolean) as UInt64", v); }
    uint64_t indexOf(uint64_t start, bool v) {
        return call<uint64_t>("IndexOf(start as UInt64,value as Boolean) as UInt64", start, v);
    }
    Str getBytes() { return call<Str>("GetBytes() as String"); }
    // The bits 0..count-1 read one by one with GetAt.
    std::vector<bool> bits() {
        // Reading stops at Count, so stale bits above it do not show here; tests that care about
        // those compare getBytes instead.
        std::vector<bool> out;
        const uint64_t n = count();
        for (uint64_t i = 0; i < n; ++i) out.push_back(getAt(i));
        return out;
    }

private:
    // The type a value has in the direct call: bool becomes RBBoolean, Str becomes REALstring, and
    // other types, such as uint64_t, pass unchanged.
    template <typename T>
    using Abi = std::conditional_t<std::is_same_v<T, bool>, RBBoolean, std::conditional_t<std::is_same_v<T, Str>, REALstring, T>>;
    template <typename T>
    static Abi<T> ToAbi(T v) {
        if constexpr (std::is_same_v<T, bool>) {
            // Exactly 1 or 0, so the bits above the low byte are clear. A test that wants them set
            // has to call the entry itself.
            return v ? 1 : 0;
        } else {
            return v;
        }
    }

    // A missing class or method records a test failure and gives nullptr; the callers then return
    // early instead of jumping through a null entry.
    const REALmethodDefinition *find(std::string_view declaration) {
        const REALclassDefinition *def = h_->findClass("BitArray");
        if (def == nullptr) {
            ADD_FAILURE() << "BitArray is not registered";
            return nullptr;
        }
        for (uint32_t i = 0; i < def->methodCount; ++i) {
            if (declaration == def->methods[i].declaration) return &def->methods[i];
        }
        ADD_FAILURE() << "BitArray has no counted method \"" << declaration << "\"";
        return nullptr;
    }

    template <typename R, typename... A>
    R call(std::string_view declaration, A... args) {
        if (HostTypesUInt64()) return h_->call<R>(o_, declaration, args...);
        const REALmethodDefinition *md = find(declaration);
        if constexpr (std::is_void_v<R>) {
            if (md == nullptr) return;
            reinterpret_cast<void (*)(REALobject, Abi<A>...)>(md->function)(o_, ToAbi(args)...);
        } else {
            // The failure is already recorded by find, so a default value (false, 0 or an empty
            // Str) lets the test run on to its end.
            if (md == nullptr) return R{};
            // The cast has to match the entry's real signature: the instance first, then the
            // declared parameters in order. The compiler cannot check this, and a mismatch is
            // undefined behaviour.
            auto result = reinterpret_cast<Abi<R> (*)(REALobject, Abi<A>...)>(md->function)(o_, ToAbi(args)...);
            if constexpr (std::is_same_v<R, bool>) {
                return QN_BOOL(result);
            } else if constexpr (std::is_same_v<R, Str>) {
                return Str::Adopt(*h_, result);
            } else {
                return result;
            }
        }
    }

    template <typename... A>
    void assign(std::string_view declaration, A... argsThenValue) {
        if (HostTypesUInt64()) {
            h_->assign(o_, declaration, argsThenValue...);
            return;
        }
        const REALmethodDefinition *md = find(declaration);
        if (md == nullptr || md->setterFunction == nullptr) {
            ADD_FAILURE() << "no setter for \"" << declaration << "\"";
            return;
        }
        // The setter takes the index arguments first and the new value last, the order in which
        // assign receives them.
        reinterpret_cast<void (*)(REALobject, Abi<A>...)>(md->setterFunction)(o_, ToAbi(argsThenValue)...);
    }

    Host *h_;
    Obj o_;
};

// Bytes as text for readable failures: "0d 01".
inline std::string Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up shift to 8..15. Byte 0xf0 gives 15
    // and 0, hence "f0"; as a negative char it would index before the table.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace qntest

#endif  // QN_BITARRAY_TESTS_BIT_ARRAY_CLIENT_H
