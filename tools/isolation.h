// isolation.h - runs part of qnhost's work in a child process that reports over a pipe, so a
// module that crashes, aborts or never returns takes down only that child.
//
// On POSIX the child is a fork of this process and runs `work` directly; on Windows (where
// there is no fork) it is this program started again with `windowsArgs`, which must lead it
// to the same work. Either way the child's report is what it writes through ChildReport, its
// standard output is sent to standard error (a module that prints cannot corrupt the report),
// and its temporary files go to `tempDir`, which the caller removes afterwards whatever
// became of the child.
#ifndef QNHOST_ISOLATION_H
#define QNHOST_ISOLATION_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qnhost {

// The report channel as the child sees it: whole lines, written at once.
class ChildReport {
public:
    explicit ChildReport(int fd) : fd_(fd) {}
    void line(const std::string &text);

private:
    int fd_;
};

// In a child started by Windows' path: the report channel (standard output, before it is
// redirected to standard error). Call once, first thing.
ChildReport TakeReportChannel();

class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Starts the child. False (with `error`) when no child could be started.
    bool start(const std::function<int(ChildReport &)> &work, const std::vector<std::string> &windowsArgs,
               const std::string &tempDir, std::string *error);
    enum class Read { Line, End, TimedOut };
    // The next line of the report; End when the child closed it (it ended), TimedOut when
    // nothing came within `limit` (the child is then still running).
    Read readLine(std::string *line, std::chrono::milliseconds limit);
    // Ends the child at once and waits for it.
    void kill();
    // Waits for the child to end and says how it ended: "" for a normal exit with status 0,
    // otherwise "exit status 3", "signal 11, SIGSEGV" or "exception 0xC0000005".
    std::string wait();

private:
    std::string pending_;  // bytes read past the last whole line
    bool ended_ = false;   // the report channel is closed
#if defined(_WIN32)
    void *process_ = nullptr, *pipe_ = nullptr;
    bool waited_ = false;
#else
    int pid_ = -1, pipe_ = -1;
#endif
};

// The path of the running program, for starting it again.
std::string ThisProgram(const char *argv0);

}  // namespace qnhost

#endif  // QNHOST_ISOLATION_H
