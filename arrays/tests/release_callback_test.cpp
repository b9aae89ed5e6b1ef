// ObjectArray and VariantArray when dropping an element runs application code: the
// element's destructor calls back into the array (reads it, appends, removes, clears).
// Every release path is crossed with every callback; each callback must find the array
// as the operation leaves it, and the ledger must stay balanced.
#include "arrays_fixture.h"

#include <map>
#include <string>
#include <type_traits>

namespace arraytest {
namespace {

using qntest::HostTest;

enum class Callback { kRead, kAppend, kRemoveFirst, kClear, kNothing };
constexpr Callback kCallbacks[] = {Callback::kRead, Callback::kAppend, Callback::kRemoveFirst, Callback::kClear};
const char *NameOf(Callback c) {
    switch (c) {
        case Callback::kRead: return "read";
        case Callback::kAppend: return "append";
        case Callback::kRemoveFirst: return "remove first";
        case Callback::kClear: return "clear";
        case Callback::kNothing: return "nothing";
    }
    return "?";
}

template <class K>
class ReleaseCallbackTest : public HostTest {
protected:
    static constexpr bool kVariants = std::is_same_v<K, VariantArrayKind>;

    void SetUp() override { h_ = &MakeHost({"QnInterfaces", K::kModule}); }

    // An element named `name` whose object runs the callback when it dies. For
    // VariantArray the element is a variant holding that object, so the object dies when
    // the variant does. The fixture holds it until Drop.
    Obj Element(char name) {
        Obj object = h_->object(std::string("Element_") + name).onDestroy([this, name] { Destroyed(name); });
        Obj element = kVariants ? h_->variantObject(object) : object;
        names_[element.get()] = name;
        held_[name] = element;
        return element;
    }
    // The element with the fixture's reference given up: the array's is the last one.
    void Drop(char name) { held_.erase(name); }

    // The array as its reads show it: the elements by Item, the walk (for classes that
    // iterate) and the position of 'x', joined; the model gives the same form.
    std::string Read(Array<K> &a) {
        std::string items;
        for (int32_t i = 0, n = a.Count(); i < n; ++i) items += NameIn(a.At(i).get());
        std::string walk = items;
        if constexpr (K::kIterates) {
            walk.clear();
            h_->call<void>(a.self(), "MoveFirst()");
            while (h_->call<bool>(a.self(), "HasNext() as Boolean")) walk += NameIn(h_->call<Obj>(a.self(), K::kGetNext).get());
        }
        return items + "|" + walk + "|" + std::to_string(a.IndexOf(held_.at('x')));
    }
    static std::string Model(const std::string &m) {
        const size_t x = m.find('x');
        return m + "|" + m + "|" + std::to_string(x == std::string::npos ? -1 : static_cast<int>(x));
    }
    char NameIn(const void *handle) const {
        if (handle == nullptr) return '-';
        auto it = names_.find(handle);
        return it == names_.end() ? '?' : it->second;
    }

    void Destroyed(char name) {
        if (target_ == nullptr) return;  // outside the operation under test
        destroyed_ += name;
        h_->failAllocationsAfter(-1);  // a path that forced a refusal gives memory back first
        switch (callback_) {
            case Callback::kRead: seen_.push_back(Read(*target_)); break;
            case Callback::kAppend: target_->Append(held_.at('x')); break;
            case Callback::kRemoveFirst: target_->Remove(0); break;
            case Callback::kClear: target_->Resize(0); break;
            case Callback::kNothing: break;
        }
    }
    // What the callbacks do to the model of their target, one run per released element.
    static void Replay(Callback c, size_t runs, std::string &m, std::vector<std::string> &seen) {
        for (size_t i = 0; i < runs; ++i) {
            switch (c) {
                case Callback::kRead: seen.push_back(Model(m)); break;
                case Callback::kAppend: m += 'x'; break;
                case Callback::kRemoveFirst: m.erase(0, m.empty() ? 0 : 1); break;
                case Callback::kClear: m.clear(); break;
                case Callback::kNothing: break;
            }
        }
    }

    Host *h_ = nullptr;
    std::map<const void *, char> names_;
    std::map<char, Obj> held_;
    Array<K> *target_ = nullptr;  // the array the callbacks call; set while an operation runs
    Callback callback_ = Callback::kRead;
    std::string destroyed_;
    std::vector<std::string> seen_;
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
        {"Item assignment", "abcde", "b", [this](Array<K> &a) { a.Set(1, this->held_.at('y')); },
         [](std::string &m) { m[1] = 'y'; }, kAny},
        // GetNext's own code fills the block and makes growth fail, so the item it hands
        // over is refused and dropped: the array's release is the last one.
        {"AddItems refused",
         "abcde",
         "v",
         [this, &h](Array<K> &a) {
             bool given = false;
             Obj iter = h.object("Iterator")
                            .method("HasNext() as Boolean", [&given] { return !given; })
                            .method("GetNext() as Object", [this, &h, &a, &given]() -> Obj {
                                given = true;
                                a.Append(this->held_.at('y'));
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
            SCOPED_TRACE(std::string(p.name) + ", callback " + NameOf(c));
            this->Element('x');
            this->Element('y');
            // Growth rate 1: the block is always full, which the refused AddItems needs.
            Array<K> a = Array<K>::Create(h, 1);
            for (char e : p.start) a.Append(this->Element(e));
            for (char v : p.victims) this->Drop(v);
            this->destroyed_.clear();
            this->seen_.clear();
            this->callback_ = c;
            this->target_ = &a;
            p.run(a);
            this->target_ = nullptr;

            std::string m = p.start;
            p.model(m);
            std::vector<std::string> seen;
            this->Replay(p.kind == kFrozen && c != Callback::kRead ? Callback::kNothing : c, p.victims.size(), m, seen);
            EXPECT_EQ(this->destroyed_, p.victims);
            EXPECT_EQ(this->seen_, seen);
            EXPECT_EQ(this->Read(a), this->Model(m));
            a.reset();
            this->held_.clear();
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
        SCOPED_TRACE(NameOf(c));
        this->Element('x');
        Array<K> other = Array<K>::Create(h);
        for (char e : std::string("pq")) other.Append(this->Element(e));
        Array<K> a = Array<K>::Create(h);
        for (char e : std::string("abc")) a.Append(this->Element(e));
        for (char v : std::string("abc")) this->Drop(v);
        this->destroyed_.clear();
        this->seen_.clear();
        this->callback_ = c;
        this->target_ = &other;
        a.reset();
        this->target_ = nullptr;

        std::string m = "pq";
        std::vector<std::string> seen;
        this->Replay(c, 3, m, seen);
        EXPECT_EQ(this->destroyed_, "abc");
        EXPECT_EQ(this->seen_, seen);
        EXPECT_EQ(this->Read(other), this->Model(m));
        other.reset();
        this->held_.clear();
    }
}

}  // namespace
}  // namespace arraytest
