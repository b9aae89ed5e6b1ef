// The application developers' reference (docs/reference/) against what the host sees.
//
// Every page of the reference has one `## Name` section per class or interface; under it
// an "Implements:" line (classes) and table rows of the form
//   | `declaration` | kind | from | ... |
// where kind is "method", "method, assignable", "property, read-only",
// "property, assignable" or "constant", and from is "5.5" (registered on every supported
// host) or "2010.04" (registered on hosts of version 2010.04 or later, and on 100).
// A declaration the host sees that the reference lacks, one the reference names that the
// host does not see, a wrong kind, a wrong version, a section on the wrong module's page:
// each fails here.
#include "host_fixture.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef QN_REFERENCE_DIR
#error "QN_REFERENCE_DIR must name the docs/reference folder"
#endif

namespace qntest {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::string kind;
    std::string from;
};

// hasImplements and implements are separate because a class without interfaces still needs the
// line: "Implements:" without a code span sets the flag and leaves the list empty, which matches a
// class whose interfaces pointer is null.
struct Section {
    std::string page;  // file name without ".md"
    bool hasImplements = false;
    std::vector<std::string> implements;
    std::map<std::string, Row> rows;  // by declaration
    std::vector<std::string> duplicates;
};

std::string Trim(std::string s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Splits a table row at its bars and trims the pieces. Text after the last bar is dropped, so the
// row has to end in one: "| `Count() as Integer` | method | 5.5 |" gives three cells, and without
// the final bar just two. A bar inside a code span splits the cell as well.
std::vector<std::string> Cells(const std::string &line) {
    std::vector<std::string> cells;
    size_t start = 1;  // after the leading '|'
    for (size_t bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start)) {
        cells.push_back(Trim(line.substr(start, bar - start)));
        start = bar + 1;
    }
    return cells;
}

// A cell that is exactly one code span: its text; otherwise "".
std::string CodeSpan(const std::string &cell) {
    // The shortest span is three characters: tick, letter, tick. The search inside rejects "`a` or
    // `b`", which begins and ends with ticks but holds two spans.
    if (cell.size() < 3 || cell.front() != '`' || cell.back() != '`') return "";
    std::string inner = cell.substr(1, cell.size() - 2);
    return inner.find('`') == std::string::npos ? inner : "";
}

// Collects the sections of all pages into one map, so a name has to be unique across pages, not
// just within one. Format errors go to problems instead of failing here, which lets PagesParse
// report them together.
std::map<std::string, Section> ReadReference(std::vector<std::string> &problems) {
    std::map<std::string, Section> sections;
    for (const auto &entry : fs::directory_iterator(QN_REFERENCE_DIR)) {
        const fs::path path = entry.path();
        if (path.extension() != ".md" || path.filename() == "README.md") continue;
        std::ifstream in(path);
        // Null until the first heading, so the introduction of a page may hold tables or an
        // "Implements:" line without being read.
        Section *current = nullptr;
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("## ", 0) == 0) {
                const std::string name = Trim(line.substr(3));
                if (sections.count(name) != 0) problems.push_back("section " + name + " appears twice");
                // A pointer into a std::map stays valid while later sections are inserted. A
                // repeated name returns to the existing entry: its rows gather in one section and
                // page takes the name of the later file.
                current = &sections[name];
                current->page = path.stem().string();
            } else if (current != nullptr && line.rfind("Implements:", 0) == 0) {
                current->hasImplements = true;
                std::string rest = line.substr(11);
                // Takes ticks in pairs. In " `IArray`, `IIterator`" the first pair is at 1 and 8,
                // so substr(2, 6) yields IArray and the scan resumes at 9. Without the step past
                // the closing tick, that tick would open the next pair.
                for (size_t tick = rest.find('`'); tick != std::string::npos; tick = rest.find('`', tick)) {
                    const size_t close = rest.find('`', tick + 1);
                    if (close == std::string::npos) break;
                    current->implements.push_back(rest.substr(tick + 1, close - tick - 1));
                    tick = close + 1;
                }
            } else if (current != nullptr && line.rfind("| `", 0) == 0) {
                const std::vector<std::string> cells = Cells(line);
                const std::string declaration = cells.empty() ? "" : CodeSpan(cells[0]);
                if (declaration.empty() || cells.size() < 3) {
                    problems.push_back(path.filename().string() + ": not a declaration row: " + line);
                    continue;
                }
                // emplace leaves the first row in place when a declaration repeats, so its kind
                // and version are the ones compared later.
                if (!current->rows.emplace(declaration, Row{cells[1], cells[2]}).second) {
                    current->duplicates.push_back(declaration);
                }
            }
        }
    }
    return sections;
}

// What a host of one version shows of a class or interface: declaration -> kind.
using Seen = std::map<std::string, std::string>;

Seen SeenOf(const REALclassDefinition &c) {
    Seen seen;
    for (uint32_t i = 0; i < c.methodCount; ++i) {
        seen[c.methods[i].declaration] = c.methods[i].setterFunction ? "method, assignable" : "method";
    }
    for (uint32_t i = 0; i < c.propertyCount; ++i) {
        const REALproperty &p = c.properties[i];
        // The key is put together from name and type, giving text such as "Count as Integer" that
        // the reference row has to match letter for letter.
        seen[std::string(p.name) + " as " + p.type] = p.setter ? "property, assignable" : "property, read-only";
    }
    for (uint32_t i = 0; i < c.constantCount; ++i) seen[c.constants[i].declaration] = "constant";
    return seen;
}

Seen SeenOf(const REALinterfaceDefinition &d) {
    Seen seen;
    for (uint32_t i = 0; i < d.methodCount; ++i) seen[d.methods[i].declaration] = "method";
    return seen;
}

struct Registered {
    std::string module;
    Seen seen;
    std::vector<std::string> implements;  // classes only
    bool isClass = false;
};

// Loads the build's modules into a host of the given version and copies out what they registered.
// The host ends with this function, so the result holds strings instead of pointers to its
// records. A failed load is recorded as a test failure but does not stop the walk.
std::map<std::string, Registered> Walk(double version) {
    Host host(version);
    for (const std::string &name : Host::BuildModuleNames()) {
        std::string error;
        EXPECT_TRUE(host.loadModule(name, &error)) << error;
    }
    std::map<std::string, Registered> out;
    for (const auto &m : host.modules()) {
        for (const REALinterfaceDefinition *d : m.interfaces) out[d->name] = {m.name, SeenOf(*d), {}, false};
        for (const REALclassDefinition *c : m.classes) {
            Registered r{m.name, SeenOf(*c), {}, true};
            const std::string list = c->interfaces ? c->interfaces : "";
            // Splits at commas without trimming. In "IArray,IIterator" the first comma is at 6;
            // the second search finds none, so the length, 16, closes the last name and start
            // becomes 17, which ends the loop. A null interfaces pointer became "" above and gives
            // no rounds.
            for (size_t start = 0; start < list.size();) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                r.implements.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
            out[c->name] = r;
        }
    }
    return out;
}

class ReferenceTest : public HostTest {
protected:
    void SetUp() override { sections_ = ReadReference(parseProblems_); }
    std::map<std::string, Section> sections_;
    std::vector<std::string> parseProblems_;
};

TEST_F(ReferenceTest, PagesParse) {
    EXPECT_TRUE(parseProblems_.empty()) << ::testing::PrintToString(parseProblems_);
    for (const auto &[name, section] : sections_) {
        EXPECT_TRUE(section.duplicates.empty()) << name << ": " << ::testing::PrintToString(section.duplicates);
        for (const auto &[declaration, row] : section.rows) {
            EXPECT_TRUE(row.from == "5.5" || row.from == "2010.04")
                << name << ": `" << declaration << "` from " << row.from;
        }
    }
}

// Each host version sees exactly the rows that the reference says it does, with their kinds.
TEST_F(ReferenceTest, EveryVersionSeesExactlyTheDeclarationsListed) {
    struct Case {
        double version;
        bool registers;
        bool extended;
    };
    // extended does not simply grow with the version: kVersion9999 and kVersion10001 do not see
    // the 2010.04 rows while kVersion100 does, so the flag is written out for each host instead of
    // being computed.
    const Case cases[] = {
        {kVersionTooOld, false, false}, {kVersionOldest, true, false}, {kVersionJustBeforeExtended, true, false},
        {kVersionExtended, true, true}, {kVersion9999, true, false},   {kVersion100, true, true},
        {kVersion10001, true, false},   {kVersionCurrent, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("host version " + std::to_string(c.version));
        const std::map<std::string, Registered> registered = Walk(c.version);
        if (!c.registers) {
            // Below the gate only the macOS tokenizer list registers (its page says so).
            std::vector<std::string> names;
            for (const auto &entry : registered) names.push_back(entry.first);
            EXPECT_EQ(names, ModulesAreMacOSBundles() ? std::vector<std::string>{"StringTokenizerList"}
                                                      : std::vector<std::string>{});
            continue;
        }
        for (const auto &[name, section] : sections_) {
            if (registered.count(name) == 0)
                ADD_FAILURE() << "the reference has a section " << name << " that no module registers";
        }
        for (const auto &[name, reg] : registered) {
            auto it = sections_.find(name);
            if (it == sections_.end()) {
                ADD_FAILURE() << name << " (" << reg.module << ") has no section in the reference";
                continue;
            }
            const Section &section = it->second;
            EXPECT_EQ(section.page, reg.module) << name << " is documented on the wrong page";
            if (reg.isClass) {
                EXPECT_TRUE(section.hasImplements) << name << " lacks its Implements: line";
                // Vector equality makes the order count: the "Implements:" line has to list the
                // interfaces in the order of the class record.
                EXPECT_EQ(section.implements, reg.implements) << name;
            }
            for (const auto &[declaration, kind] : reg.seen) {
                auto row = section.rows.find(declaration);
                if (row == section.rows.end()) {
                    ADD_FAILURE() << name << ": `" << declaration << "` is registered but not in the reference";
                    continue;
                }
                EXPECT_EQ(row->second.kind, kind) << name << ": `" << declaration << "`";
                // A host without the extended records can prove the version of a row: whatever it
                // sees must be marked 5.5. The loop below covers the other direction, where a 5.5
                // row has to be seen on this host, while a 2010.04 row is demanded on extended
                // hosts alone.
                if (!c.extended) {
                    EXPECT_EQ(row->second.from, "5.5") << name << ": `" << declaration << "` is seen by this host";
                }
            }
            for (const auto &[declaration, row] : section.rows) {
                const bool listedHere = row.from == "5.5" || c.extended;
                if (listedHere && reg.seen.count(declaration) == 0) {
                    ADD_FAILURE() << name << ": `" << declaration << "` (from " << row.from
                                  << ") is in the reference but this host does not see it";
                }
            }
        }
    }
}

}  // namespace
}  // namespace qntest
