// Durable writes: a file written through reaches the disk before its name, its folder after; a
// failed folder flush is a failed write (a batch's files in that folder count as not put in place);
// the steps are seen in that order through the layer's trace hook.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "platform/DurableTrace.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;

// One call of the trace hook, kept as it came: the kind of step, the path the layer reported and
// the error it passed.
struct Step {
    plat::DurableStep step;
    std::string path;
    int error;
};

// Records the steps while it lives.
class TraceSteps {
public:
    TraceSteps() {
        // The hook captures this, so a TraceSteps must outlive every traced call; steps are
        // appended in call order, which is what the index comparisons in the tests rely on.
        plat::SetDurableTrace([this](plat::DurableStep step, const std::string& path, int error) {
            steps.push_back({step, path, error});
        });
    }
    // Setting an empty hook keeps the layer from pushing into this vector once it is destroyed.
    ~TraceSteps() { plat::SetDurableTrace({}); }
    // Index of the first step of that kind for the path, or -1.
    int Find(plat::DurableStep step, const fs::path& path) const {
        for (size_t i = 0; i < steps.size(); ++i) {
            // The reported path is compared as an fs::path, so it matches the native path given by
            // the test as a path.
            if (steps[i].step == step && fs::path(steps[i].path) == path) return static_cast<int>(i);
        }
        return -1;
    }
    std::vector<Step> steps;
};

class FolderFlush : public testing::Test {
protected:
    // Every test builds paths from dir, so an empty one stops the test here.
    void SetUp() override { ASSERT_FALSE(dir.Path().empty()); }
    // Clears the injected folder failures so they do not carry into the next test.
    void TearDown() override { plat::SetFailingFolderFlushes(""); }
    static std::string Program(const fs::path& native) { return plat::ToSystemPath(native.string()); }
    TempDir dir{"vo_flush"};
};

TEST_F(FolderFlush, AWriteThroughFlushesDataThenNamesThenFlushesTheFolder) {
    const fs::path file = dir / "out/doc.dae";
    fs::create_directories(file.parent_path());
    TraceSteps trace;
    // The trailing true asks for write-through; 10 is the length of "<COLLADA/>".
    ASSERT_TRUE(plat::WriteFile(Program(file), "<COLLADA/>", 10, true));
    const int data = trace.Find(plat::DurableStep::FileData, file);
    const int name = trace.Find(plat::DurableStep::Name, file);
    // The folder step is traced against the file's parent folder, not the file.
    const int folder = trace.Find(plat::DurableStep::Folder, file.parent_path());
    // Once data is known to exist, the chained EXPECT_LTs also fail when a later step is missing:
    // -1 is below any real index.
    ASSERT_GE(data, 0);
    EXPECT_LT(data, name);
    EXPECT_LT(name, folder);
    EXPECT_EQ(ReadFile(file), "<COLLADA/>");

    // Without write-through there is neither flush.
    trace.steps.clear();
    // With no write-through flag, only the data is written; no flush step should be traced.
    ASSERT_TRUE(plat::WriteFile(Program(dir / "out/plain.txt"), "x", 1));
    EXPECT_EQ(trace.Find(plat::DurableStep::FileData, dir / "out/plain.txt"), -1);
    EXPECT_EQ(trace.Find(plat::DurableStep::Folder, dir / "out"), -1);
}

TEST_F(FolderFlush, AFailedFolderFlushFailsAWriteThroughAndAFolderFlush) {
    fs::create_directories(dir / "out");
    // Only the out folder is made to fail; the other folder below must still flush.
    plat::SetFailingFolderFlushes("/out");
    // Resetting the error first shows that EIO comes from this call and not an earlier one.
    plat::SetLastError(plat::kErrorSuccess);
    EXPECT_FALSE(plat::WriteFile(Program(dir / "out/doc.dae"), "doc", 3, true));
    EXPECT_EQ(plat::GetLastError(), plat::ErrorFromErrno(EIO));
    plat::SetLastError(plat::kErrorSuccess);
    EXPECT_FALSE(plat::FlushFolder(Program(dir / "out")));
    EXPECT_EQ(plat::GetLastError(), plat::ErrorFromErrno(EIO));
    // Other folders are flushed as ever.
    fs::create_directories(dir / "other");
    EXPECT_TRUE(plat::WriteFile(Program(dir / "other/doc.dae"), "doc", 3, true));
    EXPECT_TRUE(plat::FlushFolder(Program(dir / "other")));
}

TEST_F(FolderFlush, ABatchsFilesInAFolderWhoseFlushFailsAreNotPutInPlace) {
    fs::create_directories(dir / "mesh");
    fs::create_directories(dir / "shape");
    plat::SetFailingFolderFlushes("/mesh");
    plat::WriteBatch batch;
    struct Told {
        bool called = false, named = false;
        uint32_t error = 0;
    };
    // The mesh files surround the shape file, so the order checks span two folders within one
    // batch.
    const std::vector<std::string> names = {"mesh/a.vmf", "shape/a.jcs", "mesh/b.vmf"};
    std::vector<Told> told(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // Each file's content is its own name, its batch slot is i, and the callback records
        // whether it was put in place.
        ASSERT_TRUE(plat::WriteFile(Program(dir / names[i]), names[i].data(), names[i].size(), batch, i,
                                    [&told, i](bool named) {
                                        // The last error is read inside the callback, so it is the
                                        // error set for that file.
                                        told[i] = {true, named, plat::GetLastError()};
                                    }));
    }
    // The trace starts after the files are queued, so every step checked below is done by Commit.
    TraceSteps trace;
    // Commit reports failure because mesh failed, yet shape/a.jcs is still expected in place.
    EXPECT_FALSE(batch.Commit());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(told[i].called) << names[i];
    }
    // Both mesh files report not named (a.vmf with EIO); shape/a.jcs is named with success.
    EXPECT_FALSE(told[0].named);
    EXPECT_EQ(told[0].error, plat::ErrorFromErrno(EIO));
    EXPECT_TRUE(told[1].named);
    EXPECT_EQ(told[1].error, plat::kErrorSuccess);
    EXPECT_FALSE(told[2].named);
    // Every file's data before any name, every name before its folder's flush.
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path file = dir / names[i];
        const int data = trace.Find(plat::DurableStep::FileData, file);
        const int name = trace.Find(plat::DurableStep::Name, file);
        const int folder = trace.Find(plat::DurableStep::Folder, file.parent_path());
        ASSERT_GE(data, 0) << names[i];
        EXPECT_LT(data, name) << names[i];
        EXPECT_LT(name, folder) << names[i];
        // Each file's data step must come before every file's name step, not only its own.
        for (size_t j = 0; j < names.size(); ++j) {
            EXPECT_LT(data, trace.Find(plat::DurableStep::Name, dir / names[j])) << names[i] << " " << names[j];
        }
    }
    // Only the file in the folder that flushed is read back; the mesh files count as not put in
    // place.
    EXPECT_EQ(ReadFile(dir / "shape/a.jcs"), "shape/a.jcs");
}

}  // namespace
