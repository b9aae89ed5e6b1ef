// lazy_slot.h - one word of module state filled on first use: a host entry looked up the
// first time it is needed and kept once found.
//
// A module's state is shared by every application thread that calls into it, and a lazy
// lookup happens on whichever thread first needs the entry, so the slot is an atomic word.
// Relaxed loads and stores are enough: every thread that looks an entry up finds the same
// one, so the worst two threads can do is look it up twice, never see half of it. Only a
// successful lookup is stored: a failed one is retried on the next use.
#ifndef QN_LAZY_SLOT_H
#define QN_LAZY_SLOT_H

// The compiler's atomic built-ins rather than <atomic>: a module needs no C++ library
// header, so it builds where none is installed (the macOS bundles are built without an SDK).

template <typename Proc>
class QnLazySlot {
public:
    constexpr QnLazySlot() = default;
    QnLazySlot(const QnLazySlot &) = delete;
    QnLazySlot &operator=(const QnLazySlot &) = delete;

    // The kept entry, or lookup()'s answer when there is none yet (nullptr: not found).
    template <typename Lookup>
    Proc get(Lookup lookup) {
        Proc entry = __atomic_load_n(&entry_, __ATOMIC_RELAXED);
        if (entry == nullptr) {
            entry = lookup();
            if (entry != nullptr) __atomic_store_n(&entry_, entry, __ATOMIC_RELAXED);
        }
        return entry;
    }

private:
    // Lock-free on every target: a lock here could be taken inside a host call.
    static_assert(__atomic_always_lock_free(sizeof(Proc), 0), "a lazy slot must be one lock-free word");
    Proc entry_ = nullptr;
};

#endif  // QN_LAZY_SLOT_H
