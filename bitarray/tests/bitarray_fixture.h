// bitarray_fixture.h - drives one BitArray instance through the host, for the tests.
//
// Calls go through Host::call/assign, which check the C++ types against each declaration
// (UInt64 positions and counts travel as 64-bit integers).
#ifndef QN_BITARRAY_TESTS_BITARRAY_FIXTURE_H
#define QN_BITARRAY_TESTS_BITARRAY_FIXTURE_H

#include "bit_array.h"
#include "host_fixture.h"
#include "tests/models/show.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qntest {

// Lets tests drive one host object as if it were a plain C++ class. The factories create the
// object through the host, and each operation hands a declaration string and its arguments to the
// private templates, which add the held object and forward to the host. setItem is the one
// operation sent as an assignment. data() goes round the host's calls and reads the instance's own
// struct, so tests can check the buffer itself. The client borrows the host, which must outlive
// it.
class BitArrayClient {
public:
    BitArrayClient(Host &h, Obj instance) : h_(&h), o_(std::move(instance)) {}
    // A new array: class constructor, then "Constructor()".
    static BitArrayClient Make(Host &h) { return BitArrayClient(h, h.create("BitArray")); }
    // A new array from a byte string.
    static BitArrayClient FromBytes(Host &h, std::string_view bytes, int64_t usedBitCount) {
        // The string stays in a named local so that it lives until the constructor call has
        // returned.
        Str s = h.str(bytes);
        return FromString(h, s, usedBitCount);
    }
    // usedBitCount is signed and passed on unchecked, so tests can send negative counts or counts
    // beyond the string.
    static BitArrayClient FromString(Host &h, REALstring s, int64_t usedBitCount) {
        return BitArrayClient(
            h, h.create("BitArray", "Constructor(bytes as String,usedBitCount as Int64)", s, usedBitCount));
    }

    Obj &object() { return o_; }
    // The instance data, for checking buffer sizes.
    const BitArrayStruct &data() const {
        // The struct lies forSystemUse bytes past the start of the object. The result refers to
        // live memory: later operations show through it, and it must not be used once the object
        // is gone.
        const REALclassDefinition *def = h_->findClass("BitArray");
        return *reinterpret_cast<const BitArrayStruct *>(reinterpret_cast<const char *>(o_.get()) + def->forSystemUse);
    }

    void append(bool v) { call<void>("Append(value as Boolean)", v); }
    void insert(uint64_t where, bool v) { call<void>("Insert(where as UInt64,value as Boolean)", where, v); }
    void remove(uint64_t where) { call<void>("Remove(where as UInt64)", where); }
    // The declaration string picks the overload. The count is signed, so negative counts reach the
    // method.
    void remove(uint64_t where, int64_t n) { call<void>("Remove(where as UInt64,count as Int64)", where, n); }
    void resize(uint64_t n) { call<void>("Resize(newCount as UInt64)", n); }
    void redim(uint64_t n) { call<void>("Operator_Redim(newSize as UInt64)", n); }
    void swap(uint64_t a, uint64_t b) { call<void>("Swap(elementA as UInt64,elementB as UInt64)", a, b); }
    bool item(uint64_t n) { return call<bool>("Item(n as UInt64) as Boolean", n); }
    void setItem(uint64_t n, bool v) { assign("Item(n as UInt64) as Boolean", n, v); }
    void sort(bool ascending) { call<void>("Sort(ascending as Boolean)", ascending); }
    bool getAt(uint64_t n) { return call<bool>("GetAt(n as UInt64) as Boolean", n); }
    void setAt(uint64_t n, bool v) { call<void>("SetAt(n as UInt64,value as Boolean)", n, v); }
    bool subscript(uint64_t n) { return call<bool>("Operator_Subscript(index as UInt64) as Boolean", n); }
    // Here the assigned value is a declared parameter, so this is an ordinary call, unlike
    // setItem.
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
        std::vector<bool> out;
        const uint64_t n = count();
        for (uint64_t i = 0; i < n; ++i) out.push_back(getAt(i));
        return out;
    }

private:
    // The argument types are deduced, so each wrapper's parameter types decide what the host
    // checks. A bare literal such as 3 would travel as int, not as uint64_t.
    template <typename R, typename... A>
    R call(std::string_view declaration, A... args) {
        return h_->call<R>(o_, declaration, args...);
    }
    template <typename... A>
    void assign(std::string_view declaration, A... argsThenValue) {
        h_->assign(o_, declaration, argsThenValue...);
    }

    // Not owned. Being a pointer rather than a reference, it leaves the client assignable, which
    // tests use to replace an array.
    Host *h_;
    Obj o_;
};

using qnmodels::Hex;

}  // namespace qntest

#endif  // QN_BITARRAY_TESTS_BITARRAY_FIXTURE_H
