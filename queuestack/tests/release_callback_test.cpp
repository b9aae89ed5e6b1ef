// Queues and stacks when dropping an item runs application code: the item's destructor
// calls back into the container (reads it, pushes, pops, empties it). Every release path
// is crossed with every callback on all four classes; each callback must find the
// container as the operation leaves it, and the ledger must stay balanced.
#include "queuestack_fixture.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qntest {
namespace {

enum class Callback { kRead, kPush, kPop, kEmpty };
constexpr Callback kCallbacks[] = {Callback::kRead, Callback::kPush, Callback::kPop, Callback::kEmpty};
const char *CallbackName(Callback c) {
    switch (c) {
        case Callback::kRead: return "read";
        case Callback::kPush: return "push";
        case Callback::kPop: return "pop";
        case Callback::kEmpty: return "pop until empty";
    }
    return "?";
}

// Models hold the items in the order they leave: front to back, or top to bottom.
class ReleaseCallbackTest : public QueueStackTest {
protected:
    // An item named `name` whose object runs the callback when it dies: the object itself
    // for the Object classes, a variant holding it for the Variant classes. Held by the
    // fixture until Drop.
    Obj Element(const ContainerKind &k, char name) {
        Obj object = h().object(std::string("Item_") + name).onDestroy([this, name] { Destroyed(name); });
        Obj element = k.iterates ? object : h().variantObject(object);
        names_[element.get()] = name;
        held_[name] = element;
        return element;
    }
    void Drop(char name) { held_.erase(name); }
    char NameIn(REALobject item) const {
        if (item == nullptr) return '-';
        auto it = names_.find(item);
        return it == names_.end() ? '?' : it->second;
    }

    // Size, front (or top), back (queues) and, for the Object classes, a walk.
    std::string Read(const ContainerKind &k, REALobject c) {
        std::string out = std::to_string(Size(c)) + "|" + NameIn(Front(k, c).get());
        if (k.queue) out += NameIn(Back(k, c).get());
        if (k.iterates) out += "|" + Walk(c);
        return out;
    }
    std::string Walk(REALobject c) {
        std::string out;
        MoveFirst(c);
        while (HasNext(c)) out += NameIn(GetNext(c).get());
        return out;
    }
    static std::string Model(const ContainerKind &k, const std::string &m) {
        std::string out = std::to_string(m.size()) + "|" + (m.empty() ? '-' : m.front());
        if (k.queue) out += m.empty() ? '-' : m.back();
        if (k.iterates) out += "|" + m;
        return out;
    }
    static void PushModel(const ContainerKind &k, std::string &m, char item) {
        if (k.queue) {
            m += item;
        } else {
            m.insert(m.begin(), item);
        }
    }

    void Destroyed(char name) {
        if (target_ == nullptr) return;  // outside the operation under test
        destroyed_ += name;
        h().failAllocationsAfter(-1);  // a path that forced a refusal gives memory back first
        const ContainerKind &k = *targetKind_;
        switch (callback_) {
            case Callback::kRead: seen_.push_back(Read(k, target_)); break;
            case Callback::kPush: Push(k, target_, held_.at('x')); break;
            case Callback::kPop: Pop(target_); break;
            case Callback::kEmpty:
                while (Size(target_) > 0) Pop(target_);
                break;
        }
    }
    // What the callbacks do to the model of their target, one run per released item.
    static void Replay(const ContainerKind &k, Callback c, size_t runs, std::string &m, std::vector<std::string> &seen) {
        for (size_t i = 0; i < runs; ++i) {
            switch (c) {
                case Callback::kRead: seen.push_back(Model(k, m)); break;
                case Callback::kPush: PushModel(k, m, 'x'); break;
                case Callback::kPop: m.erase(0, m.empty() ? 0 : 1); break;
                case Callback::kEmpty: m.clear(); break;
            }
        }
    }

    // Fills a container of kind k with `items` pushed in order; `victims` are then held by
    // the container alone.
    Obj Filled(const ContainerKind &k, const std::string &items, const std::string &victims) {
        Obj c = h().create(k.className);
        for (char e : items) Push(k, c, Element(k, e));
        for (char v : victims) Drop(v);
        return c;
    }
    void Watch(const ContainerKind &k, REALobject target, Callback c) {
        destroyed_.clear();
        seen_.clear();
        callback_ = c;
        targetKind_ = &k;
        target_ = target;
    }

    std::map<const void *, char> names_;
    std::map<char, Obj> held_;
    REALobject target_ = nullptr;  // the container the callbacks call; set while an operation runs
    const ContainerKind *targetKind_ = nullptr;
    Callback callback_ = Callback::kRead;
    std::string destroyed_;
    std::vector<std::string> seen_;
};

TEST_F(ReleaseCallbackTest, CallbacksFindTheContainerAsTheOperationLeavesIt) {
    struct Path {
        const char *name;
        bool iteratorOnly;  // AddItems: the Object classes only
        std::function<void(const ContainerKind &, REALobject)> run;
        std::function<void(const ContainerKind &, std::string &)> model;
    };
    const Path paths[] = {
        {"Pop", false, [this](const ContainerKind &, REALobject c) { Pop(c); },
         [](const ContainerKind &, std::string &m) { m.erase(0, 1); }},
        // GetNext's own code makes the next node unobtainable, so the item it hands over
        // is refused and dropped: the container's release is the last one.
        {"AddItems refused", true,
         [this](const ContainerKind &k, REALobject c) {
             bool given = false;
             Obj iter = h().object("Iterator")
                            .method("HasNext() as Boolean", [&given] { return !given; })
                            .method("GetNext() as Object", [this, &k, &given]() -> Obj {
                                given = true;
                                h().failAllocationsAfter(0);
                                Obj v = Element(k, 'v');
                                Drop('v');
                                return v;
                            });
             AddItems(c, iter);
         },
         [](const ContainerKind &, std::string &) {}},
    };
    for (const ContainerKind *k : kAllKinds) {
        for (const Path &p : paths) {
            if (p.iteratorOnly && !k->iterates) continue;
            for (Callback cb : kCallbacks) {
                SCOPED_TRACE(std::string(k->className) + ", " + p.name + ", callback " + CallbackName(cb));
                Element(*k, 'x');
                // The item that leaves first is the only one the container alone holds.
                const char first = k->queue ? 'a' : 'c';
                const std::string victims = p.iteratorOnly ? "v" : std::string(1, first);
                Obj c = Filled(*k, "abc", p.iteratorOnly ? "" : victims);
                std::string m;
                for (char e : std::string("abc")) PushModel(*k, m, e);
                Watch(*k, c, cb);
                p.run(*k, c);
                target_ = nullptr;

                p.model(*k, m);
                std::vector<std::string> seen;
                Replay(*k, cb, victims.size(), m, seen);
                EXPECT_EQ(destroyed_, victims);
                EXPECT_EQ(seen_, seen);
                EXPECT_EQ(Read(*k, c), Model(*k, m));
                c.reset();
                held_.clear();
                ExpectNoLeaks();
            }
        }
    }
}

// A destroyed container releases its items front to back (queues) or top to bottom
// (stacks). Their destructors can no longer reach it, only other objects: here a second
// container of the same class.
TEST_F(ReleaseCallbackTest, DestroyingAContainerLetsCallbacksUseAnother) {
    for (const ContainerKind *k : kAllKinds) {
        for (Callback cb : kCallbacks) {
            SCOPED_TRACE(std::string(k->className) + ", callback " + CallbackName(cb));
            Element(*k, 'x');
            Obj other = Filled(*k, "pq", "");
            Obj c = Filled(*k, "abc", "abc");
            Watch(*k, other, cb);
            c.reset();
            target_ = nullptr;

            std::string m;
            for (char e : std::string("pq")) PushModel(*k, m, e);
            std::vector<std::string> seen;
            Replay(*k, cb, 3, m, seen);
            EXPECT_EQ(destroyed_, k->queue ? "abc" : "cba");
            EXPECT_EQ(seen_, seen);
            EXPECT_EQ(Read(*k, other), Model(*k, m));
            other.reset();
            held_.clear();
        }
    }
}

}  // namespace
}  // namespace qntest
