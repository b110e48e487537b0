#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/Path.h"

namespace plat::detail {
void SetPathCacheRacyWindow(long seconds);
size_t PathCacheReads();
}  // namespace plat::detail

namespace {

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed at the end; `sys` is its name in the program's path form.
class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vo_path_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        sys = plat::ToSystemPath(root);
        plat::ClearPathCache();
    }
    void TearDown() override {
        plat::detail::SetPathCacheRacyWindow(2);
        fs::remove_all(root);
    }
    void Touch(const std::string& rel, const std::string& text = "x") {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        std::ofstream(root + "/" + rel) << text;
    }
    std::string root;
    std::string sys;
};

TEST(Errors, ErrnoTableGivesTheNumbersTheProgramTests) {
    struct Row {
        int err;
        uint32_t win;
    };
    const Row rows[] = {
        {0, plat::kErrorSuccess},
        {ENOENT, plat::kErrorFileNotFound},
        {ENOTDIR, plat::kErrorPathNotFound},
        {EACCES, plat::kErrorAccessDenied},
        {EPERM, plat::kErrorAccessDenied},
        {ETXTBSY, plat::kErrorSharingViolation},
        {EAGAIN, plat::kErrorLockViolation},
        {ENOSPC, plat::kErrorDiskFull},
        {EDQUOT, plat::kErrorDiskFull},
        {EILSEQ, plat::kErrorInvalidName},
        {EEXIST, plat::kErrorAlreadyExists},
        {ECANCELED, plat::kErrorOperationAborted},
        {ESRCH, plat::kErrorInvalidThreadId},
        {ENOTEMPTY, plat::kErrorDirNotEmpty},
        {EXDEV, plat::kErrorNotSameDevice},
        {EMFILE, plat::kErrorTooManyOpenFiles},
        {ENAMETOOLONG, plat::kErrorFilenameExcedRange},
        {ELOOP, plat::kErrorCantResolveFilename},
        {99999, plat::kErrorGenFailure},  // unknown values still report a failure
    };
    for (const Row& row : rows) {
        EXPECT_EQ(plat::ErrorFromErrno(row.err), row.win) << "errno " << row.err;
    }
    EXPECT_EQ(plat::kErrorAlreadyExists, 183u);
    EXPECT_EQ(plat::kErrorOperationAborted, 995u);
    EXPECT_EQ(plat::kErrorInvalidThreadId, 1444u);
}

// Each number reads as the system's text of the errno that stands for it (where several share a
// number, the one that describes it), or the layer's own text where no errno stands behind it.
TEST(Errors, NumbersReadAsTheSystemsText) {
    struct Row {
        uint32_t win;
        int err;  // 0: the text below
        const char* text;
    };
    const Row rows[] = {
        {plat::kErrorFileNotFound, ENOENT, nullptr},
        {plat::kErrorPathNotFound, ENOTDIR, nullptr},
        {plat::kErrorTooManyOpenFiles, EMFILE, nullptr},
        {plat::kErrorAccessDenied, EACCES, nullptr},
        {plat::kErrorInvalidParameter, EINVAL, nullptr},
        {plat::kErrorDiskFull, ENOSPC, nullptr},
        {plat::kErrorFilenameExcedRange, ENAMETOOLONG, nullptr},
        {plat::kErrorCantResolveFilename, ELOOP, nullptr},
        {plat::kErrorCantAccessFile, 0, "Not a regular file"},
        // A file where a folder should be, and one where a folder is needed: the errno that
        // names the condition gives the text, though it stands for another number.
        {plat::kErrorFileExists, 0, std::strerror(EEXIST)},
        {plat::kErrorDirectory, 0, std::strerror(ENOTDIR)},
        {4242, 0, "Error 4242"},
    };
    for (const Row& row : rows) {
        char text[256];
        const std::string expected = row.text ? row.text : std::strerror(row.err);
        EXPECT_EQ(std::string(plat::ErrorText(row.win, text, sizeof text)), expected) << "error " << row.win;
        // The errno described comes back to the number.
        if (row.err != 0) {
            EXPECT_EQ(plat::ErrorFromErrno(row.err), row.win);
        }
    }
}

TEST(Errors, LastErrorBelongsToTheThread) {
    plat::SetLastError(plat::kErrorDiskFull);
    uint32_t seenByOther = 1;
    std::thread([&] {
        seenByOther = plat::GetLastError();
        plat::SetLastError(plat::kErrorAccessDenied);
    }).join();
    EXPECT_EQ(seenByOther, plat::kErrorSuccess);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDiskFull);
}

TEST(FileTimeConversion, KnownPointsAndRoundTrips) {
    // 1970-01-01 in FILETIME units.
    EXPECT_EQ(plat::FileTime::FromTimespec(timespec{0, 0}).value, 116444736000000000ull);
    // 100-ns steps survive both ways; finer parts are cut, not rounded.
    const timespec exact{1765000000, 123456700};
    const plat::FileTime t = plat::FileTime::FromTimespec(exact);
    EXPECT_EQ(t.ToTimespec().tv_sec, exact.tv_sec);
    EXPECT_EQ(t.ToTimespec().tv_nsec, exact.tv_nsec);
    EXPECT_EQ(plat::FileTime::FromTimespec(timespec{1765000000, 123456799}), t);
    // Before 1970 is negative Unix time; before 1601 cannot be expressed and clamps.
    EXPECT_EQ(plat::FileTime{0}.ToTimespec().tv_sec, -11644473600);
    EXPECT_EQ(plat::FileTime::FromTimespec(timespec{-11644473601, 0}).value, 0u);
    EXPECT_LT(plat::FileTime{1}, plat::FileTime{2});
}

TEST_F(TempTree, ResolvesEachComponentWithoutRegardToCase) {
    Touch("A/b/C.txt");
    EXPECT_EQ(plat::ResolvePath(sys + "\\a\\B\\c.TXT").str(), root + "/A/b/C.txt");
    EXPECT_EQ(plat::ResolvePath(sys + "/a/B\\c.txt").str(), root + "/A/b/C.txt");
    // An exact path is taken as it is, trailing separators and all.
    EXPECT_EQ(plat::ResolvePath(sys + "\\A\\b\\").str(), root + "/A/b/");

    // Relative to the current folder.
    const std::string saved = plat::GetCurrentDirectory();
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(plat::GetCurrentDirectory(), sys);
    EXPECT_EQ(plat::ResolvePath("a\\B\\c.TXT").str(), "A/b/C.txt");
    EXPECT_EQ(plat::ResolvePath(".\\a\\..\\A\\B").str(), "./A/../A/b");
    ASSERT_EQ(chdir(plat::ResolvePath(saved).c_str()), 0);
}

TEST_F(TempTree, MissingComponentsKeepTheGivenCase) {
    Touch("A/b/C.txt");
    EXPECT_EQ(plat::ResolvePath(sys + "\\a\\NewDir\\File.TXT").str(), root + "/A/NewDir/File.TXT");
    EXPECT_EQ(plat::ResolvePath(sys + "\\a\\b\\New.Vmf").str(), root + "/A/b/New.Vmf");
    // Below a missing folder nothing is looked up, even a name that exists elsewhere.
    EXPECT_EQ(plat::ResolvePath(sys + "\\X\\a").str(), root + "/X/a");
}

TEST_F(TempTree, ExactNameFirstElseByteSmallestFoldedMatch) {
    Touch("readme.txt");
    Touch("Readme.TXT");
    Touch("README.txt");
    EXPECT_EQ(plat::ResolvePath(sys + "\\readme.txt").str(), root + "/readme.txt");
    EXPECT_EQ(plat::ResolvePath(sys + "\\Readme.TXT").str(), root + "/Readme.TXT");
    // "README.txt" < "Readme.TXT" < "readme.txt" byte for byte.
    EXPECT_EQ(plat::ResolvePath(sys + "\\REAdme.TXT").str(), root + "/README.txt");
    // Only ASCII letters fold: other bytes must be equal.
    Touch("\xC3\x84rger.txt");
    EXPECT_EQ(plat::ResolvePath(sys + "\\\xC3\xA4RGER.TXT").str(), root + "/\xC3\xA4RGER.TXT");
    EXPECT_EQ(plat::ResolvePath(sys + "\\\xC3\x84RGER.TXT").str(), root + "/\xC3\x84rger.txt");
}

TEST_F(TempTree, CachedListingsFollowChangesOfTheFolder) {
    Touch("dir/keep.txt");
    const std::string dir = root + "/dir";
    // Trust listings at once, so only the folder's times tell the cache about changes.
    plat::detail::SetPathCacheRacyWindow(0);
    const timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(dir.c_str(), past), 0);
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\FOO").str(), dir + "/FOO");

    Touch("dir/Foo");
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\FOO").str(), dir + "/Foo");

    ASSERT_EQ(utimes(dir.c_str(), past), 0);
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\FOO").str(), dir + "/Foo");
    fs::rename(dir + "/Foo", dir + "/fOO");
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\FOO").str(), dir + "/fOO");

    // A folder replaced by another of the same name is listed afresh.
    ASSERT_EQ(utimes(dir.c_str(), past), 0);
    EXPECT_EQ(plat::ResolvePath(sys + "\\DIR\\FOO").str(), dir + "/fOO");
    fs::remove_all(dir);
    Touch("dir/Bar");
    ASSERT_EQ(utimes(dir.c_str(), past), 0);
    EXPECT_EQ(plat::ResolvePath(sys + "\\DIR\\FOO").str(), dir + "/FOO");
    EXPECT_EQ(plat::ResolvePath(sys + "\\DIR\\bar").str(), dir + "/Bar");
}

TEST_F(TempTree, OwnChangesAreEnteredIntoTheCachedListing) {
    Touch("dir/keep.txt");
    const std::string dir = root + "/dir";
    // Listings trusted at once: what the cache answers after our own changes comes from the
    // entries made for them, not from reading the folder again.
    plat::detail::SetPathCacheRacyWindow(0);
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\NEW.txt").str(), dir + "/NEW.txt");

    const char text[] = "x";
    ASSERT_TRUE(plat::WriteFile(sys + "\\dir\\New.Txt", text, 1));
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\NEW.txt").str(), dir + "/New.Txt");
    ASSERT_TRUE(plat::MoveFile(sys + "\\dir\\new.txt", sys + "\\dir\\Moved.Txt", 0));
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\NEW.txt").str(), dir + "/NEW.txt");
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\moved.TXT").str(), dir + "/Moved.Txt");
    ASSERT_TRUE(plat::CopyFile(sys + "\\dir\\moved.txt", sys + "\\dir\\Copy.Txt", false));
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\COPY.TXT").str(), dir + "/Copy.Txt");
    ASSERT_TRUE(plat::DeleteFile(sys + "\\dir\\MOVED.txt"));
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\moved.txt").str(), dir + "/moved.txt");
    ASSERT_TRUE(plat::CreateDirectory(sys + "\\dir\\Sub"));
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\SUB\\x").str(), dir + "/Sub/x");
    ASSERT_TRUE(plat::RemoveDirectory(sys + "\\dir\\sub"));
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\SUB").str(), dir + "/SUB");
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\KEEP.txt").str(), dir + "/keep.txt");

    // Another writer's change after ours still moves the folder's times and is seen.
    Touch("dir/Theirs");
    const timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(dir.c_str(), past), 0);
    EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\THEIRS").str(), dir + "/Theirs");
}

TEST_F(TempTree, ChangesRightAfterAListingOrOurOwnChangeAreSeen) {
    // With the clock's own step in force, whatever happens in the same step as a listing or as
    // one of our changes must not hide behind unchanged folder times.
    Touch("dir/a");
    const std::string dir = root + "/dir";
    for (int round = 0; round < 50; ++round) {
        const std::string n = std::to_string(round);
        EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\X" + n).str(), dir + "/X" + n);
        Touch("dir/x" + n);
        EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\X" + n).str(), dir + "/x" + n);

        const char text[] = "m";
        ASSERT_TRUE(plat::WriteFile(sys + "\\dir\\Mine" + n, text, 1));
        Touch("dir/theirs" + n);
        EXPECT_EQ(plat::ResolvePath(sys + "\\dir\\THEIRS" + n).str(), dir + "/theirs" + n);
    }
}

TEST_F(TempTree, AFolderBeingFilledIsNotReadAgainForEachFileYetSeesOtherWriters) {
    struct statfs fs {};
    ASSERT_EQ(statfs(root.c_str(), &fs), 0);
    if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != TMPFS_MAGIC && fs.f_type != XFS_SUPER_MAGIC &&
        fs.f_type != BTRFS_SUPER_MAGIC) {
        GTEST_SKIP() << "folders here are not watched";
    }
    const std::string dir = root + "/out";
    for (int i = 0; i < 100; ++i) {
        Touch("out/Old" + std::to_string(i) + ".vmf");
    }
    EXPECT_EQ(plat::ResolvePath(sys + "\\out\\OLD1.VMF").str(), dir + "/Old1.vmf");
    const size_t readsBefore = plat::detail::PathCacheReads();
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(plat::WriteFile(sys + "\\out\\New" + n + ".vmf", "m", 1));
        EXPECT_EQ(plat::ResolvePath(sys + "\\out\\NEW" + n + ".VMF").str(), dir + "/New" + n + ".vmf");
        EXPECT_EQ(plat::ResolvePath(sys + "\\out\\new" + n + ".lod").str(), dir + "/new" + n + ".lod");
        if (i % 40 == 0) {
            // Another program's changes right after ours, in the same clock tick: seen at once.
            Touch("out/Theirs" + n + ".txt");
            EXPECT_EQ(plat::ResolvePath(sys + "\\out\\THEIRS" + n + ".TXT").str(), dir + "/Theirs" + n + ".txt");
            const std::string k = std::to_string(i / 40);
            fs::rename(dir + "/Old" + k + ".vmf", dir + "/oLD" + k + ".vmf");
            EXPECT_EQ(plat::ResolvePath(sys + "\\out\\old" + k + ".vmf").str(), dir + "/oLD" + k + ".vmf");
            fs::remove(dir + "/oLD" + k + ".vmf");
            EXPECT_EQ(plat::ResolvePath(sys + "\\out\\OLD" + k + ".vmf").str(), dir + "/OLD" + k + ".vmf");
        }
    }
    // The folder is read once more when the watch is set, not for each of the 400 files.
    EXPECT_LE(plat::detail::PathCacheReads() - readsBefore, 3u);

    // A folder put in the watched one's place is listed afresh.
    fs::remove_all(dir);
    Touch("out/Fresh.vmf");
    EXPECT_EQ(plat::ResolvePath(sys + "\\out\\fresh.VMF").str(), dir + "/Fresh.vmf");
    EXPECT_EQ(plat::ResolvePath(sys + "\\out\\new1.vmf").str(), dir + "/new1.vmf");
}

TEST_F(TempTree, ResolvesConcurrentlyWhileTheTreeChanges) {
    for (int i = 0; i < 20; ++i) {
        Touch("Sub" + std::to_string(i) + "/File.TXT");
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 0; !stop; ++n) {
            const std::string p = root + "/Sub0/churn" + std::to_string(n % 7);
            std::ofstream(p) << n;
            fs::remove(p);
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int n = 0; n < 300; ++n) {
                const int i = (n + t) % 20;
                const std::string got = plat::ResolvePath(sys + "\\sub" + std::to_string(i) + "\\file.txt").str();
                if (got != root + "/Sub" + std::to_string(i) + "/File.TXT") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& r : readers) {
        r.join();
    }
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(TempTree, RootsResolveToTheFolderAsTypedAmongCaseTwins) {
    Touch("Src/a.txt", "typed");
    Touch("src/a.txt", "twin");
    Touch("Out/keep.txt");
    fs::create_directories(root + "/out");
    struct Row {
        const char* what;
        std::string typed;
        std::string program;
        std::string below;
        std::string expected;
    };
    const Row rows[] = {
        {"the typed spelling wins over the exact lower-case twin", sys + "\\Src", plat::ToSystemPath(root) + "\\src",
         "\\a.txt", root + "/Src/a.txt"},
        {"a new file below the typed folder", sys + "\\Out", sys + "\\out", "\\new.txt", root + "/Out/new.txt"},
        {"a missing typed folder is looked up by case once", sys + "\\OUT\\", sys + "\\out2", "\\keep.txt",
         root + "/Out/keep.txt"},
    };
    for (const Row& row : rows) {
        plat::ClearRootFolders();
        plat::SetRootFolder(row.program, row.typed);
        EXPECT_EQ(plat::ResolvePath(row.program + row.below).str(), row.expected) << row.what;
    }
    plat::ClearRootFolders();
    EXPECT_EQ(plat::ResolvePath(sys + "\\src\\a.txt").str(), root + "/src/a.txt") << "without a root, exact first";
}

TEST_F(TempTree, RealPathsFollowLinksAndKeepWhatDoesNotExist) {
    fs::create_directories(root + "/Src/Inner");
    fs::create_directory_symlink(root + "/Src/Inner", root + "/Dst");
    EXPECT_EQ(plat::RealPath(sys + "\\Dst"), sys + "\\Src\\Inner");
    EXPECT_EQ(plat::RealPath(sys + "\\Dst\\new\\..\\x"), sys + "\\Src\\Inner\\x");
    EXPECT_EQ(plat::RealPath(sys + "\\Src\\.\\Inner"), sys + "\\Src\\Inner");
}

TEST_F(TempTree, CaseTwinsAreListedAndASingleOtherSpellingIsRenamed) {
    Touch("m/Foo.txt", "upper");
    Touch("m/foo.txt", "lower");
    Touch("m/tex.txt");
    EXPECT_EQ(plat::NamesDifferingInCase(sys + "\\m\\FOO.txt"), (std::vector<std::string>{"Foo.txt", "foo.txt"}));
    EXPECT_EQ(plat::NamesDifferingInCase(sys + "\\m\\none.txt"), std::vector<std::string>{});

    EXPECT_FALSE(plat::MatchNameCase(sys + "\\m\\FOO.txt")) << "twins: nothing to pick";
    EXPECT_FALSE(plat::MatchNameCase(sys + "\\m\\tex.txt")) << "already spelt so";
    EXPECT_TRUE(plat::MatchNameCase(sys + "\\m\\Tex.txt"));
    EXPECT_TRUE(fs::exists(root + "/m/Tex.txt"));
    EXPECT_FALSE(fs::exists(root + "/m/tex.txt"));
    EXPECT_EQ(plat::NamesDifferingInCase(sys + "\\m\\tex.txt"), std::vector<std::string>{"Tex.txt"});
}

TEST_F(TempTree, MissingAsNamedIgnoresNamesDifferingOnlyInCase) {
    Touch("Art/t/a.png");
    Touch("Art/wall.png");
    Touch("Art/File.txt");
    // The folder is looked up as any path is; what lies below it only as spelt.
    const std::string folder = plat::ToSystemPath(root + "/ART");
    struct Row {
        const char* what;
        std::string below;
        bool missing;
    };
    const Row rows[] = {
        {"there as named", "wall.png", false},
        {"only a name differing in case is there", "Wall.png", true},
        {"only a folder differing in case is there", "T\\a.png", true},
        {"there as named, slashes or backslashes", "t/a.png", false},
        {"below a file", "File.txt\\x", true},
        {"a folder there as named", "t", false},
        {"the folder itself", "", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(plat::MissingAsNamed(folder, row.below), row.missing) << row.what;
    }
    EXPECT_TRUE(plat::MissingAsNamed(sys + "\\Gone", "a.png"));
    // A folder on the way that may not be searched cannot tell (root reads past permissions).
    if (geteuid() != 0) {
        fs::permissions(root + "/Art", fs::perms::owner_read, fs::perm_options::replace);
        EXPECT_FALSE(plat::MissingAsNamed(folder, "gone.png"));
        fs::permissions(root + "/Art", fs::perms::owner_all, fs::perm_options::replace);
    }
}

TEST(PathForms, SystemFormHasBackslashes) {
    EXPECT_EQ(plat::ToSystemPath("/tmp/a/B.txt"), "\\tmp\\a\\B.txt");
    EXPECT_EQ(plat::ResolvePath("").str(), "");
    EXPECT_TRUE(plat::EqualsFolded("Model.DAE", "model.dae"));
    EXPECT_FALSE(plat::EqualsFolded("model.dae", "model.da"));
    EXPECT_FALSE(plat::EqualsFolded("[a]", "{a}"));
}

}  // namespace
