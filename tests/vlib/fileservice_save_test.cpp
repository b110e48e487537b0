// What a save of the file service may do to the file it replaces: no more than writing that file
// could (a file the saver may not write is refused, links are kept as writing through them would
// keep them), and a save that fails is reported only once its temporary file is gone.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Unprivileged.h"
#include "platform/FileSystem.h"
#include "vlib/fileio.h"
#include "vlib/fileiorequest.h"
#include "vlib/support/file_service_host.h"

namespace {

namespace fs = std::filesystem;
using VLib::FileIORequest;
using VLib::SaveFile;

using testutil::kNobody;
using testutil::Pattern;
using testutil::WriteFile;

constexpr int kAnyFailure = -1;

// The names of temporary files of saves anywhere below `folder`.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(plat::kTemporaryInfix) != std::string::npos) found.push_back(name);
    }
    return found;
}

// Saves `bytes` under `name` in the personal folder and waits for the status.
std::uint32_t Save(const char* name, const std::string& bytes) {
    FileIORequest save(SaveFile(name, bytes.data(), bytes.size()));
    return save.WaitForResult(nullptr);
}

// Lets "nobody" reach the personal folder and write in it (run as root only).
void OpenPersonalFolderToNobody(const testutil::FileServiceHost& host) {
    for (fs::path p = host.Personal(); p != host.Root().Path().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    ASSERT_EQ(::chown(host.Personal().c_str(), kNobody, kNobody), 0);
}

struct FileState {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
};

FileState StateOf(const fs::path& path) {
    FileState state;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    state.bytes = testutil::ReadFile(path);
    state.mode = st.st_mode & 07777;
    state.owner = st.st_uid;
    return state;
}

// A file the saver may not write is refused with "access denied" and left as it was; one the
// saver may write is replaced and keeps its mode and owner. Root may write every file, so its
// saves go through; a root process checks the refusals as "nobody".
TEST(FileServiceSave, AFileIsReplacedOnlyWhereTheSaverMayWriteIt) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        mode_t mode;
        bool othersFile;  // the file belongs to a user other than the saver
        bool unprivileged;  // saved by a user whose writes the modes decide
        bool throughLink;  // saved through a symbolic link to the file
        int status;
    };
    const Case cases[] = {
        {"a read-only file of the saver's", 0400, false, true, false, VLib::FERR_ACCESSDENIED},
        {"a writable file of the saver's", 0640, false, true, false, VLib::FERR_OK},
        {"a link to a read-only file of the saver's", 0444, false, true, true, VLib::FERR_ACCESSDENIED},
        {"another user's file that only its owner may write", 0644, true, true, false, VLib::FERR_ACCESSDENIED},
        {"a read-only file saved by root", 0400, false, false, false, VLib::FERR_OK},
        {"another user's file saved by root keeps its owner", 0640, true, false, false, VLib::FERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!root && (c.othersFile || !c.unprivileged)) continue;  // needs root to set up
        testutil::FileServiceHost host;
        if (root) {
            ASSERT_NO_FATAL_FAILURE(OpenPersonalFolderToNobody(host));
        }
        const fs::path file = host.Personal() / "target.bin";
        const std::string old = Pattern(3000, 1);
        WriteFile(file, old);
        // The saver's own file is nobody's when root saves as nobody, and root's when root saves.
        const bool nobodysFile = root && (c.unprivileged != c.othersFile);
        if (nobodysFile) {
            ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.throughLink) fs::create_symlink("target.bin", host.Personal() / "target.lnk");
        const FileState before = StateOf(file);

        const std::string bytes = Pattern(9000, 2);
        std::uint32_t status = 0;
        if (c.unprivileged) {
            testutil::Unprivileged nobody;
            if (!nobody.Active()) GTEST_SKIP() << "root could not act as nobody here";
            status = Save(c.throughLink ? "target.lnk" : "target.bin", bytes);
        } else {
            status = Save("target.bin", bytes);
        }

        EXPECT_EQ(static_cast<int>(status), c.status);
        const FileState after = StateOf(file);
        EXPECT_TRUE(after.bytes == (c.status == VLib::FERR_OK ? bytes : old)) << after.bytes.size() << " bytes";
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_EQ(after.owner, before.owner);
        if (c.throughLink) {
            EXPECT_TRUE(fs::is_symlink(host.Personal() / "target.lnk"));
        }
        EXPECT_EQ(Temporaries(host.Personal()), std::vector<std::string>{});
    }
}

// Symbolic links are kept as writing through them would keep them: the file a link leads to is
// replaced (made, for a link that leads to no file yet), and every link stays as it was. A file
// with a second hard link is replaced under the name saved only: the other name keeps the
// earlier bytes, as a save is always a whole new file.
TEST(FileServiceSave, LinksAreKeptAsWritingThroughThemWouldKeepThem) {
    struct Link {
        const char* name;
        const char* target;  // as the link holds it; an absolute one is below the personal folder
        bool absolute;
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        std::vector<const char*> files;  // regular files there before, holding earlier bytes
        const char* hardLink;  // a second name of the first file, or null
        const char* saved;
        const char* written;  // the file that must hold the new bytes, or null
        int status;
    };
    const Case cases[] = {
        {"a link to a file beside it",
         {{"a.lnk", "real.bin", false}},
         {"real.bin"},
         nullptr,
         "a.lnk",
         "real.bin",
         VLib::FERR_OK},
        {"a chain of relative links into a subfolder",
         {{"a.lnk", "b.lnk", false}, {"b.lnk", "sub/../sub/real.bin", false}},
         {"sub/real.bin"},
         nullptr,
         "a.lnk",
         "sub/real.bin",
         VLib::FERR_OK},
        {"an absolute link into another folder",
         {{"a.lnk", "other/real.bin", true}},
         {"other/real.bin"},
         nullptr,
         "a.lnk",
         "other/real.bin",
         VLib::FERR_OK},
        {"a link to no file yet", {{"a.lnk", "new.bin", false}}, {}, nullptr, "a.lnk", "new.bin", VLib::FERR_OK},
        {"a link into a folder that does not exist",
         {{"a.lnk", "gone/new.bin", false}},
         {},
         nullptr,
         "a.lnk",
         nullptr,
         VLib::FERR_NOTFOUND},
        {"a loop of links",
         {{"a.lnk", "b.lnk", false}, {"b.lnk", "a.lnk", false}},
         {},
         nullptr,
         "a.lnk",
         nullptr,
         kAnyFailure},
        {"a file with a second hard link", {}, {"a.bin"}, "b.bin", "a.bin", "a.bin", VLib::FERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::FileServiceHost host;
        const fs::path personal = host.Personal();
        const std::string old = Pattern(2000, 3);
        for (const char* f : c.files) WriteFile(personal / f, old);
        if (c.hardLink) fs::create_hard_link(personal / c.files[0], personal / c.hardLink);
        for (const Link& l : c.links) {
            fs::create_symlink(l.absolute ? personal / l.target : fs::path(l.target), personal / l.name);
        }

        const std::string bytes = Pattern(6000, 4);
        const std::uint32_t status = Save(c.saved, bytes);

        if (c.status == kAnyFailure) {
            EXPECT_NE(status, VLib::FERR_OK);
        } else {
            EXPECT_EQ(static_cast<int>(status), c.status);
        }
        for (const Link& l : c.links) {
            EXPECT_TRUE(fs::is_symlink(personal / l.name)) << l.name << " is still a link";
            if (fs::is_symlink(personal / l.name)) {
                EXPECT_EQ(fs::read_symlink(personal / l.name), l.absolute ? personal / l.target : fs::path(l.target));
            }
        }
        if (c.written) {
            EXPECT_TRUE(testutil::ReadFile(personal / c.written) == bytes) << c.written;
        }
        for (const char* f : c.files) {
            if (c.written == nullptr || std::string(f) != c.written) {
                EXPECT_TRUE(testutil::ReadFile(personal / f) == old) << f << " keeps its bytes";
            }
        }
        if (c.hardLink) {
            EXPECT_TRUE(testutil::ReadFile(personal / c.hardLink) == old) << "the other name";
        }
        if (c.written == nullptr) {
            EXPECT_FALSE(fs::exists(personal / "gone"));
        }
        EXPECT_EQ(Temporaries(personal), std::vector<std::string>{});
    }
}

// Looks at the folder when the save's outcome is told: a failed save's temporary must already
// be gone then.
class TemporariesWhenTold : public VLib::SaveFileCallback {
public:
    explicit TemporariesWhenTold(fs::path folder) : m_folder(std::move(folder)) {}
    void OnSaved(std::uint32_t status, std::size_t) override {
        Status = status;
        Left = Temporaries(m_folder);
    }
    std::atomic<std::uint32_t> Status{VLib::FERR_BUSY};
    std::vector<std::string> Left;

private:
    fs::path m_folder;
};

// Saves that fail as the disk fills up keep the old file, and whoever hears of the failure (the
// callback, then the waiter) finds no temporary file left beside it.
void ExpectFailedSavesLeaveNothingBehind(const fs::path& folder, int saves, std::size_t size) {
    const std::string old = Pattern(4096, 5);
    WriteFile(folder / "keep.bin", old);
    const std::string bytes = Pattern(size, 6);
    for (int i = 0; i < saves; ++i) {
        SCOPED_TRACE("save " + std::to_string(i));
        TemporariesWhenTold told(folder);
        FileIORequest save(SaveFile("keep.bin", bytes.data(), bytes.size()).SetCallback(&told, false));
        const std::uint32_t status = save.WaitForResult(nullptr);
        const std::vector<std::string> left = Temporaries(folder);
        ASSERT_EQ(status, VLib::FERR_DISKFULL);
        EXPECT_EQ(told.Status.load(), VLib::FERR_DISKFULL);
        EXPECT_EQ(told.Left, std::vector<std::string>{}) << "when the callback was told";
        EXPECT_EQ(left, std::vector<std::string>{}) << "right after the status";
        EXPECT_TRUE(testutil::ReadFile(folder / "keep.bin") == old);
        if (::testing::Test::HasFailure()) break;
    }
}

// Writes made to fail through the platform layer's test hook, as on a disk that fills up.
TEST(FileServiceSave, AFailedWriteIsReportedOnlyOnceItsTemporaryIsGone) {
    struct Reset {
        ~Reset() { plat::SetFailingWrites(""); }
    } reset;
    testutil::FileServiceHost host;
    plat::SetFailingWrites("keep.bin");
    ExpectFailedSavesLeaveNothingBehind(host.Personal(), 20, 64 * 1024);
}

// The same on a small file system that is really full.
TEST(FileServiceSave, ASaveToAFullFileSystemIsReportedOnlyOnceItsTemporaryIsGone) {
    testutil::FileServiceHost host;
    if (::mount("tmpfs", host.Personal().c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "a file system cannot be mounted here (" << std::strerror(errno) << ")";
    }
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{host.Personal()};
    ExpectFailedSavesLeaveNothingBehind(host.Personal(), 50, 2 * 1024 * 1024);
}

}  // namespace
