// ObjectSet when dropping a member runs application code: the member's destructor calls
// back into the set (reads it, adds, removes, clears it). Every release path is crossed
// with every callback; each callback must find the set as the operation leaves it, and
// the ledger must stay balanced.
#include "objectset_fixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>

namespace qntest {
namespace {

enum class Callback { kRead, kAdd, kRemoveFirst, kClear };
constexpr Callback kCallbacks[] = {Callback::kRead, Callback::kAdd, Callback::kRemoveFirst, Callback::kClear};
const char *CallbackName(Callback c) {
    switch (c) {
        case Callback::kRead: return "read";
        case Callback::kAdd: return "add x";
        case Callback::kRemoveFirst: return "remove first";
        case Callback::kClear: return "clear";
    }
    return "?";
}

// The set as the model sees it: members in list order, and LastError.
struct Model {
    std::string members;
    int32_t lastError = 0;
};

// Every set starts with the members a b p q c, in this order; q was chosen to share p's
// top slot, so it sits one level below p, p turns into a placeholder when it goes, and q
// is freed with its slot.
const std::string kStart = "abpqc";

class SetReleaseCallbackTest : public ObjectSetTest {
protected:
    // A member that runs the callback when it dies, named once known; held until Drop.
    Obj Dying(const std::shared_ptr<char> &name) {
        return h().object("Member").onDestroy([this, name] { Destroyed(*name); });
    }
    REALobject Hold(char name, Obj o) {
        names_[o.get()] = name;
        held_[name] = o;
        return o.get();
    }
    REALobject Member(char name) { return Hold(name, Dying(std::make_shared<char>(name))); }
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
            Hold('p', it->second.first);
            Hold('q', o);
            return;
        }
    }
    void Drop(char name) { held_.erase(name); }

    Obj StartSet() {
        Obj set = NewSet();
        for (char m : kStart) Add(set, held_.at(m).get());
        return set;
    }

    // Count, the members by position, membership of every object the fixture still
    // holds, and LastError.
    std::string Read(REALobject set) {
        std::string out = std::to_string(Count(set)) + "|";
        for (REALobject m : Members(set)) out += NameOf(m);
        out += "|";
        for (const auto &[name, o] : held_) out += Exists(set, o.get()) ? name : '-';
        return out + "|" + std::to_string(LastError(set));
    }
    std::string Snapshot(const Model &m) const {
        std::string out = std::to_string(m.members.size()) + "|" + m.members + "|";
        for (const auto &entry : held_) out += m.members.find(entry.first) != std::string::npos ? entry.first : '-';
        return out + "|" + std::to_string(m.lastError);
    }
    char NameOf(const void *handle) const {
        auto it = names_.find(handle);
        return it == names_.end() ? '?' : it->second;
    }

    void Destroyed(char name) {
        if (target_ == nullptr || name == '?') return;  // outside the operation under test
        destroyed_ += name;
        h().failAllocationsAfter(-1);  // a path that forced a refusal gives memory back first
        switch (callback_) {
            case Callback::kRead: seen_.push_back(Read(target_)); break;
            case Callback::kAdd: Add(target_, held_.at('x').get()); break;
            case Callback::kRemoveFirst: RemoveAt(target_, 0); break;
            case Callback::kClear: Clear(target_); break;
        }
    }
    // What the callbacks do to the model, one run per released member.
    void Replay(Callback c, size_t runs, Model &m, std::vector<std::string> &seen) const {
        for (size_t i = 0; i < runs; ++i) {
            switch (c) {
                case Callback::kRead: seen.push_back(Snapshot(m)); break;
                case Callback::kAdd:
                    if (m.members.find('x') != std::string::npos) {
                        m.lastError = -1;
                    } else {
                        m.members += 'x';
                        m.lastError = 0;
                    }
                    break;
                case Callback::kRemoveFirst:
                    if (m.members.empty()) {
                        m.lastError = -2;
                    } else {
                        m.members.erase(0, 1);
                        m.lastError = 0;
                    }
                    break;
                case Callback::kClear: m.members.clear(); break;
            }
        }
    }

    void Begin() {
        for (char m : std::string("abcx")) Member(m);
        CollidingMembers();
    }
    void Watch(REALobject set, Callback c) {
        destroyed_.clear();
        seen_.clear();
        callback_ = c;
        target_ = set;
    }
    void End() {
        held_.clear();
        names_.clear();
        ExpectNoLeaks();
    }

    std::map<const void *, char> names_;
    std::map<char, Obj> held_;
    REALobject target_ = nullptr;  // the set the callbacks call; set while an operation runs
    Callback callback_ = Callback::kRead;
    std::string destroyed_;
    std::vector<std::string> seen_;
};

TEST_F(SetReleaseCallbackTest, CallbacksFindTheSetAsTheOperationLeavesIt) {
    struct Path {
        const char *name;
        std::string victims;  // members only the set holds, in the order they must go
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
        {"Remove(Index)", "b", false, removeAt(1), erase(1)},
        {"Remove(Index), a member over a child table", "p", false, removeAt(2), erase(2)},
        {"Remove(Index), a member below another", "q", false, removeAt(3), erase(3)},
        {"Clear", "abpqc", true, [this](REALobject set) { Clear(set); }, [](Model &m) { m.members.clear(); }},
        // GetNext's own code makes memory run out, so the object it hands over is refused
        // and the set's release of it is the last one.
        {"AddItems refused", "v", false,
         [this](REALobject set) {
             bool given = false;
             Obj iter = h().object("Iterator")
                            .method("HasNext() as Boolean", [&given] { return !given; })
                            .method("GetNext() as Object", [this, &given]() -> Obj {
                                given = true;
                                h().failAllocationsAfter(0);
                                Obj v = Dying(std::make_shared<char>('v'));
                                names_[v.get()] = 'v';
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
            Obj set = StartSet();
            for (char v : p.victims) Drop(v);
            Watch(set, c);
            p.run(set);
            target_ = nullptr;
            h().failAllocationsAfter(-1);

            Model m{kStart, 0};
            p.model(m);
            std::vector<std::string> seen;
            Replay(c, p.victims.size(), m, seen);
            std::string destroyed = destroyed_, victims = p.victims;
            if (p.anyOrder) {
                std::sort(destroyed.begin(), destroyed.end());
                std::sort(victims.begin(), victims.end());
            }
            EXPECT_EQ(destroyed, victims);
            EXPECT_EQ(seen_, seen);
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
        Add(other, held_.at('a').get());
        Obj set = StartSet();
        for (char v : std::string("bpqc")) Drop(v);
        Watch(other, c);
        set.reset();
        target_ = nullptr;

        Model m{"a", 0};
        std::vector<std::string> seen;
        Replay(c, 4, m, seen);
        std::string destroyed = destroyed_;
        std::sort(destroyed.begin(), destroyed.end());
        EXPECT_EQ(destroyed, "bcpq");
        EXPECT_EQ(seen_, seen);
        EXPECT_EQ(Read(other), Snapshot(m));
        other.reset();
        End();
    }
}

}  // namespace
}  // namespace qntest
