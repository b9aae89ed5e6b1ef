// package.h - plug-in packages as the host installs them: `<Name>.xojo_plugin`, a zip archive
// (or a plain folder of the same layout) holding `<Name>/Build Resources/<platform>/<binary>`
// with one binary per platform folder.
#ifndef QNHOST_PACKAGE_H
#define QNHOST_PACKAGE_H

#include <string>
#include <vector>

namespace qnhost {

// The platform folder names the host reads.
const std::vector<std::string> &PlatformFolders();
// The folder whose binary this program loads ("Linux x86-64", "Windows", ...).
std::string RunningPlatformFolder();
// True for a path named `*.xojo_plugin`, and for a folder laid out as a package.
bool LooksLikePackage(const std::string &path);

// The packages (`*.xojo_plugin`, files or folders) and the plain folders in `dir`, sorted.
std::vector<std::string> ListPackages(const std::string &dir);
std::vector<std::string> ListFolders(const std::string &dir);
bool MakeDir(const std::string &path, std::string *error);

// Checks the whole package and writes the binary of the running platform into `tempDir`
// (nothing is written anywhere else, and nothing at all for a package that is refused).
// `binary` gets its path. False with a one-line reason: a damaged or hostile archive, a
// layout other than the host's, or no binary for this platform.
bool UnpackForThisPlatform(const std::string &package, const std::string &tempDir, std::string *binary,
                           std::string *error);

}  // namespace qnhost

#endif  // QNHOST_PACKAGE_H
