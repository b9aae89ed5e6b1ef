// The emulator's Mach-O loader over arbitrary file bytes: the checks, the mapping and the
// fixups (nothing of the file is ever run: no initializer, no entry). Every input must be
// refused with a reason or loaded and unloaded cleanly, with no read or write outside the
// file or the mapping. fuzz/seeds/fuzz_macho holds a real bundle to start from.
#include "host/macho_loader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // check_coverage.sh asks every target which methods it drives: this one drives none.
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp((*argv)[i], "-driven") == 0 || std::strcmp((*argv)[i], "-driven=1") == 0) std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace qnhost;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (!macho::LooksLikeMachO(bytes)) return 0;
    (void)macho::Describe(bytes);
    std::string why;
    const ModuleFileCheck check = macho::Check(bytes, "REALPluginMain", &why);
    if (check == ModuleFileCheck::Malformed && (why.empty() || why.find('\n') != std::string::npos)) std::abort();
    if (check != ModuleFileCheck::Ok) return 0;
    std::string error;
    LibraryHandle image = macho::Load(bytes, false, &error);
    // A file that passed the checks is refused at load only for this machine's page size, or
    // for an initializer a binding replaced with a system function.
    const bool expected = error.find("pages") != std::string::npos || error.find("initializer") != std::string::npos;
    if (image == nullptr && !expected) std::abort();
    if (image != nullptr) {
        if (macho::Find(image, "REALPluginMain") == nullptr) std::abort();  // Check found it
        macho::Close(image);
    }
    return 0;
}
