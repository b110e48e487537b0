// The file service under conditions a well-behaved caller does not make: files rewritten while
// they load, names that lead to pipes, devices, link loops or the kernel's own files, damaged gzip
// streams and catalogs, queues longer than the process has descriptors, Shutdown in the middle of a
// save or while other threads make requests, files too large to load, a system that refuses
// io_uring submissions. Nothing handed out may be bytes the file did not hold, nothing may hang,
// and no file may be lost.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vlib/cataloglist.h"
#include "vlib/debug.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/singleton.h"
#include "vlib/sys/memory.h"
#include "vlib/support/descriptor_limit.h"
#include "vlib/support/file_service_host.h"
#include "vlib/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using VLib::FileData;
using VLib::FileIOClass;
using VLib::FileIORequest;
using VLib::LoadFile;
using VLib::SaveFile;

using testutil::Bytes;
using testutil::DescriptorLimit;
using testutil::OpenDescriptors;
using testutil::Pattern;
using testutil::WriteFile;

bool IsPrefixOf(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// The whole content of a file as the C library reads it.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Whether loaded data are exactly the bytes given (without copying them out).
bool Holds(const FileData& data, const std::string& bytes) {
    return data.Size == bytes.size() &&
        (bytes.empty() || (data.Data && std::memcmp(data.Data, bytes.data(), bytes.size()) == 0));
}

// The FileIO channel carries the loader's progress lines.
struct FileIOChannel {
    FileIOChannel() {
        auto* base = VLib::Singleton<Debug::DebugBase>::GetInstance();
        was = base->IsChannelEnabled(Debug::CH_FileIO);
        base->SetChannelEnabled(Debug::CH_FileIO, true);
    }
    ~FileIOChannel() {
        if (auto* base = VLib::Singleton<Debug::DebugBase>::GetInstance())
            base->SetChannelEnabled(Debug::CH_FileIO, was);
    }
    bool was = false;
};

// A file rewritten in place again and again (truncated, then written whole) while it is loaded,
// among loads of another file: each load that succeeds holds bytes the file held at one moment
// (all of one version, or the start of one while it was being written), never another file's
// bytes or older memory; the others fail with a failure status.
TEST(FileServiceIntegrity, AFileRewrittenWhileItLoadsGivesOneVersionOrFails) {
    testutil::FileServiceHost host;
    const std::string first = Pattern(200000, 1);
    const std::string second = Pattern(70000, 2);
    const std::string other = Pattern(150000, 3);
    WriteFile(host.Base() / "churn.bin", first);
    WriteFile(host.Base() / "other.bin", other);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (unsigned round = 0; !stop.load(); ++round) {
            const std::string& content = round % 2 ? second : first;
            const int fd = ::open((host.Base() / "churn.bin").c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) continue;
            [[maybe_unused]] const ssize_t written = ::write(fd, content.data(), content.size());
            ::close(fd);
            // Each version stays a moment, as a tool saving a file again and again would leave it.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int succeeded = 0;
    int failed = 0;
    // On a busy machine the writer can be held for long right after it emptied the file, so every
    // load of a round may find it empty: the rounds go on until a whole version has been loaded.
    for (int round = 0; round < 250 || (succeeded == 0 && round < 20000); ++round) {
        std::vector<FileIORequest> churn;
        for (int i = 0; i < 4; ++i) churn.emplace_back(LoadFile("churn.bin"));
        FileIORequest steady(LoadFile("other.bin"));
        for (FileIORequest& request : churn) {
            FileData result;
            const std::uint32_t status = request.WaitForResult(&result);
            if (status == VLib::FERR_OK) {
                const std::string got = Bytes(result);
                EXPECT_TRUE(IsPrefixOf(got, first) || IsPrefixOf(got, second))
                    << "a load of " << got.size() << " bytes that the file never held, round " << round;
                if (got.size() == first.size() || got.size() == second.size()) ++succeeded;
            } else {
                EXPECT_EQ(status, VLib::FERR_FAILED) << "round " << round;
                EXPECT_EQ(result.Data, nullptr);
                ++failed;
            }
        }
        FileData result;
        ASSERT_EQ(steady.WaitForResult(&result), VLib::FERR_OK);
        EXPECT_EQ(Bytes(result), other) << "round " << round;
    }
    stop = true;
    writer.join();
    EXPECT_GT(succeeded, 0) << failed << " loads failed";
}

// A name that leads to a pipe, a device or a socket is refused at once with its message; the
// loader never waits on it, and a save never replaces it.
TEST(FileServiceIntegrity, PipesDevicesAndSocketsAreRefusedAtOnce) {
    auto host = std::make_unique<testutil::FileServiceHost>();
    testutil::ThreadSafeCapture capture;
    ASSERT_EQ(::mkfifo((host->Base() / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", host->Base() / "device");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (host->Base() / "socket").string();
    const bool haveSocket = socketPath.size() < sizeof(address.sun_path);
    if (haveSocket) {
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    for (const char* name : {"pipe", "device", "socket"}) {
        if (std::string(name) == "socket" && !haveSocket) continue;
        FileIORequest request{LoadFile(name)};
        FileData result;
        const std::uint32_t status = request.WaitForResult(&result, 1000);
        if (status == VLib::FERR_BUSY && std::string(name) == "pipe") {
            // A loader blocked on the pipe: a writer lets it go, so the test can end.
            const int fd = ::open((host->Base() / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        EXPECT_EQ(status, VLib::FERR_ACCESSDENIED) << name;
        EXPECT_EQ(result.Data, nullptr) << name;
        EXPECT_EQ(capture.Count("File I/O: Access to file './" + std::string(name) + "' denied (not a regular file)"),
                  1)
            << name << "\n"
            << capture.Text();
    }
    const std::string bytes = "replacement";
    FileIORequest save(SaveFile("pipe", bytes.data(), bytes.size()).InPersonalFolder(false));
    EXPECT_EQ(save.WaitForResult(nullptr, 1000), VLib::FERR_ACCESSDENIED);
    struct stat st {};
    ASSERT_EQ(::lstat((host->Base() / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is still a pipe";
    ::close(listener);
    const auto before = std::chrono::steady_clock::now();
    host.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "Shutdown returned";
}

// Shutdown while a large save is being written: the save either finished before (the file holds
// the new bytes) or is cut short, and then the file it was to replace holds its old bytes and
// the request ends with a failure status; no partial file is left beside it.
TEST(FileServiceIntegrity, ShutdownDuringASaveLeavesTheOldFileAsItWas) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    FileIOChannel channel;
    const std::string old = Pattern(5000, 7);
    WriteFile(host.Personal() / "keep.bin", old);
    const std::string replacement = Pattern(104857593, 8);
    FileIORequest save(SaveFile("keep.bin", replacement.data(), replacement.size()));
    ASSERT_TRUE(testutil::WaitUntil([&] { return capture.Contains("File I/O: Starting I/O for request"); }));
    FileIOClass::GetInstance().Shutdown();
    const std::uint32_t status = save.WaitForResult(nullptr, 10000);
    ASSERT_NE(status, VLib::FERR_BUSY) << "the save ended";
    const std::string now = testutil::ReadFile(host.Personal() / "keep.bin");
    if (status == VLib::FERR_OK) {
        EXPECT_TRUE(now == replacement) << "a finished save holds the new bytes (" << now.size() << " bytes)";
    } else {
        EXPECT_EQ(status, VLib::FERR_CANCELLED);
        EXPECT_TRUE(now == old) << "the old file is byte-identical (" << now.size() << " bytes)";
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(host.Personal())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.bin"}) << "nothing left beside the file";
}

// A save replaces its target only when complete: the new file keeps the old one's permissions,
// and nothing is left beside it.
TEST(FileServiceIntegrity, ASaveReplacesItsTargetWholeAndKeepsItsPermissions) {
    testutil::FileServiceHost host;
    WriteFile(host.Personal() / "mode.bin", "old");
    ::chmod((host.Personal() / "mode.bin").c_str(), 0640);
    const std::string bytes = Pattern(9000, 9);
    FileIORequest save(SaveFile("mode.bin", bytes.data(), bytes.size()));
    ASSERT_EQ(save.WaitForResult(nullptr), VLib::FERR_OK);
    EXPECT_EQ(testutil::ReadFile(host.Personal() / "mode.bin"), bytes);
    struct stat st {};
    ASSERT_EQ(::stat((host.Personal() / "mode.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(host.Personal())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// Requests made by another thread while Shutdown runs complete at once (no waiter hangs, and
// LeakSanitizer finds nothing left behind), without an assertion.
TEST(FileServiceIntegrity, RequestsMadeWhileShutdownRunsCompleteAtOnce) {
    testutil::ThreadSafeCapture capture;
    for (int cycle = 0; cycle < 20; ++cycle) {
        testutil::FileServiceHost host;
        WriteFile(host.Base() / "r.bin", "request while stopping");
        std::mutex mutex;
        std::vector<FileIORequest> made;
        std::atomic<bool> stop{false};
        std::thread requester([&] {
            while (!stop.load() && FileIOClass::GetInstance().IsInitialized()) {
                FileIORequest request(LoadFile("r.bin"));
                std::lock_guard<std::mutex> lock(mutex);
                made.push_back(request);
            }
        });
        ASSERT_TRUE(testutil::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return made.size() >= 20;
        }));
        FileIOClass::GetInstance().Shutdown();
        stop = true;
        requester.join();
        for (FileIORequest& request : made) {
            FileData result;
            EXPECT_NE(request.WaitForResult(&result, 5000), VLib::FERR_BUSY) << "cycle " << cycle;
        }
    }
    EXPECT_FALSE(capture.Contains("Trying to add a file request w/o the file loader having been instantiated"))
        << "a request racing Shutdown is no misuse";
}

// A file too large to load is refused with its message alone.
TEST(FileServiceIntegrity, AFileOverFourGigabytesIsRefusedWithoutASpuriousAssertion) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    { std::ofstream(host.Base() / "huge.bin").put('x'); }
    fs::resize_file(host.Base() / "huge.bin", (1ull << 32) + 1);  // sparse: takes no space
    FileIORequest request(LoadFile("huge.bin"));
    FileData result;
    EXPECT_EQ(request.WaitForResult(&result), VLib::FERR_FAILED);
    EXPECT_EQ(result.Data, nullptr);
    EXPECT_TRUE(capture.Contains("File I/O: File './huge.bin' is too large to load (4294967297 bytes)"))
        << capture.Text();
    EXPECT_FALSE(capture.Contains("Request data size too long")) << capture.Text();
}

// Loaded data belong to their holder, who may grow them or free them as any SMem block; the
// blocks freed come back for later loads, which still get exactly their own bytes.
TEST(FileServiceIntegrity, DataHandedOutAreTheHoldersToGrowAndFree) {
    testutil::FileServiceHost host;
    const std::string big = Pattern(300000, 11);
    const std::string small = Pattern(5000, 12);
    WriteFile(host.Base() / "big.bin", big);
    WriteFile(host.Base() / "small.bin", small);
    for (int round = 0; round < 3; ++round) {
        FileIORequest first{LoadFile("big.bin")};
        FileData result;
        ASSERT_EQ(first.WaitForResult(&result), VLib::FERR_OK);
        ASSERT_EQ(Bytes(result), big);
        void* data = nullptr;
        std::size_t size = 0;
        result.Detach(data, size);
        data = SMem::Reallocate(data, size * 2);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::memcmp(data, big.data(), big.size()), 0) << "grown in place or moved whole";
        SMem::Free(data);
        // A freed block may come back smaller files' way: they get their own bytes and a terminator.
        FileIORequest second{LoadFile("big.bin")};
        FileIORequest third{LoadFile("small.bin")};
        ASSERT_EQ(second.WaitForResult(&result), VLib::FERR_OK);
        EXPECT_EQ(Bytes(result), big);
        ASSERT_EQ(third.WaitForResult(&result), VLib::FERR_OK);
        EXPECT_EQ(Bytes(result), small);
        EXPECT_EQ(static_cast<const char*>(result.Data)[result.Size], '\0');
    }
}

// The service says how it moves data; VO_FILE_IO=pool forces the worker pool, which CI runs
// every file service test on as well.
TEST(FileServiceIntegrity, TheTransferMethodIsChosenAtStartAndReported) {
    const char* forced = std::getenv("VO_FILE_IO");
    const std::string saved = forced ? forced : "";
    setenv("VO_FILE_IO", "pool", 1);
    {
        testutil::ThreadSafeCapture capture;
        FileIOChannel channel;
        testutil::FileServiceHost host;
        EXPECT_STREQ(FileIOClass::GetInstance().GetTransferMethod(), "worker pool");
        EXPECT_TRUE(capture.Contains("File I/O: transfers through a worker pool (VO_FILE_IO=pool)")) << capture.Text();
        WriteFile(host.Base() / "m.bin", "moved");
        FileIORequest request(LoadFile("m.bin"));
        FileData result;
        ASSERT_EQ(request.WaitForResult(&result), VLib::FERR_OK);
        EXPECT_EQ(Bytes(result), "moved");
    }
    if (forced) {
        setenv("VO_FILE_IO", saved.c_str(), 1);
    } else {
        unsetenv("VO_FILE_IO");
    }
    testutil::FileServiceHost host;
    const std::string method = FileIOClass::GetInstance().GetTransferMethod();
    EXPECT_TRUE(method == "io_uring" || method == "worker pool") << method;
}

// However long the queue, only so many files are open at once: loads queued beyond them wait to
// be opened (large files too, which wait for room to read them).
TEST(FileServiceIntegrity, AQueueOfAnyLengthKeepsABoundedNumberOfFilesOpen) {
    testutil::FileServiceHost host;
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 4; ++i) {
        contents.push_back(Pattern(2 * 1024 * 1024, 20 + i));
        WriteFile(host.Base() / ("big" + std::to_string(i) + ".bin"), contents.back());
    }
    const std::size_t before = OpenDescriptors();
    std::atomic<std::size_t> peak{before};
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        while (!stop.load()) {
            const std::size_t now = OpenDescriptors();
            if (now > peak.load()) peak.store(now);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    constexpr unsigned kLoads = 400;
    std::vector<FileIORequest> requests;
    requests.reserve(kLoads);
    for (unsigned i = 0; i < kLoads; ++i)
        requests.emplace_back(LoadFile(("big" + std::to_string(i % 4) + ".bin").c_str()).SetNoWakeUp(true));
    FileIOClass::GetInstance().FlushRequests();
    for (unsigned i = 0; i < kLoads; ++i) {
        FileData result;
        ASSERT_EQ(requests[i].WaitForResult(&result), VLib::FERR_OK) << "load " << i;
        ASSERT_TRUE(Holds(result, contents[i % 4])) << "load " << i;
        requests[i].Release(false);
    }
    stop = true;
    sampler.join();
    EXPECT_LE(peak.load() - before, FileIOClass::MAX_OPEN_FILES + 16u)
        << "files open at the peak, with " << kLoads << " loads queued";
}

// Loads queued together are all started at once, on the worker pool as on io_uring: a small
// file's open and then its read each take a place among the operations in flight, and a few
// places would leave the pool's threads idle while the loader thread turns round.
TEST(FileServiceIntegrity, LoadsQueuedTogetherAreAllStartedAtOnce) {
    testutil::ThreadSafeCapture capture;
    FileIOChannel channel;
    testutil::FileServiceHost host;
    // More than a few, fewer than the files the loader may hold open.
    constexpr unsigned kLoads = 100;
    std::vector<std::string> contents;
    for (unsigned i = 0; i < kLoads; ++i) {
        contents.push_back(Pattern(3000 + 17 * i, 40 + i));
        WriteFile(host.Base() / ("s" + std::to_string(i) + ".bin"), contents.back());
    }
    std::vector<FileIORequest> requests;
    requests.reserve(kLoads);
    for (unsigned i = 0; i < kLoads; ++i)
        requests.emplace_back(LoadFile(("s" + std::to_string(i) + ".bin").c_str()).SetNoWakeUp(true));
    FileIOClass::GetInstance().FlushRequests();
    for (unsigned i = 0; i < kLoads; ++i) {
        FileData result;
        ASSERT_EQ(requests[i].WaitForResult(&result), VLib::FERR_OK) << "load " << i;
        ASSERT_TRUE(Holds(result, contents[i])) << "load " << i;
    }
    EXPECT_FALSE(capture.Contains("outstanding requests, waiting for some to complete")) << capture.Text();
}

// Under a descriptor limit far below the queue's length every load ends with its bytes: whether
// the limit was low when the service started, or fell while it ran (the opens that find no
// descriptor wait for one of the loader's own files to close).
TEST(FileServiceIntegrity, EveryLoadSucceedsUnderALowDescriptorLimit) {
    for (const bool lowerFirst : {true, false}) {
        SCOPED_TRACE(lowerFirst ? "limit lowered before the service started" : "limit lowered while it ran");
        testutil::ThreadSafeCapture capture;
        DescriptorLimit limit;
        if (lowerFirst) {
            ASSERT_TRUE(limit.Set(0, 49));
        }
        testutil::FileServiceHost host;
        std::vector<std::string> contents;
        for (unsigned i = 0; i < 4; ++i) {
            contents.push_back(Pattern(600 * 1024 + i * 4096, 30 + i));
            WriteFile(host.Base() / ("f" + std::to_string(i) + ".bin"), contents.back());
        }
        if (!lowerFirst) {
            ASSERT_TRUE(limit.Set(0, 49));
        }
        constexpr unsigned kLoads = 400;
        std::vector<FileIORequest> requests;
        requests.reserve(kLoads);
        for (unsigned i = 0; i < kLoads; ++i)
            requests.emplace_back(LoadFile(("f" + std::to_string(i % 4) + ".bin").c_str()).SetNoWakeUp(true));
        FileIOClass::GetInstance().FlushRequests();
        unsigned failed = 0;
        for (unsigned i = 0; i < kLoads; ++i) {
            FileData result;
            const std::uint32_t status = requests[i].WaitForResult(&result);
            if (status != VLib::FERR_OK || !Holds(result, contents[i % 4])) ++failed;
            requests[i].Release(false);
        }
        EXPECT_EQ(failed, 0u) << capture.Text().substr(0, 2000);
        EXPECT_FALSE(capture.Contains("unreachable section"));
    }
}

// A gzip stream is read as zlib's gzread reads it: members one after the other, each checked
// against its trailer; a damaged member fails the load (and hands out nothing), trailing bytes
// that begin no member are ignored.
TEST(FileServiceIntegrity, GzipStreamsLoadAsGzreadReadsThemOrFail) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    auto member = [](const std::string& text) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
        z_stream s{};
        deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string body(deflateBound(&s, text.size()) + 16, '\0');
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        s.avail_in = static_cast<uInt>(text.size());
        s.next_out = reinterpret_cast<Bytef*>(body.data());
        s.avail_out = static_cast<uInt>(body.size());
        deflate(&s, Z_FINISH);
        body.resize(s.total_out);
        deflateEnd(&s);
        out += body;
        for (std::uint32_t v : {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(text.size())})
            for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
        return out;
    };
    const std::string text = Pattern(5000, 40).substr(0, 13) + std::string(4000, 'x') + "end";
    const std::string good = member(text);
    std::string sizeZero = good;
    std::fill(sizeZero.end() - 4, sizeZero.end(), '\0');
    std::string zeros = good.substr(0, 10) + std::string(8, '\0');
    std::string payload = good;
    payload[good.size() / 2] ^= 0x01;
    std::string crc = good;
    crc[crc.size() - 8] ^= 0x01;
    std::string cut = good.substr(0, good.size() - 12);
    struct Row {
        const char* what;
        std::string file;
        bool valid;
    } rows[] = {
        {"one member", good, true},
        {"a size trailer of 0", sizeZero, false},
        {"a header and 8 zero bytes", zeros, false},
        {"a payload byte changed", payload, false},
        {"a wrong CRC", crc, false},
        {"cut short", cut, false},
        {"two members", member("thirteen byte") + member("another bytes"), true},
        {"a large member, then a small one", good + member("small"), true},
        {"two members, the second damaged", good + crc, false},
        {"bytes after the member", good + "trailing", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path path = host.Base() / "stream.gz";
        WriteFile(path, row.file);
        std::optional<std::string> expected;
        if (gzFile gz = gzopen(path.c_str(), "rb")) {
            std::string all;
            char buffer[4096];
            int n = 0;
            while ((n = gzread(gz, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
            if (gzclose(gz) == Z_OK && n == 0) expected = all;
        }
        ASSERT_EQ(expected.has_value(), row.valid) << "gzread's reading of the row";
        FileIORequest request(LoadFile("stream.gz"));
        FileData result;
        const std::uint32_t status = request.WaitForResult(&result);
        if (expected) {
            ASSERT_EQ(status, VLib::FERR_OK);
            EXPECT_TRUE(Bytes(result) == *expected) << Bytes(result).size() << " bytes, gzread " << expected->size();
        } else {
            EXPECT_EQ(status, VLib::FERR_DECOMPRESS);
            EXPECT_EQ(result.Data, nullptr);
            EXPECT_TRUE(capture.Contains("File I/O: Failed to decompress file './stream.gz'")) << capture.Text();
        }
        capture.Reset();
    }
}

// Files whose size says nothing of what they hold (the kernel's: 0, or a page for a few bytes)
// are read to their end; an empty file still loads as empty.
TEST(FileServiceIntegrity, FilesWhoseSizeIsNotTheirContentAreReadToTheirEnd) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    WriteFile(host.Base() / "empty.bin", "");
    struct Row {
        const char* name;
        const char* target;
        bool stable;  // reads the same twice
    } rows[] = {
        {"status", "/proc/self/status", false},
        {"cpuinfo", "/proc/cpuinfo", false},
        {"online", "/sys/devices/system/cpu/online", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        if (!fs::exists(row.target)) continue;
        fs::create_symlink(row.target, host.Base() / row.name);
        const std::string expected = ReadWhole(row.target);
        ASSERT_FALSE(expected.empty());
        FileIORequest request(LoadFile(row.name));
        FileData result;
        ASSERT_EQ(request.WaitForResult(&result), VLib::FERR_OK) << capture.Text();
        const std::string got = Bytes(result);
        ASSERT_FALSE(got.empty()) << "the file holds " << expected.size() << " bytes";
        if (row.stable) {
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_EQ(FirstLine(got), FirstLine(expected));
            EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), std::count(expected.begin(), expected.end(), '\n'));
            EXPECT_EQ(got.back(), '\n');
        }
        EXPECT_EQ(static_cast<const char*>(result.Data)[result.Size], '\0');
    }
    FileIORequest empty(LoadFile("empty.bin"));
    FileData result;
    ASSERT_EQ(empty.WaitForResult(&result), VLib::FERR_OK);
    EXPECT_EQ(result.Size, 0u);
    EXPECT_EQ(result.Data, nullptr) << "an empty file hands out no data";
}

// A symbolic-link loop and a name longer than the system takes are not found (loads and saves),
// with the system's own text, and raise no assertion.
TEST(FileServiceIntegrity, LinkLoopsAndOverlongNamesAreNotFoundWithTheSystemsText) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    fs::create_symlink("loop_b", host.Base() / "loop_a");
    fs::create_symlink("loop_a", host.Base() / "loop_b");
    const std::string overlong(300, 'n');
    struct Row {
        const char* what;
        std::string name;
        bool save;
        const char* text;
    } rows[] = {
        {"load through a loop", "loop_a", false, "[Too many levels of symbolic links]"},
        {"load below a loop", "loop_a/inner.bin", false, "[Too many levels of symbolic links]"},
        {"save below a loop", "loop_a/inner.bin", true, "[Too many levels of symbolic links]"},
        {"save through a loop", "loop_a", true, "[Too many levels of symbolic links]"},
        {"load of an overlong name", overlong + ".bin", false, "[File name too long]"},
        {"save of an overlong name", overlong + ".bin", true, "[File name too long]"},
    };
    const std::string bytes = "content";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        capture.Reset();
        FileIORequest request;
        if (row.save) {
            request = SaveFile(row.name.c_str(), bytes.data(), bytes.size()).InPersonalFolder(false);
        } else {
            request = LoadFile(row.name.c_str());
        }
        FileData result;
        EXPECT_EQ(request.WaitForResult(&result), VLib::FERR_NOTFOUND);
        EXPECT_EQ(result.Data, nullptr);
        EXPECT_TRUE(capture.Contains(row.text)) << capture.Text();
        EXPECT_TRUE(capture.Contains("'./" + row.name + "'")) << "the name as given\n" << capture.Text();
        EXPECT_FALSE(capture.Contains("unreachable section")) << capture.Text();
    }
    EXPECT_TRUE(fs::is_symlink(host.Base() / "loop_a")) << "the link is left as it was";
}

// A catalog whose data file was cut short after it was registered: its entries past the new end
// fail, and hand out neither the bytes that are left nor none as a success.
TEST(FileServiceIntegrity, CatalogEntriesBeyondACutDataFileFail) {
    testutil::FileServiceHost host;
    VLib::Singleton<VLib::CatalogList>::CreateInstance();
    testutil::ThreadSafeCapture capture;
    const std::string sum(32, 'f');
    WriteFile(host.Base() / "pack.cat", "first.bin 10 7 " + sum + "\nsecond.bin 10 7 " + sum + "\n");
    WriteFile(host.Base() / "pack.dat", "0123456789abcdefghij");
    VLib::CatalogList& list = *VLib::Singleton<VLib::CatalogList>::GetInstance();
    ASSERT_TRUE(list.AddNewCatalog("pack", false, "", false, true));
    list.ImportCatalogs();
    fs::resize_file(host.Base() / "pack.dat", 5);
    for (const char* name : {"first.bin", "second.bin"}) {
        SCOPED_TRACE(name);
        FileIORequest request{LoadFile(name)};
        FileData result;
        EXPECT_EQ(request.WaitForResult(&result), VLib::FERR_FAILED);
        EXPECT_EQ(result.Data, nullptr);
        EXPECT_TRUE(capture.Contains("File I/O: File './" + std::string(name) +
                                     "' lies beyond the end of its catalog's data file './pack.dat'"))
            << capture.Text();
    }
    VLib::Singleton<VLib::CatalogList>::DestroyInstance();
}

// Refuses io_uring_enter as a seccomp filter would, for the calling process from now on.
bool RefuseRingSubmissions() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_enter, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether this system lets a process install such a filter (tried in a child that ends at once).
bool FiltersAvailable() {
    const pid_t child = fork();
    if (child == 0) _exit(RefuseRingSubmissions() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where a ring can be set up but submissions to it are refused, the service moves data through the
// worker pool: loads end, and Shutdown returns.
TEST(FileServiceIntegrityDeathTest, RefusedRingSubmissionsGiveWayToTheWorkerPool) {
    if (!FiltersAvailable()) GTEST_SKIP() << "seccomp filters are not available here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!RefuseRingSubmissions()) std::_Exit(4);
            auto host = std::make_unique<testutil::FileServiceHost>();
            WriteFile(host->Base() / "ring.bin", "through the pool");
            FileIORequest request(LoadFile("ring.bin"));
            FileData result;
            const std::uint32_t status = request.WaitForResult(&result, 10000);
            // A loader that spins on the ring never finishes, nor would Shutdown.
            if (status == VLib::FERR_BUSY) std::_Exit(2);
            if (status != VLib::FERR_OK || Bytes(result) != "through the pool") std::_Exit(1);
            if (std::string(FileIOClass::GetInstance().GetTransferMethod()) != "worker pool") std::_Exit(3);
            request.Release(false);
            VLib::FreeFileData(result);
            host.reset();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The service's messages and its assertions' locations name files as the user gave them: slash
// separators, spelt as on disk.
TEST(FileServiceIntegrity, MessagesAndAssertionsNameFilesAsTheUserGaveThem) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    fs::create_directories(host.Base() / "Sub");
    FileIORequest request(LoadFile("Sub\\Missing.bin"));
    EXPECT_EQ(request.WaitForResult(nullptr), VLib::FERR_NOTFOUND);
    EXPECT_TRUE(capture.Contains("File I/O: Could not find file './Sub/missing.bin'")) << capture.Text();
    { LoadFile unused("dir\\name.bin"); }
    EXPECT_TRUE(capture.Contains("File I/O request for 'dir/name.bin' not passed to a FileIORequest"))
        << capture.Text();
    EXPECT_TRUE(capture.Contains("/libs/vlib/services/vlib/fileiorequest.cpp(")) << capture.Text();
    EXPECT_EQ(capture.Text().find('\\'), std::string::npos) << capture.Text();
}

}  // namespace
