// release_callbacks.h - the harness the re-entrancy tests share.
//
// Dropping an element can run application code: the element's destructor may call back
// into the container that let it go. A test makes elements that report their name when
// they die and, while it watches a container, run one callback on it (read it, add to it,
// remove from it, clear it). It then replays the same callbacks on a model and compares:
// the order of the deaths, what each read saw, and the container left at the end.
//
// A container's test supplies a small adapter: how a callback acts on the container and
// on the model, and how each is read into the same text.
#ifndef QN_TESTS_RELEASE_CALLBACKS_H
#define QN_TESTS_RELEASE_CALLBACKS_H

#include "host_fixture.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qntest {

// What a dying element's destructor does to the watched container.
enum class Callback { kRead, kAdd, kRemove, kClear, kNothing };
inline constexpr Callback kCallbacks[] = {Callback::kRead, Callback::kAdd, Callback::kRemove, Callback::kClear};

inline const char *CallbackName(Callback c) {
    switch (c) {
        case Callback::kRead:
            return "read";
        case Callback::kAdd:
            return "add";
        case Callback::kRemove:
            return "remove";
        case Callback::kClear:
            return "clear";
        case Callback::kNothing:
            return "nothing";
    }
    return "?";
}

// `Name` names the elements (char or std::string), `Model` is the container's model and
// `Target` what the callbacks call (the container's handle, or a test's wrapper of it).
template <class Name, class Model, class Target = REALobject>
class ReleaseWatch {
public:
    // Deaths in order: a string of names for char names, else a list.
    using Names = std::conditional_t<std::is_same_v<Name, char>, std::string, std::vector<Name>>;

    struct Adapter {
        std::function<std::string(Target)> read;             // the container as its reads show it
        std::function<std::string(const Model &)> snapshot;  // the model in the same form
        std::function<void(Callback, Target)> act;           // a callback on the container
        std::function<void(Callback, Model &)> apply;        // the same callback on the model
        // Run before each callback, e.g. to give back memory a path had refused.
        std::function<void()> before;
    };

    explicit ReleaseWatch(Adapter adapter) : adapter_(std::move(adapter)) {}
    ReleaseWatch(const ReleaseWatch &) = delete;
    ReleaseWatch &operator=(const ReleaseWatch &) = delete;

    // An application object of `className` that reports `*name` when it dies; the name
    // can be settled after the object is made. Deaths of `unnamed` are not reported.
    Obj Dying(Host &h, const std::string &className, std::shared_ptr<Name> name) {
        return h.object(className).onDestroy([this, name] { Died(*name); });
    }
    Obj Dying(Host &h, const std::string &className, Name name) {
        return Dying(h, className, std::make_shared<Name>(std::move(name)));
    }
    void SetUnnamed(Name unnamed) { unnamed_ = std::move(unnamed); }

    // Names `o` and holds it for the test until Drop.
    REALobject Hold(Name name, Obj o) {
        names_[o.get()] = name;
        REALobject handle = o.get();
        held_[std::move(name)] = std::move(o);
        return handle;
    }
    // Names a handle without holding it (an object inside a variant).
    void NameHandle(const void *handle, Name name) { names_[handle] = std::move(name); }
    void Drop(const Name &name) { held_.erase(name); }
    bool Holds(const Name &name) const { return held_.count(name) != 0; }
    const Obj &Held(const Name &name) const { return held_.at(name); }
    const std::map<Name, Obj> &held() const { return held_; }
    // The name of a handle, or `unknown`.
    Name NameOf(const void *handle, Name unknown) const {
        auto it = names_.find(handle);
        return it == names_.end() ? unknown : it->second;
    }

    // From now until Unwatch every named death runs `c` on `target`.
    void Watch(Target target, Callback c) {
        destroyed_ = Names();
        seen_.clear();
        callback_ = c;
        target_ = target;
        watching_ = true;
    }
    void Unwatch() { watching_ = false; }

    const Names &destroyed() const { return destroyed_; }
    // What the read callbacks saw.
    const std::vector<std::string> &seen() const { return seen_; }

    // `c` applied to the model once per death; what the reads among them see.
    std::vector<std::string> Replay(Callback c, size_t deaths, Model &m) const {
        std::vector<std::string> seen;
        for (size_t i = 0; i < deaths; ++i) {
            if (c == Callback::kRead) {
                seen.push_back(adapter_.snapshot(m));
            } else if (c != Callback::kNothing) {
                adapter_.apply(c, m);
            }
        }
        return seen;
    }
    std::string Read(Target target) { return adapter_.read(target); }
    std::string Snapshot(const Model &m) const { return adapter_.snapshot(m); }

    // Lets go of every held object and forgets every name.
    void Forget() {
        held_.clear();
        names_.clear();
    }

private:
    void Died(const Name &name) {
        if (!watching_ || (unnamed_ && name == *unnamed_)) return;  // outside the operation under test
        destroyed_.push_back(name);
        if (adapter_.before) adapter_.before();
        if (callback_ == Callback::kRead) {
            seen_.push_back(adapter_.read(target_));
        } else if (callback_ != Callback::kNothing) {
            adapter_.act(callback_, target_);
        }
    }

    Adapter adapter_;
    std::map<const void *, Name> names_;
    std::map<Name, Obj> held_;
    std::optional<Name> unnamed_;
    bool watching_ = false;
    Target target_{};
    Callback callback_ = Callback::kRead;
    Names destroyed_;
    std::vector<std::string> seen_;
};

}  // namespace qntest

#endif  // QN_TESTS_RELEASE_CALLBACKS_H
