// string_access.cpp - choosing the host's character functions by host version.
#include "tokenizers/string_access.h"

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

bool LoadStringFunctions(double version, bool cutToEnd) {
    if (QnIsExtendedHost(version)) {
        // New hosts: the framework functions. Without the lookup service the slots stay
        // empty, and the module registers nothing rather than fall back to the old set.
        ELoadGlobalMethod = QnLookup<LoadGlobalMethodProc>("REALLoadGlobalMethod");
        if (ELoadGlobalMethod != nullptr) {
            ELen = FrameworkFunction<LenProc>(kQnLenDeclaration);
            EInStr = FrameworkFunction<InStrProc>(kQnInStrDeclaration);
            EMid = FrameworkFunction<Mid3Proc>(kQnMid3Declaration);
            if (cutToEnd) EMid2 = FrameworkFunction<Mid2Proc>(kQnMid2Declaration);
        }
    } else {
        ELen = QnLookup<LenProc>("StringDBCSLen");
        EInStr = QnLookup<InStrProc>("StringDBCSInStr");
        EMid = QnLookup<Mid3Proc>("StringDBCSMid3");
        if (cutToEnd) EMid2 = QnLookup<Mid2Proc>("StringDBCSMid2");
    }
    return ELen != nullptr && EInStr != nullptr && EMid != nullptr && (!cutToEnd || EMid2 != nullptr);
}
