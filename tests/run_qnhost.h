// run_qnhost.h - starts qnhost as a user would (through the same emulator as the tests run
// under) with its output captured, and a private temporary folder it must leave empty.
#ifndef QN_TESTS_RUN_QNHOST_H
#define QN_TESTS_RUN_QNHOST_H

#include <cstdio>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <process.h>
#define popen _popen
#define pclose _pclose
#define getpid _getpid
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef QN_RUN_PREFIX
#define QN_RUN_PREFIX ""
#endif

namespace qntest {

struct QnhostRun {
    bool exited = false;  // ended by returning from main, not by a signal
    int status = -1;
    std::string output;  // stdout and stderr
};

inline std::string ShellQuoted(const std::string &path) {
#if defined(_WIN32)
    return "\"" + path + "\"";
#else
    return "'" + path + "'";
#endif
}

// Runs `qnhost args` with TMPDIR (TMP on Windows) set to `tempDir` when it is not empty.
inline QnhostRun RunQnhost(const std::string &args, const std::string &tempDir = "") {
    std::string command = QN_RUN_PREFIX + ShellQuoted(QN_QNHOST_PATH) + " " + args + " 2>&1";
#if defined(_WIN32)
    if (!tempDir.empty()) command = "set \"TMP=" + tempDir + "\" && set \"TEMP=" + tempDir + "\" && " + command;
    command = "\"" + command + "\"";  // cmd strips the outer pair and keeps the inner quotes
#else
    if (!tempDir.empty()) command = "TMPDIR=" + ShellQuoted(tempDir) + " " + command;
#endif
    QnhostRun run;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
    int status = pclose(pipe);
#if defined(_WIN32)
    run.exited = true;
    run.status = status;
#else
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

// This process's own folder under the temporary folder, removed when the program ends: two
// test runs at once (two checkouts, CI beside a soak) must not share or delete each other's files.
inline const std::filesystem::path &ProcessTempDir() {
    struct Root {
        std::filesystem::path path =
            std::filesystem::path(::testing::TempDir()) / ("qn-tests-" + std::to_string(getpid()));
        ~Root() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Root root;
    return root.path;
}

// A fresh empty folder under this process's temporary folder.
inline std::string FreshDir(const std::string &name) {
    std::filesystem::path dir = ProcessTempDir() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

inline bool IsEmptyDir(const std::string &dir) { return std::filesystem::is_empty(dir); }

}  // namespace qntest

#endif  // QN_TESTS_RUN_QNHOST_H
