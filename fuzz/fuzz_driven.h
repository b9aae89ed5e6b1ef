// fuzz_driven.h - the list of registered methods a fuzz target drives, so that a method
// registered later without any fuzzer is noticed (fuzz/check_coverage.sh).
//
// A target lists "Class.declaration" (a property as "Class.property Name") in kDriven and
// says QN_FUZZ_DRIVEN(kDriven) once. Then:
//   <target> -driven            prints the list, one entry a line, and exits
//   QN_FUZZ_UNCALLED=1 <target> ...   prints, at exit, listed entries no input called
// Targets that call through Call/Assign/Property below are also held to their list: a
// call of an unlisted entry aborts, so the list cannot miss what the target does.
#ifndef QN_FUZZ_DRIVEN_H
#define QN_FUZZ_DRIVEN_H

#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace qnfuzz {

struct DrivenList {
    const char *const *entries = nullptr;
    size_t count = 0;
    std::set<std::string, std::less<>> called;

    bool listed(std::string_view entry) const {
        for (size_t i = 0; i < count; ++i) {
            if (entry == entries[i]) return true;
        }
        return false;
    }
};

inline DrivenList &TheDrivenList() {
    static DrivenList list;
    return list;
}

inline void ReportUncalled() {
    const DrivenList &list = TheDrivenList();
    if (list.called.empty()) {
        std::fprintf(stderr, "driven: this target does not record its calls (it calls the host directly)\n");
        return;
    }
    size_t missing = 0;
    for (size_t i = 0; i < list.count; ++i) {
        if (list.called.count(list.entries[i]) == 0) {
            std::fprintf(stderr, "uncalled: %s\n", list.entries[i]);
            ++missing;
        }
    }
    std::fprintf(stderr, "driven: %zu of %zu listed entries called\n", list.count - missing, list.count);
}

// Runs before libFuzzer reads its flags.
inline void DrivenInitialize(const char *const *entries, size_t count, int *argc, char ***argv) {
    DrivenList &list = TheDrivenList();
    list.entries = entries;
    list.count = count;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp((*argv)[i], "-driven") == 0 || std::strcmp((*argv)[i], "-driven=1") == 0) {
            for (size_t k = 0; k < count; ++k) std::printf("%s\n", entries[k]);
            std::fflush(stdout);
            std::_Exit(0);
        }
    }
    if (std::getenv("QN_FUZZ_UNCALLED") != nullptr) std::atexit(ReportUncalled);
}

inline void Note(const std::string &entry) {
    DrivenList &list = TheDrivenList();
    if (list.called.count(entry) != 0) return;
    if (list.count != 0 && !list.listed(entry)) Fail("called " + entry + ", which the target's kDriven does not list");
    list.called.insert(entry);
}

// Calls through the host, noting "Class.declaration" against the list.
template <typename R = void, typename... A>
R Call(Host &h, REALobject self, std::string_view declaration, A &&...args) {
    Note(h.className(self) + "." + std::string(declaration));
    return h.call<R>(self, declaration, std::forward<A>(args)...);
}
template <typename... A>
void Assign(Host &h, REALobject self, std::string_view declaration, A &&...args) {
    Note(h.className(self) + "." + std::string(declaration));
    h.assign(self, declaration, std::forward<A>(args)...);
}
template <typename R>
R Property(Host &h, REALobject self, std::string_view name) {
    Note(h.className(self) + ".property " + std::string(name));
    return h.property<R>(self, name);
}
// A constructor method; the class is named since the instance does not exist yet.
template <typename... A>
Obj Create(Host &h, std::string_view className, std::string_view constructor, A &&...args) {
    Note(std::string(className) + "." + std::string(constructor));
    return h.create(className, constructor, std::forward<A>(args)...);
}

}  // namespace qnfuzz

#define QN_FUZZ_DRIVEN(list)                                                          \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {                    \
        ::qnfuzz::DrivenInitialize(list, sizeof(list) / sizeof(list[0]), argc, argv); \
        return 0;                                                                     \
    }

#endif  // QN_FUZZ_DRIVEN_H
