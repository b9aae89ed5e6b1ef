// qnhost - the project's command line: loads plug-in modules into an emulated host and
// shows what the host sees.
//
//   qnhost inspect [--host-version V] [--verbose] [--json] [MODULE|DIR ...]
#include "host/host.h"
#include "host/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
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

// A host version as a person writes it: decimal digits, optionally a point and more
// digits. Everything strtod would also take ("inf", "0x7e0", "1e3", spaces) is refused, so
// the version shown is the one asked for. `shown` gets the text without leading zeros.
bool ParseVersion(const char *text, double *out, std::string *shown) {
    if (text == nullptr) return false;
    std::string_view t = text;
    size_t point = t.find('.');
    std::string_view whole = t.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : t.substr(point + 1);
    auto digits = [](std::string_view d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(whole) || !digits(fraction)) return false;
    size_t zeros = std::min(whole.find_first_not_of('0'), whole.size() - 1);
    *shown = std::string(t.substr(zeros));
    *out = std::strtod(text, nullptr);
    return true;
}

// The shortest decimal form that reads back as `v` (2024.1, not 2024.0999999999999).
std::string ShortestDecimal(double v) {
    char buf[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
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

// ---- The inspection model: what the host sees, built once and rendered as text or JSON.

struct InterfaceView {
    std::string name;
    uint32_t methodCount = 0, baseMethodCount = 0;
    std::vector<std::string> methods;
};

struct ClassView {
    std::string name;
    uint32_t methodCount = 0, baseMethodCount = 0, flags = 0, dataSize = 0;
    std::vector<std::pair<std::string, std::string>> properties;  // name, type
    std::vector<std::string> constants;
    std::vector<std::pair<std::string, bool>> interfaces;  // name, satisfied
    std::vector<std::pair<std::string, bool>> methods;     // declaration, assignable
};

struct ModuleView {
    std::string name;
    int32_t pluginVersion = 0;
    std::vector<InterfaceView> interfaces;
    std::vector<ClassView> classes;
};

struct Inspection {
    std::string hostVersion;  // as it was asked for
    std::vector<ModuleView> modules;
    std::vector<std::string> problems;
};

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Base counts come from a second host at the oldest supported version, which loads its
// own copies of the same files: the records themselves only carry the counted number.
Inspection BuildInspection(const Host &host, const Host &base, std::string hostVersion) {
    Inspection out;
    out.hostVersion = std::move(hostVersion);
    for (const qnhost::ModuleInfo &m : host.modules()) {
        ModuleView mv{m.name, m.pluginVersion, {}, {}};
        for (const REALinterfaceDefinition *i : m.interfaces) {
            const REALinterfaceDefinition *b = base.findInterface(Text(i->name));
            InterfaceView iv{Text(i->name), i->methodCount, b != nullptr ? b->methodCount : 0, {}};
            for (uint32_t k = 0; k < i->methodCount; ++k) iv.methods.push_back(Text(i->methods[k].declaration));
            mv.interfaces.push_back(std::move(iv));
        }
        for (const REALclassDefinition *c : m.classes) {
            const REALclassDefinition *b = base.findClass(Text(c->name));
            ClassView cv;
            cv.name = Text(c->name);
            cv.methodCount = c->methodCount;
            cv.baseMethodCount = b != nullptr ? b->methodCount : 0;
            cv.flags = c->mFlags;
            cv.dataSize = c->dataSize;
            for (uint32_t k = 0; k < c->propertyCount; ++k) {
                cv.properties.emplace_back(Text(c->properties[k].name), Text(c->properties[k].type));
            }
            for (uint32_t k = 0; k < c->constantCount; ++k) cv.constants.push_back(Text(c->constants[k].declaration));
            for (const qnhost::InterfaceCheck &i : host.interfacesOf(c)) {
                cv.interfaces.emplace_back(i.name, i.satisfied());
            }
            for (uint32_t k = 0; k < c->methodCount; ++k) {
                cv.methods.emplace_back(Text(c->methods[k].declaration), c->methods[k].setterFunction != nullptr);
            }
            mv.classes.push_back(std::move(cv));
        }
        out.modules.push_back(std::move(mv));
    }
    // Modules that register interfaces come first, as the host loads them beside the
    // class modules; otherwise the order of loading.
    std::stable_partition(out.modules.begin(), out.modules.end(),
                          [](const ModuleView &m) { return !m.interfaces.empty(); });
    out.problems = host.check();
    return out;
}

void PrintText(const Inspection &in, bool verbose) {
    std::printf("host version %s\n", in.hostVersion.c_str());
    for (const ModuleView &m : in.modules) {
        std::printf("\nmodule %s (plug-in version %d)\n", m.name.c_str(), m.pluginVersion);
        if (m.interfaces.empty() && m.classes.empty()) std::printf("  nothing registered\n");
        for (const InterfaceView &i : m.interfaces) {
            std::printf("  interface %-18s methods %u (base %u)\n", i.name.c_str(), i.methodCount, i.baseMethodCount);
            if (verbose) {
                for (const std::string &d : i.methods) std::printf("      %s\n", d.c_str());
            }
        }
        for (const ClassView &c : m.classes) {
            std::printf("  class %-22s methods %u (base %u), properties %zu, constants %zu, flags %u, data %u bytes\n",
                        c.name.c_str(), c.methodCount, c.baseMethodCount, c.properties.size(), c.constants.size(),
                        c.flags, c.dataSize);
            for (const auto &[name, type] : c.properties) {
                std::printf("      property %s as %s\n", name.c_str(), type.c_str());
            }
            for (const std::string &d : c.constants) std::printf("      constant %s\n", d.c_str());
            for (const auto &[name, ok] : c.interfaces) {
                std::printf("      implements %s: %s\n", name.c_str(), ok ? "yes" : "NO");
            }
            if (verbose) {
                for (size_t k = 0; k < c.methods.size(); ++k) {
                    std::printf("      %2zu %s%s\n", k, c.methods[k].first.c_str(),
                                c.methods[k].second ? "  [assignable]" : "");
                }
            }
        }
    }
    std::printf("\n%zu module(s), %zu problem(s)\n", in.modules.size(), in.problems.size());
    for (const std::string &p : in.problems) std::printf("  FAILED: %s\n", p.c_str());
}

std::string JsonList(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t n = 0; n < items.size(); ++n) {
        if (n != 0) out += ',';
        out += Json(items[n].c_str());
    }
    return out + "]";
}

void PrintJson(const Inspection &in, bool verbose) {
    std::printf("{\"hostVersion\":%s,\"modules\":[", in.hostVersion.c_str());
    for (size_t mi = 0; mi < in.modules.size(); ++mi) {
        const ModuleView &m = in.modules[mi];
        std::printf("%s{\"name\":%s,\"pluginVersion\":%d,\"interfaces\":[", mi ? "," : "", Json(m.name.c_str()).c_str(),
                    m.pluginVersion);
        for (size_t n = 0; n < m.interfaces.size(); ++n) {
            const InterfaceView &i = m.interfaces[n];
            std::printf("%s{\"name\":%s,\"methodCount\":%u,\"baseMethodCount\":%u", n ? "," : "",
                        Json(i.name.c_str()).c_str(), i.methodCount, i.baseMethodCount);
            if (verbose) std::printf(",\"methods\":%s", JsonList(i.methods).c_str());
            std::printf("}");
        }
        std::printf("],\"classes\":[");
        for (size_t n = 0; n < m.classes.size(); ++n) {
            const ClassView &c = m.classes[n];
            std::printf("%s{\"name\":%s,\"methodCount\":%u,\"baseMethodCount\":%u,\"flags\":%u,\"dataSize\":%u,"
                        "\"properties\":[",
                        n ? "," : "", Json(c.name.c_str()).c_str(), c.methodCount, c.baseMethodCount, c.flags,
                        c.dataSize);
            for (size_t k = 0; k < c.properties.size(); ++k) {
                std::printf("%s{\"name\":%s,\"type\":%s}", k ? "," : "", Json(c.properties[k].first.c_str()).c_str(),
                            Json(c.properties[k].second.c_str()).c_str());
            }
            std::printf("],\"constants\":%s,\"interfaces\":[", JsonList(c.constants).c_str());
            for (size_t k = 0; k < c.interfaces.size(); ++k) {
                std::printf("%s{\"name\":%s,\"satisfied\":%s}", k ? "," : "",
                            Json(c.interfaces[k].first.c_str()).c_str(), c.interfaces[k].second ? "true" : "false");
            }
            std::printf("]");
            if (verbose) {
                std::vector<std::string> declarations;
                for (const auto &method : c.methods) declarations.push_back(method.first);
                std::printf(",\"methods\":%s", JsonList(declarations).c_str());
            }
            std::printf("}");
        }
        std::printf("]}");
    }
    std::printf("],\"problems\":%s}\n", JsonList(in.problems).c_str());
}

int Inspect(int argc, char **argv) {
    HostOptions options;
    std::string versionShown = ShortestDecimal(options.version);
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
            if (!ParseVersion(value, &options.version, &versionShown)) {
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

    Inspection inspection = BuildInspection(host, base, versionShown);
    if (json) {
        PrintJson(inspection, verbose);
    } else {
        PrintText(inspection, verbose);
    }
    if (!inspection.problems.empty()) status = 1;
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
