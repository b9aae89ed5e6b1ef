// ObjectSet against a std::vector of members (pool indices, in list order), a bare cursor
// position and LastError. Count and LastError after every step; every member by position
// at the end.
//
// Input: per step an operation byte and its arguments. Sort's comparer answers -1/+1, or
// -2/+2 (equal), lacks Compare, is nil, or tries Add, Remove and Clear on the set it sorts
// (held off: Add refused with -1, the others do nothing). AddItems takes nil, the set itself
// (every member a duplicate), or an application iterator that may yield nil or duplicates
// and whose GetNext may first add, remove or clear.
#include "fuzz_driven.h"
#include "tests/models/quicksort_model.h"
#include "tests/support/store_checks.h"

#include <algorithm>
#include <iterator>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "ObjectSet.Add(item as Object)",
    "ObjectSet.Exists(item as Object) as Boolean",
    "ObjectSet.Remove(Index as Integer)",
    "ObjectSet.Remove(item as Object)",
    "ObjectSet.Sort(ascending as Boolean,comparer as IComparer)",
    "ObjectSet.Clear()",
    "ObjectSet.Count() as Integer",
    "ObjectSet.GetAt(n as Integer) as Object",
    "ObjectSet.HasNext() as Boolean",
    "ObjectSet.GetNext() as Object",
    "ObjectSet.MoveFirst()",
    "ObjectSet.AddItems(iter as IIterator)",
    "ObjectSet.PeekNext() as Object",
    "ObjectSet.Operator_Subscript(index as Integer) as Object",
    "ObjectSet.property LastError",
};

constexpr int kMaxSteps = 200;
constexpr int kItems = 8;

// One input: the set, the pool, the model (members in list order, a cursor, LastError)
// and the story so far.
struct Run {
    Run(Host &host, Reader &input, std::ostringstream &st) : h(host), in(input), story(st) {}

    Host &h;
    Reader &in;
    std::ostringstream &story;
    std::vector<Obj> items;
    // Pool index kItems: a member held only by the set, whose destructor reads Count and
    // LastError and adds item 0: it must find the set as the call that dropped it leaves it.
    REALobject volatileHandle = nullptr;
    bool volatileLive = false, gone = false;
    int fired = 0;
    int32_t countSeen = -1, errorSeen = 0;
    Obj s;
    std::vector<int> model;
    int32_t cursor = 0, lastError = 0;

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
    int32_t Count() const { return static_cast<int32_t>(model.size()); }
    bool Member(int item) const { return std::find(model.begin(), model.end(), item) != model.end(); }
    int MemberAt(int32_t i) const { return i >= 0 && i < Count() ? model[static_cast<size_t>(i)] : -1; }
    void ModelAdd(int item) {
        if (item < 0) return;
        if (Member(item)) {
            lastError = -1;
        } else {
            model.push_back(item);
            lastError = 0;
        }
    }
    void ModelRemoveAt(int32_t i) {
        if (i < 0 || i >= Count()) {
            lastError = -2;
            return;
        }
        model.erase(model.begin() + i);
        lastError = 0;
    }
    void Expect(const char *what, REALobject got, int expected) const {
        if (got != HandleOf(expected)) {
            Fail(std::string("ObjectSet ") + what + " gave item " + std::to_string(IndexOf(got)) + ", expected " +
                 std::to_string(expected) + story.str());
        }
    }
    int Pick() { return static_cast<int>(in.byte() % (kItems + 1)) - 1; }
    int32_t Pos() { return static_cast<int32_t>(in.byte() % (Count() + 4)) - 2; }
    // As Pick, and also the volatile member (made here when none lives; the caller holds
    // `hold` across its call, then lets it go).
    int PickVolatile(Obj &hold) {
        const int item = static_cast<int>(in.byte() % (kItems + 2)) - 1;
        if (item != kItems || volatileLive) return item;
        hold = h.object("Volatile")
                   .onDestroy([this] {
                       if (gone) return;
                       ++fired;
                       countSeen = Call<int32_t>(h, s, "Count() as Integer");
                       errorSeen = Property<int32_t>(h, s, "LastError");
                       Call(h, s, "Add(item as Object)", HandleOf(0));
                       volatileHandle = nullptr;
                   })
                   .make();
        volatileHandle = hold.get();
        volatileLive = true;
        return item;
    }
};

void Add(Run &r) {
    Obj hold;
    const int item = r.PickVolatile(hold);
    r.story << "Add " << item;
    Call(r.h, r.s, "Add(item as Object)", r.HandleOf(item));
    hold.reset();
    r.ModelAdd(item);
}

void Exists(Run &r) {
    const int item = r.Pick();
    r.story << "Exists " << item;
    const bool got = Call<bool>(r.h, r.s, "Exists(item as Object) as Boolean", r.HandleOf(item));
    if (got != (item >= 0 && r.Member(item))) Fail("ObjectSet Exists gave " + std::to_string(got) + r.story.str());
}

void RemoveIndex(Run &r) {
    const int32_t i = r.Pos();
    r.story << "Remove index " << i;
    Call(r.h, r.s, "Remove(Index as Integer)", i);
    r.ModelRemoveAt(i);
}

void RemoveItem(Run &r) {
    const int item = r.Pick();
    r.story << "Remove item " << item;
    Call(r.h, r.s, "Remove(item as Object)", r.HandleOf(item));
    const auto at = std::find(r.model.begin(), r.model.end(), item);
    if (item >= 0 && at != r.model.end())
        r.ModelRemoveAt(static_cast<int32_t>(at - r.model.begin()));
    else
        r.lastError = -2;
}

// Pool order, nil first: mode 1 answers -2/+2 (equal), mode 2 lacks Compare, mode 3 is
// nil, mode 4 tries Add, Remove and Clear from inside (held off: Add refused with -1).
void Sort(Run &r) {
    const bool ascending = r.in.bit();
    const int mode = r.in.byte() % 5;
    r.story << "Sort " << ascending << " mode " << mode;
    auto rule = [mode](int x, int y) -> int32_t {
        const int32_t order = x < y ? -1 : (x > y ? 1 : 0);
        return mode == 1 ? 2 * order : order;
    };
    const int32_t before = r.Count();
    bool calledBack = false;
    Obj comparer;
    if (mode == 2) {
        auto none = [](REALobject) -> int32_t { return 0; };
        comparer = r.h.object("NoCompare").method("Compare(a as Object) as Integer", none);
    } else if (mode != 3) {
        auto answer = [&r, &calledBack, rule, mode, before](REALobject x, REALobject y) -> int32_t {
            if (mode == 4) {
                calledBack = true;
                Call(r.h, r.s, "Add(item as Object)", r.HandleOf(kItems - 1));
                Call(r.h, r.s, "Remove(Index as Integer)", 0);
                Call(r.h, r.s, "Remove(item as Object)", x);
                Call(r.h, r.s, "Clear()");
                const int32_t n = Call<int32_t>(r.h, r.s, "Count() as Integer");
                if (n != before) Fail("ObjectSet changed while sorting: Count " + std::to_string(n) + r.story.str());
            }
            return rule(r.IndexOf(x), r.IndexOf(y));
        };
        comparer = r.h.object("Comparer").method("Compare(a as Object,b as Object) as Integer", answer);
    }
    Call(r.h, r.s, "Sort(ascending as Boolean,comparer as IComparer)", ascending, comparer);
    if (mode == 0 || mode == 1 || mode == 4) qnmodels::QuicksortModel(r.model, ascending, rule);
    if (calledBack) r.lastError = -1;
}

void Clear(Run &r) {
    r.story << "Clear";
    Call(r.h, r.s, "Clear()");
    r.model.clear();
    r.cursor = 0;
}

void Read(Run &r) {
    const int32_t n = r.Pos();
    const bool subscript = r.in.bit();
    r.story << (subscript ? "Operator_Subscript " : "GetAt ") << n;
    const char *const decl =
        subscript ? "Operator_Subscript(index as Integer) as Object" : "GetAt(n as Integer) as Object";
    Obj got = Call<Obj>(r.h, r.s, decl, n);
    r.Expect("read", got.get(), r.MemberAt(n));
}

void HasNext(Run &r) {
    r.story << "HasNext";
    const bool got = Call<bool>(r.h, r.s, "HasNext() as Boolean");
    if (got != (r.cursor < r.Count())) Fail("ObjectSet HasNext gave " + std::to_string(got) + r.story.str());
}

void Next(Run &r) {
    const bool move = r.in.bit();
    r.story << (move ? "GetNext" : "PeekNext");
    Obj got = Call<Obj>(r.h, r.s, move ? "GetNext() as Object" : "PeekNext() as Object");
    r.Expect(move ? "GetNext" : "PeekNext", got.get(), r.MemberAt(r.cursor));
    if (move && r.cursor < r.Count()) ++r.cursor;
}

void MoveFirst(Run &r) {
    r.story << "MoveFirst";
    Call(r.h, r.s, "MoveFirst()");
    r.cursor = 0;
}

// AddItems from nil, from the set itself (every member a duplicate), or from an
// application iterator that may yield nil or duplicates and whose GetNext may first add,
// remove or clear.
void AddItems(Run &r) {
    const int mode = r.in.byte() % 3;
    if (mode == 0) {
        r.story << "AddItems nil";
        Call(r.h, r.s, "AddItems(iter as IIterator)", nullptr);
        return;
    }
    if (mode == 1) {
        r.story << "AddItems itself";
        Call(r.h, r.s, "AddItems(iter as IIterator)", r.s);
        for (; r.cursor < r.Count(); ++r.cursor) r.ModelAdd(r.model[static_cast<size_t>(r.cursor)]);
        return;
    }
    ScriptedIterator script(
        r.in, 5, 5, [&r] { return r.Pick(); }, r.story);
    r.story << " AddItems from an iterator";
    auto callback = [&r](int item, int what) {
        switch (what) {
            case 1:
                Call(r.h, r.s, "Add(item as Object)", r.HandleOf((item + 3) % kItems));
                r.ModelAdd((item + 3) % kItems);
                break;
            case 2:
                if (r.volatileLive) break;  // its release would come inside this walk
                Call(r.h, r.s, "Remove(Index as Integer)", 0);
                r.ModelRemoveAt(0);
                break;
            case 3:
                if (r.volatileLive) break;
                Call(r.h, r.s, "Clear()");
                r.model.clear();
                r.cursor = 0;
                break;
            default:
                break;
        }
    };
    auto handOver = [&r](int item) { return Obj::Retain(r.h, r.HandleOf(item)); };
    Obj iter = script.Make<Obj>(r.h, "GetNext() as Object", handOver, callback, [&r](int item) { r.ModelAdd(item); });
    Call(r.h, r.s, "AddItems(iter as IIterator)", iter);
    script.Finish();
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {Add,   Add,  Exists,  RemoveIndex, RemoveItem, Sort,
                               Clear, Read, HasNext, Next,        MoveFirst,  AddItems};

// After every step: the volatile member released exactly when the set dropped it, then
// Count and LastError.
void CheckStep(Run &r) {
    if (r.volatileLive && !r.Member(kItems)) {
        if (r.fired != 1) Fail("ObjectSet did not release the dropped volatile member" + r.story.str());
        if (r.countSeen != r.Count() || r.errorSeen != r.lastError) {
            Fail("ObjectSet volatile member's destructor saw Count " + std::to_string(r.countSeen) + " LastError " +
                 std::to_string(r.errorSeen) + ", expected " + std::to_string(r.Count()) + " " +
                 std::to_string(r.lastError) + r.story.str());
        }
        r.story << " (the volatile member's destructor added item 0)";
        r.ModelAdd(0);
        r.volatileLive = false;
        r.fired = 0;
    } else if (r.fired != 0) {
        Fail("ObjectSet released the volatile member while it is stored" + r.story.str());
    }
    const int32_t got = Call<int32_t>(r.h, r.s, "Count() as Integer");
    if (got != r.Count()) {
        Fail("ObjectSet Count " + std::to_string(got) + ", expected " + std::to_string(r.Count()) + r.story.str());
    }
    if (auto fault = qntest::SetStoreFault(r.h, r.s); !fault.empty()) Fail(fault + r.story.str());
    const int32_t err = Property<int32_t>(r.h, r.s, "LastError");
    if (err != r.lastError) {
        Fail("ObjectSet LastError " + std::to_string(err) + ", expected " + std::to_string(r.lastError) +
             r.story.str());
    }
}

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnObjectSet"});
    Reader in(data, size);
    std::ostringstream story;
    story << "ObjectSet";
    {
        Run r(h, in, story);
        for (int i = 0; i < kItems; ++i) r.items.push_back(h.object("Item").make());
        r.s = h.create("ObjectSet");

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const uint8_t op = in.byte();
            story << "\n step " << step << ": ";
            kOps[op % std::size(kOps)](r);
            CheckStep(r);
        }
        for (int32_t i = 0; i < r.Count(); ++i) {
            Obj got = Call<Obj>(h, r.s, "GetAt(n as Integer) as Object", i);
            r.Expect("final walk", got.get(), r.model[static_cast<size_t>(i)]);
        }
        r.gone = true;  // a destroyed set cannot be reached from its members' destructors
    }
    EndInput(h, story.str());
    return 0;
}
