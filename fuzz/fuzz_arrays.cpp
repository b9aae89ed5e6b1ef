// ObjectArray, VariantArray and StringArray against a std::vector of pool indices and a
// bare cursor position. Count after every step; every read and the whole array at the end.
//
// Input: one byte picks the class and constructor, then per step an operation byte and its
// arguments. Positions run from -2 to Count+1. Sort's comparer answers -1/+1, or -2/+2
// (counts as equal), or lacks Compare, or is nil, or writes to the array it sorts (refused
// while the sort runs: the model stays). AddItems takes nil, the array itself, or an
// application iterator whose GetNext first appends, removes or rewinds the array.
// Strings are "", "a", "b", "ab", "ba" (nil for ""), whose host order is byte order.
#include "fuzz_driven.h"
#include "tests/models/quicksort_model.h"

#include <algorithm>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "ObjectArray.Constructor()", "ObjectArray.Constructor(growRate as Integer)", "ObjectArray.Append(item as Object)",
    "ObjectArray.Insert(Where as Integer,item as Object)", "ObjectArray.Remove(Where as Integer)",
    "ObjectArray.Remove(Where as Integer,Count as Integer)", "ObjectArray.Resize(NewCount as Integer)",
    "ObjectArray.Swap(ElementA as Integer,ElementB as Integer)", "ObjectArray.Item(n as Integer) as Object",
    "ObjectArray.Sort(ascending as Boolean,comparer as IComparer)", "ObjectArray.GetAt(n as Integer) as Object",
    "ObjectArray.SetAt(n as Integer,item as Object)", "ObjectArray.RemoveAt(Where as Integer)",
    "ObjectArray.Count() as Integer", "ObjectArray.HasNext() as Boolean", "ObjectArray.GetNext() as Object",
    "ObjectArray.MoveFirst()", "ObjectArray.AddItems(iter as IIterator)", "ObjectArray.PeekNext() as Object",
    "ObjectArray.Add(item as Object)", "ObjectArray.IndexOf(item as Object) as Integer",
    "ObjectArray.Operator_Subscript(index as Integer) as Object",
    "ObjectArray.Operator_Subscript(index as Integer,assigns value as Object)",
    "ObjectArray.Operator_Redim(newSize as Integer)",
    "VariantArray.Constructor()", "VariantArray.Constructor(growRate as Integer)",
    "VariantArray.Append(item as Variant)", "VariantArray.Insert(Where as Integer,item as Variant)",
    "VariantArray.Remove(Where as Integer)", "VariantArray.Remove(Where as Integer,Count as Integer)",
    "VariantArray.Resize(NewCount as Integer)", "VariantArray.Swap(ElementA as Integer,ElementB as Integer)",
    "VariantArray.Item(n as Integer) as Variant", "VariantArray.Sort(ascending as Boolean,comparer as IVariantComparer)",
    "VariantArray.Count() as Integer", "VariantArray.Add(item as Variant)",
    "VariantArray.IndexOf(item as Variant) as Integer", "VariantArray.Operator_Subscript(index as Integer) as Variant",
    "VariantArray.Operator_Subscript(index as Integer,assigns value as Variant)",
    "VariantArray.Operator_Redim(newSize as Integer)",
    "StringArray.Constructor()", "StringArray.Constructor(growRate as Integer)", "StringArray.Append(item as String)",
    "StringArray.Insert(where as Integer,item as String)", "StringArray.Remove(where as Integer)",
    "StringArray.Remove(where as Integer,count as Integer)", "StringArray.Resize(newCount as Integer)",
    "StringArray.Swap(elementA as Integer,elementB as Integer)", "StringArray.Item(n as Integer) as String",
    "StringArray.Sort(ascending as Boolean)", "StringArray.HasNext() as Boolean", "StringArray.GetNext() as String",
    "StringArray.MoveFirst()", "StringArray.AddItems(iter as IStringIterator)", "StringArray.Count() as Integer",
    "StringArray.PeekNext() as String", "StringArray.IndexOf(item as String) as Integer",
    "StringArray.Operator_Subscript(index as Integer) as String",
    "StringArray.Operator_Subscript(index as Integer,assigns value as String)",
    "StringArray.Operator_Redim(newSize as Integer)",
};

constexpr int kMaxSteps = 150;
constexpr int kItems = 5;
const char *const kTexts[kItems] = {"", "a", "b", "ab", "ba"};
// Values of the variant pool: 3 and 1.0 are equal to the host as 3 and 1 are.
constexpr double kValues[kItems] = {1, 2, 3, 3, 1};

struct Decls {
    std::string append, insert, remove, removeRange, resize, swap, item, sort, count, add, indexOf, subscript,
        subscriptSet, redim, addItems, getNext, peekNext;
};

Decls DeclsFor(int kind) {
    const bool lower = kind == 2;
    const std::string t = kind == 0 ? "Object" : kind == 1 ? "Variant" : "String";
    const std::string w = lower ? "where" : "Where";
    Decls d;
    d.append = "Append(item as " + t + ")";
    d.insert = "Insert(" + w + " as Integer,item as " + t + ")";
    d.remove = "Remove(" + w + " as Integer)";
    d.removeRange = "Remove(" + w + " as Integer," + (lower ? "count" : "Count") + " as Integer)";
    d.resize = lower ? "Resize(newCount as Integer)" : "Resize(NewCount as Integer)";
    d.swap = lower ? "Swap(elementA as Integer,elementB as Integer)" : "Swap(ElementA as Integer,ElementB as Integer)";
    d.item = "Item(n as Integer) as " + t;
    d.sort = kind == 0 ? "Sort(ascending as Boolean,comparer as IComparer)"
             : kind == 1 ? "Sort(ascending as Boolean,comparer as IVariantComparer)"
                         : "Sort(ascending as Boolean)";
    d.count = "Count() as Integer";
    d.add = "Add(item as " + t + ")";
    d.indexOf = "IndexOf(item as " + t + ") as Integer";
    d.subscript = "Operator_Subscript(index as Integer) as " + t;
    d.subscriptSet = "Operator_Subscript(index as Integer,assigns value as " + t + ")";
    d.redim = "Operator_Redim(newSize as Integer)";
    d.addItems = lower ? "AddItems(iter as IStringIterator)" : "AddItems(iter as IIterator)";
    d.getNext = "GetNext() as " + t;
    d.peekNext = "PeekNext() as " + t;
    return d;
}

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnObjectArray", "QnStringArray"});
    Reader in(data, size);
    std::ostringstream story;
    {
        const uint8_t first = in.byte();
        const int kind = first % 3;
        const bool strings = kind == 2, variants = kind == 1;
        const char *const names[] = {"ObjectArray", "VariantArray", "StringArray"};
        const std::string cls = names[kind];
        const Decls d = DeclsFor(kind);

        std::vector<Obj> items;
        for (int i = 0; i < kItems; ++i) {
            if (variants) items.push_back(i == 4 ? h.variantDouble(kValues[i]) : h.variantInt(static_cast<int32_t>(kValues[i])));
            else if (!strings) items.push_back(h.object("Item").make());
        }
        // ObjectArray also gets, as pool index kItems, an element held only by the array
        // whose destructor reads Count and appends item 0: it must find the array as the
        // call that dropped it leaves it.
        REALobject volatileHandle = nullptr;
        bool volatileLive = false, gone = false;
        int fired = 0;
        int32_t countSeen = -1;
        auto handleOf = [&](int i) -> REALobject { return i < 0 ? nullptr : i == kItems ? volatileHandle : items[i].get(); };
        auto indexOf = [&](REALobject o) {
            for (int i = 0; i < static_cast<int>(items.size()); ++i) {
                if (items[i].get() == o) return i;
            }
            if (o != nullptr && o == volatileHandle) return kItems;
            return o == nullptr ? -1 : -2;
        };
        // Strings travel as text; "" as nil half of the time (the byte picks).
        auto strArg = [&](int i, bool nil) {
            if (i < 0) i = 0;
            return i == 0 && nil ? Str() : h.str(kTexts[i]);
        };

        Obj a;
        const int ctor = (first / 3) % 3;
        if (ctor == 0) {
            a = h.create(cls);  // runs Constructor()
            Note(cls + ".Constructor()");
        } else {
            const int32_t rate = ctor == 1 ? 1 + first / 9 % 4 : -static_cast<int32_t>(first / 9 % 3);
            story << " growRate " << rate;
            a = Create(h, cls, "Constructor(growRate as Integer)", rate);
        }
        story.str(cls + story.str());

        std::vector<int> model;  // pool indices; -1 nil (strings: 0 stands for nil too)
        int32_t cursor = 0;
        auto count = [&] { return static_cast<int32_t>(model.size()); };
        auto inside = [&](int32_t i) { return i >= 0 && i < count(); };
        auto norm = [&](int i) { return strings && i < 0 ? 0 : i; };

        auto readItem = [&](const char *what, int expected, auto &&call) {
            expected = norm(expected);
            if (strings) {
                Str got = call.template operator()<Str>();
                if (got.text() != kTexts[expected]) {
                    Fail(cls + " " + what + " gave \"" + got.text() + "\", expected \"" + kTexts[expected] + "\"" + story.str());
                }
            } else {
                Obj got = call.template operator()<Obj>();
                if (got.get() != handleOf(expected)) {
                    Fail(cls + " " + what + " gave item " + std::to_string(indexOf(got.get())) + ", expected " +
                         std::to_string(expected) + story.str());
                }
            }
        };
        // Calls `decl` with a pool item as its last argument, as the class takes it.
        auto withItem = [&](const std::string &decl, int item, bool nil, auto... leading) {
            if (strings) Call(h, a, decl, leading..., strArg(item, nil));
            else Call(h, a, decl, leading..., handleOf(item));
        };
        auto appendModel = [&](int item) { model.push_back(norm(item)); };

        auto pos = [&] { return static_cast<int32_t>(in.byte() % (count() + 4)) - 2; };
        auto pick = [&] { return static_cast<int>(in.byte() % (kItems + 1)) - 1; };
        // As pick, and for ObjectArray also the volatile element (made here when none lives;
        // the caller holds `hold` across its call, then lets it go).
        auto pickVolatile = [&](Obj &hold) {
            if (strings || variants) return pick();
            const int item = static_cast<int>(in.byte() % (kItems + 2)) - 1;
            if (item != kItems || volatileLive) return item;
            hold = h.object("Volatile")
                       .onDestroy([&] {
                           if (gone) return;
                           ++fired;
                           countSeen = Call<int32_t>(h, a, d.count);
                           Call(h, a, d.append, handleOf(0));
                           volatileHandle = nullptr;
                       })
                       .make();
            volatileHandle = hold.get();
            volatileLive = true;
            return item;
        };

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const int op = in.byte() % 12;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0: {
                Obj hold;
                const int item = pickVolatile(hold);
                const bool viaAdd = in.bit();
                story << (viaAdd ? "Add " : "Append ") << item;
                if (viaAdd && strings) {  // StringArray has no Add: the byte goes to Append
                    withItem(d.append, item, true);
                } else {
                    withItem(viaAdd ? d.add : d.append, item, false);
                }
                hold.reset();
                appendModel(item);
                break;
            }
            case 1: {
                const int32_t where = pos();
                Obj hold;
                const int item = pickVolatile(hold);
                story << "Insert " << item << " at " << where;
                withItem(d.insert, item, in.bit(), where);
                hold.reset();
                if (where >= count()) appendModel(item);
                else if (where >= 0) model.insert(model.begin() + where, norm(item));
                break;
            }
            case 2: {
                const int32_t where = pos();
                const bool removeAt = !strings && !variants && in.bit();
                story << (removeAt ? "RemoveAt " : "Remove ") << where;
                Call(h, a, removeAt ? std::string("RemoveAt(Where as Integer)") : d.remove, where);
                if (inside(where)) model.erase(model.begin() + where);
                break;
            }
            case 3: {
                const int32_t where = pos();
                const int32_t counts[] = {-1, 0, 1, 2, 3, INT32_MAX};
                const int32_t n = counts[in.byte() % 6];
                story << "Remove " << where << " count " << n;
                Call(h, a, d.removeRange, where, n);
                if (n > 0 && inside(where)) model.erase(model.begin() + where, model.begin() + std::min<int64_t>(count(), int64_t{where} + n));
                break;
            }
            case 4: {
                const int32_t n = static_cast<int32_t>(in.byte() % (count() + 6)) - 1;
                const bool redim = in.bit();
                story << (redim ? "Operator_Redim " : "Resize ") << n;
                Call(h, a, redim ? d.redim : d.resize, n);
                if (n >= 0) model.resize(n, norm(-1));
                break;
            }
            case 5: {
                const int32_t x = pos(), y = pos();
                story << "Swap " << x << " " << y;
                Call(h, a, d.swap, x, y);
                if (inside(x) && inside(y)) std::swap(model[x], model[y]);
                break;
            }
            case 6: {
                const int32_t n = pos();
                const int how = in.byte() % 3;
                const std::string decl = how == 0 ? d.item : how == 1 ? d.subscript : (strings || variants ? d.item : std::string("GetAt(n as Integer) as Object"));
                story << "read " << decl << " " << n;
                readItem(decl.c_str(), inside(n) ? model[n] : -1, [&]<typename R>() { return Call<R>(h, a, decl, n); });
                break;
            }
            case 7: {
                const int32_t n = pos();
                Obj hold;
                const int item = pickVolatile(hold);
                const int how = in.byte() % 3;
                story << "write " << item << " at " << n << " by " << how;
                if (how == 2 && !strings && !variants) {
                    Call(h, a, "SetAt(n as Integer,item as Object)", n, handleOf(item));
                } else {
                    const std::string &decl = how == 1 ? d.subscriptSet : d.item;
                    if (how == 1) {
                        if (strings) Call(h, a, decl, n, strArg(item, in.bit()));
                        else Call(h, a, decl, n, handleOf(item));
                    } else {
                        if (strings) Assign(h, a, decl, n, strArg(item, in.bit()));
                        else Assign(h, a, decl, n, handleOf(item));
                    }
                }
                hold.reset();
                if (inside(n)) model[n] = norm(item);
                break;
            }
            case 8: {
                const bool ascending = in.bit();
                const int mode = in.byte() % 5;
                story << "Sort " << ascending << " mode " << mode;
                if (strings) {
                    Call(h, a, d.sort, ascending);
                    auto rule = [](int x, int y) {
                        const int c = std::string(kTexts[x]).compare(kTexts[y]);
                        return c < 0 ? -1 : (c > 0 ? 1 : 0);
                    };
                    qnmodels::QuicksortModel(model, ascending, rule);
                    break;
                }
                // Pool order, nil first; mode 1 answers -2/+2 (equal); mode 4 also tries to
                // change the array and checks Count from inside.
                auto rule = [mode](int x, int y) -> int32_t {
                    const int32_t r = x < y ? -1 : (x > y ? 1 : 0);
                    return mode == 1 ? 2 * r : r;
                };
                const std::string compare = variants ? "Compare(a as Variant,b as Variant) as Integer"
                                                     : "Compare(a as Object,b as Object) as Integer";
                const size_t before = model.size();
                Obj comparer;
                if (mode == 2) {
                    comparer = h.object("NoCompare").method("Compare(a as Object) as Integer", [](REALobject) -> int32_t { return 0; });
                } else if (mode != 3) {
                    comparer = h.object("Comparer").method(compare, [&, mode](REALobject x, REALobject y) -> int32_t {
                        if (mode == 4) {
                            withItem(d.append, 0, false);
                            Call(h, a, d.remove, 0);
                            Call(h, a, d.resize, 0);
                            const int32_t n = Call<int32_t>(h, a, d.count);
                            if (n != static_cast<int32_t>(before)) Fail(cls + " changed while sorting: Count " + std::to_string(n) + story.str());
                        }
                        return rule(indexOf(x), indexOf(y));
                    });
                }
                Call(h, a, d.sort, ascending, comparer);
                if (mode == 0 || mode == 1 || mode == 4) qnmodels::QuicksortModel(model, ascending, rule);
                break;
            }
            case 9: {
                const int item = pick();
                story << "IndexOf " << item;
                int32_t expected = -1;
                for (int32_t i = 0; i < count() && expected < 0; ++i) {
                    if (strings) expected = model[i] == norm(item) ? i : -1;
                    else if (variants) expected = item >= 0 && model[i] >= 0 && kValues[model[i]] == kValues[item] ? i
                                                  : (item < 0 && model[i] < 0 ? i : -1);
                    else expected = model[i] == item ? i : -1;
                }
                int32_t got;
                if (strings) got = Call<int32_t>(h, a, d.indexOf, strArg(item, in.bit()));
                else got = Call<int32_t>(h, a, d.indexOf, handleOf(item));
                if (variants && item < 0) break;  // how the host compares nil is its own affair
                if (got != expected) Fail(cls + " IndexOf gave " + std::to_string(got) + ", expected " + std::to_string(expected) + story.str());
                break;
            }
            case 10: {
                if (variants) break;
                const int how = in.byte() % 4;
                if (how == 0) {
                    story << "HasNext";
                    const bool got = Call<bool>(h, a, "HasNext() as Boolean");
                    if (got != (cursor < count())) Fail(cls + " HasNext gave " + std::to_string(got) + story.str());
                } else if (how == 3) {
                    story << "MoveFirst";
                    Call(h, a, "MoveFirst()");
                    cursor = 0;
                } else {
                    const bool move = how == 1;
                    const std::string &decl = move ? d.getNext : d.peekNext;
                    story << decl;
                    readItem(decl.c_str(), inside(cursor) ? model[cursor] : -1, [&]<typename R>() { return Call<R>(h, a, decl); });
                    if (move && cursor < count()) ++cursor;
                }
                break;
            }
            default: {
                if (variants) break;
                const int mode = in.byte() % 3;
                if (mode == 0) {
                    story << "AddItems nil";
                    Call(h, a, d.addItems, nullptr);
                } else if (mode == 1) {
                    if (count() > 256) break;  // each walk over itself can double the array
                    story << "AddItems itself";
                    Call(h, a, d.addItems, a);
                    const int32_t end = count();
                    for (; cursor < end; ++cursor) model.push_back(model[cursor]);
                } else {
                    ScriptedIterator script(in, 4, 4, pick, story);
                    story << " AddItems from an iterator";
                    auto callback = [&](int item, int what) {
                        switch (what) {
                        case 1: withItem(d.append, item, false); appendModel(item); break;
                        case 2:
                            if (volatileLive) break;  // its release would come inside this walk
                            Call(h, a, d.remove, 0);
                            if (count() > 0) model.erase(model.begin());
                            break;
                        case 3: Call(h, a, "MoveFirst()"); cursor = 0; break;
                        default: break;
                        }
                    };
                    auto asString = [&](int item) { return strArg(norm(item), true); };
                    auto asObject = [&](int item) { return Obj::Retain(h, handleOf(item)); };
                    Obj iter = strings ? script.Make<Str>(h, "GetNext() as String", asString, callback, appendModel)
                                       : script.Make<Obj>(h, "GetNext() as Object", asObject, callback, appendModel);
                    Call(h, a, d.addItems, iter);
                    script.Finish();
                }
                break;
            }
            }
            if (volatileLive && std::find(model.begin(), model.end(), kItems) == model.end()) {
                if (fired != 1) Fail(cls + " did not release the dropped volatile element" + story.str());
                if (countSeen != count()) {
                    Fail(cls + " volatile element's destructor saw Count " + std::to_string(countSeen) + ", expected " +
                         std::to_string(count()) + story.str());
                }
                story << " (the volatile element's destructor appended item 0)";
                model.push_back(0);
                volatileLive = false;
                fired = 0;
            } else if (fired != 0) {
                Fail(cls + " released the volatile element while it is stored" + story.str());
            }
            const int32_t got = Call<int32_t>(h, a, d.count);
            if (got != count()) Fail(cls + " Count " + std::to_string(got) + ", expected " + std::to_string(count()) + story.str());
        }
        for (int32_t i = 0; i < count(); ++i) {
            readItem("final walk", model[i], [&]<typename R>() { return Call<R>(h, a, d.item, i); });
        }
        gone = true;  // a destroyed array cannot be reached from its elements' destructors
    }
    EndInput(h, story.str());
    return 0;
}
