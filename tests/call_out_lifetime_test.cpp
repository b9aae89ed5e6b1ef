// Every method of the suite that runs application code, in one table. The host holds no
// reference of its own on a call's arguments, the instance included, so the code a method
// runs (a comparer, an iterator, a container's Add or Append, the Operator_Compare behind
// the host's variant equality) may drop the caller's last reference on the instance or on
// an argument the method goes on using. Each case here makes that code do so on its first
// call; the method must finish its work on live objects and let them go afterwards.
//
// The host frees records at once (no quarantine): a read of a freed instance's data, or a
// call on a freed object, is AddressSanitizer's to report. So what was dropped is seen to go
// in the host's log of releases (a module's last unlock), not by asking about its record.
#include "host_fixture.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qntest {
namespace {

// What the application object handed to the method is.
enum class Role {
    Comparer,         // Sort's comparer: Compare(a, b)
    Iterator,         // AddItems' IIterator: GetNext() as Object
    StringIterator,   // an IStringIterator: GetNext() as String
    ResultArray,      // GetKeySet's IArray: Append
    Addable,          // GetKeys' / GetValues' container: Add
    TreeComparer,     // the comparer an AVLTree was made with, run by its searches
    OperatorCompare,  // IndexOf's argument, compared through the host's `=`
};

// Whose last reference the application code drops.
enum class Victim {
    Instance,  // the caller's reference on the instance
    Argument,  // the caller's reference on the argument the method keeps using
};

struct Case {
    const char *className;
    const char *declaration;  // the method under test
    Role role;
    bool assign = false;  // called through its setter
};

const Case kCases[] = {
    {"ObjectArray", "Sort(ascending as Boolean,comparer as IComparer)", Role::Comparer},
    {"ObjectArray", "AddItems(iter as IIterator)", Role::Iterator},
    {"VariantArray", "Sort(ascending as Boolean,comparer as IVariantComparer)", Role::Comparer},
    {"VariantArray", "IndexOf(item as Variant) as Integer", Role::OperatorCompare},
    {"StringArray", "AddItems(iter as IStringIterator)", Role::StringIterator},
    {"ObjectCollection", "Sort(ascending as Boolean,comparer as IComparer)", Role::Comparer},
    {"ObjectCollection", "GetKeySet(key as String,ResultArray as IArray)", Role::ResultArray},
    {"ObjectCollection", "GetKeySet(key as Object,ResultArray as IArray)", Role::ResultArray},
    {"ObjectDictionary", "GetKeySet(key as String,ResultArray as IArray)", Role::ResultArray},
    {"ObjectDictionary", "GetKeySet(key as Object,ResultArray as IArray)", Role::ResultArray},
    {"VariantCollection", "Sort(ascending as Boolean,comparer as IVariantComparer)", Role::Comparer},
    {"VariantCollection", "GetKeySet(key as String,ResultArray as IArray)", Role::ResultArray},
    {"VariantCollection", "GetKeySet(key as Object,ResultArray as IArray)", Role::ResultArray},
    {"VariantCollection", "IndexOf(item as Variant) as Integer", Role::OperatorCompare},
    {"ObjectSet", "Sort(ascending as Boolean,comparer as IComparer)", Role::Comparer},
    {"ObjectSet", "AddItems(iter as IIterator)", Role::Iterator},
    {"ObjectQueue", "AddItems(iter as IIterator)", Role::Iterator},
    {"ObjectStack", "AddItems(iter as IIterator)", Role::Iterator},
    {"AVLTree", "GetKeys(container as IVariantAddable,backwards as Boolean)", Role::Addable},
    {"AVLTree", "GetValues(container as IObjectAddable,backwards as Boolean)", Role::Addable},
    {"AVLTree", "Add(key as Variant,value as Object)", Role::TreeComparer},
    {"AVLTree", "Remove(key as Variant)", Role::TreeComparer},
    {"AVLTree", "Exists(key as Variant) as Boolean", Role::TreeComparer},
    {"AVLTree", "Item(key as Variant) as Object", Role::TreeComparer},
    {"AVLTree", "Item(key as Variant) as Object", Role::TreeComparer, true},
    {"StringMultiTokenizerList", "Constructor(str as String,delims as IStringIterator)", Role::StringIterator},
    {"StringMultiTokenizerList", "MoveFirst()", Role::StringIterator},
};

const char *const kModules[] = {"QnInterfaces", "QnObjectArray", "QnStringArray", "QnObjectCollection",
                                "QnObjectSet",  "QnQueueStack",  "QnAVLTree",     "QnMSTList"};
const char *const kTreeComparer = "Constructor(comparer as IVariantComparer)";

bool Has(const char *text, const char *part) { return std::string(text).find(part) != std::string::npos; }

// Whether a module's unlock since the log was cleared let the record go.
bool ReleasedLast(Host &h, const void *handle) {
    for (const Host::Release &r : h.releases()) {
        if (r.handle == handle && r.refsAfter == 0) return true;
    }
    return false;
}

class CallOutLifetimeTest : public HostTest {
protected:
    Host &Unquarantined() {
        HostOptions options;
        options.quarantine = false;
        Host &h = MakeHost({}, options);
        for (const char *module : kModules) EXPECT_TRUE(h.loadModule(module)) << module;
        return h;
    }
};

// A fresh instance holding four elements E0..E3. Keyed classes (multi-keys on) hold them
// under the string key "k" and again under the object key `objectKey`; the tree under the
// integer keys 0, 10, 20, 30.
Obj MakeFilled(Host &h, const Case &c, std::vector<Obj> &elements, REALobject objectKey, REALobject treeComparer) {
    const std::string cls = c.className;
    Obj self;
    if (cls == "AVLTree") {
        self = treeComparer != nullptr ? h.create(cls, kTreeComparer, treeComparer) : h.create(cls);
    } else if (cls == "ObjectCollection" || cls == "ObjectDictionary" || cls == "VariantCollection") {
        self = h.create(cls, "Constructor(EnableMultiKeys as Boolean)", true);
    } else if (cls == "StringMultiTokenizerList") {
        return h.create(cls);
    } else {
        self = h.create(cls);
    }
    for (int i = 0; i < 4; ++i) {
        elements.push_back(h.object("E" + std::to_string(i)));
        REALobject e = elements.back().get();
        if (cls == "ObjectArray") h.call(self, "Append(item as Object)", e);
        if (cls == "VariantArray") h.call(self, "Append(item as Variant)", e);
        if (cls == "StringArray") h.call(self, "Append(item as String)", "s" + std::to_string(i));
        if (cls == "ObjectCollection" || cls == "ObjectDictionary") {
            h.call(self, "Add(item as Object,key as String)", e, "k");
            h.call(self, "Add(item as Object,key as Object)", e, objectKey);
        }
        if (cls == "VariantCollection") {
            h.call(self, "Add(item as Variant,key as String)", e, "k");
            h.call(self, "Add(item as Variant,key as Object)", e, objectKey);
        }
        if (cls == "ObjectSet") h.call(self, "Add(item as Object)", e);
        if (cls == "ObjectQueue" || cls == "ObjectStack") h.call(self, "Push(item as Object)", e);
        if (cls == "AVLTree") h.call(self, "Add(key as Variant,value as Object)", h.variantInt(i * 10).get(), e);
    }
    return self;
}

// Descending by class name, so a sort has work to do.
int32_t ByNameDescending(Host &h, REALobject a, REALobject b) {
    const std::string x = h.className(a), y = h.className(b);
    return x < y ? 1 : x > y ? -1 : 0;
}

// Runs one case: the application code calls `drop` on its first call once armed, and
// counts its calls.
void RunCase(Host &h, const Case &c, Victim victim) {
    SCOPED_TRACE(std::string(c.className) + " " + c.declaration + (c.assign ? " assigned" : "") +
                 (victim == Victim::Instance ? ": instance dropped" : ": argument dropped"));
    int calls = 0;
    bool armed = false;
    std::function<void()> drop;
    auto step = [&] {
        ++calls;
        if (armed && calls == 1 && drop) drop();
    };

    // The application object, held only through `app` (so it can drop itself).
    auto app = std::make_shared<Obj>();
    auto weakApp = std::weak_ptr<Obj>(app);
    size_t next = 0;
    std::vector<Obj> yielded;
    for (int i = 0; i < 3; ++i) yielded.push_back(h.object("Y" + std::to_string(i)));
    switch (c.role) {
        case Role::Comparer:
        case Role::TreeComparer: {
            // The tree's keys are variants holding integers below 100, so their
            // descriptions ("Integer 15") order as the integers do.
            const bool byValue = c.role == Role::TreeComparer;
            const char *compare = byValue || Has(c.declaration, "IVariantComparer")
                                      ? "Compare(a as Variant,b as Variant) as Integer"
                                      : "Compare(a as Object,b as Object) as Integer";
            *app = h.object("AppComparer").method(compare, [&, byValue](REALobject a, REALobject b) {
                step();
                if (!byValue) return ByNameDescending(h, a, b);
                const std::string x = h.describe(a), y = h.describe(b);
                return x < y ? -1 : x > y ? 1 : 0;
            });
            break;
        }
        case Role::Iterator:
            *app = h.object("AppIterator")
                       .method("HasNext() as Boolean", [&] { return next < yielded.size(); })
                       .method("GetNext() as Object", [&]() -> Obj {
                           step();
                           return yielded[next++];
                       });
            break;
        case Role::StringIterator:
            *app = h.object("AppStringIterator")
                       .method("HasNext() as Boolean", [&] { return next < 3; })
                       .method("MoveFirst()", [&] { next = 0; })
                       .method("GetNext() as String", [&]() -> Str {
                           step();
                           return h.str(std::string(1, ",;:"[next++]));
                       });
            break;
        case Role::ResultArray:
            *app = h.object("AppArray").method("Append(item as Object)", [&](REALobject) { step(); });
            break;
        case Role::Addable:
            *app = h.object("AppContainer")
                       .method(Has(c.declaration, "IVariantAddable") ? "Add(item as Variant)" : "Add(item as Object)",
                               [&](REALobject) { step(); });
            break;
        case Role::OperatorCompare:
            // Never equal, so the search visits every element.
            *app = h.object("AppValue").method("Operator_Compare(other as Object) as Integer", [&](REALobject) {
                step();
                return 1;
            });
            break;
    }

    std::vector<Obj> elements;
    Obj objectKey = h.object("Key");
    auto self = std::make_shared<Obj>(
        MakeFilled(h, c, elements, objectKey.get(), c.role == Role::TreeComparer ? app->get() : nullptr));
    const REALobject instance = self->get();
    const REALobject appObject = app->get();
    // The tree holds its comparer, so the argument it keeps using is the key.
    Obj key = h.variantInt(15);
    const REALobject keyHandle = key.get();
    const std::string cls = c.className;
    if (cls == "StringMultiTokenizerList" && std::string(c.declaration) == "MoveFirst()") {
        h.call(instance, "Constructor(str as String,delims as IStringIterator)", "a,b;c", appObject);
    }
    calls = 0;
    next = 0;

    REALobject victimHandle = nullptr;
    if (victim == Victim::Instance) {
        victimHandle = instance;
        drop = [&] { self->reset(); };
    } else if (c.role == Role::TreeComparer) {
        victimHandle = keyHandle;
        drop = [&] { key.reset(); };
    } else {
        victimHandle = appObject;
        drop = [weakApp] {
            if (auto held = weakApp.lock()) held->reset();
        };
    }
    armed = true;
    h.recordReleases(true);
    h.clearReleases();

    const std::string decl = c.declaration;
    switch (c.role) {
        case Role::Comparer:
            h.call(instance, decl, false, appObject);
            break;
        case Role::Iterator:
            h.call(instance, decl, appObject);
            break;
        case Role::StringIterator:
            if (decl == "MoveFirst()") {
                h.call(instance, decl);
            } else if (cls == "StringArray") {
                h.call(instance, decl, appObject);
            } else {
                h.call(instance, decl, "a,b;c", appObject);
            }
            break;
        case Role::ResultArray:
            if (Has(c.declaration, "key as String")) {
                h.call(instance, decl, "k", appObject);
            } else {
                h.call(instance, decl, objectKey.get(), appObject);
            }
            break;
        case Role::Addable:
            h.call(instance, decl, appObject, false);
            break;
        case Role::TreeComparer:
            if (decl.rfind("Add(", 0) == 0) {
                h.call(instance, decl, keyHandle, elements[0].get());
            } else if (decl.rfind("Remove(", 0) == 0) {
                h.call(instance, decl, keyHandle);
            } else if (decl.rfind("Exists(", 0) == 0) {
                h.call<bool>(instance, decl, keyHandle);
            } else if (c.assign) {
                h.assign(instance, decl, keyHandle, elements[0].get());
            } else {
                h.call<Obj>(instance, decl, keyHandle);
            }
            break;
        case Role::OperatorCompare:
            EXPECT_EQ(h.call<int32_t>(instance, decl, appObject), -1);
            break;
    }
    armed = false;
    EXPECT_GT(calls, 1) << "the method goes on running application code after the drop";
    // What the instance keeps (a key the tree adds, also by assignment, the tokenizer's
    // delimiter iterator) stays with the instance's own reference; everything else goes
    // once the call is done.
    const bool kept =
        victim == Victim::Argument && (decl.rfind("Add(key", 0) == 0 || c.assign || cls == "StringMultiTokenizerList");
    if (kept) {
        EXPECT_EQ(h.refs(victimHandle), 1) << "held by the instance only";
    } else {
        EXPECT_TRUE(ReleasedLast(h, victimHandle)) << "what was dropped goes once the call is done with it";
    }
    h.recordReleases(false);
}

TEST_F(CallOutLifetimeTest, EveryMethodThatRunsApplicationCodeOutlivesTheDrop) {
    Host &h = Unquarantined();
    for (const Case &c : kCases) {
        for (const Victim victim : {Victim::Instance, Victim::Argument}) RunCase(h, c, victim);
    }
}

// IndexOf compares through the host's `=`, which runs the argument's Operator_Compare.
// That code drops the caller's last reference on the collection, on the argument, or on
// the stored element it is compared with (by replacing it), or empties the collection.
// Operator_Compare calls E2 equal, and reads the element it was given after the change.
TEST_F(CallOutLifetimeTest, IndexOfOutlivesWhatOperatorCompareDoes) {
    enum class Act { DropInstance, DropArgument, ReplaceStored, Empty };
    struct IndexOfCase {
        const char *className, *append, *itemAssign, *empty;
        Act act;
        int32_t expected;    // IndexOf's answer
        int32_t countAfter;  // elements left (-1: the instance is gone)
    };
    const IndexOfCase cases[] = {
        {"VariantArray", "Append(item as Variant)", "Item(n as Integer) as Variant", "Resize(NewCount as Integer)",
         Act::DropInstance, 2, -1},
        {"VariantArray", "Append(item as Variant)", "Item(n as Integer) as Variant", "Resize(NewCount as Integer)",
         Act::DropArgument, 2, 4},
        {"VariantArray", "Append(item as Variant)", "Item(n as Integer) as Variant", "Resize(NewCount as Integer)",
         Act::ReplaceStored, 2, 4},
        // The array is read afresh at every step: emptied, it has nothing left to compare.
        {"VariantArray", "Append(item as Variant)", "Item(n as Integer) as Variant", "Resize(NewCount as Integer)",
         Act::Empty, -1, 0},
        {"VariantCollection", "Add(item as Variant,key as String)", "Item(Index as Integer) as Variant", "Clear()",
         Act::DropInstance, 2, -1},
        {"VariantCollection", "Add(item as Variant,key as String)", "Item(Index as Integer) as Variant", "Clear()",
         Act::DropArgument, 2, 4},
        {"VariantCollection", "Add(item as Variant,key as String)", "Item(Index as Integer) as Variant", "Clear()",
         Act::ReplaceStored, 2, 4},
        // The collection is busy while the equality runs: Clear does nothing then.
        {"VariantCollection", "Add(item as Variant,key as String)", "Item(Index as Integer) as Variant", "Clear()",
         Act::Empty, 2, 4},
    };
    Host &h = Unquarantined();
    for (const IndexOfCase &c : cases) {
        SCOPED_TRACE(std::string(c.className) + " act " + std::to_string(static_cast<int>(c.act)));
        auto self = std::make_shared<Obj>(h.create(c.className));
        const REALobject instance = self->get();
        std::vector<REALobject> stored;
        for (int i = 0; i < 4; ++i) {
            Obj e = h.object("E" + std::to_string(i));
            stored.push_back(e.get());
            if (std::string(c.className) == "VariantArray") {
                h.call(instance, c.append, e.get());
            } else {
                h.call(instance, c.append, e.get(), "k" + std::to_string(i));
            }
        }
        Obj replacement = h.object("Replacement");
        int calls = 0;
        auto argument = std::make_shared<Obj>();
        std::weak_ptr<Obj> weakArgument = argument;
        const char *operatorCompare = "Operator_Compare(other as Object) as Integer";
        *argument = h.object("Value").method(operatorCompare, [&, weakArgument](REALobject other) {
            if (++calls == 1) {
                switch (c.act) {
                    case Act::DropInstance:
                        self->reset();
                        break;
                    case Act::DropArgument:
                        if (auto held = weakArgument.lock()) held->reset();
                        break;
                    case Act::ReplaceStored:
                        h.assign(instance, c.itemAssign, 0, replacement.get());
                        break;
                    case Act::Empty:
                        if (std::string(c.empty) == "Clear()") {
                            h.call(instance, c.empty);
                        } else {
                            h.call(instance, c.empty, 0);
                        }
                        break;
                }
            }
            return h.className(other) == "E2" ? 0 : 1;
        });
        const REALobject argumentHandle = argument->get();
        h.recordReleases(true);
        h.clearReleases();
        EXPECT_EQ(h.call<int32_t>(instance, "IndexOf(item as Variant) as Integer", argumentHandle), c.expected);
        if (c.act == Act::DropArgument) {
            EXPECT_TRUE(ReleasedLast(h, argumentHandle));
        }
        if (c.countAfter < 0) {
            EXPECT_TRUE(ReleasedLast(h, instance));
            for (REALobject e : stored) EXPECT_TRUE(ReleasedLast(h, e)) << "the elements went with it";
        } else {
            EXPECT_EQ(h.call<int32_t>(instance, "Count() as Integer"), c.countAfter);
        }
        h.recordReleases(false);
    }
}

// The table cannot forget a method: every registered method that takes an application
// object of a registered interface (whose code it calls), and every IndexOf of a Variant
// (which runs the host's `=`), is in it. The tree's searches run its comparer without
// taking it as an argument; they are listed by hand, and the constructor that only keeps
// the comparer for them is left out.
TEST_F(CallOutLifetimeTest, TheTableHoldsEveryMethodThatRunsApplicationCode) {
    Host &h = Unquarantined();
    std::set<std::string> listed = {std::string("AVLTree.") + kTreeComparer};
    for (const Case &c : kCases) listed.insert(std::string(c.className) + "." + c.declaration);
    size_t found = 0;
    for (const qnhost::ModuleInfo &module : h.modules()) {
        for (const REALclassDefinition *def : module.classes) {
            for (uint32_t i = 0; i < def->methodCount; ++i) {
                const std::string decl = def->methods[i].declaration;
                bool runsCode = decl.rfind("IndexOf(item as Variant)", 0) == 0;
                const size_t open = decl.find('('), close = decl.find(')');
                std::string params = decl.substr(open + 1, close - open - 1);
                for (size_t at = params.find(" as "); at != std::string::npos; at = params.find(" as ", at + 4)) {
                    const std::string type = params.substr(at + 4, params.find(',', at) - (at + 4));
                    if (h.findInterface(type) != nullptr) runsCode = true;
                }
                if (!runsCode) continue;
                ++found;
                EXPECT_TRUE(listed.count(std::string(def->name) + "." + decl)) << def->name << "." << decl;
            }
        }
    }
    EXPECT_GE(found, 20u) << "the walk over the registered methods found them";
}

}  // namespace
}  // namespace qntest
