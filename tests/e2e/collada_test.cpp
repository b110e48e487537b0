// COLLADA documents as a user meets them: a ".dae" in the source tree becomes its mesh files in a
// folder named after it, in both destinations, with the stripped document beside it; an edit while
// watching converts it again.

#include <gtest/gtest.h>

#include <string>

#include "common/ColladaTestSupport.h"
#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"

namespace {

using e2e::ConverterProcess;
using e2e::SameLastWrite;
using e2e::TempDir;
using testutil::Count;
namespace fs = std::filesystem;

TEST(ColladaConversion, DocumentBecomesMeshFilesInBothDestinationsAndFollowsAnEdit) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest0 = tree.MakeDir("Game0"), dest1 = tree.MakeDir("Game1");
    const std::string ship = testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/collada/ship.dae");
    ASSERT_FALSE(ship.empty());
    tree.WriteFile("Src/Units/Ship.dae", ship);
    tree.MakeDir("Work");

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest0.string(), dest1.string()}, tree / "Work"));
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    EXPECT_NE(out.find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << out;
    EXPECT_EQ(Count(out, "START -> \t"), 2u) << out;
    EXPECT_EQ(Count(out, "END -> \t"), 2u) << out;
    EXPECT_EQ(Count(run.Log(), "START -> \t"), 2u) << "progress lines reach the log";
    for (const fs::path& dest : {dest0, dest1}) {
        SCOPED_TRACE(dest.string());
        const fs::path folder = dest / "Units/Ship";
        for (const char* name : {"ship-lod0.vmf", "ship-lod2.vmf", "ship-collision.vmf"}) {
            EXPECT_TRUE(colladatest::ReadMesh(folder / name).loaded) << name;
        }
        EXPECT_EQ(colladatest::ReadMesh(folder / "ship-lod0.vmf").indices.size(), 6u);
        // The project falls back to KA: the document is saved again without its meshes, with the source's times.
        // It is written under the lower-cased path and then takes the source's spelling.
        EXPECT_TRUE(SameLastWrite(src / "Units/Ship.dae", dest / "Units/Ship.dae"));
        EXPECT_FALSE(fs::exists(dest / "Units/ship.dae"));
    }

    // Edited while watching: the far LOD goes, and with it its mesh file in both destinations; a
    // document added while watching is converted too.
    std::string edited = ship;
    const size_t from = edited.find("<geometry id=\"Ship-mesh.lod2\"");
    const size_t to = edited.find("</geometry>", from) + std::string("</geometry>").size();
    ASSERT_NE(from, std::string::npos);
    edited.erase(from, to - from);
    tree.WriteFile("Src/Units/Ship.dae", edited);
    tree.WriteFile("Src/Props/Crate.dae", ship);
    EXPECT_TRUE(e2e::WaitUntil([&] {
        return !fs::exists(dest0 / "Units/Ship/ship-lod2.vmf") && !fs::exists(dest1 / "Units/Ship/ship-lod2.vmf") &&
            Count(run.Stdout(), "END -> \t") == 6u;
    })) << run.Stdout();
    EXPECT_TRUE(colladatest::ReadMesh(dest0 / "Props/Crate/ship-lod2.vmf").loaded);
    EXPECT_TRUE(colladatest::ReadMesh(dest1 / "Props/Crate/ship-lod0.vmf").loaded);
    EXPECT_TRUE(colladatest::ReadMesh(dest0 / "Units/Ship/ship-lod0.vmf").loaded);
    EXPECT_TRUE(colladatest::ReadMesh(dest1 / "Units/Ship/ship-collision.vmf").loaded);

    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_EQ(run.Stderr().find("runtime error"), std::string::npos) << run.Stderr();
}

}  // namespace
