// Arguments an array calls again after running their code: the host holds no reference
// of its own on them, so an iterator's GetNext or a comparer's Compare may drop the
// caller's last reference on its own object. Here that object is held by its own state
// only and lets go of it on its first call; the array must not call a freed object.
#include "host_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace qntest {
namespace {

class ArrayArgumentLifetimeTest : public HostTest {
protected:
    void SetUp() override { h_ = &MakeHost(kVersionCurrent, {"QnInterfaces", "QnObjectArray", "QnStringArray"}); }
    Host &h() { return *h_; }
    Host *h_ = nullptr;
};

// Gives up the object's last reference from inside one of its own methods. The method's
// closure goes with the object, so this is the last thing the method does with it.
void DropSelf(const std::shared_ptr<Obj> &holder) {
    std::shared_ptr<Obj> keep = holder;
    keep->reset();
}

TEST_F(ArrayArgumentLifetimeTest, AddItemsIteratorDroppedByItsOwnGetNext) {
    // ObjectArray reads objects, StringArray strings.
    for (const bool strings : {false, true}) {
        SCOPED_TRACE(strings ? "StringArray" : "ObjectArray");
        Obj array = h().create(strings ? "StringArray" : "ObjectArray");
        std::vector<Obj> objects = {h().object("A"), h().object("B"), h().object("C")};
        auto next = std::make_shared<size_t>(0);
        auto holder = std::make_shared<Obj>();
        auto builder = h().object("SelfDroppingIterator").method("HasNext() as Boolean", [next] { return *next < 3; });
        if (strings) {
            builder.method("GetNext() as String", [this, next, holder]() -> Str {
                Str s = h().str(std::string(1, static_cast<char>('a' + (*next)++)));
                if (*next == 1) DropSelf(holder);
                return s;
            });
        } else {
            builder.method("GetNext() as Object", [&objects, next, holder]() -> Obj {
                Obj o = objects[(*next)++];
                if (*next == 1) DropSelf(holder);
                return o;
            });
        }
        *holder = builder.make();
        const REALobject iterator = holder->get();
        h().call(array, strings ? "AddItems(iter as IStringIterator)" : "AddItems(iter as IIterator)", iterator);
        const int32_t count = h().call<int32_t>(array, "Count() as Integer");
        EXPECT_EQ(count, 3);
        if (count != 3) continue;
        if (strings) {
            EXPECT_EQ(h().call<Str>(array, "Item(n as Integer) as String", 2).text(), "c");
        } else {
            EXPECT_EQ(h().call<Obj>(array, "Item(n as Integer) as Object", 2).get(), objects[2].get());
        }
        EXPECT_TRUE(h().isFreed(iterator)) << "the iterator goes once the call is done with it";
    }
}

TEST_F(ArrayArgumentLifetimeTest, SortComparerDroppedByItsOwnCompare) {
    struct Case {
        const char *className, *sort, *compare;
    };
    const Case cases[] = {
        {"ObjectArray", "Sort(ascending as Boolean,comparer as IComparer)", "Compare(a as Object,b as Object) as Integer"},
        {"VariantArray", "Sort(ascending as Boolean,comparer as IVariantComparer)",
         "Compare(a as Variant,b as Variant) as Integer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.className);
        Obj array = h().create(c.className);
        std::vector<Obj> elements;
        for (const char *name : {"E0", "E1", "E2", "E3"}) {
            elements.push_back(h().object(name));
            h().call(array, std::string("Append(item as ") + (c.className[0] == 'O' ? "Object)" : "Variant)"),
                     elements.back().get());
        }
        auto calls = std::make_shared<int>(0);
        auto holder = std::make_shared<Obj>();
        // Descending by class name, so the sort has work to do.
        *holder = h().object("SelfDroppingComparer").method(c.compare, [this, calls, holder](REALobject a, REALobject b) {
            const std::string x = h().className(a), y = h().className(b);
            if (++*calls == 1) DropSelf(holder);
            return x < y ? -1 : x > y ? 1 : 0;
        });
        const REALobject comparer = holder->get();
        h().call(array, c.sort, false, comparer);
        EXPECT_TRUE(h().isFreed(comparer));
        const std::string item = std::string("Item(n as Integer) as ") + (c.className[0] == 'O' ? "Object" : "Variant");
        std::vector<std::string> order;
        for (int32_t i = 0; i < 4; ++i) order.push_back(h().className(h().call<Obj>(array, item, i)));
        EXPECT_EQ(order, (std::vector<std::string>{"E3", "E2", "E1", "E0"}));
    }
}

}  // namespace
}  // namespace qntest
