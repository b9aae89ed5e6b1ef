// platform.h - the little the emulator needs from the operating system: temporary
// folders, file copies, checking a module file's headers and loading it. Everything
// platform-specific lives in platform.cpp.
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
// What reading a module file's headers found, before anything of it is loaded or run.
enum class ModuleFileCheck {
    Ok,
    Malformed,     // not a shared library this process can load, or damaged (a cut file)
    NoEntry,       // well formed, but `entry` is not among its exports
    EntryNotCode,  // `entry` is exported but is not a function in executable code
};
// Reads the headers of `path` (ELF, or PE on Windows; Mach-O everywhere) and checks that the system loader
// can map it without reading past its end and that `entry` names a function: the loader
// and a call through a data symbol crash the process rather than fail. `why` gets a short
// reason for Malformed.
ModuleFileCheck CheckModuleFile(const std::string &path, const char *entry, std::string *why);
// The file's format and machine for people: "ELF shared library x86-64", "PE DLL i386",
// "Mach-O bundle arm64 (universal: x86_64, arm64)".
std::string DescribeModuleFile(const std::string &path);
LibraryHandle OpenLibrary(const std::string &path, std::string *error);
void *FindSymbol(LibraryHandle library, const char *name);
void CloseLibrary(LibraryHandle library);
// Every file in `dir` with the module extension, sorted by name.
std::vector<std::string> ListModules(const std::string &dir);

}  // namespace qnhost

#endif  // QNHOST_PLATFORM_H
