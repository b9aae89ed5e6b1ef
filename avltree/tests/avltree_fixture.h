// avltree_fixture.h - the AVLTree tests' declarations and a fixture that loads the module
// and reads a tree back through Count, GetKeys and GetValues.
#ifndef QN_AVLTREE_TESTS_AVLTREE_FIXTURE_H
#define QN_AVLTREE_TESTS_AVLTREE_FIXTURE_H

#include "host_fixture.h"

#include <string>
#include <utility>
#include <vector>

namespace qntest {

constexpr const char *kModules[] = {"QnInterfaces", "QnAVLTree"};

constexpr const char *kIntCtor = "Constructor(comparer as Integer)";
constexpr const char *kCmpCtor = "Constructor(comparer as IVariantComparer)";
constexpr const char *kAdd = "Add(key as Variant,value as Object)";
constexpr const char *kRemove = "Remove(key as Variant)";
constexpr const char *kClear = "Clear()";
constexpr const char *kExists = "Exists(key as Variant) as Boolean";
constexpr const char *kItem = "Item(key as Variant) as Object";
constexpr const char *kGetKeys = "GetKeys(container as IVariantAddable,backwards as Boolean)";
constexpr const char *kGetValues = "GetValues(container as IObjectAddable,backwards as Boolean)";
constexpr const char *kCompare = "Compare(a as Variant,b as Variant) as Integer";
constexpr const char *kStrComp = "StrComp(a as String,b as String,compareMode as Integer) as Integer";

class AVLTreeTest : public HostTest {
protected:
    Host &Load(double version = kVersionCurrent, std::vector<std::string> withheld = {}) {
        HostOptions options;
        options.version = version;
        options.withheld = std::move(withheld);
        Host &h = MakeHost({kModules[0], kModules[1]}, options);
        h_ = &h;
        return h;
    }
    Host &h() { return *h_; }

    // What a variant holds, as the host describes it: "Integer 5", "String \"a\"", "nil".
    std::string Held(REALobject v) {
        if (v == nullptr) return "nil";
        std::string d = h().describe(v);
        size_t open = d.find('('), close = d.rfind(')');
        return open == std::string::npos ? d : d.substr(open + 1, close - open - 1);
    }
    int32_t IntOf(REALobject v) { return std::stoi(Held(v).substr(8)); }  // "Integer n"

    int32_t Count(REALobject tree) { return h().property<int32_t>(tree, "Count"); }

    // The keys as GetKeys hands them to an IVariantAddable container.
    std::vector<std::string> Keys(REALobject tree, bool backwards = false) {
        std::vector<std::string> seen;
        Obj sink =
            h().object("KeySink").method("Add(item as Variant)", [&](REALobject item) { seen.push_back(Held(item)); });
        h().call<void>(tree, kGetKeys, sink, backwards);
        return seen;
    }
    // The values as GetValues hands them to an IObjectAddable container.
    std::vector<REALobject> Values(REALobject tree, bool backwards = false) {
        std::vector<REALobject> seen;
        Obj sink =
            h().object("ValueSink").method("Add(item as Object)", [&](REALobject item) { seen.push_back(item); });
        h().call<void>(tree, kGetValues, sink, backwards);
        return seen;
    }
    // An IVariantComparer over integer keys, answering `greater` for greater.
    Obj IntComparer(int32_t greater = 1, std::vector<std::pair<int32_t, int32_t>> *calls = nullptr) {
        return h()
            .object("IntComparer")
            .method(kCompare, [this, greater, calls](REALobject a, REALobject b) -> int32_t {
                int32_t x = IntOf(a), y = IntOf(b);
                if (calls != nullptr) calls->push_back({x, y});
                return x < y ? -1 : x > y ? greater : 0;
            });
    }
    Obj IntegerTree() { return h().create("AVLTree", kIntCtor, 0); }

    Host *h_ = nullptr;
};

}  // namespace qntest

#endif  // QN_AVLTREE_TESTS_AVLTREE_FIXTURE_H
