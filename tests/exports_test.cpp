// Every module file of the build exports exactly one dynamic symbol, REALPluginMain.
#include "host_fixture.h"
#include "host/pe_image.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qntest {
namespace {

#if defined(_WIN32)
// The DLL's export table, read from the mapped image (every export, named or not).
std::vector<std::string> DefinedDynamicSymbols(const std::string &file) {
    std::vector<std::string> names;
    HMODULE module = LoadLibraryExA(file.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (module == nullptr) return names;
    auto *base = reinterpret_cast<const BYTE *>(module);
    auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.Size != 0) {
        auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
        auto *nameRvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            names.push_back(reinterpret_cast<const char *>(base + nameRvas[i]));
        }
        for (DWORD i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i) names.push_back("(by ordinal)");
    }
    FreeLibrary(module);
    return names;
}
#else
std::vector<std::string> DefinedDynamicSymbols(const std::string &file) {
    std::vector<std::string> names;
    // A 32-bit Windows DLL, loaded by the emulator's own loader: its export table as that
    // loader reads it (the build's nm lists no dynamic symbols of a PE file).
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (qnhost::pe::LooksLikePe(bytes)) {
        qnhost::pe::Layout layout;
        std::string why;
        auto anything = [](const std::string &, const std::string &) { return true; };
        if (qnhost::pe::Read(bytes, "REALPluginMain", anything, &layout, &why) == qnhost::ModuleFileCheck::Malformed) {
            return {why};
        }
        for (const auto &entry : layout.exports) names.push_back(entry.first);
        return names;
    }
    // The build's own nm, which reads a cross build's files too.
    std::string command = std::string("'") + QN_NM_PATH + "' -D --defined-only '" + file + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        size_t space = s.find_last_of(' ');
        names.push_back(space == std::string::npos ? s : s.substr(space + 1));
    }
    pclose(pipe);
    return names;
}
#endif

TEST(Exports, EveryModuleExportsOnlyItsEntry) {
    std::vector<std::string> modules = Host::BuildModuleNames();
    ASSERT_GE(modules.size(), 1u);
    for (const std::string &name : modules) {
        std::string file = Host::BuildModuleDir() + "/" + Host::ModuleFileName(name);
        SCOPED_TRACE(file);
        EXPECT_EQ(DefinedDynamicSymbols(file), std::vector<std::string>{"REALPluginMain"});
    }
}

}  // namespace
}  // namespace qntest
