// objectset_fixture.h - a host with QnInterfaces and QnObjectSet, and short forms of the
// ObjectSet calls the tests make.
#ifndef QN_OBJECTSET_TESTS_OBJECTSET_FIXTURE_H
#define QN_OBJECTSET_TESTS_OBJECTSET_FIXTURE_H

#include "host_fixture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qntest {

// Calls ObjectSet through the host by declared method signature and turns the results into plain
// C++ values. SetUp must have run before any helper, since each goes through the host it makes.
// Obj values hold a reference; plain REALobject handles do not, so whoever passes or receives one
// must keep the object alive by other means.
class ObjectSetTest : public HostTest {
protected:
    void SetUp() override { host_ = &MakeHost({"QnInterfaces", "QnObjectSet"}); }

    Host &h() { return *host_; }

    Obj NewSet() { return h().create("ObjectSet"); }

    // `n` plain application objects, each held once by the returned vector.
    std::vector<Obj> Items(size_t n) {
        std::vector<Obj> items;
        items.reserve(n);
        for (size_t i = 0; i < n; ++i) items.push_back(h().object("Item").make());
        return items;
    }

    void Add(REALobject set, REALobject item) { h().call<void>(set, "Add(item as Object)", item); }
    bool Exists(REALobject set, REALobject item) {
        return h().call<bool>(set, "Exists(item as Object) as Boolean", item);
    }
    // Both removals share the name Remove; the declared parameter alone picks position or object.
    void RemoveAt(REALobject set, int32_t index) { h().call<void>(set, "Remove(Index as Integer)", index); }
    void Remove(REALobject set, REALobject item) { h().call<void>(set, "Remove(item as Object)", item); }
    void Clear(REALobject set) { h().call<void>(set, "Clear()"); }
    int32_t Count(REALobject set) { return h().call<int32_t>(set, "Count() as Integer"); }
    int32_t LastError(REALobject set) { return h().property<int32_t>(set, "LastError"); }
    Obj GetAt(REALobject set, int32_t n) { return h().call<Obj>(set, "GetAt(n as Integer) as Object", n); }
    void AddItems(REALobject set, REALobject iter) { h().call<void>(set, "AddItems(iter as IIterator)", iter); }
    void Sort(REALobject set, bool ascending, REALobject comparer) {
        h().call<void>(set, "Sort(ascending as Boolean,comparer as IComparer)", ascending, comparer);
    }

    // The members in list order, read through GetAt.
    std::vector<REALobject> Members(REALobject set) {
        std::vector<REALobject> out;
        const int32_t n = Count(set);
        // The reference GetAt hands over is gone at the end of the statement; the returned handles
        // stay good only while the set or the test holds the objects.
        for (int32_t i = 0; i < n; ++i) out.push_back(GetAt(set, i).get());
        return out;
    }

    // An iterator over `items` (nil allowed): each GetNext hands over one reference.
    Obj Iterator(std::vector<REALobject> items) {
        // Both methods share this list and position, and the shared pointer keeps them alive after
        // this function returns.
        auto state = std::make_shared<std::pair<std::vector<REALobject>, size_t>>(std::move(items), 0);
        Host *host = &h();
        return h()
            .object("VectorIterator")
            .method("HasNext() as Boolean", [state]() -> bool { return state->second < state->first.size(); })
            .method("GetNext() as Object",
                    [state, host]() -> Obj {
                        if (state->second >= state->first.size()) return Obj();
                        // The list holds bare handles, so the items must stay alive while the
                        // iterator is in use; Retain makes the reference given to the caller.
                        return Obj::Retain(*host, state->first[state->second++]);
                    })
            .make();
    }

private:
    Host *host_ = nullptr;
};

// The integer the bucket table takes remainders of: two objects share a top slot when these are
// equal modulo 150.
inline uintptr_t HandleValue(REALobject obj) { return reinterpret_cast<uintptr_t>(obj); }

}  // namespace qntest

#endif  // QN_OBJECTSET_TESTS_OBJECTSET_FIXTURE_H
