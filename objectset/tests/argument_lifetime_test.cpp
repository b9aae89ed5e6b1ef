// Arguments the set calls again after running their code: the host holds no reference of
// its own on them, so a comparer's Compare or an iterator's GetNext may drop the caller's
// last reference on its own object, or on the set. The set must finish the call without
// touching a freed object, and only then let go.
#include "host_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace qntest {
namespace {

constexpr const char *kSort = "Sort(ascending as Boolean,comparer as IComparer)";
constexpr const char *kAddItems = "AddItems(iter as IIterator)";
constexpr const char *kAdd = "Add(item as Object)";
constexpr const char *kCompare = "Compare(a as Object,b as Object) as Integer";

class SetArgumentLifetimeTest : public HostTest {
protected:
    void SetUp() override { h_ = &MakeHost(kVersionCurrent, {"QnInterfaces", "QnObjectSet"}); }
    Host &h() { return *h_; }
    Host *h_ = nullptr;
};

// Each case drops one reference from inside the first call into application code: the
// comparer's or iterator's own (it is held by its own state only), or the set's.
TEST_F(SetArgumentLifetimeTest, SortAndAddItemsOutliveWhatTheirCalleesDrop) {
    for (const bool sort : {true, false}) {
        for (const bool dropSet : {false, true}) {
            SCOPED_TRACE(std::string(sort ? "Sort" : "AddItems") +
                         (dropSet ? ", the set dropped" : ", the callee dropped"));
            auto set = std::make_shared<Obj>(h().create("ObjectSet"));
            const REALobject self = set->get();
            std::vector<Obj> members;
            for (const char *name : {"E0", "E1", "E2", "E3"}) {
                members.push_back(h().object(name));
                if (sort) h().call(self, kAdd, members.back().get());
            }
            int calls = 0;
            size_t next = 0;
            auto holder = std::make_shared<Obj>();
            auto drop = [&, holder] {
                if (++calls != 1) return;
                std::shared_ptr<Obj> keep = dropSet ? set : holder;  // outlives the reset
                keep->reset();
            };
            if (sort) {
                *holder = h().object("DroppingComparer").method(kCompare, [&, drop](REALobject a, REALobject b) {
                    const std::string x = h().className(a), y = h().className(b);
                    drop();
                    return x < y ? -1 : x > y ? 1 : 0;
                });
            } else {
                *holder = h().object("DroppingIterator")
                              .method("HasNext() as Boolean", [&] { return next < members.size(); })
                              .method("GetNext() as Object", [&, drop]() -> Obj {
                                  drop();
                                  return members[next++];
                              });
            }
            const REALobject callee = holder->get();
            Obj keepCallee = dropSet ? *holder : Obj();  // the callee survives when the set is dropped
            if (dropSet) holder->reset();
            if (sort) {
                h().call(self, kSort, false, callee);
            } else {
                h().call(self, kAddItems, callee);
            }
            EXPECT_GT(calls, 1);
            if (dropSet) {
                EXPECT_TRUE(h().isFreed(self)) << "the set goes once the call is done with it";
                for (const Obj &m : members) EXPECT_EQ(h().refs(m.get()), 1) << "its members went with it";
            } else {
                EXPECT_TRUE(h().isFreed(callee)) << "the callee goes once the call is done with it";
                EXPECT_EQ(h().call<int32_t>(self, "Count() as Integer"), 4);
            }
        }
    }
}

}  // namespace
}  // namespace qntest
