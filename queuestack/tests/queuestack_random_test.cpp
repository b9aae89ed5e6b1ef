// Randomized runs of each class against a std::deque model that also models the cursor,
// with the reference count of every item checked after every step.
#include "queuestack_fixture.h"

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace qntest {
namespace {

constexpr int kPool = 5;  // items 'a'..'e'; -1 stands for nil

// The container as the rules describe it. The deque's front is the queue's front or the
// stack's top; `cursor` is an index into it, -1 when the walk has run out.
struct Model {
    bool queue = true;
    std::deque<int> items;
    int cursor = -1;
    int64_t nodesHeld = 0;  // nodes of the container's blocks, in use or not

    // Whether the next push needs memory (every node held is in use).
    bool full() const { return static_cast<int64_t>(items.size()) == nodesHeld; }
    // False (nothing changes) when the push needs memory and none can be had.
    bool push(int item, bool memory = true) {
        if (full()) {
            if (!memory) return false;
            nodesHeld += NextBlockNodes(nodesHeld);
        }
        pushNode(item);
        return true;
    }
    void pushNode(int item) {
        if (queue) {
            items.push_back(item);
            if (items.size() == 1) cursor = 0;
        } else {
            // head == cursor: on the top, or both null on an empty stack.
            if (cursor == 0 || items.empty()) {
                cursor = 0;
            } else if (cursor > 0) {
                ++cursor;
            }
            items.push_front(item);
        }
    }
    void pop() {
        if (items.empty()) return;
        if (cursor == 0) {
            cursor = items.size() > 1 ? 0 : -1;
        } else if (cursor > 0) {
            --cursor;
        }
        items.pop_front();
        if (items.empty()) nodesHeld = 0;
    }
    int next() {  // the item GetNext returns; -1 for nil
        if (cursor < 0) return -1;
        int item = items[static_cast<size_t>(cursor)];
        cursor = static_cast<size_t>(cursor) + 1 < items.size() ? cursor + 1 : -1;
        return item;
    }
    int peek() const { return cursor < 0 ? -1 : items[static_cast<size_t>(cursor)]; }
    int front() const { return items.empty() ? -1 : items.front(); }
    int back() const { return items.empty() ? -1 : items.back(); }
};

class QueueStackModel : public QueueStackTest {
protected:
    int IndexOf(const ContainerKind &k, REALobject item) {
        char name = NameOf(k, item);
        return name == '-' ? -1 : name == '?' ? -2 : name - 'a';
    }
    REALobject Handle(const ContainerKind &k, int index) { return index < 0 ? nullptr : Item(k, 'a' + index); }

    void RunSeed(const ContainerKind &k, uint32_t seed, int steps) {
        SCOPED_TRACE(std::string(k.className) + " seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        auto anyItem = [&]() { return pick(kPool + 1) - 1; };

        Model model;
        model.queue = k.queue;
        Obj c = h().create(k.className);
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            int roll = pick(100);
            if (roll < 25) {
                int item = anyItem();
                Push(k, c, Handle(k, item));
                model.push(item);
            } else if (roll < 30) {
                int item = anyItem();
                h().call<void>(c, k.add, Handle(k, item));
                model.push(item);
            } else if (roll < 52) {
                Pop(c);
                model.pop();
            } else if (roll < 58) {
                ASSERT_EQ(IndexOf(k, Front(k, c).get()), model.front());
            } else if (roll < 62) {
                if (k.queue) {
                    ASSERT_EQ(IndexOf(k, Back(k, c).get()), model.back());
                }
            } else if (roll < 65) {
                // Without memory a push takes a spare node, or changes nothing.
                const int item = anyItem();
                h().failAllocationsAfter(0);
                Push(k, c, Handle(k, item));
                h().failAllocationsAfter(-1);
                model.push(item, false);
            } else if (!k.iterates) {
                continue;
            } else if (roll < 72) {
                MoveFirst(c);
                model.cursor = model.items.empty() ? -1 : 0;
            } else if (roll < 84) {
                ASSERT_EQ(IndexOf(k, GetNext(c).get()), model.next());
            } else if (roll < 90) {
                ASSERT_EQ(IndexOf(k, PeekNext(c).get()), model.peek());
            } else if (roll < 96) {
                ASSERT_EQ(HasNext(c), model.cursor >= 0);
            } else {
                std::vector<REALobject> items;
                std::vector<int> indexes;
                for (int n = pick(5); n > 0; --n) {
                    indexes.push_back(anyItem());
                    items.push_back(Handle(k, indexes.back()));
                }
                // Sometimes memory runs out part way (after 0 to 2 more blocks): only the
                // items before the first push that finds none stay.
                int64_t blocks = pick(4) == 0 ? pick(3) : -1;
                std::string log;
                {
                    Obj iter = Iterator(items, &log);
                    h().failAllocationsAfter(blocks);
                    AddItems(c, iter);
                    h().failAllocationsAfter(-1);
                }
                for (int index : indexes) {
                    const bool memory = blocks != 0;
                    if (model.full() && blocks > 0) --blocks;
                    if (!model.push(index, memory)) break;
                }
            }

            ASSERT_EQ(Size(c), static_cast<int32_t>(model.items.size()));
            for (int i = 0; i < kPool; ++i) {
                int32_t held = static_cast<int32_t>(std::count(model.items.begin(), model.items.end(), i));
                ASSERT_EQ(h().refs(Handle(k, i)), 1 + held) << "item " << static_cast<char>('a' + i);
            }
        }
        if (k.iterates) {  // the whole order, once at the end
            std::string expected;
            for (int item : model.items) expected += item < 0 ? '-' : static_cast<char>('a' + item);
            EXPECT_EQ(Walk(k, c), expected);
        }
        c.reset();
        for (int i = 0; i < kPool; ++i) EXPECT_EQ(h().refs(Handle(k, i)), 1);
    }
};

TEST_F(QueueStackModel, ObjectQueue) {
    for (uint32_t seed : qntest::Seeds({1u, 2u, 3u})) RunSeed(kObjectQueue, seed, 4000);
}
TEST_F(QueueStackModel, VariantQueue) {
    for (uint32_t seed : qntest::Seeds({4u, 5u})) RunSeed(kVariantQueue, seed, 3000);
}
TEST_F(QueueStackModel, ObjectStack) {
    for (uint32_t seed : qntest::Seeds({6u, 7u, 8u})) RunSeed(kObjectStack, seed, 4000);
}
TEST_F(QueueStackModel, VariantStack) {
    for (uint32_t seed : qntest::Seeds({9u, 10u})) RunSeed(kVariantStack, seed, 3000);
}

}  // namespace
}  // namespace qntest
