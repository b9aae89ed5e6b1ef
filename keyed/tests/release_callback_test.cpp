// The keyed classes when dropping an item or a key runs application code: the object's
// destructor calls back into the container (reads it, adds, removes, clears it). Every
// release path is crossed with every callback, on each of the three classes; each
// callback must find the container as the operation leaves it, and the ledger must stay
// balanced.
#include "keyed_fixture.h"
#include "release_callbacks.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace qntest {
namespace {

// One entry of the model: the key's name (a string key's text, or 'P' / 'Q' for the
// two object keys) and the item's name.
struct Entry {
    std::string key;
    char item;
};
using Model = std::vector<Entry>;  // in the order added, which is also list order here

// Items are named by lower-case letters, the object keys P and Q by capitals. Every
// container is built with multi-keys on and holds, in this order:
//   "a"->a  "b"->b  "c"->c  P->p  Q->q  "a"->d
// The second "a" lands one level below the first and Q (chosen to share P's top slot)
// one level below P, so a and p sit over a child table and turn into placeholders when
// they go, while b, c, q and d are freed with their slots.
const Model kStart = {{"a", 'a'}, {"b", 'b'}, {"c", 'c'}, {"P", 'p'}, {"Q", 'q'}, {"a", 'd'}};

class KeyedReleaseCallbackTest : public KeyedTest {
protected:
    void SetUp() override {
        h_ = &KeyedHost();
        watch_.SetUnnamed('?');
    }
    Host &h() { return *h_; }
    bool Variants() const { return api_ == &kVariantCollectionApi; }

    // An application object that runs the callback when it dies, named once known.
    Obj Dying(const std::shared_ptr<char> &name) { return watch_.Dying(h(), "Obj", name); }
    // An item named `name`: the object itself, or for VariantCollection a variant holding
    // it, so the object dies when the variant does. The fixture holds it until Drop.
    REALobject Item(char name) {
        Obj o = Dying(std::make_shared<char>(name));
        watch_.NameHandle(o.get(), name);
        return watch_.Hold(name, Variants() ? h().variantObject(o) : o);
    }
    // The object keys P and Q: two dying objects whose handles share a slot of the top
    // table. The candidates passed over die at once, unnamed.
    void ObjectKeys() {
        std::map<uintptr_t, std::pair<Obj, std::shared_ptr<char>>> bySlot;
        for (;;) {
            auto name = std::make_shared<char>('?');
            Obj o = Dying(name);
            const uintptr_t slot = reinterpret_cast<uintptr_t>(o.get()) % 4000;
            auto it = bySlot.find(slot);
            if (it == bySlot.end()) {
                bySlot.emplace(slot, std::make_pair(o, name));
                continue;
            }
            *it->second.second = 'P';
            *name = 'Q';
            watch_.Hold('P', it->second.first);
            watch_.Hold('Q', o);
            return;
        }
    }
    void Drop(char name) { watch_.Drop(name); }
    REALobject Key(char name) { return keys_.at(name); }

    Obj Container() {
        Obj c = Make(h(), *api_, true);
        for (const Entry &e : kStart) {
            REALobject item = Item(e.item);
            if (e.key == "P" || e.key == "Q") {
                h().call<void>(c, api_->addObject, item, Key(e.key[0]));
            } else {
                h().call<void>(c, api_->addString, item, e.key.c_str());
            }
        }
        return c;
    }

    // Count, then (collections) each position's item and key, then the item found by
    // each string key and by each object key the fixture still holds.
    std::string Read(REALobject c) {
        const int32_t n = h().call<int32_t>(c, kCount);
        std::string out = std::to_string(n) + "|";
        if (api_->listed) {
            for (int32_t i = 0; i < n; ++i) {
                out += NameOf(h().call<Obj>(c, api_->itemIndex, i).get());
                Obj objectKey = h().call<Obj>(c, kItemObjectKey, i);
                out += objectKey ? std::string(1, NameOf(objectKey.get())) : h().call<Str>(c, kItemKey, i).text();
                out += " ";
            }
        }
        out += "|";
        for (const char *k : {"a", "b", "c", "x"}) out += NameOf(h().call<Obj>(c, api_->itemString, k).get());
        for (char k : {'P', 'Q'}) {
            if (watch_.Holds(k)) out += NameOf(h().call<Obj>(c, api_->itemObject, Key(k)).get());
        }
        return out;
    }
    std::string Snapshot(const Model &m) const {
        std::string out = std::to_string(m.size()) + "|";
        if (api_->listed) {
            for (const Entry &e : m) out += std::string(1, e.item) + e.key + " ";
        }
        out += "|";
        auto first = [&m](const std::string &k) {
            for (const Entry &e : m) {
                if (e.key == k) return e.item;
            }
            return '-';
        };
        for (const char *k : {"a", "b", "c", "x"}) out += first(k);
        for (char k : {'P', 'Q'}) {
            if (watch_.Holds(k)) out += first(std::string(1, k));
        }
        return out;
    }
    char NameOf(const void *handle) const { return handle == nullptr ? '-' : watch_.NameOf(handle, '?'); }

    // The callbacks: add x under "x", remove key "a", clear.
    void Act(Callback cb, REALobject c) {
        switch (cb) {
            case Callback::kAdd:
                h().call<void>(c, api_->addString, watch_.Held('x').get(), "x");
                break;
            case Callback::kRemove:
                h().call<void>(c, kRemoveString, "a");
                break;
            case Callback::kClear:
                h().call<void>(c, kClear);
                break;
            default:
                break;
        }
    }
    static void Apply(Callback cb, Model &m) {
        switch (cb) {
            case Callback::kAdd:
                m.push_back({"x", 'x'});
                break;
            case Callback::kRemove:
                RemoveKey(m, "a");
                break;
            case Callback::kClear:
                m.clear();
                break;
            default:
                break;
        }
    }
    static void RemoveKey(Model &m, const std::string &k) {
        auto it = std::find_if(m.begin(), m.end(), [&k](const Entry &e) { return e.key == k; });
        if (it != m.end()) m.erase(it);
    }

    // Fresh objects for one case: the items are made by Container, x and y (never
    // released) and the object keys here.
    void Begin() {
        Item('x');
        Item('y');
        ObjectKeys();
        keys_ = {{'P', watch_.Held('P').get()}, {'Q', watch_.Held('Q').get()}};
    }
    void End() {
        watch_.Forget();
        ExpectNoLeaks();
    }

    Host *h_ = nullptr;
    const KeyedApi *api_ = &kObjectCollectionApi;
    std::map<char, REALobject> keys_;
    ReleaseWatch<char, Model> watch_{{
        [this](REALobject c) { return Read(c); },
        [this](const Model &m) { return Snapshot(m); },
        [this](Callback cb, REALobject c) { Act(cb, c); },
        Apply,
        nullptr,
    }};
};

TEST_F(KeyedReleaseCallbackTest, CallbacksFindTheContainerAsTheOperationLeavesIt) {
    using Run = std::function<void(REALobject)>;
    struct Path {
        const char *name;
        bool listedOnly;
        std::string victims;  // objects only the container holds, in the order they must go
        Run run;
        std::function<void(Model &)> model;
    };
    auto at = [](size_t i) { return [i](Model &m) { m.erase(m.begin() + static_cast<std::ptrdiff_t>(i)); }; };
    auto removeKey = [](const char *k) { return [k](Model &m) { RemoveKey(m, k); }; };
    auto removeAt = [this](int32_t i) { return [this, i](REALobject c) { h().call<void>(c, kRemoveIndex, i); }; };
    const Path paths[] = {
        {"Remove(Index), freed entry", true, "b", removeAt(1), at(1)},
        {"Remove(Index), placeholder", true, "a", removeAt(0), at(0)},
        // Each item goes before its key.
        {"Remove(Index), placeholder with an object key", true, "pP", removeAt(3), at(3)},
        {"Remove(Index), freed entry with an object key", true, "qQ", removeAt(4), at(4)},
        {"Remove(key as String), freed entry", false, "c",
         [this](REALobject c) { h().call<void>(c, kRemoveString, "c"); }, removeKey("c")},
        {"Remove(key as String), placeholder", false, "a",
         [this](REALobject c) { h().call<void>(c, kRemoveString, "a"); }, removeKey("a")},
        // The caller holds the key it passes, so only the item goes.
        {"Remove(key as Object), placeholder", false, "p",
         [this](REALobject c) { h().call<void>(c, kRemoveObject, Key('P')); }, removeKey("P")},
        {"Remove(key as Object), freed entry", false, "q",
         [this](REALobject c) { h().call<void>(c, kRemoveObject, Key('Q')); }, removeKey("Q")},
        {"Item(Index) assigned", true, "c",
         [this](REALobject c) { h().assign(c, api_->itemIndex, 2, watch_.Held('y').get()); },
         [](Model &m) { m[2].item = 'y'; }},
        {"Item(key as String) assigned", false, "b",
         [this](REALobject c) { h().assign(c, api_->itemString, "b", watch_.Held('y').get()); },
         [](Model &m) { m[1].item = 'y'; }},
        {"Item(key as Object) assigned", false, "q",
         [this](REALobject c) { h().assign(c, api_->itemObject, Key('Q'), watch_.Held('y').get()); },
         [](Model &m) { m[4].item = 'y'; }},
        // Table order, each item before its key: compared below as a set, and for the
        // order of each item and its key.
        {"Clear", false, "abcdpPqQ", [this](REALobject c) { h().call<void>(c, kClear); }, [](Model &m) { m.clear(); }},
    };
    for (const KeyedApi *api : kAllKeyedApis) {
        api_ = api;
        for (const Path &p : paths) {
            if (p.listedOnly && !api->listed) continue;
            for (Callback cb : kCallbacks) {
                SCOPED_TRACE(std::string(api->className) + ", " + p.name + ", callback " + CallbackName(cb));
                Begin();
                Obj c = Container();
                for (char v : p.victims) Drop(v);
                watch_.Watch(c, cb);
                p.run(c);
                watch_.Unwatch();

                Model m = kStart;
                p.model(m);
                const std::vector<std::string> seen = watch_.Replay(cb, p.victims.size(), m);
                std::string destroyed = watch_.destroyed();
                if (std::string(p.name) == "Clear") {
                    for (char k : {'P', 'Q'}) {
                        const size_t key = destroyed.find(k);
                        EXPECT_TRUE(key != std::string::npos && key > 0 && destroyed[key - 1] == k - 'A' + 'a')
                            << "item before key in " << destroyed;
                    }
                    std::sort(destroyed.begin(), destroyed.end());
                }
                std::string victims = p.victims;
                if (std::string(p.name) == "Clear") std::sort(victims.begin(), victims.end());
                EXPECT_EQ(destroyed, victims);
                EXPECT_EQ(watch_.seen(), seen);
                EXPECT_EQ(Read(c), Snapshot(m));
                c.reset();
                End();
            }
        }
    }
}

// A destroyed container releases its entries as Clear does. Their destructors can no
// longer reach it, only other objects: here a second container of the same class.
TEST_F(KeyedReleaseCallbackTest, DestroyingAContainerLetsCallbacksUseAnother) {
    for (const KeyedApi *api : kAllKeyedApis) {
        api_ = api;
        for (Callback cb : kCallbacks) {
            SCOPED_TRACE(std::string(api->className) + ", callback " + CallbackName(cb));
            Begin();
            Obj other = Make(h(), *api_, true);
            h().call<void>(other, api_->addString, watch_.Held('y').get(), "a");
            Obj c = Container();
            for (char v : std::string("abcdpPqQ")) Drop(v);
            watch_.Watch(other, cb);
            c.reset();
            watch_.Unwatch();

            Model m = {{"a", 'y'}};
            const std::vector<std::string> seen = watch_.Replay(cb, 8, m);
            std::string destroyed = watch_.destroyed();
            std::sort(destroyed.begin(), destroyed.end());
            EXPECT_EQ(destroyed, "PQabcdpq");
            EXPECT_EQ(watch_.seen(), seen);
            EXPECT_EQ(Read(other), Snapshot(m));
            other.reset();
            End();
        }
    }
}

}  // namespace
}  // namespace qntest
