// queuestack_bench.cpp - the queues and stacks against std::deque.
//
// Push n items into an empty container, Pop n items until it is empty, and one bare call
// (a Size read), written once over an adapter: SuiteContainer calls the class through its bound entries, PeerDeque (a
// std::deque, std::queue's and std::stack's default container, holding one reference per
// item) has the same members.
#include "bench_support.h"

#include <deque>

namespace qnbench {
namespace {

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

struct SuiteContainer {
    static constexpr const char *kName = kSuite;
    explicit SuiteContainer(const ContainerKind &kind)
        : pushEntry(H().bind<void(REALobject)>(kind.cls, kind.push)),
          popEntry(H().bind<void()>(kind.cls, "Pop()")),
          self(H().create(kind.cls)),
          sizeEntry(H().bindProperty<int32_t>(self, "Size", &sizeParam)) {}
    void push(REALobject o) { pushEntry(self, o); }
    void pop() { popEntry(self); }
    int64_t size() { return sizeEntry(self, sizeParam); }
    qnhost::Bound<void(REALobject)> pushEntry;
    qnhost::Bound<void()> popEntry;
    Obj self;
    int32_t sizeParam = 0;
    qnhost::Bound<int32_t(int32_t)> sizeEntry;  // the Size getter, found once
};

struct PeerDeque {
    static constexpr const char *kName = "std::deque";
    explicit PeerDeque(const ContainerKind &kind) : fifo(kind.fifo) {}
    PeerDeque(const PeerDeque &) = delete;
    QN_PEER_CALL ~PeerDeque() {
        for (REALobject o : items) S().unlockObject(o);
    }
    QN_PEER_CALL void push(REALobject o) {
        S().lockObject(o);
        items.push_back(o);
    }
    QN_PEER_CALL void pop() {
        if (items.empty()) return;
        if (fifo) {
            S().unlockObject(items.front());
            items.pop_front();
        } else {
            S().unlockObject(items.back());
            items.pop_back();
        }
    }
    QN_PEER_CALL int64_t size() { return static_cast<int64_t>(items.size()); }
    bool fifo;
    std::deque<REALobject, Counted<REALobject>> items;
};

template <typename A>
void QueueStackBenchmarks(const ContainerKind &kind, int64_t n) {
    const size_t un = static_cast<size_t>(n);
    const int64_t r = InstancesFor(n);
    for (bool timePush : {true, false}) {
        // Push times filling r empty containers with n items each; Pop times emptying them.
        Register(kind.cls, timePush ? "Push" : "Pop", n, A::kName, [=](benchmark::State &st) {
            const auto &objs = Objects(un);
            std::vector<std::unique_ptr<A>> containers;
            for (int64_t i = 0; i < r; ++i) containers.push_back(std::make_unique<A>(kind));
            auto fill = [&] {
                for (auto &c : containers) {
                    for (size_t i = 0; i < un; ++i) c->push(objs[i]);
                }
            };
            auto drain = [&] {
                for (auto &c : containers) {
                    for (size_t i = 0; i < un; ++i) c->pop();
                }
            };
            OpTimer timer(st);
            for (auto _ : st) {
                if (timePush) {
                    timer.Time(r * n, fill);
                    if (containers.front()->size() != n) st.SkipWithError("Size is not the number pushed");
                    drain();
                } else {
                    fill();
                    timer.Time(r * n, drain);
                    if (containers.front()->size() != 0) st.SkipWithError("Size is not 0 after popping every item");
                }
            }
        });
    }
    if (n == Sizes().front()) {
        Register(kind.cls, "Call(Size)", n, A::kName, [=](benchmark::State &st) {
            A c(kind);
            for (size_t i = 0; i < un; ++i) c.push(Objects(un)[i]);
            CallBatches(st, c, n, [](A &container) { return container.size(); });
        });
    }
}

}  // namespace

void RegisterQueueStackBenchmarks() {
    if (!Loaded("QnQueueStack")) return;
    for (const ContainerKind &kind : kKinds) {
        for (int64_t n : Sizes()) {
            QueueStackBenchmarks<SuiteContainer>(kind, n);
            QueueStackBenchmarks<PeerDeque>(kind, n);
        }
    }
}

}  // namespace qnbench
