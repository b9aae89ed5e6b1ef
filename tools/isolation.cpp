// isolation.cpp - POSIX (fork, poll, waitpid) and Windows (CreateProcess, a pipe, polling)
// forms of the child process that inspects modules.
#include "tools/isolation.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qnhost {

namespace {

#if defined(_WIN32)
// Runs work in a child process and lets the parent read its report line by line, with a time
// limit, and learn how the child ended. start() makes a pipe and gives the child the write end;
// the child sends lines through ChildReport, and the parent collects bytes in pending_ until
// readLine() can cut off a whole line. kill() and wait() both collect the ended process and set
// ended_, after which readLine() hands out only lines already in pending_. Read the report to its
// end before calling wait(), because a child blocked on a full pipe does not exit.
int WriteSome(int fd, const char *p, size_t n) { return _write(fd, p, static_cast<unsigned>(n)); }
#else
ssize_t WriteSome(int fd, const char *p, size_t n) { return ::write(fd, p, n); }
#endif

}  // namespace

void ChildReport::line(const std::string &text) {
    std::string out = text + "\n";
    const char *p = out.data();
    size_t left = out.size();
    // A write may take only part of the bytes, so the loop goes on from where it stopped until the
    // line is out.
    while (left > 0) {
        auto n = WriteSome(fd_, p, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // the parent is gone; nobody reads the rest
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

#if defined(_WIN32)
namespace {

// A crash in the child ends it at once with the exception's code: no error box and no
// debugger (wine starts one), which would hold the process, and its module files, open.
LONG WINAPI EndAtOnce(EXCEPTION_POINTERS *e) {
    // The exception code becomes the exit code, which wait() in the parent turns into its
    // "exception 0x..." text.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(e->ExceptionRecord->ExceptionCode));
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

ChildReport TakeReportChannel() {
    // Text already buffered goes out while descriptor 1 is still the old one; after the _dup2
    // below it would land in standard error.
    std::fflush(stdout);
#if defined(_WIN32)
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndAtOnce);
    int fd = _dup(1);
    // Text mode would write each newline as two characters, and the parent would find a carriage
    // return at the end of every line.
    _setmode(fd, _O_BINARY);
    _dup2(2, 1);
    // _dup2 serves code that prints through the C runtime; this serves code that asks Windows for
    // the standard handle.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
#else
    int fd = dup(1);
    dup2(2, 1);
#endif
    return ChildReport(fd);
}

Child::~Child() {
    // The child is ended and collected first, while its process handle or id is still at hand.
    kill();
#if defined(_WIN32)
    if (pipe_ != nullptr) CloseHandle(pipe_);
    if (process_ != nullptr) CloseHandle(process_);
#else
    if (pipe_ >= 0) close(pipe_);
#endif
}

Child::Read Child::readLine(std::string *line, std::chrono::milliseconds limit) {
    // The limit covers the whole line: pieces that arrive without a newline do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Looked for before ended_ is tested, so lines that arrived together with the end are
        // still handed out. A last piece without a newline is never returned.
        size_t eol = pending_.find('\n');
        if (eol != std::string::npos) {
            line->assign(pending_, 0, eol);
            pending_.erase(0, eol + 1);
            return Read::Line;
        }
        if (ended_) return Read::End;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Read::TimedOut;
        char buf[4096];
#if defined(_WIN32)
        DWORD available = 0;
        if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) {
            ended_ = true;  // the child closed its end
            continue;
        }
        if (available == 0) {
            // Waits by short naps of at most 5 ms, or less when the deadline is nearer.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left.count(), 5)));
            continue;
        }
        DWORD got = 0;
        // Asks for no more than PeekNamedPipe reported, so the read does not block past the
        // deadline.
        if (!ReadFile(pipe_, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr) || got == 0) {
            ended_ = true;
            continue;
        }
        pending_.append(buf, got);
#else
        pollfd p{pipe_, POLLIN, 0};
        // poll takes an int, so a very long limit is cut to INT_MAX and the loop waits again for
        // the rest.
        int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the deadline is checked above
        ssize_t got = ::read(pipe_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // Zero means that no write end is open any more. A closed pipe also wakes poll, so the end
        // is noticed at once and not at the deadline.
        if (got <= 0) {
            ended_ = true;
            continue;
        }
        pending_.append(buf, static_cast<size_t>(got));
#endif
    }
}

#if defined(_WIN32)

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string QuoteArg(const std::string &arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there they are doubled and one more escapes
        // the quote, so two become five. Before any other character they stay as they are.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so backslashes at the end are doubled; a folder name ending in
    // one would otherwise escape that quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

bool Child::start(const std::function<int(ChildReport &)> &, const std::vector<std::string> &windowsArgs,
                  const std::string &tempDir, std::string *error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        *error = "cannot make a pipe (code " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Both ends were made inheritable, but the child needs only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine;
    for (const std::string &a : windowsArgs) commandLine += (commandLine.empty() ? "" : " ") + QuoteArg(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // The child inherits the environment: its temporary files go to `tempDir`.
    char oldTmp[MAX_PATH + 1] = "", oldTemp[MAX_PATH + 1] = "";
    DWORD hadTmp = GetEnvironmentVariableA("TMP", oldTmp, sizeof oldTmp);
    DWORD hadTemp = GetEnvironmentVariableA("TEMP", oldTemp, sizeof oldTemp);
    // Changes this whole process until the values are put back after the start, because the child
    // takes a copy of the environment when it is created.
    SetEnvironmentVariableA("TMP", tempDir.c_str());
    SetEnvironmentVariableA("TEMP", tempDir.c_str());
    // A starved system can refuse a process with ERROR_INTERNAL_ERROR and start it a moment
    // later (seen under wine on a loaded machine): that one code gets two more tries.
    BOOL started = FALSE;
    DWORD code = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        started = CreateProcessA(windowsArgs[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &info);
        // Read at once, before a later call can replace the error code.
        code = GetLastError();
        if (started || code != ERROR_INTERNAL_ERROR) break;
    }
    SetEnvironmentVariableA("TMP", hadTmp != 0 && hadTmp <= MAX_PATH ? oldTmp : nullptr);
    SetEnvironmentVariableA("TEMP", hadTemp != 0 && hadTemp <= MAX_PATH ? oldTemp : nullptr);
    // The parent's copy must go, or the pipe would stay open after the child ends and readLine()
    // would only ever time out.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        *error = "cannot start '" + windowsArgs[0] + "' (code " + std::to_string(code) + ")";
        return false;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pipe_ = readEnd;
    return true;
}

void Child::kill() {
    // After a wait there is nothing left to end; the handle itself stays open until the
    // destructor.
    if (process_ == nullptr || waited_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    waited_ = ended_ = true;
}

std::string Child::wait() {
    if (process_ == nullptr) return "not started";
    WaitForSingleObject(process_, INFINITE);
    waited_ = ended_ = true;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    if (code == 0) return "";
    char buf[48];
    // Codes of the form 0xC0000005 are exceptions (access violation, stack overflow, ...).
    if ((code & 0xF0000000u) == 0xC0000000u) {
        std::snprintf(buf, sizeof buf, "exception 0x%08lX", static_cast<unsigned long>(code));
    } else {
        std::snprintf(buf, sizeof buf, "exit status %lu", static_cast<unsigned long>(code));
    }
    return buf;
}

std::string ThisProgram(const char *argv0) {
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result as large as the buffer means the path was cut short, so argv0 is used instead.
    if (n == 0 || n >= sizeof path) return argv0 != nullptr ? argv0 : "";
    return std::string(path, n);
}

#else

namespace {

// The text carries its own comma so that wait() can append it directly; an unlisted signal gives
// just its number.
const char *SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return ", SIGSEGV";
        case SIGBUS:
            return ", SIGBUS";
        case SIGABRT:
            return ", SIGABRT";
        case SIGILL:
            return ", SIGILL";
        case SIGFPE:
            return ", SIGFPE";
        case SIGTRAP:
            return ", SIGTRAP";
        case SIGSYS:
            return ", SIGSYS";
        case SIGKILL:
            return ", SIGKILL";
        default:
            return "";
    }
}

}  // namespace

bool Child::start(const std::function<int(ChildReport &)> &work, const std::vector<std::string> &,
                  const std::string &tempDir, std::string *error) {
    int ends[2];
    if (pipe(ends) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    std::fflush(nullptr);  // buffered output would otherwise be written twice
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start a process: ") + std::strerror(errno);
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (pid == 0) {
        // With its own read end open, the child could block on a full pipe after the parent has
        // gone, since the pipe would still have a reader.
        close(ends[0]);
        dup2(2, 1);
        setenv("TMPDIR", tempDir.c_str(), 1);
        ChildReport report(ends[1]);
        // Only the low eight bits of the status reach the parent, so 256 would look like success.
        int status = work(report);
        // No destructors or exit handlers: the loaded modules' own would run, and the parent
        // removes what the child leaves behind.
        _exit(status);
    }
    // While the parent held a write end, read() would never return zero and the child's end would
    // go unnoticed.
    close(ends[1]);
    pid_ = pid;
    pipe_ = ends[0];
    return true;
}

void Child::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // A signal can interrupt the wait; without another try the ended child would stay behind
    // uncollected.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    ended_ = true;
}

std::string Child::wait() {
    if (pid_ <= 0) return "not started";
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once the child is collected the system may reuse its number, so pid_ is cleared to keep a
    // later kill() from hitting another process.
    pid_ = -1;
    ended_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        return "signal " + std::to_string(sig) + SignalName(sig);
    }
    return "status " + std::to_string(status);
}

std::string ThisProgram(const char *argv0) { return argv0 != nullptr ? argv0 : ""; }

#endif

}  // namespace qnhost
