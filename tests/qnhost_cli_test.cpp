// qnhost inspect, run as a user would run it.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "host/host.h"
#if defined(_WIN32)
// The Windows runtime has these two functions under names with an underscore; the mapping lets the
// code below use one spelling.
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The status is the exit code, or -1 if the command could not be started or did not exit normally.
struct Outcome {
    int status;
    std::string output;  // stdout and stderr
};

// A path as the platform's shell takes it.
std::string Quoted(const std::string &path) {
#if defined(_WIN32)
    return "\"" + path + "\"";
#else
    // Within single quotes a POSIX shell expands nothing, so spaces and dollar signs pass through.
    // The path itself must not hold a single quote.
    return "'" + path + "'";
#endif
}

#ifndef QN_RUN_PREFIX
// The build can define a command to put before qnhost. It is joined directly to the quoted path,
// so it has to end in a space of its own.
#define QN_RUN_PREFIX ""
#endif

// The arguments reach the shell as they are, so callers quote paths with Quoted. Standard error is
// merged into standard output, which lets the tests check messages and report in one string.
Outcome Qnhost(const std::string &args) {
    std::string command = QN_RUN_PREFIX + Quoted(QN_QNHOST_PATH) + " " + args + " 2>&1";
#if defined(_WIN32)
    command = "\"" + command + "\"";  // cmd strips the outer pair and keeps the inner quotes
#endif
    FILE *pipe = popen(command.c_str(), "r");
    Outcome run{-1, ""};
    if (pipe == nullptr) return run;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
    // Called after the output has been read to its end. Closing earlier could cut off a child that
    // is still writing.
    int status = pclose(pipe);
#if defined(_WIN32)
    run.status = status;
#else
    // The POSIX status packs the exit code together with signal information; on Linux exit code 1
    // arrives as 256, so it has to be unpacked before a test can compare it. On Windows the value
    // is the exit code already.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

TEST(QnhostCli, InspectsTheWholeSuite) {
    Outcome run = Qnhost("inspect");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("interface IArray             methods 11 (base 8)"));
    EXPECT_THAT(run.output, HasSubstr(" 0 problem(s)"));
    // The probe modules are built for the tests and must not turn up in an inspection that names
    // no module.
    EXPECT_THAT(run.output, Not(HasSubstr("QnProbe")));
}

TEST(QnhostCli, FollowsTheHostVersion) {
    Outcome old = Qnhost("inspect --host-version 5.5 --verbose");
    EXPECT_EQ(old.status, 0) << old.output;
    // At 5.5 IArray has just its 8 base methods, against 11 in the test above, which names no
    // version.
    EXPECT_THAT(old.output, HasSubstr("interface IArray             methods 8 (base 8)"));
    EXPECT_THAT(old.output, HasSubstr("      Count() as Integer\n"));
    Outcome tooOld = Qnhost("inspect --host-version 5.4");
    // A host too old for the modules is no error: nothing registers, nothing is checked and the
    // exit status stays 0.
    EXPECT_EQ(tooOld.status, 0) << tooOld.output;
    EXPECT_THAT(tooOld.output, HasSubstr("nothing registered"));
    EXPECT_THAT(tooOld.output, Not(HasSubstr("interface ")));
}

TEST(QnhostCli, TakesModulesByName) {
    Outcome run = Qnhost("inspect --host-version 5.5 QnInterfaces QnProbe");
    EXPECT_EQ(run.status, 1) << run.output;  // the probe's Pretender fails its checks on purpose
    EXPECT_THAT(run.output, HasSubstr("class Probe                  methods 15 (base 15)"));
    // Both modules count as loaded, although one of them has a problem.
    EXPECT_THAT(run.output, HasSubstr("2 module(s)"));
    EXPECT_THAT(run.output, HasSubstr("FAILED: QnProbe: class Pretender declares INoSuchInterface"));
}

TEST(QnhostCli, JsonCarriesTheSameFacts) {
    Outcome run = Qnhost("inspect --json --host-version 2010.04");
    EXPECT_EQ(run.status, 0) << run.output;
    // The same 11 and 8 that the text report shows for IArray, here at version 2010.04.
    EXPECT_THAT(run.output, HasSubstr("{\"name\":\"IArray\",\"methodCount\":11,\"baseMethodCount\":8}"));
    EXPECT_THAT(run.output, HasSubstr("\"problems\":[]}"));
}

TEST(QnhostCli, BadInputGivesOneLineAndNonZeroExit) {
    struct Case {
        std::string args, message;
    };
    // An option without its value is reported like an empty one, hence the '' in the third
    // message. The first message includes its line end, so nothing may follow "no such file".
    const Case cases[] = {
        {"inspect nosuchfile", "qnhost: cannot load 'nosuchfile': no such file\n"},
        {"inspect --host-version abc", "qnhost: 'abc' is not a host version"},
        {"inspect --host-version", "qnhost: '' is not a host version"},
        {"inspect " + Quoted(QN_NOT_A_PLUGIN_PATH), "no entry point REALPluginMain"},
        {"inspect " + Quoted(QN_TEXT_FILE_PATH), "is not a loadable module"},
        {"frobnicate", "qnhost: unknown command 'frobnicate'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Outcome run = Qnhost(c.args);
        EXPECT_NE(run.status, 0);
        EXPECT_THAT(run.output, HasSubstr(c.message));
    }
}

TEST(QnhostCli, DamagedModulesAreRefusedNotCrashedOn) {
    const std::string module = qnhost::Host::BuildModuleDir() + "/" + qnhost::Host::ModuleFileName("QnInterfaces");
    std::ifstream in(module, std::ios::binary);
    std::string head(20000, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The module must have at least 20000 bytes. With a shorter one the rest of `head` would stay
    // zero, and the test file would be a padded module instead of a cut one.
    ASSERT_EQ(in.gcount(), 20000);
    const std::string truncated = ::testing::TempDir() + qnhost::Host::ModuleFileName("qn_cli_truncated");
    std::ofstream(truncated, std::ios::binary | std::ios::trunc).write(head.data(), 20000);
    struct Case {
        std::string path, message;
    };
    // The cut file fails as a file. The other is a sound library in which REALPluginMain exists
    // but is an array, so finding the name must not be enough to call it.
    const Case cases[] = {
        {truncated, "is not a loadable module"},
        {QN_DATA_ENTRY_PATH, "REALPluginMain is not a function"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Outcome run = Qnhost("inspect " + Quoted(c.path));
        EXPECT_EQ(run.status, 1);  // a refusal, not a signal
        // One refusal line, and the report of what did load (nothing) after it.
        size_t at = run.output.find("qnhost: '" + c.path + "' ");
        ASSERT_NE(at, std::string::npos) << run.output;
        // Just the refusal line, so that the reason has to stand in it and not in the report after
        // it.
        std::string line = run.output.substr(at, run.output.find('\n', at) - at);
        EXPECT_THAT(line, HasSubstr(c.message));
        EXPECT_EQ(run.output.find("qnhost:", at + 1), std::string::npos) << run.output;
        EXPECT_THAT(run.output, HasSubstr("0 module(s)"));
    }
    std::remove(truncated.c_str());
}

TEST(QnhostCli, HostVersionIsAPlainDecimalNumber) {
    // Many of these are forms that strtod would accept, such as inf, 0x7e0, 1e3, 5. and .5. The
    // inner single quotes are for the shell: with them a POSIX shell passes on the leading or
    // trailing space, and '' as an empty argument.
    for (const char *bad : {"inf", "-inf", "0x7e0", "' 2024'", "'2024 '", "''", "1e3", "nan", "-5.5", "5.", ".5"}) {
        SCOPED_TRACE(bad);
        Outcome run = Qnhost(std::string("inspect --host-version ") + bad + " QnInterfaces");
        // A wrong option value ends with 2, while a module that is refused or fails its checks
        // ends with 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.output, HasSubstr("is not a host version"));
        // The first line break is also the last character, so the message is the whole output and
        // no report follows it.
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line";
    }
    // The version is shown as it was given, in text and in JSON.
    Outcome text = Qnhost("inspect --host-version 2024.1 QnInterfaces");
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_THAT(text.output, HasSubstr("host version 2024.1\n"));
    Outcome json = Qnhost("inspect --json --host-version 2010.03 QnInterfaces");
    EXPECT_EQ(json.status, 0) << json.output;
    // The version stands in the JSON as a bare number with its digits kept, so 2010.03 does not
    // become 2010.3.
    EXPECT_THAT(json.output, HasSubstr("{\"hostVersion\":2010.03,"));
    Outcome fallback = Qnhost("inspect --json QnInterfaces");
    // Without the option the host version is 2024.1.
    EXPECT_THAT(fallback.output, HasSubstr("{\"hostVersion\":2024.1,"));
}

}  // namespace
