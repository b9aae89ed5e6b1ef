// queue_stack_model.h - ObjectQueue, VariantQueue, ObjectStack and VariantStack as a deque
// of nodes and the node the cursor stands on, for the randomized tests and the fuzz target.
//
// The deque's front is the queue's front or the stack's top. The cursor names a node, not
// a position, as the classes' cursor does: a Pop that takes the cursor's node moves it to
// the next node, pushes elsewhere leave it where it is. A queue's cursor that has run out
// picks up the first node pushed into an empty queue; a stack's cursor on the top (or on an
// empty stack) moves onto each newly pushed top.
#ifndef QN_TESTS_MODELS_QUEUE_STACK_MODEL_H
#define QN_TESTS_MODELS_QUEUE_STACK_MODEL_H

#include <cstddef>
#include <cstdint>
#include <deque>

namespace qnmodels {

// Items are the caller's pool indices; -1 stands for nil, and Next/Peek/Front/Back answer
// -1 when there is nothing to give.
class QueueStackModel {
public:
    struct Node {
        uint64_t id;
        int item;
    };

    explicit QueueStackModel(bool stack) : stack_(stack) {}

    std::deque<Node> nodes;

    size_t Size() const { return nodes.size(); }
    bool Empty() const { return nodes.empty(); }

    void Push(int item) {
        const uint64_t id = nextId_++;
        if (stack_) {
            const uint64_t top = nodes.empty() ? 0 : nodes.front().id;
            nodes.push_front(Node{id, item});
            if (cursor_ == top) cursor_ = id;
        } else {
            nodes.push_back(Node{id, item});
            if (nodes.size() == 1) cursor_ = id;
        }
    }
    void Pop() {
        if (nodes.empty()) return;
        if (cursor_ == nodes.front().id) cursor_ = After(cursor_);
        nodes.pop_front();
    }
    int Front() const { return nodes.empty() ? -1 : nodes.front().item; }
    int Back() const { return nodes.empty() ? -1 : nodes.back().item; }

    bool HasNext() const { return At(cursor_) >= 0; }
    // GetNext (move) or PeekNext.
    int Next(bool move) {
        const int i = At(cursor_);
        if (i < 0) return -1;
        const int item = nodes[static_cast<size_t>(i)].item;
        if (move) cursor_ = After(cursor_);
        return item;
    }
    void MoveFirst() { cursor_ = nodes.empty() ? 0 : nodes.front().id; }
    // The nodes from the cursor's to the back: what a walk from here would hand over.
    size_t LeftToWalk() const {
        const int i = At(cursor_);
        return i < 0 ? 0 : nodes.size() - static_cast<size_t>(i);
    }

private:
    int At(uint64_t id) const {
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].id == id) return static_cast<int>(i);
        }
        return -1;
    }
    uint64_t After(uint64_t id) const {
        const int i = At(id);
        return i >= 0 && static_cast<size_t>(i) + 1 < nodes.size() ? nodes[static_cast<size_t>(i) + 1].id : 0;
    }

    bool stack_;
    uint64_t cursor_ = 0;  // 0: on no node
    uint64_t nextId_ = 1;
};

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_QUEUE_STACK_MODEL_H
