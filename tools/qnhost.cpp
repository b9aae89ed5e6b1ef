// qnhost - the project's command line: loads plug-in modules into an emulated host and
// shows what the host sees.
//
//   qnhost inspect [--host-version V] [--verbose] [--json] [MODULE|DIR ...]
#include "host.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qnhost::Host;
using qnhost::HostOptions;

int Usage(FILE *out) {
    std::fprintf(out,
                 "usage: qnhost inspect [--host-version V] [--verbose] [--json] [MODULE|DIR ...]\n"
                 "  Loads the modules (files, folders of module files, or names of this build's\n"
                 "  modules such as QnObjectArray; by default every module of this build) into a host of\n"
                 "  version V (default %.1f) and prints the interfaces and classes it sees.\n"
                 "  Exits non-zero when a module cannot be loaded or a check fails.\n",
                 qnhost::kCurrentHostVersion);
    return out == stdout ? 0 : 2;
}

bool ParseVersion(const char *text, double *out) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v == v)) return false;
    *out = v;
    return true;
}

std::string Json(const char *s) {
    std::string out = "\"";
    for (const char *p = s ? s : ""; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Whether `cls` has a method with each counted declaration of every interface it names.
std::vector<std::pair<std::string, bool>> InterfaceStatus(const Host &host, const REALclassDefinition *cls) {
    std::vector<std::pair<std::string, bool>> out;
    if (cls->interfaces == nullptr) return out;
    std::string all = cls->interfaces;
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string name = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!name.empty()) {
            const REALinterfaceDefinition *iface = host.findInterface(name);
            bool ok = iface != nullptr;
            for (uint32_t i = 0; ok && i < iface->methodCount; ++i) {
                bool found = false;
                for (uint32_t k = 0; k < cls->methodCount && !found; ++k) {
                    found = cls->methods[k].declaration != nullptr &&
                            std::strcmp(cls->methods[k].declaration, iface->methods[i].declaration) == 0;
                }
                ok = found;
            }
            out.emplace_back(name, ok);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Base counts come from a second host at the oldest supported version, which loads its
// own copies of the same files: the records themselves only carry the counted number.
uint32_t BaseCount(const Host *base, const char *name, bool isClass) {
    if (base == nullptr) return 0;
    if (isClass) {
        const REALclassDefinition *c = base->findClass(name);
        return c != nullptr ? c->methodCount : 0;
    }
    const REALinterfaceDefinition *i = base->findInterface(name);
    return i != nullptr ? i->methodCount : 0;
}

void PrintText(const Host &host, const Host *base, bool verbose) {
    std::printf("host version %g\n", host.version());
    for (const qnhost::ModuleInfo &m : host.modules()) {
        std::printf("\nmodule %s (plug-in version %d)\n", m.name.c_str(), m.pluginVersion);
        if (m.interfaces.empty() && m.classes.empty()) std::printf("  nothing registered\n");
        for (const REALinterfaceDefinition *i : m.interfaces) {
            std::printf("  interface %-18s methods %u (base %u)\n", i->name, i->methodCount,
                        BaseCount(base, i->name, false));
            if (verbose) {
                for (uint32_t k = 0; k < i->methodCount; ++k) std::printf("      %s\n", i->methods[k].declaration);
            }
        }
        for (const REALclassDefinition *c : m.classes) {
            std::printf("  class %-22s methods %u (base %u), properties %u, constants %u, flags %u, data %u bytes\n",
                        c->name, c->methodCount, BaseCount(base, c->name, true), c->propertyCount, c->constantCount,
                        c->mFlags, c->dataSize);
            for (uint32_t k = 0; k < c->propertyCount; ++k) {
                std::printf("      property %s as %s\n", c->properties[k].name, c->properties[k].type);
            }
            for (uint32_t k = 0; k < c->constantCount; ++k) {
                std::printf("      constant %s\n", c->constants[k].declaration);
            }
            for (const auto &[name, ok] : InterfaceStatus(host, c)) {
                std::printf("      implements %s: %s\n", name.c_str(), ok ? "yes" : "NO");
            }
            if (verbose) {
                for (uint32_t k = 0; k < c->methodCount; ++k) {
                    std::printf("      %2u %s%s\n", k, c->methods[k].declaration,
                                c->methods[k].setterFunction ? "  [assignable]" : "");
                }
            }
        }
    }
}

void PrintJson(const Host &host, const Host *base, bool verbose, const std::vector<std::string> &problems) {
    std::printf("{\"hostVersion\":%.17g,\"modules\":[", host.version());
    bool firstModule = true;
    for (const qnhost::ModuleInfo &m : host.modules()) {
        std::printf("%s{\"name\":%s,\"pluginVersion\":%d,\"interfaces\":[", firstModule ? "" : ",",
                    Json(m.name.c_str()).c_str(), m.pluginVersion);
        firstModule = false;
        for (size_t n = 0; n < m.interfaces.size(); ++n) {
            const REALinterfaceDefinition *i = m.interfaces[n];
            std::printf("%s{\"name\":%s,\"methodCount\":%u,\"baseMethodCount\":%u", n ? "," : "",
                        Json(i->name).c_str(), i->methodCount, BaseCount(base, i->name, false));
            if (verbose) {
                std::printf(",\"methods\":[");
                for (uint32_t k = 0; k < i->methodCount; ++k) {
                    std::printf("%s%s", k ? "," : "", Json(i->methods[k].declaration).c_str());
                }
                std::printf("]");
            }
            std::printf("}");
        }
        std::printf("],\"classes\":[");
        for (size_t n = 0; n < m.classes.size(); ++n) {
            const REALclassDefinition *c = m.classes[n];
            std::printf("%s{\"name\":%s,\"methodCount\":%u,\"baseMethodCount\":%u,\"flags\":%u,\"dataSize\":%u,"
                        "\"properties\":[",
                        n ? "," : "", Json(c->name).c_str(), c->methodCount, BaseCount(base, c->name, true), c->mFlags,
                        c->dataSize);
            for (uint32_t k = 0; k < c->propertyCount; ++k) {
                std::printf("%s{\"name\":%s,\"type\":%s}", k ? "," : "", Json(c->properties[k].name).c_str(),
                            Json(c->properties[k].type).c_str());
            }
            std::printf("],\"constants\":[");
            for (uint32_t k = 0; k < c->constantCount; ++k) {
                std::printf("%s%s", k ? "," : "", Json(c->constants[k].declaration).c_str());
            }
            std::printf("],\"interfaces\":[");
            bool first = true;
            for (const auto &[name, ok] : InterfaceStatus(host, c)) {
                std::printf("%s{\"name\":%s,\"satisfied\":%s}", first ? "" : ",", Json(name.c_str()).c_str(),
                            ok ? "true" : "false");
                first = false;
            }
            std::printf("]");
            if (verbose) {
                std::printf(",\"methods\":[");
                for (uint32_t k = 0; k < c->methodCount; ++k) {
                    std::printf("%s%s", k ? "," : "", Json(c->methods[k].declaration).c_str());
                }
                std::printf("]");
            }
            std::printf("}");
        }
        std::printf("]}");
    }
    std::printf("],\"problems\":[");
    for (size_t n = 0; n < problems.size(); ++n) std::printf("%s%s", n ? "," : "", Json(problems[n].c_str()).c_str());
    std::printf("]}\n");
}

int Inspect(int argc, char **argv) {
    HostOptions options;
    bool verbose = false, json = false;
    std::vector<std::string> targets;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--verbose" || a == "-v") {
            verbose = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--host-version" || a.rfind("--host-version=", 0) == 0) {
            const char *value = a == "--host-version" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 15;
            if (!ParseVersion(value, &options.version)) {
                std::fprintf(stderr, "qnhost: '%s' is not a host version (expected a number such as 2024.1)\n",
                             value ? value : "");
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            return Usage(stdout);
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "qnhost: unknown option '%s'\n", a.c_str());
            return Usage(stderr);
        } else {
            targets.push_back(a);
        }
    }

    // Interfaces first, as the host loads them beside the class modules.
    std::vector<std::string> files;
    auto addDir = [&](const std::string &dir) {
        for (const std::string &f : qnhost::ListModules(dir)) files.push_back(f);
    };
    if (targets.empty()) {
        for (const std::string &name : Host::BuildModuleNames()) {
            files.push_back(Host::BuildModuleDir() + "/" + Host::ModuleFileName(name));
        }
    }
    for (const std::string &t : targets) {
        if (qnhost::IsDirectory(t)) {
            addDir(t);
        } else if (!qnhost::FileExists(t) && t.find_first_of("/\\.") == std::string::npos &&
                   qnhost::FileExists(Host::BuildModuleDir() + "/" + Host::ModuleFileName(t))) {
            // A bare deliverable name ("QnObjectArray") means the module of this build.
            files.push_back(Host::BuildModuleDir() + "/" + Host::ModuleFileName(t));
        } else {
            files.push_back(t);
        }
    }
    std::stable_partition(files.begin(), files.end(),
                          [](const std::string &f) { return f.find("QnInterfaces") != std::string::npos; });

    Host host(options);
    int status = 0;
    for (const std::string &f : files) {
        std::string error;
        if (!host.load(f, &error)) {
            std::fprintf(stderr, "qnhost: %s\n", error.c_str());
            status = 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "qnhost: no modules to inspect\n");
        status = 1;
    }
    HostOptions baseOptions;
    baseOptions.version = 5.5;
    Host base(baseOptions);
    base.onViolation([](const std::string &) {});
    for (const std::string &f : files) base.load(f);

    std::vector<std::string> problems = host.check();
    if (json) {
        PrintJson(host, &base, verbose, problems);
    } else {
        PrintText(host, &base, verbose);
        std::printf("\n%zu module(s), %zu problem(s)\n", host.modules().size(), problems.size());
        for (const std::string &p : problems) std::printf("  FAILED: %s\n", p.c_str());
    }
    if (!problems.empty()) status = 1;
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage(stderr);
    std::string command = argv[1];
    if (command == "inspect") return Inspect(argc - 2, argv + 2);
    if (command == "--help" || command == "-h" || command == "help") return Usage(stdout);
    std::fprintf(stderr, "qnhost: unknown command '%s'\n", command.c_str());
    return Usage(stderr);
}
