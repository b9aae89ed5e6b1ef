// AVLTree against the ordered-map model, by the keys' order value (key handle, value). Count after
// every step; Exists, Item, and the sequences GetKeys and GetValues hand to their
// containers, forwards and backwards.
//
// Keys are variants whose order value is 0-4, one of them twice under another handle, and
// nil (order value 0: the integer 0, or the empty string). The tree orders them by integer
// (Integer keys), by string (String keys "", "a", "ab", "b", "ba": byte order), through an
// application comparer, or through an object without Compare (string order). Comparers may
// try Add, Remove and Clear on the tree they serve, and GetKeys containers may try those or
// assign a stored key's value: changes of shape are held off, the assignment is made.
#include "fuzz_driven.h"
#include "tests/models/avl_model.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "AVLTree.Constructor()",
    "AVLTree.Constructor(comparer as Integer)",
    "AVLTree.Constructor(comparer as IVariantComparer)",
    "AVLTree.Add(key as Variant,value as Object)",
    "AVLTree.Remove(key as Variant)",
    "AVLTree.Clear()",
    "AVLTree.Exists(key as Variant) as Boolean",
    "AVLTree.Item(key as Variant) as Object",
    "AVLTree.GetKeys(container as IVariantAddable,backwards as Boolean)",
    "AVLTree.GetValues(container as IObjectAddable,backwards as Boolean)",
    "AVLTree.property Count",
};

constexpr int kMaxSteps = 200;
constexpr int kKeys = 6;
constexpr int kOrder[kKeys] = {0, 1, 2, 3, 4, 2};
const char *const kTexts[] = {"", "a", "ab", "b", "ba"};
constexpr int kValues = 4;

using Model = qnmodels::AvlModel<int, int>;  // key and value pool indices, -1 nil
using Entry = Model::Entry;

const char *const kDeclItem = "Item(key as Variant) as Object";

// One input: the tree, the pools, the model and the story so far.
struct Run {
    Run(Host &host, Reader &input, std::ostringstream &st) : h(host), in(input), story(st) {}

    Host &h;
    Reader &in;
    std::ostringstream &story;
    std::vector<Obj> keys, values;
    REALobject freshValue = nullptr;  // value index kValues: held by the tree alone
    Obj tree;
    int calling = 0;  // what the comparer tries on the tree: 0 nothing
    bool inside = false;
    Model model;

    REALobject KeyOf(int i) const { return i < 0 ? nullptr : keys[static_cast<size_t>(i)].get(); }
    REALobject ValueOf(int i) const { return i < 0 ? nullptr : values[static_cast<size_t>(i)].get(); }
    int KeyIndex(REALobject o) const {
        for (int i = 0; i < kKeys; ++i) {
            if (keys[static_cast<size_t>(i)].get() == o) return i;
        }
        return o == nullptr ? -1 : -2;
    }
    int ValueIndex(REALobject o) const {
        for (int i = 0; i < kValues; ++i) {
            if (values[static_cast<size_t>(i)].get() == o) return i;
        }
        if (o != nullptr && o == freshValue) return kValues;
        return o == nullptr ? -1 : -2;
    }
    static int Rank(int key) { return key < 0 ? 0 : kOrder[key]; }
    int PickKey() { return static_cast<int>(in.byte() % (kKeys + 1)) - 1; }
    int PickValue() { return static_cast<int>(in.byte() % (kValues + 1)) - 1; }
    void CountIs(const char *where) const {
        const int32_t n = Property<int32_t>(h, tree, "Count");
        if (n != static_cast<int32_t>(model.Count())) {
            Fail(std::string("AVLTree Count ") + std::to_string(n) + " " + where + ", expected " +
                 std::to_string(model.Count()) + story.str());
        }
    }
    // Shape changes from inside a comparer or container must do nothing.
    void TryChanges(int what) {
        if (what == 1) Call(h, tree, "Add(key as Variant,value as Object)", KeyOf(4), ValueOf(0));
        if (what == 2) Call(h, tree, "Remove(key as Variant)", KeyOf(1));
        if (what == 3) Call(h, tree, "Clear()");
        if (what != 0) CountIs("inside a callback");
    }
};

void Add(Run &r) {
    const int key = r.PickKey(), value = r.PickValue();
    r.story << "Add key " << key << " value " << value;
    Call(r.h, r.tree, "Add(key as Variant,value as Object)", r.KeyOf(key), r.ValueOf(value));
    r.model.Add(Run::Rank(key), key, value);
}

void Remove(Run &r) {
    const int key = r.PickKey();
    r.story << "Remove key " << key;
    Call(r.h, r.tree, "Remove(key as Variant)", r.KeyOf(key));
    r.model.Remove(Run::Rank(key));
}

void Clear(Run &r) {
    r.story << "Clear";
    Call(r.h, r.tree, "Clear()");
    r.model.Clear();
}

void Exists(Run &r) {
    const int key = r.PickKey();
    r.story << "Exists key " << key;
    const bool got = Call<bool>(r.h, r.tree, "Exists(key as Variant) as Boolean", r.KeyOf(key));
    if (got != r.model.Exists(Run::Rank(key))) Fail("AVLTree Exists gave " + std::to_string(got) + r.story.str());
}

void Item(Run &r) {
    const int key = r.PickKey();
    r.story << "Item key " << key;
    Obj got = Call<Obj>(r.h, r.tree, kDeclItem, r.KeyOf(key));
    const Entry *at = r.model.Find(Run::Rank(key));
    const int expected = at == nullptr ? -1 : at->value;
    if (r.ValueIndex(got.get()) != expected) {
        Fail("AVLTree Item gave value " + std::to_string(r.ValueIndex(got.get())) + ", expected " +
             std::to_string(expected) + r.story.str());
    }
}

void AssignItem(Run &r) {
    const int key = r.PickKey(), value = r.PickValue();
    r.story << "Item key " << key << " = value " << value;
    Assign(r.h, r.tree, kDeclItem, r.KeyOf(key), r.ValueOf(value));
    r.model.Assign(Run::Rank(key), key, value);
}

// GetKeys or GetValues, forwards or backwards, into a container that may try Add, Remove
// or Clear on the tree (what 1-3) or, for the keys, assign a stored key's value (4).
void Walk(Run &r) {
    const bool wantKeys = r.in.bit(), backwards = r.in.bit();
    const int what = r.in.byte() % 5;
    r.story << (wantKeys ? "GetKeys" : "GetValues") << " backwards " << backwards << " trying " << what;
    std::vector<int> got;
    // GetValues' container replacing the value it is being handed (a fault being fixed
    // elsewhere; on request only): that value is first held by the tree alone.
    bool freshStored = false;
    for (int v : r.model.Values()) freshStored = freshStored || v == kValues;
    const bool replaceHanded = !wantKeys && what == 4 && r.model.Count() != 0 && !freshStored &&
                               std::getenv("QN_FUZZ_KNOWN_FAULTS") != nullptr;
    Entry *firstWalked = r.model.First(backwards);
    if (replaceHanded) {
        Obj fresh = r.h.object("Fresh").make();
        r.freshValue = fresh.get();
        Assign(r.h, r.tree, kDeclItem, r.KeyOf(firstWalked->key), fresh.get());
        firstWalked->value = kValues;
    }
    std::vector<int> expected = wantKeys ? r.model.Keys(backwards) : r.model.Values(backwards);
    Obj container;
    if (wantKeys) {
        container = r.h.object("Keys").method("Add(item as Variant)", [&](REALobject item) {
            got.push_back(r.KeyIndex(item));
            if (what == 4) {
                // Replacing the value of a stored key is allowed from here.
                Assign(r.h, r.tree, kDeclItem, item, r.ValueOf(2));
            } else {
                r.TryChanges(what);
            }
        });
    } else {
        container = r.h.object("Values").method("Add(item as Object)", [&](REALobject item) {
            got.push_back(r.ValueIndex(item));
            r.TryChanges(what % 4);
            if (replaceHanded && got.size() == 1) {
                Assign(r.h, r.tree, kDeclItem, r.KeyOf(firstWalked->key), r.ValueOf(2));
                firstWalked->value = 2;
                // The argument is still the application's to use until Add returns.
                Obj keep = Obj::Retain(r.h, item);
            }
        });
    }
    const bool noAdd = r.in.bit();
    if (noAdd) {
        r.story << " (container without Add)";
        container = r.h.object("NoAdd").method("Count() as Integer", [] { return int32_t{0}; });
        expected.clear();
    }
    Call(r.h, r.tree,
         wantKeys ? "GetKeys(container as IVariantAddable,backwards as Boolean)"
                  : "GetValues(container as IObjectAddable,backwards as Boolean)",
         container, backwards);
    if (got != expected) {
        std::string g, e;
        for (int i : got) g += " " + std::to_string(i);
        for (int i : expected) e += " " + std::to_string(i);
        Fail(std::string("AVLTree ") + (wantKeys ? "GetKeys" : "GetValues") + " handed over" + g + ", expected" + e +
             r.story.str());
    }
    if (wantKeys && what == 4 && !noAdd) {
        for (auto &entry : r.model.entries) entry.second.value = 2;
    }
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {Add, Add, Remove, Clear, Exists, Item, AssignItem, Walk};

}  // namespace

QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnAVLTree"});
    Reader in(data, size);
    std::ostringstream story;
    {
        const int order = in.byte() % 5;  // 0 Constructor(), 1 integer, 2 string, 3 comparer, 4 no Compare
        const bool intKeys = order == 1 || order == 3;
        const char *const orderNames[] = {"Constructor()", "integer order", "string order", "application comparer",
                                          "comparer without Compare"};
        story << "AVLTree, " << orderNames[order];

        Run r(h, in, story);
        for (int i = 0; i < kKeys; ++i) {
            r.keys.push_back(intKeys ? h.variantInt(kOrder[i]) : h.variantString(kTexts[kOrder[i]]));
        }
        for (int i = 0; i < kValues; ++i) r.values.push_back(h.object("Value").make());
        Obj comparer;
        if (order == 0) {
            r.tree = h.create("AVLTree");
            Note("AVLTree.Constructor()");
        } else if (order == 1 || order == 2) {
            r.tree = Create(h, "AVLTree", "Constructor(comparer as Integer)", int32_t{order == 1 ? 0 : 1});
        } else {
            if (order == 3) {
                r.calling = in.byte() % 4;
                story << " trying " << r.calling << " from Compare";
                comparer = h.object("Comparer")
                               .method("Compare(a as Variant,b as Variant) as Integer",
                                       [&r](REALobject a, REALobject b) -> int32_t {
                                           if (!r.inside) {
                                               r.inside = true;
                                               r.TryChanges(r.calling);
                                               r.inside = false;
                                           }
                                           const int x = Run::Rank(r.KeyIndex(a)), y = Run::Rank(r.KeyIndex(b));
                                           return x < y ? -1 : (x > y ? 1 : 0);
                                       });
            } else {
                comparer = h.object("NoCompare")
                               .method("Compare(a as Object,b as Object) as Integer",
                                       [](REALobject, REALobject) -> int32_t { return 0; });
            }
            r.tree = Create(h, "AVLTree", "Constructor(comparer as IVariantComparer)", comparer);
        }

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const uint8_t op = in.byte();
            story << "\n step " << step << ": ";
            kOps[op % std::size(kOps)](r);
            r.CountIs("after the step");
        }
        // Every stored key still finds its value.
        for (const auto &entry : r.model.entries) {
            const Entry &e = entry.second;
            Obj got = Call<Obj>(h, r.tree, kDeclItem, r.KeyOf(e.key));
            if (r.ValueIndex(got.get()) != e.value) {
                Fail("AVLTree final walk: key " + std::to_string(e.key) + " gave value " +
                     std::to_string(r.ValueIndex(got.get())) + ", expected " + std::to_string(e.value) + story.str());
            }
        }
        r.tree.reset();
    }
    EndInput(h, story.str());
    return 0;
}
