// qnpack - writes the zip archives of a release, the same bytes for the same files:
//
//   qnpack OUT.zip ROOT TIME NAME...
//
// packs each NAME (a file or folder under ROOT, folders with everything in them) under its
// path relative to ROOT, entries in byte order of their names, every entry dated TIME
// (seconds since 1970, UTC), folders rwxr-xr-x and files rw-r--r-- whatever they are on disk.
#include "tools/zip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: qnpack OUT.zip ROOT TIME NAME...\n");
        return 2;
    }
    const fs::path root = argv[2];
    char *end = nullptr;
    const long long time = std::strtoll(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0') {
        std::fprintf(stderr, "qnpack: '%s' is not a time in seconds\n", argv[3]);
        return 2;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name relative to ROOT, folder
    for (int i = 4; i < argc; ++i) {
        const fs::path top = root / argv[i];
        std::error_code ec;
        if (!fs::exists(top, ec)) {
            std::fprintf(stderr, "qnpack: '%s' does not exist\n", top.string().c_str());
            return 1;
        }
        entries.emplace_back(fs::path(argv[i]).generic_string(), fs::is_directory(top, ec));
        if (!entries.back().second) continue;
        for (const auto &e : fs::recursive_directory_iterator(top)) {
            entries.emplace_back(e.path().lexically_relative(root).generic_string(), e.is_directory());
        }
    }
    std::sort(entries.begin(), entries.end());
    qnzip::Writer zip(time);
    for (const auto &[name, folder] : entries) {
        if (folder) {
            zip.addFolder(name);
            continue;
        }
        std::ifstream in(root / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "qnpack: cannot read '%s'\n", (root / name).string().c_str());
            return 1;
        }
        zip.addFile(name, bytes);
    }
    const std::string archive = zip.finish();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (!out.write(archive.data(), static_cast<std::streamsize>(archive.size()))) {
        std::fprintf(stderr, "qnpack: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
