// Synchronous file operations: folders, removal, renaming and opening for writing, with the
// 50 ms retries against a file another process holds locked (the sleep is the test's own).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vlib/fileio.h"
#include "vlib/support/file_service_host.h"

namespace {

using VLib::FileIOClass;
using VLib::String;

// Every sleep length the retry loop asks for, in order; tests clear it before each call they
// measure, so its size is that call's sleep count.
std::vector<unsigned> g_sleeps;
// Hook given to SetRetrySleep: it only records the length, so retries run without real waiting.
void RecordSleep(unsigned ms) { g_sleeps.push_back(ms); }

// A child process that holds a write lock on a file until the holder goes.
class LockHolder {
public:
    // Two pipes synchronise the processes. The child reports through ready whether it got the
    // lock, then blocks on release until the parent closes its end. A separate process is needed
    // because POSIX record locks belong to a process, so a lock the test process took itself would
    // never stop its own opens. If a pipe cannot be made, no child starts and Locked() stays
    // false.
    explicit LockHolder(const std::filesystem::path& path) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        m_child = fork();
        if (m_child == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR);
            // A zeroed flock has start 0 and length 0, which locks the whole file however far it
            // grows.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const bool locked = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
            char c = locked ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            // _exit skips the exit handlers and static destructors, which belong to the parent's
            // test run.
            _exit(0);
        }
        // With ready[1] closed here, a child that dies before writing gives end of file and
        // m_locked false, not a read that never returns.
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char c = 'n';
        m_locked = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    // Closing the write end ends the child's blocking read with end of file; waitpid then reaps
    // it, so the lock is gone before the next test.
    ~LockHolder() {
        if (m_child <= 0) return;
        close(m_release);
        int status = 0;
        waitpid(m_child, &status, 0);
    }
    bool Locked() const { return m_locked; }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_locked = false;
};

// Scope guard: the retry sleeps go to g_sleeps while it lives, and the hook is cleared again on
// destruction so later tests are unaffected.
struct SleepRecorder {
    SleepRecorder() {
        g_sleeps.clear();
        FileIOClass::SetRetrySleep(&RecordSleep);
    }
    ~SleepRecorder() { FileIOClass::SetRetrySleep(nullptr); }
};

// Runs once for the base folder and once for the personal one. The tree holds a directory link
// back to itself and a file link to a file outside it, so a removal that followed links would
// recurse without end or delete outside.txt.
TEST(FileOperations, FoldersAreMadeAndRemovedWithTheirContent) {
    testutil::FileServiceHost host;
    FileIOClass& fio = FileIOClass::GetInstance();
    for (bool personal : {false, true}) {
        const std::filesystem::path root = personal ? host.Personal() : host.Base();
        EXPECT_TRUE(fio.MakeDirs("", {"tree", "inner", "deep"}, personal));
        EXPECT_TRUE(std::filesystem::is_directory(root / "tree" / "inner" / "deep"));
        EXPECT_TRUE(fio.MakeDir("tree", personal)) << "an existing folder is fine";
        std::ofstream(root / "tree" / "a.txt") << "a";
        std::ofstream(root / "tree" / "inner" / "b.txt") << "b";
        std::filesystem::create_directory_symlink(root / "tree", root / "tree" / "inner" / "loop");
        std::ofstream(root / "outside.txt") << "keep";
        std::filesystem::create_symlink(root / "outside.txt", root / "tree" / "link.txt");
        EXPECT_TRUE(fio.RemoveDir("tree", personal, true, true, 0));
        EXPECT_FALSE(std::filesystem::exists(root / "tree"));
        EXPECT_EQ(testutil::ReadFile(root / "outside.txt"), "keep") << "links are removed, not followed";
    }
}

TEST(FileOperations, RemovalRenameAndReadabilityAnswers) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    FileIOClass& fio = FileIOClass::GetInstance();
    // A missing file counts as removed: the call succeeds and logs nothing.
    EXPECT_TRUE(fio.RemoveFile("never.txt", false, 0));
    EXPECT_TRUE(capture.Text().empty());
    std::ofstream(host.Base() / "r.txt") << "r";
    EXPECT_TRUE(fio.FileIsReadable("r.txt", false, 0));
    EXPECT_TRUE(fio.RenameFile("r.txt", "s.txt", false, 0));
    EXPECT_TRUE(std::filesystem::exists(host.Base() / "s.txt"));
    // r.txt is gone after the rename, so this second rename fails and logs its message.
    EXPECT_FALSE(fio.RenameFile("r.txt", "t.txt", false, 0));
    EXPECT_TRUE(capture.Contains("RenameFile() cannot rename './r.txt' to './t.txt'! Error code 2"));
    EXPECT_TRUE(fio.RemoveFile("s.txt", false, 0));
    EXPECT_FALSE(std::filesystem::exists(host.Base() / "s.txt"));
    std::filesystem::create_directories(host.Base() / "dir");
    EXPECT_FALSE(fio.FileIsReadable("dir", false, 0)) << "a folder is no readable file";
    EXPECT_GE(fio.GetFreeDiskSpace(true), 0);
    EXPECT_EQ(fio.LoadCursorFile("arrow.cur", false), nullptr);
}

TEST(FileOperations, WriteStreamsOpenInTheirModes) {
    testutil::FileServiceHost host;
    FileIOClass& fio = FileIOClass::GetInstance();
    std::FILE* f = fio.OpenWriteFile("w.txt", false, false, true, 0);
    ASSERT_NE(f, nullptr);
    std::fputs("one\n", f);
    std::fclose(f);
    // Both calls reach the same file under the personal folder, and the content afterwards shows
    // the second call appended instead of truncating.
    f = fio.OpenWriteFile("w.txt", true, true, true, 0);
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    std::fclose(f);
    EXPECT_EQ(testutil::ReadFile(host.Personal() / "w.txt"), "one\ntwo\n");

    void* gz = fio.GzOpen("g.gz", false, true, true, 0);
    ASSERT_NE(gz, nullptr);
    gzwrite(static_cast<gzFile>(gz), "zipped", 6);
    gzclose(static_cast<gzFile>(gz));
    // Reading back with plain zlib shows GzOpen writes an ordinary gzip stream.
    gzFile back = gzopen((host.Personal() / "g.gz").c_str(), "rb");
    ASSERT_NE(back, nullptr);
    // Zeroed and larger than the 6 bytes read, so the text stays terminated for the string
    // compare.
    char text[16] = {};
    EXPECT_EQ(gzread(back, text, sizeof text), 6);
    gzclose(back);
    EXPECT_EQ(std::string(text), "zipped");
}

// The child keeps its write lock on held.txt for the whole test, so every open, removal and
// readability check fails on each try.
TEST(FileOperations, LockedFilesAreRetriedEvery50MsWithinTheBudget) {
    testutil::FileServiceHost host;
    testutil::ThreadSafeCapture capture;
    FileIOClass& fio = FileIOClass::GetInstance();
    std::ofstream(host.Base() / "held.txt") << "held";
    LockHolder holder(host.Base() / "held.txt");
    ASSERT_TRUE(holder.Locked());
    SleepRecorder sleeps;
    struct Row {
        const char* what;
        unsigned budget;
        std::size_t sleeps;
    } rows[] = {{"no budget", 0, 0}, {"200 ms", 200, 4}, {"120 ms", 120, 3}};
    for (const Row& row : rows) {
        g_sleeps.clear();
        EXPECT_EQ(fio.OpenWriteFile("held.txt", false, false, false, row.budget), nullptr) << row.what;
        EXPECT_EQ(g_sleeps.size(), row.sleeps) << row.what << ": tries = sleeps + 1";
        for (unsigned ms : g_sleeps) EXPECT_EQ(ms, 50u);
        g_sleeps.clear();
        EXPECT_FALSE(fio.RemoveFile("held.txt", false, row.budget)) << row.what;
        EXPECT_EQ(g_sleeps.size(), row.sleeps) << row.what;
        g_sleeps.clear();
        EXPECT_FALSE(fio.FileIsReadable("held.txt", false, row.budget)) << row.what;
        EXPECT_EQ(g_sleeps.size(), row.sleeps) << row.what;
    }
    // Once its tries are spent, a failed removal logs its message, and the locked file survives
    // all of them.
    EXPECT_TRUE(capture.Contains("RemoveFile() cannot delete './held.txt'! Error code 33"));
    EXPECT_TRUE(std::filesystem::exists(host.Base() / "held.txt"));
}

}  // namespace
