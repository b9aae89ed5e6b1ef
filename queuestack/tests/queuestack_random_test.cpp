// Randomized runs of each class against the queue/stack model (a deque of nodes and the
// cursor's node), with the reference count of every item checked after every step.
#include "queuestack_fixture.h"
#include "tests/models/queue_stack_model.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qntest {
namespace {

constexpr int kPool = 5;  // items 'a'..'e'; -1 stands for nil

class QueueStackRandomTest : public QueueStackTest {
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

        qnmodels::QueueStackModel model(!k.queue);
        // The nodes of the container's blocks, in use or not (see kFirstBlockNodes): a push
        // needs memory only when every one is in use, and all go when the container empties.
        int64_t nodesHeld = 0;
        auto full = [&] { return static_cast<int64_t>(model.Size()) == nodesHeld; };
        auto push = [&](int item, bool memory) {
            if (full()) {
                if (!memory) return false;
                nodesHeld += NextBlockNodes(nodesHeld);
            }
            model.Push(item);
            return true;
        };
        Obj c = h().create(k.className);
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            int roll = pick(100);
            if (roll < 25) {
                int item = anyItem();
                Push(k, c, Handle(k, item));
                push(item, true);
            } else if (roll < 30) {
                int item = anyItem();
                h().call<void>(c, k.add, Handle(k, item));
                push(item, true);
            } else if (roll < 52) {
                Pop(c);
                model.Pop();
                if (model.Size() == 0) nodesHeld = 0;
            } else if (roll < 58) {
                ASSERT_EQ(IndexOf(k, Front(k, c).get()), model.Front());
            } else if (roll < 62) {
                if (k.queue) {
                    ASSERT_EQ(IndexOf(k, Back(k, c).get()), model.Back());
                }
            } else if (roll < 65) {
                // Without memory a push takes a spare node, or changes nothing.
                const int item = anyItem();
                h().failAllocationsAfter(0);
                Push(k, c, Handle(k, item));
                h().failAllocationsAfter(-1);
                push(item, false);
            } else if (!k.iterates) {
                continue;
            } else if (roll < 72) {
                MoveFirst(c);
                model.MoveFirst();
            } else if (roll < 84) {
                ASSERT_EQ(IndexOf(k, GetNext(c).get()), model.Next(true));
            } else if (roll < 90) {
                ASSERT_EQ(IndexOf(k, PeekNext(c).get()), model.Next(false));
            } else if (roll < 96) {
                ASSERT_EQ(HasNext(c), model.HasNext());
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
                    if (full() && blocks > 0) --blocks;
                    if (!push(index, memory)) break;
                }
            }

            ASSERT_EQ(Size(c), static_cast<int32_t>(model.Size()));
            for (int i = 0; i < kPool; ++i) {
                const auto held =
                    std::count_if(model.nodes.begin(), model.nodes.end(), [i](const auto &n) { return n.item == i; });
                ASSERT_EQ(h().refs(Handle(k, i)), 1 + held) << "item " << static_cast<char>('a' + i);
            }
        }
        if (k.iterates) {  // the whole order, once at the end
            std::string expected;
            for (const auto &n : model.nodes) expected += n.item < 0 ? '-' : static_cast<char>('a' + n.item);
            EXPECT_EQ(Walk(k, c), expected);
        }
        c.reset();
        for (int i = 0; i < kPool; ++i) EXPECT_EQ(h().refs(Handle(k, i)), 1);
    }
};

TEST_F(QueueStackRandomTest, ObjectQueue) {
    for (uint32_t seed : qntest::Seeds({1u, 2u, 3u})) RunSeed(kObjectQueue, seed, 4000);
}
TEST_F(QueueStackRandomTest, VariantQueue) {
    for (uint32_t seed : qntest::Seeds({4u, 5u})) RunSeed(kVariantQueue, seed, 3000);
}
TEST_F(QueueStackRandomTest, ObjectStack) {
    for (uint32_t seed : qntest::Seeds({6u, 7u, 8u})) RunSeed(kObjectStack, seed, 4000);
}
TEST_F(QueueStackRandomTest, VariantStack) {
    for (uint32_t seed : qntest::Seeds({9u, 10u})) RunSeed(kVariantStack, seed, 3000);
}

}  // namespace
}  // namespace qntest
