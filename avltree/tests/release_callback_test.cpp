// AVLTree when dropping a key or value runs application code: the object's destructor
// calls back into the tree (reads it, adds, removes, clears it). Every release path is
// crossed with every callback; each callback must find the tree as the operation leaves
// it, and the ledger must stay balanced.
#include "release_callbacks.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qntest {
namespace {

constexpr const char *kCmpCtor = "Constructor(comparer as IVariantComparer)";
constexpr const char *kAdd = "Add(key as Variant,value as Object)";
constexpr const char *kRemove = "Remove(key as Variant)";
constexpr const char *kClear = "Clear()";
constexpr const char *kItem = "Item(key as Variant) as Object";
constexpr const char *kGetKeys = "GetKeys(container as IVariantAddable,backwards as Boolean)";

// Entry k has key object "Kk" and value object "Vk", ordered by an application comparer
// through the number each key object stands for; probe objects stand for the same
// numbers, so lookups never pass the stored key objects themselves.
class AVLReleaseCallbackTest : public HostTest {
protected:
    using Model = std::map<int, std::string>;  // key number -> value name

    void SetUp() override { h_ = &MakeHost(kVersionCurrent, {"QnInterfaces", "QnAVLTree"}); }
    Host &h() { return *h_; }

    // An object named `name` that runs the callback when it dies; held until Drop.
    REALobject Named(const std::string &name) { return watch_.Hold(name, watch_.Dying(h(), "Obj_" + name, name)); }
    REALobject Probe(int k) {
        auto it = probes_.find(k);
        if (it == probes_.end()) {
            it = probes_.emplace(k, h().object("Probe").make()).first;
            numbers_[it->second.get()] = k;
        }
        return it->second.get();
    }
    // The tree's comparer: by number, and no freed key may ever reach it.
    Obj Comparer() {
        return h()
            .object("Comparer")
            .method("Compare(a as Variant,b as Variant) as Integer", [this](REALobject a, REALobject b) -> int32_t {
                EXPECT_FALSE(h().isFreed(a) || h().isFreed(b)) << "a freed key compared";
                const int x = numbers_.at(a), y = numbers_.at(b);
                return x < y ? -1 : (x > y ? 1 : 0);
            });
    }
    // A tree holding keys `keys` (in insertion order) with their values.
    Obj Tree(const std::vector<int> &keys) {
        Obj tree = h().create("AVLTree", kCmpCtor, Comparer());
        for (int k : keys) AddEntry(tree, k);
        return tree;
    }
    void AddEntry(REALobject tree, int k) {
        const std::string n = std::to_string(k);
        REALobject key = watch_.Holds("K" + n) ? watch_.Held("K" + n).get() : Named("K" + n);
        numbers_[key] = k;
        REALobject value = watch_.Holds("V" + n) ? watch_.Held("V" + n).get() : Named("V" + n);
        h().call<void>(tree, kAdd, key, value);
    }

    // Count, the value found for each of the numbers 1 to 9, and the keys GetKeys hands out.
    std::string Read(REALobject tree) {
        std::string out = std::to_string(h().property<int32_t>(tree, "Count")) + "|";
        for (int k = 1; k <= 9; ++k) {
            Obj v = h().call<Obj>(tree, kItem, Probe(k));
            if (v) out += std::to_string(k) + ":" + watch_.NameOf(v.get(), "?") + " ";
        }
        out += "|";
        Obj sink = h().object("KeySink").method("Add(item as Variant)", [this, &out](REALobject key) {
            EXPECT_FALSE(h().isFreed(key)) << "a freed key handed out";
            out += std::to_string(numbers_.at(key));
        });
        h().call<void>(tree, kGetKeys, sink, false);
        return out;
    }
    static std::string Snapshot(const Model &m) {
        std::string out = std::to_string(m.size()) + "|";
        for (const auto &[k, v] : m) out += std::to_string(k) + ":" + v + " ";
        out += "|";
        for (const auto &entry : m) out += std::to_string(entry.first);
        return out;
    }

    // The callbacks: add 9, remove 2, clear.
    void Act(Callback c, REALobject tree) {
        switch (c) {
            case Callback::kAdd:
                AddEntry(tree, 9);
                break;
            case Callback::kRemove:
                h().call<void>(tree, kRemove, Probe(2));
                break;
            case Callback::kClear:
                h().call<void>(tree, kClear);
                break;
            default:
                break;
        }
    }
    static void Apply(Callback c, Model &m) {
        switch (c) {
            case Callback::kAdd:
                m.emplace(9, "V9");
                break;
            case Callback::kRemove:
                m.erase(2);
                break;
            case Callback::kClear:
                m.clear();
                break;
            default:
                break;
        }
    }

    Host *h_ = nullptr;
    std::map<const void *, int> numbers_;
    std::map<int, Obj> probes_;
    ReleaseWatch<std::string, Model> watch_{{[this](REALobject t) { return Read(t); }, Snapshot,
                                             [this](Callback c, REALobject t) { Act(c, t); }, Apply, nullptr}};
};

// Keys 4, 2, 6, 1, 3, 5, 7, 8 in that order: 4 at the root over 2 (1, 3) and 6 (5, and 7
// with a right child 8); no rotation.
const std::vector<int> kKeys = {4, 2, 6, 1, 3, 5, 7, 8};

TEST_F(AVLReleaseCallbackTest, CallbacksFindTheTreeAsTheOperationLeavesIt) {
    struct Path {
        const char *name;
        std::vector<std::string> victims;  // objects only the tree holds, in the order they must go
        std::function<void(REALobject)> run;
        std::function<void(Model &)> model;
    };
    auto remove = [this](int k) { return [this, k](REALobject tree) { h().call<void>(tree, kRemove, Probe(k)); }; };
    auto erase = [](int k) { return [k](Model &m) { m.erase(k); }; };
    const Path paths[] = {
        {"Remove a leaf", {"V1", "K1"}, remove(1), erase(1)},
        {"Remove a node with one child", {"V7", "K7"}, remove(7), erase(7)},
        {"Remove the root, its predecessor moving up", {"V4", "K4"}, remove(4), erase(4)},
        {"Remove an inner node with two children", {"V6", "K6"}, remove(6), erase(6)},
        // Children first, the smaller keys' side first; each value before its key.
        {"Clear",
         {"V1", "K1", "V3", "K3", "V2", "K2", "V5", "K5", "V8", "K8", "V7", "K7", "V6", "K6", "V4", "K4"},
         [this](REALobject tree) { h().call<void>(tree, kClear); },
         [](Model &m) { m.clear(); }},
        {"Item assignment",
         {"V3"},
         [this](REALobject tree) { h().assign(tree, kItem, Probe(3), watch_.Held("R").get()); },
         [](Model &m) { m[3] = "R"; }},
    };
    for (const Path &p : paths) {
        for (Callback c : kCallbacks) {
            SCOPED_TRACE(std::string(p.name) + ", callback " + CallbackName(c));
            Named("R");
            Named("K9");
            Named("V9");
            Obj tree = Tree(kKeys);
            for (const std::string &v : p.victims) watch_.Drop(v);
            watch_.Watch(tree, c);
            p.run(tree);
            watch_.Unwatch();

            Model m;
            for (int k : kKeys) m[k] = "V" + std::to_string(k);
            p.model(m);
            const std::vector<std::string> seen = watch_.Replay(c, p.victims.size(), m);
            EXPECT_EQ(watch_.destroyed(), p.victims);
            EXPECT_EQ(watch_.seen(), seen);
            EXPECT_EQ(Read(tree), Snapshot(m));
            tree.reset();
            watch_.Forget();
            ExpectNoLeaks();
        }
    }
}

// A destroyed tree releases its entries as Clear does. Their destructors can no longer
// reach it, only other objects: here a second tree.
TEST_F(AVLReleaseCallbackTest, DestroyingATreeLetsCallbacksUseAnother) {
    for (Callback c : kCallbacks) {
        SCOPED_TRACE(CallbackName(c));
        Named("K9");
        Named("V9");
        Obj other = Tree({2, 5});
        Obj tree = Tree({4, 1});
        for (const char *v : {"K4", "V4", "K1", "V1"}) watch_.Drop(v);
        watch_.Watch(other, c);
        tree.reset();
        watch_.Unwatch();

        Model m = {{2, "V2"}, {5, "V5"}};
        const std::vector<std::string> seen = watch_.Replay(c, 4, m);
        EXPECT_EQ(watch_.destroyed(), (std::vector<std::string>{"V1", "K1", "V4", "K4"}));
        EXPECT_EQ(watch_.seen(), seen);
        EXPECT_EQ(Read(other), Snapshot(m));
        other.reset();
        watch_.Forget();
    }
}

}  // namespace
}  // namespace qntest
