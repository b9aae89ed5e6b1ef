// qnhost inspect loads modules in a child process: a module that crashes, aborts or hangs
// while loading is reported in one line and the others are still inspected.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "host/host.h"
#include "host/platform.h"
#include "run_qnhost.h"

namespace {

using qntest::RunQnhost;
using qntest::ShellQuoted;
using ::testing::HasSubstr;

// Runs the qnhost program on mixtures of good and misbehaving modules and checks its exit status
// and its text output. Module and ShellQuoted build the command line, RunQnhost runs it and
// captures the output, and LinesWith picks out the lines about one file. Tests that pass a fresh
// temporary directory also check that it is empty afterwards, even when a module crashed or hung.
std::string Module(const std::string &name) {
    return ShellQuoted(qnhost::Host::BuildModuleDir() + "/" + qnhost::Host::ModuleFileName(name));
}

// The lines of `output` that contain `text`.
std::vector<std::string> LinesWith(const std::string &output, const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        // A last line without a newline runs to the end of the output; the step past `end` below
        // then takes `at` beyond the size and ends the loop.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        if (line.find(text) != std::string::npos) out.push_back(line);
        at = end + 1;
    }
    return out;
}

TEST(QnhostIsolation, AModuleThatTakesItsProcessDownIsReportedAndTheOthersInspected) {
    struct Case {
        const char *file, *report, *when;
    };
    // The phase expected in the report when the module's own code brings the child process down.
    const char *const during = "while loading or registering";
    const Case cases[] = {
        {QN_MISBEHAVE_DIR "/CrashingEntry", "crashed (", during},
        {QN_MISBEHAVE_DIR "/AbortingEntry", "crashed (", during},
#if defined(_WIN32)
        // Windows' loader catches a crash in a DLL's start-up code and fails the load.
        {QN_MISBEHAVE_DIR "/CrashingStartUp", "is not a loadable module", ""},
#else
        {QN_MISBEHAVE_DIR "/CrashingStartUp", "crashed (", during},
#endif
        {QN_MISBEHAVE_DIR "/HangingEntry", "did not finish within 2 s", during},
    };
    for (const Case &c : cases) {
        const std::string file = c.file + std::string(qnhost::ModuleExtension());
        SCOPED_TRACE(file);
        // Each case gets its own directory, so the emptiness check at the end speaks for this run
        // alone.
        const std::string temp = qntest::FreshDir("isolation-temp");
        // The misbehaving module between the interfaces and a class module that needs them.
        qntest::QnhostRun run = RunQnhost("inspect --time-limit 2 " + Module("QnInterfaces") + " " + ShellQuoted(file) +
                                              " " + Module("QnObjectArray"),
                                          temp);
        // qnhost itself must exit normally: the crash has to stay in the child, and the parent
        // answers 1 because a problem was found.
        EXPECT_TRUE(run.exited && run.status == 1) << run.output;
        std::vector<std::string> reports = LinesWith(run.output, "qnhost: '" + file + "'");
        // Exactly one line may name the file in this form. The assertion stops the test here
        // because reports[0] is read next.
        ASSERT_EQ(reports.size(), 1u) << run.output;
        EXPECT_THAT(reports[0], HasSubstr(c.report));
        EXPECT_THAT(reports[0], HasSubstr(c.when));
        // The others were inspected together: the class module satisfies the interfaces.
        EXPECT_THAT(run.output, HasSubstr("implements IArray: yes"));
        // Three files were given: two were inspected and one failed. The leading newline ties the
        // summary to the start of a line, so "12 module(s)" could not match.
        EXPECT_THAT(run.output, HasSubstr("\n2 module(s), 1 problem(s)\n  FAILED: '" + file + "'"));
        EXPECT_TRUE(qntest::IsEmptyDir(temp)) << "a temporary copy was left behind";
    }
}

TEST(QnhostIsolation, SignalsAreNamed) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows ends a process with an exception code, not a signal";
#else
    // SIGABRT has a fixed number and name here, so the full text can be compared, where the test
    // above checks only the "crashed (" part.
    qntest::QnhostRun run = RunQnhost(std::string("inspect ") + ShellQuoted(QN_MISBEHAVE_DIR "/AbortingEntry.so"));
    EXPECT_THAT(run.output, HasSubstr("crashed (signal 6, SIGABRT) while loading or registering"));
#endif
}

TEST(QnhostIsolation, EveryModuleMisbehavingLeavesAnEmptyReport) {
    const std::string temp = qntest::FreshDir("isolation-all");
    // One module crashes and the other hangs until the one-second limit, so both kinds of failure
    // are counted with no good module beside them.
    qntest::QnhostRun run =
        RunQnhost("inspect --time-limit 1 " +
                      ShellQuoted(QN_MISBEHAVE_DIR "/CrashingEntry" + std::string(qnhost::ModuleExtension())) + " " +
                      ShellQuoted(QN_MISBEHAVE_DIR "/HangingEntry" + std::string(qnhost::ModuleExtension())),
                  temp);
    EXPECT_TRUE(run.exited && run.status == 1) << run.output;
    // A summary is still printed when nothing could be inspected: 0 modules and both files as
    // problems.
    EXPECT_THAT(run.output, HasSubstr("\n0 module(s), 2 problem(s)\n"));
    EXPECT_TRUE(qntest::IsEmptyDir(temp));
}

TEST(QnhostIsolation, TimeLimitIsWholeSeconds) {
    // Zero, a negative number, a fraction, a word and an empty argument; the quotes in the last
    // one make the shell pass an argument instead of dropping it.
    for (const char *bad : {"0", "-1", "1.5", "x", "''"}) {
        SCOPED_TRACE(bad);
        qntest::QnhostRun run = RunQnhost(std::string("inspect --time-limit ") + bad + " QnInterfaces");
        // A refused command line gives 2, distinct from the 1 that reports a problem with a
        // module.
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.output, HasSubstr("is not a time limit"));
    }
}

}  // namespace
