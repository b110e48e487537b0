/*
 * Tests the plat file layer, which maps backslash system paths that ignore case onto native POSIX
 * files. Each test gets a fresh folder from mkdtemp: `root` is its native path and `sys` the
 * system path handed to plat. Tests make their inputs with std::filesystem under their exact case,
 * call plat with other cases and backslashes, then check the native side with Slurp and Names and
 * the error with plat::GetLastError. The failure and attribute hooks (SetFailingWrites,
 * SetFailingCommits, SetRefusedAttributes) are global, so every test that sets one clears it again
 * before it ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "platform/AsyncFile.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/Path.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp swaps the six trailing X's in place inside the string's own buffer, so on success
// `pattern` is the name of the folder it made, for example "/tmp/vo_fs_" plus six characters. On
// failure the result is empty, which SetUp asserts against.
std::string MakeTemp(const char* base) {
    // The XXXXXX must stay the last six characters: mkdtemp only fills a template that ends with
    // them.
    std::string pattern = std::string(base) + "/vo_fs_XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Reads the whole file as bytes. A stream that failed to open yields an empty string, so comparing
// with "" cannot tell an empty file from a missing one.
std::string Slurp(const std::string& native) {
    std::ifstream in(native, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in a folder, hidden temporaries included: nothing may be left behind.
std::vector<std::string> Names(const std::string& native) {
    // directory_iterator throws when the folder is missing, so call this only on folders the test
    // knows exist.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(native)) {
        names.push_back(e.path().filename().string());
    }
    // std::sort on strings compares bytes, so upper case sorts first: "B.txt" before "b.txt",
    // "OTHER.bsg" before "in the way". The expected vectors in the tests are written in that
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

// Three different values, so a creation, access and last-write time read back in the wrong field
// fails the comparison. Their low digits are not zero, so only an exact round trip of the raw
// value compares equal.
const plat::FileTimes kTimes = {
    plat::FileTime{133000000001234567ull},  // creation
    plat::FileTime{133100000007654321ull},  // last access
    plat::FileTime{133200000000000100ull},  // last write
};

// Each test owns the folders `root` and, on demand, `other`; TearDown removes both whatever state
// the test left them in.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // On a failed mkdtemp the ASSERT ends the test before `sys` is derived from an empty root.
        root = MakeTemp("/tmp");
        ASSERT_FALSE(root.empty());
        // `sys` is the path every plat call starts from; `root` is used only for native checks and
        // setup.
        sys = plat::ToSystemPath(root);
    }
    void TearDown() override {
        // `other` stays empty unless MakeOtherOnAnotherFileSystem ran, and the empty check skips
        // it.
        for (const std::string& dir : {root, other}) {
            if (!dir.empty()) {
                // Gives the owner full rights on the top folder before remove_all, so removal does
                // not stop at a folder the test left without them.
                fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
                fs::remove_all(dir);
            }
        }
    }
    void Put(const std::string& rel, const std::string& text) {
        // Makes the missing parents with exactly the case given, so later plat calls with another
        // case exercise the lookup that ignores case.
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        // Writes through the native name and bypasses plat, so the setup does not depend on the
        // code under test. A backslash in `rel` becomes part of the file name, as in
        // "we\\ird.txt".
        std::ofstream(root + "/" + rel, std::ios::binary) << text;
    }
    // Makes `other` in /dev/shm; false when that is not another file system than root's.
    bool MakeOtherOnAnotherFileSystem() {
        // `other` is kept even when the answer is false, so TearDown still removes whatever was
        // made.
        other = MakeTemp("/dev/shm");
        struct stat a {
        }, b{};
        // Different st_dev values mean different file systems; a failed stat or mkdtemp also gives
        // false, and the callers then skip.
        return !other.empty() && stat(root.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }
    // root and other are native paths; sys is root as a system path.
    std::string root, sys, other;
};

TEST_F(FileSystemTest, AttributesAndMissingPaths) {
    // "Dir" and the file names are made in mixed case; the queries below use other cases to show
    // that lookup ignores case.
    Put("Dir/File.txt", "abc");
    Put("Dir/ReadOnly.txt", "r");
    // Taking away the owner's write bit is what plat reports as the read-only attribute.
    fs::permissions(root + "/Dir/ReadOnly.txt", fs::perms::owner_write, fs::perm_options::remove);

    EXPECT_EQ(plat::GetFileAttributes(sys + "\\dir"), plat::kFileAttributeDirectory);
    EXPECT_EQ(plat::GetFileAttributes(sys + "\\DIR\\file.TXT"), plat::kFileAttributeNormal);
    EXPECT_EQ(plat::GetFileAttributes(sys + "\\dir\\readonly.txt"), plat::kFileAttributeReadOnly);
    EXPECT_TRUE(plat::IsDirectory(sys + "\\dir"));
    EXPECT_FALSE(plat::IsDirectory(sys + "\\dir\\file.txt"));
    // GetFileSize answers with the byte count, here 3 for "abc", and with -1 for a folder as for a
    // missing path.
    EXPECT_EQ(plat::GetFileSize(sys + "\\dir\\file.txt"), 3);
    EXPECT_EQ(plat::GetFileSize(sys + "\\dir"), -1);

    // A missing file in an existing folder differs from a missing folder on the way.
    EXPECT_EQ(plat::GetFileAttributes(sys + "\\dir\\none.txt"), plat::kInvalidFileAttributes);
    // The last error tells the two failures apart: FileNotFound when the folder exists but the
    // name does not, PathNotFound when a folder on the way is missing.
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    EXPECT_EQ(plat::GetFileAttributes(sys + "\\nodir\\none.txt"), plat::kInvalidFileAttributes);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
    EXPECT_EQ(plat::GetFileSize(sys + "\\nodir\\none.txt"), -1);
}

TEST_F(FileSystemTest, TimesReadBackExactlyAsSet) {
    Put("a.bgf", "data");
    // Stops here on a /tmp without user attributes, where the creation-time checks could not hold.
    ASSERT_TRUE(plat::CreationTimesSupported(sys));
    // Set through an upper-case name and read back through a lower-case one: both resolve to the
    // same file.
    ASSERT_TRUE(plat::SetFileTimes(sys + "\\A.BGF", kTimes));
    plat::FileTimes got;
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\a.bgf", got));
    EXPECT_EQ(got.creation, kTimes.creation);
    EXPECT_EQ(got.lastAccess, kTimes.lastAccess);
    EXPECT_EQ(got.lastWrite, kTimes.lastWrite);

    // Without the attribute the creation time falls back to a real time of the file.
    ASSERT_EQ(removexattr((root + "/a.bgf").c_str(), plat::kCreationTimeAttribute), 0);
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\a.bgf", got));
    EXPECT_NE(got.creation, kTimes.creation);
    // The fallback must be above this bound, so an unset or zero creation time fails; the
    // last-write time is unaffected.
    EXPECT_GT(got.creation.value, 116444736000000000ull);
    EXPECT_EQ(got.lastWrite, kTimes.lastWrite);

    // procfs keeps no user attributes; a path not yet made answers for its nearest folder.
    EXPECT_FALSE(plat::CreationTimesSupported("\\proc"));
    // The folders under this path do not exist yet; the answer comes from the nearest folder that
    // does, root itself.
    EXPECT_TRUE(plat::CreationTimesSupported(sys + "\\new\\folder\\x.gz"));

    // Setting times on a missing file fails with FileNotFound; reading them fails as well.
    EXPECT_FALSE(plat::SetFileTimes(sys + "\\missing.bgf", kTimes));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    EXPECT_FALSE(plat::GetFileTimes(sys + "\\missing.bgf", got));
}

// The test hook stands in for a file system without user attributes (vfat, some network ones):
// creation times are neither kept nor read there, which the program is told, and nothing fails.
TEST_F(FileSystemTest, AFolderRefusingAttributesKeepsNoCreationTimes) {
    Put("NoXattrs/a.bgf", "data");
    Put("Kept/b.bgf", "data");
    // Both files get a creation attribute while attributes are still accepted, so refusing them
    // later cannot be mistaken for an attribute never written.
    ASSERT_TRUE(plat::SetFileTimes(sys + "\\NoXattrs\\a.bgf", kTimes));
    ASSERT_TRUE(plat::SetFileTimes(sys + "\\Kept\\b.bgf", kTimes));
    // The hook is given a native path in another case than the folder on disk, and the queries
    // below still match it: the comparison ignores case and covers everything below the folder.
    plat::SetRefusedAttributes(root + "/noxattrs");
    EXPECT_FALSE(plat::CreationTimesSupported(sys + "\\NoXattrs"));
    EXPECT_FALSE(plat::CreationTimesSupported(sys + "\\NoXattrs\\new\\x.gz"));
    EXPECT_TRUE(plat::CreationTimesSupported(sys + "\\Kept"));
    plat::FileTimes got;
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\NoXattrs\\a.bgf", got));
    // The attribute written before is still on disk, but inside a refusing folder it is not read.
    EXPECT_NE(got.creation, kTimes.creation) << "an attribute written before is not read either";
    EXPECT_EQ(got.lastWrite, kTimes.lastWrite);
    // Setting the times, and a copy that takes its source's, work without the creation time.
    ASSERT_TRUE(plat::SetFileTimes(sys + "\\NoXattrs\\a.bgf", kTimes));
    // A copy out of a folder that keeps attributes into one that refuses them succeeds and keeps
    // the last-write time.
    ASSERT_TRUE(plat::CopyFile(sys + "\\Kept\\b.bgf", sys + "\\NoXattrs\\c.bgf", false));
    for (const char* name : {"a.bgf", "c.bgf"}) {
        ASSERT_TRUE(plat::GetFileTimes(sys + "\\NoXattrs\\" + name, got)) << name;
        EXPECT_NE(got.creation, kTimes.creation) << name;
        EXPECT_EQ(got.lastWrite, kTimes.lastWrite) << name;
    }
    // getxattr on the native copy finds no creation attribute: the copy did not write one.
    EXPECT_EQ(getxattr((root + "/NoXattrs/c.bgf").c_str(), plat::kCreationTimeAttribute, nullptr, 0), -1);
    // The empty path switches the hook off again, so later tests and the check below see
    // attributes normally.
    plat::SetRefusedAttributes("");
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\Kept\\b.bgf", got));
    EXPECT_EQ(got.creation, kTimes.creation);
}

TEST_F(FileSystemTest, RecursiveFolderCreation) {
    Put("Data/x.txt", "x");
    // "data" exists as "Data" and keeps that name on disk; the new parts "Textures" and "UI" take
    // the case given.
    EXPECT_EQ(plat::CreateDirectoryRecursive(sys + "\\data\\Textures\\UI"), plat::kErrorSuccess);
    EXPECT_TRUE(fs::is_directory(root + "/Data/Textures/UI"));  // the existing part keeps its case
    // Asking again for an existing folder in another case, with or without a trailing separator,
    // returns AlreadyExists instead of success, and sets the same last error.
    EXPECT_EQ(plat::CreateDirectoryRecursive(sys + "\\data\\textures\\ui"), plat::kErrorAlreadyExists);
    EXPECT_EQ(plat::CreateDirectoryRecursive(sys + "\\data\\textures\\ui\\"), plat::kErrorAlreadyExists);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
    // A file in the way is not an existing folder.
    EXPECT_EQ(plat::CreateDirectoryRecursive(sys + "\\data\\x.txt"), plat::kErrorFileExists);
    EXPECT_EQ(plat::CreateDirectoryRecursive(sys + "\\data\\x.txt\\sub"), plat::kErrorPathNotFound);

    EXPECT_TRUE(plat::CreateDirectory(sys + "\\one"));
    // The single-level call also matches existing names without case, and fails with PathNotFound
    // when the parent is missing.
    EXPECT_FALSE(plat::CreateDirectory(sys + "\\ONE"));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
    EXPECT_FALSE(plat::CreateDirectory(sys + "\\two\\three"));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);

    // A folder with contents is not removed and reports DirNotEmpty; the empty leaf goes, named in
    // upper case.
    EXPECT_FALSE(plat::RemoveDirectory(sys + "\\data"));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDirNotEmpty);
    EXPECT_TRUE(plat::RemoveDirectory(sys + "\\DATA\\textures\\ui"));
}

TEST_F(FileSystemTest, CopyKeepsContentTimesAndReadOnly) {
    Put("Src/Model.BSG", "payload");
    ASSERT_TRUE(plat::SetFileTimes(sys + "\\src\\model.bsg", kTimes));
    // Removing the owner's write bit marks the source read-only, and the copy must carry that
    // attribute over.
    fs::permissions(root + "/Src/Model.BSG", fs::perms::owner_write, fs::perm_options::remove);
    // Zero is success for CreateDirectoryRecursive, the same value as kErrorSuccess elsewhere.
    ASSERT_EQ(plat::CreateDirectoryRecursive(sys + "\\dst"), 0u);

    ASSERT_TRUE(plat::CopyFile(sys + "\\src\\model.bsg", sys + "\\dst\\model.bsg", false));
    plat::FileTimes got;
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\dst\\model.bsg", got));
    EXPECT_EQ(got, kTimes);
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\src\\model.bsg", got));
    // Source times unchanged after the copy: reading the source must not move its access time.
    EXPECT_EQ(got, kTimes) << "copying is no access to the source";
    EXPECT_EQ(Slurp(root + "/dst/model.bsg"), "payload");
    EXPECT_EQ(plat::GetFileAttributes(sys + "\\dst\\model.bsg"), plat::kFileAttributeReadOnly);

    // failIfExists leaves the existing file alone; without it the copy replaces it.
    Put("dst/other.bsg", "old");
    // With failIfExists set, an existing target in another case fails with FileExists and keeps
    // its bytes.
    EXPECT_FALSE(plat::CopyFile(sys + "\\src\\model.bsg", sys + "\\dst\\OTHER.bsg", true));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileExists);
    EXPECT_EQ(Slurp(root + "/dst/other.bsg"), "old");
    EXPECT_TRUE(plat::CopyFile(sys + "\\src\\model.bsg", sys + "\\dst\\OTHER.bsg", false));
    EXPECT_EQ(Slurp(root + "/dst/other.bsg"), "payload");
    // Only two names: the replacing copy took over "other.bsg" instead of making "OTHER.bsg"
    // beside it.
    EXPECT_EQ(Names(root + "/dst"), (std::vector<std::string>{"model.bsg", "other.bsg"}));

    EXPECT_FALSE(plat::CopyFile(sys + "\\src\\none.bsg", sys + "\\dst\\none.bsg", false));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    // A folder as source is refused with AccessDenied; a missing target folder gives PathNotFound.
    EXPECT_FALSE(plat::CopyFile(sys + "\\src", sys + "\\dst\\folder", false));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    EXPECT_FALSE(plat::CopyFile(sys + "\\src\\model.bsg", sys + "\\nodir\\model.bsg", false));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
}

TEST_F(FileSystemTest, MoveWithinOneFileSystem) {
    Put("out/A.vmf", "new");
    Put("backup/a.vmf", "older backup");
    // Flags 0 allow no replacement: the move fails with AlreadyExists and the source stays where
    // it was.
    EXPECT_FALSE(plat::MoveFile(sys + "\\out\\a.vmf", sys + "\\backup\\a.vmf", 0));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
    EXPECT_EQ(Slurp(root + "/out/A.vmf"), "new");

    // The native source is "out/A.vmf" and the target "backup/a.vmf" already exists, so the
    // replacement keeps the target's name.
    ASSERT_TRUE(
        plat::MoveFile(sys + "\\out\\a.vmf", sys + "\\backup\\a.vmf",
                       plat::kMoveFileReplaceExisting | plat::kMoveFileCopyAllowed | plat::kMoveFileWriteThrough));
    EXPECT_EQ(Slurp(root + "/backup/a.vmf"), "new");
    EXPECT_FALSE(fs::exists(root + "/out/A.vmf"));

    // The source has gone with the earlier move, so a second move fails with FileNotFound even
    // with replacement allowed.
    EXPECT_FALSE(plat::MoveFile(sys + "\\out\\a.vmf", sys + "\\backup\\b.vmf", plat::kMoveFileReplaceExisting));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
}

TEST_F(FileSystemTest, MoveAcrossFileSystemsCopiesTimesAndAttribute) {
    if (!MakeOtherOnAnotherFileSystem()) {
        GTEST_SKIP() << "no second file system next to /tmp";
    }
    // The creation time must survive the move, which needs user attributes on the other file
    // system as well.
    if (!plat::CreationTimesSupported(plat::ToSystemPath(other))) {
        GTEST_SKIP() << "the second file system keeps no user attributes";
    }
    Put("Out/Mesh.vmf", "mesh bytes");
    ASSERT_TRUE(plat::SetFileTimes(sys + "\\out\\mesh.vmf", kTimes));
    const std::string dst = plat::ToSystemPath(other) + "\\mesh.vmf";
    // A file already at the target shows that replacement also works across file systems.
    std::ofstream(other + "/mesh.vmf") << "older backup";

    // Without permission to copy, a move between file systems fails and changes nothing.
    EXPECT_FALSE(plat::MoveFile(sys + "\\out\\mesh.vmf", dst, plat::kMoveFileReplaceExisting));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorNotSameDevice);
    EXPECT_TRUE(fs::exists(root + "/Out/Mesh.vmf"));

    ASSERT_TRUE(
        plat::MoveFile(sys + "\\out\\mesh.vmf", dst,
                       plat::kMoveFileReplaceExisting | plat::kMoveFileCopyAllowed | plat::kMoveFileWriteThrough));
    EXPECT_FALSE(fs::exists(root + "/Out/Mesh.vmf"));
    plat::FileTimes got;
    ASSERT_TRUE(plat::GetFileTimes(dst, got));
    // All three times arrive, the creation time included, although the bytes were copied and not
    // renamed.
    EXPECT_EQ(got, kTimes);
    EXPECT_EQ(Slurp(other + "/mesh.vmf"), "mesh bytes");
    // Only the moved file is in `other`: no temporary name is left beside it.
    EXPECT_EQ(Names(other), std::vector<std::string>{"mesh.vmf"});
}

TEST_F(FileSystemTest, AMoveAcrossFileSystemsDoesNotWriteAgainACopyAlreadyThere) {
    if (!MakeOtherOnAnotherFileSystem()) {
        GTEST_SKIP() << "no second file system next to /tmp";
    }
    // Write-through is left out here; the checks only concern whether the target is rewritten.
    const unsigned flags = plat::kMoveFileReplaceExisting | plat::kMoveFileCopyAllowed;
    // Returns 0 for a missing file, so the comparison fails as well if the target has vanished.
    const auto inode = [](const std::string& native) {
        struct stat st {};
        return stat(native.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    // A copy an earlier move left (its source could not be deleted then) is kept as it is.
    Put("Out/Mesh.vmf", "mesh bytes");
    const std::string dst = plat::ToSystemPath(other) + "\\mesh.vmf";
    // Puts an identical copy at the target first, as an earlier move whose source removal failed
    // would have left it.
    ASSERT_TRUE(plat::CopyFile(sys + "\\out\\mesh.vmf", dst, false));
    const ino_t copied = inode(other + "/mesh.vmf");
    // Preset to true so the check below sees that the call itself wrote false into it.
    bool kept = true;
    ASSERT_TRUE(plat::MoveFile(sys + "\\out\\mesh.vmf", dst, flags, &kept));
    EXPECT_FALSE(kept);
    EXPECT_FALSE(fs::exists(root + "/Out/Mesh.vmf"));
    // Same inode before and after: the existing copy was kept and not written again; only the
    // source was removed.
    EXPECT_EQ(inode(other + "/mesh.vmf"), copied);
    EXPECT_EQ(Slurp(other + "/mesh.vmf"), "mesh bytes");

    // The same size and last-write time with other bytes is another file: it is replaced.
    Put("Out/Tex.gz", "new bytes!");
    std::ofstream(other + "/tex.gz") << "old bytes!";
    ASSERT_TRUE(plat::SetFileTimes(sys + "\\out\\tex.gz", kTimes));
    ASSERT_TRUE(plat::SetFileTimes(plat::ToSystemPath(other) + "\\tex.gz", kTimes));
    ASSERT_TRUE(plat::MoveFile(sys + "\\out\\tex.gz", plat::ToSystemPath(other) + "\\tex.gz", flags));
    // The differing bytes are found and the target replaced: the match compares the content, not
    // just size and times.
    EXPECT_EQ(Slurp(other + "/tex.gz"), "new bytes!");
    EXPECT_FALSE(fs::exists(root + "/Out/Tex.gz"));
}

TEST_F(FileSystemTest, WritesMadeToFailKeepTheEarlierFileAndLeaveNothingBeside) {
    Put("Out/Mesh.vmf", "earlier mesh");
    Put("Src/Model.bsg", "copied bytes");
    // The destructor clears the hook even when an ASSERT leaves the test early, so no later test
    // meets failing writes.
    struct Reset {
        ~Reset() { plat::SetFailingWrites(""); }
    } reset;

    // The hook matches by name; every write to Mesh.vmf now fails as a full disk would.
    plat::SetFailingWrites("Mesh.vmf");
    const std::string mesh = sys + "\\out\\mesh.vmf";
    // 14 is the length of "new mesh bytes", the same count used with File::Write below.
    EXPECT_FALSE(plat::WriteFile(mesh, "new mesh bytes", 14, true));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDiskFull);
    {
        plat::File f;
        ASSERT_TRUE(f.Create(mesh, false));
        // Preset to 99 so the check shows the call wrote back a count below the 14 bytes asked
        // for.
        size_t written = 99;
        EXPECT_FALSE(f.Write("new mesh bytes", 14, &written));
        EXPECT_LT(written, 14u);
        // Close after a failed write fails and reports DiskFull; the earlier file is what readers
        // still see.
        EXPECT_FALSE(f.Close());
        EXPECT_EQ(plat::GetLastError(), plat::kErrorDiskFull);
    }
    EXPECT_EQ(Slurp(root + "/Out/Mesh.vmf"), "earlier mesh");

    // The pattern matches path text in any case, here the native "Out/model.bsg" that the system
    // path below resolves to.
    plat::SetFailingWrites("OUT/model");  // whatever the case
    const std::string src = sys + "\\src\\model.bsg";
    const std::string dst = sys + "\\out\\model.bsg";
    EXPECT_FALSE(plat::CopyFile(src, dst, false));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDiskFull);
    bool readable = false;
    // `readable` true tells the caller the source was read without trouble: the failure lies on
    // the writing side.
    EXPECT_FALSE(plat::CopyReadableFile(src, dst, readable));
    EXPECT_TRUE(readable);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorDiskFull);
    plat::CopyAhead ahead;
    // The copy prepared ahead fails under the same hook.
    EXPECT_FALSE(plat::PrepareCopyAhead(src, dst, ahead, false));
    // None of the failed writes left a name, temporary or final, in Out.
    EXPECT_EQ(Names(root + "/Out"), std::vector<std::string>{"Mesh.vmf"});

    plat::SetFailingWrites("");
    // With the hook cleared the same calls succeed: the earlier failures came only from the hook.
    EXPECT_TRUE(plat::CopyReadableFile(src, dst, readable));
    EXPECT_TRUE(plat::WriteFile(mesh, "new mesh bytes", 14, true));
    EXPECT_EQ(Slurp(root + "/Out/Mesh.vmf"), "new mesh bytes");
    EXPECT_EQ(Slurp(root + "/Out/model.bsg"), "copied bytes");
}

TEST_F(FileSystemTest, DeleteFilesButNotFolders) {
    Put("Gone.txt", "x");
    Put("Folder/keep.txt", "x");
    // Deleted through a name in another case; a second delete fails with FileNotFound.
    EXPECT_TRUE(plat::DeleteFile(sys + "\\gone.TXT"));
    EXPECT_FALSE(fs::exists(root + "/Gone.txt"));
    EXPECT_FALSE(plat::DeleteFile(sys + "\\gone.txt"));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    // A folder is not deleted as a file: AccessDenied, and its contents stay.
    EXPECT_FALSE(plat::DeleteFile(sys + "\\folder"));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    EXPECT_TRUE(fs::exists(root + "/Folder/keep.txt"));

    Put("Locked.txt", "x");
    // The folder stays writable, so the refusal comes from the file's missing write bit, the
    // read-only attribute, as in the copy test.
    fs::permissions(root + "/Locked.txt", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(plat::DeleteFile(sys + "\\locked.txt"));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    EXPECT_TRUE(fs::exists(root + "/Locked.txt"));
}

TEST_F(FileSystemTest, ListingIsSortedAndSkipsUnrepresentableNames) {
    Put("b.txt", "12");
    // "b.txt" and "B.txt" differ only in case; the listing keeps both and tells them apart by
    // size, 2 and 1 bytes.
    Put("B.txt", "1");
    Put("Sub/x", "");
    // A native name with a backslash cannot be written as one name of a backslash system path.
    Put("we\\ird.txt", "");
    fs::create_symlink(root + "/Sub", root + "/link");
    // One link to a folder and one pointing nowhere, to check the kind flags of links.
    fs::create_symlink(root + "/nowhere", root + "/dangling");

    std::vector<plat::DirEntry> entries;
    // The unrepresentable name is skipped with a warning on stderr, captured here to check that it
    // names the file.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(plat::ListDirectory(sys, entries));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("we\\ird.txt"), std::string::npos);

    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    // Sorted by bytes, so upper case first; "we\\ird.txt" is absent.
    EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "Sub", "b.txt", "dangling", "link"}));
    EXPECT_EQ(entries[0].size, 1u);
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_EQ(entries[1].attributes, plat::kFileAttributeDirectory);
    // A dangling link is a link but no folder; a link to a folder counts as both.
    EXPECT_FALSE(entries[3].isDirectory);
    EXPECT_TRUE(entries[3].isSymlink);
    EXPECT_TRUE(entries[4].isDirectory);
    EXPECT_TRUE(entries[4].isSymlink);

    // A missing folder fails with FileNotFound and leaves `entries` empty, not holding the earlier
    // listing.
    EXPECT_FALSE(plat::ListDirectory(sys + "\\none", entries));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    EXPECT_TRUE(entries.empty());
}

TEST_F(FileSystemTest, FindFirstMatchesWildcardsWithoutCase) {
    Put("Bin/Orvane_x64.exe", "");
    Put("Bin/readme.txt", "");
    plat::DirEntry found;
    // The pattern's case differs from the file's, so wildcard matching ignores case.
    ASSERT_TRUE(plat::FindFirstFile(sys + "\\bin\\orvane*.EXE", found));
    EXPECT_EQ(found.name, "Orvane_x64.exe");
    // Both files match "*.*"; the expected answer is the one that sorts first by bytes.
    ASSERT_TRUE(plat::FindFirstFile(sys + "\\bin\\*.*", found));
    EXPECT_EQ(found.name, "Orvane_x64.exe");
    // "?" stands for exactly one character, here the 'e' of readme.
    ASSERT_TRUE(plat::FindFirstFile(sys + "\\bin\\r?adme.*", found));
    EXPECT_EQ(found.name, "readme.txt");
    // No match in an existing folder fails with FileNotFound; a missing folder also fails.
    EXPECT_FALSE(plat::FindFirstFile(sys + "\\bin\\KA*.exe", found));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    EXPECT_FALSE(plat::FindFirstFile(sys + "\\nobin\\*.exe", found));
}

TEST_F(FileSystemTest, WholeFileWritesReplaceOnlyOnSuccess) {
    const std::string file = sys + "\\Out\\Tex.gz";
    // Zero is kErrorSuccess, as with the other CreateDirectoryRecursive checks.
    ASSERT_EQ(plat::CreateDirectoryRecursive(sys + "\\out"), 0u);
    ASSERT_TRUE(plat::WriteFile(file, "first", 5, true));
    std::vector<uint8_t> data;
    // Read back through another case of both folder and file name.
    ASSERT_TRUE(plat::ReadFile(sys + "\\OUT\\tex.GZ", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "first");

    // An abandoned write keeps the earlier file whole and leaves nothing beside it.
    {
        plat::File f;
        ASSERT_TRUE(f.Create(file, false));
        ASSERT_TRUE(f.Write("partial", 7));
        // Discard drops the written bytes; the earlier file stays whole.
        f.Discard();
    }
    {
        plat::File f;
        ASSERT_TRUE(f.Create(file, false));
        ASSERT_TRUE(f.Write("dropped", 7));
    }  // destroyed without Close: put in place, like a handle closed at scope end
    EXPECT_EQ(Slurp(root + "/out/Tex.gz"), "dropped");

    {
        plat::File f;
        ASSERT_TRUE(f.Create(file, true));
        size_t written = 0;
        // `written` reports the byte count of this call, 2 for "he".
        ASSERT_TRUE(f.Write("he", 2, &written));
        EXPECT_EQ(written, 2u);
        ASSERT_TRUE(f.Write("ader", 4));
        // Until Close the readers still see the old content "dropped".
        EXPECT_EQ(Slurp(root + "/out/Tex.gz"), "dropped");  // readers see the old file meanwhile
        // The data have no name yet: a process killed now leaves nothing behind.
        EXPECT_EQ(Names(root + "/out"), std::vector<std::string>{"Tex.gz"});
        // Close puts the six bytes in place under the existing name "Tex.gz".
        ASSERT_TRUE(f.Close());
    }
    EXPECT_EQ(Names(root + "/out"), std::vector<std::string>{"Tex.gz"});
    {
        plat::File f;
        ASSERT_TRUE(f.OpenRead(file));
        // 6 is "he" plus "ader", the two writes joined in order.
        EXPECT_EQ(f.Size(), 6);
        char buf[16] = {};
        size_t got = 0;
        ASSERT_TRUE(f.Read(buf, sizeof buf, &got));
        EXPECT_EQ(std::string(buf, got), "header");
        // A handle opened for reading refuses writes with InvalidHandle.
        EXPECT_FALSE(f.Write("x", 1));
        EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
    }

    plat::File missing;
    // Creating a file in a missing folder fails with PathNotFound.
    EXPECT_FALSE(missing.Create(sys + "\\nodir\\a.vmf", true));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
    // A whole-file write to a folder fails with AccessDenied; reading a folder fails too.
    EXPECT_FALSE(plat::WriteFile(sys + "\\out", "x", 1));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
    EXPECT_FALSE(plat::ReadFile(sys + "\\out", data));
}

TEST_F(FileSystemTest, FileOpensForReadingOnlyWhenNoWriterHoldsIt) {
    Put("Src/Model.dae", "<COLLADA/>");
    const std::string path = sys + "\\src\\model.dae";
    EXPECT_TRUE(plat::FileOpensForReading(path));
    // A folder or a missing file does not open; the missing file sets FileNotFound.
    EXPECT_FALSE(plat::FileOpensForReading(sys + "\\src"));
    EXPECT_FALSE(plat::FileOpensForReading(sys + "\\src\\none.dae"));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);

    // A native descriptor opened for writing counts as a writer holding the file.
    const int writer = open((root + "/Src/Model.dae").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(plat::FileOpensForReading(path));
    // While it is open the check fails with SharingViolation, and succeeds again once it is
    // closed.
    EXPECT_EQ(plat::GetLastError(), plat::kErrorSharingViolation);
    close(writer);
    EXPECT_TRUE(plat::FileOpensForReading(path));

    // Plain readers do not count as writers.
    const int reader = open((root + "/Src/Model.dae").c_str(), O_RDONLY);
    // A descriptor opened read-only leaves the check true.
    EXPECT_TRUE(plat::FileOpensForReading(path));
    close(reader);
}

TEST_F(FileSystemTest, ReadableCopyAndTimesTestTheFileTheyRead) {
    Put("Src/Model.BSG", "payload");
    Put("Src/Empty.bsg", "");
    ASSERT_TRUE(plat::SetFileTimes(sys + "\\src\\model.bsg", kTimes));
    const std::string src = sys + "\\src\\model.bsg";

    plat::FileTimes got;
    // The times of a file no writer holds come back exactly as set.
    ASSERT_TRUE(plat::GetReadableFileTimes(src, got));
    EXPECT_EQ(got, kTimes);

    // The destination folder is not made here: the caller learns it is missing.
    bool readable = false;
    // `readable` true with PathNotFound: the source was fine, the destination folder is missing
    // and is not made.
    EXPECT_FALSE(plat::CopyReadableFile(src, sys + "\\dst\\model.bsg", readable));
    EXPECT_TRUE(readable);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);

    // An existing output in another case is replaced, not joined by a second name.
    Put("Dst/MODEL.bsg", "old");
    ASSERT_TRUE(plat::CopyReadableFile(src, sys + "\\dst\\model.bsg", readable));
    // Only "MODEL.bsg" is listed: the copy replaced the file found in another case instead of
    // adding a second name.
    EXPECT_EQ(Names(root + "/Dst"), (std::vector<std::string>{"MODEL.bsg"}));
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\dst\\model.bsg", got));
    // Times are read before Slurp so the read cannot move the access time first.
    EXPECT_EQ(got, kTimes);  // before reading it back, which may count as an access
    EXPECT_EQ(Slurp(root + "/Dst/MODEL.bsg"), "payload");

    // An empty source gives an empty copy, not a failure.
    ASSERT_TRUE(plat::CopyReadableFile(sys + "\\src\\empty.bsg", sys + "\\dst\\Empty.bsg", readable));
    EXPECT_EQ(Slurp(root + "/Dst/Empty.bsg"), "");

    // A source still held open for writing is neither copied nor timed; the output stays.
    const int writer = open((root + "/Src/Model.BSG").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    // A byte is written so the file is really held for writing, not merely opened.
    ASSERT_EQ(write(writer, "+", 1), 1);
    EXPECT_FALSE(plat::GetReadableFileTimes(src, got));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorSharingViolation);
    EXPECT_FALSE(plat::CopyReadableFile(src, sys + "\\dst\\model.bsg", readable));
    // A source held for writing gives `readable` false with SharingViolation, and the earlier
    // output keeps "payload".
    EXPECT_FALSE(readable);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorSharingViolation);
    EXPECT_EQ(Slurp(root + "/Dst/MODEL.bsg"), "payload");
    close(writer);

    EXPECT_FALSE(plat::CopyReadableFile(sys + "\\src\\none.bsg", sys + "\\dst\\none.bsg", readable));
    // A missing source fails with FileNotFound; a folder as source also gives `readable` false.
    EXPECT_FALSE(readable);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
    EXPECT_FALSE(plat::CopyReadableFile(sys + "\\src", sys + "\\dst\\src", readable));
    EXPECT_FALSE(readable);
    // No failed copy left anything in Dst.
    EXPECT_EQ(Names(root + "/Dst"), (std::vector<std::string>{"Empty.bsg", "MODEL.bsg"}));
}

TEST_F(FileSystemTest, KindsListingTellsFoldersLinksAndFiles) {
    Put("Dir/File.txt", "x");
    Put("Dir/Sub/inner.txt", "y");
    ASSERT_EQ(symlink((root + "/Dir/Sub").c_str(), (root + "/Dir/ToSub").c_str()), 0);
    ASSERT_EQ(symlink((root + "/Dir/gone").c_str(), (root + "/Dir/Dangling").c_str()), 0);
    std::vector<plat::DirEntry> entries;
    ASSERT_TRUE(plat::ListDirectoryKinds(sys + "\\dir", entries));
    struct Row {
        const char* name;
        bool isDirectory;
        bool isSymlink;
    };
    // The expected rows in byte order; a link to a folder is both folder and link, a dangling link
    // only a link.
    const Row rows[] = {
        {"Dangling", false, true}, {"File.txt", false, false}, {"Sub", true, false}, {"ToSub", true, true}};
    ASSERT_EQ(entries.size(), std::size(rows));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, rows[i].name);
        EXPECT_EQ(entries[i].isDirectory, rows[i].isDirectory) << rows[i].name;
        EXPECT_EQ(entries[i].isSymlink, rows[i].isSymlink) << rows[i].name;
    }
    // The full listing agrees on the kinds.
    std::vector<plat::DirEntry> full;
    // The full listing returns the same entries in the same order, so index i names the same file
    // in both, and the kinds must agree.
    ASSERT_TRUE(plat::ListDirectory(sys + "\\dir", full));
    ASSERT_EQ(full.size(), entries.size());
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(full[i].isDirectory, entries[i].isDirectory) << full[i].name;
        EXPECT_EQ(full[i].isSymlink, entries[i].isSymlink) << full[i].name;
    }
    // A missing folder fails here as it does for ListDirectory.
    EXPECT_FALSE(plat::ListDirectoryKinds(sys + "\\none", entries));
}

TEST_F(FileSystemTest, OpenFileResolvesAndClosesOnExec) {
    Put("Log/VoConverterLog.txt", "line\n");
    // The name is found through other cases; mode "a" appends to the existing text.
    FILE* f = plat::OpenFile(sys + "\\log\\voconverterlog.TXT", "a");
    ASSERT_NE(f, nullptr);
    // FD_CLOEXEC is set, so the descriptor is not inherited by programs this process starts.
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
    std::fputs("more\n", f);
    std::fclose(f);
    EXPECT_EQ(Slurp(root + "/Log/VoConverterLog.txt"), "line\nmore\n");
    // A missing folder gives nullptr and PathNotFound.
    EXPECT_EQ(plat::OpenFile(sys + "\\nolog\\x.txt", "r"), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
}

}  // namespace

TEST_F(FileSystemTest, ALockedOpenLeavesAFileAnotherOpeningHoldsAsItWas) {
    Put("Log/Run.txt", "earlier\n");
    const std::string path = sys + "\\log\\run.txt";
    // The file is emptied only once the lock is held, so another opening that fails to lock leaves
    // it as it was.
    FILE* first = plat::OpenLockedForWriting(path, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Slurp(root + "/Log/Run.txt"), "") << "emptied once locked";
    EXPECT_NE(fcntl(fileno(first), F_GETFD) & FD_CLOEXEC, 0);
    std::fputs("first\n", first);
    std::fflush(first);
    // The check sees the lock although it is held by this same process.
    EXPECT_TRUE(plat::IsFileLockedByOther(path));

    // Another opening (here of the same process, as another converter's would be) is refused
    // without touching the file.
    EXPECT_EQ(plat::OpenLockedForWriting(path, false), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorLockViolation);
    EXPECT_EQ(Slurp(root + "/Log/Run.txt"), "first\n");

    // Closing the stream releases the lock; a new opening takes it and empties the file again.
    std::fclose(first);
    EXPECT_FALSE(plat::IsFileLockedByOther(path)) << "the lock goes with the file";
    FILE* again = plat::OpenLockedForWriting(path, false);
    ASSERT_NE(again, nullptr);
    std::fclose(again);
    EXPECT_EQ(Slurp(root + "/Log/Run.txt"), "");

    // A new file only: an existing one is refused and kept.
    Put("Log/Kept.txt", "kept\n");
    // With the new-only flag an existing file fails with AlreadyExists and keeps its content.
    EXPECT_EQ(plat::OpenLockedForWriting(sys + "\\log\\kept.txt", true), nullptr);
    EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
    EXPECT_EQ(Slurp(root + "/Log/Kept.txt"), "kept\n");
    // A new file is made under the case given and is held locked until closed.
    FILE* fresh = plat::OpenLockedForWriting(sys + "\\log\\New.txt", true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(plat::IsFileLockedByOther(sys + "\\log\\new.txt"));
    std::fclose(fresh);
    EXPECT_TRUE(fs::exists(root + "/Log/New.txt"));

    // A folder is refused.
    EXPECT_EQ(plat::OpenLockedForWriting(sys + "\\log", false), nullptr) << "a folder is no file to write";
}

TEST_F(FileSystemTest, CopyAheadStaysUnseenUntilNamedAndServesOnlyAnUnchangedSource) {
    Put("Src/Model.BSG", "payload");
    Put("Dst/keep.txt", "k");
    const std::string src = sys + "\\src\\model.bsg";
    ASSERT_TRUE(plat::SetFileTimes(src, kTimes));

    // Made in the destination's folder, or above it when that is missing: unseen either way.
    plat::CopyAhead inFolder;
    plat::CopyAhead above;
    // Prepared in the existing destination folder and, for the missing deeper folders, above them;
    // in both cases no name appears.
    ASSERT_TRUE(plat::PrepareCopyAhead(src, sys + "\\dst\\model.bsg", inFolder, false));
    ASSERT_TRUE(plat::PrepareCopyAhead(src, sys + "\\dst\\new\\deeper\\model.bsg", above, false));
    EXPECT_EQ(Names(root + "/Dst"), (std::vector<std::string>{"keep.txt"}));
    // Root holds only the two folders: the copy prepared above the missing folders is unseen as
    // well.
    EXPECT_EQ(Names(root), (std::vector<std::string>{"Dst", "Src"}));

    // A successful publish consumes the copy: Ready turns false, and the same object can be
    // prepared again below.
    ASSERT_TRUE(plat::PublishCopyAhead(inFolder, src, sys + "\\dst\\model.bsg"));
    EXPECT_FALSE(inFolder.Ready());
    plat::FileTimes got;
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\dst\\model.bsg", got));
    // The times are the source's and are read before Slurp, which could count as an access.
    EXPECT_EQ(got, kTimes);  // before reading it back
    EXPECT_EQ(Slurp(root + "/Dst/model.bsg"), "payload");

    // A missing folder keeps the copy until the folder is made.
    EXPECT_FALSE(plat::PublishCopyAhead(above, src, sys + "\\dst\\new\\deeper\\model.bsg"));
    EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
    ASSERT_TRUE(above.Ready());
    ASSERT_EQ(plat::CreateDirectoryRecursive(sys + "\\dst\\new\\deeper"), plat::kErrorSuccess);
    ASSERT_TRUE(plat::PublishCopyAhead(above, src, sys + "\\dst\\new\\deeper\\model.bsg"));
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\dst\\new\\deeper\\model.bsg", got));
    EXPECT_EQ(got, kTimes);  // before reading it back, which may count as an access
    EXPECT_EQ(Slurp(root + "/Dst/new/deeper/model.bsg"), "payload");

    // An output that appeared meanwhile, in any case, is replaced as the copy would replace it;
    // a folder in the way is left alone.
    ASSERT_TRUE(plat::PrepareCopyAhead(src, sys + "\\dst\\other.bsg", inFolder, false));
    Put("Dst/OTHER.bsg", "old");
    ASSERT_TRUE(plat::PublishCopyAhead(inFolder, src, sys + "\\dst\\other.bsg"));
    // The output that appeared meanwhile is replaced under its own name "OTHER.bsg".
    EXPECT_EQ(Slurp(root + "/Dst/OTHER.bsg"), "payload");
    ASSERT_TRUE(plat::PrepareCopyAhead(src, sys + "\\dst\\in the way", inFolder, false));
    fs::create_directories(root + "/Dst/in the way");
    // A folder under the target name makes the publish fail and drops the copy, and the folder is
    // left standing.
    EXPECT_FALSE(plat::PublishCopyAhead(inFolder, src, sys + "\\dst\\in the way"));
    EXPECT_FALSE(inFolder.Ready());
    EXPECT_TRUE(fs::is_directory(root + "/Dst/in the way"));

    // Asked for only where the output is missing under its own name.
    EXPECT_FALSE(plat::PrepareCopyAhead(src, sys + "\\Dst\\keep.txt", inFolder, true));
    EXPECT_FALSE(inFolder.Ready());
    EXPECT_EQ(Slurp(root + "/Dst/keep.txt"), "k");

    // A dropped copy leaves nothing behind.
    ASSERT_TRUE(plat::PrepareCopyAhead(src, sys + "\\dst\\dropped.bsg", inFolder, true));
    // Drop discards the prepared copy without naming it; the listing shows nothing new.
    inFolder.Drop();
    EXPECT_EQ(Names(root + "/Dst"),
              (std::vector<std::string>{"OTHER.bsg", "in the way", "keep.txt", "model.bsg", "new"}));
}

TEST_F(FileSystemTest, CopyAheadOfASourceChangedSinceIsDropped) {
    const std::string src = sys + "\\src\\model.bsg";
    const std::string dst = sys + "\\dst\\model.bsg";
    // Each change leaves a difference the identity sees whatever the clock's resolution.
    const struct {
        const char* what;
        void (*change)(const std::string& root, const std::string& src);
    } changes[] = {
        {"rewritten with another size",
         [](const std::string& root, const std::string&) {
             std::ofstream(root + "/Src/Model.BSG", std::ios::binary | std::ios::trunc) << "longer payload";
         }},
        {"replaced by another file of the same size",
         [](const std::string& root, const std::string&) {
             // "PAYLOAD" has the seven bytes of "payload", so only the rename, which puts another
             // file under the name, tells them apart.
             std::ofstream(root + "/Src/next", std::ios::binary) << "PAYLOAD";
             fs::rename(root + "/Src/next", root + "/Src/Model.BSG");
         }},
        {"given another last-write time",
         [](const std::string&, const std::string& source) {
             plat::FileTimes later = kTimes;
             // A later last-write value than kTimes gives; size and content stay the same.
             later.lastWrite.value += 10000000;
             ASSERT_TRUE(plat::SetFileTimes(source, later));
         }},
        {"removed", [](const std::string& root, const std::string&) { fs::remove(root + "/Src/Model.BSG"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        // Dst is emptied and the source remade with kTimes on each turn, so every change starts
        // from the same prepared state.
        fs::remove_all(root + "/Dst");
        fs::create_directories(root + "/Dst");
        Put("Src/Model.BSG", "payload");
        ASSERT_TRUE(plat::SetFileTimes(src, kTimes));
        plat::CopyAhead copy;
        ASSERT_TRUE(plat::PrepareCopyAhead(src, dst, copy, false));
        c.change(root, src);
        // The publish sees the change, fails, and drops the copy: Dst stays empty.
        EXPECT_FALSE(plat::PublishCopyAhead(copy, src, dst));
        EXPECT_FALSE(copy.Ready());
        EXPECT_TRUE(Names(root + "/Dst").empty());
    }

    // A source held open for writing gets no copy, as it gets no readable copy.
    Put("Src/Model.BSG", "payload");
    const int writer = open((root + "/Src/Model.BSG").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    plat::CopyAhead copy;
    // A source held open for writing gets no copy prepared, as CopyReadableFile refuses it too.
    EXPECT_FALSE(plat::PrepareCopyAhead(src, dst, copy, false));
    EXPECT_FALSE(copy.Ready());
    close(writer);
    EXPECT_TRUE(Names(root + "/Dst").empty());
}

TEST_F(FileSystemTest, FileWrittenAheadIsNamedWithItsTimesOnlyWhileItsSourceIsUnchanged) {
    Put("Src/Wall.tga", "pixels");
    const std::string src = sys + "\\src\\wall.tga";
    ASSERT_TRUE(plat::SetFileTimes(src, kTimes));
    plat::CopyAhead::Identity source;
    // The identity of the source is taken once here and given to every PrepareWriteAhead below; a
    // missing file yields none.
    ASSERT_TRUE(plat::GetFileIdentity(src, source));
    plat::CopyAhead::Identity missing;
    EXPECT_FALSE(plat::GetFileIdentity(sys + "\\src\\none.tga", missing));

    // Unseen until named, also where its folder is still to be made; named with the times given.
    const std::string converted = "converted bytes";
    plat::CopyAhead file;
    // The bytes come from the caller, not from the source; the times are given explicitly, and the
    // folder "dst\\tex" does not exist yet.
    ASSERT_TRUE(plat::PrepareWriteAhead(sys + "\\dst\\tex\\wall.gz", source, converted.data(), converted.size(), kTimes,
                                        true, file));
    // Nothing is visible: not even the destination folder was made.
    EXPECT_EQ(Names(root), (std::vector<std::string>{"Src"}));
    // As with CopyAhead, the publish fails until the folder exists and the data stay Ready.
    EXPECT_FALSE(plat::PublishCopyAhead(file, src, sys + "\\dst\\tex\\wall.gz"));
    ASSERT_TRUE(file.Ready());
    ASSERT_EQ(plat::CreateDirectoryRecursive(sys + "\\dst\\tex"), plat::kErrorSuccess);
    ASSERT_TRUE(plat::PublishCopyAhead(file, src, sys + "\\dst\\tex\\wall.gz"));
    plat::FileTimes got;
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\dst\\tex\\wall.gz", got));
    EXPECT_EQ(got, kTimes);
    EXPECT_EQ(Slurp(root + "/dst/tex/wall.gz"), converted);

    // A file it replaces keeps its permissions, as a file written in place would.
    chmod((root + "/dst/tex/wall.gz").c_str(), 0640);
    // Replaced with "again"; the 0640 set before on the existing file is kept.
    ASSERT_TRUE(plat::PrepareWriteAhead(sys + "\\dst\\tex\\wall.gz", source, "again", 5, kTimes, false, file));
    ASSERT_TRUE(plat::PublishCopyAhead(file, src, sys + "\\dst\\tex\\wall.gz"));
    EXPECT_EQ(Slurp(root + "/dst/tex/wall.gz"), "again");
    struct stat st {};
    ASSERT_EQ(stat((root + "/dst/tex/wall.gz").c_str(), &st), 0);
    // Only the permission bits are compared, 07777 masking out the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A source changed since its identity was taken gets nothing named.
    ASSERT_TRUE(plat::PrepareWriteAhead(sys + "\\dst\\tex\\wall.gz", source, "stale", 5, kTimes, false, file));
    plat::FileTimes later = kTimes;
    later.lastWrite.value += 10000000;
    ASSERT_TRUE(plat::SetFileTimes(src, later));
    // The source's last-write time no longer matches that identity, so nothing is named and the
    // data are dropped.
    EXPECT_FALSE(plat::PublishCopyAhead(file, src, sys + "\\dst\\tex\\wall.gz"));
    EXPECT_FALSE(file.Ready());
    EXPECT_EQ(Slurp(root + "/dst/tex/wall.gz"), "again");
    // The earlier file keeps "again", and no temporary is left in the folder.
    EXPECT_EQ(Names(root + "/dst/tex"), (std::vector<std::string>{"wall.gz"}));
}

TEST_F(FileSystemTest, GetFileTimesTellsHowTheNameWasFound) {
    Put("Dst/Exact.bsg", "e");
    Put("Dst/OTHER.bsg", "o");
    // Each case gives the path, whether the file exists, and how its name was found.
    const struct {
        const char* path;
        bool present;
        plat::NameFound found;
    } cases[] = {
        {"\\Dst\\Exact.bsg", true, plat::NameFound::kAsNamed},
        {"\\Dst\\other.bsg", true, plat::NameFound::kOtherwise},
        {"\\Dst\\free.bsg", false, plat::NameFound::kNowhere},
        // The folder is not there as named: its name on disk was not looked at as such.
        {"\\dst\\free.bsg", false, plat::NameFound::kOtherwise},
        {"\\Missing\\free.bsg", false, plat::NameFound::kOtherwise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        plat::FileTimes got;
        // Preset to kAsNamed, so the cases that expect another value show that the call wrote it.
        plat::NameFound found = plat::NameFound::kAsNamed;
        // "Exact.bsg" matches as named; "other.bsg" exists only as "OTHER.bsg"; "free.bsg" in an
        // exact-case folder is nowhere; once the folder itself is named in another case or is
        // missing, the answer is kOtherwise.
        EXPECT_EQ(plat::GetFileTimes(sys + c.path, got, &found), c.present);
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(FileSystemTest, CopyAheadToAFreeNameTakesExactlyThatName) {
    Put("Src/Model.BSG", "payload");
    Put("Dst/keep.txt", "k");
    const std::string src = sys + "\\src\\model.bsg";
    ASSERT_TRUE(plat::SetFileTimes(src, kTimes));

    // Free as the caller found it: named as given, times and content as the source's.
    plat::CopyAhead copy;
    // The last flag says the caller found the name free; the name given, "Model.bsg", differs in
    // case from the source's "Model.BSG".
    ASSERT_TRUE(plat::PrepareCopyAhead(src, sys + "\\Dst\\Model.bsg", copy, true));
    bool namedAsGiven = false;
    // `namedAsGiven` comes back true: the file took exactly the name given, as GetFileTimes then
    // confirms with kAsNamed.
    ASSERT_TRUE(plat::PublishCopyAhead(copy, src, sys + "\\Dst\\Model.bsg", true, &namedAsGiven));
    EXPECT_TRUE(namedAsGiven);
    plat::FileTimes got;
    plat::NameFound found = plat::NameFound::kOtherwise;
    ASSERT_TRUE(plat::GetFileTimes(sys + "\\Dst\\Model.bsg", got, &found));
    EXPECT_EQ(found, plat::NameFound::kAsNamed);
    EXPECT_EQ(got, kTimes);
    EXPECT_EQ(Slurp(root + "/Dst/Model.bsg"), "payload");

    // Taken meanwhile under exactly that name: replaced as before, and not reported as named by
    // the quick way.
    Put("Dst/Late.bsg", "old");
    // The name was taken after the caller looked, so the copy is prepared with the flag false and
    // then published.
    ASSERT_TRUE(plat::PrepareCopyAhead(src, sys + "\\Dst\\Late.bsg", copy, false));
    ASSERT_TRUE(plat::PublishCopyAhead(copy, src, sys + "\\Dst\\Late.bsg", true, &namedAsGiven));
    // The existing file is replaced, yet `namedAsGiven` is false because the name was already
    // taken.
    EXPECT_FALSE(namedAsGiven);
    EXPECT_EQ(Slurp(root + "/Dst/Late.bsg"), "payload");
    EXPECT_EQ(Names(root + "/Dst"), (std::vector<std::string>{"Late.bsg", "Model.bsg", "keep.txt"}));
}

namespace {

TEST_F(FileSystemTest, BatchFilesAppearOnlyOnceCommittedAndInTheirOrder) {
    Put("out/Old.vmf", "old");
    // Exactly owner read and write, so the check after the commit can tell the replaced file kept
    // them.
    fs::permissions(root + "/out/Old.vmf", fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::pair<uint64_t, bool>> told;
    std::mutex toldMutex;
    // Makes a receiver that records its order number and whether the file was named; the mutex
    // guards `told` because receivers can run on other threads.
    const auto receiver = [&](uint64_t order) {
        return [&, order](bool named) {
            std::lock_guard<std::mutex> lock(toldMutex);
            told.emplace_back(order, named);
        };
    };
    {
        plat::WriteBatch batch;
        // Order 2 replaces the existing "Old.vmf" through the name "old.VMF".
        ASSERT_TRUE(plat::WriteFile(sys + "\\out\\old.VMF", "new", 3, batch, 2, receiver(2)));
        // Two new names that differ only in case, handed over out of order from two threads:
        // named in their order, the later one takes the earlier one's place, as when written
        // one after the other.
        std::thread other(
            [&] { EXPECT_TRUE(plat::WriteFile(sys + "\\out\\Hull.jcs", "compound", 8, batch, 5, receiver(5))); });
        // Order 5 is handed over first from the other thread and order 3 after it; the commit
        // still names 3 before 5.
        other.join();
        ASSERT_TRUE(plat::WriteFile(sys + "\\out\\hull.jcs", "single", 6, batch, 3, receiver(3)));
        {
            plat::File dropped;
            // A file made in the batch with order 4 and then discarded is not held, and its
            // receiver is never called.
            ASSERT_TRUE(dropped.Create(sys + "\\out\\dropped.vmf", batch, 4, receiver(4)));
            ASSERT_TRUE(dropped.Write("x", 1));
            dropped.Discard();
        }
        // Three are held: orders 2, 3 and 5.
        EXPECT_EQ(batch.Held(), 3u);
        // Nothing shows before the commit, not even a temporary name.
        EXPECT_EQ(Names(root + "/out"), std::vector<std::string>{"Old.vmf"});
        EXPECT_EQ(Slurp(root + "/out/Old.vmf"), "old");
        // No receiver has been called yet; they run only at the commit.
        EXPECT_TRUE(told.empty());

        EXPECT_TRUE(batch.Commit());
        EXPECT_EQ(batch.Held(), 0u);
    }
    // The receivers ran in order 2, 3, 5, all named; order 4 is absent.
    EXPECT_EQ(told, (std::vector<std::pair<uint64_t, bool>>{{2, true}, {3, true}, {5, true}}));
    // The two case variants of hull end as one file: it keeps the name "hull.jcs" of order 3 and
    // the content "compound" of order 5.
    EXPECT_EQ(Names(root + "/out"), (std::vector<std::string>{"Old.vmf", "hull.jcs"}));
    EXPECT_EQ(Slurp(root + "/out/Old.vmf"), "new");
    EXPECT_EQ(fs::status(root + "/out/Old.vmf").permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "a replaced file, named in another case, keeps its permissions";
    EXPECT_EQ(Slurp(root + "/out/hull.jcs"), "compound");
}

TEST_F(FileSystemTest, ABatchOfManyFilesIsNamedWhole) {
    // More files than are flushed at once, some large, handed over from several threads, some
    // replacing earlier files: every one is named with all its bytes. (The flushes go through
    // io_uring, or with VO_FILE_IO=pool through threads.)
    constexpr int kFiles = 300;
    // Every seventh file, 43 of the 300, already exists with other content, so some names replace
    // earlier files.
    for (int i = 0; i < kFiles; i += 7) {
        Put("many/f" + std::to_string(i) + ".vmf", "earlier");
    }
    const auto content = [](int i) {
        // Every fifth file is large: i = 5 gives 300005 bytes of 'f'; the others are small, i = 3
        // giving 13 bytes of 'd'.
        return std::string(size_t(i % 5 == 0 ? 300000 + i : 10 + i), char('a' + i % 26));
    };
    // -1 marks a file whose receiver was never called; 1 and 0 record its result.
    std::vector<int> named(kFiles, -1);
    {
        plat::WriteBatch batch;
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                // Four threads take every fourth index, so the handovers to the batch interleave
                // across threads.
                for (int i = t; i < kFiles; i += 4) {
                    const std::string bytes = content(i);
                    EXPECT_TRUE(plat::WriteFile(sys + "\\many\\f" + std::to_string(i) + ".vmf", bytes.data(),
                                                bytes.size(), batch, uint64_t(i),
                                                [&named, i](bool ok) { named[size_t(i)] = ok ? 1 : 0; }));
                }
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
        EXPECT_TRUE(batch.Commit());
    }
    // Every receiver reported the file as named.
    EXPECT_EQ(std::count(named.begin(), named.end(), 1), kFiles);
    // Exactly 300 names: no temporary is left, and the 43 earlier files were replaced rather than
    // joined.
    EXPECT_EQ(Names(root + "/many").size(), size_t(kFiles)) << "nothing but the files";
    for (int i = 0; i < kFiles; ++i) {
        // Each file holds all its bytes, the large ones included.
        ASSERT_EQ(Slurp(root + "/many/f" + std::to_string(i) + ".vmf"), content(i)) << i;
    }
}

TEST_F(FileSystemTest, BatchFilesMadeToFailKeepTheEarlierFileAndLeaveTheOthersNamed) {
    // Clears both hooks when the test ends, even after an early ASSERT return.
    struct Reset {
        ~Reset() {
            plat::SetFailingWrites("");
            plat::SetFailingCommits("");
        }
    } reset;
    // A file of a batch fails while it is written (the write hook: as a disk full during the
    // write) or when the batch names it (the commit hook: as a disk full while the batch is made
    // durable); either way the earlier file stays whole, nothing is left beside it, its receiver
    // hears the error, and the other files of the batch are named.
    struct Case {
        const char* name;
        void (*fail)(std::string_view);
        // False for the write hook, where WriteFile fails at once; true for the commit hook, where
        // only the commit fails.
        bool written;  // the write itself succeeds
    } cases[] = {{"write", plat::SetFailingWrites, false}, {"commit", plat::SetFailingCommits, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate folder per case, so the second case does not see files of the first.
        const std::string folder = std::string("out_") + c.name;
        Put(folder + "/Mesh.vmf", "earlier mesh");
        std::vector<std::pair<std::string, uint32_t>> told;
        const auto receiver = [&](const char* file) {
            return [&told, file](bool named) { told.emplace_back(file, named ? 0u : plat::GetLastError()); };
        };
        // The name differs in case from "Mesh.vmf" on disk and still matches.
        c.fail("MESH.vmf");  // whatever the case
        {
            plat::WriteBatch batch;
            const std::string base = sys + "\\" + folder + "\\";
            EXPECT_TRUE(plat::WriteFile(base + "hull.jcs", "hull", 4, batch, 0, receiver("hull")));
            // Under the write hook this returns false with DiskFull, and the file is never held by
            // the batch.
            EXPECT_EQ(plat::WriteFile(base + "mesh.vmf", "new mesh bytes", 14, batch, 1, receiver("mesh")), c.written);
            if (!c.written) {
                EXPECT_EQ(plat::GetLastError(), plat::kErrorDiskFull);
            }
            EXPECT_TRUE(plat::WriteFile(base + "lod1.vmf", "lod", 3, batch, 2, receiver("lod1")));
            // The commit fails only under the commit hook; with the failed write never held, all
            // held files are named and the commit succeeds.
            EXPECT_EQ(batch.Commit(), !c.written);
        }
        c.fail("");
        // Receivers report in order 0, 1, 2; mesh is heard from only when it reached the batch,
        // and then with DiskFull.
        std::vector<std::pair<std::string, uint32_t>> expected = {{"hull", 0}, {"lod1", 0}};
        if (c.written) {
            expected.insert(expected.begin() + 1, {"mesh", plat::kErrorDiskFull});
        }
        EXPECT_EQ(told, expected);
        EXPECT_EQ(Slurp(root + "/" + folder + "/Mesh.vmf"), "earlier mesh");
        // The earlier Mesh.vmf is whole and the other two are named, with nothing else in the
        // folder.
        EXPECT_EQ(Names(root + "/" + folder), (std::vector<std::string>{"Mesh.vmf", "hull.jcs", "lod1.vmf"}));
    }
}

TEST_F(FileSystemTest, BatchFilesNotCommittedOrWithoutAFolderAreNotNamed) {
    fs::create_directories(root + "/out/gone");
    std::vector<std::pair<std::string, bool>> told;
    {
        plat::WriteBatch batch;
        // Its receiver is expected to see a set last error when it hears of the failure.
        ASSERT_TRUE(plat::WriteFile(sys + "\\out\\gone\\a.vmf", "a", 1, batch, 0, [&](bool named) {
            told.emplace_back("a", named);
            EXPECT_NE(plat::GetLastError(), plat::kErrorSuccess);
        }));
        ASSERT_TRUE(plat::WriteFile(sys + "\\out\\b.vmf", "b", 1, batch, 1,
                                    [&](bool named) { told.emplace_back("b", named); }));
        // Removing the folder after the handover leaves file a without a folder at the commit.
        fs::remove(root + "/out/gone");  // the folder goes before the names are given
        // The commit fails for a, yet still names b.
        EXPECT_FALSE(batch.Commit());
    }
    EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}}));
    EXPECT_EQ(Names(root + "/out"), std::vector<std::string>{"b.vmf"});

    told.clear();
    {
        plat::WriteBatch batch;
        ASSERT_TRUE(plat::WriteFile(sys + "\\out\\c.vmf", "c", 1, batch, 0,
                                    [&](bool named) { told.emplace_back("c", named); }));
    }  // dropped without a commit: discarded, and the receiver hears of it
    EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{"c", false}}));
    // Only b.vmf from the first batch remains.
    EXPECT_EQ(Names(root + "/out"), std::vector<std::string>{"b.vmf"});
}

}  // namespace
