// pe_loader.h - the emulator's own loader for 32-bit x86 Windows DLLs, used by the i686 Linux
// emulator so that the DLLs the suite ships run on a machine without Windows or wine.
//
// It maps the sections, applies the base relocations, binds the imports to the emulator's
// stand-ins for the few KERNEL32 and msvcrt functions the mingw start-up and the modules call
// (any other import is refused by name), gives the thread the block the start-up reads, runs
// the TLS callbacks and the DLL's entry for process attach, and finds exports by name.
// Elsewhere Available() is false and the rest refuses.
#ifndef QNHOST_PE_LOADER_H
#define QNHOST_PE_LOADER_H

#include "host/platform.h"

#include <string>

namespace qnhost::pe {

// True in a build that can run 32-bit x86 Windows code in-process (i686 Linux).
bool Available();
// The header check of pe_image.h against the imports this loader provides.
ModuleFileCheck Check(const std::string &bytes, const char *entry, std::string *why);
// Maps and starts the DLL at `path`; nullptr with `error` set when it cannot, or when the
// DLL's entry refuses process attach.
LibraryHandle Open(const std::string &path, std::string *error);
// True for a handle Open returned and Close has not yet closed.
bool Owns(LibraryHandle library);
void *Find(LibraryHandle library, const char *name);
// Runs the entry for process detach, then unmaps.
void Close(LibraryHandle library);

}  // namespace qnhost::pe

#endif  // QNHOST_PE_LOADER_H
