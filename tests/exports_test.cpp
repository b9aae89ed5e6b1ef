// Every module file of the build exports exactly one dynamic symbol, REALPluginMain.
#include "host_test.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qntest {
namespace {

std::vector<std::string> DefinedDynamicSymbols(const std::string &file) {
    std::vector<std::string> names;
    std::string command = "nm -D --defined-only '" + file + "' 2>/dev/null";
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
