// arrays_fixture.h - the three array classes described once for the tests that hold for
// each of them, and a small driver that calls an instance by its declarations.
#ifndef QN_ARRAYS_TESTS_ARRAYS_FIXTURE_H
#define QN_ARRAYS_TESTS_ARRAYS_FIXTURE_H

#include "host_fixture.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace arraytest {

using qnhost::Host;
using qnhost::Obj;
using qnhost::Str;

// Elements are made from a key: equal keys make elements the class finds equal in
// IndexOf (variants and strings by value); objects are only ever equal to themselves.
struct ObjectArrayKind {
    static constexpr const char *kName = "ObjectArray";
    static constexpr const char *kModule = "QnObjectArray";
    static constexpr uint32_t kBase = 21, kExtended = 24;
    // GetNext and AddItems have a declaration just for the kinds where this is true, so tests
    // guard those calls with it at compile time.
    static constexpr bool kIterates = true;
    // False means IndexOf matches an element only by its handle: two elements made from the same
    // key stay different to the class.
    static constexpr bool kEqualByValue = false;
    using Handle = Obj;
    static constexpr const char *kAppend = "Append(item as Object)";
    static constexpr const char *kInsert = "Insert(Where as Integer,item as Object)";
    static constexpr const char *kRemove = "Remove(Where as Integer)";
    static constexpr const char *kRemoveRange = "Remove(Where as Integer,Count as Integer)";
    static constexpr const char *kResize = "Resize(NewCount as Integer)";
    static constexpr const char *kSwap = "Swap(ElementA as Integer,ElementB as Integer)";
    static constexpr const char *kItem = "Item(n as Integer) as Object";
    static constexpr const char *kIndexOf = "IndexOf(item as Object) as Integer";
    static constexpr const char *kSubscript = "Operator_Subscript(index as Integer) as Object";
    static constexpr const char *kSubscriptAssign = "Operator_Subscript(index as Integer,assigns value as Object)";
    static constexpr const char *kGetNext = "GetNext() as Object";
    static constexpr const char *kAddItems = "AddItems(iter as IIterator)";
    static constexpr const char *kSort = "Sort(ascending as Boolean,comparer as IComparer)";
    static constexpr const char *kCompare = "Compare(a as Object,b as Object) as Integer";
    // The key is ignored and each call makes a new object. A test that needs an order among
    // objects keeps its own map from handle to pool index.
    static Obj Make(Host &h, int /*key*/) { return h.object("Element").make(); }
};

// Variants live in the same module as ObjectArray and use the same Obj handle, but are matched by
// value. The class does not iterate, so kGetNext and kAddItems are null and must not reach a host
// call: code shared by the kinds has to test kIterates first.
struct VariantArrayKind {
    static constexpr const char *kName = "VariantArray";
    static constexpr const char *kModule = "QnObjectArray";
    static constexpr uint32_t kBase = 13, kExtended = 16;
    static constexpr bool kIterates = false;
    static constexpr bool kEqualByValue = true;
    using Handle = Obj;
    static constexpr const char *kAppend = "Append(item as Variant)";
    static constexpr const char *kInsert = "Insert(Where as Integer,item as Variant)";
    static constexpr const char *kRemove = "Remove(Where as Integer)";
    static constexpr const char *kRemoveRange = "Remove(Where as Integer,Count as Integer)";
    static constexpr const char *kResize = "Resize(NewCount as Integer)";
    static constexpr const char *kSwap = "Swap(ElementA as Integer,ElementB as Integer)";
    static constexpr const char *kItem = "Item(n as Integer) as Variant";
    static constexpr const char *kIndexOf = "IndexOf(item as Variant) as Integer";
    static constexpr const char *kSubscript = "Operator_Subscript(index as Integer) as Variant";
    static constexpr const char *kSubscriptAssign = "Operator_Subscript(index as Integer,assigns value as Variant)";
    static constexpr const char *kGetNext = nullptr;
    static constexpr const char *kAddItems = nullptr;
    static constexpr const char *kSort = "Sort(ascending as Boolean,comparer as IVariantComparer)";
    static constexpr const char *kCompare = "Compare(a as Variant,b as Variant) as Integer";
    static Obj Make(Host &h, int key) { return h.variantInt(key); }
};

// Strings need their own handle type, and this Sort takes no comparer, so kCompare is null. Shared
// code tests kCompare to choose between the two argument lists of Sort. The parameter names differ
// in case from the object kinds (where, not Where), which is why each kind spells out its full
// declarations.
struct StringArrayKind {
    static constexpr const char *kName = "StringArray";
    static constexpr const char *kModule = "QnStringArray";
    static constexpr uint32_t kBase = 17, kExtended = 20;
    static constexpr bool kIterates = true;
    static constexpr bool kEqualByValue = true;
    using Handle = Str;
    static constexpr const char *kAppend = "Append(item as String)";
    static constexpr const char *kInsert = "Insert(where as Integer,item as String)";
    static constexpr const char *kRemove = "Remove(where as Integer)";
    static constexpr const char *kRemoveRange = "Remove(where as Integer,count as Integer)";
    static constexpr const char *kResize = "Resize(newCount as Integer)";
    static constexpr const char *kSwap = "Swap(elementA as Integer,elementB as Integer)";
    static constexpr const char *kItem = "Item(n as Integer) as String";
    static constexpr const char *kIndexOf = "IndexOf(item as String) as Integer";
    static constexpr const char *kSubscript = "Operator_Subscript(index as Integer) as String";
    static constexpr const char *kSubscriptAssign = "Operator_Subscript(index as Integer,assigns value as String)";
    static constexpr const char *kGetNext = "GetNext() as String";
    static constexpr const char *kAddItems = "AddItems(iter as IStringIterator)";
    static constexpr const char *kSort = "Sort(ascending as Boolean)";
    static constexpr const char *kCompare = nullptr;
    // Keys in text order sort the same as in number order.
    static Str Make(Host &h, int key) {
        // Sixteen bytes hold the longest int with its prefix and terminator.
        char text[16];
        // Padding to three digits is what keeps text order equal to number order: 9 and 10 become
        // k009 and k010, where plain k9 would sort after k10. It holds for keys 0 to 999; k1000
        // would sort before k999.
        std::snprintf(text, sizeof text, "k%03d", key);
        return h.str(text);
    }
};

// Calls one instance of kind K by its declarations.
template <class K>
class Array {
public:
    using Handle = typename K::Handle;

    // The host is kept by address and not owned, so it must outlive every call made through this
    // object.
    Array(Host &h, Obj self) : h_(&h), self_(std::move(self)) {}
    static Array Create(Host &h) { return Array(h, h.create(K::kName)); }
    // Goes through the constructor that takes a growth rate; the rate is passed on unchanged, zero
    // and negative values included, so tests can try them.
    static Array Create(Host &h, int32_t growRate) {
        return Array(h, h.create(K::kName, "Constructor(growRate as Integer)", growRate));
    }

    // For calls that have no wrapper here, such as Sort, GetNext or AddItems, and for passing the
    // array itself as an argument.
    const Obj &self() const { return self_; }
    // Gives up this driver's reference so that a test can check what the destroyed array released.
    // No other method may be called afterwards.
    void reset() { self_.reset(); }

    int32_t Count() { return h_->call<int32_t>(self_, "Count() as Integer"); }
    Handle At(int32_t n) { return h_->call<Handle>(self_, K::kItem, n); }
    void Append(const Handle &x) { h_->call<void>(self_, K::kAppend, x); }
    void Insert(int32_t where, const Handle &x) { h_->call<void>(self_, K::kInsert, where, x); }
    void Remove(int32_t where) { h_->call<void>(self_, K::kRemove, where); }
    void Remove(int32_t where, int32_t n) { h_->call<void>(self_, K::kRemoveRange, where, n); }
    void Resize(int32_t n) { h_->call<void>(self_, K::kResize, n); }
    void Swap(int32_t a, int32_t b) { h_->call<void>(self_, K::kSwap, a, b); }
    // Assignment uses the same declaration text as the read in At, but goes through assign, with
    // the value after the index.
    void Set(int32_t n, const Handle &x) { h_->assign(self_, K::kItem, n, x); }
    int32_t IndexOf(const Handle &x) { return h_->call<int32_t>(self_, K::kIndexOf, x); }

    // The element handles in order, read back one by one.
    std::vector<const void *> Handles() {
        std::vector<const void *> out;
        const int32_t n = Count();
        // The handle returned by At is a temporary, so only its address is kept. The results are
        // for comparing identity, not for use as references, and mean something only while the
        // array or the test still holds the elements.
        for (int32_t i = 0; i < n; ++i) out.push_back(At(i).get());
        return out;
    }

private:
    Host *h_;
    Obj self_;
};

// Elements made from keys 0..n-1, held by the test.
template <class K>
std::vector<typename K::Handle> MakePool(Host &h, int n) {
    std::vector<typename K::Handle> pool;
    // The pool index equals the key, so tests can write expected contents as lists of indexes.
    for (int i = 0; i < n; ++i) pool.push_back(K::Make(h, i));
    return pool;
}

// The handles of pool elements by index; -1 stands for nil.
template <class Handle>
std::vector<const void *> HandlesOf(const std::vector<Handle> &pool, const std::vector<int> &indexes) {
    std::vector<const void *> out;
    // Just negative indexes are caught; others must be inside the pool. With a pool of three, {2,
    // -1, 0} gives the third handle, null, then the first.
    for (int i : indexes) out.push_back(i < 0 ? nullptr : pool[static_cast<size_t>(i)].get());
    return out;
}

// Every pool element holds the test's reference plus one per slot that stores it.
template <class Handle>
void ExpectStoredRefs(Host &h, const std::vector<Handle> &pool, const std::vector<int> &stored) {
    for (size_t i = 0; i < pool.size(); ++i) {
        // Duplicates count once per slot: for stored {3, 0, 3}, element 3 must have 1 + 2 = 3
        // references. Entries of -1 match no pool index, so nil slots add nothing.
        const int32_t slots = static_cast<int32_t>(std::count(stored.begin(), stored.end(), static_cast<int>(i)));
        EXPECT_EQ(h.refs(pool[i].get()), 1 + slots) << "pool element " << i;
    }
}

// A comparer of the kind's Compare declaration over element keys (nil sorts first).
template <class K>
Obj MakeComparer(Host &h, std::function<int32_t(REALobject, REALobject)> compare) {
    // Works only for kinds whose kCompare is not null. The callback is copied into the host
    // object, so it outlives this call, but whatever it captured by reference must live as long as
    // the comparer is used. Both arguments are handed on as they come, so the callback has to deal
    // with null itself.
    return h.object("Comparer").method(K::kCompare, [compare](REALobject a, REALobject b) -> int32_t {
        return compare(a, b);
    });
}

}  // namespace arraytest

#endif  // QN_ARRAYS_TESTS_ARRAYS_FIXTURE_H
