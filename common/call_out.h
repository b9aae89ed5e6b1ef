// call_out.h - how a method keeps what it uses alive while application code runs.
//
// The host holds no reference of its own on a call's arguments, the instance included, so
// application code a method calls (a comparer, an iterator, a container's Add, a class's
// Operator_Compare behind the host's variant equality) may drop the caller's last one.
// A method that goes on using the instance or an argument after such code holds it with a
// QnHold for its own length, and marks the instance busy with a QnCallOut for as long as
// the code may call back into it.
//
// The rule: declare the instance's hold first. Holds are released in the reverse order of
// their declarations, so the instance goes last, once the method is done with it; its
// destructor may run application code that uses the arguments.
#ifndef QN_CALL_OUT_H
#define QN_CALL_OUT_H

#include "common/compare_proc.h"
#include "common/plugin.h"

// The module's reference calls for each kind of handle.
inline LockObjectProc QnLockProcFor(REALobject) { return ELockObject; }
inline UnlockObjectProc QnUnlockProcFor(REALobject) { return EUnlockObject; }
inline LockStringProc QnLockProcFor(REALstring) { return ELockString; }
inline UnlockStringProc QnUnlockProcFor(REALstring) { return EUnlockString; }

// One reference on an object or a string, taken at construction and dropped when the
// hold goes. A nil handle, or an empty hold, calls nothing. Move-only: the reference has
// one owner.
template <typename Handle>
class QnHold {
public:
    typedef void (*Proc)(Handle);

    QnHold() = default;
    // Through the module's own reference services.
    explicit QnHold(Handle handle) : QnHold(handle, QnLockProcFor(handle), QnUnlockProcFor(handle)) {}
    // Through the given pair; a module that looks its reference services up lazily passes
    // its own wrappers.
    QnHold(Handle handle, Proc lock, Proc unlock) : handle_(handle), unlock_(unlock) {
        if (handle_ != nullptr) lock(handle_);
    }
    QnHold(QnHold &&other) noexcept : handle_(other.handle_), unlock_(other.unlock_) { other.handle_ = nullptr; }
    QnHold &operator=(QnHold &&other) noexcept {
        if (this != &other) {
            Drop();
            handle_ = other.handle_;
            unlock_ = other.unlock_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    QnHold(const QnHold &) = delete;
    QnHold &operator=(const QnHold &) = delete;
    ~QnHold() { Drop(); }

    Handle get() const { return handle_; }

private:
    void Drop() {
        Handle handle = handle_;
        handle_ = nullptr;
        if (handle != nullptr) unlock_(handle);
    }

    Handle handle_ = nullptr;
    Proc unlock_ = nullptr;
};

QnHold(REALobject)->QnHold<REALobject>;
QnHold(REALstring)->QnHold<REALstring>;

// A hold only when `when` is true: methods that run application code on some paths only
// (a tree with a built-in comparer runs none) take no reference on the others.
template <typename Handle>
inline QnHold<Handle> QnHoldIf(bool when, Handle handle) {
    return when ? QnHold<Handle>(handle) : QnHold<Handle>();
}

// Marks a call into application code on an instance record with a `callOutDepth` field:
// the depth is raised for the scope, and methods called back from that code see the
// instance busy and leave its structure alone. Declared after the instance's hold, so the
// record is still there when the depth drops.
template <typename Data>
class QnCallOut {
public:
    explicit QnCallOut(Data *data) : data_(data) { ++data_->callOutDepth; }
    ~QnCallOut() { --data_->callOutDepth; }
    QnCallOut(const QnCallOut &) = delete;
    QnCallOut &operator=(const QnCallOut &) = delete;

private:
    Data *data_;
};

#endif  // QN_CALL_OUT_H
