// fuzz_pe_image.cpp - the emulator's PE reader (host/pe_image.h) on damaged DLLs.
//
// The first input byte picks the form: even, the rest of the input is the whole file; odd,
// the rest is a list of (offset, byte) patches laid over a valid DLL (tests/models/
// pe_builder.h), so that damage reaches every table behind the headers. Whatever the bytes,
// the reader must answer without reading outside the input, and a layout it accepts must be
// one the loader can map without writing outside the image. It runs no module, so it lists
// no registered method (`-driven` prints nothing).
#include "host/pe_image.h"
#include "tests/models/pe_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "fuzz_pe_image: %s: %s\n", what, detail.c_str());
    std::abort();
}

void CheckLayout(const qnhost::pe::Layout &layout, const std::string &file) {
    const uint64_t size = layout.imageSize;
    if (size == 0 || size % 4096 != 0 || layout.headersSize > size || layout.headersSize > file.size()) {
        Fail("accepted image size", std::to_string(size));
    }
    uint64_t next = layout.headersSize;
    for (const qnhost::pe::Section &s : layout.sections) {
        if (s.rva < next || s.rva % 4096 != 0 || uint64_t{s.rva} + s.memorySize > size || s.fileSize > s.memorySize ||
            uint64_t{s.fileOffset} + s.fileSize > file.size()) {
            Fail("accepted section", std::to_string(s.rva));
        }
        next = uint64_t{s.rva} + s.memorySize;
    }
    for (uint32_t at : layout.relocations) {
        if (uint64_t{at} + 4 > size) Fail("accepted relocation", std::to_string(at));
    }
    for (const qnhost::pe::Import &i : layout.imports) {
        if (uint64_t{i.slotRva} + 4 > size) Fail("accepted import slot", std::to_string(i.slotRva));
    }
    if (layout.tlsIndexRva != 0 && uint64_t{layout.tlsIndexRva} + 4 > size) Fail("accepted TLS index", "");
    auto inCode = [&](uint32_t rva) {
        for (const qnhost::pe::Section &s : layout.sections) {
            if (rva >= s.rva && rva - s.rva < s.memorySize) return s.executable();
        }
        return false;
    };
    for (uint32_t rva : layout.tlsCallbacks) {
        if (!inCode(rva)) Fail("accepted TLS callback", std::to_string(rva));
    }
    if (layout.entryRva != 0 && !inCode(layout.entryRva)) Fail("accepted entry", std::to_string(layout.entryRva));
    for (const auto &[name, rva] : layout.exports) {
        if (rva != 0 && !inCode(rva)) Fail("accepted export", name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp((*argv)[i], "-driven") == 0 || std::strcmp((*argv)[i], "-driven=1") == 0) std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string file;
    if ((data[0] & 1) == 0) {
        file.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    } else {
        file = qnmodel::BuildPe();
        for (size_t i = 1; i + 2 < size; i += 3) {
            const size_t at = (size_t{data[i]} | size_t{data[i + 1]} << 8) % (file.size() + 16);
            if (at >= file.size())
                file.resize(at);  // a cut file
            else
                file[at] = static_cast<char>(data[i + 2]);
        }
    }
    // Only some imports are provided, so refusal by name is reached too.
    auto provided = [](const std::string &, const std::string &name) { return name.size() % 3 != 0; };
    qnhost::pe::Layout layout;
    std::string why;
    switch (qnhost::pe::Read(file, "REALPluginMain", provided, &layout, &why)) {
        case qnhost::ModuleFileCheck::Malformed:
            if (why.empty() || why.find('\n') != std::string::npos) Fail("refusal", why);
            break;
        default:
            CheckLayout(layout, file);
            break;
    }
    return 0;
}
