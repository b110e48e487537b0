// The file service under conditions a well-behaved caller does not make: files rewritten while
// they load, names that lead to pipes and devices, Shutdown in the middle of a save or while
// other threads make requests, files too large to load. Nothing handed out may be bytes the file
// did not hold, nothing may hang, and no file may be lost.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vlib/debug.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/singleton.h"
#include "vlib/sys/memory.h"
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
using testutil::Pattern;
using testutil::WriteFile;

bool IsPrefixOf(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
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
    for (int round = 0; round < 250; ++round) {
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
        EXPECT_EQ(capture.Count("File I/O: Access to file '.\\" + std::string(name) + "' denied (not a regular file)"),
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
// LeakSanitizer finds nothing left behind).
TEST(FileServiceIntegrity, RequestsMadeWhileShutdownRunsCompleteAtOnce) {
    for (int cycle = 0; cycle < 8; ++cycle) {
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

}  // namespace
