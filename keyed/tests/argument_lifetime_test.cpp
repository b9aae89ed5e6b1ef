// Arguments a keyed method keeps using while it runs application code: the host holds
// no reference of its own on them, so that code may drop the caller's last one. Each
// argument here is held by an application object only, which lets go of it from inside
// the call. The host frees records at once (no quarantine), so a read of a freed
// string's bytes is AddressSanitizer's to report and a call on a freed object the
// ledger's.
#include "keyed_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace qntest {
namespace {

class ArgumentLifetimeTest : public KeyedTest {
protected:
    Host &UnquarantinedHost() {
        HostOptions options;
        options.quarantine = false;
        return MakeHost({"QnInterfaces", kKeyedModule}, options);
    }
};

// GetKeySet walks the key's path comparing each entry's key with the argument's bytes
// after every Append. Three entries share the key (multi-keys), each stored under a
// string of its own, so the walk compares bytes rather than handles.
TEST_F(ArgumentLifetimeTest, GetKeySetKeyDroppedByAppend) {
    Host &h = UnquarantinedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api, true);
        std::vector<Obj> items;
        for (int i = 0; i < 3; ++i) {
            items.push_back(h.object("Item"));
            h.call(c, api->addString, items.back().get(), "shared key");
        }
        auto key = std::make_shared<Str>(h.str("shared key"));
        const REALstring keyHandle = key->get();
        std::vector<REALobject> received;
        Obj array = h.object("DroppingArray").method(kAppend, [&, key](REALobject item) {
            received.push_back(item);
            key->reset();  // the caller's only reference
        });
        h.call(c, kKeySetString, keyHandle, array.get());
        EXPECT_EQ(received, (std::vector<REALobject>{items[0], items[1], items[2]}));
        EXPECT_EQ(Count(h, c), 3);
    }
}

// The result array itself lets go of the caller's last reference on it from its first
// Append; the walk goes on calling it.
TEST_F(ArgumentLifetimeTest, GetKeySetResultArrayDroppedByItsOwnAppend) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api, true);
        std::vector<Obj> items;
        for (int i = 0; i < 3; ++i) {
            items.push_back(h.object("Item"));
            h.call(c, api->addString, items.back().get(), "k");
        }
        auto received = std::make_shared<std::vector<REALobject>>();
        auto holder = std::make_shared<Obj>();
        *holder = h.object("SelfDroppingArray").method(kAppend, [received, holder](REALobject item) {
            received->push_back(item);
            if (received->size() == 1) {
                std::shared_ptr<Obj> keep = holder;  // the closure goes with the array
                keep->reset();
            }
        });
        const REALobject array = holder->get();
        h.call(c, kKeySetString, "k", array);
        EXPECT_EQ(*received, (std::vector<REALobject>{items[0], items[1], items[2]}));
        EXPECT_TRUE(h.isFreed(array)) << "the array goes once the call is done with it";
    }
}

// Sort calls the comparer again after a Compare that dropped the caller's last
// reference on it.
TEST_F(ArgumentLifetimeTest, SortComparerDroppedByItsOwnCompare) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        std::vector<Obj> items;
        for (int i = 0; i < 4; ++i) {
            items.push_back(h.object("Item" + std::to_string(i)));
            h.call(c, api->addString, items.back().get(), "k" + std::to_string(i));
        }
        auto calls = std::make_shared<int>(0);
        auto holder = std::make_shared<Obj>();
        // Descending by class name, so the sort has work to do.
        *holder =
            h.object("SelfDroppingComparer").method(api->compare, [&h, calls, holder](REALobject a, REALobject b) {
                const std::string x = h.className(a), y = h.className(b);
                if (++*calls == 1) {
                    std::shared_ptr<Obj> keep = holder;
                    keep->reset();
                }
                return x < y ? -1 : x > y ? 1 : 0;
            });
        const REALobject comparer = holder->get();
        h.call(c, api->sort, false, comparer);
        EXPECT_GT(*calls, 1);
        EXPECT_TRUE(h.isFreed(comparer));
        std::vector<std::string> order;
        for (int32_t i = 0; i < 4; ++i) order.push_back(h.className(h.call<Obj>(c, api->itemIndex, i)));
        EXPECT_EQ(order, (std::vector<std::string>{"Item3", "Item2", "Item1", "Item0"}));
    }
}

// The collection itself is an argument too: application code it runs may drop the
// caller's last reference on it. It finishes the walk or sort, then goes.
TEST_F(ArgumentLifetimeTest, CollectionDroppedByTheCodeItRuns) {
    Host &h = KeyedHost();
    for (const bool sort : {false, true}) {
        for (const KeyedApi *api : kAllKeyedApis) {
            if (sort && !api->listed) continue;
            SCOPED_TRACE(std::string(api->className) + (sort ? " Sort" : " GetKeySet"));
            auto collection = std::make_shared<Obj>(Make(h, *api, true));
            const REALobject c = collection->get();
            std::vector<Obj> items;
            for (int i = 0; i < 4; ++i) {
                items.push_back(h.object("Item" + std::to_string(i)));
                h.call(c, api->addString, items.back().get(), "k");
            }
            int calls = 0;
            auto dropCollection = [&] {
                if (++calls == 1) collection->reset();
            };
            if (sort) {
                Obj comparer = h.object("DroppingComparer").method(api->compare, [&](REALobject a, REALobject b) {
                    const std::string x = h.className(a), y = h.className(b);
                    dropCollection();
                    return x < y ? -1 : x > y ? 1 : 0;
                });
                h.call(c, api->sort, false, comparer.get());
                EXPECT_GT(calls, 1);
            } else {
                Obj array = h.object("DroppingArray").method(kAppend, [&](REALobject) { dropCollection(); });
                h.call(c, kKeySetString, "k", array.get());
                EXPECT_EQ(calls, 4);
            }
            EXPECT_TRUE(h.isFreed(c)) << "the collection goes once the call is done with it";
            for (const Obj &item : items) EXPECT_EQ(h.refs(item.get()), 1) << "its items went with it";
        }
    }
}

}  // namespace
}  // namespace qntest
