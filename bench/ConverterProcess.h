#pragma once
// Runs the real converter as a process for the benchmarks that time or measure a whole pass: its
// standard output into a file in its own current folder, the run watched until its initial pass
// has ended.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace benchrun {

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A converter started on a source and a destination folder.
struct Converter {
  pid_t pid = -1;
  std::filesystem::path stdoutPath;
};

/// Starts `prefix` (e.g. taskset and its arguments; may be empty), then the converter, on src and
/// dst, with `work` as its current folder. pid stays -1 when it cannot be started.
inline Converter Start(const std::vector<std::string>& prefix, const std::string& exe,
                       const std::filesystem::path& src, const std::filesystem::path& dst,
                       const std::filesystem::path& work) {
  Converter run;
  run.stdoutPath = work / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, run.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  std::vector<std::string> args = prefix;
  args.push_back(std::filesystem::absolute(exe).string());
  args.push_back(src.string());
  args.push_back(dst.string());
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  if (posix_spawnp(&run.pid, cargs[0], &actions, nullptr, cargs.data(), environ) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

/// Waits until the converter has printed that it watches (its initial pass is over); false when
/// it ended first or `limit` passed. Looks every `step`.
inline bool WaitForInitialPass(const Converter& run, std::chrono::seconds limit,
                               std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(step);
    if (Slurp(run.stdoutPath).find("INFO: beginning to monitor [") != std::string::npos) return true;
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
