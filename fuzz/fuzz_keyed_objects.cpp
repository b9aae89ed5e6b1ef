// ObjectCollection, VariantCollection and ObjectDictionary with string and object keys,
// against an ordered list of (key, item, order added), a cursor position and LastError.
// Count and LastError after every step; every position at the end.
//
// Input: one byte picks the class and constructor, then per step an operation byte and its
// arguments. Keys are nil, 1-2 bytes of "a", "\0" and "k", or one of three key objects (never
// the same key as a string). GetKeySet's result array is nil, lacks Append, or records what
// it is handed and may try Add, Remove or Clear on the instance (refused: Add with -1, the
// others do nothing). Sort's comparer may try the same.
#include "fuzz_driven.h"
#include "tests/models/keyed_model.h"
#include "tests/support/store_checks.h"

#include <cstdlib>
#include <iterator>
#include <sstream>

using namespace qnfuzz;

namespace {

// Turns one fuzz input into a run of operations on a keyed collection and on a list model of it,
// and fails with the run's story when the two disagree. Run holds the instance, the pools, the
// model and the story; the entry point picks functions from kOps by byte, and each takes its
// arguments from the same reader. An operation writes its story before it calls the instance, so a
// failure inside the call is still described. CheckStep then compares the visible state, and
// CheckEnd walks the contents once the input is used up. Declarations put together at run time
// must match the entries below letter for letter, since Note fails on an unlisted one.
const char *const kDriven[] = {
    "ObjectCollection.Constructor()",
    "ObjectCollection.Constructor(EnableMultiKeys as Boolean)",
    "ObjectCollection.Add(item as Object,key as String)",
    "ObjectCollection.Add(item as Object,key as Object)",
    "ObjectCollection.Insert(item as Object,key as String,where as Integer)",
    "ObjectCollection.Insert(item as Object,key as Object,where as Integer)",
    "ObjectCollection.Item(key as String) as Object",
    "ObjectCollection.Item(key as Object) as Object",
    "ObjectCollection.Item(Index as Integer) as Object",
    "ObjectCollection.Exists(key as String) as Boolean",
    "ObjectCollection.Exists(key as Object) as Boolean",
    "ObjectCollection.Remove(Index as Integer)",
    "ObjectCollection.Remove(key as String)",
    "ObjectCollection.Remove(key as Object)",
    "ObjectCollection.GetKeySet(key as String,ResultArray as IArray)",
    "ObjectCollection.GetKeySet(key as Object,ResultArray as IArray)",
    "ObjectCollection.GetItemKey(Index as Integer) as String",
    "ObjectCollection.GetItemObjectKey(Index as Integer) as Object",
    "ObjectCollection.Sort(ascending as Boolean,comparer as IComparer)",
    "ObjectCollection.Clear()",
    "ObjectCollection.Count() as Integer",
    "ObjectCollection.GetAt(n as Integer) as Object",
    "ObjectCollection.HasNext() as Boolean",
    "ObjectCollection.GetNext() as Object",
    "ObjectCollection.MoveFirst()",
    "ObjectCollection.ClearError()",
    "ObjectCollection.PeekNext() as Object",
    "ObjectCollection.IndexOf(item as Object) as Integer",
    "ObjectCollection.Operator_Subscript(index as Integer) as Object",
    "ObjectCollection.Operator_Subscript(index as Integer,assigns value as Object)",
    "ObjectCollection.Operator_Subscript(key as String) as Object",
    "ObjectCollection.Operator_Subscript(key as String,assigns value as Object)",
    "ObjectCollection.Operator_Subscript(key as Object) as Object",
    "ObjectCollection.Operator_Subscript(key as Object,assigns value as Object)",
    "ObjectCollection.property LastError",
    "ObjectDictionary.Constructor()",
    "ObjectDictionary.Constructor(EnableMultiKeys as Boolean)",
    "ObjectDictionary.Add(item as Object,key as String)",
    "ObjectDictionary.Add(item as Object,key as Object)",
    "ObjectDictionary.Item(key as String) as Object",
    "ObjectDictionary.Item(key as Object) as Object",
    "ObjectDictionary.Exists(key as String) as Boolean",
    "ObjectDictionary.Exists(key as Object) as Boolean",
    "ObjectDictionary.Remove(key as String)",
    "ObjectDictionary.Remove(key as Object)",
    "ObjectDictionary.GetKeySet(key as String,ResultArray as IArray)",
    "ObjectDictionary.GetKeySet(key as Object,ResultArray as IArray)",
    "ObjectDictionary.Clear()",
    "ObjectDictionary.Count() as Integer",
    "ObjectDictionary.ClearError()",
    "ObjectDictionary.Operator_Subscript(key as String) as Object",
    "ObjectDictionary.Operator_Subscript(key as String,assigns value as Object)",
    "ObjectDictionary.Operator_Subscript(key as Object) as Object",
    "ObjectDictionary.Operator_Subscript(key as Object,assigns value as Object)",
    "ObjectDictionary.property LastError",
    "VariantCollection.Constructor()",
    "VariantCollection.Constructor(EnableMultiKeys as Boolean)",
    "VariantCollection.Add(item as Variant,key as String)",
    "VariantCollection.Add(item as Variant,key as Object)",
    "VariantCollection.Insert(item as Variant,key as String,where as Integer)",
    "VariantCollection.Insert(item as Variant,key as Object,where as Integer)",
    "VariantCollection.Item(key as String) as Variant",
    "VariantCollection.Item(key as Object) as Variant",
    "VariantCollection.Item(Index as Integer) as Variant",
    "VariantCollection.Exists(key as String) as Boolean",
    "VariantCollection.Exists(key as Object) as Boolean",
    "VariantCollection.Remove(Index as Integer)",
    "VariantCollection.Remove(key as String)",
    "VariantCollection.Remove(key as Object)",
    "VariantCollection.GetKeySet(key as String,ResultArray as IArray)",
    "VariantCollection.GetKeySet(key as Object,ResultArray as IArray)",
    "VariantCollection.GetItemKey(Index as Integer) as String",
    "VariantCollection.GetItemObjectKey(Index as Integer) as Object",
    "VariantCollection.Sort(ascending as Boolean,comparer as IVariantComparer)",
    "VariantCollection.Clear()",
    "VariantCollection.Count() as Integer",
    "VariantCollection.ClearError()",
    "VariantCollection.IndexOf(item as Variant) as Integer",
    "VariantCollection.Operator_Subscript(index as Integer) as Variant",
    "VariantCollection.Operator_Subscript(index as Integer,assigns value as Variant)",
    "VariantCollection.Operator_Subscript(key as String) as Variant",
    "VariantCollection.Operator_Subscript(key as String,assigns value as Variant)",
    "VariantCollection.Operator_Subscript(key as Object) as Variant",
    "VariantCollection.Operator_Subscript(key as Object,assigns value as Variant)",
    "VariantCollection.property LastError",
};

// Indexed by Run::kind, so the order here must agree with the kind tests in Run and with the class
// picked from the first input byte.
const char *const kClasses[] = {"ObjectCollection", "ObjectDictionary", "VariantCollection"};
// With at most one entry added a step, the count stays at 200 or less, so the single byte
// Position() reads can still reach every place in the list.
constexpr int kMaxSteps = 200;
constexpr int kItems = 4;
constexpr int kKeyObjects = 3;
constexpr int kItemValues[kItems] = {1, 2, 3, 1};  // the variant pool's values: items 0 and 3 are equal

// A key as the fuzzer passes it, including which overload a nil key goes through. Equality takes
// all three fields into account, so a nil string and a nil object differ here although Nil() is
// true of both, and a string never equals a key object.
struct Key {
    int kind = 0;  // 0 nil, 1 string, 2 object
    std::string bytes;
    int object = -1;  // kind 2: which key object; kind 0: 1 when passed as a nil object
    bool Nil() const { return kind == 0; }
    bool operator==(const Key &o) const { return kind == o.kind && bytes == o.bytes && object == o.object; }
};

using Model = qnmodels::KeyedModel<Key, int>;  // items are pool indices, -1 nil, kItems the volatile one

// Strings are shown in hex because their bytes may include zero, which would be unreadable in the
// story.
std::string Show(const Key &k) {
    if (k.kind == 0) return std::string(k.object == 1 ? "nil object" : "nil string");
    if (k.kind == 2) return "key object " + std::to_string(k.object);
    return "<" + Hex(k.bytes) + ">";
}
// Chooses between the Object and String overloads. A nil key has no type of its own, so its object
// field decides: 1 goes to the Object overload, 0 to the String one.
bool ObjectKey(const Key &k) { return k.kind == 2 || (k.kind == 0 && k.object == 1); }

// One input: the class and its instance, the pools, the model and the story so far.
struct Run {
    // The story is held by reference, so what operations append here is what the entry point
    // passes to EndInput after this Run is gone.
    Run(Host &host, Reader &input, std::ostringstream &s, int k, bool m)
        : h(host), in(input), story(s), kind(k), multi(m), model(m, k != 1) {}

    Host &h;
    Reader &in;
    std::ostringstream &story;
    const int kind;  // 0 ObjectCollection, 1 ObjectDictionary, 2 VariantCollection
    const bool multi;
    // Members are initialised in the order they are declared, so this one and the next three rely
    // on kind standing above them.
    const std::string cls = kClasses[kind];
    const std::string t = kind == 2 ? "Variant" : "Object";  // the item type
    const bool dictionary = kind == 1, variants = kind == 2;
    Model model;
    std::vector<Obj> items, keyObjects;
    // A bare handle that owns nothing. It is set only while GetKeySet runs its replacing mode and
    // is null otherwise, so it serves to recognise an item, not to keep it alive.
    REALobject volatileHandle = nullptr;  // pool index kItems: an item held by the instance alone
    Obj c;
    // Where the model expects GetNext to read. Only Walk and Clear change it; removals leave it,
    // so it can lie beyond the end. With the cursor at 3 and the count down to 2, HasNext must be
    // false, and after two more additions it must be true again.
    int32_t cursor = 0;
    // Set around TryChanges in Sort's comparer, so that a comparison started from within those
    // calls would not try the changes again.
    bool busy = false;          // application code of ours is running inside the instance
    // Once set, the model no longer describes the instance: the step loop ends and both CheckStep
    // and CheckEnd are skipped.
    bool modelStopped = false;  // the instance's order is its own affair from here on

    int32_t Count() const { return model.Count(); }
    std::string ItemAt() const { return "Item(Index as Integer) as " + t; }
    // Maps a pool index to the handle to pass or expect: -1 gives nil, kItems gives the volatile
    // item, and 0 to 3 give the pool.
    REALobject HandleOf(int i) const {
        return i < 0 ? nullptr : i == kItems ? volatileHandle : items[static_cast<size_t>(i)].get();
    }
    // The reverse of HandleOf, by handle and not by value. A result of -2 means a handle that is
    // in no pool, which shows up as such in failure messages.
    int IndexOf(REALobject o) const {
        for (int i = 0; i < kItems; ++i) {
            if (items[static_cast<size_t>(i)].get() == o) return i;
        }
        // The null test comes first because volatileHandle is itself null most of the time, and a
        // nil item would otherwise be reported as kItems.
        if (o != nullptr && o == volatileHandle) return kItems;
        return o == nullptr ? -1 : -2;
    }
    // Gives -1 (nil) to 3. The volatile item, kItems, is never picked this way.
    int Pick() { return static_cast<int>(in.byte() % (kItems + 1)) - 1; }
    // Ranges from -2 to Count() + 1, so two positions on either side of the list are tried as
    // well. With three entries the byte is taken modulo 7, giving -2 to 4, of which 0 to 2 are
    // inside.
    int32_t Position() { return static_cast<int32_t>(in.byte() % (Count() + 4)) - 2; }
    Key ReadKey() {
        Key k;
        const uint8_t b = in.byte();
        // The low two bits choose the kind: 0 is nil, 1 and 2 are strings, 3 is an object. Half of
        // the byte values thus give strings. The bits above them settle the details, so 5 is a
        // string of two bytes and 7 is key object 1.
        k.kind = b % 4 == 0 ? 0 : (b % 4 == 3 ? 2 : 1);
        if (k.kind == 1) {
            // Appends single characters, so a zero byte is kept in the key and does not end it.
            // Such a short alphabet makes equal keys, and keys where one is the start of another,
            // come up often.
            for (int n = 1 + (b >> 2) % 2; n > 0; --n) k.bytes += "a\0k"[in.byte() % 3];
        } else if (k.kind == 2) {
            k.object = (b >> 2) % kKeyObjects;
        } else {
            k.object = (b >> 2) % 2;  // nil passed as a nil string (0) or a nil object (1)
        }
        return k;
    }
    // A key method's declaration, its key typed as the key is passed.
    std::string Decl(const std::string &name, const Key &k, const std::string &rest) const {
        // Add and Insert take the item before the key. For a string key on ObjectCollection,
        // "Insert" with the rest ",where as Integer)" becomes "Insert(item as Object,key as
        // String,where as Integer)".
        return name + "(" + (name == "Add" || name == "Insert" ? "item as " + t + "," : std::string()) + "key as " +
               (ObjectKey(k) ? "Object" : "String") + rest;
    }
    // Gives null for a nil object key, which is how that case reaches the Object overload.
    REALobject ObjectArg(const Key &k) const {
        return k.kind == 2 ? keyObjects[static_cast<size_t>(k.object)].get() : nullptr;
    }
    Str StringArg(const Key &k) const { return k.kind == 1 ? h.str(k.bytes) : Str(); }
    // Calls a key method with the key converted as its declaration takes it, after `before`
    // (WithKey) or before `value` (WithKeyThen).
    template <typename R = void, typename... A>
    R WithKey(const std::string &d, const Key &k, A... before) {
        // The two branches cannot be merged, because the argument's C++ type has to follow the key
        // type named in the declaration.
        if (ObjectKey(k)) return Call<R>(h, c, d, before..., ObjectArg(k));
        return Call<R>(h, c, d, before..., StringArg(k));
    }
    template <typename V>
    void WithKeyThen(const std::string &d, const Key &k, const V &value) {
        if (ObjectKey(k))
            Call(h, c, d, ObjectArg(k), value);
        else
            Call(h, c, d, StringArg(k), value);
    }
    // Compares handles, so an equal value in a different object does not pass. A negative expected
    // index stands for nil.
    void ExpectItem(const std::string &what, REALobject got, int expected) const {
        if (got != HandleOf(expected)) {
            Fail(cls + " " + what + " gave item " + std::to_string(IndexOf(got)) + ", expected " +
                 std::to_string(expected) + story.str());
        }
    }
    // Lets a failed lookup be passed straight on: a negative place gives -1, which ExpectItem
    // reads as nil.
    int ItemOf(int at) const { return at < 0 ? -1 : model.entries[static_cast<size_t>(at)].item; }
    // What the comparer or a result array tries on the instance it runs inside.
    void TryChanges(int what) {
        // Taken from the model, whose entries are not touched below. The instance must still
        // report this count after the attempt.
        const int32_t before = Count();
        if (what == 1) {
            Key k;
            k.kind = 1;
            // ReadKey builds strings from "a", a zero byte and "k" only, so this key is never
            // stored already, and an Add that went through could not be mistaken for a duplicate.
            k.bytes = "zz";
            WithKey(Decl("Add", k, ")"), k, HandleOf(0));
            // Set at the moment of the refused call. A Sort or GetKeySet that never calls out
            // therefore leaves the expected LastError alone.
            model.lastError = qnmodels::kKeyedRefused;
        }
        if (what == 2) {
            // Uses a key that is really present when there is one, so that a removal that was not
            // refused would lower the count.
            const Key k = model.entries.empty() ? Key{} : model.entries[0].key;
            WithKey(Decl("Remove", k, ")"), k);
        }
        if (what == 3) Call(h, c, "Clear()");
        const int32_t n = Call<int32_t>(h, c, "Count() as Integer");
        if (n != before) Fail(cls + " changed from inside its own call-out: Count " + std::to_string(n) + story.str());
    }
};

// Add and Insert share one path in the model, where Add is an insertion at the current count.
// Insert has arguments on both sides of the key, which neither WithKey nor WithKeyThen can pass,
// so it is called directly.
void AddOrInsert(Run &r, bool insert) {
    const int item = r.Pick();
    const Key k = r.ReadKey();
    // Shifted up by one from Position(), so it runs from -1 to two past the end. The same value
    // goes unclamped to the instance and to the model.
    const int32_t where = insert ? r.Position() + 1 : r.Count();
    if (insert) {
        r.story << "Insert item " << item << " key " << Show(k) << " at " << where;
        const std::string d = r.Decl("Insert", k, ",where as Integer)");
        if (ObjectKey(k))
            Call(r.h, r.c, d, r.HandleOf(item), r.ObjectArg(k), where);
        else
            Call(r.h, r.c, d, r.HandleOf(item), r.StringArg(k), where);
    } else {
        r.story << "Add item " << item << " key " << Show(k);
        r.WithKey(r.Decl("Add", k, ")"), k, r.HandleOf(item));
    }
    r.model.Add(k, item, where);
}
void Add(Run &r) { AddOrInsert(r, false); }
// The dictionary has no Insert, so there this operation becomes a second Add and its input bytes
// are still put to use.
void Insert(Run &r) { AddOrInsert(r, !r.dictionary); }

void RemoveKey(Run &r) {
    const Key k = r.ReadKey();
    r.story << "Remove key " << Show(k);
    r.WithKey(r.Decl("Remove", k, ")"), k);
    r.model.RemoveKey(k);
}

void RemoveIndex(Run &r) {
    // Returns before reading any argument, so for a dictionary the next byte is taken as a new
    // operation. The other operations by position do the same.
    if (r.dictionary) return;
    const int32_t i = r.Position();
    r.story << "Remove index " << i;
    Call(r.h, r.c, "Remove(Index as Integer)", i);
    r.model.RemoveAt(i);
}

void ItemByKey(Run &r) {
    const Key k = r.ReadKey();
    const bool subscript = r.in.bit();
    r.story << (subscript ? "Operator_Subscript key " : "Item key ") << Show(k);
    const std::string kt = ObjectKey(k) ? "Object" : "String";
    const std::string d =
        subscript ? "Operator_Subscript(key as " + kt + ") as " + r.t : r.Decl("Item", k, ") as " + r.t);
    Obj got = r.WithKey<Obj>(d, k);
    // A key that is not found gives a negative place, then item -1, then a nil handle, so a miss
    // must return nil.
    r.ExpectItem("Item by key", got.get(), r.ItemOf(r.model.Lookup(k)));
}

void AssignByKey(Run &r) {
    const Key k = r.ReadKey();
    const int item = r.Pick();
    const bool subscript = r.in.bit();
    r.story << (subscript ? "Operator_Subscript key " : "Item key ") << Show(k) << " = item " << item;
    const std::string kt = ObjectKey(k) ? "Object" : "String";
    if (subscript) {
        r.WithKeyThen("Operator_Subscript(key as " + kt + ",assigns value as " + r.t + ")", k, r.HandleOf(item));
    } else {
        // Assigning through Item uses the declaration of the method that reads it, with the new
        // value as a further argument. It is noted by hand here because h.assign is called
        // directly.
        const std::string d = "Item(key as " + kt + ") as " + r.t;
        Note(r.cls + "." + d);
        if (ObjectKey(k))
            r.h.assign(r.c, d, r.ObjectArg(k), r.HandleOf(item));
        else
            r.h.assign(r.c, d, r.StringArg(k), r.HandleOf(item));
    }
    r.model.Assign(k, item);
}

void ItemByIndex(Run &r) {
    if (r.dictionary) return;
    const int32_t i = r.Position();
    const int how = r.in.byte() % 3;
    // VariantCollection has no GetAt, so for it the value 2 falls back to the subscript.
    // ObjectCollection gets Item, the subscript or GetAt for 0, 1 and 2.
    const std::string d = how == 0                 ? r.ItemAt()
                          : how == 1 || r.variants ? "Operator_Subscript(index as Integer) as " + r.t
                                                   : std::string("GetAt(n as Integer) as Object");
    r.story << d << " " << i;
    Obj got = Call<Obj>(r.h, r.c, d, i);
    r.ExpectItem(d, got.get(), r.model.Inside(i) ? r.ItemOf(i) : -1);
}

void AssignByIndex(Run &r) {
    if (r.dictionary) return;
    const int32_t i = r.Position();
    const int item = r.Pick();
    const bool subscript = r.in.bit();
    r.story << (subscript ? "Operator_Subscript " : "Item ") << i << " = item " << item;
    if (subscript) {
        Call(r.h, r.c, "Operator_Subscript(index as Integer,assigns value as " + r.t + ")", i, r.HandleOf(item));
    } else {
        Assign(r.h, r.c, r.ItemAt(), i, r.HandleOf(item));
    }
    // Only the item changes: the entry keeps its key and its place. A position outside the list
    // leaves the model as it was, so the instance must ignore the write.
    if (r.model.Inside(i)) r.model.entries[static_cast<size_t>(i)].item = item;
}

void Exists(Run &r) {
    const Key k = r.ReadKey();
    r.story << "Exists " << Show(k);
    const bool got = r.WithKey<bool>(r.Decl("Exists", k, ") as Boolean"), k);
    if (got != r.model.Exists(k)) Fail(r.cls + " Exists gave " + std::to_string(got) + r.story.str());
}

// The result array is nil (mode 0), lacks Append (1), records what it is handed (2), and
// then tries Add, Remove or Clear on the instance (3-5). Mode 6 replaces, from Append, an
// item of the instance: the item being handed over too (a fault being fixed elsewhere; on
// request only).
void GetKeySet(Run &r) {
    const Key k = r.ReadKey();
    int mode = r.in.byte() % 7;
    if (mode == 6 && std::getenv("QN_FUZZ_KNOWN_FAULTS") == nullptr) mode = 2;
    r.story << "GetKeySet " << Show(k) << " array mode " << mode;
    // Append must get each entry's item as it is at that moment.
    std::vector<Model::Entry *> under = r.model.KeySet(k);
    // The number of Append calls so far, and also the index in `under` of the entry expected next.
    // The pointers in `under` stay good during the call because the model's list is neither grown
    // nor shrunk meanwhile.
    size_t handed = 0;
    if (mode == 6 && !under.empty()) {
        // The first item handed over is then held by the instance alone.
        Obj fresh = r.variants ? r.h.variantInt(7) : r.h.object("Fresh").make();
        r.volatileHandle = fresh.get();
        const std::string byKey = r.Decl("Item", k, ") as " + r.t);
        if (k.kind == 2)
            Assign(r.h, r.c, byKey, r.ObjectArg(k), fresh.get());
        else
            Assign(r.h, r.c, byKey, r.h.str(k.bytes), fresh.get());
        under[0]->item = kItems;
    }
    Obj array;
    if (mode == 1) {
        // Has a method, but not Append, so this is an array object that cannot take results, as
        // opposed to no array at all.
        array = r.h.object("NoAppend").method("Count() as Integer", [] { return int32_t{0}; });
    } else if (mode != 0) {
        array = r.h.object("Result").method("Append(item as Object)", [&, mode](REALobject item) {
            // Has to come before the comparison, which would otherwise index past the end of
            // `under`. Too few items can only be noticed after the call.
            if (handed >= under.size()) Fail(r.cls + " GetKeySet handed over more items than stored" + r.story.str());
            r.ExpectItem("GetKeySet item " + std::to_string(handed), item, under[handed]->item);
            ++handed;
            // Modes 3, 4 and 5 become 1, 2 and 3 for TryChanges: Add, Remove and Clear. They are
            // tried at every item handed over, and the items that follow must still match.
            if (mode >= 3 && mode <= 5) r.TryChanges(mode - 2);
            if (mode == 6) {
                const std::string byKey = r.Decl("Item", k, ") as " + r.t);
                if (k.kind == 2)
                    Assign(r.h, r.c, byKey, r.ObjectArg(k), r.HandleOf(1));
                else
                    Assign(r.h, r.c, byKey, r.h.str(k.bytes), r.HandleOf(1));
                under[0]->item = 1;
                // The argument is still the application's to use until Append returns.
                Obj keep = Obj::Retain(r.h, item);
            }
        });
    }
    r.WithKeyThen(r.Decl("GetKeySet", k, ",ResultArray as IArray)"), k, array);
    // A nil key takes precedence over a bad array: the codes below are not expected for it,
    // whatever the mode.
    if (k.kind == 0) return;
    if (mode == 0 || mode == 1) {
        // The expected codes are -3 for a nil array and -4 for one without Append, even when no
        // entry has the key. Nothing could be recorded in these modes, so the count of handed
        // items is not compared.
        r.model.lastError = mode == 0 ? -3 : -4;
        return;
    }
    // Forgotten at once, since a later object may be given the same address and would be taken for
    // this item.
    r.volatileHandle = nullptr;
    if (handed != under.size()) {
        Fail(r.cls + " GetKeySet handed over " + std::to_string(handed) + " items" + r.story.str());
    }
}

void ItemKeys(Run &r) {
    if (r.dictionary) return;
    const int32_t i = r.Position();
    const bool inside = r.model.Inside(i);
    // Points into the model's list, which does not change in this operation. Null stands for a
    // position outside it.
    const Key *key = inside ? &r.model.entries[static_cast<size_t>(i)].key : nullptr;
    if (r.in.bit()) {
        r.story << "GetItemKey " << i;
        Str got = Call<Str>(r.h, r.c, "GetItemKey(Index as Integer) as String", i);
        // An object key, a nil key and a position outside the list all read as empty text.
        // GetItemObjectKey below mirrors this, with nil for anything that is not an object key.
        const std::string expected = key != nullptr && key->kind == 1 ? key->bytes : std::string();
        if (got.text() != expected) Fail(r.cls + " GetItemKey gave <" + Hex(got.text()) + ">" + r.story.str());
    } else {
        r.story << "GetItemObjectKey " << i;
        Obj got = Call<Obj>(r.h, r.c, "GetItemObjectKey(Index as Integer) as Object", i);
        const REALobject expected = key != nullptr && key->kind == 2 ? r.ObjectArg(*key) : nullptr;
        if (got.get() != expected) Fail(r.cls + " GetItemObjectKey gave the wrong key" + r.story.str());
    }
}

void Clear(Run &r) {
    r.story << "Clear";
    Call(r.h, r.c, "Clear()");
    r.model.Clear();
    // Clearing also rewinds the walk, so items added afterwards are met from the first one.
    r.cursor = 0;
}

void ClearError(Run &r) {
    r.story << "ClearError";
    Call(r.h, r.c, "ClearError()");
    r.model.ClearError();
}

// Items compare by their place in the pool; mode 1 answers -2/+2, mode 2 passes a nil
// comparer, modes 3-5 try Add, Remove or Clear from inside. Mode 6: the comparer replaces
// an item it is comparing, one the instance alone holds, and then still uses its argument.
// The order that follows is the sort's own affair, so the model stops there and only the
// ledger is checked.
void Sort(Run &r) {
    // The dictionary has no order to sort, so the operation is empty there.
    if (r.dictionary) return;
    const bool ascending = r.in.bit();
    const int mode = r.in.byte() % 7;
    r.story << "Sort " << ascending << " comparer mode " << mode;
    REALobject fresh = nullptr;
    bool replaced = false;
    if (mode == 6) {
        if (r.Count() < 2) return;
        Obj made = r.variants ? r.h.variantInt(7) : r.h.object("Fresh").make();
        fresh = made.get();
        Assign(r.h, r.c, r.ItemAt(), int32_t{0}, fresh);
        r.modelStopped = true;
    }
    // The instance's comparer and the model use this same rule. Nil is -1 and so comes first. In
    // mode 1, comparing items 0 and 2 gives -2 and not -1, so only the sign may matter to the
    // sort.
    auto rule = [mode](int a, int b) -> int32_t {
        const int32_t order = a < b ? -1 : (a > b ? 1 : 0);
        return mode == 1 ? 2 * order : order;
    };
    Obj comparer = r.h.object("Comparer")
                       .method("Compare(a as " + r.t + ",b as " + r.t + ") as Integer",
                               [&, mode](REALobject a, REALobject b) -> int32_t {
                                   if (mode == 6 && !replaced && (a == fresh || b == fresh)) {
                                       replaced = true;
                                       const int32_t at =
                                           Call<int32_t>(r.h, r.c, "IndexOf(item as " + r.t + ") as Integer", fresh);
                                       Assign(r.h, r.c, r.ItemAt(), at, r.HandleOf(1));
                                       Obj keep = Obj::Retain(r.h, fresh);
                                       return 0;
                                   }
                                   if (mode >= 3 && mode <= 5 && !r.busy) {
                                       r.busy = true;
                                       // The comparison still returns its normal answer
                                       // afterwards, so the refused change must not disturb the
                                       // resulting order.
                                       r.TryChanges(mode - 2);
                                       r.busy = false;
                                   }
                                   return rule(r.IndexOf(a), r.IndexOf(b));
                               });
    if (mode == 2) comparer.reset();
    Call(r.h, r.c,
         r.variants ? "Sort(ascending as Boolean,comparer as IVariantComparer)"
                    : "Sort(ascending as Boolean,comparer as IComparer)",
         ascending, comparer);
    // With a nil comparer the model is left alone, so the instance must keep both its order and
    // its LastError.
    if (!r.modelStopped && mode != 2) r.model.Sort(ascending, rule);
}

void IndexOf(Run &r) {
    if (r.dictionary) return;
    const int item = r.Pick();
    r.story << "IndexOf " << item;
    const int32_t got = Call<int32_t>(r.h, r.c, "IndexOf(item as " + r.t + ") as Integer", r.HandleOf(item));
    // The call has been made all the same; only its answer is not judged. Leaving here also keeps
    // -1 from being used as an index into kItemValues.
    if (r.variants && item < 0) return;  // how the host compares nil is its own affair
    int32_t expected = -1;
    // Stops at the first match. Variants match by value and objects by identity: in a list of item
    // 3 then item 0, looking for item 0 must give 0 for VariantCollection and 1 for
    // ObjectCollection.
    for (int32_t i = 0; i < r.Count() && expected < 0; ++i) {
        const int m = r.ItemOf(i);
        if (r.variants ? (m >= 0 && kItemValues[m] == kItemValues[item]) : m == item) expected = i;
    }
    if (got != expected) {
        Fail(r.cls + " IndexOf gave " + std::to_string(got) + ", expected " + std::to_string(expected) + r.story.str());
    }
}

// ObjectCollection's own cursor.
void Walk(Run &r) {
    if (r.kind != 0) return;
    const int how = r.in.byte() % 4;
    if (how == 0) {
        r.story << "HasNext";
        const bool got = Call<bool>(r.h, r.c, "HasNext() as Boolean");
        if (got != (r.cursor < r.Count())) Fail(r.cls + " HasNext gave " + std::to_string(got) + r.story.str());
    } else if (how == 3) {
        r.story << "MoveFirst";
        Call(r.h, r.c, "MoveFirst()");
        r.cursor = 0;
    } else {
        // GetNext and PeekNext must return the same item, and only GetNext moves on. Past the end
        // both give nil.
        const bool move = how == 1;
        r.story << (move ? "GetNext" : "PeekNext");
        Obj got = Call<Obj>(r.h, r.c, move ? "GetNext() as Object" : "PeekNext() as Object");
        r.ExpectItem(move ? "GetNext" : "PeekNext", got.get(), r.model.Inside(r.cursor) ? r.ItemOf(r.cursor) : -1);
        // Does not move past the end, so repeated calls there leave the cursor where it is and an
        // item appended later is the next one returned.
        if (move && r.cursor < r.Count()) ++r.cursor;
    }
}

// Indexed by the operation byte modulo its length.
void (*const kOps[])(Run &) = {Add,         Insert,        RemoveKey, RemoveIndex, ItemByKey, AssignByKey,
                               ItemByIndex, AssignByIndex, Exists,    GetKeySet,   ItemKeys,  Clear,
                               ClearError,  Sort,          IndexOf,   Walk};

// Runs after every operation, reads and ignored ones included, so an error code left behind by a
// harmless call is caught at the step that caused it.
void CheckStep(Run &r) {
    const int32_t gotCount = Call<int32_t>(r.h, r.c, "Count() as Integer");
    if (gotCount != r.Count()) {
        Fail(r.cls + " Count " + std::to_string(gotCount) + ", expected " + std::to_string(r.Count()) + r.story.str());
    }
    const int32_t gotError = Property<int32_t>(r.h, r.c, "LastError");
    if (gotError != r.model.lastError) {
        Fail(r.cls + " LastError " + std::to_string(gotError) + ", expected " + std::to_string(r.model.lastError) +
             r.story.str());
    }
    if (auto fault = qntest::KeyedStoreFault(r.h, r.c); !fault.empty()) Fail(fault + r.story.str());
}

// Every position in order, then (the dictionary has no positions) each key's earliest item.
void CheckEnd(Run &r) {
    for (int32_t i = 0; i < r.Count() && !r.dictionary; ++i) {
        Obj got = Call<Obj>(r.h, r.c, r.ItemAt(), i);
        r.ExpectItem("final walk", got.get(), r.ItemOf(i));
    }
    // Entries sharing a key are each looked up, and all expect the one added first. If item 1 is
    // added under "a" and item 2 is then inserted before it under the same key, both lookups must
    // give item 1.
    for (const Model::Entry &e : r.model.entries) {
        Obj got = r.WithKey<Obj>(r.Decl("Item", e.key, ") as " + r.t), e.key);
        r.ExpectItem("final lookup", got.get(), r.ItemOf(r.model.FirstAdded(e.key)));
    }
}

}  // namespace

// The macro takes sizeof of the list, so it needs the array itself in view and not a pointer to
// it.
QN_FUZZ_DRIVEN(kDriven)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Host &h = TheHost({"QnInterfaces", "QnObjectCollection"});
    Reader in(data, size);
    std::ostringstream story;
    {
        // The first byte: the class, and Constructor() (0) or multi-keys off (1) or on (2).
        const uint8_t first = in.byte();
        // The remainder by 3 picks the class and the next base-3 digit the constructor. A first
        // byte of 7 gives kind 1 and constructor 2: an ObjectDictionary with multi-keys.
        const int kind = first % 3;
        const int ctor = first / 3 % 3;
        // Only constructor 2 turns multi-keys on in the model, so an instance made by
        // Constructor() is held to single-key behaviour.
        Run r(h, in, story, kind, ctor == 2);
        story << r.cls << (r.multi ? ", multi-keys" : ", single keys");
        // The pool must be full before the first operation, because IndexOf looks at all kItems
        // places without checking the size.
        for (int i = 0; i < kItems; ++i) {
            r.items.push_back(r.variants ? h.variantInt(kItemValues[i]) : h.object("Item").make());
        }
        for (int i = 0; i < kKeyObjects; ++i) r.keyObjects.push_back(h.object("Key").make());
        if (ctor == 0) {
            r.c = h.create(r.cls);
            // Noted by hand, since this form of h.create takes no declaration that Create could
            // pass on.
            Note(r.cls + ".Constructor()");
        } else {
            r.c = Create(h, r.cls, "Constructor(EnableMultiKeys as Boolean)", r.multi);
        }

        for (int step = 0; step < kMaxSteps && !in.done() && !r.modelStopped; ++step) {
            const uint8_t op = in.byte();
            story << "\n step " << step << ": ";
            // The position in kOps is part of the input format: adding or reordering operations
            // changes what saved inputs do.
            kOps[op % std::size(kOps)](r);
            // The model was left behind by the replacing sort, so comparing against it would
            // report differences that mean nothing.
            if (r.modelStopped) break;
            CheckStep(r);
        }
        if (!r.modelStopped) CheckEnd(r);
    }
    // Called after the block so that Run, with its instance, pools and model, has already been
    // destroyed and its references given up.
    EndInput(h, story.str());
    return 0;
}
