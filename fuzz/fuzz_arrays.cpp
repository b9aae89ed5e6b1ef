// ObjectArray, VariantArray and StringArray against the shared array model: pool indices
// and a bare cursor position. Count after every step; every read and the whole array at the end.
//
// Input: one byte picks the class and constructor, then per step an operation byte and its
// arguments. Positions run from -2 to Count+1. Sort's comparer answers -1/+1, or -2/+2
// (counts as equal), or lacks Compare, or is nil, or writes to the array it sorts (refused
// while the sort runs: the model stays). AddItems takes nil, the array itself, or an
// application iterator whose GetNext first appends, removes or rewinds the array.
// Strings are "", "a", "b", "ab", "ba" (nil for ""), whose host order is byte order.
#include "fuzz_driven.h"
#include "tests/models/array_model.h"

#include <algorithm>
#include <iterator>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "ObjectArray.Constructor()",
    "ObjectArray.Constructor(growRate as Integer)",
    "ObjectArray.Append(item as Object)",
    "ObjectArray.Insert(Where as Integer,item as Object)",
    "ObjectArray.Remove(Where as Integer)",
    "ObjectArray.Remove(Where as Integer,Count as Integer)",
    "ObjectArray.Resize(NewCount as Integer)",
    "ObjectArray.Swap(ElementA as Integer,ElementB as Integer)",
    "ObjectArray.Item(n as Integer) as Object",
    "ObjectArray.Sort(ascending as Boolean,comparer as IComparer)",
    "ObjectArray.GetAt(n as Integer) as Object",
    "ObjectArray.SetAt(n as Integer,item as Object)",
    "ObjectArray.RemoveAt(Where as Integer)",
    "ObjectArray.Count() as Integer",
    "ObjectArray.HasNext() as Boolean",
    "ObjectArray.GetNext() as Object",
    "ObjectArray.MoveFirst()",
    "ObjectArray.AddItems(iter as IIterator)",
    "ObjectArray.PeekNext() as Object",
    "ObjectArray.Add(item as Object)",
    "ObjectArray.IndexOf(item as Object) as Integer",
    "ObjectArray.Operator_Subscript(index as Integer) as Object",
    "ObjectArray.Operator_Subscript(index as Integer,assigns value as Object)",
    "ObjectArray.Operator_Redim(newSize as Integer)",
    "VariantArray.Constructor()",
    "VariantArray.Constructor(growRate as Integer)",
    "VariantArray.Append(item as Variant)",
    "VariantArray.Insert(Where as Integer,item as Variant)",
    "VariantArray.Remove(Where as Integer)",
    "VariantArray.Remove(Where as Integer,Count as Integer)",
    "VariantArray.Resize(NewCount as Integer)",
    "VariantArray.Swap(ElementA as Integer,ElementB as Integer)",
    "VariantArray.Item(n as Integer) as Variant",
    "VariantArray.Sort(ascending as Boolean,comparer as IVariantComparer)",
    "VariantArray.Count() as Integer",
    "VariantArray.Add(item as Variant)",
    "VariantArray.IndexOf(item as Variant) as Integer",
    "VariantArray.Operator_Subscript(index as Integer) as Variant",
    "VariantArray.Operator_Subscript(index as Integer,assigns value as Variant)",
    "VariantArray.Operator_Redim(newSize as Integer)",
    "StringArray.Constructor()",
    "StringArray.Constructor(growRate as Integer)",
    "StringArray.Append(item as String)",
    "StringArray.Insert(where as Integer,item as String)",
    "StringArray.Remove(where as Integer)",
    "StringArray.Remove(where as Integer,count as Integer)",
    "StringArray.Resize(newCount as Integer)",
    "StringArray.Swap(elementA as Integer,elementB as Integer)",
    "StringArray.Item(n as Integer) as String",
    "StringArray.Sort(ascending as Boolean)",
    "StringArray.HasNext() as Boolean",
    "StringArray.GetNext() as String",
    "StringArray.MoveFirst()",
    "StringArray.AddItems(iter as IStringIterator)",
    "StringArray.Count() as Integer",
    "StringArray.PeekNext() as String",
    "StringArray.IndexOf(item as String) as Integer",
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
    d.sort = kind == 0   ? "Sort(ascending as Boolean,comparer as IComparer)"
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

// One input: the class and its instance, the pool, the model and the story so far.
struct Run {
    Run(Host &host, Reader &input, std::ostringstream &s, int k)
        : h(host), in(input), story(s), kind(k), d(DeclsFor(k)) {}

    Host &h;
    Reader &in;
    std::ostringstream &story;
    const int kind;  // 0 ObjectArray, 1 VariantArray, 2 StringArray
    const bool strings = kind == 2, variants = kind == 1;
    const std::string cls = kind == 0 ? "ObjectArray" : kind == 1 ? "VariantArray" : "StringArray";
    const Decls d;
    std::vector<Obj> items;
    // ObjectArray also gets, as pool index kItems, an element held only by the array
    // whose destructor reads Count and appends item 0: it must find the array as the
    // call that dropped it leaves it.
    REALobject volatileHandle = nullptr;
    bool volatileLive = false, gone = false;
    int fired = 0;
    int32_t countSeen = -1;
    Obj a;
    qnmodels::ArrayModel model{strings ? 0 : -1};  // pool indices; -1 nil (strings: 0 stands for nil too)

    REALobject HandleOf(int i) const {
        return i < 0 ? nullptr : i == kItems ? volatileHandle : items[static_cast<size_t>(i)].get();
    }
    int IndexOf(REALobject o) const {
        for (int i = 0; i < static_cast<int>(items.size()); ++i) {
            if (items[static_cast<size_t>(i)].get() == o) return i;
        }
        if (o != nullptr && o == volatileHandle) return kItems;
        return o == nullptr ? -1 : -2;
    }
    // Strings travel as text; "" as nil half of the time (the byte picks).
    Str StrArg(int i, bool nil) const {
        if (i < 0) i = 0;
        return i == 0 && nil ? Str() : h.str(kTexts[i]);
    }
    int32_t Count() const { return model.Count(); }
    int Norm(int i) const { return strings && i < 0 ? 0 : i; }
    void AppendModel(int item) { model.Append(Norm(item)); }
    int32_t Pos() { return static_cast<int32_t>(in.byte() % (Count() + 4)) - 2; }
    int Pick() { return static_cast<int>(in.byte() % (kItems + 1)) - 1; }

    // Reads an element through `call` (a callable templated on its result) and checks it.
    template <typename Fn>
    void ReadItem(const std::string &what, int expected, Fn &&call) {
        expected = Norm(expected);
        if (strings) {
            Str got = call.template operator()<Str>();
            if (got.text() != kTexts[expected]) {
                Fail(cls + " " + what + " gave \"" + got.text() + "\", expected \"" + kTexts[expected] + "\"" +
                     story.str());
            }
        } else {
            Obj got = call.template operator()<Obj>();
            if (got.get() != HandleOf(expected)) {
                Fail(cls + " " + what + " gave item " + std::to_string(IndexOf(got.get())) + ", expected " +
                     std::to_string(expected) + story.str());
            }
        }
    }
    // Calls `decl` with a pool item as its last argument, as the class takes it.
    template <typename... A>
    void WithItem(const std::string &decl, int item, bool nil, A... leading) {
        if (strings)
            Call(h, a, decl, leading..., StrArg(item, nil));
        else
            Call(h, a, decl, leading..., HandleOf(item));
    }
    // As Pick, and for ObjectArray also the volatile element (made here when none lives;
    // the caller holds `hold` across its call, then lets it go).
    int PickVolatile(Obj &hold) {
        if (strings || variants) return Pick();
        const int item = static_cast<int>(in.byte() % (kItems + 2)) - 1;
        if (item != kItems || volatileLive) return item;
        hold = h.object("Volatile")
                   .onDestroy([this] {
                       if (gone) return;
                       ++fired;
                       countSeen = Call<int32_t>(h, a, d.count);
                       Call(h, a, d.append, HandleOf(0));
                       volatileHandle = nullptr;
                   })
                   .make();
        volatileHandle = hold.get();
        volatileLive = true;
        return item;
    }
};

void Append(Run &r) {
    Obj hold;
    const int item = r.PickVolatile(hold);
    const bool viaAdd = r.in.bit();
    r.story << (viaAdd ? "Add " : "Append ") << item;
    if (viaAdd && r.strings) {  // StringArray has no Add: the byte goes to Append
        r.WithItem(r.d.append, item, true);
    } else {
        r.WithItem(viaAdd ? r.d.add : r.d.append, item, false);
    }
    hold.reset();
    r.AppendModel(item);
}

void Insert(Run &r) {
    const int32_t where = r.Pos();
    Obj hold;
    const int item = r.PickVolatile(hold);
    r.story << "Insert " << item << " at " << where;
    r.WithItem(r.d.insert, item, r.in.bit(), where);
    hold.reset();
    r.model.Insert(where, r.Norm(item));
}

void Remove(Run &r) {
    const int32_t where = r.Pos();
    const bool removeAt = !r.strings && !r.variants && r.in.bit();
    r.story << (removeAt ? "RemoveAt " : "Remove ") << where;
    Call(r.h, r.a, removeAt ? std::string("RemoveAt(Where as Integer)") : r.d.remove, where);
    r.model.Remove(where);
}

void RemoveRange(Run &r) {
    const int32_t where = r.Pos();
    const int32_t counts[] = {-1, 0, 1, 2, 3, INT32_MAX};
    const int32_t n = counts[r.in.byte() % 6];
    r.story << "Remove " << where << " count " << n;
    Call(r.h, r.a, r.d.removeRange, where, n);
    r.model.Remove(where, n);
}

void Resize(Run &r) {
    const int32_t n = static_cast<int32_t>(r.in.byte() % (r.Count() + 6)) - 1;
    const bool redim = r.in.bit();
    r.story << (redim ? "Operator_Redim " : "Resize ") << n;
    Call(r.h, r.a, redim ? r.d.redim : r.d.resize, n);
    r.model.Resize(n);
}

void Swap(Run &r) {
    const int32_t x = r.Pos(), y = r.Pos();
    r.story << "Swap " << x << " " << y;
    Call(r.h, r.a, r.d.swap, x, y);
    r.model.Swap(x, y);
}

void Read(Run &r) {
    const int32_t n = r.Pos();
    const int how = r.in.byte() % 3;
    const std::string getAt = r.strings || r.variants ? r.d.item : std::string("GetAt(n as Integer) as Object");
    const std::string decl = how == 0 ? r.d.item : how == 1 ? r.d.subscript : getAt;
    r.story << "read " << decl << " " << n;
    r.ReadItem(decl, r.model.At(n), [&]<typename R>() { return Call<R>(r.h, r.a, decl, n); });
}

void Write(Run &r) {
    const int32_t n = r.Pos();
    Obj hold;
    const int item = r.PickVolatile(hold);
    const int how = r.in.byte() % 3;
    r.story << "write " << item << " at " << n << " by " << how;
    if (how == 2 && !r.strings && !r.variants) {
        Call(r.h, r.a, "SetAt(n as Integer,item as Object)", n, r.HandleOf(item));
    } else if (how == 1) {
        if (r.strings)
            Call(r.h, r.a, r.d.subscriptSet, n, r.StrArg(item, r.in.bit()));
        else
            Call(r.h, r.a, r.d.subscriptSet, n, r.HandleOf(item));
    } else {
        if (r.strings)
            Assign(r.h, r.a, r.d.item, n, r.StrArg(item, r.in.bit()));
        else
            Assign(r.h, r.a, r.d.item, n, r.HandleOf(item));
    }
    hold.reset();
    r.model.Set(n, r.Norm(item));
}

// Strings sort in byte order. The others by pool order, nil first: mode 1 answers -2/+2
// (equal), mode 2 lacks Compare, mode 3 is nil, mode 4 also tries to change the array
// and checks Count from inside (refused while the sort runs: the model stays).
void Sort(Run &r) {
    const bool ascending = r.in.bit();
    const int mode = r.in.byte() % 5;
    r.story << "Sort " << ascending << " mode " << mode;
    if (r.strings) {
        Call(r.h, r.a, r.d.sort, ascending);
        r.model.Sort(ascending, [](int x, int y) {
            const int c = std::string(kTexts[x]).compare(kTexts[y]);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        });
        return;
    }
    auto rule = [mode](int x, int y) -> int32_t {
        const int32_t order = x < y ? -1 : (x > y ? 1 : 0);
        return mode == 1 ? 2 * order : order;
    };
    const std::string compare =
        r.variants ? "Compare(a as Variant,b as Variant) as Integer" : "Compare(a as Object,b as Object) as Integer";
    const int32_t before = r.Count();
    Obj comparer;
    if (mode == 2) {
        auto none = [](REALobject) -> int32_t { return 0; };
        comparer = r.h.object("NoCompare").method("Compare(a as Object) as Integer", none);
    } else if (mode != 3) {
        auto answer = [&r, rule, mode, before](REALobject x, REALobject y) -> int32_t {
            if (mode == 4) {
                r.WithItem(r.d.append, 0, false);
                Call(r.h, r.a, r.d.remove, 0);
                Call(r.h, r.a, r.d.resize, 0);
                const int32_t n = Call<int32_t>(r.h, r.a, r.d.count);
                if (n != before) Fail(r.cls + " changed while sorting: Count " + std::to_string(n) + r.story.str());
            }
            return rule(r.IndexOf(x), r.IndexOf(y));
        };
        comparer = r.h.object("Comparer").method(compare, answer);
    }
    Call(r.h, r.a, r.d.sort, ascending, comparer);
    if (mode == 0 || mode == 1 || mode == 4) r.model.Sort(ascending, rule);
}

void IndexOf(Run &r) {
    const int item = r.Pick();
    r.story << "IndexOf " << item;
    const int32_t expected = r.model.IndexOf([&r, item](int m) {
        if (r.strings) return m == r.Norm(item);
        if (r.variants) return item >= 0 && m >= 0 ? kValues[m] == kValues[item] : item < 0 && m < 0;
        return m == item;
    });
    int32_t got;
    if (r.strings)
        got = Call<int32_t>(r.h, r.a, r.d.indexOf, r.StrArg(item, r.in.bit()));
    else
        got = Call<int32_t>(r.h, r.a, r.d.indexOf, r.HandleOf(item));
    if (r.variants && item < 0) return;  // how the host compares nil is its own affair
    if (got != expected) {
        Fail(r.cls + " IndexOf gave " + std::to_string(got) + ", expected " + std::to_string(expected) + r.story.str());
    }
}

// The array's own cursor (VariantArray has none).
void Walk(Run &r) {
    if (r.variants) return;
    const int how = r.in.byte() % 4;
    if (how == 0) {
        r.story << "HasNext";
        const bool got = Call<bool>(r.h, r.a, "HasNext() as Boolean");
        if (got != r.model.HasNext()) Fail(r.cls + " HasNext gave " + std::to_string(got) + r.story.str());
    } else if (how == 3) {
        r.story << "MoveFirst";
        Call(r.h, r.a, "MoveFirst()");
        r.model.MoveFirst();
    } else {
        const bool move = how == 1;
        const std::string &decl = move ? r.d.getNext : r.d.peekNext;
        r.story << decl;
        r.ReadItem(decl, r.model.Next(move), [&]<typename R>() { return Call<R>(r.h, r.a, decl); });
    }
}

// AddItems from nil, from the array itself, or from an application iterator whose
// GetNext first appends, removes or rewinds the array.
void AddItems(Run &r) {
    if (r.variants) return;
    const int mode = r.in.byte() % 3;
    if (mode == 0) {
        r.story << "AddItems nil";
        Call(r.h, r.a, r.d.addItems, nullptr);
    } else if (mode == 1) {
        if (r.Count() > 256) return;  // each walk over itself can double the array
        r.story << "AddItems itself";
        Call(r.h, r.a, r.d.addItems, r.a);
        r.model.AddItemsFromItself();
    } else {
        ScriptedIterator script(
            r.in, 4, 4, [&r] { return r.Pick(); }, r.story);
        r.story << " AddItems from an iterator";
        auto callback = [&r](int item, int what) {
            switch (what) {
                case 1:
                    r.WithItem(r.d.append, item, false);
                    r.AppendModel(item);
                    break;
                case 2:
                    if (r.volatileLive) break;  // its release would come inside this walk
                    Call(r.h, r.a, r.d.remove, 0);
                    r.model.Remove(0);
                    break;
                case 3:
                    Call(r.h, r.a, "MoveFirst()");
                    r.model.MoveFirst();
                    break;
                default:
                    break;
            }
        };
        auto stored = [&r](int item) { r.AppendModel(item); };
        auto asString = [&r](int item) { return r.StrArg(r.Norm(item), true); };
        auto asObject = [&r](int item) { return Obj::Retain(r.h, r.HandleOf(item)); };
        Obj iter = r.strings ? script.Make<Str>(r.h, "GetNext() as String", asString, callback, stored)
                             : script.Make<Obj>(r.h, "GetNext() as Object", asObject, callback, stored);
        Call(r.h, r.a, r.d.addItems, iter);
        script.Finish();
    }
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {Append, Insert, Remove, RemoveRange, Resize, Swap,
                               Read,   Write,  Sort,   IndexOf,     Walk,   AddItems};

// After every step: the volatile element released exactly when the array dropped it, and
// Count.
void CheckStep(Run &r) {
    if (r.volatileLive && r.model.IndexOf([](int m) { return m == kItems; }) < 0) {
        if (r.fired != 1) Fail(r.cls + " did not release the dropped volatile element" + r.story.str());
        if (r.countSeen != r.Count()) {
            Fail(r.cls + " volatile element's destructor saw Count " + std::to_string(r.countSeen) + ", expected " +
                 std::to_string(r.Count()) + r.story.str());
        }
        r.story << " (the volatile element's destructor appended item 0)";
        r.model.Append(0);
        r.volatileLive = false;
        r.fired = 0;
    } else if (r.fired != 0) {
        Fail(r.cls + " released the volatile element while it is stored" + r.story.str());
    }
    const int32_t got = Call<int32_t>(r.h, r.a, r.d.count);
    if (got != r.Count()) {
        Fail(r.cls + " Count " + std::to_string(got) + ", expected " + std::to_string(r.Count()) + r.story.str());
    }
}

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnObjectArray", "QnStringArray"});
    Reader in(data, size);
    std::ostringstream story;
    {
        // The first byte: the class, and Constructor() or a grow rate.
        const uint8_t first = in.byte();
        Run r(h, in, story, first % 3);
        for (int i = 0; i < kItems; ++i) {
            if (r.variants) {
                const int32_t whole = static_cast<int32_t>(kValues[i]);
                r.items.push_back(i == 4 ? h.variantDouble(kValues[i]) : h.variantInt(whole));
            } else if (!r.strings) {
                r.items.push_back(h.object("Item").make());
            }
        }
        const int ctor = (first / 3) % 3;
        if (ctor == 0) {
            r.a = h.create(r.cls);  // runs Constructor()
            Note(r.cls + ".Constructor()");
        } else {
            const int32_t rate = ctor == 1 ? 1 + first / 9 % 4 : -static_cast<int32_t>(first / 9 % 3);
            story << " growRate " << rate;
            r.a = Create(h, r.cls, "Constructor(growRate as Integer)", rate);
        }
        story.str(r.cls + story.str());

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const uint8_t op = in.byte();
            story << "\n step " << step << ": ";
            kOps[op % std::size(kOps)](r);
            CheckStep(r);
        }
        for (int32_t i = 0; i < r.Count(); ++i) {
            r.ReadItem("final walk", r.model.At(i), [&]<typename R>() { return Call<R>(h, r.a, r.d.item, i); });
        }
        r.gone = true;  // a destroyed array cannot be reached from its elements' destructors
    }
    EndInput(h, story.str());
    return 0;
}
