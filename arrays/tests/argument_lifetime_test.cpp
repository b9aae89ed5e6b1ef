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
        {"ObjectArray", "Sort(ascending as Boolean,comparer as IComparer)",
         "Compare(a as Object,b as Object) as Integer"},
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
        *holder =
            h().object("SelfDroppingComparer").method(c.compare, [this, calls, holder](REALobject a, REALobject b) {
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

// The array itself is an argument too: the iterator or comparer it calls may drop the
// caller's last reference on it. It finishes the call, then goes.
TEST_F(ArrayArgumentLifetimeTest, ArrayDroppedByTheCodeItRuns) {
    struct Case {
        const char *className, *method, *appDeclaration;
    };
    const Case cases[] = {
        {"ObjectArray", "Sort(ascending as Boolean,comparer as IComparer)",
         "Compare(a as Object,b as Object) as Integer"},
        {"VariantArray", "Sort(ascending as Boolean,comparer as IVariantComparer)",
         "Compare(a as Variant,b as Variant) as Integer"},
        {"ObjectArray", "AddItems(iter as IIterator)", "GetNext() as Object"},
        {"StringArray", "AddItems(iter as IStringIterator)", "GetNext() as String"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.className) + " " + c.method);
        const bool strings = c.className[0] == 'S';
        auto array = std::make_shared<Obj>(h().create(c.className));
        const REALobject self = array->get();
        std::vector<Obj> elements;
        for (const char *name : {"E0", "E1", "E2", "E3"}) {
            elements.push_back(h().object(name));
            if (!strings) {
                h().call(self, std::string("Append(item as ") + (c.className[0] == 'O' ? "Object)" : "Variant)"),
                         elements.back().get());
            }
        }
        int calls = 0;
        size_t next = 0;
        Obj app;
        if (std::string(c.method).rfind("Sort", 0) == 0) {
            app = h().object("DroppingComparer").method(c.appDeclaration, [&](REALobject a, REALobject b) {
                const std::string x = h().className(a), y = h().className(b);
                if (++calls == 1) array->reset();
                return x < y ? -1 : x > y ? 1 : 0;
            });
        } else if (strings) {
            app = h().object("DroppingIterator")
                      .method("HasNext() as Boolean", [&] { return next < 3; })
                      .method(c.appDeclaration, [&]() -> Str {
                          if (++calls == 1) array->reset();
                          return h().str("s" + std::to_string(next++));
                      });
        } else {
            app = h().object("DroppingIterator")
                      .method("HasNext() as Boolean", [&] { return next < 3; })
                      .method(c.appDeclaration, [&]() -> Obj {
                          if (++calls == 1) array->reset();
                          return elements[next++];
                      });
        }
        if (std::string(c.method).rfind("Sort", 0) == 0) {
            h().call(self, c.method, false, app.get());
        } else {
            h().call(self, c.method, app.get());
            EXPECT_EQ(next, 3u) << "the iterator is read to its end";
        }
        EXPECT_GT(calls, 1);
        EXPECT_TRUE(h().isFreed(self)) << "the array goes once the call is done with it";
        for (const Obj &e : elements) EXPECT_EQ(h().refs(e.get()), 1) << "its elements went with it";
    }
}

}  // namespace
}  // namespace qntest
