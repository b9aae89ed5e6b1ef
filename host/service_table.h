// service_table.h - every service and framework function the host answers, in one list.
//
// Each row: the entry's C++ name, the name a module asks for (a resolver name, or a
// framework declaration asked through "REALLoadGlobalMethod"), the short name callCount()
// also accepts (nullptr: none), whether it is reached through "REALLoadGlobalMethod", and
// whether the lookup is logged. The enum, the name table and the per-slot entry tables
// (slots.cpp) are all generated from this list, so adding a service is one row here and
// one entry function in slots.cpp.
#ifndef QNHOST_SERVICE_TABLE_H
#define QNHOST_SERVICE_TABLE_H

#include <cstddef>

#define QNHOST_SERVICES(X)                                                                              \
    X(RegisterPluginVersion, "RegisterPluginVersion", nullptr, false, true)                             \
    X(GetRBVersion, "REALGetRBVersion", nullptr, false, true)                                           \
    X(RegisterClass, "PluginRegisterClass", nullptr, false, true)                                       \
    X(RegisterInterface, "PluginRegisterInterface", nullptr, false, true)                               \
    X(LockObject, "REALLockObject", nullptr, false, true)                                               \
    X(UnlockObject, "REALUnlockObject", nullptr, false, true)                                           \
    X(LockString, "REALLockString", nullptr, false, true)                                               \
    X(UnlockString, "REALUnlockString", nullptr, false, true)                                           \
    X(LoadObjectMethod, "REALLoadObjectMethod", nullptr, false, true)                                   \
    X(LoadGlobalMethod, "REALLoadGlobalMethod", nullptr, false, true)                                   \
    X(StringGetCString, "StringGetCString", nullptr, false, true)                                       \
    X(BuildString, "REALBuildString", nullptr, false, true)                                             \
    X(StringStrCompare, "StringStrCompare", nullptr, false, true)                                       \
    X(VariantEqual, "VariantEqual", nullptr, false, true)                                               \
    X(VariantToString, "variantToString", nullptr, false, true)                                         \
    X(GetPropValueInt, "REALGetPropValueInt", nullptr, false, true)                                     \
    X(DBCSLen, "StringDBCSLen", nullptr, false, true)                                                   \
    X(DBCSInStr, "StringDBCSInStr", nullptr, false, true)                                               \
    X(DBCSMid3, "StringDBCSMid3", nullptr, false, true)                                                 \
    X(DBCSMid2, "StringDBCSMid2", nullptr, false, true)                                                 \
    /* The test builds' allocation gate: the emulator's own business, so never logged. */               \
    X(AllocationGate, "QnHost.AllocationGate", nullptr, false, false)                                   \
    X(LenB, "LenB( s as string ) as integer", "LenB", true, true)                                       \
    X(Len, "Len(str as String) as Integer", "Len", true, true)                                          \
    X(InStr, "InStr(start as Integer,source as String,find as String) as Integer", "InStr", true, true) \
    X(Mid3, "Mid(source as String,start as Integer,length as Integer) as String", "Mid", true, true)    \
    X(Mid2, "Mid(source as String,start as Integer) as String", "Mid", true, true)                      \
    X(StrComp, "StrComp(a as String,b as String,compareMode as Integer) as Integer", "StrComp", true, true)

namespace qnhost {

enum class Service : int {
#define QNHOST_SERVICE_ENUM(id, name, shortName, viaGlobalMethod, logged) id,
    QNHOST_SERVICES(QNHOST_SERVICE_ENUM)
#undef QNHOST_SERVICE_ENUM
        Count
};

struct ServiceInfo {
    Service id;
    const char *name;
    const char *shortName;
    bool viaGlobalMethod;
    bool logged;
};

inline constexpr ServiceInfo kServices[] = {
#define QNHOST_SERVICE_INFO(id, name, shortName, viaGlobalMethod, logged) \
    {Service::id, name, shortName, viaGlobalMethod, logged},
    QNHOST_SERVICES(QNHOST_SERVICE_INFO)
#undef QNHOST_SERVICE_INFO
};
inline constexpr size_t kServiceCount = static_cast<size_t>(Service::Count);
static_assert(sizeof(kServices) / sizeof(kServices[0]) == kServiceCount);

}  // namespace qnhost

#endif  // QNHOST_SERVICE_TABLE_H
