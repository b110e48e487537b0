/*
 * Starts a program as a child process with stdin from /dev/null and stdout and stderr sent to
 * files, then tracks it by pid with non-blocking waitpid polls, so every wait is bounded by
 * WaitUntil. Start uses posix_spawn, or its own fork and execve when the read-override
 * capabilities must first be dropped from the bounding set. On the normal path, IsRunning reaps
 * the child and stores m_Status and m_Reaped, and WaitForExit, Stop and the text waits all go
 * through it. The destructor and Stop's timeout path kill with SIGKILL and reap with a blocking
 * waitpid.
 */
#include "e2e/support/ConverterProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

// Children get this process's environment, so variables set by a live ScopedEnvironment reach
// them.
extern char** environ;

namespace e2e {

namespace {
// With the default 120000 ms timeout, a wait makes at most about 12000 checks.
constexpr std::chrono::milliseconds kPollInterval{10};
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        // After the deadline the condition is checked once more, so a condition that became true
        // during the last sleep still counts; with a zero timeout it is called twice.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool KilledBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

bool SameLastWrite(const fs::path& a, const fs::path& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Either stat failing gives false. Seconds must match exactly, and nanoseconds are compared in
    // 100 ns units: 234567890 and 234567899 both give 2345678 and match.
    return sa.st_mtim.tv_sec == sb.st_mtim.tv_sec && sa.st_mtim.tv_nsec / 100 == sb.st_mtim.tv_nsec / 100;
}

bool WaitForPassAfterLastEvent(ConverterProcess& run) {
    return WaitUntil([&] {
        const std::string out = run.Stdout();
        // rfind takes the last of each, so a pass that ended before the most recent EVENT does not
        // count: with "EVENT a, Processed: 1, EVENT b" the wait goes on until another "Processed:
        // " follows.
        const size_t event = out.rfind("EVENT");
        const size_t pass = out.rfind("Processed: ");
        return event != std::string::npos && pass != std::string::npos && pass > event;
    });
}

void ExpectNoSanitizerReport(const ConverterProcess& run) {
    const std::string err = run.Stderr();
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
}

bool FoundBelow(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    // The error_code overloads end the walk on a missing folder or a failed step instead of
    // throwing, so such a walk reports false.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() == name) return true;
    }
    return false;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : m_name(name) {
    // The 1 replaces any existing value; the destructor unsets the variable and does not restore
    // an earlier value.
    setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() { unsetenv(m_name); }

// Empty when the build defines no VO_CONVERTER_EXE, and Start then refuses to run.
std::string ConverterExecutable() {
#ifdef VO_CONVERTER_EXE
    return VO_CONVERTER_EXE;
#else
    return {};
#endif
}

bool PermissionsCanBeEnforced() {
    if (geteuid() != 0) return true;
    // The effective set of this process, from its status: CAP_SETPCAP shrinks a bounding set.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            // The text after "CapEff:" is read as one hexadecimal mask, and bit CAP_SETPCAP (8)
            // decides: 0x100 gives true, 0x0 gives false.
            const unsigned long long effective = std::stoull(line.substr(7), nullptr, 16);
            return (effective >> CAP_SETPCAP) & 1u;
        }
    }
    // No CapEff line, or an unreadable status file, counts as not enforceable.
    return false;
}

namespace {

// Starts exe in a child that first gives up reading past permissions: for root the permitted set
// after exec is the bounding set, which is shrunk here. Only async-signal-safe calls after fork.
pid_t StartWithoutReadOverride(const std::string& exe, char* const* argv, const fs::path& currentFolder,
                               const fs::path& stdoutPath, const fs::path& stderrPath) {
    // The parent returns the child's pid, or -1 when fork fails; everything below runs only in the
    // child.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failure to set up the streams or the folder exits with 127, the same code as a failed
    // execve, so the parent sees it only in the wait status.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(currentFolder.c_str()) != 0) {
        _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals would stay ignored across execve, so these three are set back to default, as
    // the spawn path does, and a SIGTERM from Stop can end the program.
    for (int sig : {SIGTERM, SIGINT, SIGPIPE}) ::signal(sig, SIG_DFL);
    if (geteuid() == 0 &&
        (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
         prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
        // Exit code 126 tells a refused capability drop apart from the 127 of a failed start.
        _exit(126);
    }
    execve(exe.c_str(), argv, environ);
    _exit(127);
}

}  // namespace

ConverterProcess::~ConverterProcess() {
    // A process that was never started (pid -1) or was already reaped is left alone.
    if (m_Pid > 0 && !m_Reaped) {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, &m_Status, 0);
    }
}

bool ConverterProcess::Start(const std::vector<std::string>& args, const fs::path& currentFolder,
                             const fs::path& outputFolder, const std::string& program) {
    const std::string exe = program.empty() ? ConverterExecutable() : program;
    // m_Pid is never reset, so each object starts at most one program and a second Start returns
    // false.
    if (exe.empty() || m_Pid > 0) return false;
    m_CurrentFolder = currentFolder;
    const fs::path out = outputFolder.empty() ? currentFolder : outputFolder;
    m_StdoutPath = out / "stdout.txt";
    m_StderrPath = out / "stderr.txt";

    std::vector<std::string> argvText;
    argvText.push_back(exe);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argvText's strings, which stay alive until Start returns, after the child
    // has its own copy.
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The flag is read here, so SetPermissionsEnforced must come before Start.
    if (m_PermissionsEnforced) {
        const pid_t pid = StartWithoutReadOverride(exe, argv.data(), currentFolder, m_StdoutPath, m_StderrPath);
        if (pid < 0) return false;
        m_Pid = pid;
        m_Reaped = false;
        return true;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in the order they were added: first the change of folder,
    // then stdin, stdout and stderr.
    posix_spawn_file_actions_addchdir_np(&actions, currentFolder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, m_StderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // The child starts with default signal handling and nothing blocked, whatever the runner has.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // rc is an error number; on failure the pid is not kept, so the object stays unstarted.
    if (rc != 0) return false;
    m_Pid = pid;
    m_Reaped = false;
    return true;
}

bool ConverterProcess::IsRunning() {
    if (m_Pid <= 0 || m_Reaped) return false;
    const pid_t done = waitpid(m_Pid, &m_Status, WNOHANG);
    // waitpid returns the pid only once the child has ended; from then on the status is kept and
    // later calls return false without waiting.
    if (done == m_Pid) m_Reaped = true;
    return !m_Reaped;
}

std::optional<int> ConverterProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (m_Pid <= 0) return std::nullopt;
    // Once the child is reaped, m_Status no longer changes, so repeated calls return the same
    // status.
    if (!WaitUntil([this] { return !IsRunning(); }, timeout)) return std::nullopt;
    return m_Status;
}

std::optional<int> ConverterProcess::Stop(int signal, std::chrono::milliseconds timeout) {
    if (m_Pid <= 0) return std::nullopt;
    // The signal is sent only to a process not yet reaped.
    if (IsRunning()) kill(m_Pid, signal);
    const std::optional<int> status = WaitForExit(timeout);
    // On timeout the process is still killed and reaped, but nullopt is returned; the test sees
    // the timeout, and m_Status holds the SIGKILL status.
    if (!status) {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, &m_Status, 0);
        m_Reaped = true;
    }
    return status;
}

bool ConverterProcess::WaitForFileText(const fs::path& file, std::string_view text, std::chrono::milliseconds timeout) {
    auto found = [&] { return ReadFile(file).find(text) != std::string::npos; };
    // The result is not needed: the wait ends early once the process has ended, and the check
    // below decides.
    WaitUntil([&] { return found() || !IsRunning(); }, timeout);
    // After the end the file is complete: one last look decides.
    return found();
}

bool ConverterProcess::WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) {
    return WaitForFileText(m_StdoutPath, text, timeout);
}

bool ConverterProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) {
    return WaitForFileText(m_StderrPath, text, timeout);
}

bool ConverterProcess::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) {
    // The log is looked for in the current folder given to Start.
    return WaitForFileText(LogPath(), text, timeout);
}

}  // namespace e2e
