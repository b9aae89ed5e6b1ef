// keyed_model.h - the keyed classes (ObjectCollection, VariantCollection, ObjectDictionary)
// as an ordered list of (key, item, order added) and a LastError, for the randomized tests
// and the fuzz targets alike.
//
// The list answers every multimap question: the item by key is the one added earliest;
// GetKeySet hands over a key's entries in the order they were added; a collection's
// Remove by key takes the first entry in list order, a dictionary's the earliest added.
// A nil key is never stored and never found.
//
// Key is the caller's: it needs `bool Nil() const` and an `==` that says whether two keys
// are the same key to the class (equal bytes for strings, the same handle for objects).
// Item is whatever the caller compares items by.
#ifndef QN_TESTS_MODELS_KEYED_MODEL_H
#define QN_TESTS_MODELS_KEYED_MODEL_H

#include "tests/models/quicksort_model.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qnmodels {

// LastError's values.
inline constexpr int32_t kKeyedNoError = 0;
inline constexpr int32_t kKeyedRefused = -1;   // the key is present and multi-keys are off
inline constexpr int32_t kKeyedNotFound = -2;  // no such key, or a position out of range

template <typename Key, typename Item>
class KeyedModel {
public:
    struct Entry {
        Key key;
        Item item;
        uint64_t added;
    };

    // `listed`: the collections, with positions; the dictionary has none.
    KeyedModel(bool multi, bool listed) : multi_(multi), listed_(listed) {}

    std::vector<Entry> entries;  // in list order
    int32_t lastError = kKeyedNoError;

    int32_t Count() const { return static_cast<int32_t>(entries.size()); }
    bool Inside(int32_t i) const { return i >= 0 && i < Count(); }

    // The earliest added entry with the key, or -1.
    int FirstAdded(const Key &k) const {
        int best = -1;
        if (k.Nil()) return best;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].key == k && (best < 0 || entries[i].added < entries[static_cast<size_t>(best)].added)) {
                best = static_cast<int>(i);
            }
        }
        return best;
    }
    // The first entry with the key in list order, or -1.
    int FirstListed(const Key &k) const {
        if (k.Nil()) return -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].key == k) return static_cast<int>(i);
        }
        return -1;
    }
    bool Exists(const Key &k) const { return FirstAdded(k) >= 0; }

    // The entries under the key in the order added, as GetKeySet hands them over.
    std::vector<Entry *> KeySet(const Key &k) {
        std::vector<Entry *> under;
        if (k.Nil()) return under;
        for (Entry &e : entries) {
            if (e.key == k) under.push_back(&e);
        }
        std::sort(under.begin(), under.end(), [](const Entry *x, const Entry *y) { return x->added < y->added; });
        return under;
    }

    // Add (where = Count) or Insert: a nil key does nothing, a position outside 0..Count is
    // not found, a key already present without multi-keys is refused.
    void Add(const Key &k, const Item &item, int32_t where) {
        if (k.Nil()) return;
        if (where < 0 || where > Count()) {
            lastError = kKeyedNotFound;
        } else if (!multi_ && FirstAdded(k) >= 0) {
            lastError = kKeyedRefused;
        } else {
            entries.insert(entries.begin() + where, Entry{k, item, added_++});
        }
    }
    void Add(const Key &k, const Item &item) { Add(k, item, Count()); }

    // Item by key, read: the entry's position, or -1 (a key not found, nil aside, says so).
    int Lookup(const Key &k) {
        const int at = FirstAdded(k);
        if (!k.Nil() && at < 0) lastError = kKeyedNotFound;
        return at;
    }
    // Item by key, assigned: the earliest added entry takes the item.
    void Assign(const Key &k, const Item &item) {
        if (k.Nil()) return;
        const int at = FirstAdded(k);
        if (at < 0)
            lastError = kKeyedNotFound;
        else
            entries[static_cast<size_t>(at)].item = item;
    }

    void RemoveKey(const Key &k) {
        const int at = listed_ ? FirstListed(k) : FirstAdded(k);
        if (at >= 0)
            entries.erase(entries.begin() + at);
        else if (listed_)
            lastError = kKeyedNotFound;
    }
    void RemoveAt(int32_t i) {
        if (Inside(i))
            entries.erase(entries.begin() + i);
        else
            lastError = kKeyedNotFound;
    }

    // Sort with the application's comparer, rule(item a, item b).
    template <typename Rule>
    void Sort(bool ascending, Rule &&rule) {
        QuicksortModel(entries, ascending,
                       [&rule](const Entry &a, const Entry &b) -> int32_t { return rule(a.item, b.item); });
    }

    void Clear() {
        entries.clear();
        lastError = kKeyedNoError;
    }
    void ClearError() { lastError = kKeyedNoError; }

private:
    bool multi_;
    bool listed_;
    uint64_t added_ = 0;
};

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_KEYED_MODEL_H
