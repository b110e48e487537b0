// Converts one generated 8192 x 8192 and one 16384 x 16384 PNG with the real converter and prints
// its peak resident memory (during the initial pass) and the memory it keeps once the pass is
// over, both per source pixel. Usage: bench_texture_memory [path of voconverter] [extents...]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

#include <zlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

void PutBE32(std::string& out, uint32_t v) {
  for (int k = 3; k >= 0; --k) out.push_back(char(v >> (8 * k)));
}

void PutChunk(std::ofstream& file, const char* type, const std::string& data) {
  std::string chunk;
  PutBE32(chunk, uint32_t(data.size()));
  chunk.append(type, 4);
  chunk += data;
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), uInt(chunk.size() - 4)));
  PutBE32(chunk, crc);
  file.write(chunk.data(), std::streamsize(chunk.size()));
}

// An RGB PNG of soft gradients, written row by row (the image is never whole in memory).
bool WritePng(const fs::path& path, uint32_t extent) {
  std::ofstream file(path, std::ios::binary);
  file.write("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBE32(header, extent);
  PutBE32(header, extent);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  PutChunk(file, "IHDR", header);
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) return false;
  std::vector<uint8_t> row(1 + size_t(extent) * 3);
  std::vector<uint8_t> out(1 << 20);
  std::string idat;
  for (uint32_t y = 0; y <= extent; ++y) {
    const bool last = y == extent;
    if (!last) {
      row[0] = 0;
      for (uint32_t x = 0; x < extent; ++x) {
        row[1 + x * 3] = uint8_t(x / 64);
        row[2 + x * 3] = uint8_t(y / 64);
        row[3 + x * 3] = uint8_t((x + y) / 128);
      }
    }
    z.next_in = row.data();
    z.avail_in = last ? 0 : uInt(row.size());
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  PutChunk(file, "IDAT", idat);
  PutChunk(file, "IEND", "");
  return bool(file);
}

// A value in kB from /proc/<pid>/status ("VmHWM", "VmRSS").
long StatusKb(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  }
  return -1;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string converter = argc > 1 ? argv[1] : "converter/voconverter";
  std::vector<uint32_t> extents;
  for (int i = 2; i < argc; ++i) extents.push_back(uint32_t(std::atoi(argv[i])));
  if (extents.empty()) extents = {8192, 16384};

  std::printf("%-12s %14s %14s %16s %16s\n", "extent", "peak MB", "retained MB", "peak B/pixel",
              "retained B/pixel");
  for (uint32_t extent : extents) {
    const fs::path root = fs::temp_directory_path() / ("vo_texmem_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Src/Tex");
    fs::create_directories(root / "Game");
    fs::create_directories(root / "Work");
    if (!WritePng(root / "Src/Tex/Big.png", extent)) return 1;

    const std::string out = (root / "Work/stdout.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, (root / "Work").c_str());
    const std::string exe = fs::absolute(converter).string();
    std::vector<std::string> args = {exe, (root / "Src").string(), (root / "Game").string()};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, cargs.data(), environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);

    bool ready = false;
    for (int i = 0; i < 20 * 60 * 10 && !ready; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ready = Slurp(out).find("INFO: beginning to monitor [") != std::string::npos;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    const long peak = StatusKb(pid, "VmHWM:"), retained = StatusKb(pid, "VmRSS:");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string log = Slurp(out);
    const double pixels = double(extent) * extent;
    std::printf("%-12u %14.0f %14.0f %16.2f %16.2f%s\n", extent, peak / 1024.0, retained / 1024.0,
                peak * 1024.0 / pixels, retained * 1024.0 / pixels,
                ready && log.find("CONVERTED") != std::string::npos ? "" : "  (not converted)");
    fs::remove_all(root);
  }
  return 0;
}
