#pragma once
// Whole-process runs for the benchmarks: the converter started as a new process and timed until
// its "Processed:" line (then stopped with SIGTERM), reference programs timed to their end, and
// the load of the machine to print beside every figure. The folders can be given as absolute
// paths or, as most users type them, relative to the folder that holds them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"

extern char** environ;

namespace benchrun {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

/// The machine's load averages as `uptime` prints them.
inline std::string Load() {
    double loads[3] = {};
    if (getloadavg(loads, 3) != 3) return "load unknown";
    char text[96];
    std::snprintf(text, sizeof text, "load average: %.2f, %.2f, %.2f", loads[0], loads[1], loads[2]);
    return text;
}

/// Spawns args in cwd with stdout going to `out` (a descriptor, or /dev/null when -1).
inline pid_t Spawn(std::vector<std::string> args, int out, const fs::path& cwd) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

/// Wall time of a program run to its end; `failed` (when given) is set when it did not end with
/// 0, else a failure ends the benchmark.
inline Clock::duration TimeToEnd(const std::vector<std::string>& args, const fs::path& cwd, bool* failed = nullptr) {
    const auto start = Clock::now();
    const pid_t pid = Spawn(args, -1, cwd);
    int status = 0;
    const bool ended = pid >= 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    if (failed != nullptr && ended) {
        *failed = WEXITSTATUS(status) != 0;
        return Clock::now() - start;
    }
    if (!ended || WEXITSTATUS(status) != 0) {
        for (const std::string& arg : args) std::cerr << arg << ' ';
        std::cerr << "failed\n";
        std::exit(1);
    }
    return Clock::now() - start;
}

/// The converter under test: VO_CONVERTER names another build to compare with. A path is made
/// absolute, as the converter is started in another folder.
inline std::string ConverterProgram() {
    const char* program = std::getenv("VO_CONVERTER");
    const std::string name = program != nullptr ? program : VO_CONVERTER_EXE;
    return name.find('/') == std::string::npos ? name : fs::absolute(name).string();
}

/// How the source and destination folders are given to the converter.
enum class Form { Absolute, Relative };

inline const char* FormName(Form form) { return form == Form::Absolute ? "absolute" : "relative"; }

/// The arguments of the converter (`program`, else ConverterProgram()) on src and dst and the
/// folder it is started in. Absolute: the full paths, started in `work` (where its log goes).
/// Relative: started in the folder that holds both, with their names relative to it.
inline std::vector<std::string> ConverterArgs(const fs::path& src, const fs::path& dst, const fs::path& work, Form form,
                                              fs::path& cwd, const std::string& program = {}) {
    std::vector<std::string> args{program.empty() ? ConverterProgram() : program};
    cwd = work;
    if (form == Form::Relative) {
        cwd = src.parent_path();
        args.push_back(src.filename().string());
        args.push_back(fs::relative(dst, cwd).string());
    } else {
        args.push_back(src.string());
        args.push_back(dst.string());
    }
    return args;
}

/// One start of the converter (`program`, see ConverterArgs) on src and dst, from the spawn to its
/// "Processed:" line. `errorsSeen` is set when that line counts errors.
inline Clock::duration ConverterStart(const fs::path& src, const fs::path& dst, const fs::path& work, Form form,
                                      bool& errorsSeen, const std::string& program = {}) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    fs::path cwd;
    const std::vector<std::string> args = ConverterArgs(src, dst, work, form, cwd, program);
    const auto start = Clock::now();
    const pid_t pid = Spawn(args, pipeFds[1], cwd);
    close(pipeFds[1]);
    if (pid < 0) {
        std::cerr << "cannot start the converter\n";
        std::exit(1);
    }
    std::string seen;
    Clock::duration elapsed{};
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            std::cerr << "the converter ended without a \"Processed:\" line\n";
            std::exit(1);
        }
        // Only the tail can still complete the line.
        seen.append(buffer, static_cast<size_t>(got));
        const size_t at = seen.find("Processed:");
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
            elapsed = Clock::now() - start;
            errorsSeen = errorsSeen || seen.find("Errors: 0 /", at) == std::string::npos;
            break;
        }
        if (seen.size() > 4096) seen.erase(0, seen.size() - 64);
    }
    kill(pid, SIGTERM);
    // Drain until the end, so the program never blocks on a full pipe while stopping.
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {}
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return elapsed;
}

/// Another program's unwritten data on a file system, as `dd` leaves it without conv=fsync: the
/// bytes written to `file` and left to the system to write out. The file goes with the object.
class UnwrittenData {
public:
    /// The amount the loaded runs use: a game build or an export writes that much and more.
    static constexpr size_t kBytes = size_t(2) << 30;

    explicit UnwrittenData(fs::path file, size_t bytes = kBytes) : m_file(std::move(file)) {
        const int fd = open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(m_file.c_str());
            std::exit(1);
        }
        const std::vector<char> block(size_t(1) << 20, 'd');
        for (size_t done = 0; done < bytes;) {
            const ssize_t n = write(fd, block.data(), std::min(block.size(), bytes - done));
            if (n <= 0) {
                std::perror(m_file.c_str());
                std::exit(1);
            }
            done += size_t(n);
        }
        close(fd);
    }
    ~UnwrittenData() {
        std::error_code ignored;
        fs::remove(m_file, ignored);
    }
    UnwrittenData(const UnwrittenData&) = delete;
    UnwrittenData& operator=(const UnwrittenData&) = delete;

private:
    fs::path m_file;
};

/// ConverterStart with another program's unwritten data (UnwrittenData, written just before the
/// start into `loadFolder`, on the destination's file system) and removed after the run.
inline Clock::duration LoadedConverterStart(const fs::path& src, const fs::path& dst, const fs::path& work, Form form,
                                            bool& errorsSeen, const fs::path& loadFolder) {
    const UnwrittenData load(loadFolder / "other_program.bin");
    return ConverterStart(src, dst, work, form, errorsSeen);
}

/// A fresh lower-case folder under /tmp for a benchmark's trees (the converter lower-cases its
/// roots; a root that differs from the disk in case adds a case lookup of the root to each start).
inline fs::path MakeRoot(const char* name) {
    for (int attempt = 0;; ++attempt) {
        const fs::path candidate =
            "/tmp/" + std::string(name) + "_" + std::to_string(::getpid()) + "_" + std::to_string(attempt);
        std::error_code error;
        if (fs::create_directory(candidate, error)) return candidate;
        if (error) {
            std::cerr << "cannot make " << candidate << ": " << error.message() << "\n";
            std::exit(1);
        }
    }
}

/// A converter left running after its initial pass, its standard output going to a file in `work`.
struct Converter {
    pid_t pid = -1;
    fs::path stdoutPath;
};

/// Starts `prefix` (e.g. taskset and its arguments; may be empty), then the converter on src and
/// dst given in `form` (see ConverterArgs). pid stays -1 when it cannot be started.
inline Converter Start(const std::vector<std::string>& prefix, const fs::path& src, const fs::path& dst,
                       const fs::path& work, Form form = Form::Absolute) {
    Converter run;
    run.stdoutPath = work / "stdout.txt";
    const int out = open(run.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return run;
    fs::path cwd;
    std::vector<std::string> args = prefix;
    for (std::string& arg : ConverterArgs(src, dst, work, form, cwd)) args.push_back(std::move(arg));
    run.pid = Spawn(std::move(args), out, cwd);
    close(out);
    return run;
}

/// The whole content of a file; "" when it cannot be read.
using testutil::ReadFile;

/// Waits until the converter has printed that it watches (its initial pass is over); false when
/// it ended first or `limit` passed. Looks every `step`.
inline bool WaitForInitialPass(const Converter& run, std::chrono::seconds limit,
                               std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(step);
        if (ReadFile(run.stdoutPath).find("INFO: beginning to monitor [") != std::string::npos) return true;
        int status = 0;
        if (waitpid(run.pid, &status, WNOHANG) == run.pid) return false;
    }
    return false;
}

/// Stops the converter (SIGTERM) and waits for it.
inline void Stop(const Converter& run) {
    kill(run.pid, SIGTERM);
    int status = 0;
    waitpid(run.pid, &status, 0);
}

}  // namespace benchrun
