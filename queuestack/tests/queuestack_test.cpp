// Behaviour of ObjectQueue, VariantQueue, ObjectStack and VariantStack through the host:
// item order, cursor rules, AddItems, references and failed allocations. What the module
// registers is checked with every other module's in tests/registration_test.cpp.
#include "queuestack_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qntest {
namespace {

// ---- Steps: the containers driven by tables --------------------------------------------

enum class Op {
    Push,       // Push the item
    Add,        // Add the item (the addable interface's method)
    Pop,        //
    Front,      // Front (queue) or Top (stack) is the item ('-' nil)
    Back,       // Back is the item (queues)
    Size,       // Size is the digit
    MoveFirst,  //
    Next,       // GetNext returns the item
    Peek,       // PeekNext returns the item
    Has,        // HasNext is 'y' or 'n'
};

struct Step {
    Op op;
    char arg = 0;
};

struct Scenario {
    const char *name;
    const ContainerKind *kind;
    std::vector<Step> steps;
};

constexpr Op P = Op::Push, A = Op::Add, X = Op::Pop, F = Op::Front, B = Op::Back, S = Op::Size, M = Op::MoveFirst,
             N = Op::Next, K = Op::Peek, H = Op::Has;

class QueueStackSteps : public QueueStackTest {
protected:
    void Run(const Scenario &s) {
        SCOPED_TRACE(std::string(s.kind->className) + ": " + s.name);
        const ContainerKind &k = *s.kind;
        Obj c = h().create(k.className);
        ASSERT_TRUE(c);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step &step = s.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.op) {
                case Op::Push:
                    Push(k, c, step.arg == '-' ? nullptr : Item(k, step.arg));
                    break;
                case Op::Add:
                    h().call<void>(c, k.add, step.arg == '-' ? nullptr : Item(k, step.arg));
                    break;
                case Op::Pop:
                    Pop(c);
                    break;
                case Op::Front:
                    EXPECT_EQ(NameOf(k, Front(k, c).get()), step.arg);
                    break;
                case Op::Back:
                    EXPECT_EQ(NameOf(k, Back(k, c).get()), step.arg);
                    break;
                case Op::Size:
                    EXPECT_EQ(Size(c), step.arg - '0');
                    break;
                case Op::MoveFirst:
                    MoveFirst(c);
                    break;
                case Op::Next:
                    EXPECT_EQ(NameOf(k, GetNext(c).get()), step.arg);
                    break;
                case Op::Peek:
                    EXPECT_EQ(NameOf(k, PeekNext(c).get()), step.arg);
                    break;
                case Op::Has:
                    EXPECT_EQ(HasNext(c), step.arg == 'y');
                    break;
            }
        }
    }
};

// Order of items, empty containers and nil items, on all four classes.
TEST_F(QueueStackSteps, ItemOrderOnEveryClass) {
    for (const ContainerKind *k : kAllKinds) {
        if (k->queue) {
            Run({"first in, first out", k, {{F, '-'}, {B, '-'}, {S, '0'}, {X},      {S, '0'}, {P, 'a'}, {P, 'b'},
                                            {A, 'c'}, {F, 'a'}, {B, 'c'}, {S, '3'}, {X},      {F, 'b'}, {X},
                                            {X},      {S, '0'}, {F, '-'}, {B, '-'}, {X},      {S, '0'}}});
            Run({"pop the only item, then push", k, {{P, 'a'}, {X}, {P, 'd'}, {F, 'd'}, {B, 'd'}, {S, '1'}}});
            Run({"nil items are queued",
                 k,
                 {{P, '-'}, {P, 'a'}, {A, '-'}, {S, '3'}, {F, '-'}, {B, '-'}, {X}, {F, 'a'}, {X}, {S, '1'}}});
        } else {
            Run({"last in, first out",
                 k,
                 {{F, '-'},
                  {S, '0'},
                  {X},
                  {S, '0'},
                  {P, 'a'},
                  {P, 'b'},
                  {A, 'c'},
                  {F, 'c'},
                  {S, '3'},
                  {X},
                  {F, 'b'},
                  {X},
                  {X},
                  {S, '0'},
                  {F, '-'},
                  {X},
                  {S, '0'},
                  {P, 'd'},
                  {F, 'd'}}});
            Run({"nil items are stacked", k, {{P, 'a'}, {A, '-'}, {S, '2'}, {F, '-'}, {X}, {F, 'a'}, {S, '1'}}});
        }
    }
}

TEST_F(QueueStackSteps, QueueCursor) {
    const Scenario scenarios[] = {
        {"a fresh queue walks front to back without MoveFirst",
         &kObjectQueue,
         {{H, 'n'},
          {N, '-'},
          {K, '-'},
          {P, 'a'},
          {H, 'y'},
          {P, 'b'},
          {P, 'c'},
          {N, 'a'},
          {N, 'b'},
          {N, 'c'},
          {H, 'n'},
          {N, '-'}}},
        {"pop elsewhere leaves the cursor",
         &kObjectQueue,
         {{P, 'a'}, {P, 'b'}, {P, 'c'}, {M}, {N, 'a'}, {X}, {K, 'b'}, {N, 'b'}, {X}, {N, 'c'}, {H, 'n'}}},
        {"pop of the cursor's node moves it to the next",
         &kObjectQueue,
         {{P, 'a'}, {P, 'b'}, {P, 'c'}, {M}, {X}, {H, 'y'}, {N, 'b'}, {M}, {X}, {K, 'c'}, {X}, {H, 'n'}, {N, '-'}}},
        {"popping the last item under the cursor, then a push onto the empty queue",
         &kObjectQueue,
         {{P, 'a'}, {M}, {X}, {H, 'n'}, {P, 'd'}, {H, 'y'}, {N, 'd'}, {H, 'n'}}},
        {"a walk that ran out does not see later pushes until MoveFirst",
         &kObjectQueue,
         {{P, 'a'},
          {P, 'b'},
          {M},
          {N, 'a'},
          {N, 'b'},
          {N, '-'},
          {P, 'e'},
          {H, 'n'},
          {N, '-'},
          {K, '-'},
          {M},
          {N, 'a'},
          {N, 'b'},
          {N, 'e'}}},
        {"a push behind a cursor still inside the queue is reached",
         &kObjectQueue,
         {{P, 'a'}, {P, 'b'}, {M}, {N, 'a'}, {P, 'c'}, {N, 'b'}, {N, 'c'}, {N, '-'}}},
        {"PeekNext does not move; MoveFirst on an empty queue",
         &kObjectQueue,
         {{M}, {H, 'n'}, {P, 'a'}, {P, 'b'}, {K, 'a'}, {K, 'a'}, {N, 'a'}, {K, 'b'}, {N, 'b'}, {K, '-'}}},
    };
    for (const Scenario &s : scenarios) Run(s);
}

TEST_F(QueueStackSteps, StackCursor) {
    const Scenario scenarios[] = {
        {"a fresh stack follows every push to the top",
         &kObjectStack,
         {{H, 'n'},
          {N, '-'},
          {P, 'a'},
          {H, 'y'},
          {K, 'a'},
          {P, 'b'},
          {A, 'c'},
          {N, 'c'},
          {N, 'b'},
          {N, 'a'},
          {H, 'n'},
          {N, '-'}}},
        {"a push while the cursor is on top moves it onto the new item",
         &kObjectStack,
         {{P, 'a'}, {P, 'b'}, {P, 'c'}, {M}, {P, 'd'}, {N, 'd'}, {N, 'c'}, {N, 'b'}, {N, 'a'}, {N, '-'}}},
        {"a push while the cursor is further down leaves it",
         &kObjectStack,
         {{P, 'a'}, {P, 'b'}, {P, 'c'}, {M}, {N, 'c'}, {P, 'd'}, {N, 'b'}, {N, 'a'}, {N, '-'}, {F, 'd'}}},
        {"a push after the walk ran out on a non-empty stack leaves it run out",
         &kObjectStack,
         {{P, 'a'}, {M}, {N, 'a'}, {H, 'n'}, {P, 'b'}, {H, 'n'}, {N, '-'}, {M}, {N, 'b'}, {N, 'a'}}},
        {"pop of the top under the cursor moves it down",
         &kObjectStack,
         {{P, 'a'}, {P, 'b'}, {P, 'c'}, {M}, {X}, {K, 'b'}, {X}, {N, 'a'}, {H, 'n'}}},
        {"pop elsewhere leaves the cursor",
         &kObjectStack,
         {{P, 'a'}, {P, 'b'}, {P, 'c'}, {M}, {N, 'c'}, {N, 'b'}, {X}, {X}, {K, 'a'}, {N, 'a'}, {N, '-'}}},
        {"popping the last item under the cursor, then a push onto the empty stack",
         &kObjectStack,
         {{P, 'a'}, {X}, {H, 'n'}, {P, 'e'}, {H, 'y'}, {N, 'e'}}},
    };
    for (const Scenario &s : scenarios) Run(s);
}

// ---- AddItems ---------------------------------------------------------------------------

TEST_F(QueueStackTest, AddItemsPushesInTheIteratorsOrderAndDropsItsReferences) {
    struct Case {
        const ContainerKind *kind;
        const char *before;   // pushed first
        const char *yielded;  // by the iterator, '-' for nil
        const char *walk;     // from MoveFirst afterwards
    };
    const Case cases[] = {
        {&kObjectQueue, "ab", "xy", "abxy"}, {&kObjectQueue, "", "x-y", "x-y"},   {&kObjectQueue, "a", "", "a"},
        {&kObjectStack, "", "xyz", "zyx"},   {&kObjectStack, "ab", "-x", "x-ba"},
    };
    for (const Case &tc : cases) {
        const ContainerKind &k = *tc.kind;
        SCOPED_TRACE(std::string(k.className) + " " + tc.before + " + " + tc.yielded);
        Obj c = h().create(k.className);
        for (const char *p = tc.before; *p; ++p) Push(k, c, Item(k, *p));
        std::vector<REALobject> items;
        for (const char *p = tc.yielded; *p; ++p) items.push_back(*p == '-' ? nullptr : Item(k, *p));
        std::string log;
        Obj iter = Iterator(items, &log);
        const int32_t refsBefore = items.empty() || items.back() == nullptr ? 0 : h().refs(items.back());

        AddItems(c, iter);

        std::string expectedLog;
        for (size_t i = 0; i < items.size(); ++i) expectedLog += "HG";
        EXPECT_EQ(log, expectedLog + "H");
        // The container keeps one reference of its own; GetNext's was dropped.
        if (refsBefore != 0) {
            EXPECT_EQ(h().refs(items.back()), refsBefore + 1);
        }
        EXPECT_EQ(Size(c), static_cast<int32_t>(std::string(tc.before).size() + items.size()));
        EXPECT_EQ(Walk(k, c), tc.walk);
    }
}

TEST_F(QueueStackTest, AddItemsFromNoUsableIteratorAddsNothing) {
    for (const ContainerKind *k : {&kObjectQueue, &kObjectStack}) {
        SCOPED_TRACE(k->className);
        Obj c = h().create(k->className);
        Push(*k, c, Item(*k, 'a'));
        int hasNextCalls = 0;
        Obj noGetNext = h().object("HalfIterator").method("HasNext() as Boolean", [&]() {
            ++hasNextCalls;
            return true;
        });
        Obj noHasNext =
            h().object("OtherHalf").method("GetNext() as Object", [&]() { return Obj::Retain(h(), Item(*k, 'b')); });
        AddItems(c, nullptr);
        AddItems(c, noGetNext);
        AddItems(c, noHasNext);
        EXPECT_EQ(hasNextCalls, 0);
        EXPECT_EQ(Size(c), 1);
        EXPECT_EQ(h().refs(Item(*k, 'b')), 1);
    }
}

// The stack's walk over what AddItems pushed while the cursor sat on the top.
TEST_F(QueueStackTest, StackAddItemsWhileTheCursorIsOnTopWalksTheNewItemsFirst) {
    Obj c = h().create("ObjectStack");
    Push(kObjectStack, c, Item(kObjectStack, 'a'));
    MoveFirst(c);
    std::string log;
    AddItems(c, Iterator({Item(kObjectStack, 'x'), Item(kObjectStack, 'y')}, &log));
    std::string walk;
    while (HasNext(c)) walk += NameOf(kObjectStack, GetNext(c).get());
    EXPECT_EQ(walk, "yxa");
}

// A container filled from its own walk. The stack's walk runs down below what it pushes
// and ends by itself. The queue's walk would keep reaching the items it appends, so it
// adds, once, what stood from its cursor to the back when the call began; the cursor ends
// where that walk left it (on the first item added, or run out when the walk took only
// the last item, which had no next item yet).
TEST_F(QueueStackTest, AddItemsFromItself) {
    Obj stack = h().create("ObjectStack");
    for (char name : std::string("abc")) Push(kObjectStack, stack, Item(kObjectStack, name));
    AddItems(stack, stack);
    EXPECT_EQ(Walk(kObjectStack, stack), "abccba");
    stack.reset();

    const struct {
        int advanced;  // GetNext calls before AddItems
        const char *walk;
        char next;  // PeekNext afterwards
    } cases[] = {{0, "abcabc", 'a'}, {1, "abcbc", 'b'}, {2, "abcc", '-'}, {3, "abc", '-'}};
    for (const auto &c : cases) {
        SCOPED_TRACE("cursor advanced " + std::to_string(c.advanced));
        Obj queue = h().create("ObjectQueue");
        for (char name : std::string("abc")) Push(kObjectQueue, queue, Item(kObjectQueue, name));
        for (int i = 0; i < c.advanced; ++i) GetNext(queue);
        h().failAllocationsAfter(100);  // should the walk not end, only this stops it
        AddItems(queue, queue);
        h().failAllocationsAfter(-1);
        EXPECT_EQ(NameOf(kObjectQueue, PeekNext(queue).get()), c.next);
        EXPECT_EQ(Walk(kObjectQueue, queue), c.walk);
        const std::string walk = c.walk;
        EXPECT_EQ(h().refs(Item(kObjectQueue, 'c')), 1 + std::count(walk.begin(), walk.end(), 'c'));
    }
}

// ---- References -------------------------------------------------------------------------

TEST_F(QueueStackTest, OneReferencePerStoredItemAndPerReturnedItem) {
    for (const ContainerKind *k : kAllKinds) {
        SCOPED_TRACE(k->className);
        REALobject a = Item(*k, 'a');
        Obj c = h().create(k->className);
        Push(*k, c, a);
        h().call<void>(c, k->add, a);
        EXPECT_EQ(h().refs(a), 3);
        {
            Obj front = Front(*k, c);
            EXPECT_EQ(front.get(), a);
            EXPECT_EQ(h().refs(a), 4);
        }
        if (k->iterates) {
            Obj peeked = PeekNext(c);
            Obj next = GetNext(c);
            EXPECT_EQ(h().refs(a), 5);
        }
        Pop(c);
        EXPECT_EQ(h().refs(a), 2);
    }
}

// Destruction releases every item once: a queue front to back, a stack top to bottom.
TEST_F(QueueStackTest, DestructionReleasesEveryItemInOrder) {
    for (const ContainerKind *k : kAllKinds) {
        SCOPED_TRACE(k->className);
        Obj c = h().create(k->className);
        for (char name : std::string("abca")) Push(*k, c, Item(*k, name));
        h().clearReleases();
        h().recordReleases(true);
        c.reset();
        h().recordReleases(false);
        std::string order;
        for (const Host::Release &r : h().releases()) {
            char name = NameOf(*k, static_cast<REALobject>(const_cast<void *>(r.handle)));
            if (name != '?') order += name;
        }
        EXPECT_EQ(order, k->queue ? "abca" : "acba");
        for (char name : std::string("abc")) EXPECT_EQ(h().refs(Item(*k, name)), 1);
    }
}

// ---- A node that cannot be allocated ------------------------------------------------------

TEST_F(QueueStackTest, RefusedNodeLeavesTheContainerAsItWasAndTakesNoReference) {
    for (const ContainerKind *k : kAllKinds) {
        // Empty, or holding a whole first block: either way the next push needs memory.
        for (int held : {0, kFirstBlockNodes}) {
            SCOPED_TRACE(std::string(k->className) + " holding " + std::to_string(held));
            Obj c = h().create(k->className);
            for (int i = 0; i < held; ++i) Push(*k, c, Item(*k, 'a'));
            REALobject b = Item(*k, 'b');
            const char front = held == 0 ? '-' : 'a';

            h().failAllocationsAfter(0);
            Push(*k, c, b);
            h().call<void>(c, k->add, b);
            h().failAllocationsAfter(-1);

            EXPECT_EQ(h().refs(b), 1);
            EXPECT_EQ(Size(c), held);
            EXPECT_EQ(NameOf(*k, Front(*k, c).get()), front);
            if (k->queue) {
                EXPECT_EQ(NameOf(*k, Back(*k, c).get()), front);
            }
            if (k->iterates) {
                EXPECT_EQ(HasNext(c), held != 0);
                EXPECT_EQ(NameOf(*k, PeekNext(c).get()), front);
            }
            Push(*k, c, b);  // works again once memory is back
            EXPECT_EQ(Size(c), held + 1);
        }
    }
}

// A node is taken from the container's blocks while one is spare; without one and
// without memory, the push is refused.
TEST_F(QueueStackTest, SparePushesNeedNoMemoryUntilTheBlocksAreFull) {
    for (const ContainerKind *k : kAllKinds) {
        SCOPED_TRACE(k->className);
        Obj c = h().create(k->className);
        Push(*k, c, Item(*k, 'a'));
        h().failAllocationsAfter(0);
        for (int i = 1; i < kFirstBlockNodes + 1; ++i) Push(*k, c, Item(*k, 'b'));
        EXPECT_EQ(Size(c), kFirstBlockNodes);
        Pop(c);
        Push(*k, c, Item(*k, 'c'));  // the popped node again
        EXPECT_EQ(Size(c), kFirstBlockNodes);
        // Emptied, the container gives its blocks back: the next push needs memory.
        while (Size(c) > 0) Pop(c);
        Push(*k, c, Item(*k, 'a'));
        EXPECT_EQ(Size(c), 0);
        h().failAllocationsAfter(-1);
        EXPECT_EQ(h().refs(Item(*k, 'b')), 1);
    }
}

// A refused node ends AddItems: what came before stays, the refused item's reference is
// dropped, and the iterator is asked for nothing more. The container holds all but one
// node of its first block, so the second item is the first to need memory.
TEST_F(QueueStackTest, RefusedNodeEndsAddItems) {
    for (const ContainerKind *k : {&kObjectQueue, &kObjectStack}) {
        SCOPED_TRACE(k->className);
        Obj c = h().create(k->className);
        for (int i = 1; i < kFirstBlockNodes; ++i) Push(*k, c, Item(*k, 'w'));
        std::string log;
        Obj iter = Iterator({Item(*k, 'x'), Item(*k, 'y'), Item(*k, 'z')}, &log);
        h().failAllocationsAfter(0);
        AddItems(c, iter);
        h().failAllocationsAfter(-1);
        EXPECT_EQ(log, "HGHG");
        EXPECT_EQ(Size(c), kFirstBlockNodes);
        EXPECT_EQ(Walk(*k, c), k->queue ? "wwwwwwwx" : "xwwwwwww");
        EXPECT_EQ(h().refs(Item(*k, 'y')), 2);  // the fixture's and the iterator's
        EXPECT_EQ(h().refs(Item(*k, 'z')), 2);
    }
}

}  // namespace
}  // namespace qntest
