// string_access.cpp - choosing the host's character functions by host version.
#include "string_access.h"

LoadGlobalMethodProc ELoadGlobalMethod = nullptr;
LenProc ELen = nullptr;
InStrProc EInStr = nullptr;
Mid3Proc EMid = nullptr;
Mid2Proc EMid2 = nullptr;

namespace {

template <typename Proc>
Proc FrameworkFunction(const char *declaration) {
    return reinterpret_cast<Proc>(ELoadGlobalMethod(nullptr, declaration));
}

}  // namespace

StringAccessLoad LoadStringFunctions(const StringAccessNeeds &needs) {
    StringAccessLoad load = {0.0, false};
    if (needs.versionFirst) load.version = REALGetRBVersion();

    ELockString = QnLookup<LockStringProc>("REALLockString");
    EUnlockString = QnLookup<UnlockStringProc>("REALUnlockString");
    if (needs.objects) {
        EUnlockObject = QnLookup<UnlockObjectProc>("REALUnlockObject");
        ELockObject = QnLookup<LockObjectProc>("REALLockObject");
    }

    if (!needs.versionFirst) load.version = REALGetRBVersion();

    if (QnIsExtendedHost(load.version)) {
        // New hosts: the framework functions. Without the lookup service the slots stay
        // empty, and the module registers nothing rather than fall back to the old set.
        ELoadGlobalMethod = QnLookup<LoadGlobalMethodProc>("REALLoadGlobalMethod");
        if (ELoadGlobalMethod != nullptr) {
            ELen = FrameworkFunction<LenProc>("Len(str as String) as Integer");
            EInStr = FrameworkFunction<InStrProc>("InStr(start as Integer,source as String,find as String) as Integer");
            EMid = FrameworkFunction<Mid3Proc>("Mid(source as String,start as Integer,length as Integer) as String");
            if (needs.cutToEnd) EMid2 = FrameworkFunction<Mid2Proc>("Mid(source as String,start as Integer) as String");
        }
    } else {
        ELen = QnLookup<LenProc>("StringDBCSLen");
        EInStr = QnLookup<InStrProc>("StringDBCSInStr");
        EMid = QnLookup<Mid3Proc>("StringDBCSMid3");
        if (needs.cutToEnd) EMid2 = QnLookup<Mid2Proc>("StringDBCSMid2");
    }

    load.complete = ELockString != nullptr && EUnlockString != nullptr && ELen != nullptr && EInStr != nullptr &&
                    EMid != nullptr && (!needs.cutToEnd || EMid2 != nullptr) &&
                    (!needs.objects || (ELockObject != nullptr && EUnlockObject != nullptr));
    return load;
}
