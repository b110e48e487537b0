// The output folders: a path made whole and normalised, the test of lying below a folder, and the
// fence that refuses every change outside the output folders before anything is touched.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/File.h"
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
    const struct {
        const char* what;
        std::function<bool()> change;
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
    };
    for (const auto& c : refusedChanges) {
        refused.clear();
        plat::SetLastError(plat::kErrorSuccess);
        EXPECT_FALSE(c.change()) << c.what;
        EXPECT_EQ(plat::GetLastError(), plat::kErrorBadPathname) << c.what;
        EXPECT_EQ(refused.size(), 1u) << c.what;
    }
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
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(ReadFile(dir / "out/dst/new.vmf"), "new");
    EXPECT_EQ(ReadFile(dir / "out/backup/old.vmf"), "old");

    // Lifted, the fence refuses nothing.
    plat::SetOutputFolders({});
    EXPECT_TRUE(plat::WriteFile(Program(dir / "user/other.txt"), "ok", 2));
    EXPECT_TRUE(refused.empty());
}

}  // namespace
