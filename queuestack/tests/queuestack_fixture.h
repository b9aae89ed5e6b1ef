// queuestack_fixture.h - a host with QnQueueStack loaded, the four classes described by
// their declarations, a pool of named items, and application iterators.
#ifndef QN_QUEUESTACK_FIXTURE_H
#define QN_QUEUESTACK_FIXTURE_H

#include "host_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qntest {

// One class of the module, as the application sees it.
struct ContainerKind {
    const char *className;
    bool queue;     // first-in-first-out (Front and Back) rather than a stack (Top)
    bool iterates;  // the Object classes: iterator methods and AddItems
    const char *push;
    const char *add;
    const char *front;  // Front() on a queue, Top() on a stack
    const char *back;   // queues only
};

inline const ContainerKind kObjectQueue = {
    "ObjectQueue", true, true, "Push(item as Object)", "Add(item as Object)", "Front() as Object", "Back() as Object"};
inline const ContainerKind kVariantQueue = {
    "VariantQueue",     true, false, "Push(item as Variant)", "Add(item as Variant)", "Front() as Variant",
    "Back() as Variant"};
inline const ContainerKind kObjectStack = {
    "ObjectStack", false, true, "Push(item as Object)", "Add(item as Object)", "Top() as Object", nullptr};
inline const ContainerKind kVariantStack = {
    "VariantStack", false, false, "Push(item as Variant)", "Add(item as Variant)", "Top() as Variant", nullptr};
inline const ContainerKind *const kAllKinds[] = {&kObjectStack, &kVariantStack, &kObjectQueue, &kVariantQueue};

// Nodes come from blocks a container owns: the first holds 8 nodes, each later one as many
// as all before it (at most 4096), and all go when the container is empty again. A push
// asks for memory only when every node is in use: on an empty container, at the 9th item,
// the 17th, and so on. Tests that make memory run out push at such a point.
constexpr int kFirstBlockNodes = 8;
inline int64_t NextBlockNodes(int64_t nodesHeld) {
    return nodesHeld < kFirstBlockNodes ? kFirstBlockNodes : nodesHeld > 4096 ? 4096 : nodesHeld;
}

class QueueStackTest : public HostTest {
protected:
    void SetUp() override { h_ = &MakeHost(kVersionCurrent, {"QnInterfaces", "QnQueueStack"}); }

    Host &h() { return *h_; }

    // Items 'a'..'z' for a kind: application objects for the Object classes, variants
    // (of mixed types) for the Variant classes. Made on first use, held by the fixture.
    REALobject Item(const ContainerKind &kind, char name) {
        std::vector<Obj> &pool = kind.iterates ? objects_ : variants_;
        size_t i = static_cast<size_t>(name - 'a');
        while (pool.size() <= i) {
            size_t n = pool.size();
            if (kind.iterates) {
                pool.push_back(h().object(std::string("Item_") + static_cast<char>('a' + n)).make());
            } else if (n % 2 == 0) {
                pool.push_back(h().variantInt(static_cast<int32_t>(n)));
            } else {
                pool.push_back(h().variantString(std::string(1, static_cast<char>('a' + n))));
            }
        }
        return pool[i].get();
    }
    // The name of an item of the pool, '-' for nil, '?' for anything else.
    char NameOf(const ContainerKind &kind, REALobject item) const {
        if (item == nullptr) return '-';
        const std::vector<Obj> &pool = kind.iterates ? objects_ : variants_;
        for (size_t i = 0; i < pool.size(); ++i) {
            if (pool[i].get() == item) return static_cast<char>('a' + i);
        }
        return '?';
    }

    void Push(const ContainerKind &k, REALobject c, REALobject item) { h().call<void>(c, k.push, item); }
    void Pop(REALobject c) { h().call<void>(c, "Pop()"); }
    int32_t Size(REALobject c) { return h().property<int32_t>(c, "Size"); }
    Obj Front(const ContainerKind &k, REALobject c) { return h().call<Obj>(c, k.front); }
    Obj Back(const ContainerKind &k, REALobject c) { return h().call<Obj>(c, k.back); }
    Obj GetNext(REALobject c) { return h().call<Obj>(c, "GetNext() as Object"); }
    Obj PeekNext(REALobject c) { return h().call<Obj>(c, "PeekNext() as Object"); }
    bool HasNext(REALobject c) { return h().call<bool>(c, "HasNext() as Boolean"); }
    void MoveFirst(REALobject c) { h().call<void>(c, "MoveFirst()"); }
    void AddItems(REALobject c, REALobject iter) { h().call<void>(c, "AddItems(iter as IIterator)", iter); }

    // Names of what a walk from MoveFirst yields, for the Object classes.
    std::string Walk(const ContainerKind &k, REALobject c) {
        std::string out;
        MoveFirst(c);
        while (HasNext(c)) out += NameOf(k, GetNext(c).get());
        return out;
    }

    // An application iterator over `items` (nil allowed). Each call is logged in `log`:
    // 'H' for HasNext, 'G' for GetNext. GetNext hands over one reference per item.
    Obj Iterator(std::vector<REALobject> items, std::string *log) {
        auto held = std::make_shared<std::vector<Obj>>();
        for (REALobject item : items) held->push_back(Obj::Retain(h(), item));
        auto pos = std::make_shared<size_t>(0);
        return h()
            .object("AppIterator")
            .method("HasNext() as Boolean",
                    [held, pos, log]() {
                        *log += 'H';
                        return *pos < held->size();
                    })
            .method("GetNext() as Object",
                    [held, pos, log]() {
                        *log += 'G';
                        return *pos < held->size() ? (*held)[(*pos)++] : Obj();
                    })
            .make();
    }

private:
    Host *h_ = nullptr;
    std::vector<Obj> objects_;
    std::vector<Obj> variants_;
};

}  // namespace qntest

#endif  // QN_QUEUESTACK_FIXTURE_H
