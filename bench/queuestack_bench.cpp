// queuestack_bench.cpp - the queues and stacks against std::deque.
//
// Push n items into an empty container, and Pop n items until it is empty; the peer is a
// std::deque (std::queue's and std::stack's default container) holding one reference per item.
#include "bench_support.h"

#include <deque>

namespace qnbench {
namespace {

constexpr const char *kPeer = "std::deque";

struct ContainerKind {
    const char *cls;
    const char *push;  // the Push declaration
    bool fifo;         // a queue pops at the front, a stack at the top
};
constexpr ContainerKind kKinds[] = {
    {"ObjectQueue", "Push(item as Object)", true},
    {"VariantQueue", "Push(item as Variant)", true},
    {"ObjectStack", "Push(item as Object)", false},
    {"VariantStack", "Push(item as Variant)", false},
};

struct PeerDeque {
    std::deque<REALobject> items;
    bool fifo = true;
    void push(REALobject o) {
        S().lockObject(o);
        items.push_back(o);
    }
    void pop() {
        if (items.empty()) return;
        if (fifo) {
            S().unlockObject(items.front());
            items.pop_front();
        } else {
            S().unlockObject(items.back());
            items.pop_back();
        }
    }
    ~PeerDeque() {
        for (REALobject o : items) S().unlockObject(o);
    }
};

void QueueStackBenchmarks(const ContainerKind &kind, int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const int64_t r = InstancesFor(n);
    const std::string cls = kind.cls, pushDecl = kind.push;
    const bool fifo = kind.fifo;
    auto pushEntry = [cls, pushDecl] { return H().bind<void(REALobject)>(cls, pushDecl); };
    auto popEntry = [cls] { return H().bind<void()>(cls, "Pop()"); };
    auto sizeOf = [](REALobject c) { return H().property<int32_t>(c, "Size"); };

    for (bool timePush : {true, false}) {
        const char *op = timePush ? "Push" : "Pop";
        // Push times filling r empty containers with n items each; Pop times emptying them.
        Register(cls, op, n, kSuite, [=](benchmark::State &st) {
            const auto push = pushEntry();
            const auto pop = popEntry();
            const auto &objs = Objects(un);
            std::vector<Obj> containers;
            for (int64_t i = 0; i < r; ++i) containers.push_back(H().create(cls));
            auto fill = [&] {
                for (auto &c : containers) {
                    for (size_t i = 0; i < un; ++i) push(c, objs[i]);
                }
            };
            auto drain = [&] {
                for (auto &c : containers) {
                    for (size_t i = 0; i < un; ++i) pop(c);
                }
            };
            OpTimer timer(st);
            for (auto _ : st) {
                if (timePush) {
                    timer.Time(r * n, fill);
                    if (sizeOf(containers.front()) != n) st.SkipWithError("Size is not the number pushed");
                    drain();
                } else {
                    fill();
                    timer.Time(r * n, drain);
                    if (sizeOf(containers.front()) != 0) st.SkipWithError("Size is not 0 after popping every item");
                }
            }
        });
        Register(cls, op, n, kPeer, [=](benchmark::State &st) {
            const auto &objs = Objects(un);
            std::vector<PeerDeque> containers(static_cast<size_t>(r));
            for (auto &c : containers) c.fifo = fifo;
            auto fill = [&] {
                for (auto &c : containers) {
                    for (size_t i = 0; i < un; ++i) c.push(objs[i]);
                }
            };
            auto drain = [&] {
                for (auto &c : containers) {
                    for (size_t i = 0; i < un; ++i) c.pop();
                }
            };
            OpTimer timer(st);
            for (auto _ : st) {
                if (timePush) {
                    timer.Time(r * n, fill);
                    drain();
                } else {
                    fill();
                    timer.Time(r * n, drain);
                }
            }
        });
    }
}

}  // namespace

void RegisterQueueStackBenchmarks() {
    if (!Loaded("QnQueueStack")) return;
    for (const ContainerKind &kind : kKinds) {
        for (int64_t n : kSizes) QueueStackBenchmarks(kind, n);
    }
}

}  // namespace qnbench
