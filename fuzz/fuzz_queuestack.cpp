// ObjectStack, VariantStack, ObjectQueue and VariantQueue against the queue/stack model: a
// deque of nodes (front: the queue's oldest item, the stack's top) and the cursor's node.
// Size, and the item handed back by every read, after every step.
//
// Input: one byte picks the class, then per step an operation byte and its arguments.
// AddItems takes nil, an object without GetNext, the container itself, or an application
// iterator whose GetNext may call back into the container (Pop, Push or MoveFirst) before
// it hands its item over; the model applies those calls in the order they happen.
#include "fuzz_driven.h"
#include "tests/models/queue_stack_model.h"

#include <iterator>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "ObjectStack.Push(item as Object)",
    "ObjectStack.Top() as Object",
    "ObjectStack.Pop()",
    "ObjectStack.HasNext() as Boolean",
    "ObjectStack.GetNext() as Object",
    "ObjectStack.MoveFirst()",
    "ObjectStack.AddItems(iter as IIterator)",
    "ObjectStack.PeekNext() as Object",
    "ObjectStack.Add(item as Object)",
    "ObjectStack.property Size",
    "VariantStack.Push(item as Variant)",
    "VariantStack.Top() as Variant",
    "VariantStack.Pop()",
    "VariantStack.Add(item as Variant)",
    "VariantStack.property Size",
    "ObjectQueue.Push(item as Object)",
    "ObjectQueue.Front() as Object",
    "ObjectQueue.Pop()",
    "ObjectQueue.Back() as Object",
    "ObjectQueue.HasNext() as Boolean",
    "ObjectQueue.GetNext() as Object",
    "ObjectQueue.MoveFirst()",
    "ObjectQueue.AddItems(iter as IIterator)",
    "ObjectQueue.PeekNext() as Object",
    "ObjectQueue.Add(item as Object)",
    "ObjectQueue.property Size",
    "VariantQueue.Push(item as Variant)",
    "VariantQueue.Front() as Variant",
    "VariantQueue.Pop()",
    "VariantQueue.Back() as Variant",
    "VariantQueue.Add(item as Variant)",
    "VariantQueue.property Size",
};

constexpr int kMaxSteps = 200;
constexpr int kItems = 4;

const char *const kClasses[] = {"ObjectStack", "VariantStack", "ObjectQueue", "VariantQueue"};

// One input: the container, the pool, the model and the story so far.
struct Run {
    Run(Host &host, Reader &input, std::ostringstream &st, int k)
        : h(host), in(input), story(st), kind(k), model(k < 2) {}

    Host &h;
    Reader &in;
    std::ostringstream &story;
    const int kind;
    const bool stack = kind < 2, variants = kind % 2 == 1;
    const std::string cls = kClasses[kind];
    const std::string elem = variants ? "Variant" : "Object";
    const std::string push = "Push(item as " + elem + ")", add = "Add(item as " + elem + ")";
    const std::string front = stack ? "Top() as " + elem : "Front() as " + elem;
    const std::string back = "Back() as " + elem;
    std::vector<Obj> items;
    // Object containers also get, as pool index kItems, an item held only by the
    // container whose destructor reads Size and pushes item 0: it must find the
    // container as the Pop that dropped it leaves it.
    REALobject volatileHandle = nullptr;
    bool volatileLive = false, gone = false;
    int fired = 0;
    int32_t sizeSeen = -1;
    Obj c;
    qnmodels::QueueStackModel model;  // items are pool indices, -1 nil

    REALobject HandleOf(int i) const {
        return i < 0 ? nullptr : i == kItems ? volatileHandle : items[static_cast<size_t>(i)].get();
    }
    int IndexOf(REALobject o) const {
        for (int i = 0; i < kItems; ++i) {
            if (items[static_cast<size_t>(i)].get() == o) return i;
        }
        if (o != nullptr && o == volatileHandle) return kItems;
        return o == nullptr ? -1 : -2;
    }
    void Expect(const std::string &what, REALobject got, int expected) const {
        if (got != HandleOf(expected)) {
            Fail(cls + " " + what + " gave item " + std::to_string(IndexOf(got)) + ", expected " +
                 std::to_string(expected) + story.str());
        }
    }
};

void PushOrAdd(Run &r, bool viaPush) {
    int item = r.in.byte() % (kItems + 2) - 1;
    Obj hold;
    if (item == kItems && r.variants) item = 0;
    if (item == kItems && !r.volatileLive) {
        hold = r.h.object("Volatile")
                   .onDestroy([&r] {
                       if (r.gone) return;
                       ++r.fired;
                       r.sizeSeen = Property<int32_t>(r.h, r.c, "Size");
                       Call(r.h, r.c, r.push, r.HandleOf(0));
                       r.volatileHandle = nullptr;
                   })
                   .make();
        r.volatileHandle = hold.get();
        r.volatileLive = true;
    }
    r.story << (viaPush ? "Push " : "Add ") << item;
    Call(r.h, r.c, viaPush ? r.push : r.add, r.HandleOf(item));
    hold.reset();
    r.model.Push(item);
}
void Push(Run &r) { PushOrAdd(r, true); }
void Add(Run &r) { PushOrAdd(r, false); }

void Pop(Run &r) {
    r.story << "Pop";
    Call(r.h, r.c, "Pop()");
    r.model.Pop();
}

void Front(Run &r) {
    r.story << r.front;
    Obj got = Call<Obj>(r.h, r.c, r.front);
    r.Expect(r.front, got.get(), r.model.Front());
}

void Back(Run &r) {
    if (r.stack) return;
    r.story << r.back;
    Obj got = Call<Obj>(r.h, r.c, r.back);
    r.Expect(r.back, got.get(), r.model.Back());
}

// The cursor belongs to the object containers only.
void HasNext(Run &r) {
    if (r.variants) return;
    r.story << "HasNext";
    const bool got = Call<bool>(r.h, r.c, "HasNext() as Boolean");
    if (got != r.model.HasNext()) Fail(r.cls + " HasNext gave " + std::to_string(got) + r.story.str());
}

void Next(Run &r) {
    if (r.variants) return;
    const bool move = r.in.bit();
    r.story << (move ? "GetNext" : "PeekNext");
    Obj got = Call<Obj>(r.h, r.c, move ? "GetNext() as Object" : "PeekNext() as Object");
    r.Expect(move ? "GetNext" : "PeekNext", got.get(), r.model.Next(move));
}

void MoveFirst(Run &r) {
    if (r.variants) return;
    r.story << "MoveFirst";
    Call(r.h, r.c, "MoveFirst()");
    r.model.MoveFirst();
}

void AddItems(Run &r) {
    if (r.variants) return;
    const int mode = r.in.byte() % 4;
    const char *const modeNames[] = {"nil", "an object without GetNext", "itself", "an iterator"};
    r.story << "AddItems from " << modeNames[mode];
    if (mode == 0) {
        Call(r.h, r.c, "AddItems(iter as IIterator)", nullptr);
    } else if (mode == 1) {
        Obj half = r.h.object("HalfIterator").method("HasNext() as Boolean", [] { return true; });
        Call(r.h, r.c, "AddItems(iter as IIterator)", half);
    } else if (mode == 2) {
        if (r.model.Size() > 256) return;  // each walk over itself can double it
        // A queue takes the items from its cursor to the back once; a stack's walk runs
        // down below what it pushes and so ends by itself.
        int64_t limit = r.stack ? -1 : static_cast<int64_t>(r.model.LeftToWalk());
        Call(r.h, r.c, "AddItems(iter as IIterator)", r.c);
        while (limit != 0 && r.model.HasNext()) {
            r.model.Push(r.model.Next(true));
            if (limit > 0) --limit;
        }
    } else {
        // Up to 4 items, each with a call back into the container first.
        ScriptedIterator script(
            r.in, 4, 5, [&r] { return r.in.byte() % (kItems + 1) - 1; }, r.story);
        auto callback = [&r](int item, int what) {
            switch (what) {
                case 1:
                    if (r.volatileLive) break;  // its release would come inside this walk
                    Call(r.h, r.c, "Pop()");
                    r.model.Pop();
                    break;
                case 2:
                    Call(r.h, r.c, r.push, r.HandleOf(item));
                    r.model.Push(item);
                    break;
                case 3:
                    Call(r.h, r.c, "MoveFirst()");
                    r.model.MoveFirst();
                    break;
                case 4: {
                    Obj peek = Call<Obj>(r.h, r.c, "PeekNext() as Object");
                    r.Expect("PeekNext inside AddItems", peek.get(), r.model.Next(false));
                    break;
                }
                default:
                    break;
            }
        };
        auto handOver = [&r](int item) { return Obj::Retain(r.h, r.HandleOf(item)); };
        auto stored = [&r](int item) { r.model.Push(item); };
        Obj iter = script.Make<Obj>(r.h, "GetNext() as Object", handOver, callback, stored);
        Call(r.h, r.c, "AddItems(iter as IIterator)", iter);
        script.Finish();
    }
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {Push, Add, Pop, Front, Back, HasNext, Next, MoveFirst, AddItems};

// After every step: the volatile item released exactly when the container dropped it,
// then Size.
void CheckStep(Run &r) {
    bool stored = false;
    for (const auto &n : r.model.nodes) stored = stored || n.item == kItems;
    if (r.volatileLive && !stored) {
        if (r.fired != 1) Fail(r.cls + " did not release the popped volatile item" + r.story.str());
        if (r.sizeSeen != static_cast<int32_t>(r.model.Size())) {
            Fail(r.cls + " volatile item's destructor saw Size " + std::to_string(r.sizeSeen) + ", expected " +
                 std::to_string(r.model.Size()) + r.story.str());
        }
        r.story << " (the volatile item's destructor pushed item 0)";
        r.model.Push(0);
        r.volatileLive = false;
        r.fired = 0;
    } else if (r.fired != 0) {
        Fail(r.cls + " released the volatile item while it is stored" + r.story.str());
    }
    const int32_t gotSize = Property<int32_t>(r.h, r.c, "Size");
    if (gotSize != static_cast<int32_t>(r.model.Size())) {
        Fail(r.cls + " Size " + std::to_string(gotSize) + ", expected " + std::to_string(r.model.Size()) +
             r.story.str());
    }
}

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnQueueStack"});
    Reader in(data, size);
    std::ostringstream story;
    {
        Run r(h, in, story, in.byte() % 4);
        story << r.cls;
        for (int i = 0; i < kItems; ++i) r.items.push_back(r.variants ? h.variantInt(i) : h.object("Item").make());
        r.c = h.create(r.cls);

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const uint8_t op = in.byte();
            story << "\n step " << step << ": ";
            kOps[op % std::size(kOps)](r);
            CheckStep(r);
        }
        // Drain from the front: every item in order (the volatile item's destructor, if it
        // runs now, leaves the container alone).
        r.gone = true;
        while (!r.model.Empty()) {
            Obj got = Call<Obj>(h, r.c, r.front);
            r.Expect("final drain", got.get(), r.model.Front());
            Call(h, r.c, "Pop()");
            r.model.Pop();
        }
    }
    EndInput(h, story.str());
    return 0;
}
