/*
 * Runs a script through /bin/sh with its path and every argument passed through ResolvePath, waits
 * for it and turns its end into a shell-style status, and counts the processors this process may
 * run on.
 */
#include "platform/Process.h"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/Errors.h"
#include "platform/Path.h"

extern char** environ;

namespace plat {

namespace {
constexpr const char* kShell = "/bin/sh";
}

int RunShellScript(std::string_view scriptPath, const std::vector<std::string>& pathArguments) {
    std::vector<std::string> argv;
    argv.reserve(pathArguments.size() + 2);
    argv.emplace_back("sh");
    std::string script = ResolvePath(scriptPath).str();
    // A relative name starting with '-' would be read by the shell as an option.
    if (!script.empty() && script[0] == '-') {
        script.insert(0, "./");
    }
    argv.push_back(std::move(script));
    for (const std::string& arg : pathArguments) {
        argv.push_back(ResolvePath(arg).str());
    }
    // These pointers point into argv's strings, so argv must stay alive until the spawn returns;
    // the trailing null ends the list.
    std::vector<char*> argvPtrs;
    argvPtrs.reserve(argv.size() + 1);
    for (std::string& arg : argv) {
        argvPtrs.push_back(arg.data());
    }
    argvPtrs.push_back(nullptr);

    // Flushes the parent's buffered output so it appears before anything the script prints.
    std::fflush(nullptr);
    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, kShell, nullptr, nullptr, argvPtrs.data(), environ);
    if (spawnError != 0) {
        SetLastErrorFromErrno(spawnError);
        return kProcessStartFailed;
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure is reported.
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            break;
        }
        if (errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return kProcessStartFailed;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // Matches shells: death by signal 9 gives 137.
        return 128 + WTERMSIG(status);
    }
    return kProcessStartFailed;
}

unsigned UsableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    // Used when the affinity query fails; hardware_concurrency may report 0, so the result is at
    // least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace plat
