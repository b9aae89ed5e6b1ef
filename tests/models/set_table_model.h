// set_table_model.h - ObjectSet's bucket table as described, for the tests that need to
// know where a member lands or in which order the set releases its members: levels of full
// slot arrays, 150 slots at the top, a child of n - 1 slots (15 below 8 or above 999) hung
// below an occupied slot where paths collide, placeholders kept where others hang below.
#ifndef QN_TESTS_MODELS_SET_TABLE_MODEL_H
#define QN_TESTS_MODELS_SET_TABLE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qnmodels {

class SetTableModel {
public:
    // Depth of the new member (0 is the top level), or -1 when it is already a member
    // (anywhere on its path). `above` collects the live members on its path.
    int Add(uintptr_t h, std::vector<uintptr_t> *above = nullptr) {
        Level *level = &top_;
        for (int depth = 0;; ++depth) {
            std::unique_ptr<Entry> &slot = level->slots[h % level->slots.size()];
            if (!slot) {
                slot = std::make_unique<Entry>(Entry{h, true, nullptr});
                return depth;
            }
            if (slot->live && slot->handle == h) return -1;
            if (slot->live && above != nullptr) above->push_back(slot->handle);
            if (!slot->child) {
                const size_t n = level->slots.size();
                slot->child = std::make_unique<Level>(n >= 8 && n <= 999 ? n - 1 : 15);
            }
            level = slot->child.get();
        }
    }

    // Takes a member out: a placeholder when others hang below it, otherwise its slot
    // empties.
    void Remove(uintptr_t h) {
        Level *level = &top_;
        while (level != nullptr) {
            std::unique_ptr<Entry> &slot = level->slots[h % level->slots.size()];
            if (!slot) return;
            if (slot->live && slot->handle == h) {
                if (slot->child) {
                    slot->live = false;
                } else {
                    slot.reset();
                }
                return;
            }
            level = slot->child.get();
        }
    }

    // The members in the order tearing the table down releases them: slot by slot, each
    // entry before the levels below it.
    std::vector<uintptr_t> ReleaseOrder() const {
        std::vector<uintptr_t> order;
        Walk(top_, order);
        return order;
    }

    void Clear() { top_ = Level(150); }

private:
    struct Level;
    struct Entry {
        uintptr_t handle;
        bool live;
        std::unique_ptr<Level> child;
    };
    struct Level {
        explicit Level(size_t n) : slots(n) {}
        std::vector<std::unique_ptr<Entry>> slots;
    };
    static void Walk(const Level &level, std::vector<uintptr_t> &order) {
        for (const auto &slot : level.slots) {
            if (!slot) continue;
            if (slot->live) order.push_back(slot->handle);
            if (slot->child) Walk(*slot->child, order);
        }
    }
    Level top_{150};
};

}  // namespace qnmodels

#endif  // QN_TESTS_MODELS_SET_TABLE_MODEL_H
