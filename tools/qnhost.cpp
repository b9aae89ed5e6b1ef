// qnhost - the project's command line: loads plug-in modules into an emulated host and
// shows what the host sees.
//
//   qnhost inspect [--host-version V] [--verbose] [--json] [--time-limit S] [MODULE|PACKAGE|DIR ...]
//   qnhost --version
#include "host/host.h"
#include "host/platform.h"
#include "tools/isolation.h"
#include "tools/package.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qnhost::Host;
using qnhost::HostOptions;

// Returns the exit status that fits the stream: 0 when help was asked for and goes to stdout, 2
// when it is printed to stderr because the command line was wrong. Callers can therefore return
// its result directly.
int Usage(FILE *out) {
    std::fprintf(out,
                 "usage: qnhost inspect [--host-version V] [--verbose] [--json] [--time-limit S]\n"
                 "                      [MODULE|PACKAGE|DIR ...]\n"
                 "       qnhost --version\n"
                 "  Loads the modules (files, plug-in packages (*.xojo_plugin), folders of either, or names\n"
                 "  of this build's modules such as QnObjectArray; by default every module of this build)\n"
                 "  into a host of version V (default %.1f) and prints the interfaces and classes it sees.\n"
                 "  A package gives the binary of the platform qnhost runs on.\n"
                 "  The modules are loaded in a separate process: one that crashes it, or takes more\n"
                 "  than S seconds (default 30) to load and register, is reported and left out.\n"
                 "  Exits non-zero when a module cannot be loaded or a check fails.\n",
                 qnhost::kCurrentHostVersion);
    return out == stdout ? 0 : 2;
}

// A host version as a person writes it: decimal digits, optionally a point and more
// digits. Everything strtod would also take ("inf", "0x7e0", "1e3", spaces) is refused, so
// the version shown is the one asked for. `shown` gets the text without leading zeros.
bool ParseVersion(const char *text, double *out, std::string *shown) {
    // A null text means the option stood last on the command line with no value after it. It is
    // refused like any other bad version, before a string_view is built from it, which would not
    // be allowed for null.
    if (text == nullptr) return false;
    std::string_view t = text;
    size_t point = t.find('.');
    std::string_view whole = t.substr(0, point);
    // Without a point the fraction counts as "0", so "2024" passes the digit check. With a point
    // it is whatever follows, which may be empty: "2024." is refused, and so is ".5", whose whole
    // part is empty.
    std::string_view fraction = point == std::string_view::npos ? std::string_view("0") : t.substr(point + 1);
    auto digits = [](std::string_view d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(whole) || !digits(fraction)) return false;
    // Keeps at least one digit of the whole part: "007.5" becomes "7.5", while "00" has no
    // non-zero digit, so npos is cut down to size() - 1 = 1 and "0" remains. The subtraction
    // cannot wrap, because the digit check above has ruled out an empty whole part. PrintJson
    // writes this text as a bare number, and JSON allows no leading zeros there.
    size_t zeros = std::min(whole.find_first_not_of('0'), whole.size() - 1);
    *shown = std::string(t.substr(zeros));
    *out = std::strtod(text, nullptr);
    return true;
}

// The shortest decimal form that reads back as `v` (2024.1, not 2024.0999999999999).
std::string ShortestDecimal(double v) {
    char buf[32];
    // Tries one significant digit more each time and stops at the first text that converts back
    // exactly. For 2024.1 four digits give "2024", which differs, and five give "2024.1".
    // Seventeen digits are enough for every finite double, so the loop needs no failure case.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

// Renders a quoted JSON string, with null giving the empty string "". Quotes, backslashes and
// control characters are escaped; bytes from 0x80 up pass through unchanged, so UTF-8 text stays
// as it was.
std::string Json(const char *s) {
    std::string out = "\"";
    for (const char *p = s ? s : ""; *p; ++p) {
        // The conversion to unsigned matters where char is signed: a UTF-8 byte would otherwise be
        // negative, count as less than 0x20 and be escaped as a control character.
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
    // The base count is the number of methods the same interface has in the oldest host version,
    // or 0 when that host does not know it.
    uint32_t methodCount = 0, baseMethodCount = 0;
    std::vector<std::string> methods;
};

// One class as the host sees it. Like the other views it owns copies of its strings and keeps no
// pointer into a module's records, so it stays valid after the hosts are gone and can be rebuilt
// from report lines in another process.
struct ClassView {
    std::string name;
    uint32_t methodCount = 0, baseMethodCount = 0, flags = 0, dataSize = 0;
    std::vector<std::pair<std::string, std::string>> properties;  // name, type
    std::vector<std::string> constants;
    std::vector<std::pair<std::string, bool>> interfaces;  // name, satisfied
    std::vector<std::pair<std::string, bool>> methods;     // declaration, assignable
};

// The order of these fields matters: BuildInspection and Apply both fill the struct by position.
// The report line carries the version before the format, so Apply has to swap the two.
struct ModuleView {
    std::string name;
    std::string format;  // the file's format and architecture
    int32_t pluginVersion = 0;
    std::vector<InterfaceView> interfaces;
    std::vector<ClassView> classes;
};

// Built in the child by BuildInspection, sent by Report and put together again in the parent by
// Apply. Inspect then places its own refusals and failures ahead of the problems the host found.
struct Inspection {
    std::string hostVersion;  // as it was asked for
    std::vector<ModuleView> modules;
    std::vector<std::string> problems;
};

// Guards the optional C strings of the plug-in records: a std::string must not be built from a
// null pointer.
const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Base counts come from a second host at the oldest supported version, which loads its
// own copies of the same files: the records themselves only carry the counted number.
Inspection BuildInspection(const Host &host, const Host &base, std::string hostVersion) {
    Inspection out;
    out.hostVersion = std::move(hostVersion);
    for (const qnhost::ModuleInfo &m : host.modules()) {
        ModuleView mv{m.name, m.format, m.pluginVersion, {}, {}};
        for (const REALinterfaceDefinition *i : m.interfaces) {
            // The two hosts hold separate records, so an interface is matched by name and not by
            // address. One that the base host does not have gets a base count of 0.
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
            // Asks the main host and not the base one, so whether an interface is satisfied is
            // judged at the version the user asked for.
            for (const qnhost::InterfaceCheck &i : host.interfacesOf(c)) {
                cv.interfaces.emplace_back(i.name, i.satisfied());
            }
            for (uint32_t k = 0; k < c->methodCount; ++k) {
                // A method counts as assignable when its record carries a setter function.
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
    // The checks run here, after every file has been loaded, so that an interface registered by a
    // later module still counts for a class loaded before it.
    out.problems = host.check();
    return out;
}

// Writes the report for people to stdout. The method lists appear only with verbose; properties,
// constants and implemented interfaces are always shown.
void PrintText(const Inspection &in, bool verbose) {
    std::printf("host version %s\n", in.hostVersion.c_str());
    for (const ModuleView &m : in.modules) {
        std::printf("\nmodule %s (plug-in version %d)\n", m.name.c_str(), m.pluginVersion);
        std::printf("  file: %s\n", m.format.c_str());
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
                    // The number in front is the method's zero-based position in the class's
                    // method table.
                    std::printf("      %2zu %s%s\n", k, c.methods[k].first.c_str(),
                                c.methods[k].second ? "  [assignable]" : "");
                }
            }
        }
    }
    std::printf("\n%zu module(s), %zu problem(s)\n", in.modules.size(), in.problems.size());
    for (const std::string &p : in.problems) std::printf("  FAILED: %s\n", p.c_str());
    bool unregistered = std::any_of(in.problems.begin(), in.problems.end(), [](const std::string &p) {
        // This matches the wording of a message that comes from Host::check(). If that text
        // changes, the hint below silently stops appearing, so the two must be kept in step.
        return p.find("which no loaded module registered") != std::string::npos;
    });
    bool interfacesLoaded =
        std::any_of(in.modules.begin(), in.modules.end(), [](const ModuleView &m) { return m.name == "QnInterfaces"; });
    // The hint is of use only while QnInterfaces is absent. With it loaded, an unregistered
    // interface has another cause and the advice would mislead.
    if (unregistered && !interfacesLoaded) {
        std::printf(
            "  hint: the interfaces are registered by QnInterfaces, which the host loads beside every class\n"
            "        module; inspect it too: qnhost inspect QnInterfaces <module>\n");
    }
}

// Each item goes through Json(), so callers pass raw text; an empty vector gives [].
std::string JsonList(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t n = 0; n < items.size(); ++n) {
        if (n != 0) out += ',';
        out += Json(items[n].c_str());
    }
    return out + "]";
}

// Writes the whole inspection as one line of JSON on stdout. Commas are put before every element
// but the first, which is why the loops count by index. Messages for the user go to stderr
// elsewhere, so that stdout can be parsed as it is.
void PrintJson(const Inspection &in, bool verbose) {
    // The version is written without quotes, as a JSON number. This relies on versionShown being
    // plain decimal text, which ParseVersion ensures for a version given by the user.
    std::printf("{\"hostVersion\":%s,\"modules\":[", in.hostVersion.c_str());
    for (size_t mi = 0; mi < in.modules.size(); ++mi) {
        const ModuleView &m = in.modules[mi];
        std::printf("%s{\"name\":%s,\"format\":%s,\"pluginVersion\":%d,\"interfaces\":[", mi ? "," : "",
                    Json(m.name.c_str()).c_str(), Json(m.format.c_str()).c_str(), m.pluginVersion);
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
            std::printf(
                "%s{\"name\":%s,\"methodCount\":%u,\"baseMethodCount\":%u,\"flags\":%u,\"dataSize\":%u,"
                "\"properties\":[",
                n ? "," : "", Json(c.name.c_str()).c_str(), c.methodCount, c.baseMethodCount, c.flags, c.dataSize);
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
                // Only the declarations are written here; the assignable mark appears in the text
                // output alone.
                for (const auto &method : c.methods) declarations.push_back(method.first);
                std::printf(",\"methods\":%s", JsonList(declarations).c_str());
            }
            std::printf("}");
        }
        std::printf("]}");
    }
    std::printf("],\"problems\":%s}\n", JsonList(in.problems).c_str());
}

// ---- Isolation: the modules are loaded and inspected in a child process, which reports
// line by line. Fields are tab-separated and escaped; a module that takes the child down is
// known by the last "L" line without its "D".

std::string Escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Splits a report line at its real tabs and undoes Escape() in the same pass; an escaped tab is a
// backslash and a "t" here, so it cannot split a field. The line D<tab>3 gives {"D", "3"}. A
// backslash at the very end is kept as it stands.
std::vector<std::string> Fields(const std::string &line) {
    // Starts with one empty field, so even an empty line gives a vector of size 1 and callers may
    // read f[0] without a check.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\t') {
            out.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            // Any other character after a backslash stands for itself, which is how a doubled
            // backslash turns back into one.
            out.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Joins the fields into one protocol line, escaping each but not the tabs between them. The
// separator test compares addresses, not contents, so two equal fields in a row still get their
// tab.
std::string Line(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string &f : fields) {
        if (&f != fields.begin()) out += '\t';
        out += Escape(f);
    }
    return out;
}

// Sends the inspection as a flat run of lines whose order carries the nesting: an "i" line belongs
// to the last "I", and "p", "k", "f" and "m" lines to the last "C", all within the last "M".
// Apply() relies on this order and on the field counts, so a change here needs the same change
// there. Methods are always sent; verbose matters only when the parent prints.
void Report(const Inspection &in, qnhost::ChildReport &out) {
    auto n = [](uint64_t v) { return std::to_string(v); };
    for (const ModuleView &m : in.modules) {
        out.line(Line({"M", m.name, std::to_string(m.pluginVersion), m.format}));
        for (const InterfaceView &i : m.interfaces) {
            out.line(Line({"I", i.name, n(i.methodCount), n(i.baseMethodCount)}));
            for (const std::string &d : i.methods) out.line(Line({"i", d}));
        }
        for (const ClassView &c : m.classes) {
            out.line(Line({"C", c.name, n(c.methodCount), n(c.baseMethodCount), n(c.flags), n(c.dataSize)}));
            for (const auto &[name, type] : c.properties) out.line(Line({"p", name, type}));
            for (const std::string &d : c.constants) out.line(Line({"k", d}));
            for (const auto &[name, ok] : c.interfaces) out.line(Line({"f", name, ok ? "1" : "0"}));
            for (const auto &[d, assignable] : c.methods) out.line(Line({"m", d, assignable ? "1" : "0"}));
        }
    }
    for (const std::string &p : in.problems) out.line(Line({"P", p}));
}

// Applies one report line to `in`; false when the line is not one the child writes.
bool Apply(Inspection &in, const std::vector<std::string> &f) {
    auto u32 = [](const std::string &s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10)); };
    const std::string &tag = f[0];
    // Detail lines attach to the last module, interface or class added so far. These flags keep
    // back() from being called on an empty vector when a damaged report sends a detail before its
    // owner.
    bool inModule = !in.modules.empty();
    bool inClass = inModule && !in.modules.back().classes.empty();
    if (tag == "M" && f.size() == 4) {
        // The line holds name, version, format, while ModuleView wants name, format, version;
        // hence f[3] before f[2].
        in.modules.push_back({f[1], f[3], static_cast<int32_t>(std::strtol(f[2].c_str(), nullptr, 10)), {}, {}});
    } else if (tag == "I" && f.size() == 4 && inModule) {
        in.modules.back().interfaces.push_back({f[1], u32(f[2]), u32(f[3]), {}});
    } else if (tag == "i" && f.size() == 2 && inModule && !in.modules.back().interfaces.empty()) {
        in.modules.back().interfaces.back().methods.push_back(f[1]);
    } else if (tag == "C" && f.size() == 6 && inModule) {
        ClassView c;
        c.name = f[1];
        c.methodCount = u32(f[2]);
        c.baseMethodCount = u32(f[3]);
        c.flags = u32(f[4]);
        c.dataSize = u32(f[5]);
        in.modules.back().classes.push_back(std::move(c));
    } else if (tag == "p" && f.size() == 3 && inClass) {
        in.modules.back().classes.back().properties.emplace_back(f[1], f[2]);
    } else if (tag == "k" && f.size() == 2 && inClass) {
        in.modules.back().classes.back().constants.push_back(f[1]);
    } else if (tag == "f" && f.size() == 3 && inClass) {
        in.modules.back().classes.back().interfaces.emplace_back(f[1], f[2] == "1");
    } else if (tag == "m" && f.size() == 3 && inClass) {
        in.modules.back().classes.back().methods.emplace_back(f[1], f[2] == "1");
    } else if (tag == "P" && f.size() == 2) {
        in.problems.push_back(f[1]);
    } else {
        return false;
    }
    return true;
}

// The choices made on the command line. In the parent they steer the child processes and the
// printing; a child that was started as a new program fills its own copy from the arguments
// RunBatch passes.
struct Settings {
    HostOptions host;
    // The version as text, shown in the output and handed to a child on its command line, so both
    // processes work from the same digits.
    std::string versionShown;
    bool verbose = false, json = false;
    int timeLimit = 30;   // seconds a module may take to load and register
    std::string program;  // this program, started again where there is no fork
};

// The child's side: loads every file into the host asked for and into a host of the oldest
// version (for the base counts), then reports the inspection.
int InspectInChild(const Settings &settings, const std::vector<std::string> &files, qnhost::ChildReport &out) {
    Host host(settings.host);
    HostOptions baseOptions;
    baseOptions.version = 5.5;
    Host base(baseOptions);
    // Swallows what the base host complains about: it exists only to supply method counts, and its
    // complaints concern a version the user did not ask for.
    base.onViolation([](const std::string &) {});
    for (size_t i = 0; i < files.size(); ++i) {
        // Must be sent before the load: if the module takes the process down, this is the line
        // that tells the parent which file to blame.
        out.line(Line({"L", std::to_string(i)}));
        std::string error;
        if (!host.load(files[i], &error)) out.line(Line({"E", std::to_string(i), error}));
        // Its result is ignored: a file that does not load here merely leaves base counts of 0.
        // The call stands before the "D" line, so a crash or hang in this second load is also
        // charged to the file.
        base.load(files[i]);
        out.line(Line({"D", std::to_string(i)}));
    }
    // Marks the end of loading. It is sent before BuildInspection runs, so a crash in there is not
    // blamed on the file loaded last.
    out.line("X");
    Report(BuildInspection(host, base, settings.versionShown), out);
    // Without this line the parent does not count the batch as finished, so a report cut off
    // halfway is not taken for a complete one.
    out.line("END");
    return 0;
}

// The outcome of one child. The indexes in it count within the files given to that child, not
// within the full list in Inspect, which translates them through its `alive` vector.
struct Batch {
    bool finished = false;
    // The file (index into the batch) the child was loading when it failed; npos when it
    // failed after loading them all, while the inspection was built.
    size_t failedAt = std::string::npos;
    std::string how;  // how the child failed, for a report line
    std::vector<std::pair<size_t, std::string>> loadErrors;
    Inspection inspection;
};

// Runs one child over `files`. False only when no child could be started.
bool RunBatch(const Settings &settings, const std::vector<std::string> &files, Batch *out, std::string *error) {
    std::string tempDir = qnhost::MakeTempDir();
    if (tempDir.empty()) {
        *error = "no temporary folder";
        return false;
    }
    // The command line for a child that has to be started as a new program. The "--" keeps a file
    // whose name begins with a dash from being read as an option. The time limit is not passed on,
    // because the parent enforces it.
    std::vector<std::string> args = {settings.program,      "inspect", "--isolated-child", "--host-version",
                                     settings.versionShown, "--"};
    args.insert(args.end(), files.begin(), files.end());
    qnhost::Child child;
    auto work = [&](qnhost::ChildReport &report) { return InspectInChild(settings, files, report); };
    if (!child.start(work, args, tempDir, error)) {
        qnhost::RemoveTree(tempDir);
        return false;
    }
    out->inspection.hostVersion = settings.versionShown;
    size_t current = std::string::npos;
    bool inspecting = false, started = false;
    std::string line;
    for (;;) {
        // The limit is a module's; starting the child (a new process under wine, say) may
        // take longer than that before it says anything.
        auto limit = std::chrono::seconds(started ? settings.timeLimit : std::max(settings.timeLimit, 120));
        auto read = child.readLine(&line, limit);
        started = true;
        if (read == qnhost::Child::Read::TimedOut) {
            child.kill();
            out->how = "did not finish within " + std::to_string(settings.timeLimit) + " s";
            break;
        }
        // The channel closed before "END" was seen, so the child is gone without a full report;
        // wait() supplies the text on how it ended.
        if (read == qnhost::Child::Read::End) {
            std::string how = child.wait();
            out->how = "crashed (" + (how.empty() ? std::string("ended without a report") : how) + ")";
            break;
        }
        std::vector<std::string> f = Fields(line);
        size_t index = f.size() >= 2 ? std::strtoul(f[1].c_str(), nullptr, 10) : std::string::npos;
        // The index is checked against the batch before it is kept, since Inspect later uses it to
        // index a vector. A number out of range falls through to the last branch and ends the
        // batch as garbled.
        if (f[0] == "L" && f.size() == 2 && index < files.size()) {
            current = index;
        } else if (f[0] == "E" && f.size() == 3 && index < files.size()) {
            out->loadErrors.emplace_back(index, f[2]);
        } else if (f[0] == "D") {
            // The file survived its loading, so a later failure must not be charged to it.
            current = std::string::npos;
        } else if (f[0] == "X") {
            inspecting = true;
        } else if (f[0] == "END" && inspecting) {
            out->finished = true;
            child.wait();  // what becomes of it while unloading does not change the report
            // Ordinary report lines are accepted only after "X". Before it, anything but "L", "E"
            // or "D" means the stream is damaged, and so does a line that Apply() does not know;
            // the child is then stopped.
            break;
        } else if (!inspecting || !Apply(out->inspection, f)) {
            child.kill();
            out->how = "crashed (its report was garbled)";
            break;
        }
    }
    // Once "X" has arrived no single file can be named, and npos tells Inspect to look for the
    // culprit by running the files one by one.
    out->failedAt = inspecting ? std::string::npos : current;
    qnhost::RemoveTree(tempDir);
    // True even when the child crashed or timed out: that is a result, described in `out`, and not
    // a failure to run the batch.
    return true;
}

// Parses the options, turns the targets into a list of files, runs children until one finishes,
// then prints what is left. Returns 0 when all is well, 1 when there is any problem or no child
// could be started, and 2 for a wrong command line. argc and argv begin after the command word, so
// argv0 is passed separately for finding this program again.
int Inspect(int argc, char **argv, const char *argv0) {
    Settings settings;
    settings.versionShown = ShortestDecimal(settings.host.version);
    settings.program = qnhost::ThisProgram(argv0);
    bool isolatedChild = false, optionsEnd = false;
    std::vector<std::string> targets;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnd) {
            targets.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "--verbose" || a == "-v") {
            settings.verbose = true;
        } else if (a == "--json") {
            settings.json = true;
        } else if (a == "--isolated-child") {
            isolatedChild = true;
        } else if (a == "--host-version" || a.rfind("--host-version=", 0) == 0) {
            // Takes the value from the next argument or from behind the equals sign;
            // "--host-version=" is 15 characters long. Null means the option came last, which
            // ParseVersion refuses.
            const char *value = a == "--host-version" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 15;
            if (!ParseVersion(value, &settings.host.version, &settings.versionShown)) {
                std::fprintf(stderr, "qnhost: '%s' is not a host version (expected a number such as 2024.1)\n",
                             value ? value : "");
                return 2;
            }
        } else if (a == "--time-limit" || a.rfind("--time-limit=", 0) == 0) {
            const char *value = a == "--time-limit" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 13;
            std::string text = value != nullptr ? value : "";
            // At most six digits, so the largest value, 999999, fits an int and atoi cannot
            // overflow. Bad text becomes 0 and is refused together with a literal 0, which would
            // leave no time at all.
            bool ok = !text.empty() && text.size() <= 6 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            settings.timeLimit = ok ? std::atoi(text.c_str()) : 0;
            if (settings.timeLimit <= 0) {
                std::fprintf(stderr, "qnhost: '%s' is not a time limit (expected whole seconds, such as 30)\n",
                             text.c_str());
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
    if (isolatedChild) {
        // Started by a parent qnhost that cannot fork: the files are resolved already.
        qnhost::ChildReport report = qnhost::TakeReportChannel();
        // The targets are used as they come, in order: the indexes the child reports must match
        // the parent's batch, so nothing may be added, dropped or expanded here.
        return InspectInChild(settings, targets, report);
    }

    std::vector<std::string> files;
    std::vector<std::string> refusals;  // targets that are not loaded at all, one line each
    // Packages are unpacked into one folder of this run's, removed however the run ends.
    struct Scratch {
        std::string dir;
        ~Scratch() { qnhost::RemoveTree(dir); }
    } scratch;
    std::vector<std::pair<std::string, std::string>> shownAs;  // unpacked binary -> package
    auto addPackage = [&](const std::string &package) {
        // The temporary folder is made with the first package, so a run without packages creates
        // none.
        if (scratch.dir.empty()) scratch.dir = qnhost::MakeTempDir();
        // Each package gets a folder of its own: two may hold modules of one name.
        std::string into = scratch.dir + "/" + std::to_string(shownAs.size());
        std::string binary, why;
        if (!qnhost::MakeDir(into, &why) || !qnhost::UnpackForThisPlatform(package, into, &binary, &why)) {
            refusals.push_back("'" + package + "' is not a package the host can load: " + why);
            return;
        }
        // Remembers which package the binary came from, so that later messages can name what the
        // user typed and not a temporary path. The size of this vector also names the next
        // package's folder: 0, then 1, and so on.
        shownAs.emplace_back(binary, package + " (" + qnhost::RunningPlatformFolder() + ")");
        files.push_back(binary);
    };
    auto addDir = [&](const std::string &dir) {
        std::vector<std::string> modules = qnhost::ListModules(dir), packages = qnhost::ListPackages(dir);
        if (modules.empty() && packages.empty()) {
            // A build folder keeps its modules one folder down ("build/release/modules").
            for (const std::string &sub : qnhost::ListFolders(dir)) {
                std::vector<std::string> below = qnhost::ListModules(sub);
                if (below.empty()) continue;
                std::fprintf(stderr, "qnhost: '%s' holds no modules; inspecting the %zu in '%s'\n", dir.c_str(),
                             below.size(), sub.c_str());
                modules = below;
                break;
            }
        }
        if (modules.empty() && packages.empty()) {
            refusals.push_back("'" + dir + "' holds no module files (*" + qnhost::ModuleExtension() +
                               ") or packages (*.xojo_plugin), nor does any folder in it");
        }
        files.insert(files.end(), modules.begin(), modules.end());
        for (const std::string &p : packages) addPackage(p);
    };
    // With no target given, every module of this build is inspected.
    if (targets.empty()) {
        for (const std::string &name : Host::BuildModuleNames()) {
            files.push_back(Host::BuildModuleDir() + "/" + Host::ModuleFileName(name));
        }
    }
    for (const std::string &t : targets) {
        // The order of these tests matters. The package test comes before the directory test
        // because a package may itself be a folder, and a folder taken for a plain one would be
        // searched for loose modules.
        if (qnhost::LooksLikePackage(t)) {
            addPackage(t);
        } else if (qnhost::IsDirectory(t)) {
            // An existing file wins over a build module of the same name, and a name with a slash,
            // backslash or dot is always taken as a path.
            addDir(t);
        } else if (!qnhost::FileExists(t) && t.find_first_of("/\\.") == std::string::npos &&
                   qnhost::FileExists(Host::BuildModuleDir() + "/" + Host::ModuleFileName(t))) {
            // A bare deliverable name ("QnObjectArray") means the module of this build.
            files.push_back(Host::BuildModuleDir() + "/" + Host::ModuleFileName(t));
        } else {
            // Passed on even if it does not exist; the attempt to load it in the child then
            // decides, and its error is reported like that of any other file.
            files.push_back(t);
        }
    }

    // Each file's fate: refused or lost with its child, in file order; the files a child
    // survived go on to the next one until a child finishes the inspection of them all.
    std::vector<std::string> failure(files.size());
    // Maps a position in the current batch to a position in `files`. With three files where the
    // second crashes, alive goes from {0, 1, 2} to {0, 2}; index 1 in the next batch then means
    // files[2].
    std::vector<size_t> alive(files.size());
    for (size_t i = 0; i < files.size(); ++i) alive[i] = i;
    Inspection inspection;
    inspection.hostVersion = settings.versionShown;
    bool triedAlone = false;
    std::vector<std::string> otherProblems;
    // Ends because each round finishes, gives up, removes a file, or spends the single try of each
    // file alone. A round that did not finish leaves nothing in `inspection`, so results of
    // different children are never mixed.
    while (!alive.empty()) {
        std::vector<std::string> batchFiles;
        for (size_t i : alive) batchFiles.push_back(files[i]);
        Batch batch;
        std::string error;
        if (!RunBatch(settings, batchFiles, &batch, &error)) {
            std::fprintf(stderr, "qnhost: cannot inspect in a separate process: %s\n", error.c_str());
            return 1;
        }
        if (batch.finished) {
            // A load error leaves the child running, so it does not cost a new round. Errors from
            // a batch that did not finish are dropped, as the file stays in the list and the next
            // child meets it again.
            for (const auto &[index, message] : batch.loadErrors) failure[alive[index]] = message;
            inspection = std::move(batch.inspection);
            break;
        }
        if (batch.failedAt != std::string::npos) {
            size_t file = alive[batch.failedAt];
            failure[file] = "'" + files[file] + "' " + batch.how + " while loading or registering";
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(batch.failedAt));
            continue;
        }
        // With one file left there is nothing to separate, and a second search would only repeat
        // the first, so the failure is reported for the group as a whole.
        if (triedAlone || alive.size() == 1) {
            // Every module survived on its own; only their combination fails.
            std::string names;
            for (size_t i : alive) names += (names.empty() ? "'" : ", '") + files[i] + "'";
            otherProblems.push_back("the inspection of " + names + " " + batch.how);
            break;
        }
        // The child failed after loading them all: find the modules that fail alone.
        triedAlone = true;
        std::vector<size_t> survivors;
        for (size_t i : alive) {
            Batch alone;
            // Only the fate of the file is kept from this run. The survivors are inspected
            // together once more, because interface checks need all the modules in one host.
            if (!RunBatch(settings, {files[i]}, &alone, &error)) {
                std::fprintf(stderr, "qnhost: cannot inspect in a separate process: %s\n", error.c_str());
                return 1;
            }
            if (alone.finished) {
                survivors.push_back(i);
            } else {
                const bool loading = alone.failedAt != std::string::npos;
                failure[i] = "'" + files[i] + "' " + alone.how +
                             (loading ? " while loading or registering" : " while inspected");
            }
        }
        alive = std::move(survivors);
    }

    int status = 0;
    std::vector<std::string> problems = refusals;
    // Taken by value, because the text is edited below. The vector follows the order of `files`,
    // so messages appear in that order whichever round they came from.
    for (std::string f : failure) {
        if (f.empty()) continue;
        for (const auto &[binary, package] : shownAs) {
            // Continues after the inserted text, so a package name that happened to contain the
            // binary's path could not make the loop run forever.
            for (size_t at = f.find(binary); at != std::string::npos; at = f.find(binary, at + package.size())) {
                f.replace(at, binary.size(), package);
            }
        }
        problems.push_back(f);
    }
    for (const std::string &p : problems) std::fprintf(stderr, "qnhost: %s\n", p.c_str());
    for (const std::string &p : otherProblems) {
        std::fprintf(stderr, "qnhost: %s\n", p.c_str());
        problems.push_back(p);
    }
    // Each target adds a file or a refusal, so this is reached only when no target was given and
    // the build lists no modules.
    if (files.empty() && problems.empty()) {
        std::fprintf(stderr, "qnhost: no modules to inspect\n");
        status = 1;
    }
    // The failures found here come first and the host's own findings after them. Only the former
    // were also written to stderr; the full list goes into the report, and a single entry of
    // either kind makes the exit status 1.
    problems.insert(problems.end(), inspection.problems.begin(), inspection.problems.end());
    inspection.problems = std::move(problems);
    if (settings.json) {
        PrintJson(inspection, settings.verbose);
    } else {
        PrintText(inspection, settings.verbose);
    }
    if (!inspection.problems.empty()) status = 1;
    return status;
}

}  // namespace

// Dispatches on the first argument. A missing or unknown command prints the usage to stderr and
// gives 2, while help that was asked for goes to stdout and gives 0.
int main(int argc, char **argv) {
    if (argc < 2) return Usage(stderr);
    std::string command = argv[1];
    if (command == "inspect") return Inspect(argc - 2, argv + 2, argv[0]);
    if (command == "--help" || command == "-h" || command == "help") return Usage(stdout);
    if (command == "--version" || command == "version") {
        std::printf("qnhost %s (Qn collections %s; plug-in packages for %s)\n", QN_VERSION, QN_VERSION,
                    qnhost::RunningPlatformFolder().c_str());
        return 0;
    }
    std::fprintf(stderr, "qnhost: unknown command '%s'\n", command.c_str());
    return Usage(stderr);
}
