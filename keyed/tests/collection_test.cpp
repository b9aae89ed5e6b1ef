// The keyed classes through the host: operator forms, keys, positions, errors, the ledger.
#include "keyed_fixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qntest {
namespace {

using Names = std::vector<std::string>;
using Handles = std::vector<REALobject>;

// ---- Operator forms --------------------------------------------------------------------------

TEST_F(KeyedTest, SubscriptOperatorsReachTheItemMethods) {
    // Entries go in through the plain add methods and are read back through the subscripts, then
    // changed through the subscripts and read back through the plain getters. Each form is thus
    // checked against the other, so a subscript bound to the wrong method cannot agree with
    // itself.
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        Obj a = h.object("A"), b = h.object("B"), key = h.object("Key");
        h.call(c, api->addString, a, "s");
        h.call(c, api->addObject, b, key);
        EXPECT_EQ(h.call<Obj>(c, api->subscriptString, "s").get(), a.get());
        EXPECT_EQ(h.call<Obj>(c, api->subscriptObject, key).get(), b.get());
        // The two items are swapped: afterwards "s" holds b and the object key holds a. Writing
        // back the same items would not show whether the assignment had reached the store.
        h.call(c, api->subscriptStringAssign, "s", b);
        h.call(c, api->subscriptObjectAssign, key, a);
        EXPECT_EQ(h.call<Obj>(c, api->itemString, "s").get(), b.get());
        EXPECT_EQ(h.call<Obj>(c, api->itemObject, key).get(), a.get());
        if (api->listed) {
            // Position 1 is the object-keyed entry, which holds a since the swap. Writing a to
            // position 0 as well puts one item in two entries. Position 2 is one past the end of
            // the two entries and reads as nil; the error check that follows shows that this read
            // reports nothing.
            EXPECT_EQ(h.call<Obj>(c, api->subscriptIndex, 1).get(), a.get());
            h.call(c, api->subscriptIndexAssign, 0, a);
            EXPECT_EQ(h.call<Obj>(c, api->subscriptIndex, 0).get(), a.get());
            EXPECT_EQ(h.call<Obj>(c, api->subscriptIndex, 2).get(), nullptr);
        }
        EXPECT_EQ(LastError(h, c), 0);
    }
}

// ---- Keys -------------------------------------------------------------------------------------

TEST_F(KeyedTest, EqualKeysAreRefusedUnlessMultiKeysAreOn) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        for (bool multi : {false, true}) {
            SCOPED_TRACE(std::string(api->className) + (multi ? " multi-keys" : " single keys"));
            Obj c = Make(h, *api, multi);
            Obj first = h.object("First"), second = h.object("Second"), third = h.object("Third");
            h.call(c, api->addString, first, "k");
            h.call(c, api->addString, second, "k");
            h.call(c, api->addString, third, "K");  // letter case makes another key
            EXPECT_EQ(Count(h, c), multi ? 3 : 2);
            // The add of "K" succeeds after the refused "k", yet -1 is still expected: a success
            // does not wipe an earlier error. Without multi-keys the entries left are First and
            // Third, hence the count of 2.
            EXPECT_EQ(LastError(h, c), multi ? 0 : -1);
            EXPECT_EQ(h.refs(second), multi ? 2 : 1) << "a refused add takes no reference";
            EXPECT_EQ(h.call<Obj>(c, api->itemString, "k").get(), first.get());
            EXPECT_EQ(h.call<Obj>(c, api->itemString, "K").get(), third.get());
            Handles seen;
            Obj recorder = Recorder(h, seen);
            h.call(c, kKeySetString, "k", recorder);
            EXPECT_EQ(seen, (multi ? Handles{first, second} : Handles{first}));
            if (multi) {
                // Third already sits under "K" and now gets a second entry under "k", so one item
                // may be held under several keys. The recorder is used again, which is why its
                // list is emptied before the second walk.
                h.call(c, api->addString, third, "k");
                seen.clear();
                h.call(c, kKeySetString, "k", recorder);
                EXPECT_EQ(seen, (Handles{first, second, third})) << "in the order added";
            }
        }
    }
}

TEST_F(KeyedTest, StringKeysThatDifferAfterAZeroByteAreDifferentKeys) {
    Host &h = KeyedHost();
    // The two keys land in the same top slot, and agree up to their first zero byte.
    Str k1 = h.str(std::string_view("k\0\0\x08", 4));
    // The explicit length of 4 is needed: built from a plain C string, both keys would end at the
    // first zero byte and become the same one-byte "k".
    Str k2 = h.str(std::string_view("k\0\0\x1e", 4));
    // A separate string with the bytes of k2. Lookup and removal through it succeed only if keys
    // are compared by content, since the handle differs from the one that was stored.
    Str k2again = h.str(std::string_view("k\0\0\x1e", 4));
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        Obj a = h.object("A"), b = h.object("B");
        h.call(c, api->addString, a, k1);
        h.call(c, api->addString, b, k2);
        EXPECT_EQ(LastError(h, c), 0);
        EXPECT_EQ(Count(h, c), 2);
        EXPECT_EQ(h.call<Obj>(c, api->itemString, k1).get(), a.get());
        EXPECT_EQ(h.call<Obj>(c, api->itemString, k2again).get(), b.get());
        // The one-byte "k" is what both stored keys would look like to code that stops at a zero
        // byte. It must not be found, because the full length is part of the key.
        EXPECT_FALSE(h.call<bool>(c, kExistsString, "k"));
        h.call(c, kRemoveString, k2again);
        EXPECT_FALSE(h.call<bool>(c, kExistsString, k2));
        EXPECT_TRUE(h.call<bool>(c, kExistsString, k1));
        EXPECT_EQ(h.refs(b), 1);
    }
}

TEST_F(KeyedTest, ObjectKeysInOneTopSlotStayFindableAndTheLowerSurvivesTheUpper) {
    Host &h = KeyedHost();
    std::vector<Obj> pool;
    auto [upperKey, lowerKey] = CollidingObjects(h, 4000, pool);
    // The two chosen keys stay alive through their own handles. The pool has to be emptied before
    // the counts below: a reference left in it would make refs(upperKey) 2 instead of the expected
    // 1 after the removal.
    pool.clear();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        Obj upper = h.object("Upper"), lower = h.object("Lower");
        // The order of the two adds matters: the first key takes the shared top slot and the
        // second has to go to a level below it. Removing the first then leaves a slot that must
        // still lead down to the second.
        h.call(c, api->addObject, upper, upperKey);
        h.call(c, api->addObject, lower, lowerKey);
        EXPECT_EQ(h.call<Obj>(c, api->itemObject, upperKey).get(), upper.get());
        EXPECT_EQ(h.call<Obj>(c, api->itemObject, lowerKey).get(), lower.get());
        h.call(c, kRemoveObject, upperKey);
        EXPECT_EQ(Count(h, c), 1);
        EXPECT_EQ(h.refs(upper), 1);
        EXPECT_EQ(h.refs(upperKey), 1);
        EXPECT_FALSE(h.call<bool>(c, kExistsObject, upperKey));
        EXPECT_EQ(h.call<Obj>(c, api->itemObject, lowerKey).get(), lower.get());
        // The upper key comes back below the placeholder; destroying the instance with the
        // placeholder in place gives every reference back once (the fixture checks).
        h.call(c, api->addObject, upper, upperKey);
        EXPECT_EQ(h.call<Obj>(c, api->itemObject, upperKey).get(), upper.get());
        EXPECT_EQ(LastError(h, c), 0);
    }
}

TEST_F(KeyedTest, NilKeysChangeNothing) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        Obj a = h.object("A");
        h.call(c, api->addString, a, Str());
        // Both kinds of key are tried, since a nil string and a nil object reach the store through
        // different methods. The same item is offered throughout, so one count at the end shows
        // whether any of these calls kept a reference.
        h.call(c, api->addObject, a, nullptr);
        if (api->listed) {
            h.call(c, api->insertString, a, Str(), 0);
            h.call(c, api->insertObject, a, nullptr, 5);  // the key is looked at first
        }
        h.assign(c, api->itemString, Str(), a);
        h.assign(c, api->itemObject, nullptr, a);
        EXPECT_EQ(h.call<Obj>(c, api->itemString, Str()).get(), nullptr);
        EXPECT_EQ(h.call<Obj>(c, api->itemObject, nullptr).get(), nullptr);
        EXPECT_FALSE(h.call<bool>(c, kExistsString, Str()));
        EXPECT_FALSE(h.call<bool>(c, kExistsObject, nullptr));
        Handles seen;
        h.call(c, kKeySetString, Str(), Recorder(h, seen));
        h.call(c, kKeySetObject, nullptr, nullptr);  // not even -3
        // One check covers all the calls above, because an error code stays until it is cleared. A
        // -2 from position 5 in an empty list, or a -3 from the nil result array, would still show
        // here.
        EXPECT_EQ(LastError(h, c), 0);
        EXPECT_EQ(Count(h, c), 0);
        EXPECT_EQ(h.refs(a), 1);
        // Removal by a nil key: the collections report it as not found, the dictionary
        // says nothing.
        h.call(c, kRemoveString, Str());
        EXPECT_EQ(LastError(h, c), api->listed ? -2 : 0);
    }
}

// ---- Positions --------------------------------------------------------------------------------

TEST_F(KeyedTest, InsertPlacesTheElementOrRefusesABadPositionBeforeTheTableSeesIt) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        // The list holds three elements, so valid positions run from 0 to 3, where 3 means append.
        // The values -1 and 4 lie just outside, and the two extremes catch a bounds check that
        // overflows or narrows the number.
        const struct {
            int32_t where;
            int32_t position;  // where the new element ends up; -1: refused
        } cases[] = {{0, 0}, {1, 1}, {3, 3}, {-1, -1}, {4, -1}, {INT32_MIN, -1}, {INT32_MAX, -1}};
        for (const auto &k : cases) {
            SCOPED_TRACE("where " + std::to_string(k.where));
            // A new collection for each position keeps the cases apart: the list starts at three
            // elements and the error code at 0, so the code read below comes from this insert.
            Obj c = Make(h, *api);
            Obj e0 = h.object("E0"), e1 = h.object("E1"), e2 = h.object("E2"), added = h.object("New");
            h.call(c, api->addString, e0, "a");
            h.call(c, api->addString, e1, "b");
            h.call(c, api->addString, e2, "c");
            h.call(c, api->insertString, added, "n", k.where);
            Handles expected = {e0, e1, e2};
            // The expected list is built by the same insertion on a plain vector. For where = 1 it
            // becomes E0, New, E1, E2; a refused position leaves E0, E1, E2 as they were.
            if (k.position >= 0) expected.insert(expected.begin() + k.position, added.get());
            EXPECT_EQ(Items(h, *api, c), expected);
            EXPECT_EQ(LastError(h, c), k.position >= 0 ? 0 : -2);
            // A bad position must be refused before the key is stored. Otherwise "n" would be
            // found in the table with no element in the list, and a later add of "n" would be
            // turned away as a duplicate.
            EXPECT_EQ(h.call<bool>(c, kExistsString, "n"), k.position >= 0) << "table and list agree";
            EXPECT_EQ(h.refs(added), k.position >= 0 ? 2 : 1);
            // A taken key is refused with -1 even at a good position.
            h.call<void>(c, api->insertObject, added, e0, 0);
            // The same call as the one before it, which took e0 as an object key at position 0.
            // The key is now in use, so this one fails, and its -1 replaces the -2 that a refused
            // position may have left.
            h.call<void>(c, api->insertObject, added, e0, 0);
            EXPECT_EQ(LastError(h, c), -1);
        }
    }
}

TEST_F(KeyedTest, PositionReadsOutsideTheListAreNilAndSilent) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        Obj a = h.object("A"), b = h.object("B");
        h.call(c, api->addString, a, "a");
        // With one element, 0 is the only valid position. The values -1 and 1 are its nearest
        // neighbours, and the extremes test the comparison at the limits of the integer range.
        for (int32_t bad : {-1, 1, INT32_MIN, INT32_MAX}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(h.call<Obj>(c, api->itemIndex, bad).get(), nullptr);
            h.assign(c, api->itemIndex, bad, b);
            EXPECT_TRUE(h.call<Str>(c, kItemKey, bad).isNil());
            EXPECT_EQ(h.call<Obj>(c, kItemObjectKey, bad).get(), nullptr);
        }
        // Read after the whole loop: one stray error from a getter, a setter or a key lookup at a
        // bad position would have stayed until here. The count of b then shows that the ignored
        // assignments kept no reference on it.
        EXPECT_EQ(LastError(h, c), 0);
        EXPECT_EQ(h.refs(b), 1);
        for (int32_t bad : {-1, 1}) {
            // Removal differs from reading in that it reports a bad position. The code is cleared
            // first, so the -2 checked for position 1 cannot be the one left by position -1.
            h.call(c, kClearError);
            h.call(c, kRemoveIndex, bad);
            EXPECT_EQ(LastError(h, c), -2);
            EXPECT_EQ(Count(h, c), 1);
        }
    }
}

TEST_F(KeyedTest, KeysByPositionAreGivenWithTheirOwnKind) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        Obj a = h.object("A"), key = h.object("Key");
        h.call(c, api->addString, a, "text");
        h.call(c, api->addObject, a, key);
        // Position 0 has a string key and position 1 an object key. Asking for the other kind
        // gives nil rather than a converted key, so a caller can tell the kinds apart by which of
        // the two methods answers.
        Str s = h.call<Str>(c, kItemKey, 0);
        EXPECT_EQ(s.text(), "text");
        EXPECT_EQ(h.refs(s), 2) << "one for the store, one for the caller";
        EXPECT_EQ(h.call<Obj>(c, kItemObjectKey, 0).get(), nullptr);
        EXPECT_TRUE(h.call<Str>(c, kItemKey, 1).isNil());
        Obj k = h.call<Obj>(c, kItemObjectKey, 1);
        EXPECT_EQ(k.get(), key.get());
        // Three references: the test's own `key`, the one the store holds for its entry, and the
        // one returned in `k`. A getter that handed out the key without a reference of its own
        // would show 2 here.
        EXPECT_EQ(h.refs(key), 3);
    }
}

TEST_F(KeyedTest, RemovalByPositionTakesExactlyThatEntryAmongEqualKeys) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api, true);
        Obj first = h.object("First"), second = h.object("Second"), third = h.object("Third");
        // List order third, second, first; the table keeps the order added.
        h.call(c, api->insertString, first, "k", 0);
        // Inserting at position 0 pushes the earlier entries back, so the list order becomes the
        // reverse of the order added. The checks below can then tell which of the two orders a
        // method follows.
        h.call(c, api->insertString, second, "k", 0);
        h.call(c, api->insertString, third, "k", 0);
        h.call(c, kRemoveIndex, 1);  // second
        EXPECT_EQ(Items(h, *api, c), (Handles{third, first}));
        EXPECT_EQ(h.refs(second), 1);
        Handles seen;
        Obj recorder = Recorder(h, seen);
        h.call(c, kKeySetString, "k", recorder);
        // The same two entries come out as third, first from the list and as first, third from the
        // key walk. The removal by position had to drop second from both orders, not just any
        // entry with an equal key.
        EXPECT_EQ(seen, (Handles{first, third}));
        // Remove by key takes the first in list order: here the last added.
        h.call(c, kRemoveString, "k");
        EXPECT_EQ(Items(h, *api, c), (Handles{first}));
        // With third gone, the lookup must lead to the one entry left under "k". It would fail if
        // removal had taken the first entry on the table's path instead of the one the list order
        // picked.
        EXPECT_EQ(h.call<Obj>(c, api->itemString, "k").get(), first.get());
        h.call(c, kRemoveString, "k");
        EXPECT_EQ(Count(h, c), 0);
        EXPECT_EQ(LastError(h, c), 0);
        h.call(c, kRemoveString, "k");
        EXPECT_EQ(LastError(h, c), -2);
    }
}

// Many entries of one key, in a list order that is neither the order added nor its
// reverse (scattered inserts, later a sort): each Remove by key takes the first of them
// in list order, from thirty equal keys down to the last one. A key no entry holds then
// reports -2 and changes nothing.
TEST_F(KeyedTest, RemovalByKeyTakesTheFirstInListOrderAmongManyEqualKeys) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kListedApis) {
        for (bool objectKeys : {false, true}) {
            SCOPED_TRACE(std::string(api->className) + (objectKeys ? " object keys" : " string keys"));
            // VariantCollection is given variants and the other classes plain objects. The rest of
            // the test works on bare handles, so the model, the ranks and the key map serve both
            // kinds alike.
            const bool variants = api->className == std::string("VariantCollection");
            Obj c = Make(h, *api, true);
            Obj key = h.object("Key"), otherKey = h.object("OtherKey");
            std::vector<Obj> items;
            std::map<REALobject, int32_t> rank;  // a permutation of 0..39
            std::map<REALobject, bool> underKey;
            // The model repeats each insert, removal and sort on a plain vector of handles.
            // Comparing it with the whole list also shows that entries under the other key keep
            // their places.
            Handles model;
            for (int32_t i = 0; i < 40; ++i) {
                items.push_back(variants ? h.variantInt(i) : h.object("Item").make());
                REALobject item = items.back().get();
                rank[item] = (i * 17) % 40;
                underKey[item] = i % 4 != 3;  // 30 under the key, 10 under another
                // Taking the remainder by size + 1 keeps the position within 0..size, so no insert
                // is refused. The first four go to 0 % 1 = 0, 7 % 2 = 1, 14 % 3 = 2 and 21 % 4 =
                // 1, which already puts the fourth element between the first two.
                const int32_t where = static_cast<int32_t>((i * 7) % static_cast<int32_t>(model.size() + 1));
                if (objectKeys) {
                    h.call(c, api->insertObject, item, underKey[item] ? key : otherKey, where);
                } else {
                    h.call(c, api->insertString, item, underKey[item] ? "k" : "other", where);
                }
                model.insert(model.begin() + where, item);
            }
            ASSERT_EQ(Items(h, *api, c), model);
            auto removeByKey = [&] {
                if (objectKeys)
                    h.call(c, kRemoveObject, key);
                else
                    h.call(c, kRemoveString, h.str("k"));  // equal bytes, another handle
            };
            // Removes one entry at a time and compares after each removal, so a wrong choice shows
            // at the step where it happens. The lambda returns nothing, as ASSERT requires of the
            // function that contains it.
            auto removeAndCheck = [&](int times) {
                for (int n = 0; n < times; ++n) {
                    // The expected victim is the first handle in the model that was stored under
                    // the key, whatever entries of the other key stand before it. The ASSERT
                    // guards the dereference of the iterator below.
                    auto first = std::find_if(model.begin(), model.end(), [&](REALobject o) { return underKey[o]; });
                    ASSERT_NE(first, model.end());
                    REALobject removed = *first;
                    model.erase(first);
                    removeByKey();
                    ASSERT_EQ(Items(h, *api, c), model) << "removal " << n;
                    // The remaining reference is the one in `items`. A count of 2 would mean that
                    // the store still held the removed item.
                    EXPECT_EQ(h.refs(removed), 1);
                    EXPECT_EQ(LastError(h, c), 0);
                }
            };
            // Six removals leave 24 of the thirty equal keys. The sort then changes the list order
            // under them, so the later removals fail if the choice rests on an order remembered
            // from before it.
            removeAndCheck(6);
            // The ranks are all different, since 17 and 40 share no factor, so no two items
            // compare equal and the sorted order is fully fixed. `at` throws for a handle that was
            // never stored instead of quietly giving it rank 0.
            Obj comparer = h.object("Comparer").method(api->compare, [&rank](REALobject a, REALobject b) -> int32_t {
                return rank.at(a) < rank.at(b) ? -1 : (rank.at(a) > rank.at(b) ? 1 : 0);
            });
            h.call(c, api->sort, false, comparer);
            // Passing false to Sort asks for descending order, so the model is sorted with the
            // comparison turned round. With no ties, it does not matter whether either sort is
            // stable.
            std::sort(model.begin(), model.end(), [&](REALobject a, REALobject b) { return rank.at(a) > rank.at(b); });
            ASSERT_EQ(Items(h, *api, c), model);
            removeAndCheck(24);
            // 6 + 24 removals have used up all thirty entries of the key, so this one finds none.
            // The ten entries under the other key must remain, in unchanged order.
            removeByKey();
            EXPECT_EQ(LastError(h, c), -2);
            EXPECT_EQ(Items(h, *api, c), model);
            EXPECT_EQ(Count(h, c), 10);
        }
    }
}

TEST_F(KeyedTest, DictionaryRemovalIsSilentAndTakesTheEarliestAdded) {
    Host &h = KeyedHost();
    Obj d = Make(h, kObjectDictionaryApi, true);
    Obj first = h.object("First"), second = h.object("Second"), key = h.object("Key");
    h.call(d, kObjectDictionaryApi.addObject, first, key);
    h.call(d, kObjectDictionaryApi.addObject, second, key);
    h.call(d, kRemoveString, "missing");
    // First is in the dictionary, but as an item. The removal must look at keys alone, and finding
    // none it neither changes the count nor sets an error.
    h.call(d, kRemoveObject, first);  // an item is not a key
    EXPECT_EQ(LastError(h, d), 0);
    EXPECT_EQ(Count(h, d), 2);
    h.call(d, kRemoveObject, key);
    EXPECT_EQ(Count(h, d), 1);
    EXPECT_EQ(h.refs(first), 1);
    EXPECT_EQ(h.call<Obj>(d, kObjectDictionaryApi.itemObject, key).get(), second.get());
    h.call(d, kRemoveObject, key);
    // The call before it removes the last entry of the key, so this one has nothing to remove. A
    // collection would report -2 here; the dictionary is expected to stay at 0.
    h.call(d, kRemoveObject, key);
    EXPECT_EQ(Count(h, d), 0);
    EXPECT_EQ(LastError(h, d), 0);
}

// ---- Errors -----------------------------------------------------------------------------------

TEST_F(KeyedTest, EveryErrorCodeStaysUntilClearErrorOrClear) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj item = h.object("Item");
        // An object that has a method but no Append, so that the failure comes from the missing
        // method and not from a nil array or an object without methods.
        Obj noAppend = h.object("NoAppend").method("Count() as Integer", []() -> int32_t { return 0; });
        const struct {
            const char *what;
            int32_t code;
            // Runs the failing call on a collection that already holds `item` under "present". It
            // takes the collection as an argument because the loop below makes a new one for each
            // way of clearing the error.
            std::function<void(const Obj &)> fail;
        } cases[] = {
            {"duplicate key", -1, [&](const Obj &c) { h.call(c, api->addString, item, "present"); }},
            {"getter by missing key", -2, [&](const Obj &c) { h.call<Obj>(c, api->itemString, "missing"); }},
            {"setter by missing key", -2, [&](const Obj &c) { h.assign(c, api->itemObject, item, item); }},
            {"nil result array", -3, [&](const Obj &c) { h.call(c, kKeySetString, "present", nullptr); }},
            {"array without Append", -4, [&](const Obj &c) { h.call(c, kKeySetString, "present", noAppend); }},
        };
        for (const auto &k : cases) {
            for (bool byClear : {false, true}) {
                SCOPED_TRACE(std::string(k.what) + (byClear ? ", then Clear" : ", then ClearError"));
                Obj c = Make(h, *api);
                h.call(c, api->addString, item, "present");
                k.fail(c);
                EXPECT_EQ(LastError(h, c), k.code);
                // Successful calls leave it in place.
                h.call(c, api->addString, item, "another");
                // This getter and the add before it both succeed. Neither may reset the code, so a
                // caller can run a series of calls and look at the error once at the end.
                EXPECT_EQ(h.call<Obj>(c, api->itemString, "present").get(), item.get());
                EXPECT_EQ(LastError(h, c), k.code);
                h.call(c, byClear ? kClear : kClearError);
                EXPECT_EQ(LastError(h, c), 0);
            }
        }
    }
    // A later failure overwrites an earlier one.
    Obj c = Make(h, kObjectCollectionApi);
    h.call(c, kRemoveIndex, 0);
    // The empty collection first gives -2 for position 0, then -3 for the nil array. No entry has
    // the key "x", so the array is reported even when there is nothing to append to it.
    h.call(c, kKeySetString, "x", nullptr);
    EXPECT_EQ(LastError(h, c), -3);
}

// ---- Items and the ledger ------------------------------------------------------------------

TEST_F(KeyedTest, ReplacingItemsMovesExactlyOneReference) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        Obj key = h.object("Key");
        // The store holds the only reference on `only`; assigning it again must not free it.
        h.call(c, api->addObject, h.object("Only").make(), key);
        REALobject only = h.call<Obj>(c, api->itemObject, key).get();
        EXPECT_EQ(h.refs(only), 1);
        // The new reference has to be taken before the old one is given back. With a count of 1,
        // releasing first would bring it to 0 and free the object that is just being stored.
        h.assign(c, api->itemObject, key, only);
        EXPECT_EQ(h.refs(only), 1);
        Obj replacement = h.object("Replacement");
        h.assign(c, api->itemObject, key, replacement);
        EXPECT_TRUE(h.isFreed(only));
        EXPECT_EQ(h.refs(replacement), 2);
        // Assigning nil gives back the store's reference, from 2 to 1, but keeps the entry. A
        // getter that returns nil therefore does not prove that the key is missing; Exists tells
        // the two cases apart.
        h.assign(c, api->itemObject, key, nullptr);
        EXPECT_EQ(h.refs(replacement), 1);
        EXPECT_EQ(h.call<Obj>(c, api->itemObject, key).get(), nullptr);
        EXPECT_TRUE(h.call<bool>(c, kExistsObject, key)) << "a nil item is still an entry";
        if (api->listed) {
            // Position 0 is the same entry that was reached by key above. It holds nil at this
            // point, so the assignment takes one reference and has none to give back.
            h.assign(c, api->itemIndex, 0, replacement);
            EXPECT_EQ(h.refs(replacement), 2);
        }
    }
}

TEST_F(KeyedTest, ClearAndDestructionReleaseEveryValueOnce) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        for (bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(api->className) + (destroy ? " destroyed" : " cleared"));
            Obj c = Make(h, *api, true);
            std::vector<Obj> items, keys;
            for (int i = 0; i < 90; ++i) {
                items.push_back(h.object("Item"));
                keys.push_back(h.object("Key"));
                // Items i, i + 30 and i + 60 share an object key, and the string keys repeat every
                // seven items. Both kinds of key thus have several entries, which needs multi-keys
                // on.
                h.call(c, api->addObject, items.back(), keys[i % 30]);  // three entries per key
                h.call(c, api->addString, items.back(), "s" + std::to_string(i % 7));
            }
            // Placeholders: the first entry of each object key has children below it.
            for (int i = 0; i < 30; i += 2) h.call(c, kRemoveObject, keys[i]);
            // Recording starts after the removals, so the references they gave back are not
            // counted. The numbers below cover just what Clear or the destruction releases.
            h.recordReleases(true);
            h.clearReleases();
            if (destroy) {
                c.reset();
            } else {
                h.call(c, kClear);
                EXPECT_EQ(Count(h, c), 0);
            }
            std::map<const void *, int> released;
            for (const auto &r : h.releases()) ++released[r.handle];
            // Every item sits in an object-keyed and a string-keyed entry; the removals above
            // already gave back the object-keyed ones of the even keys' first items.
            for (int i = 0; i < 90; ++i) {
                // Item 0 lost its entry under keys[0] before recording began and is released once,
                // for "s0". Item 30 also used keys[0], but as its second entry, so it still has
                // both entries and is released twice.
                EXPECT_EQ(released[items[i].get()], i < 30 && i % 2 == 0 ? 1 : 2) << "item " << i;
            }
            // The store holds one reference on the key for each entry, not one per distinct key.
            // An odd key therefore comes back three times, and an even one twice, as one of its
            // entries was removed earlier.
            for (int i = 0; i < 30; ++i) EXPECT_EQ(released[keys[i].get()], i % 2 == 0 ? 2 : 3) << "key " << i;
            for (const Obj &item : items) EXPECT_EQ(h.refs(item), 1);
            h.recordReleases(false);
            if (!destroy) {
                // Clear keeps multi-keys on.
                h.call(c, api->addString, items[0], "again");
                h.call(c, api->addString, items[1], "again");
                EXPECT_EQ(Count(h, c), 2);
                EXPECT_EQ(LastError(h, c), 0);
            }
        }
    }
}

TEST_F(KeyedTest, IndexOfFindsTheHandleOrTheEqualVariant) {
    Host &h = KeyedHost();
    Obj oc = Make(h, kObjectCollectionApi);
    Obj a = h.object("A"), b = h.object("B");
    h.call(oc, kObjectCollectionApi.addString, a, "1");
    h.call(oc, kObjectCollectionApi.addString, nullptr, "2");
    h.call(oc, kObjectCollectionApi.addString, a, "3");
    // Item a is stored at positions 0 and 2, and the first position is returned. Nil is a value
    // that can be searched for, and it matches the entry stored with a nil item at position 1.
    EXPECT_EQ(h.call<int32_t>(oc, kObjectCollectionApi.indexOf, a), 0);
    EXPECT_EQ(h.call<int32_t>(oc, kObjectCollectionApi.indexOf, nullptr), 1);
    EXPECT_EQ(h.call<int32_t>(oc, kObjectCollectionApi.indexOf, b), -1);

    Obj vc = Make(h, kVariantCollectionApi);
    h.call(vc, kVariantCollectionApi.addString, h.variantString("x"), "1");
    h.call(vc, kVariantCollectionApi.addString, h.variantInt(5), "2");
    // The variants searched for are made anew and are not the stored handles, so a match has to
    // come from comparing values. An integer 5 equals a double 5.0, while "x" and "X" remain
    // different strings.
    EXPECT_EQ(h.call<int32_t>(vc, kVariantCollectionApi.indexOf, h.variantDouble(5.0)), 1) << "equal by value";
    EXPECT_EQ(h.call<int32_t>(vc, kVariantCollectionApi.indexOf, h.variantString("x")), 0);
    EXPECT_EQ(h.call<int32_t>(vc, kVariantCollectionApi.indexOf, h.variantString("X")), -1);
    EXPECT_EQ(LastError(h, vc), 0);
}

// ---- Iteration ----------------------------------------------------------------------------------

TEST_F(KeyedTest, TheCursorIsABarePosition) {
    Host &h = KeyedHost();
    const KeyedApi &api = kObjectCollectionApi;
    Obj c = Make(h, api);
    std::vector<Obj> e;
    for (int i = 0; i < 5; ++i) {
        e.push_back(h.object("E"));
        h.call(c, api.addString, e[i], "k" + std::to_string(i));
    }
    EXPECT_EQ(h.call<Obj>(c, kPeekNext).get(), e[0].get());
    // PeekNext has left the cursor at 0, so this gives e[0] again and moves on. After the next
    // call the cursor stands at 2.
    EXPECT_EQ(h.call<Obj>(c, kGetNext).get(), e[0].get());
    EXPECT_EQ(h.call<Obj>(c, kGetNext).get(), e[1].get());
    h.call(c, kRemoveIndex, 0);  // before the cursor: e[2] is skipped
    // The removal turned the list into e1, e2, e3, e4 while the cursor stayed at 2, which is now
    // e[3]. The cursor moves to 3; the insert at the front then shifts e[3] to position 3, so it
    // is met a second time.
    EXPECT_EQ(h.call<Obj>(c, kGetNext).get(), e[3].get());
    h.call(c, api.insertString, h.object("Front").make(), "front", 0);  // e[3] comes again
    EXPECT_EQ(h.call<Obj>(c, kPeekNext).get(), e[3].get());
    EXPECT_EQ(h.call<Obj>(c, kGetNext).get(), e[3].get());
    EXPECT_EQ(h.call<Obj>(c, kGetNext).get(), e[4].get());
    EXPECT_FALSE(h.call<bool>(c, kHasNext));
    // The cursor is now 5, equal to the number of elements. Reading at the end gives nil for both
    // GetNext and PeekNext and needs no earlier call of HasNext.
    EXPECT_EQ(h.call<Obj>(c, kGetNext).get(), nullptr);
    EXPECT_EQ(h.call<Obj>(c, kPeekNext).get(), nullptr);
    h.call(c, kMoveFirst);
    EXPECT_TRUE(h.call<bool>(c, kHasNext));
    EXPECT_EQ(h.call<Obj>(c, kGetAt, 0).get(), h.call<Obj>(c, kGetNext).get());
    h.call(c, kClear);
    EXPECT_FALSE(h.call<bool>(c, kHasNext));
    // The earlier GetNext left the cursor at 1. Had Clear kept that value, the single new element
    // at position 0 would lie before the cursor and the next read would give nil.
    h.call(c, api.addString, e[0], "again");
    EXPECT_EQ(h.call<Obj>(c, kGetNext).get(), e[0].get()) << "Clear put the cursor back to 0";
}

// ---- Failures of memory and host ----------------------------------------------------------

TEST_F(KeyedTest, AnEntryThatFindsNoMemoryIsRefusedWholly) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        SCOPED_TRACE(api->className);
        Obj c = Make(h, *api);
        std::vector<Obj> items;
        // 40 elements fill the list: the next one needs the list to grow as well.
        for (int i = 0; i < 40; ++i) {
            items.push_back(h.object("Item"));
            h.call(c, api->addString, items.back(), "k" + std::to_string(i));
        }
        Obj extra = h.object("Extra"), key = h.object("Key");
        // The collections first grow the list (allocation 1), then make the entry (2);
        // the dictionary only makes the entry.
        const std::vector<int64_t> allowances = api->listed ? std::vector<int64_t>{0, 1} : std::vector<int64_t>{0};
        for (int64_t allowed : allowances) {
            SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
            // The shortage is limited to the single add: it is lifted straight afterwards, so that
            // the checks and the later additions do not fail for lack of memory themselves.
            h.failAllocationsAfter(allowed);
            h.call(c, api->addObject, extra, key);
            h.failAllocationsAfter(-1);
            EXPECT_EQ(LastError(h, c), -1);
            EXPECT_EQ(Count(h, c), 40);
            EXPECT_FALSE(h.call<bool>(c, kExistsObject, key)) << "the table does not keep it";
            // Both counts are back to the test's own reference. When the entry cannot be made,
            // whatever was taken for the item or the key on the way must have been given back.
            EXPECT_EQ(h.refs(extra), 1);
            EXPECT_EQ(h.refs(key), 1);
            h.call(c, kClearError);
        }
        // The same key is added again with memory available. It would be refused as a duplicate if
        // one of the failed attempts had left a part of its entry in the table.
        h.call(c, api->addObject, extra, key);
        EXPECT_EQ(Count(h, c), 41);
        EXPECT_EQ(LastError(h, c), 0);
    }
}

// A store that found no memory (at construction or at Clear) is built by the next
// addition that finds memory; until then additions are refused and reads find nothing.
TEST_F(KeyedTest, AnInstanceWhoseStoreCouldNotBeBuiltIsBuiltByTheNextAddWithMemory) {
    Host &h = KeyedHost();
    for (const KeyedApi *api : kAllKeyedApis) {
        for (bool byClear : {false, true}) {
            SCOPED_TRACE(std::string(api->className) + (byClear ? ", Clear" : ", construction"));
            Obj c;
            if (byClear) {
                c = h.create(api->className);
                h.call(c, api->addString, h.object("Old").make(), "old");
                h.failAllocationsAfter(0);
                h.call(c, kClear);
            } else {
                h.failAllocationsAfter(0);
                c = h.create(api->className);
            }
            // A failed store must not make the construction itself fail: the application still
            // gets an instance, and the shortage shows at the first add.
            ASSERT_TRUE(c);
            Obj item = h.object("Item"), second = h.object("Second");
            h.call(c, api->addString, item, "k");  // memory still short
            EXPECT_EQ(LastError(h, c), -1);
            EXPECT_EQ(Count(h, c), 0);
            EXPECT_EQ(h.refs(item), 1);
            h.failAllocationsAfter(-1);
            // Memory is back, but nothing has been added yet. The getter finds no entry and sets
            // -2 over the earlier -1, which is the code still seen after the two successful adds
            // below.
            EXPECT_EQ(h.call<Obj>(c, api->itemString, "k").get(), nullptr);
            EXPECT_FALSE(h.call<bool>(c, kExistsString, "k"));
            h.call(c, api->addString, item, "k");
            h.call(c, api->addObject, second, item);
            EXPECT_EQ(Count(h, c), 2);
            EXPECT_EQ(LastError(h, c), -2) << "a success leaves the code of the last failure";
            EXPECT_EQ(h.call<Obj>(c, api->itemString, "k").get(), item.get());
            EXPECT_EQ(h.call<Obj>(c, api->itemObject, item).get(), second.get());
            // The key "k" is taken, so this add must be refused. A store built late with
            // multi-keys switched on would accept it and give a count of 3.
            h.call(c, api->addString, second, "k");
            EXPECT_EQ(Count(h, c), 2) << "multi-keys stays off";
        }
    }
}

// Multi-keys is the instance's setting, not the table's: a store that could not be
// built (at construction or at Clear) must not lose it for the next store.
TEST_F(KeyedTest, MultiKeysOutliveAStoreThatCouldNotBeBuilt) {
    Host &h = KeyedHost();
    const char *const ways[] = {"Clear without memory", "construction without memory"};
    for (const KeyedApi *api : kAllKeyedApis) {
        for (const char *way : ways) {
            SCOPED_TRACE(std::string(api->className) + ", " + way);
            Obj c;
            // The pointers can be compared directly, since `way` is copied from this very array.
            if (way == ways[0]) {
                c = Make(h, *api, true);
                h.call(c, api->addString, h.object("Old").make(), "k");
                h.failAllocationsAfter(0);
                h.call(c, kClear);
            } else {
                h.failAllocationsAfter(0);
                // The setting is switched on while no store exists to hold it. It has to be kept
                // with the instance, or the store built later would start with single keys.
                c = Make(h, *api, true);
            }
            h.failAllocationsAfter(-1);
            ASSERT_TRUE(c);
            EXPECT_EQ(Count(h, c), 0);
            // Here Clear builds the store, where the test before relies on the next add. Clear
            // also resets the error code, so the 0 checked below speaks for the two adds alone.
            h.call(c, kClear);  // memory is back: a new store
            Obj first = h.object("First"), second = h.object("Second");
            h.call(c, api->addString, first, "k");
            h.call(c, api->addString, second, "k");
            EXPECT_EQ(Count(h, c), 2);
            EXPECT_EQ(LastError(h, c), 0);
            EXPECT_EQ(h.refs(second), 2);
        }
    }
}

TEST_F(KeyedTest, WithoutTheHostsStringBytesStringKeysAreIgnored) {
    HostOptions options;
    // Without this function the module cannot get at the bytes of a string, so a string key can be
    // neither hashed nor compared. Such an add is treated like one with a nil key: no entry, no
    // error, no reference kept.
    options.withheld = {"LenB( s as string ) as integer"};
    Host &h = MakeHost({"QnInterfaces", kKeyedModule}, options);
    Obj c = Make(h, kObjectCollectionApi);
    Obj item = h.object("Item"), key = h.object("Key");
    h.call(c, kObjectCollectionApi.addString, item, "k");
    EXPECT_EQ(Count(h, c), 0);
    EXPECT_EQ(LastError(h, c), 0);
    EXPECT_EQ(h.refs(item), 1);
    // Object keys do not depend on string bytes, so the same collection must still store and find
    // them.
    h.call(c, kObjectCollectionApi.addObject, item, key);
    EXPECT_EQ(h.call<Obj>(c, kObjectCollectionApi.itemObject, key).get(), item.get());
}

TEST_F(KeyedTest, WithoutVariantEqualIndexOfFindsNothing) {
    HostOptions options;
    options.withheld = {"VariantEqual"};
    Host &h = MakeHost({"QnInterfaces", kKeyedModule}, options);
    Obj c = Make(h, kVariantCollectionApi);
    Obj v = h.variantInt(1);
    h.call(c, kVariantCollectionApi.addString, v, "k");
    // Even the very variant that was stored is not found: the search relies on the host's
    // comparison and does not fall back to comparing handles.
    EXPECT_EQ(h.call<int32_t>(c, kVariantCollectionApi.indexOf, v), -1);
}

}  // namespace
}  // namespace qntest
