// package.cpp - checking a plug-in package's layout and taking out the binary this program
// can load, from a zip archive or a folder.
#include "tools/package.h"

#include "host/platform.h"
#include "tools/zip.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace qnhost {

// Finds the one binary for the running platform in a package, which may be a zip archive or a
// folder. UnpackForThisPlatform() picks the form; both forms turn their contents into a list of
// Items, which CheckLayout() tests against the fixed folder layout and PickBinary() narrows to a
// single module. An archive's binary is written to the temporary folder, while a folder's binary
// is used where it lies. Functions that can fail return false and put a reason in `error`, most of
// them worded to follow the package's name. The remaining functions recognise packages and list or
// make folders.
const std::vector<std::string> &PlatformFolders() {
    static const std::vector<std::string> names = {
        "Windows",   "Windows x86-64", "Windows arm64", "Linux X86", "Linux x86-64",
        "Linux ARM", "Linux arm64",    "Mac x86-64",    "Mac arm64", "Mac Universal",
    };
    return names;
}

// The choice is made when this program is compiled, so it follows the program's own architecture
// and not the machine's. On an unlisted platform the name is empty, which matches no folder
// CheckLayout() lets through, so PickBinary() reports that there is no binary.
std::string RunningPlatformFolder() {
#if defined(_WIN32) && (defined(__aarch64__) || defined(_M_ARM64))
    return "Windows arm64";
#elif defined(_WIN32) && (defined(__x86_64__) || defined(_M_X64))
    return "Windows x86-64";
#elif defined(_WIN32)
    return "Windows";
#elif defined(__APPLE__)
    // Used for both Mac architectures, so a package with only "Mac arm64" or "Mac x86-64" has no
    // binary here.
    return "Mac Universal";
#elif defined(__x86_64__)
    return "Linux x86-64";
#elif defined(__i386__)
    return "Linux X86";
#elif defined(__aarch64__)
    return "Linux arm64";
#elif defined(__arm__)
    return "Linux ARM";
#else
    return "";
#endif
}

namespace {

const char kSuffix[] = ".xojo_plugin";

bool EndsWith(const std::string &s, const std::string &end) {
    // The size test comes first because the subtraction would wrap around for a string shorter
    // than the ending.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A name the package may give its folder: it becomes a file name here.
bool PlainName(const std::string &name) {
    // Refusing a leading dot rules out "." and ".." as well as hidden names. The characters
    // allowed below include no slash, backslash or colon, so the name cannot lead to another
    // folder.
    if (name.empty() || name[0] == '.' || name.size() > 200) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
               c == '-' || c == '.';
    });
}

// Empty parts are kept, so "a//b" gives "a", "" and "b", and the layout check can refuse the
// doubled slash.
std::vector<std::string> Split(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

struct Item {
    std::string name;  // '/'-separated, relative to the package
    bool folder;
};

// The package's one folder, the files of each platform folder in it, or a reason.
struct Layout {
    std::string name;
    std::map<std::string, std::vector<std::string>> binaries;  // platform folder -> item names
};

// The number of parts gives the level: 1 is the package's folder, 2 "Build Resources", 3 a
// platform and 4 a binary. Folder entries may be missing, since "Foo/Build Resources/Linux
// x86-64/foo.so" alone passes every test. `out` must come in empty, because its name is taken from
// the first item.
bool CheckLayout(const std::vector<Item> &items, Layout *out, std::string *error) {
    const std::string expected = "expected '<Name>/Build Resources/<platform>/<binary>'";
    for (const Item &item : items) {
        std::vector<std::string> parts = Split(item.name);
        if (parts.size() == 1 && !item.folder) {
            *error = "'" + item.name + "' lies outside the package's folder (" + expected + ")";
            return false;
        }
        // The first item settles the name, and all later ones must start with the same folder.
        if (out->name.empty()) out->name = parts[0];
        if (parts[0] != out->name) {
            *error = "it holds two folders, '" + out->name + "' and '" + parts[0] + "' (" + expected + ")";
            return false;
        }
        if (!PlainName(parts[0])) {
            *error = "'" + parts[0] + "' is not a name a package's folder may have";
            return false;
        }
        if (parts.size() >= 2 && parts[1] != "Build Resources") {
            *error = "'" + item.name + "' is not part of the host's layout (" + expected + ")";
            return false;
        }
        if (parts.size() == 2 && !item.folder) {
            *error = "'" + item.name + "' is a file where a folder belongs";
            return false;
        }
        if (parts.size() >= 3) {
            const std::vector<std::string> &known = PlatformFolders();
            if (std::find(known.begin(), known.end(), parts[2]) == known.end()) {
                std::string list;
                for (const std::string &k : known) list += (list.empty() ? "" : ", ") + k;
                *error = "'" + parts[0] + "/" + parts[1] + "/" + parts[2] +
                         "' is not a platform folder the host reads (it reads: " + list + ")";
                return false;
            }
            if (parts.size() == 3 && !item.folder) {
                *error = "'" + item.name + "' is a file where a platform folder belongs";
                return false;
            }
        }
        // Nothing may lie deeper than a platform folder's files, and those may not be folders
        // themselves.
        if (parts.size() > 4 || (parts.size() == 4 && item.folder)) {
            *error = "'" + item.name + "' is not part of the host's layout (" + expected + ")";
            return false;
        }
        // Only files get this far with four parts, so a platform folder without files has no entry
        // in the map.
        if (parts.size() == 4) out->binaries[parts[2]].push_back(item.name);
    }
    if (out->name.empty()) {
        *error = "it is empty";
        return false;
    }
    return true;
}

// The one binary of the running platform, or a reason.
bool PickBinary(const Layout &layout, std::string *item, std::string *error) {
    const std::string platform = RunningPlatformFolder();
    auto found = layout.binaries.find(platform);
    if (found == layout.binaries.end()) {
        std::string held;
        for (const auto &[folder, files] : layout.binaries) held += (held.empty() ? "" : ", ") + folder;
        *error = "it holds no binary for " + platform + " (it holds: " + (held.empty() ? "none" : held) + ")";
        return false;
    }
    std::vector<std::string> modules;
    for (const std::string &f : found->second) {
        // Other files beside the module are passed over and do not count against the package.
        if (EndsWith(f, ModuleExtension())) modules.push_back(f);
    }
    // None gives nothing to load and two leave no way to choose. An archive that lists the same
    // name twice also counts as two.
    if (modules.size() != 1) {
        *error = "its '" + platform + "' folder holds " + std::to_string(modules.size()) + " " + ModuleExtension() +
                 " binaries, not one";
        return false;
    }
    *item = modules[0];
    return true;
}

bool UnpackZip(const std::string &package, const std::string &tempDir, std::string *binary, std::string *error) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(package, ec);
    // Checked before the memory for the whole file is set aside. When the size cannot be read,
    // `ec` decides, as the returned number is then meaningless.
    if (ec || size > qnzip::kMaxTotalSize) {
        *error = ec ? "it cannot be read" : "it is larger than a package may be";
        return false;
    }
    std::ifstream in(package, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        *error = "it cannot be read";
        return false;
    }
    qnzip::Reader zip;
    if (!zip.open(std::move(bytes), error)) return false;
    std::vector<Item> items;
    for (const qnzip::Entry &e : zip.entries()) items.push_back({e.name, e.folder});
    Layout layout;
    std::string chosen;
    // The layout of the whole archive is checked before this function extracts or writes anything.
    if (!CheckLayout(items, &layout, error) || !PickBinary(layout, &chosen, error)) return false;
    for (const qnzip::Entry &e : zip.entries()) {
        if (e.name != chosen) continue;
        std::string data;
        if (!zip.extract(e, &data, error)) return false;
        // Written under a name of our making: nothing of the archive's names reaches the disk.
        *binary = tempDir + "/" + layout.name + ModuleExtension();
        std::ofstream out(*binary, std::ios::binary | std::ios::trunc);
        if (!out.write(data.data(), static_cast<std::streamsize>(data.size()))) {
            *error = "its binary cannot be written to a temporary folder";
            return false;
        }
        return true;
    }
    *error = "its binary is missing";
    return false;
}

bool UnpackFolder(const std::string &package, std::string *binary, std::string *error) {
    std::vector<Item> items;
    std::error_code ec;
    // The package's folder, or the `<Name>` folder inside one.
    fs::path root = fs::path(package);
    // A path ending in a slash has no file name, and its parent is the same folder without the
    // slash.
    if (!root.has_filename()) root = root.parent_path();
    fs::path walk = root;
    if (fs::is_directory(root / "Build Resources", ec)) {
        // The walk does not visit the folder it starts from, so the package's own folder is listed
        // by hand.
        items.push_back({root.filename().generic_string(), true});
        // Names are taken relative to the parent, so they begin with the package's folder in both
        // forms: for /p/Foo the first one is "Foo/Build Resources".
        root = root.parent_path();
    }
    // Stepping with increment(ec) reports an unreadable folder through `ec`, where ++ would throw.
    for (fs::recursive_directory_iterator it(walk, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink(ec)) {
            *error = "'" + name + "' is a link";
            return false;
        }
        items.push_back({name, it->is_directory(ec)});
        // Stops a huge tree early, under the same limit on entries that the zip code defines.
        if (items.size() > qnzip::kMaxEntries) {
            *error = "it holds too many files";
            return false;
        }
    }
    if (ec) {
        *error = "it cannot be read";
        return false;
    }
    // Folders are read in no fixed order; sorting makes a package with several faults give the
    // same message each time.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.name < b.name; });
    Layout layout;
    std::string chosen;
    if (!CheckLayout(items, &layout, error) || !PickBinary(layout, &chosen, error)) return false;
    *binary = (root / fs::path(chosen)).string();
    return true;
}

}  // namespace

bool LooksLikePackage(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    // The suffix is enough by itself, even when nothing exists at that path.
    if (EndsWith(trimmed, kSuffix)) return true;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return false;
    // Without the suffix a folder counts when "Build Resources" lies in it or one level down, the
    // two forms UnpackFolder() takes.
    if (fs::is_directory(fs::path(path) / "Build Resources", ec)) return true;
    for (const auto &entry : fs::directory_iterator(path, ec)) {
        if (fs::is_directory(entry.path() / "Build Resources", ec)) return true;
    }
    return false;
}

std::vector<std::string> ListPackages(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // Goes by the name alone, so archives and folders with the suffix are both listed. A folder
    // that cannot be opened gives an empty list.
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        if (EndsWith(entry.path().filename().string(), kSuffix)) out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ListFolders(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        // Leaves out what ListPackages() returns, so no folder appears in both lists.
        if (entry.is_directory(ec) && !EndsWith(entry.path().filename().string(), kSuffix)) {
            out.push_back(entry.path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool MakeDir(const std::string &path, std::string *error) {
    std::error_code ec;
    // create_directories also returns false when the folder is already there, so success means
    // this call made it.
    if (path.empty() || !fs::create_directories(path, ec)) {
        *error = "no temporary folder";
        return false;
    }
    return true;
}

bool UnpackForThisPlatform(const std::string &package, const std::string &tempDir, std::string *binary,
                           std::string *error) {
    std::error_code ec;
    // A folder needs no copy, so tempDir is used only for archives.
    if (fs::is_directory(package, ec)) return UnpackFolder(package, binary, error);
    if (!fs::is_regular_file(package, ec)) {
        *error = "no such file";
        return false;
    }
    return UnpackZip(package, tempDir, binary, error);
}

}  // namespace qnhost
