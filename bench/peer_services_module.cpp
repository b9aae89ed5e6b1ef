// QnBenchPeer - a module built only for the benchmarks. It hands the benchmarks' peer
// containers the very host entries that a module receives through its resolver, so that a
// peer takes and drops references, reads string bytes, compares strings and calls
// application methods along the same host paths as the class it is measured against.
#include "common/plugin.h"

#include <string.h>

namespace {

StringGetCStringProc gCString;

// "Service(name as String) as Int64": the address of the entry the host gives for `name`
// (a service name, or a framework declaration asked through "REALLoadGlobalMethod");
// 0 when the host has none.
int64_t BenchPeerService(REALobject self, REALstring name) {
    (void)self;
    if (gCString == nullptr || name == nullptr) return 0;
    const char *text = gCString(name);
    void *entry =
        strchr(text, '(') != nullptr ? reinterpret_cast<void *>(QnLoadGlobalMethodRaw(text)) : QnResolve(text);
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(entry));
}

REALmethodDefinition BenchPeerMethods[] = {
    {reinterpret_cast<REALproc>(&BenchPeerService), nullptr, "Service(name as String) as Int64", REALconsoleSafe, 0, 0},
};

REALclassDefinition BenchPeerClass = {
    kQnPluginVersion,
    "BenchPeerServices",
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    0,
    BenchPeerMethods,
    1,
    nullptr,
    nullptr,
    0,
    0,
};

}  // namespace

void PluginEntry() {
    gCString = QnLookup<StringGetCStringProc>("StringGetCString");
    SetClassConsoleSafe(&BenchPeerClass);
    REALRegisterClass(&BenchPeerClass);
}
