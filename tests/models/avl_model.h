// avl_model.h - AVLTree as an ordered map, for the randomized test and the fuzz target.
//
// Entries are ordered by the rank the tree's comparison gives their key (integer order,
// text order or the application's comparer: the caller works it out). Add keeps the value
// of a key already present; Item assigned replaces it or adds the key; a walk hands the
// entries over in key order, or the reverse.
#ifndef QN_TESTS_MODELS_AVL_MODEL_H
#define QN_TESTS_MODELS_AVL_MODEL_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace qnmodels {

template <typename Key, typename Value>
class AvlModel {
public:
    struct Entry {
        Key key;
        Value value;
    };

    std::map<int64_t, Entry> entries;  // by rank

    size_t Count() const { return entries.size(); }
    bool Exists(int64_t rank) const { return entries.count(rank) != 0; }
    // The entry under the rank, or null.
    Entry *Find(int64_t rank) {
        const auto at = entries.find(rank);
        return at == entries.end() ? nullptr : &at->second;
    }

    void Add(int64_t rank, const Key &key, const Value &value) { entries.emplace(rank, Entry{key, value}); }
    void Assign(int64_t rank, const Key &key, const Value &value) {
        Entry *e = Find(rank);
        if (e == nullptr)
            Add(rank, key, value);
        else
            e->value = value;
    }
    void Remove(int64_t rank) { entries.erase(rank); }
    void Clear() { entries.clear(); }

    // The entry a walk hands over first, or null when there is none.
    Entry *First(bool backwards) {
        if (entries.empty()) return nullptr;
        return backwards ? &entries.rbegin()->second : &entries.begin()->second;
    }
    // The keys, or the values, in the order a walk hands them over.
    std::vector<Key> Keys(bool backwards = false) const {
        std::vector<Key> out;
        for (const auto &entry : entries) out.push_back(entry.second.key);
        if (backwards) std::reverse(out.begin(), out.end());
        return out;
    }
    std::vector<Value> Values(bool backwards = false) const {
        std::vector<Value> out;
        for (const auto &entry : entries) out.push_back(entry.second.value);
        if (backwards) std::reverse(out.begin(), out.end());
        return out;
    }
};

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_AVL_MODEL_H
