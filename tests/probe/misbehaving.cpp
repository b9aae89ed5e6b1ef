// Modules that take the process loading them down, one way each (chosen by QN_MISBEHAVE):
// qnhost must report them and still inspect the others.
#include <cstdlib>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/host_contract.h"

namespace {

[[maybe_unused]] void Crash() {
    volatile int *nowhere = nullptr;
    *nowhere = 1;
}

// The system's own sleep: a module needs no C++ runtime library beside it to hang.
[[maybe_unused]] void Hang() {
    for (;;) {
#if defined(_WIN32)
        Sleep(1000);
#else
        sleep(1);
#endif
    }
}

#if QN_MISBEHAVE == 4
// Runs while the system loader maps the file, before the host sees an entry point.
__attribute__((constructor)) void CrashOnStartUp() { Crash(); }
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver) {
#if QN_MISBEHAVE == 1
    Crash();
#elif QN_MISBEHAVE == 2
    std::abort();
#elif QN_MISBEHAVE == 3
    Hang();
#endif
}
