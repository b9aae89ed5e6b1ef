// platform.cpp - POSIX and Windows forms of the emulator's operating-system needs.
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#endif

namespace fs = std::filesystem;

namespace qnhost {

const char *ModuleExtension() {
#if defined(_WIN32)
    return ".dll";
#elif defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsDirectory(const std::string &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string MakeTempDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return "";
#if defined(_WIN32)
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path dir = base / ("qnhost-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
        if (fs::create_directory(dir, ec)) return dir.string();
    }
    return "";
#else
    std::string pattern = (base / "qnhost-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
#endif
}

void RemoveTree(const std::string &path) {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

bool CopyFileTo(const std::string &from, const std::string &to, std::string *error) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec && error != nullptr) *error = "cannot copy '" + from + "': " + ec.message();
    return !ec;
}

LibraryHandle OpenLibrary(const std::string &path, std::string *error) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr && error != nullptr) *error = "LoadLibrary failed with code " + std::to_string(GetLastError());
    return reinterpret_cast<LibraryHandle>(h);
#else
    dlerror();
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr && error != nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : "dlopen failed";
    }
    return h;
#endif
}

void *FindSymbol(LibraryHandle library, const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void CloseLibrary(LibraryHandle library) {
    if (library == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

std::vector<std::string> ListModules(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ModuleExtension()) {
            out.push_back(entry.path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qnhost
