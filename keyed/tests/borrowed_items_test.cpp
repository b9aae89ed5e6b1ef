// Items handed to application code (a result array's Append in GetKeySet, a comparer's
// Compare in Sort) stay alive for the whole call, even when that code replaces them in
// the collection and so drops the collection's reference, the only one there was.
#include "keyed_fixture.h"

#include <string>
#include <vector>

namespace qntest {
namespace {

class BorrowedItemsTest : public KeyedTest {};

// Stores a fresh item under `key` and gives up the test's reference: the collection
// holds the only one.
REALobject AddOwnedOnly(Host &h, const KeyedApi &api, const Obj &c, const std::string &key) {
    Obj item = h.object("Owned");
    h.call(c, api.addString, item, key);
    return item.get();
}

TEST_F(BorrowedItemsTest, AppendThatReplacesTheItemItIsGivenStillHoldsALiveItem) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api, true);
        const REALobject first = AddOwnedOnly(h, *api, c, "k");
        const REALobject second = AddOwnedOnly(h, *api, c, "k");
        std::vector<REALobject> received;
        bool aliveAfterReplace = true;
        Obj hostile = h.object("Hostile").method(kAppend, [&](REALobject item) {
            received.push_back(item);
            // Replace the element just handed over: by position on the collections, by key
            // (the first entry with it) on the dictionary.
            Obj replacement = h.object("Replacement");
            if (api->listed) {
                h.assign(c, api->itemIndex, static_cast<int32_t>(received.size() - 1), replacement.get());
            } else if (item == first) {
                h.assign(c, api->itemString, "k", replacement.get());
            }
            if (item == first || item == second) aliveAfterReplace = aliveAfterReplace && h.refs(item) > 0;
        });
        h.call(c, kKeySetString, "k", hostile);
        EXPECT_EQ(received, (std::vector<REALobject>{first, second}));
        EXPECT_TRUE(aliveAfterReplace) << "an item was freed while Append still held it";
        EXPECT_TRUE(h.isFreed(first)) << "and released once the call returned";
        if (api->listed) {
            EXPECT_TRUE(h.isFreed(second));
        }
    }
}

TEST_F(BorrowedItemsTest, ComparerThatReplacesBothItemsStillComparesLiveItems) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        for (int i = 0; i < 3; ++i) AddOwnedOnly(h, *api, c, "k" + std::to_string(i));
        int calls = 0;
        bool alive = true;
        Obj hostile = h.object("Hostile").method(api->compare, [&](REALobject a, REALobject b) -> int32_t {
            ++calls;
            for (int32_t i = 0; i < 3; ++i) h.assign(c, api->itemIndex, i, h.object("Replacement").make().get());
            alive = alive && h.refs(a) > 0 && h.refs(b) > 0;
            return 0;
        });
        h.call(c, api->sort, true, hostile);
        EXPECT_GT(calls, 0);
        EXPECT_TRUE(alive) << "an item was freed while Compare still held it";
        EXPECT_EQ(Count(h, c), 3);
    }
}

}  // namespace
}  // namespace qntest
