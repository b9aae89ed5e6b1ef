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

#include <functional>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "ObjectStack.Push(item as Object)", "ObjectStack.Top() as Object", "ObjectStack.Pop()",
    "ObjectStack.HasNext() as Boolean", "ObjectStack.GetNext() as Object", "ObjectStack.MoveFirst()",
    "ObjectStack.AddItems(iter as IIterator)", "ObjectStack.PeekNext() as Object", "ObjectStack.Add(item as Object)",
    "ObjectStack.property Size",
    "VariantStack.Push(item as Variant)", "VariantStack.Top() as Variant", "VariantStack.Pop()",
    "VariantStack.Add(item as Variant)", "VariantStack.property Size",
    "ObjectQueue.Push(item as Object)", "ObjectQueue.Front() as Object", "ObjectQueue.Pop()",
    "ObjectQueue.Back() as Object", "ObjectQueue.HasNext() as Boolean", "ObjectQueue.GetNext() as Object",
    "ObjectQueue.MoveFirst()", "ObjectQueue.AddItems(iter as IIterator)", "ObjectQueue.PeekNext() as Object",
    "ObjectQueue.Add(item as Object)", "ObjectQueue.property Size",
    "VariantQueue.Push(item as Variant)", "VariantQueue.Front() as Variant", "VariantQueue.Pop()",
    "VariantQueue.Back() as Variant", "VariantQueue.Add(item as Variant)", "VariantQueue.property Size",
};

constexpr int kMaxSteps = 200;
constexpr int kItems = 4;

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnQueueStack"});
    Reader in(data, size);
    std::ostringstream story;
    {
        const int kind = in.byte() % 4;
        const bool stack = kind < 2;
        const bool variants = kind % 2 == 1;
        const char *const names[] = {"ObjectStack", "VariantStack", "ObjectQueue", "VariantQueue"};
        const std::string cls = names[kind];
        const std::string elem = variants ? "Variant" : "Object";
        story << cls;

        std::vector<Obj> items;
        for (int i = 0; i < kItems; ++i) items.push_back(variants ? h.variantInt(i) : h.object("Item").make());
        // Object containers also get, as pool index kItems, an item held only by the
        // container whose destructor reads Size and pushes item 0: it must find the
        // container as the Pop that dropped it leaves it.
        REALobject volatileHandle = nullptr;
        bool volatileLive = false, gone = false;
        int fired = 0;
        int32_t sizeSeen = -1;
        auto handleOf = [&](int i) -> REALobject { return i < 0 ? nullptr : i == kItems ? volatileHandle : items[i].get(); };
        auto indexOf = [&](REALobject o) {
            for (int i = 0; i < kItems; ++i) {
                if (items[i].get() == o) return i;
            }
            if (o != nullptr && o == volatileHandle) return kItems;
            return o == nullptr ? -1 : -2;
        };

        Obj c = h.create(cls);
        qnmodels::QueueStackModel model(stack);  // items are pool indices, -1 nil
        auto expect = [&](const char *what, REALobject got, int expected) {
            if (got != handleOf(expected)) {
                Fail(cls + " " + what + " gave item " + std::to_string(indexOf(got)) + ", expected " +
                     std::to_string(expected) + story.str());
            }
        };
        const std::string push = "Push(item as " + elem + ")", add = "Add(item as " + elem + ")";
        const std::string front = stack ? "Top() as " + elem : "Front() as " + elem;
        const std::string back = "Back() as " + elem;

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const int op = in.byte() % 9;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0:
            case 1: {
                int item = in.byte() % (kItems + 2) - 1;
                Obj hold;
                if (item == kItems && variants) item = 0;
                if (item == kItems && !volatileLive) {
                    hold = h.object("Volatile")
                               .onDestroy([&] {
                                   if (gone) return;
                                   ++fired;
                                   sizeSeen = Property<int32_t>(h, c, "Size");
                                   Call(h, c, push, handleOf(0));
                                   volatileHandle = nullptr;
                               })
                               .make();
                    volatileHandle = hold.get();
                    volatileLive = true;
                }
                story << (op == 0 ? "Push " : "Add ") << item;
                Call(h, c, op == 0 ? push : add, handleOf(item));
                hold.reset();
                model.Push(item);
                break;
            }
            case 2:
                story << "Pop";
                Call(h, c, "Pop()");
                model.Pop();
                break;
            case 3: {
                story << front;
                Obj got = Call<Obj>(h, c, front);
                expect(front.c_str(), got.get(), model.Front());
                break;
            }
            case 4: {
                if (stack) break;
                story << back;
                Obj got = Call<Obj>(h, c, back);
                expect(back.c_str(), got.get(), model.Back());
                break;
            }
            case 5: {
                if (variants) break;
                story << "HasNext";
                const bool got = Call<bool>(h, c, "HasNext() as Boolean");
                if (got != model.HasNext()) Fail(cls + " HasNext gave " + std::to_string(got) + story.str());
                break;
            }
            case 6: {
                if (variants) break;
                const bool move = in.bit();
                story << (move ? "GetNext" : "PeekNext");
                Obj got = Call<Obj>(h, c, move ? "GetNext() as Object" : "PeekNext() as Object");
                expect(move ? "GetNext" : "PeekNext", got.get(), model.Next(move));
                break;
            }
            case 7:
                if (variants) break;
                story << "MoveFirst";
                Call(h, c, "MoveFirst()");
                model.MoveFirst();
                break;
            default: {
                if (variants) break;
                const int mode = in.byte() % 4;
                const char *const modeNames[] = {"nil", "an object without GetNext", "itself", "an iterator"};
                story << "AddItems from " << modeNames[mode];
                if (mode == 0) {
                    Call(h, c, "AddItems(iter as IIterator)", nullptr);
                } else if (mode == 1) {
                    Obj half = h.object("HalfIterator").method("HasNext() as Boolean", [] { return true; });
                    Call(h, c, "AddItems(iter as IIterator)", half);
                } else if (mode == 2) {
                    if (model.Size() > 256) break;  // each walk over itself can double it
                    // A queue takes the items from its cursor to the back once; a stack's walk
                    // runs down below what it pushes and so ends by itself.
                    int64_t limit = stack ? -1 : static_cast<int64_t>(model.LeftToWalk());
                    Call(h, c, "AddItems(iter as IIterator)", c);
                    while (limit != 0 && model.HasNext()) {
                        model.Push(model.Next(true));
                        if (limit > 0) --limit;
                    }
                } else {
                    // Up to 4 items, each with a call back into the container first.
                    ScriptedIterator script(in, 4, 5, [&] { return in.byte() % (kItems + 1) - 1; }, story);
                    Obj iter = script.Make<Obj>(
                        h, "GetNext() as Object", [&](int item) { return Obj::Retain(h, handleOf(item)); },
                        [&](int item, int callback) {
                            switch (callback) {
                            case 1:
                                if (volatileLive) break;  // its release would come inside this walk
                                Call(h, c, "Pop()");
                                model.Pop();
                                break;
                            case 2:
                                Call(h, c, push, handleOf(item));
                                model.Push(item);
                                break;
                            case 3:
                                Call(h, c, "MoveFirst()");
                                model.MoveFirst();
                                break;
                            case 4: {
                                Obj peek = Call<Obj>(h, c, "PeekNext() as Object");
                                expect("PeekNext inside AddItems", peek.get(), model.Next(false));
                                break;
                            }
                            default: break;
                            }
                        },
                        [&](int item) { model.Push(item); });
                    Call(h, c, "AddItems(iter as IIterator)", iter);
                    script.Finish();
                }
                break;
            }
            }
            bool stored = false;
            for (const auto &n : model.nodes) stored = stored || n.item == kItems;
            if (volatileLive && !stored) {
                if (fired != 1) Fail(cls + " did not release the popped volatile item" + story.str());
                if (sizeSeen != static_cast<int32_t>(model.Size())) {
                    Fail(cls + " volatile item's destructor saw Size " + std::to_string(sizeSeen) + ", expected " +
                         std::to_string(model.Size()) + story.str());
                }
                story << " (the volatile item's destructor pushed item 0)";
                model.Push(0);
                volatileLive = false;
                fired = 0;
            } else if (fired != 0) {
                Fail(cls + " released the volatile item while it is stored" + story.str());
            }
            const int32_t gotSize = Property<int32_t>(h, c, "Size");
            if (gotSize != static_cast<int32_t>(model.Size())) {
                Fail(cls + " Size " + std::to_string(gotSize) + ", expected " + std::to_string(model.Size()) +
                     story.str());
            }
        }
        // Drain from the front: every item in order (the volatile item's destructor, if it
        // runs now, leaves the container alone).
        gone = true;
        while (!model.Empty()) {
            Obj got = Call<Obj>(h, c, front);
            expect("final drain", got.get(), model.Front());
            Call(h, c, "Pop()");
            model.Pop();
        }
    }
    EndInput(h, story.str());
    return 0;
}
