// The steps of a save on the file queue, io_uring and worker pool alike: a target the caller may
// no longer write when the new file is to take its place is left as it is; the data are flushed
// before the rename and the folder after, and a folder flush that fails is reported.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/TempDir.h"
#include "common/Unprivileged.h"
#include "platform/DurableTrace.h"
#include "platform/Errors.h"
#include "platform/FileQueue.h"
#include "platform/FileSystem.h"
#include "platform/support/filequeue_kind.h"

namespace {

namespace fs = std::filesystem;
using testutil::MakeQueue;
using testutil::NextEvent;

bool HasTemporary(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(plat::kTemporaryInfix) != std::string::npos) return true;
    }
    return false;
}

// The target is made read-only by its owner while the new file is written: the new file does not
// take its place, and it is gone once the refusal is reported.
TEST(FileQueueSave, ATargetMadeReadOnlyDuringTheSaveIsLeftAsItIs) {
    for (const char* kind : {"", "pool"}) {
        SCOPED_TRACE(*kind ? kind : "io_uring");
        testutil::TempDir dir("vo_filequeue_save");
        const fs::path target = dir / "t.bin";
        const std::string old = "earlier bytes";
        dir.WriteFile("t.bin", old);
        if (geteuid() == 0) {
            ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
            ASSERT_EQ(::chown(dir.Path().c_str(), testutil::kNobody, testutil::kNobody), 0);
            ASSERT_EQ(::chown(target.c_str(), testutil::kNobody, testutil::kNobody), 0);
        }
        std::unique_ptr<plat::FileQueue> queue = MakeQueue(kind);
        testutil::Unprivileged nobody;
        if (!nobody.Active()) GTEST_SKIP() << "root could not act as nobody here";

        queue->CreateBeside(target.string(), false, 0, 1);
        const plat::FileEvent created = NextEvent(*queue);
        ASSERT_EQ(created.error, 0u);
        const std::string bytes(10000, 'n');
        queue->Write(created.file, bytes.data(), bytes.size(), 0, 2);
        ASSERT_EQ(NextEvent(*queue).error, 0u);
        ASSERT_EQ(::chmod(target.c_str(), 0400), 0);
        queue->Publish(created.file, static_cast<int64_t>(bytes.size()), 3);
        EXPECT_EQ(NextEvent(*queue).error, plat::kErrorAccessDenied);

        EXPECT_TRUE(testutil::ReadFile(target) == old) << "the target keeps its bytes";
        EXPECT_FALSE(HasTemporary(dir.Path()));
    }
}

}  // namespace

namespace {

// The steps of the last publishing, with what the target held at each.
struct Steps {
    std::mutex mutex;
    std::vector<std::pair<plat::PublishStep, std::string>> seen;
};
Steps g_steps;

void Record(plat::PublishStep step, const char* target) {
    std::lock_guard<std::mutex> lock(g_steps.mutex);
    g_steps.seen.emplace_back(step, testutil::ReadFile(target));
}

// A save's data are flushed to the disk before the new file takes the target's name, and the
// folder after it (written through direct transfers, or buffered where the file system refuses
// them, as tmpfs does): a crash right after leaves the old bytes or all the new ones.
TEST(FileQueueSave, TheNewFileIsFlushedBeforeTheRenameAndTheFolderAfter) {
    for (const char* kind : {"", "pool"}) {
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(std::string(*kind ? kind : "io_uring") + (direct ? ", direct" : ", buffered"));
            testutil::TempDir dir("vo_filequeue_flush");
            const fs::path target = dir / "t.bin";
            dir.WriteFile("t.bin", "earlier bytes");
            std::unique_ptr<plat::FileQueue> queue = MakeQueue(kind);
            {
                std::lock_guard<std::mutex> lock(g_steps.mutex);
                g_steps.seen.clear();
            }
            plat::SetPublishObserver(Record);
            const std::size_t size = 3 * 4096 + 100;
            queue->CreateBeside(target.string(), direct, static_cast<int64_t>(4 * 4096), 1);
            const plat::FileEvent created = NextEvent(*queue);
            ASSERT_EQ(created.error, 0u);
            void* block = nullptr;
            ASSERT_EQ(posix_memalign(&block, 4096, 4 * 4096), 0);
            std::memset(block, 'n', 4 * 4096);
            queue->Write(created.file, block, 4 * 4096, 0, 2);
            ASSERT_EQ(NextEvent(*queue).error, 0u);
            queue->Publish(created.file, static_cast<int64_t>(size), 3);
            EXPECT_EQ(NextEvent(*queue).error, 0u);
            queue->FlushFolder(target.string(), 4);
            EXPECT_EQ(NextEvent(*queue).error, 0u);
            plat::SetPublishObserver(nullptr);
            std::free(block);
            const std::string now = testutil::ReadFile(target);
            EXPECT_EQ(now, std::string(size, 'n'));
            std::lock_guard<std::mutex> lock(g_steps.mutex);
            ASSERT_EQ(g_steps.seen.size(), 3u);
            EXPECT_EQ(g_steps.seen[0].first, plat::PublishStep::DataFlushed);
            EXPECT_EQ(g_steps.seen[0].second, "earlier bytes") << "flushed while the target was still the old file";
            EXPECT_EQ(g_steps.seen[1].first, plat::PublishStep::Renamed);
            EXPECT_EQ(g_steps.seen[1].second, now);
            EXPECT_EQ(g_steps.seen[2].first, plat::PublishStep::FolderFlushed);
        }
    }
}

// A folder flush that fails after the rename is reported, and the new bytes stay in place: the
// caller may save again. The folder flushed is the one holding the file replaced, also where a
// link in another folder leads to it.
TEST(FileQueueSave, AFailedFolderFlushIsReportedWithTheNewBytesInPlace) {
    struct Row {
        const char* what;
        const char* saved;  // the name saved, below the test's folder
        const char* failing;  // the folder whose flushes fail
        uint32_t error;
    } rows[] = {
        {"the target's folder fails", "out/t.bin", "/out", plat::ErrorFromErrno(EIO)},
        {"the folder of the file a link leads to fails", "links/t.lnk", "/out", plat::ErrorFromErrno(EIO)},
        {"only the link's own folder fails", "links/t.lnk", "/links", 0},
    };
    for (const char* kind : {"", "pool"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(*kind ? kind : "io_uring") + ": " + row.what);
            testutil::TempDir dir("vo_filequeue_folder");
            dir.WriteFile("out/t.bin", "earlier bytes");
            fs::create_directories(dir / "links");
            fs::create_symlink(dir / "out/t.bin", dir / "links/t.lnk");
            std::unique_ptr<plat::FileQueue> queue = MakeQueue(kind);
            const std::string saved = (dir / row.saved).string();
            queue->CreateBeside(saved, false, 0, 1);
            const plat::FileEvent created = NextEvent(*queue);
            ASSERT_EQ(created.error, 0u);
            const std::string bytes(5000, 'n');
            queue->Write(created.file, bytes.data(), bytes.size(), 0, 2);
            ASSERT_EQ(NextEvent(*queue).error, 0u);
            queue->Publish(created.file, static_cast<int64_t>(bytes.size()), 3);
            ASSERT_EQ(NextEvent(*queue).error, 0u);
            plat::SetFailingFolderFlushes(dir.Path().string() + row.failing);
            queue->FlushFolder(saved, 4);
            EXPECT_EQ(NextEvent(*queue).error, row.error);
            plat::SetFailingFolderFlushes("");
            EXPECT_TRUE(testutil::ReadFile(dir / "out/t.bin") == bytes) << "the new bytes are in place";
            EXPECT_TRUE(fs::is_symlink(dir / "links/t.lnk"));
            EXPECT_FALSE(HasTemporary(dir / "out"));
            // Once the folder can be flushed again, it is.
            queue->FlushFolder(saved, 5);
            EXPECT_EQ(NextEvent(*queue).error, 0u);
        }
    }
}

}  // namespace
