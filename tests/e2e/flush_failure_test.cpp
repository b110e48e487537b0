// A folder flush that fails (as on a failing disk, through the platform layer's test hook
// VOCONVERTER_TEST_FAIL_FOLDER_FLUSHES) fails the conversion: an error line with the system's
// text, retries and a counted error, and no destination document, so that the source is not taken
// for up to date. Once the flushes succeed again, the next start converts it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/ColladaTestSupport.h"
#include "common/OutputText.h"
#include "e2e/support/ColladaSources.h"
#include "e2e/support/ConverterProcess.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::ScopedEnvironment;
using e2e::kMonitoring;
using e2e::TempDir;
using testutil::Count;

TEST(FolderFlushFailure, FailsTheConversionUntilTheFolderCanBeFlushed) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dst = tree.MakeDir("out/game"), work = tree.MakeDir("Work");
    tree.WriteFile("Src/units/crate.dae",
                   e2e::GeometryDocument(e2e::TriangleGeometry("Crate-mesh", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})));
    {
        const ScopedEnvironment failing("VOCONVERTER_TEST_FAIL_FOLDER_FLUSHES", "game/units/crate");
        ConverterProcess run;
        ASSERT_TRUE(run.Start({src.string(), dst.string()}, work));
        ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
        const std::string out = run.Stdout();
        EXPECT_EQ(testutil::SummedErrors(out), 1) << out;
        EXPECT_NE(out.find("INFO: skipping event (File_AddedModified) for File: "), std::string::npos) << out;
        EXPECT_GE(Count(out, "ERROR 31 -> \tFailed to write mesh file <"), 2u) << "tried again: " << out;
        EXPECT_NE(out.find("crate-lod0.vmf>! [Input/output error]\n"), std::string::npos) << out;
        EXPECT_NE(run.Log().find("[Input/output error]"), std::string::npos);
        ASSERT_TRUE(run.Stop());
        EXPECT_EQ(run.Stderr().find("runtime error"), std::string::npos) << run.Stderr();
        EXPECT_FALSE(fs::exists(dst / "units/crate.dae")) << "no witness of a conversion that is not durable";
    }
    ConverterProcess again;
    ASSERT_TRUE(again.Start({src.string(), dst.string()}, work));
    ASSERT_TRUE(again.WaitForStdout(kMonitoring)) << again.Stdout() << again.Stderr();
    EXPECT_NE(again.Stdout().find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << again.Stdout();
    ASSERT_TRUE(again.Stop());
    EXPECT_TRUE(e2e::SameLastWrite(src / "units/crate.dae", dst / "units/crate.dae"));
    const colladatest::DecodedMesh mesh = colladatest::ReadMesh(dst / "units/crate/crate-lod0.vmf");
    ASSERT_TRUE(mesh.loaded);
    EXPECT_EQ(mesh.indices.size(), 3u);
}

}  // namespace
