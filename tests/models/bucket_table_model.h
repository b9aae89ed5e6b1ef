// bucket_table_model.h - the bucket table the keyed classes and ObjectSet place their
// entries in, as described: for the tests that need to know where an entry lands or in
// which order a table releases what it holds.
//
// Levels of full slot arrays. The top level has a fixed width (4000 slots for the keyed
// classes, 150 for ObjectSet); an entry goes to slot value % width. Where that slot is
// taken, the entry goes one level down, into a child level hung below the occupied slot:
// n - 1 slots below a level of n, or 15 when n is below 8 or above 999. An entry taken out
// while others hang below it stays as a placeholder; otherwise its slot empties. Tearing
// the table down walks it slot by slot, each live entry before the levels below it.
//
// Key is the caller's: `uintptr_t Value() const` places it (a string key's hash, an
// object key's handle) and `==` says whether two keys are the same key. Item rides along
// with its entry.
#ifndef QN_TESTS_MODELS_BUCKET_TABLE_MODEL_H
#define QN_TESTS_MODELS_BUCKET_TABLE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qnmodels {

template <typename Key, typename Item>
class BucketTableModel {
public:
    struct Level;
    struct Entry {
        Key key;
        Item item;
        bool live;
        std::unique_ptr<Level> child;
    };
    struct Level {
        explicit Level(size_t n) : slots(n) {}
        std::vector<std::unique_ptr<Entry>> slots;
    };

    // `duplicates`: a key already live on its path may be added again (multi-keys).
    BucketTableModel(size_t topWidth, bool duplicates) : width_(topWidth), duplicates_(duplicates), top_(topWidth) {}

    // The new entry, or null when refused (its key is live on its path and duplicates are
    // off). `depth` gets the entry's level (0 the top); `above` collects the live entries
    // on its path.
    Entry *Add(const Key &k, const Item &item, int *depth = nullptr, std::vector<const Entry *> *above = nullptr) {
        Level *level = &top_;
        for (int d = 0;; ++d) {
            std::unique_ptr<Entry> &slot = level->slots[k.Value() % level->slots.size()];
            if (!slot) {
                slot = std::make_unique<Entry>(Entry{k, item, true, nullptr});
                if (depth != nullptr) *depth = d;
                return slot.get();
            }
            if (!duplicates_ && slot->live && slot->key == k) return nullptr;
            if (slot->live && above != nullptr) above->push_back(slot.get());
            if (!slot->child) {
                const size_t n = level->slots.size();
                slot->child = std::make_unique<Level>(n >= 8 && n <= 999 ? n - 1 : 15);
            }
            level = slot->child.get();
        }
    }

    // Takes out exactly `target` or, when null, the first live entry with the key on its
    // path.
    void Remove(const Key &k, const Entry *target = nullptr) {
        Level *level = &top_;
        while (level != nullptr) {
            std::unique_ptr<Entry> &slot = level->slots[k.Value() % level->slots.size()];
            if (!slot) return;
            if (slot->live && (target != nullptr ? slot.get() == target : slot->key == k)) {
                if (slot->child)
                    slot->live = false;
                else
                    slot.reset();
                return;
            }
            level = slot->child.get();
        }
    }

    // The first live entry with the key on its path (the earliest added), or null.
    const Entry *First(const Key &k) const {
        const Level *level = &top_;
        while (level != nullptr) {
            const std::unique_ptr<Entry> &slot = level->slots[k.Value() % level->slots.size()];
            if (!slot) return nullptr;
            if (slot->live && slot->key == k) return slot.get();
            level = slot->child.get();
        }
        return nullptr;
    }

    // The live entries in the order tearing the table down releases them.
    std::vector<const Entry *> ReleaseOrder() const {
        std::vector<const Entry *> order;
        Walk(top_, order);
        return order;
    }

    void Clear() { top_ = Level(width_); }

private:
    static void Walk(const Level &level, std::vector<const Entry *> &order) {
        for (const auto &slot : level.slots) {
            if (!slot) continue;
            if (slot->live) order.push_back(slot.get());
            if (slot->child) Walk(*slot->child, order);
        }
    }

    size_t width_;
    bool duplicates_;
    Level top_;
};

// ObjectSet's table: members are handles, placed by their value, never twice.
class SetTableModel {
public:
    // Depth of the new member (0 is the top level), or -1 when it is already a member
    // (anywhere on its path). `above` collects the live members on its path.
    int Add(uintptr_t h, std::vector<uintptr_t> *above = nullptr) {
        int depth = -1;
        std::vector<const Table::Entry *> path;
        const bool added = table_.Add(Member{h}, Nothing{}, &depth, above != nullptr ? &path : nullptr) != nullptr;
        if (above != nullptr) {
            for (const Table::Entry *e : path) above->push_back(e->key.handle);
        }
        return added ? depth : -1;
    }
    void Remove(uintptr_t h) { table_.Remove(Member{h}); }
    // The members in the order tearing the table down releases them.
    std::vector<uintptr_t> ReleaseOrder() const {
        std::vector<uintptr_t> order;
        for (const Table::Entry *e : table_.ReleaseOrder()) order.push_back(e->key.handle);
        return order;
    }
    void Clear() { table_.Clear(); }

private:
    struct Member {
        uintptr_t handle;
        uintptr_t Value() const { return handle; }
        bool operator==(const Member &o) const { return handle == o.handle; }
    };
    struct Nothing {};
    using Table = BucketTableModel<Member, Nothing>;
    Table table_{150, false};
};

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_BUCKET_TABLE_MODEL_H
