// Overlapped positioned transfers and the events they signal.

#include "platform/AsyncFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/WaitEvent.h"

namespace {

// A zeroed block aligned to plat::kDirectAlignment, as direct transfers need; memory stays null
// when posix_memalign fails, and the destructor frees it in either case.
struct PageBuffer {
    explicit PageBuffer(std::size_t size) : size(size) {
        if (posix_memalign(&memory, plat::kDirectAlignment, size) != 0) memory = nullptr;
        if (memory) std::memset(memory, 0, size);
    }
    ~PageBuffer() { std::free(memory); }
    void* memory = nullptr;
    std::size_t size;
};

// Letters cycle through 23 values from 'A', so a piece placed at the wrong offset no longer
// matches the expected substring; index 4096, for example, gives 'A' + 4096 % 23 = 'A' + 2 = 'C'.
std::string Content(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
    return s;
}

TEST(WaitEvents, AutoResetIsTakenOnceManualStays) {
    plat::WaitEvent automatic(false);
    plat::WaitEvent manual(true);
    plat::WaitEvent* both[] = {&automatic, &manual};
    // With nothing set, a zero timeout polls and returns kWaitTimeout at once instead of blocking.
    EXPECT_EQ(plat::WaitForMultipleEvents(both, 2, 0), plat::kWaitTimeout);
    automatic.Set();
    manual.Set();
    EXPECT_EQ(plat::WaitForMultipleEvents(both, 2, 0), 0u) << "the lowest signalled index";
    EXPECT_EQ(plat::WaitForMultipleEvents(both, 2, 0), 1u) << "the auto-reset event was taken";
    EXPECT_EQ(plat::WaitForMultipleEvents(both, 2, 0), 1u) << "the manual-reset event stays";
    manual.Reset();
    // After Reset nothing is signalled, so the infinite wait can only end through the other
    // thread's Set, and must then report index 0.
    std::thread setter([&] { automatic.Set(); });
    EXPECT_EQ(plat::WaitForMultipleEvents(both, 2, plat::kInfinite), 0u);
    setter.join();
}

// Both a disk folder and, where there is one, tmpfs (which refuses direct I/O).
class AsyncFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(AsyncFiles, ReadsAndWritesCompleteAtOnceOrLater) {
    const std::filesystem::path parent = GetParam();
    if (!std::filesystem::is_directory(parent)) GTEST_SKIP() << parent << " missing";
    const std::filesystem::path dir = parent / ("vo_async_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string data = Content(3 * 4096 + 100);
    {
        plat::AsyncFile out;
        ASSERT_TRUE(out.Open((dir / "f.bin").string(), true, true, true));
        // The file is first sized to four whole pages, so the page-sized write below lies inside
        // it.
        ASSERT_TRUE(out.SetEnd(4 * 4096));
        PageBuffer buffer(4 * 4096);
        std::memcpy(buffer.memory, data.data(), data.size());
        plat::WaitEvent event(true);
        plat::AsyncOperation op;
        op.event = &event;
        // Write either completes at once (true) or returns false with kErrorIoPending; in both
        // cases GetResult with its wait flag set blocks until the byte count is known.
        const bool now = out.Write(buffer.memory, buffer.size, op);
        if (!now) {
            ASSERT_EQ(plat::GetLastError(), plat::kErrorIoPending);
        }
        std::uint64_t done = 0;
        ASSERT_TRUE(out.GetResult(op, done, true));
        EXPECT_EQ(done, buffer.size);
        out.Close();
        // Reopened only to cut the file back to data.size(), 3 * 4096 + 100 = 12388 bytes, a
        // length that is not a whole number of pages.
        ASSERT_TRUE(out.Open((dir / "f.bin").string(), true, false, false));
        ASSERT_TRUE(out.SetEnd(static_cast<std::int64_t>(data.size())));
    }
    plat::AsyncFile in;
    ASSERT_TRUE(in.Open((dir / "f.bin").string(), false, false, true));
    EXPECT_EQ(in.Size(), static_cast<std::int64_t>(data.size()));
    PageBuffer buffer(4 * 4096);
    plat::WaitEvent event(true);
    plat::AsyncOperation op;
    op.event = &event;
    // The read asks for 3 pages (12288 bytes) from offset 4096, but only 12388 - 4096 = 8292 bytes
    // remain, and done must be exactly that.
    op.offset = 4096;
    in.Read(buffer.memory, 3 * 4096, op);
    std::uint64_t done = 0;
    ASSERT_TRUE(in.GetResult(op, done, true));
    EXPECT_EQ(done, data.size() - 4096) << "a read stops at the end of the file";
    EXPECT_EQ(std::string(static_cast<char*>(buffer.memory), done), data.substr(4096));
    // The event must be signalled when the file was opened for direct transfers; a buffered open,
    // as on tmpfs, may complete without setting it.
    EXPECT_TRUE(event.IsSet() || !in.IsDirect());
    in.Close();
    std::filesystem::remove_all(dir);
}

// Each TEST_P runs once per folder, and a folder this machine lacks is skipped inside the test.
INSTANTIATE_TEST_SUITE_P(Folders, AsyncFiles, ::testing::Values("/tmp", "/dev/shm"));

// Long transfers are moved in pieces side by side: every byte arrives in place, and a read that
// runs past the end counts the bytes up to it, whether they come past the page cache or from it.
TEST_P(AsyncFiles, LongTransfersArriveWholeAndStopAtTheEnd) {
    const std::filesystem::path parent = GetParam();
    if (!std::filesystem::is_directory(parent)) GTEST_SKIP() << parent << " missing";
    const std::filesystem::path dir = parent / ("vo_async_long_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "long.bin").string();
    // The 12 MiB buffer is larger than the 9 MiB + 1000 bytes of data, so the read below asks for
    // more than the file holds.
    const std::size_t span = 12u << 20;
    std::string data(9 * (1u << 20) + 1000, '\0');
    // Bytes from a linear congruential step seeded with 7: the same on every run, and varied
    // enough that a piece moved to the wrong place shows in the memcmp.
    std::uint32_t x = 7;
    for (char& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    {
        plat::AsyncFile out;
        ASSERT_TRUE(out.Open(path, true, true, true));
        PageBuffer buffer(span);
        ASSERT_NE(buffer.memory, nullptr);
        std::memcpy(buffer.memory, data.data(), data.size());
        plat::WaitEvent event(true);
        plat::AsyncOperation op;
        op.event = &event;
        // The whole 12 MiB is written and the file then trimmed to data.size(), as in the test
        // above.
        if (!out.Write(buffer.memory, span, op)) {
            ASSERT_EQ(plat::GetLastError(), plat::kErrorIoPending);
        }
        std::uint64_t done = 0;
        ASSERT_TRUE(out.GetResult(op, done, true));
        EXPECT_EQ(done, span);
        out.Close();
        ASSERT_TRUE(out.Open(path, true, false, false));
        ASSERT_TRUE(out.SetEnd(static_cast<std::int64_t>(data.size())));
    }
    const std::string moved = (dir / "moved.bin").string();
    // The first pass reads right after the file was written; the second comes after the buffered
    // ifstream read below has filled the page cache.
    for (const char* pass : {"first read", "read again after a buffered one"}) {
        plat::AsyncFile in;
        ASSERT_TRUE(in.Open(path, false, false, true));
        const bool first = std::string(pass) == "first read";
        if (first) {
            // Another file takes the name meanwhile: the open file is still the one read.
            std::filesystem::rename(path, moved);
            // A file of 'x' bytes now holds the name, so matching the original data proves the
            // read went through the open handle and not the path.
            std::ofstream(path, std::ios::binary) << std::string(data.size(), 'x');
        }
        PageBuffer buffer(span);
        ASSERT_NE(buffer.memory, nullptr);
        plat::WaitEvent event(true);
        plat::AsyncOperation op;
        op.event = &event;
        if (!in.Read(buffer.memory, span, op)) {
            ASSERT_EQ(plat::GetLastError(), plat::kErrorIoPending) << pass;
        }
        std::uint64_t done = 0;
        ASSERT_TRUE(in.GetResult(op, done, true)) << pass;
        // Unlike the short test above, this read must signal its event whether the file is direct
        // or buffered.
        EXPECT_TRUE(event.IsSet()) << pass;
        ASSERT_EQ(done, data.size()) << pass;
        EXPECT_TRUE(std::memcmp(buffer.memory, data.data(), data.size()) == 0) << pass;
        // The name is given back before the ifstream read, so the check and the warm-up use the
        // real data.
        if (first) std::filesystem::rename(moved, path);
        // The next pass finds the file in the page cache.
        std::ifstream warm(path, std::ios::binary);
        std::string back((std::istreambuf_iterator<char>(warm)), std::istreambuf_iterator<char>());
        ASSERT_EQ(back, data);
    }
    std::filesystem::remove_all(dir);
}

// Each row is a path whose open must fail, with the error number GetLastError must then give; the
// folder itself, opened as a file, must be refused with access denied.
TEST(AsyncFileErrors, OpenFailuresGiveWin32Numbers) {
    testutil::TempDir dir;
    plat::AsyncFile f;
    struct Row {
        std::string path;
        std::uint32_t error;
    } rows[] = {{(dir / "missing.bin").string(), plat::kErrorFileNotFound},
                {(dir / "nofolder" / "x.bin").string(), plat::kErrorPathNotFound},
                {(dir / "bad\x01name").string(), plat::kErrorInvalidName},
                {dir.Path().string(), plat::kErrorAccessDenied}};
    for (const Row& row : rows) {
        EXPECT_FALSE(f.Open(row.path, false, false, true)) << row.path;
        EXPECT_EQ(plat::GetLastError(), row.error) << row.path;
    }
}

}  // namespace
