// threads_test.cpp - the modules loaded once, then used by application threads at once.
//
// Each thread works on a host of its own made over the loaded modules, as the real host
// runs several application threads over one set of modules: module state is shared, the
// instances are not. The test starts cold (no lazy service looked up before the threads
// start), so the threads race for the first lookups; under ThreadSanitizer (make tsan) a
// race in module state fails it.
#include "host_fixture.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qnhost::CurrentHost;
using qnhost::Host;
using qnhost::Obj;
using qnhost::SharedModules;
using qnhost::Str;

// Ids run from 0 to 7. They must stay below 10 to keep the variant values of different threads
// apart, and must fit the single byte that Bits makes of them.
constexpr int kThreads = 8;
// Only the first round can meet services not yet looked up; the later ones run over modules
// already in use.
constexpr int kRounds = 3;

constexpr const char *kCompareObjects = "Compare(a as Object,b as Object) as Integer";
constexpr const char *kCompareVariants = "Compare(a as Variant,b as Variant) as Integer";
constexpr const char *kSortObjects = "Sort(ascending as Boolean,comparer as IComparer)";
constexpr const char *kSortVariants = "Sort(ascending as Boolean,comparer as IVariantComparer)";

// Services the modules look up on first use, by module: none may be asked for while the
// modules load, so the threads are the first to ask.
const std::pair<const char *, const char *> kLazyLookups[] = {
    {"QnObjectArray", "REALLoadObjectMethod"}, {"QnObjectArray", "VariantEqual"},
    {"QnStringArray", "REALLockObject"},       {"QnObjectCollection", "StringGetCString"},
    {"QnAVLTree", "REALGetPropValueInt"},      {"QnBitVector", "StringGetCString"},
    {"QnObjectSet", "REALLoadObjectMethod"},   {"QnMSTList", "REALLoadObjectMethod"},
};

// Searches the names the host recorded for this module, so the answer covers lookups made up to
// the moment of the call.
bool LookedUp(const Host &h, const char *module, const char *service) {
    std::vector<std::string> names = h.lookupsOf(module);
    return std::find(names.begin(), names.end(), service) != names.end();
}

// One thread's work: its own instances of every class, made, filled, searched, sorted with
// comparers of its own, walked, cut into tokens, emptied and dropped, every result checked.
// `id` varies the data so that no two threads store alike.
class Workload {
public:
    // Seeding with the id makes each thread's shuffles repeatable from run to run. The generator
    // is not reseeded between rounds, so each round continues its sequence.
    Workload(Host &h, int id) : h_(h), id_(id), random_(static_cast<uint32_t>(id)) {}

    // Each round makes fresh values, passes them through every class and drops them. The
    // containers are locals of the methods called here, so they are gone before the values are
    // cleared.
    void Run() {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("thread " + std::to_string(id_) + ", round " + std::to_string(round));
            // Sizes run from 16 (id 0, round 0) to 25 (id 7, round 2). The fixed indexes used
            // below, such as items 1, 2 and 3, need at least four values.
            MakeValues(16 + id_ + round);
            ObjectArray();
            VariantArray();
            StringArray();
            KeyedClasses();
            Tree();
            Set();
            Bits();
            StacksAndQueues();
            Tokenizers();
            objects_.clear();
            variants_.clear();
            // The map is keyed by raw handles, which objects of a later round may reuse, so no
            // entry may outlive its round.
            keyOf_.clear();
        }
    }

private:
    // objects_[k] and variants_[k] have key k; `order_` is 0..n-1 shuffled, the order of filling.
    void MakeValues(int n) {
        // Appends, so both lists must be empty on entry. Values are ten apart plus the id: thread
        // 3 stores 3, 13, 23 and so on, which makes value order the same as key order.
        for (int k = 0; k < n; ++k) {
            objects_.push_back(h_.object("Element").make());
            variants_.push_back(h_.variantInt(k * 10 + id_));
            keyOf_[objects_.back().get()] = k;
            keyOf_[variants_.back().get()] = k;
        }
        // The order needs no clearing between rounds: it is resized and then every slot is
        // rewritten before the shuffle.
        order_.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) order_[static_cast<size_t>(k)] = k;
        std::shuffle(order_.begin(), order_.end(), random_);
    }
    int n() const { return static_cast<int>(objects_.size()); }
    // Adding 100 keeps every number at three digits, so text order equals key order: t3-109 sorts
    // before t3-110, whereas t3-9 would sort after t3-10.
    std::string KeyText(int k) const { return "t" + std::to_string(id_) + "-" + std::to_string(100 + k); }

    // Orders by key, found from the handle alone, so it serves objects and variants alike. A
    // handle that MakeValues did not make has no entry, and at() throws.
    int Compare(REALobject a, REALobject b) const {
        int ka = keyOf_.at(a), kb = keyOf_.at(b);
        return ka < kb ? -1 : ka > kb ? 1 : 0;
    }
    // The callback captures this workload, so the comparer must not be kept beyond it.
    Obj ObjectComparer() {
        return h_.object("ByKey").method(kCompareObjects, [this](REALobject a, REALobject b) { return Compare(a, b); });
    }
    Obj VariantComparer() {
        return h_.object("ByKey").method(kCompareVariants,
                                         [this](REALobject a, REALobject b) { return Compare(a, b); });
    }
    // An IStringIterator over `items`, from the first.
    Obj Strings(std::vector<std::string> items) {
        // The three callbacks share one list and one position. The shared pointer keeps both alive
        // for as long as the iterator object holds its callbacks.
        auto state = std::make_shared<std::pair<std::vector<std::string>, size_t>>(std::move(items), 0);
        return h_.object("Strings")
            .method("MoveFirst()", [state] { state->second = 0; })
            .method("HasNext() as Boolean", [state] { return state->second < state->first.size(); })
            .method("GetNext() as String", [this, state] {
                // Past the end it returns an empty Str instead of reading beyond the list.
                return state->second < state->first.size() ? h_.str(state->first[state->second++]) : Str();
            });
    }
    // The keys of the objects or variants a walk hands out, in its order.
    std::vector<int> Walk(const Obj &self, const char *getNext) {
        // Rewinds first, so an earlier walk does not matter, and leaves the container's position
        // at the end. The size test stops a walk that never finishes after one key too many, which
        // the caller's comparison then reports. A null item is recorded as -1, a key no value has.
        std::vector<int> keys;
        h_.call<void>(self, "MoveFirst()");
        while (h_.call<bool>(self, "HasNext() as Boolean") && keys.size() <= objects_.size()) {
            Obj item = h_.call<Obj>(self, getNext);
            keys.push_back(item ? keyOf_.at(item.get()) : -1);
        }
        return keys;
    }
    std::vector<int> Ascending() const {
        std::vector<int> keys(objects_.size());
        for (size_t k = 0; k < keys.size(); ++k) keys[k] = static_cast<int>(k);
        return keys;
    }
    std::vector<int> Descending() const {
        std::vector<int> keys = Ascending();
        std::reverse(keys.begin(), keys.end());
        return keys;
    }

    // Fills in shuffled order, so that the sort has work to do. Afterwards object k must stand at
    // position k, which the walk and the IndexOf calls check separately.
    void ObjectArray() {
        Obj a = h_.create("ObjectArray");
        for (int k : order_) h_.call<void>(a, "Append(item as Object)", objects_[static_cast<size_t>(k)]);
        EXPECT_EQ(h_.call<int32_t>(a, "Count() as Integer"), n());
        h_.call<void>(a, kSortObjects, true, ObjectComparer());
        EXPECT_EQ(Walk(a, "GetNext() as Object"), Ascending());
        for (int k = 0; k < n(); k += 5) {
            EXPECT_EQ(h_.call<int32_t>(a, "IndexOf(item as Object) as Integer", objects_[static_cast<size_t>(k)]), k);
        }
        // AddItems walks another array through its iterator interface.
        Obj copy = h_.create("ObjectArray");
        // The walk above left the position at the end; without this rewind the copy would have
        // nothing left to take.
        h_.call<void>(a, "MoveFirst()");
        h_.call<void>(copy, "AddItems(iter as IIterator)", a);
        // Removes the lower half: of 17 items 8 go and 9 stay, so the new first item is the one
        // with key 8.
        h_.call<void>(copy, "Remove(Where as Integer,Count as Integer)", 0, n() / 2);
        EXPECT_EQ(h_.call<int32_t>(copy, "Count() as Integer"), n() - n() / 2);
        Obj first = h_.call<Obj>(copy, "GetAt(n as Integer) as Object", 0);
        EXPECT_EQ(first.get(), objects_[static_cast<size_t>(n() / 2)].get());
    }

    // Sorted descending, the variant with key k stands at position n - 1 - k. Items are read by
    // index here, and compared by handle to show that the stored variants themselves come back.
    void VariantArray() {
        Obj a = h_.create("VariantArray");
        for (int k : order_) h_.call<void>(a, "Append(item as Variant)", variants_[static_cast<size_t>(k)]);
        h_.call<void>(a, kSortVariants, false, VariantComparer());
        for (int i = 0; i < n(); ++i) {
            Obj item = h_.call<Obj>(a, "Item(n as Integer) as Variant", i);
            EXPECT_EQ(item.get(), variants_[static_cast<size_t>(n() - 1 - i)].get()) << "position " << i;
        }
        // IndexOf compares by value through the host: a new variant of the same value is found.
        const int k = n() / 3;
        // With 16 items, k is 5, the value sought is 50 plus the id, and the position expected is
        // 10.
        EXPECT_EQ(h_.call<int32_t>(a, "IndexOf(item as Variant) as Integer", h_.variantInt(k * 10 + id_)), n() - 1 - k);
        h_.call<void>(a, "Remove(Where as Integer)", 0);
        EXPECT_EQ(h_.call<int32_t>(a, "Count() as Integer"), n() - 1);
    }

    // Runs the same steps on strings and compares with std::sort. The input comes through an
    // application iterator, so the module calls back into this thread's host while it fills the
    // array.
    void StringArray() {
        std::vector<std::string> texts;
        for (int k : order_) texts.push_back(KeyText(k));
        Obj a = h_.create("StringArray");
        h_.call<void>(a, "AddItems(iter as IStringIterator)", Strings(texts));
        EXPECT_EQ(h_.call<int32_t>(a, "Count() as Integer"), n());
        h_.call<void>(a, "Sort(ascending as Boolean)", true);
        std::vector<std::string> walked;
        h_.call<void>(a, "MoveFirst()");
        // Bounded like Walk, so a broken HasNext ends in a failed comparison and not in an endless
        // loop.
        while (h_.call<bool>(a, "HasNext() as Boolean") && walked.size() <= texts.size()) {
            walked.push_back(h_.call<Str>(a, "GetNext() as String").text());
        }
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(walked, texts);
        EXPECT_EQ(h_.call<int32_t>(a, "IndexOf(item as String) as Integer", KeyText(n() - 1)), n() - 1);
        h_.call<void>(a, "Remove(where as Integer)", 0);
        // With the smallest key gone, the text of key 1 has moved up to position 0.
        EXPECT_EQ(h_.call<Str>(a, "Item(n as Integer) as String", 0).text(), KeyText(1));
    }

    // Puts the three keyed classes through the same steps; only the declarations and the item list
    // change with the element type. The steps build on each other, since each later count assumes
    // the earlier additions and removals.
    void KeyedClasses() {
        for (const char *cls : {"ObjectCollection", "ObjectDictionary", "VariantCollection"}) {
            SCOPED_TRACE(cls);
            const bool variants = std::string(cls) == "VariantCollection";
            const std::vector<Obj> &items = variants ? variants_ : objects_;
            const char *add = variants ? "Add(item as Variant,key as String)" : "Add(item as Object,key as String)";
            const char *item = variants ? "Item(key as String) as Variant" : "Item(key as String) as Object";
            Obj c = h_.create(cls);
            for (int k : order_) h_.call<void>(c, add, items[static_cast<size_t>(k)], KeyText(k));
            h_.call<void>(c, add, items[0], KeyText(0));  // a duplicate key is refused
            EXPECT_EQ(h_.property<int32_t>(c, "LastError"), -1);
            // The refused duplicate must not have been counted.
            EXPECT_EQ(h_.call<int32_t>(c, "Count() as Integer"), n());
            for (int k = 0; k < n(); ++k) {
                EXPECT_EQ(h_.call<Obj>(c, item, KeyText(k)).get(), items[static_cast<size_t>(k)].get()) << k;
            }
            // Key n is the first one never added, since the keys end at n - 1.
            EXPECT_FALSE(h_.call<bool>(c, "Exists(key as String) as Boolean", KeyText(n())));
            // An object key beside the string keys.
            const char *addByObject =
                variants ? "Add(item as Variant,key as Object)" : "Add(item as Object,key as Object)";
            // Item 1 is now stored twice, under its text and under an object. The object key is
            // removed again below, so the count after the loop covers string keys alone.
            h_.call<void>(c, addByObject, items[1], objects_[2]);
            EXPECT_TRUE(h_.call<bool>(c, "Exists(key as Object) as Boolean", objects_[2]));
            h_.call<void>(c, "Remove(key as Object)", objects_[2]);
            // Removes the even keys, rounding up: of 17 keys 9 go and 8 stay, which is 17 / 2 in
            // integer division.
            for (int k = 0; k < n(); k += 2) h_.call<void>(c, "Remove(key as String)", KeyText(k));
            EXPECT_EQ(h_.call<int32_t>(c, "Count() as Integer"), n() / 2);
            EXPECT_FALSE(h_.call<bool>(c, "Exists(key as String) as Boolean", KeyText(0)));
            EXPECT_TRUE(h_.call<bool>(c, "Exists(key as String) as Boolean", KeyText(1)));
            // The dictionary has been checked as far as it goes here; the rest sorts and reads by
            // position.
            if (std::string(cls) == "ObjectDictionary") continue;
            // The list classes sort and walk; the odd keys are left.
            std::vector<int> odd;
            // Counts down, so the expected keys are already in the descending order that the sorts
            // below ask for.
            for (int k = n() - 1; k >= 0; --k) {
                if (k % 2 == 1) odd.push_back(k);
            }
            if (variants) {
                h_.call<void>(c, kSortVariants, false, VariantComparer());
                std::vector<int> got;
                for (int i = 0; i < h_.call<int32_t>(c, "Count() as Integer"); ++i) {
                    got.push_back(keyOf_.at(h_.call<Obj>(c, "Item(Index as Integer) as Variant", i).get()));
                }
                EXPECT_EQ(got, odd);
            } else {
                h_.call<void>(c, kSortObjects, false, ObjectComparer());
                EXPECT_EQ(Walk(c, "GetNext() as Object"), odd);
                Obj found = h_.create("ObjectArray");
                h_.call<void>(c, "GetKeySet(key as String,ResultArray as IArray)", KeyText(3), found);
                // Key 3 is odd and so survived the removals; its item must be the first in the
                // result array.
                EXPECT_EQ(h_.call<Obj>(found, "GetAt(n as Integer) as Object", 0).get(), objects_[3].get());
            }
            h_.call<void>(c, "Clear()");
            EXPECT_EQ(h_.call<int32_t>(c, "Count() as Integer"), 0);
        }
    }

    // Builds two trees from the same data. Values rise with keys, so the integer order and the
    // comparer's order agree and one set of expectations serves both.
    void Tree() {
        // Integer order read through the host, then the application's comparer.
        Obj byValue = h_.create("AVLTree", "Constructor(comparer as Integer)", 0);
        Obj byComparer = h_.create("AVLTree", "Constructor(comparer as IVariantComparer)", VariantComparer());
        for (const Obj *tree : {&byValue, &byComparer}) {
            for (int k : order_) {
                h_.call<void>(*tree, "Add(key as Variant,value as Object)", variants_[static_cast<size_t>(k)],
                              objects_[static_cast<size_t>(k)]);
            }
            EXPECT_EQ(h_.property<int32_t>(*tree, "Count"), n());
            EXPECT_EQ(h_.call<Obj>(*tree, "Item(key as Variant) as Object", variants_[3]).get(), objects_[3].get());
            std::vector<int> keys;
            // The tree hands its keys to this object one at a time. The callback writes to the
            // local list by reference, so the object must not be used after this pass of the loop.
            Obj addable =
                h_.object("Keys").method("Add(item as Variant)", [&](REALobject v) { keys.push_back(keyOf_.at(v)); });
            h_.call<void>(*tree, "GetKeys(container as IVariantAddable,backwards as Boolean)", addable, true);
            EXPECT_EQ(keys, Descending());
            // Removes keys 0, 3, 6 and so on, a third rounded up: of 16 keys 6 go and 10 stay.
            for (int k = 0; k < n(); k += 3) {
                h_.call<void>(*tree, "Remove(key as Variant)", variants_[static_cast<size_t>(k)]);
            }
            EXPECT_EQ(h_.property<int32_t>(*tree, "Count"), n() - (n() + 2) / 3);
            EXPECT_FALSE(h_.call<bool>(*tree, "Exists(key as Variant) as Boolean", variants_[0]));
        }
        // A new variant of a stored value finds it by integer value.
        EXPECT_TRUE(h_.call<bool>(byValue, "Exists(key as Variant) as Boolean", h_.variantInt(10 + id_)));
    }

    // Adds object 0 twice: the second add must set LastError and leave the count alone. The later
    // removal must then take it out completely, without touching its neighbour.
    void Set() {
        Obj s = h_.create("ObjectSet");
        for (int k : order_) h_.call<void>(s, "Add(item as Object)", objects_[static_cast<size_t>(k)]);
        h_.call<void>(s, "Add(item as Object)", objects_[0]);
        EXPECT_EQ(h_.property<int32_t>(s, "LastError"), -1);
        EXPECT_EQ(h_.call<int32_t>(s, "Count() as Integer"), n());
        h_.call<void>(s, kSortObjects, true, ObjectComparer());
        EXPECT_EQ(Walk(s, "GetNext() as Object"), Ascending());
        h_.call<void>(s, "Remove(item as Object)", objects_[0]);
        EXPECT_FALSE(h_.call<bool>(s, "Exists(item as Object) as Boolean", objects_[0]));
        EXPECT_TRUE(h_.call<bool>(s, "Exists(item as Object) as Boolean", objects_[1]));
    }

    void Bits() {
        // Bytes 0x0F and the thread's id: bits 0-3 set, then the id's bits.
        std::string bytes = {'\x0f', static_cast<char>(id_)};
        Obj b = h_.create("BitArray", "Constructor(bytes as String,usedBitCount as Int64)", bytes, int64_t{16});
        EXPECT_EQ(h_.call<uint64_t>(b, "Count() as UInt64"), 16u);
        // The search starts at the lowest bit of the first byte: positions 0 to 3 are set, so the
        // first clear one is 4.
        EXPECT_EQ(h_.call<uint64_t>(b, "IndexOf(value as Boolean) as UInt64", false), 4u);
        for (int i = 0; i < n(); ++i) h_.call<void>(b, "Append(value as Boolean)", i % 3 == 0);
        h_.call<void>(b, "Sort(ascending as Boolean)", false);
        // Sorted descending, the set bits come first, so the first clear position equals their
        // number. For id 5 in round 0 there are 21 appended bits, 7 of them set, giving 4 + 2 + 7
        // = 13.
        const uint64_t ones = 4 + static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(id_))) +
                              static_cast<uint64_t>((n() + 2) / 3);
        EXPECT_EQ(h_.call<uint64_t>(b, "IndexOf(value as Boolean) as UInt64", false), ones);
        // A partly used byte counts as a whole one: 16 + 21 = 37 bits take 5 bytes.
        EXPECT_EQ(h_.call<Str>(b, "GetBytes() as String").text().size(), (16u + static_cast<size_t>(n()) + 7) / 8);
    }

    // Pushes in key order, so a stack must give the keys back descending and a queue ascending.
    // One loop checks all four classes, choosing the declarations and the expected order from the
    // class name.
    void StacksAndQueues() {
        for (const char *cls : {"ObjectStack", "ObjectQueue", "VariantStack", "VariantQueue"}) {
            SCOPED_TRACE(cls);
            const bool variants = cls[0] == 'V', stack = std::string(cls).find("Stack") != std::string::npos;
            const std::vector<Obj> &items = variants ? variants_ : objects_;
            Obj c = h_.create(cls);
            for (int k = 0; k < n(); ++k) {
                h_.call<void>(c, variants ? "Push(item as Variant)" : "Push(item as Object)",
                              items[static_cast<size_t>(k)]);
            }
            EXPECT_EQ(h_.property<int32_t>(c, "Size"), n());
            if (!variants) {
                // Walking must not consume anything: the pops below still expect every item.
                EXPECT_EQ(Walk(c, "GetNext() as Object"), stack ? Descending() : Ascending());
            }
            // Puts together the declaration to call, for example Top() as Object for an object
            // stack.
            const std::string next =
                std::string(stack ? "Top() as " : "Front() as ") + (variants ? "Variant" : "Object");
            for (int i = 0; i < n(); ++i) {
                const int expected = stack ? n() - 1 - i : i;
                // Reads before popping, so the last item is still there to compare. With 16 items
                // a stack shows key 15 first and a queue key 0.
                EXPECT_EQ(h_.call<Obj>(c, next).get(), items[static_cast<size_t>(expected)].get()) << i;
                h_.call<void>(c, "Pop()");
            }
            EXPECT_EQ(h_.property<int32_t>(c, "Size"), 0);
        }
    }

    // Joins the key texts with a comma and a space, as in t0-100, t0-101, and cuts the result up
    // again with three tokenizer classes.
    void Tokenizers() {
        std::vector<std::string> tokens;
        std::string text;
        for (int k = 0; k < n(); ++k) {
            tokens.push_back(KeyText(k));
            text += (k ? ", " : "") + tokens.back();
        }
        Obj array = h_.create("StringTokenizerArray", "Constructor(str as String,delim as String)", text, ", ");
        EXPECT_EQ(h_.property<int32_t>(array, "TokenCount"), n());
        // Token positions count from 1 here, so position n is the last token, which the vector
        // holds at n - 1.
        EXPECT_EQ(h_.call<Str>(array, "TokenAt(n as Integer) as String", n()).text(), tokens.back());

        Obj list = h_.create("StringTokenizerList", "Constructor(str as String,delim as String)", text, ", ");
        h_.call<void>(list, "SkipTokens(count as Integer)", 1);
        // One token was skipped, so the next is the second, at index 1 of the vector.
        EXPECT_EQ(h_.call<Str>(list, "NextToken() as String").text(), tokens[1]);

        // Several delimiters, handed in by an iterator: ", " and "-".
        Obj multi = h_.create("StringMultiTokenizerList", "Constructor(str as String,delims as IStringIterator)", text,
                              Strings({", ", "-"}));
        std::vector<std::string> got;
        // Each key text yields two tokens, so the bound is twice the number of texts; one token
        // more ends the loop and fails the comparison.
        while (h_.property<bool>(multi, "HasMoreTokens") && got.size() <= 2 * tokens.size()) {
            got.push_back(h_.call<Str>(multi, "NextToken() as String").text());
        }
        // The dash splits each text as well: t0-100, t0-101 must give t0, 100, t0, 101.
        std::vector<std::string> expected;
        for (int k = 0; k < n(); ++k) {
            expected.push_back("t" + std::to_string(id_));
            expected.push_back(std::to_string(100 + k));
        }
        EXPECT_EQ(got, expected);
    }

    Host &h_;
    const int id_;
    std::mt19937 random_;
    // These lists hold the test's own references, so the elements survive removal from a container
    // and can still be compared by handle.
    std::vector<Obj> objects_;
    std::vector<Obj> variants_;
    // Holds bare handles, not references; the two lists above keep them valid.
    std::map<REALobject, int> keyOf_;
    std::vector<int> order_;
};

// Runs each test once per host version. The loader belongs to the base fixture and the hosts made
// over it to this class, so the two groups can be torn down in the required order.
class ThreadsTest : public qntest::HostTest, public ::testing::WithParamInterface<double> {
protected:
    // The loader with every module of the build, loaded before any thread starts.
    Host &Loader() {
        // Starts with no modules, because the names are only known at run time and are loaded one
        // by one below.
        Host &loader = MakeHost(GetParam(), {});
        for (const std::string &name : Host::BuildModuleNames()) {
            std::string error;
            EXPECT_TRUE(loader.loadModule(name, &error)) << error;
        }
        EXPECT_THAT(loader.check(), ::testing::IsEmpty());
        return loader;
    }
    Host &Share(const Host &loader) {
        // Each host is allocated on its own, so references returned earlier stay valid when the
        // vector grows.
        shared_.push_back(std::make_unique<Host>(SharedModules{loader}));
        Host &h = *shared_.back();
        h.onViolation([](const std::string &message) { ADD_FAILURE() << "host ledger: " << message; });
        return h;
    }
    // The hosts made over the loader go first: the loader must outlive them.
    void TearDown() override {
        // Leaks are read while the hosts still exist; clearing the list first would leave nothing
        // to check.
        for (auto &h : shared_) {
            for (const std::string &leak : h->leaks()) ADD_FAILURE() << "leak: " << leak;
        }
        shared_.clear();
        qntest::HostTest::TearDown();
    }

    // Must be empty before the base teardown reaches the loader.
    std::vector<std::unique_ptr<Host>> shared_;
};

TEST_P(ThreadsTest, EightThreadsOwnInstancesOfEveryClassStartingCold) {
    Host &loader = Loader();
    // A copy of the lookups made by loading alone, to compare with once the threads are done.
    const std::vector<qnhost::ServiceLookup> atLoad = loader.lookups();
    // Confirms the cold start. A service already looked up here would leave the threads no first
    // lookup to race for.
    for (const auto &[module, service] : kLazyLookups) {
        EXPECT_FALSE(LookedUp(loader, module, service)) << module << " asked for " << service << " while loading";
    }
    std::vector<Host *> hosts;
    // All hosts are made before the first thread starts, because Share adds to the fixture's list
    // without a lock.
    for (int i = 0; i < kThreads; ++i) hosts.push_back(&Share(loader));

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Host and id are captured by value, since the loop variable changes while the threads
        // run. The host is made current on the new thread before the workload makes its first
        // call, and stays so until the workload is gone.
        threads.emplace_back([h = hosts[static_cast<size_t>(i)], i] {
            CurrentHost current(*h);
            Workload(*h, i).Run();
        });
    }
    // Everything below reads the hosts without a lock, so all threads must have ended.
    for (std::thread &t : threads) t.join();

    // Every first lookup was made on a thread and answered by that thread's host.
    EXPECT_EQ(loader.lookups().size(), atLoad.size());
    // It is not fixed which thread asks first, so a lookup recorded by any one of the hosts is
    // enough.
    for (const auto &lazy : kLazyLookups) {
        EXPECT_TRUE(
            std::any_of(hosts.begin(), hosts.end(), [&](Host *h) { return LookedUp(*h, lazy.first, lazy.second); }))
            << lazy.first << " never asked for " << lazy.second;
    }
    for (Host *h : hosts) {
        EXPECT_EQ(h->liveRecords(), 0u);
        // Calls are checked on every host, though the lookup may have been answered by only one:
        // each thread's calls must reach its own host.
        EXPECT_GT(h->callCount("REALLoadObjectMethod"), 0u);
    }
}

// Two threads use one collection (and so one host) under a lock of the application's own,
// each adding, finding, sorting and removing under keys of its own.
TEST_P(ThreadsTest, TwoThreadsShareOneInstanceUnderTheApplicationsLock) {
    Host &loader = Loader();
    Host &h = Share(loader);
    std::mutex lock;
    Obj collection;
    {
        // The host is current on the main thread only while the collection is made; each worker
        // then makes it current for itself.
        CurrentHost current(h);
        collection = h.create("ObjectCollection");
    }
    // A multiple of 4, so that exactly a quarter of the items, 10 of 40, is removed.
    constexpr int kItems = 40;
    auto work = [&](int id) {
        CurrentHost current(h);
        for (int i = 0; i < kItems; ++i) {
            // Taken anew for each item, so the threads can interleave between items. It is
            // declared before the item and therefore released after it, which keeps the drop of
            // the item's reference under the lock too.
            std::lock_guard<std::mutex> guard(lock);
            // The id in front keeps the threads' keys apart: 1:0 and 2:0 are different items.
            const std::string key = std::to_string(id) + ":" + std::to_string(i);
            Obj item = h.object("Element").make();
            h.call<void>(collection, "Add(item as Object,key as String)", item, key);
            EXPECT_EQ(h.call<Obj>(collection, "Item(key as String) as Object", key).get(), item.get());
            // A comparer that finds every two elements equal: any order will do.
            h.call<void>(collection, kSortObjects, i % 2 == 0,
                         h.object("Same").method(kCompareObjects, [](REALobject, REALobject) { return 0; }).make());
            // Removes items 3, 7, 11 and so on up to 39, right after they were added and sorted
            // in.
            if (i % 4 == 3) h.call<void>(collection, "Remove(key as String)", key);
        }
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    CurrentHost current(h);
    // Each thread keeps 30 of its 40 items, so 60 remain.
    EXPECT_EQ(h.call<int32_t>(collection, "Count() as Integer"), 2 * (kItems - kItems / 4));
    for (int i = 0; i < kItems; ++i) {
        const bool kept = i % 4 != 3;
        EXPECT_EQ(h.call<bool>(collection, "Exists(key as String) as Boolean", "1:" + std::to_string(i)), kept) << i;
        EXPECT_EQ(h.call<bool>(collection, "Exists(key as String) as Boolean", "2:" + std::to_string(i)), kept) << i;
    }
    // Dropped by hand while the host is still current: at the end of the scope the current-host
    // guard, declared later, would go before the collection.
    collection.reset();
}

// The oldest version gets the base methods only and the current one the extended methods too, so
// the threads run against both method tables.
INSTANTIATE_TEST_SUITE_P(Hosts, ThreadsTest, ::testing::Values(qntest::kVersionOldest, qntest::kVersionCurrent),
                         [](const ::testing::TestParamInfo<double> &info) {
                             // An exact comparison of doubles works here, because the parameter is
                             // a copy of the same constant.
                             return info.param == qntest::kVersionOldest ? std::string("Oldest") : "Current";
                         });

}  // namespace
