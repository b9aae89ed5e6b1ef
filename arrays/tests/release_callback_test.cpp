// ObjectArray and VariantArray when dropping an element runs application code: the
// element's destructor calls back into the array (reads it, appends, removes, clears).
// Every release path is crossed with every callback; each callback must find the array
// as the operation leaves it, and the ledger must stay balanced.
#include "arrays_fixture.h"
#include "release_callbacks.h"

#include <string>
#include <type_traits>

namespace arraytest {
namespace {

using qntest::Callback;
using qntest::CallbackName;
using qntest::HostTest;
using qntest::kCallbacks;
using qntest::ReleaseWatch;

template <class K>
class ReleaseCallbackTest : public HostTest {
protected:
    static constexpr bool kVariants = std::is_same_v<K, VariantArrayKind>;

    void SetUp() override { h_ = &MakeHost({"QnInterfaces", K::kModule}); }

    // An element named `name` whose object runs the callback when it dies. For
    // VariantArray the element is a variant holding that object, so the object dies when
    // the variant does. The fixture holds it until Drop.
    Obj Element(char name) {
        Obj object = watch_.Dying(*h_, std::string("Element_") + name, name);
        Obj element = kVariants ? h_->variantObject(object) : object;
        watch_.Hold(name, element);
        return element;
    }
    // The element with the fixture's reference given up: the array's is the last one.
    void Drop(char name) { watch_.Drop(name); }

    // The array as its reads show it: the elements by Item, the walk (for classes that
    // iterate) and the position of 'x', joined; the model gives the same form.
    std::string Read(Array<K> &a) {
        std::string items;
        for (int32_t i = 0, n = a.Count(); i < n; ++i) items += NameIn(a.At(i).get());
        std::string walk = items;
        if constexpr (K::kIterates) {
            walk.clear();
            h_->call<void>(a.self(), "MoveFirst()");
            while (h_->call<bool>(a.self(), "HasNext() as Boolean"))
                walk += NameIn(h_->call<Obj>(a.self(), K::kGetNext).get());
        }
        return items + "|" + walk + "|" + std::to_string(a.IndexOf(watch_.Held('x')));
    }
    static std::string Model(const std::string &m) {
        const size_t x = m.find('x');
        return m + "|" + m + "|" + std::to_string(x == std::string::npos ? -1 : static_cast<int>(x));
    }
    char NameIn(const void *handle) const { return handle == nullptr ? '-' : watch_.NameOf(handle, '?'); }

    // The callbacks: append x, remove the first element, resize to 0.
    void Act(Callback c, Array<K> *target) {
        switch (c) {
            case Callback::kAdd:
                target->Append(watch_.Held('x'));
                break;
            case Callback::kRemove:
                target->Remove(0);
                break;
            case Callback::kClear:
                target->Resize(0);
                break;
            default:
                break;
        }
    }
    static void Apply(Callback c, std::string &m) {
        switch (c) {
            case Callback::kAdd:
                m += 'x';
                break;
            case Callback::kRemove:
                m.erase(0, m.empty() ? 0 : 1);
                break;
            case Callback::kClear:
                m.clear();
                break;
            default:
                break;
        }
    }

    Host *h_ = nullptr;
    ReleaseWatch<char, std::string, Array<K> *> watch_{{
        [this](Array<K> *a) { return Read(*a); },
        Model,
        [this](Callback c, Array<K> *a) { Act(c, a); },
        Apply,
        // a path that forced a refusal gives memory back first
        [this] { h_->failAllocationsAfter(-1); },
    }};
};

using ObjectKinds = ::testing::Types<ObjectArrayKind, VariantArrayKind>;
struct KindName {
    template <class K>
    static std::string GetName(int) {
        return K::kName;
    }
};
TYPED_TEST_SUITE(ReleaseCallbackTest, ObjectKinds, KindName);

TYPED_TEST(ReleaseCallbackTest, CallbacksFindTheArrayAsTheOperationLeavesIt) {
    using K = TypeParam;
    Host &h = *this->h_;
    const std::string kLong = "abcdefghijklmnopqrstuvw";
    enum Kind { kAny, kIteratorOnly, kFrozen };
    struct Path {
        const char *name;
        std::string start;    // the array's elements before the operation
        std::string victims;  // elements only the array holds, in the order they must go
        std::function<void(Array<K> &)> run;
        std::function<void(std::string &)> model;
        // kIteratorOnly: a path of the classes with AddItems. kFrozen: memory for setting
        // the elements aside is refused, so the array refuses changes while it releases.
        Kind kind;
    };
    const Path paths[] = {
        {"Remove(Where)", "abcde", "c", [](Array<K> &a) { a.Remove(2); }, [](std::string &m) { m.erase(2, 1); }, kAny},
        {"Remove range", "abcde", "bcd", [](Array<K> &a) { a.Remove(1, 3); }, [](std::string &m) { m.erase(1, 3); },
         kAny},
        {"Remove range, long", kLong, kLong.substr(1, 20), [](Array<K> &a) { a.Remove(1, 20); },
         [](std::string &m) { m.erase(1, 20); }, kAny},
        {"Remove range, long, no memory", kLong, kLong.substr(1, 20),
         [&h](Array<K> &a) {
             h.failAllocationsAfter(0);
             a.Remove(1, 20);
         },
         [](std::string &m) { m.erase(1, 20); }, kFrozen},
        {"Remove range past the end", "abcde", "de", [](Array<K> &a) { a.Remove(3, 100); },
         [](std::string &m) { m.erase(3); }, kAny},
        {"Resize down", "abcde", "cde", [](Array<K> &a) { a.Resize(2); }, [](std::string &m) { m.erase(2); }, kAny},
        {"Resize down, long", kLong, kLong.substr(1), [](Array<K> &a) { a.Resize(1); },
         [](std::string &m) { m.erase(1); }, kAny},
        {"Resize down, long, no memory", kLong, kLong.substr(1),
         [&h](Array<K> &a) {
             h.failAllocationsAfter(0);
             a.Resize(1);
         },
         [](std::string &m) { m.erase(1); }, kFrozen},
        {"Item assignment", "abcde", "b", [this](Array<K> &a) { a.Set(1, this->watch_.Held('y')); },
         [](std::string &m) { m[1] = 'y'; }, kAny},
        // GetNext's own code fills the block and makes growth fail, so the item it hands
        // over is refused and dropped: the array's release is the last one.
        {"AddItems refused", "abcde", "v",
         [this, &h](Array<K> &a) {
             bool given = false;
             Obj iter = h.object("Iterator")
                            .method("HasNext() as Boolean", [&given] { return !given; })
                            .method("GetNext() as Object", [this, &h, &a, &given]() -> Obj {
                                given = true;
                                a.Append(this->watch_.Held('y'));
                                h.failAllocationsAfter(0);
                                Obj v = this->Element('v');
                                this->Drop('v');
                                return v;
                            });
             if constexpr (K::kIterates) h.call<void>(a.self(), K::kAddItems, iter);
         },
         [](std::string &m) { m += 'y'; }, kIteratorOnly},
    };
    for (const Path &p : paths) {
        if (p.kind == kIteratorOnly && !K::kIterates) continue;
        for (Callback c : kCallbacks) {
            SCOPED_TRACE(std::string(p.name) + ", callback " + CallbackName(c));
            this->Element('x');
            this->Element('y');
            // Growth rate 1: the block is always full, which the refused AddItems needs.
            Array<K> a = Array<K>::Create(h, 1);
            for (char e : p.start) a.Append(this->Element(e));
            for (char v : p.victims) this->Drop(v);
            this->watch_.Watch(&a, c);
            p.run(a);
            this->watch_.Unwatch();

            std::string m = p.start;
            p.model(m);
            const std::vector<std::string> seen = this->watch_.Replay(
                p.kind == kFrozen && c != Callback::kRead ? Callback::kNothing : c, p.victims.size(), m);
            EXPECT_EQ(this->watch_.destroyed(), p.victims);
            EXPECT_EQ(this->watch_.seen(), seen);
            EXPECT_EQ(this->Read(a), this->Model(m));
            a.reset();
            this->watch_.Forget();
            this->ExpectNoLeaks();
        }
    }
}

// A destroyed array releases its elements in index order. Their destructors can no longer
// reach it, only other objects: here a second array of the same class.
TYPED_TEST(ReleaseCallbackTest, DestroyingAnArrayLetsCallbacksUseAnother) {
    using K = TypeParam;
    Host &h = *this->h_;
    for (Callback c : kCallbacks) {
        SCOPED_TRACE(CallbackName(c));
        this->Element('x');
        Array<K> other = Array<K>::Create(h);
        for (char e : std::string("pq")) other.Append(this->Element(e));
        Array<K> a = Array<K>::Create(h);
        for (char e : std::string("abc")) a.Append(this->Element(e));
        for (char v : std::string("abc")) this->Drop(v);
        this->watch_.Watch(&other, c);
        a.reset();
        this->watch_.Unwatch();

        std::string m = "pq";
        const std::vector<std::string> seen = this->watch_.Replay(c, 3, m);
        EXPECT_EQ(this->watch_.destroyed(), "abc");
        EXPECT_EQ(this->watch_.seen(), seen);
        EXPECT_EQ(this->Read(other), this->Model(m));
        other.reset();
        this->watch_.Forget();
    }
}

}  // namespace
}  // namespace arraytest
