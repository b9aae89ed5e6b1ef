// QnTextProbe - a module built only for the emulator's own tests: it hands the host's two
// InStr entries (the framework function and the older DBCS service) to the tests, so they
// can check the character rules through the entries a module really calls.
#include "common/plugin.h"

namespace {

InStrProc gInStr = nullptr;
InStrProc gDBCSInStr = nullptr;

int32_t FrameworkInStr(REALobject, int32_t start, REALstring source, REALstring find) {
    return gInStr != nullptr ? gInStr(start, source, find) : -1;
}
int32_t DBCSInStr(REALobject, int32_t start, REALstring source, REALstring find) {
    return gDBCSInStr != nullptr ? gDBCSInStr(start, source, find) : -1;
}

REALmethodDefinition TextProbeMethods[] = {
    {reinterpret_cast<REALproc>(FrameworkInStr), nullptr,
     "InStr(start as Integer,source as String,find as String) as Integer", REALconsoleSafe, 0, 0},
    {reinterpret_cast<REALproc>(DBCSInStr), nullptr,
     "DBCSInStr(start as Integer,source as String,find as String) as Integer", REALconsoleSafe, 0, 0},
};

REALclassDefinition TextProbeClass = {kQnPluginVersion,
                                      "TextProbe",
                                      nullptr,
                                      0,
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      0,
                                      TextProbeMethods,
                                      sizeof(TextProbeMethods) / sizeof(TextProbeMethods[0]),
                                      nullptr,
                                      nullptr,
                                      0,
                                      0};

}  // namespace

void PluginEntry() {
    gInStr = reinterpret_cast<InStrProc>(
        QnLoadGlobalMethodRaw("InStr(start as Integer,source as String,find as String) as Integer"));
    gDBCSInStr = QnLookup<InStrProc>("StringDBCSInStr");
    if (!QnIsSupportedHost(REALGetRBVersion())) return;
    REALRegisterClass(&TextProbeClass);
}
