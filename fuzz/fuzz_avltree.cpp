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
#include <sstream>

using namespace qnfuzz;

namespace {

const char *const kDriven[] = {
    "AVLTree.Constructor()", "AVLTree.Constructor(comparer as Integer)",
    "AVLTree.Constructor(comparer as IVariantComparer)", "AVLTree.Add(key as Variant,value as Object)",
    "AVLTree.Remove(key as Variant)", "AVLTree.Clear()", "AVLTree.Exists(key as Variant) as Boolean",
    "AVLTree.Item(key as Variant) as Object", "AVLTree.GetKeys(container as IVariantAddable,backwards as Boolean)",
    "AVLTree.GetValues(container as IObjectAddable,backwards as Boolean)", "AVLTree.property Count",
};

constexpr int kMaxSteps = 200;
constexpr int kKeys = 6;
constexpr int kOrder[kKeys] = {0, 1, 2, 3, 4, 2};
const char *const kTexts[] = {"", "a", "ab", "b", "ba"};
constexpr int kValues = 4;

using Model = qnmodels::AvlModel<int, int>;  // key and value pool indices, -1 nil
using Entry = Model::Entry;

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

        std::vector<Obj> keys, values;
        for (int i = 0; i < kKeys; ++i) keys.push_back(intKeys ? h.variantInt(kOrder[i]) : h.variantString(kTexts[kOrder[i]]));
        for (int i = 0; i < kValues; ++i) values.push_back(h.object("Value").make());
        auto keyOf = [&](int i) -> REALobject { return i < 0 ? nullptr : keys[i].get(); };
        auto valueOf = [&](int i) -> REALobject { return i < 0 ? nullptr : values[i].get(); };
        auto keyIndex = [&](REALobject o) {
            for (int i = 0; i < kKeys; ++i) {
                if (keys[i].get() == o) return i;
            }
            return o == nullptr ? -1 : -2;
        };
        REALobject freshValue = nullptr;  // value index kValues: held by the tree alone
        auto valueIndex = [&](REALobject o) {
            for (int i = 0; i < kValues; ++i) {
                if (values[i].get() == o) return i;
            }
            if (o != nullptr && o == freshValue) return kValues;
            return o == nullptr ? -1 : -2;
        };
        auto rank = [](int key) { return key < 0 ? 0 : kOrder[key]; };

        Obj tree;
        int calling = 0;   // what the comparer tries on the tree: 0 nothing
        bool inside = false;
        Model model;
        auto countIs = [&](const char *where) {
            const int32_t n = Property<int32_t>(h, tree, "Count");
            if (n != static_cast<int32_t>(model.Count())) {
                Fail(std::string("AVLTree Count ") + std::to_string(n) + " " + where + ", expected " +
                     std::to_string(model.Count()) + story.str());
            }
        };
        // Shape changes from inside a comparer or container must do nothing.
        auto tryChanges = [&](int what) {
            if (what == 1) Call(h, tree, "Add(key as Variant,value as Object)", keyOf(4), valueOf(0));
            if (what == 2) Call(h, tree, "Remove(key as Variant)", keyOf(1));
            if (what == 3) Call(h, tree, "Clear()");
            if (what != 0) countIs("inside a callback");
        };
        Obj comparer;
        if (order == 0) {
            tree = h.create("AVLTree");
            Note("AVLTree.Constructor()");
        } else if (order == 1 || order == 2) {
            tree = Create(h, "AVLTree", "Constructor(comparer as Integer)", int32_t{order == 1 ? 0 : 1});
        } else {
            if (order == 3) {
                calling = in.byte() % 4;
                story << " trying " << calling << " from Compare";
                comparer = h.object("Comparer").method("Compare(a as Variant,b as Variant) as Integer",
                                                       [&](REALobject a, REALobject b) -> int32_t {
                    if (!inside) {
                        inside = true;
                        tryChanges(calling);
                        inside = false;
                    }
                    const int x = rank(keyIndex(a)), y = rank(keyIndex(b));
                    return x < y ? -1 : (x > y ? 1 : 0);
                });
            } else {
                comparer = h.object("NoCompare").method("Compare(a as Object,b as Object) as Integer",
                                                        [](REALobject, REALobject) -> int32_t { return 0; });
            }
            tree = Create(h, "AVLTree", "Constructor(comparer as IVariantComparer)", comparer);
        }

        auto pickKey = [&] { return static_cast<int>(in.byte() % (kKeys + 1)) - 1; };
        auto pickValue = [&] { return static_cast<int>(in.byte() % (kValues + 1)) - 1; };

        for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
            const int op = in.byte() % 8;
            story << "\n step " << step << ": ";
            switch (op) {
            case 0:
            case 1: {
                const int key = pickKey(), value = pickValue();
                story << "Add key " << key << " value " << value;
                Call(h, tree, "Add(key as Variant,value as Object)", keyOf(key), valueOf(value));
                model.Add(rank(key), key, value);
                break;
            }
            case 2: {
                const int key = pickKey();
                story << "Remove key " << key;
                Call(h, tree, "Remove(key as Variant)", keyOf(key));
                model.Remove(rank(key));
                break;
            }
            case 3:
                story << "Clear";
                Call(h, tree, "Clear()");
                model.Clear();
                break;
            case 4: {
                const int key = pickKey();
                story << "Exists key " << key;
                const bool got = Call<bool>(h, tree, "Exists(key as Variant) as Boolean", keyOf(key));
                if (got != model.Exists(rank(key))) Fail("AVLTree Exists gave " + std::to_string(got) + story.str());
                break;
            }
            case 5: {
                const int key = pickKey();
                story << "Item key " << key;
                Obj got = Call<Obj>(h, tree, "Item(key as Variant) as Object", keyOf(key));
                const Entry *at = model.Find(rank(key));
                const int expected = at == nullptr ? -1 : at->value;
                if (valueIndex(got.get()) != expected) {
                    Fail("AVLTree Item gave value " + std::to_string(valueIndex(got.get())) + ", expected " +
                         std::to_string(expected) + story.str());
                }
                break;
            }
            case 6: {
                const int key = pickKey(), value = pickValue();
                story << "Item key " << key << " = value " << value;
                Assign(h, tree, "Item(key as Variant) as Object", keyOf(key), valueOf(value));
                model.Assign(rank(key), key, value);
                break;
            }
            default: {
                const bool wantKeys = in.bit(), backwards = in.bit();
                const int what = in.byte() % 5;
                story << (wantKeys ? "GetKeys" : "GetValues") << " backwards " << backwards << " trying " << what;
                std::vector<int> got;
                // GetValues' container replacing the value it is being handed (a fault being
                // fixed elsewhere; on request only): that value is first held by the tree alone.
                bool freshStored = false;
                for (int v : model.Values()) freshStored = freshStored || v == kValues;
                const bool replaceHanded = !wantKeys && what == 4 && model.Count() != 0 && !freshStored &&
                                           std::getenv("QN_FUZZ_KNOWN_FAULTS") != nullptr;
                Entry *firstWalked = model.First(backwards);
                if (replaceHanded) {
                    Obj fresh = h.object("Fresh").make();
                    freshValue = fresh.get();
                    Assign(h, tree, "Item(key as Variant) as Object", keyOf(firstWalked->key), fresh.get());
                    firstWalked->value = kValues;
                }
                std::vector<int> expected = wantKeys ? model.Keys(backwards) : model.Values(backwards);
                Obj container;
                if (wantKeys) {
                    container = h.object("Keys").method("Add(item as Variant)", [&](REALobject item) {
                        got.push_back(keyIndex(item));
                        if (what == 4) {
                            // Replacing the value of a stored key is allowed from here.
                            Assign(h, tree, "Item(key as Variant) as Object", item, valueOf(2));
                        } else {
                            tryChanges(what);
                        }
                    });
                } else {
                    container = h.object("Values").method("Add(item as Object)", [&](REALobject item) {
                        got.push_back(valueIndex(item));
                        tryChanges(what % 4);
                        if (replaceHanded && got.size() == 1) {
                            Assign(h, tree, "Item(key as Variant) as Object", keyOf(firstWalked->key), valueOf(2));
                            firstWalked->value = 2;
                            // The argument is still the application's to use until Add returns.
                            Obj keep = Obj::Retain(h, item);
                        }
                    });
                }
                const bool noAdd = in.bit();
                if (noAdd) {
                    story << " (container without Add)";
                    container = h.object("NoAdd").method("Count() as Integer", [] { return int32_t{0}; });
                    expected.clear();
                }
                Call(h, tree, wantKeys ? "GetKeys(container as IVariantAddable,backwards as Boolean)"
                                       : "GetValues(container as IObjectAddable,backwards as Boolean)",
                     container, backwards);
                if (got != expected) {
                    std::string g, e;
                    for (int i : got) g += " " + std::to_string(i);
                    for (int i : expected) e += " " + std::to_string(i);
                    Fail(std::string("AVLTree ") + (wantKeys ? "GetKeys" : "GetValues") + " handed over" + g +
                         ", expected" + e + story.str());
                }
                if (wantKeys && what == 4 && !noAdd) {
                    for (auto &entry : model.entries) entry.second.value = 2;
                }
                break;
            }
            }
            countIs("after the step");
        }
        // Every stored key still finds its value.
        for (const auto &entry : model.entries) {
            const Entry &e = entry.second;
            Obj got = Call<Obj>(h, tree, "Item(key as Variant) as Object", keyOf(e.key));
            if (valueIndex(got.get()) != e.value) {
                Fail("AVLTree final walk: key " + std::to_string(e.key) + " gave value " + std::to_string(valueIndex(got.get())) +
                     ", expected " + std::to_string(e.value) + story.str());
            }
        }
        tree.reset();
    }
    EndInput(h, story.str());
    return 0;
}
