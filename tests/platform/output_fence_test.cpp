// The output folders: a path made whole and normalised, the test of lying below a folder, and the
// fence that refuses every change outside the output folders before anything is touched.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "platform/AsyncFile.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileQueue.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/OutputFence.h"
#include "platform/Path.h"

namespace {

namespace fs = std::filesystem;
using testutil::FilesBelow;
using testutil::ReadFile;
using testutil::TempDir;

TEST(OutputFence, PathsAreMadeWholeAndNormalised) {
    const std::string cwd = plat::GetCurrentDirectory();
    const struct {
        const char* path;
        std::string whole;
    } cases[] = {
        {"\\d\\dst\\a\\b.vmf", "\\d\\dst\\a\\b.vmf"},
        {"/d/dst//a/./b.vmf", "\\d\\dst\\a\\b.vmf"},
        {"\\d\\dst\\units\\crate\\..\\..\\..\\..\\x.vmf", "\\x.vmf"},
        {"\\..\\..\\x", "\\x"},
        {"d:\\dst\\a\\..\\b", "d:\\dst\\b"},
        {"dst\\a", cwd + "\\dst\\a"},
        {"\\d\\dst\\", "\\d\\dst"},
        {"\\", "\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::WholeNormalizedPath(c.path), c.whole) << c.path;
    }
}

TEST(OutputFence, BelowMeansInsideAfterNormalising) {
    const struct {
        const char* path;
        const char* folder;
        bool below;
        bool belowOrAt;
    } cases[] = {
        {"\\t\\dst\\a.vmf", "\\t\\dst", true, true},
        {"\\t\\DST\\a.vmf", "\\t\\dst", true, true},  // names are looked up whatever their case
        {"\\t\\dst", "\\t\\dst", false, true},
        {"\\t\\dst\\", "\\t\\dst", false, true},
        {"\\t\\dst2\\a.vmf", "\\t\\dst", false, false},  // a sibling that only starts alike
        {"\\t\\dst\\..\\a.vmf", "\\t\\dst", false, false},
        {"\\t\\dst\\x\\..\\..\\..\\a.vmf", "\\t\\dst", false, false},
        {"\\t\\dst\\x\\..\\a.vmf", "\\t\\dst", true, true},
        {"\\t\\x-array\\a.gz", "\\t\\x-array\\dst", false, false},
        {"d:\\dst\\a", "d:\\dst", true, true},
        {"e:\\dst\\a", "d:\\dst", false, false},
        {"\\t\\a", "\\", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::LiesBelow(c.path, c.folder), c.below) << c.path << " in " << c.folder;
        EXPECT_EQ(plat::LiesBelow(c.path, c.folder, true), c.belowOrAt) << c.path << " at or in " << c.folder;
    }
}

TEST(OutputFence, RelativePathsCompareAsMadeWholeBelowTheCurrentFolder) {
    // Both going on from the current folder, they are compared without it unless one climbs
    // above it; either way as if both had been made whole first.
    const std::string cwd = plat::GetCurrentDirectory();
    const struct {
        const char* path;
        const char* folder;
        bool belowOrAt;
    } cases[] = {
        {"dst\\a.vmf", "dst", true},
        {"DST/a.vmf", "dst", true},
        {"dst", "dst\\", true},
        {"dst2\\a.vmf", "dst", false},
        {"dst\\..\\a.vmf", "dst", false},
        {"a.vmf", ".", true},
        {".", "", true},  // an empty folder is the top, not the current folder
        {"..\\a.vmf", ".", false},
        {"..\\x\\a.vmf", "..\\x", true},
        {"dst\\..\\..\\x\\a", "..\\x", true},
    };
    for (const auto& c : cases) {
        const bool whole =
            plat::LiesBelow(plat::WholeNormalizedPath(c.path), plat::WholeNormalizedPath(c.folder), true);
        EXPECT_EQ(whole, c.belowOrAt) << c.path << " at or in " << c.folder;
        EXPECT_EQ(plat::LiesBelow(c.path, c.folder, true), c.belowOrAt) << c.path << " at or in " << c.folder;
        EXPECT_EQ(plat::LiesBelow(c.path, c.folder),
                  c.belowOrAt && plat::WholeNormalizedPath(c.path) != plat::WholeNormalizedPath(c.folder))
            << c.path << " in " << c.folder;
    }
    EXPECT_TRUE(plat::LiesBelow("a.vmf", cwd));
    EXPECT_TRUE(plat::LiesBelow(cwd + "\\a.vmf", "."));
}

class FencedFolders : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        dir.WriteFile("user/keep.txt", "user's own");
        dir.WriteFile("out/dst/old.vmf", "old");
        dir.MakeDir("out/backup");
        dir.WriteFile("src/layer.tga", "layer");
        plat::SetOutputFolders({Program(dir / "out/dst"), Program(dir / "out/backup")},
                               [this](const std::string& path) { refused.push_back(path); }, {Program(dir / "src")});
    }
    void TearDown() override { plat::SetOutputFolders({}); }

    // The program's form of a path: backslash separators.
    static std::string Program(const fs::path& native) { return plat::ToSystemPath(native.string()); }
    // True when a file was opened (and closes it).
    static bool Opened(FILE* file) {
        if (file != nullptr) {
            std::fclose(file);
        }
        return file != nullptr;
    }
    // A save of the file service started on `path`: true when its new file was made (and then
    // abandoned, which leaves the target as it was); else false with the event's error.
    static bool SaveStarted(const std::string& path) {
        const std::unique_ptr<plat::FileQueue> queue = plat::FileQueue::Create();
        queue->CreateBeside(path, false, 0, 1);
        plat::FileEvent event;
        // A watchdog keeps a broken build from hanging.
        int waits = 0;
        while (queue->Wait(&event, 1, 1000) != 1) {
            if (++waits == 60) {
                ADD_FAILURE() << "no event";
                return false;
            }
        }
        if (event.error != 0) {
            plat::SetLastError(event.error);
            return false;
        }
        queue->Discard(event.file);
        return true;
    }
    // The writing calls beyond File's, each making or renaming a file in `folder`: all go on.
    static void ExpectWritingCallsGoOn(const fs::path& folder) {
        EXPECT_TRUE(Opened(plat::OpenFile(Program(folder / "opened.txt"), "wb")));
        EXPECT_TRUE(Opened(plat::OpenLockedForWriting(Program(folder / "locked.txt"), true)));
        plat::AsyncFile async;
        EXPECT_TRUE(async.Open(Program(folder / "async.bin"), true, true, false));
        EXPECT_TRUE(SaveStarted(Program(folder / "opened.txt")));
        EXPECT_TRUE(plat::MatchNameCase(Program(folder / "OPENED.txt")));
    }
    std::string Escaping(const std::string& name) const { return Program(dir / "out/dst/a") + "\\..\\..\\..\\" + name; }

    TempDir dir{"vo_fence"};
    std::vector<std::string> refused;
};

TEST_F(FencedFolders, EveryKindOfChangeOutsideIsRefusedAndTouchesNothing) {
    const std::string user = Program(dir / "user/keep.txt");
    const std::string escaped = Escaping("user\\keep.txt");
    const std::string inside = Program(dir / "out/dst/old.vmf");
    const plat::FileTimes times = {plat::FileTime{133000000000000000ull}, plat::FileTime{133000000000000001ull},
                                   plat::FileTime{133000000000000002ull}};
    bool readable = false;
    plat::File file;
    plat::WriteBatch batch;
    plat::AsyncFile async;
    plat::CopyAhead ahead;
    plat::CopyAhead::Identity identity;
    ASSERT_TRUE(plat::GetFileIdentity(inside, identity));
    const struct {
        const char* what;
        std::function<bool()> change;
        size_t told = 1;  // work done ahead is refused again, and told, when the pass does it
    } refusedChanges[] = {
        {"WriteFile", [&] { return plat::WriteFile(escaped, "bad", 3); }},
        {"WriteFile through", [&] { return plat::WriteFile(user, "bad", 3, true); }},
        {"batch file", [&] { return file.Create(escaped, batch, 0); }},
        {"CopyFile", [&] { return plat::CopyFile(inside, escaped, false); }},
        {"CopyReadableFile", [&] { return plat::CopyReadableFile(inside, user, readable); }},
        {"MoveFile onto", [&] { return plat::MoveFile(inside, escaped, plat::kMoveFileReplaceExisting); }},
        {"MoveFile away", [&] { return plat::MoveFile(user, Program(dir / "out/backup/k.txt"), 0); }},
        {"DeleteFile", [&] { return plat::DeleteFile(escaped); }},
        {"SetFileTimes", [&] { return plat::SetFileTimes(user, times); }},
        {"CreateDirectory", [&] { return plat::CreateDirectory(Escaping("made")); }},
        {"CreateDirectoryRecursive",
         [&] { return plat::CreateDirectoryRecursive(Escaping("made\\deeper")) == plat::kErrorSuccess; }},
        {"RemoveDirectory", [&] { return plat::RemoveDirectory(Program(dir / "user")); }},
        {"WriteFile in the folder for times", [&] { return plat::WriteFile(Program(dir / "src/layer.tga"), "x", 1); }},
        {"DeleteFile in the folder for times", [&] { return plat::DeleteFile(Program(dir / "src/layer.tga")); }},
        {"OpenFile for writing", [&] { return Opened(plat::OpenFile(escaped, "wb")); }},
        {"OpenFile for appending", [&] { return Opened(plat::OpenFile(user, "a")); }},
        {"OpenFile for reading and writing", [&] { return Opened(plat::OpenFile(user, "r+b")); }},
        {"OpenLockedForWriting", [&] { return Opened(plat::OpenLockedForWriting(user, false)); }},
        {"OpenLockedForWriting a new file",
         [&] { return Opened(plat::OpenLockedForWriting(Escaping("new.txt"), true)); }},
        {"AsyncFile created", [&] { return async.Open(Escaping("new.bin"), true, true, false); }},
        {"AsyncFile written", [&] { return async.Open(user, true, false, true); }},
        {"file service save", [&] { return SaveStarted(user); }},
        {"MatchNameCase", [&] { return plat::MatchNameCase(Program(dir / "user/KEEP.txt")); }},
        {"PrepareCopyAhead", [&] { return plat::PrepareCopyAhead(inside, escaped, ahead, false); }, 0},
        {"PrepareWriteAhead", [&] { return plat::PrepareWriteAhead(escaped, identity, "bad", 3, times, false, ahead); },
         0},
    };
    for (const auto& c : refusedChanges) {
        refused.clear();
        plat::SetLastError(plat::kErrorSuccess);
        EXPECT_FALSE(c.change()) << c.what;
        EXPECT_EQ(plat::GetLastError(), plat::kErrorBadPathname) << c.what;
        EXPECT_EQ(refused.size(), c.told) << c.what;
    }
    EXPECT_FALSE(async.IsOpen());
    EXPECT_FALSE(ahead.Ready());
    EXPECT_EQ(batch.Held(), 0u);
    EXPECT_EQ(FilesBelow(dir.Path()), (std::vector<std::string>{"out/dst/old.vmf", "src/layer.tga", "user/keep.txt"}));
    EXPECT_EQ(ReadFile(dir / "src/layer.tga"), "layer");
    EXPECT_EQ(ReadFile(dir / "user/keep.txt"), "user's own");
    EXPECT_EQ(ReadFile(dir / "out/dst/old.vmf"), "old");
    EXPECT_FALSE(fs::exists(dir / "made"));
}

TEST_F(FencedFolders, ChangesInsideGoOnAndReadingIsNeverRefused) {
    dir.MakeDir("out/dst/a");
    ASSERT_TRUE(plat::WriteFile(Program(dir / "out/dst/a/../new.vmf"), "new", 3, true));
    ASSERT_EQ(plat::CreateDirectoryRecursive(Program(dir / "out/dst/deep/er")), plat::kErrorSuccess);
    ASSERT_TRUE(plat::MoveFile(Program(dir / "out/dst/old.vmf"), Program(dir / "out/backup/old.vmf"),
                               plat::kMoveFileReplaceExisting));
    // Times may be given in the folder for times (a texture array's layers in the source tree).
    const plat::FileTimes times = {plat::FileTime{133000000000000000ull}, plat::FileTime{133000000000000001ull},
                                   plat::FileTime{133000000000000002ull}};
    ASSERT_TRUE(plat::SetFileTimes(Program(dir / "src/layer.tga"), times));
    plat::FileTimes read;
    ASSERT_TRUE(plat::GetFileTimes(Program(dir / "src/layer.tga"), read));
    EXPECT_EQ(read.lastWrite, times.lastWrite);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(plat::ReadFile(Program(dir / "user/keep.txt"), bytes));
    EXPECT_TRUE(Opened(plat::OpenFile(Program(dir / "user/keep.txt"), "rb")));
    plat::AsyncFile reading;
    EXPECT_TRUE(reading.Open(Program(dir / "user/keep.txt"), false, false, false));
    ExpectWritingCallsGoOn(dir / "out/dst");
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(ReadFile(dir / "out/dst/new.vmf"), "new");
    EXPECT_EQ(ReadFile(dir / "out/backup/old.vmf"), "old");

    // Lifted, the fence refuses nothing: a host of the file service, and its tests, set none.
    plat::SetOutputFolders({});
    EXPECT_TRUE(plat::WriteFile(Program(dir / "user/other.txt"), "ok", 2));
    ExpectWritingCallsGoOn(dir / "user");
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(FilesBelow(dir.Path() / "user"),
              (std::vector<std::string>{"OPENED.txt", "async.bin", "keep.txt", "locked.txt", "other.txt"}));
}

TEST_F(FencedFolders, FoldersAboveTheOutputFoldersAreNeverMade) {
    // The destination went with the folder that held it: making its folders again would make that
    // one too, outside.
    plat::SetOutputFolders({Program(dir / "gone/dst")}, [this](const std::string& path) { refused.push_back(path); });
    EXPECT_EQ(plat::CreateDirectoryRecursive(Program(dir / "gone/dst/a/b")), plat::kErrorBadPathname);
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "gone"));
    // With the folder above there, the destination and what lies below it are made again.
    dir.MakeDir("gone");
    refused.clear();
    EXPECT_EQ(plat::CreateDirectoryRecursive(Program(dir / "gone/dst/a/b")), plat::kErrorSuccess);
    EXPECT_TRUE(fs::is_directory(dir / "gone/dst/a/b"));
    EXPECT_TRUE(refused.empty());
}

TEST_F(FencedFolders, ChecksOnManyThreadsMeetFoldersReplacedMeanwhile) {
    // Checks take no lock: one running while the folders are replaced compares with the folders
    // before or after, never with folders that are gone, and tells each refusal once.
    std::atomic<int> told{0};
    const auto fence = [&] {
        plat::SetOutputFolders({Program(dir / "out/dst"), Program(dir / "out/backup")},
                               [&told](const std::string&) { told.fetch_add(1, std::memory_order_relaxed); });
    };
    fence();
    constexpr int kThreads = 6;
    constexpr int kChecks = 300;
    const std::string escaped = Escaping("user\\keep.txt");
    const std::string inside = Program(dir / "out/dst/made");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kChecks; ++i) {
                if (plat::DeleteFile(escaped) || plat::GetLastError() != plat::kErrorBadPathname) {
                    wrong.fetch_add(1);
                }
                // Inside, the removal goes on to the system: there is nothing to remove.
                if (plat::RemoveDirectory(inside) || plat::GetLastError() == plat::kErrorBadPathname) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        fence();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(told.load(), kThreads * kChecks);
    EXPECT_EQ(ReadFile(dir / "user/keep.txt"), "user's own");
}

}  // namespace
