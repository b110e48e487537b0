#pragma once
// Drives the real voconverter binary for end-to-end tests: a temporary tree of its own, the
// program started in a current folder of the test's choice with stdout and stderr captured to
// files, waits that poll for a text with a bounded time, and a stop by signal.

#include <sys/types.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/TempDir.h"

namespace e2e {

namespace fs = std::filesystem;

/// Longest wait of every polling helper unless a test asks for another; generous, because a
/// sanitizer build starts slowly. A passing test never waits this long.
inline constexpr std::chrono::milliseconds kDefaultTimeout{120000};

/// The start of the line that says the first pass is over and the watch has begun.
inline constexpr const char* kMonitoring = "INFO: beginning to monitor [";

// The temporary tree and whole-file read every area's tests share, under the names these tests use.
using testutil::ReadFile;
using testutil::TempDir;

/// Polls condition every few milliseconds until it holds or timeout passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDefaultTimeout);

/// True when a wait status says the process exited with code.
bool ExitedWith(int status, int code);
/// True when a wait status says the process was ended by signal.
bool KilledBy(int status, int signal);

/// True when both files' last-write times agree to the 100 ns that file times keep.
bool SameLastWrite(const fs::path& a, const fs::path& b);

/// True when a file named `name` lies anywhere below folder.
bool FoundBelow(const fs::path& folder, const std::string& name);

/// Sets an environment variable for the programs started while it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
};

/// The path of the voconverter binary under test.
std::string ConverterExecutable();

/// True when programs started here can be kept from reading past file permissions: always for a
/// user other than root; for root only with the capability to shrink a bounding set.
bool PermissionsCanBeEnforced();

/// One run of the converter (or of any program given to Start).
class ConverterProcess {
public:
    ConverterProcess() = default;
    /// A process still running is killed (SIGKILL) and reaped.
    ~ConverterProcess();
    ConverterProcess(const ConverterProcess&) = delete;
    ConverterProcess& operator=(const ConverterProcess&) = delete;

    /// Starts the program with args in currentFolder, stdin from /dev/null; stdout and stderr go
    /// to "stdout.txt" and "stderr.txt" in outputFolder (currentFolder when empty). The program is
    /// ConverterExecutable() unless given. False when it cannot be started.
    bool Start(const std::vector<std::string>& args, const fs::path& currentFolder, const fs::path& outputFolder = {},
               const std::string& program = {});

    /// With true, the programs started next cannot read past file permissions even when run as
    /// root: the read-override capabilities are taken from their bounding set before the start,
    /// as `capsh --drop=cap_dac_override,cap_dac_read_search` does.
    void SetPermissionsEnforced(bool enforced) { m_PermissionsEnforced = enforced; }

    pid_t Pid() const { return m_Pid; }
    /// True while the process has not ended (reaps it when it has).
    bool IsRunning();
    /// Waits for the end; the wait status, or nothing when it is still running after timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);
    /// Sends signal (SIGTERM unless given) and waits for the end; nothing on timeout (the process
    /// is then killed).
    std::optional<int> Stop(int signal = SIGTERM, std::chrono::milliseconds timeout = kDefaultTimeout);

    /// Polls until the text appears in stdout / stderr / the log file "VoConverterLog.txt" of the
    /// current folder. Gives up early when the process has ended without writing it.
    bool WaitForStdout(std::string_view text, std::chrono::milliseconds timeout = kDefaultTimeout);
    bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout = kDefaultTimeout);
    bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = kDefaultTimeout);
    /// Polls until the text appears in any file; gives up early as above.
    bool WaitForFileText(const fs::path& file, std::string_view text,
                         std::chrono::milliseconds timeout = kDefaultTimeout);

    std::string Stdout() const { return ReadFile(m_StdoutPath); }
    std::string Stderr() const { return ReadFile(m_StderrPath); }
    std::string Log() const { return ReadFile(LogPath()); }
    fs::path LogPath() const { return m_CurrentFolder / "VoConverterLog.txt"; }
    const fs::path& CurrentFolder() const { return m_CurrentFolder; }
    /// Wait status of the ended process (valid once IsRunning returned false).
    int Status() const { return m_Status; }

private:
    pid_t m_Pid = -1;
    bool m_PermissionsEnforced = false;
    bool m_Reaped = false;
    int m_Status = 0;
    fs::path m_CurrentFolder, m_StdoutPath, m_StderrPath;
};

/// Waits until a pass has ended after the last change event the run reported.
bool WaitForPassAfterLastEvent(ConverterProcess& run);

/// Expects the run's standard error to hold no sanitizer report.
void ExpectNoSanitizerReport(const ConverterProcess& run);

}  // namespace e2e
