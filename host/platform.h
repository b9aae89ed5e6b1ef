// platform.h - the little the emulator needs from the operating system: temporary
// folders, file copies and loading a module file. Everything platform-specific lives in
// platform.cpp.
#ifndef QNHOST_PLATFORM_H
#define QNHOST_PLATFORM_H

#include <string>
#include <vector>

namespace qnhost {

using LibraryHandle = void *;

// The extension of module files on this platform (".so", ".dll", ".dylib").
const char *ModuleExtension();
bool FileExists(const std::string &path);
bool IsDirectory(const std::string &path);
// A new private folder for one host's module copies; "" on failure.
std::string MakeTempDir();
void RemoveTree(const std::string &path);
bool CopyFileTo(const std::string &from, const std::string &to, std::string *error);
LibraryHandle OpenLibrary(const std::string &path, std::string *error);
void *FindSymbol(LibraryHandle library, const char *name);
void CloseLibrary(LibraryHandle library);
// Every file in `dir` with the module extension, sorted by name.
std::vector<std::string> ListModules(const std::string &dir);

}  // namespace qnhost

#endif  // QNHOST_PLATFORM_H
