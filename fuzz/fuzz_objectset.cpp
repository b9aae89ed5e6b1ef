// ObjectSet against a std::vector of members (pool indices, in list order), a std::set for
// membership, a bare cursor position and LastError. Count and LastError after every step;
// every member by position at the end.
//
// Input: per step an operation byte and its arguments. Sort's comparer answers -1/+1, or
// -2/+2 (equal), lacks Compare, is nil, or tries Add, Remove and Clear on the set it sorts
// (held off: Add refused with -1, the others do nothing). AddItems takes nil, the set itself
// (every member a duplicate), or an application iterator that may yield nil or duplicates
// and whose GetNext may first add, remove or clear.
#include "arrays/internal_sort.h"
#include "fuzz_driven.h"
#include "tests/support/store_checks.h"

#include <algorithm>
#include <set>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "ObjectSet.Add(item as Object)", "ObjectSet.Exists(item as Object) as Boolean", "ObjectSet.Remove(Index as Integer)",
    "ObjectSet.Remove(item as Object)", "ObjectSet.Sort(ascending as Boolean,comparer as IComparer)", "ObjectSet.Clear()",
    "ObjectSet.Count() as Integer", "ObjectSet.GetAt(n as Integer) as Object", "ObjectSet.HasNext() as Boolean",
    "ObjectSet.GetNext() as Object", "ObjectSet.MoveFirst()", "ObjectSet.AddItems(iter as IIterator)",
    "ObjectSet.PeekNext() as Object", "ObjectSet.Operator_Subscript(index as Integer) as Object",
    "ObjectSet.property LastError",
};

constexpr int kMaxSteps = 200;
constexpr int kItems = 8;

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnObjectSet"});
    Reader in(data, size);
    std::ostringstream story;
    story << "ObjectSet";
    {
        std::vector<Obj> items;
        for (int i = 0; i < kItems; ++i) items.push_back(h.object("Item").make());
        // Pool index kItems: a member held only by the set, whose destructor reads Count and
        // LastError and adds item 0: it must find the set as the call that dropped it leaves it.
        REALobject volatileHandle = nullptr;
        bool volatileLive = false, gone = false;
        int fired = 0;
        int32_t countSeen = -1, errorSeen = 0;
        auto handleOf = [&](int i) -> REALobject { return i < 0 ? nullptr : i == kItems ? volatileHandle : items[i].get(); };
        auto indexOf = [&](REALobject o) {
            for (int i = 0; i < kItems; ++i) {
                if (items[i].get() == o) return i;
            }
            if (o != nullptr && o == volatileHandle) return kItems;
            return o == nullptr ? -1 : -2;
        };

        Obj s = h.create("ObjectSet");
        std::vector<int> model;
        int32_t cursor = 0, lastError = 0;
        auto count = [&] { return static_cast<int32_t>(model.size()); };
        auto member = [&](int item) { return std::find(model.begin(), model.end(), item) != model.end(); };
        auto modelAdd = [&](int item) {
            if (item < 0) return;
            if (member(item)) {
                lastError = -1;
            } else {
                model.push_back(item);
                lastError = 0;
            }
        };
        auto modelRemoveAt = [&](int32_t i) {
            if (i < 0 || i >= count()) {
                lastError = -2;
                return;
            }
            model.erase(model.begin() + i);
            lastError = 0;
        };
        auto expect = [&](const char *what, REALobject got, int expected) {
            if (got != handleOf(expected)) {
                Fail(std::string("ObjectSet ") + what + " gave item " + std::to_string(indexOf(got)) + ", expected " +
                     std::to_string(expected) + story.str());
            }
        };
        auto pick = [&] { return static_cast<int>(in.byte() % (kItems + 1)) - 1; };
        auto pickVolatile = [&](Obj &hold) {
            const int item = static_cast<int>(in.byte() % (kItems + 2)) - 1;
            if (item != kItems || volatileLive) return item;
            hold = h.object("Volatile")
                       .onDestroy([&] {
                           if (gone) return;
                           ++fired;
                           countSeen = Call<int32_t>(h, s, "Count() as Integer");
                           errorSeen = Property<int32_t>(h, s, "LastError");
                           Call(h, s, "Add(item as Object)", handleOf(0));
                           volatileHandle = nullptr;
                       })
                       .make();
            volatileHandle = hold.get();
            volatileLive = true;
            return item;
        };
        auto pos = [&] { return static_cast<int32_t>(in.byte() % (count() + 4)) - 2; };

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const int op = in.byte() % 12;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0:
            case 1: {
                Obj hold;
                const int item = pickVolatile(hold);
                story << "Add " << item;
                Call(h, s, "Add(item as Object)", handleOf(item));
                hold.reset();
                modelAdd(item);
                break;
            }
            case 2: {
                const int item = pick();
                story << "Exists " << item;
                const bool got = Call<bool>(h, s, "Exists(item as Object) as Boolean", handleOf(item));
                if (got != (item >= 0 && member(item))) Fail("ObjectSet Exists gave " + std::to_string(got) + story.str());
                break;
            }
            case 3: {
                const int32_t i = pos();
                story << "Remove index " << i;
                Call(h, s, "Remove(Index as Integer)", i);
                modelRemoveAt(i);
                break;
            }
            case 4: {
                const int item = pick();
                story << "Remove item " << item;
                Call(h, s, "Remove(item as Object)", handleOf(item));
                const auto at = std::find(model.begin(), model.end(), item);
                if (item >= 0 && at != model.end()) modelRemoveAt(static_cast<int32_t>(at - model.begin()));
                else lastError = -2;
                break;
            }
            case 5: {
                const bool ascending = in.bit();
                const int mode = in.byte() % 5;
                story << "Sort " << ascending << " mode " << mode;
                auto rule = [mode](int x, int y) -> int32_t {
                    const int32_t r = x < y ? -1 : (x > y ? 1 : 0);
                    return mode == 1 ? 2 * r : r;
                };
                const int32_t before = count();
                bool calledBack = false;
                Obj comparer;
                if (mode == 2) {
                    comparer = h.object("NoCompare").method("Compare(a as Object) as Integer", [](REALobject) -> int32_t { return 0; });
                } else if (mode != 3) {
                    comparer = h.object("Comparer").method("Compare(a as Object,b as Object) as Integer",
                                                           [&, mode](REALobject x, REALobject y) -> int32_t {
                        if (mode == 4) {
                            calledBack = true;
                            Call(h, s, "Add(item as Object)", handleOf(kItems - 1));
                            Call(h, s, "Remove(Index as Integer)", 0);
                            Call(h, s, "Remove(item as Object)", x);
                            Call(h, s, "Clear()");
                            const int32_t n = Call<int32_t>(h, s, "Count() as Integer");
                            if (n != before) Fail("ObjectSet changed while sorting: Count " + std::to_string(n) + story.str());
                        }
                        return rule(indexOf(x), indexOf(y));
                    });
                }
                Call(h, s, "Sort(ascending as Boolean,comparer as IComparer)", ascending, comparer);
                if ((mode == 0 || mode == 1 || mode == 4) && count() > 1) {
                    InternalSort(model.data(), 0, count() - 1, ascending ? -1 : 1, rule);
                }
                if (calledBack) lastError = -1;
                break;
            }
            case 6:
                story << "Clear";
                Call(h, s, "Clear()");
                model.clear();
                cursor = 0;
                break;
            case 7: {
                const int32_t n = pos();
                const bool subscript = in.bit();
                story << (subscript ? "Operator_Subscript " : "GetAt ") << n;
                Obj got = Call<Obj>(h, s, subscript ? "Operator_Subscript(index as Integer) as Object" : "GetAt(n as Integer) as Object", n);
                expect("read", got.get(), n >= 0 && n < count() ? model[n] : -1);
                break;
            }
            case 8: {
                story << "HasNext";
                const bool got = Call<bool>(h, s, "HasNext() as Boolean");
                if (got != (cursor < count())) Fail("ObjectSet HasNext gave " + std::to_string(got) + story.str());
                break;
            }
            case 9: {
                const bool move = in.bit();
                story << (move ? "GetNext" : "PeekNext");
                Obj got = Call<Obj>(h, s, move ? "GetNext() as Object" : "PeekNext() as Object");
                expect(move ? "GetNext" : "PeekNext", got.get(), cursor < count() ? model[cursor] : -1);
                if (move && cursor < count()) ++cursor;
                break;
            }
            case 10:
                story << "MoveFirst";
                Call(h, s, "MoveFirst()");
                cursor = 0;
                break;
            default: {
                const int mode = in.byte() % 3;
                if (mode == 0) {
                    story << "AddItems nil";
                    Call(h, s, "AddItems(iter as IIterator)", nullptr);
                } else if (mode == 1) {
                    story << "AddItems itself";
                    Call(h, s, "AddItems(iter as IIterator)", s);
                    for (; cursor < count(); ++cursor) modelAdd(model[cursor]);
                } else {
                    const int n = in.byte() % 6;
                    std::vector<std::pair<int, int>> yields;
                    for (int i = 0; i < n; ++i) {
                        const int item = pick();
                        yields.emplace_back(item, in.byte() % 5);
                        story << " [" << item << " after callback " << yields.back().second << "]";
                    }
                    story << " AddItems from an iterator";
                    size_t next = 0;
                    int pending = -3;
                    auto flush = [&] {
                        if (pending != -3) modelAdd(pending);
                        pending = -3;
                    };
                    Obj iter = h.object("Iterator")
                                   .method("HasNext() as Boolean", [&]() -> bool {
                                       flush();
                                       return next < yields.size();
                                   })
                                   .method("GetNext() as Object", [&]() -> Obj {
                                       flush();
                                       if (next >= yields.size()) return Obj();
                                       const auto [item, what] = yields[next++];
                                       switch (what) {
                                       case 1:
                                           Call(h, s, "Add(item as Object)", handleOf((item + 3) % kItems));
                                           modelAdd((item + 3) % kItems);
                                           break;
                                       case 2:
                                           if (volatileLive) break;  // its release would come inside this walk
                                           Call(h, s, "Remove(Index as Integer)", 0);
                                           modelRemoveAt(0);
                                           break;
                                       case 3:
                                           if (volatileLive) break;
                                           Call(h, s, "Clear()");
                                           model.clear();
                                           cursor = 0;
                                           break;
                                       default: break;
                                       }
                                       pending = item;
                                       return Obj::Retain(h, handleOf(item));
                                   });
                    Call(h, s, "AddItems(iter as IIterator)", iter);
                    flush();
                }
                break;
            }
            }
            if (volatileLive && !member(kItems)) {
                if (fired != 1) Fail("ObjectSet did not release the dropped volatile member" + story.str());
                if (countSeen != count() || errorSeen != lastError) {
                    Fail("ObjectSet volatile member's destructor saw Count " + std::to_string(countSeen) + " LastError " +
                         std::to_string(errorSeen) + ", expected " + std::to_string(count()) + " " + std::to_string(lastError) +
                         story.str());
                }
                story << " (the volatile member's destructor added item 0)";
                modelAdd(0);
                volatileLive = false;
                fired = 0;
            } else if (fired != 0) {
                Fail("ObjectSet released the volatile member while it is stored" + story.str());
            }
            const int32_t got = Call<int32_t>(h, s, "Count() as Integer");
            if (got != count()) Fail("ObjectSet Count " + std::to_string(got) + ", expected " + std::to_string(count()) + story.str());
            if (auto fault = qntest::SetStoreFault(h, s); !fault.empty()) Fail(fault + story.str());
            const int32_t err = Property<int32_t>(h, s, "LastError");
            if (err != lastError) Fail("ObjectSet LastError " + std::to_string(err) + ", expected " + std::to_string(lastError) + story.str());
        }
        for (int32_t i = 0; i < count(); ++i) {
            Obj got = Call<Obj>(h, s, "GetAt(n as Integer) as Object", i);
            expect("final walk", got.get(), model[i]);
        }
        gone = true;  // a destroyed set cannot be reached from its members' destructors
    }
    EndInput(h, story.str());
    return 0;
}
