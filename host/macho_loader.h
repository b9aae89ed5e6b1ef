// macho_loader.h - the emulator's own loader for macOS plug-in bundles (Mach-O), so the
// bundles the suite ships for macOS run here, in a Linux process of the same architecture.
//
// It takes the slice of a universal file that matches this process (x86-64 or arm64),
// checks every header, load command and table against the file before anything is mapped,
// maps the segments, applies the rebase and bind opcodes LLVM's Mach-O linker writes,
// binds each import to this process's own function from a short allow-list, and finds the
// entry through the export trie or the symbol table. A file it cannot load is refused with
// a one-line reason, never half-loaded.
#ifndef QNHOST_MACHO_LOADER_H
#define QNHOST_MACHO_LOADER_H

#include "host/platform.h"

#include <string>

namespace qnhost::macho {

// True when `bytes` begins like a Mach-O file: thin or universal, of any word size or order.
bool LooksLikeMachO(const std::string &bytes);
// The headers and tables of the slice for this process, checked as CheckModuleFile does.
ModuleFileCheck Check(const std::string &bytes, const char *entry, std::string *why);
// "Mach-O bundle x86_64 (universal: x86_64, arm64)", or what was found instead.
std::string Describe(const std::string &bytes);

// Maps `bytes` (already passed by Check) and resolves its fixups. With runInitializers the
// file's initializers run, as a system loader would before handing out the entry; the fuzz
// target maps and fixes up without running anything. nullptr and `error` on refusal.
LibraryHandle Load(const std::string &bytes, bool runInitializers, std::string *error);
// Whether `library` came from Load (it then answers FindSymbol and CloseLibrary).
bool Owns(LibraryHandle library);
// The address of an exported function ("REALPluginMain", without Mach-O's underscore).
void *Find(LibraryHandle library, const char *name);
void Close(LibraryHandle library);

}  // namespace qnhost::macho

#endif  // QNHOST_MACHO_LOADER_H
