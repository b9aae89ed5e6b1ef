// Queues and stacks when dropping an item runs application code: the item's destructor
// calls back into the container (reads it, pushes, pops, empties it). Every release path
// is crossed with every callback on all four classes; each callback must find the
// container as the operation leaves it, and the ledger must stay balanced.
#include "queuestack_fixture.h"
#include "release_callbacks.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qntest {
namespace {

// Models hold the items in the order they leave: front to back, or top to bottom.
class ReleaseCallbackTest : public QueueStackTest {
protected:
    // An item named `name` whose object runs the callback when it dies: the object itself
    // for the Object classes, a variant holding it for the Variant classes. Held by the
    // fixture until Drop.
    Obj Element(const ContainerKind &k, char name) {
        Obj object = watch_.Dying(h(), std::string("Item_") + name, name);
        Obj element = k.iterates ? object : h().variantObject(object);
        watch_.Hold(name, element);
        return element;
    }
    char NameIn(REALobject item) const { return item == nullptr ? '-' : watch_.NameOf(item, '?'); }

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

    // The callbacks: push x, pop, pop until empty.
    void Act(Callback c, REALobject target) {
        const ContainerKind &k = *targetKind_;
        switch (c) {
            case Callback::kAdd:
                Push(k, target, watch_.Held('x'));
                break;
            case Callback::kRemove:
                Pop(target);
                break;
            case Callback::kClear:
                while (Size(target) > 0) Pop(target);
                break;
            default:
                break;
        }
    }
    void Apply(Callback c, std::string &m) const {
        switch (c) {
            case Callback::kAdd:
                PushModel(*targetKind_, m, 'x');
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

    // Fills a container of kind k with `items` pushed in order; `victims` are then held by
    // the container alone.
    Obj Filled(const ContainerKind &k, const std::string &items, const std::string &victims) {
        Obj c = h().create(k.className);
        for (char e : items) Push(k, c, Element(k, e));
        for (char v : victims) watch_.Drop(v);
        return c;
    }
    void Watch(const ContainerKind &k, REALobject target, Callback c) {
        targetKind_ = &k;
        watch_.Watch(target, c);
    }

    const ContainerKind *targetKind_ = nullptr;
    ReleaseWatch<char, std::string> watch_{{
        [this](REALobject c) { return Read(*targetKind_, c); },
        [this](const std::string &m) { return Model(*targetKind_, m); },
        [this](Callback c, REALobject t) { Act(c, t); },
        [this](Callback c, std::string &m) { Apply(c, m); },
        // a path that forced a refusal gives memory back first
        [this] { h().failAllocationsAfter(-1); },
    }};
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
                                watch_.Drop('v');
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
                // A whole first block of nodes, so AddItems' push needs memory. The item
                // that leaves first is the only one the container alone holds.
                const std::string items = "abcdefgh";
                static_assert(kFirstBlockNodes == 8, "one item a node of the first block");
                const char first = k->queue ? items.front() : items.back();
                const std::string victims = p.iteratorOnly ? "v" : std::string(1, first);
                Obj c = Filled(*k, items, p.iteratorOnly ? "" : victims);
                std::string m;
                for (char e : items) PushModel(*k, m, e);
                Watch(*k, c, cb);
                p.run(*k, c);
                watch_.Unwatch();

                p.model(*k, m);
                const std::vector<std::string> seen = watch_.Replay(cb, victims.size(), m);
                EXPECT_EQ(watch_.destroyed(), victims);
                EXPECT_EQ(watch_.seen(), seen);
                EXPECT_EQ(Read(*k, c), Model(*k, m));
                c.reset();
                watch_.Forget();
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
            watch_.Unwatch();

            std::string m;
            for (char e : std::string("pq")) PushModel(*k, m, e);
            const std::vector<std::string> seen = watch_.Replay(cb, 3, m);
            EXPECT_EQ(watch_.destroyed(), k->queue ? "abc" : "cba");
            EXPECT_EQ(watch_.seen(), seen);
            EXPECT_EQ(Read(*k, other), Model(*k, m));
            other.reset();
            watch_.Forget();
        }
    }
}

}  // namespace
}  // namespace qntest
