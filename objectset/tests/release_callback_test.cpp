// ObjectSet when dropping a member runs application code: the member's destructor calls
// back into the set (reads it, adds, removes, clears it). Every release path is crossed
// with every callback; each callback must find the set as the operation leaves it, and
// the ledger must stay balanced.
#include "objectset_fixture.h"
#include "release_callbacks.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>

namespace qntest {
namespace {

// The set as the model sees it: members in list order, and LastError.
struct Model {
    std::string members;
    int32_t lastError = 0;
};

// Every set starts with the members a b p q c, in this order; q was chosen to share p's
// top slot, so it sits one level below p, p turns into a placeholder when it goes, and q
// is freed with its slot.
const std::string kStart = "abpqc";

// Members added after kStart, for a path whose add must need memory whatever the handles
// are: a new member in a free top slot takes no block of its own, but the member index
// (first 16 slots, grown once three quarters would be used) grows on its 13th member.
const std::string kFillToIndexGrowth = std::string("defghijklm").substr(0, 12 - kStart.size());

class SetReleaseCallbackTest : public ObjectSetTest {
protected:
    void SetUp() override {
        ObjectSetTest::SetUp();
        watch_.SetUnnamed('?');
    }

    // A member that runs the callback when it dies, named once known; held until Drop.
    Obj Dying(const std::shared_ptr<char> &name) { return watch_.Dying(h(), "Member", name); }
    REALobject Member(char name) { return watch_.Hold(name, Dying(std::make_shared<char>(name))); }
    // p and q: two dying objects whose handles share a slot of the 150-slot top table.
    // The candidates passed over die at once, unnamed.
    void CollidingMembers() {
        std::map<uintptr_t, std::pair<Obj, std::shared_ptr<char>>> bySlot;
        for (;;) {
            auto name = std::make_shared<char>('?');
            Obj o = Dying(name);
            auto it = bySlot.find(HandleValue(o.get()) % 150);
            if (it == bySlot.end()) {
                bySlot.emplace(HandleValue(o.get()) % 150, std::make_pair(o, name));
                continue;
            }
            *it->second.second = 'p';
            *name = 'q';
            watch_.Hold('p', it->second.first);
            watch_.Hold('q', o);
            return;
        }
    }
    void Drop(char name) { watch_.Drop(name); }

    Obj StartSet() {
        Obj set = NewSet();
        for (char m : kStart) Add(set, watch_.Held(m).get());
        return set;
    }

    // Count, the members by position, membership of every object the fixture still
    // holds, and LastError.
    std::string Read(REALobject set) {
        std::string out = std::to_string(Count(set)) + "|";
        for (REALobject m : Members(set)) out += watch_.NameOf(m, '?');
        out += "|";
        for (const auto &[name, o] : watch_.held()) out += Exists(set, o.get()) ? name : '-';
        return out + "|" + std::to_string(LastError(set));
    }
    std::string Snapshot(const Model &m) const {
        std::string out = std::to_string(m.members.size()) + "|" + m.members + "|";
        for (const auto &entry : watch_.held())
            out += m.members.find(entry.first) != std::string::npos ? entry.first : '-';
        return out + "|" + std::to_string(m.lastError);
    }

    // The callbacks: add x, remove the first member, clear.
    void Act(Callback c, REALobject set) {
        switch (c) {
            case Callback::kAdd:
                Add(set, watch_.Held('x').get());
                break;
            case Callback::kRemove:
                RemoveAt(set, 0);
                break;
            case Callback::kClear:
                Clear(set);
                break;
            default:
                break;
        }
    }
    static void Apply(Callback c, Model &m) {
        switch (c) {
            case Callback::kAdd:
                if (m.members.find('x') != std::string::npos) {
                    m.lastError = -1;
                } else {
                    m.members += 'x';
                    m.lastError = 0;
                }
                break;
            case Callback::kRemove:
                if (m.members.empty()) {
                    m.lastError = -2;
                } else {
                    m.members.erase(0, 1);
                    m.lastError = 0;
                }
                break;
            case Callback::kClear:
                m.members.clear();
                break;
            default:
                break;
        }
    }

    void Begin() {
        for (char m : std::string("abcx")) Member(m);
        CollidingMembers();
    }
    void End() {
        watch_.Forget();
        ExpectNoLeaks();
    }

    ReleaseWatch<char, Model> watch_{{
        [this](REALobject set) { return Read(set); },
        [this](const Model &m) { return Snapshot(m); },
        [this](Callback c, REALobject set) { Act(c, set); },
        Apply,
        // a path that forced a refusal gives memory back first
        [this] { h().failAllocationsAfter(-1); },
    }};
};

TEST_F(SetReleaseCallbackTest, CallbacksFindTheSetAsTheOperationLeavesIt) {
    struct Path {
        const char *name;
        std::string victims;  // members only the set holds, in the order they must go
        std::string fill;     // members added after kStart, before the watch
        bool anyOrder;        // released in table order
        std::function<void(REALobject)> run;
        std::function<void(Model &)> model;
    };
    auto removeAt = [this](int32_t i) { return [this, i](REALobject set) { RemoveAt(set, i); }; };
    auto erase = [](size_t i) {
        return [i](Model &m) {
            m.members.erase(i, 1);
            m.lastError = 0;
        };
    };
    const Path paths[] = {
        {"Remove(Index)", "b", "", false, removeAt(1), erase(1)},
        {"Remove(Index), a member over a child table", "p", "", false, removeAt(2), erase(2)},
        {"Remove(Index), a member below another", "q", "", false, removeAt(3), erase(3)},
        {"Clear", "abpqc", "", true, [this](REALobject set) { Clear(set); }, [](Model &m) { m.members.clear(); }},
        // GetNext's own code makes memory run out, so the object it hands over is refused
        // and the set's release of it is the last one. The set is filled up to where the
        // add cannot go through without memory.
        {"AddItems refused", "v", kFillToIndexGrowth, false,
         [this](REALobject set) {
             bool given = false;
             Obj iter = h().object("Iterator")
                            .method("HasNext() as Boolean", [&given] { return !given; })
                            .method("GetNext() as Object", [this, &given]() -> Obj {
                                given = true;
                                h().failAllocationsAfter(0);
                                Obj v = Dying(std::make_shared<char>('v'));
                                watch_.NameHandle(v.get(), 'v');
                                return v;
                            });
             AddItems(set, iter);
         },
         [](Model &m) { m.lastError = -1; }},
    };
    for (const Path &p : paths) {
        for (Callback c : kCallbacks) {
            SCOPED_TRACE(std::string(p.name) + ", callback " + CallbackName(c));
            Begin();
            for (char f : p.fill) Member(f);
            Obj set = StartSet();
            for (char f : p.fill) Add(set, watch_.Held(f).get());
            for (char v : p.victims) Drop(v);
            watch_.Watch(set, c);
            p.run(set);
            watch_.Unwatch();
            h().failAllocationsAfter(-1);

            Model m{kStart + p.fill, 0};
            p.model(m);
            const std::vector<std::string> seen = watch_.Replay(c, p.victims.size(), m);
            std::string destroyed = watch_.destroyed(), victims = p.victims;
            if (p.anyOrder) {
                std::sort(destroyed.begin(), destroyed.end());
                std::sort(victims.begin(), victims.end());
            }
            EXPECT_EQ(destroyed, victims);
            EXPECT_EQ(watch_.seen(), seen);
            EXPECT_EQ(Read(set), Snapshot(m));
            set.reset();
            End();
        }
    }
}

// A destroyed set releases its members as Clear does. Their destructors can no longer
// reach it, only other objects: here a second set.
TEST_F(SetReleaseCallbackTest, DestroyingASetLetsCallbacksUseAnother) {
    for (Callback c : kCallbacks) {
        SCOPED_TRACE(CallbackName(c));
        Begin();
        Obj other = NewSet();
        Add(other, watch_.Held('a').get());
        Obj set = StartSet();
        for (char v : std::string("bpqc")) Drop(v);
        watch_.Watch(other, c);
        set.reset();
        watch_.Unwatch();

        Model m{"a", 0};
        const std::vector<std::string> seen = watch_.Replay(c, 4, m);
        std::string destroyed = watch_.destroyed();
        std::sort(destroyed.begin(), destroyed.end());
        EXPECT_EQ(destroyed, "bcpq");
        EXPECT_EQ(watch_.seen(), seen);
        EXPECT_EQ(Read(other), Snapshot(m));
        other.reset();
        End();
    }
}

}  // namespace
}  // namespace qntest
