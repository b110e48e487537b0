// Removals while watching take only what the removed source made: a COLLADA document beside the
// source folder of its name loses its own mesh files, document copy and nothing of the outputs of
// the sources in that folder; a removed layer of a texture array rebuilds the array from the
// layers left, keeps the earlier array when they make none, and backs it up only when none is left.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ColladaTestSupport.h"
#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"
#include "e2e/support/TestPixels.h"

namespace {

using e2e::ConverterProcess;
using e2e::WaitForPassAfterLastEvent;
using e2e::Pixels;
using e2e::Rgba;
using e2e::SameLastWrite;
using e2e::TempDir;
using testutil::Count;
using testutil::GzippedDds;
using testutil::ReadGzippedDds;
namespace fs = std::filesystem;

void WriteTga(const fs::path& path, int width, int height, int seed) {
    ASSERT_TRUE(e2e::WriteImage(path, width, height, 4, seed)) << path;
}

// The names of a folder's entries.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Removals, DocumentBesideItsNamesakeFolderTakesOnlyItsOwnOutputs) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    tree.MakeDir("Work");
    const std::string ship = testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/collada/ship.dae");
    ASSERT_FALSE(ship.empty());
    tree.WriteFile("Src/Models/Ship.dae", ship);
    tree.WriteFile("Src/Models/Ship/Part.dae", ship);
    tree.WriteFile("Src/Models/Ship/x.xml", "<part/>\n");
    fs::create_directories(src / "Models/Ship");
    ASSERT_TRUE(e2e::WriteImage(src / "Models/Ship/t_gui.png", 8, 8, 4, 3));

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    ASSERT_NE(run.Stdout().find("Processed: 4 - Errors: 0 / 4 files."), std::string::npos) << run.Stdout();
    const fs::path folder = dest / "Models/Ship";
    ASSERT_TRUE(colladatest::ReadMesh(folder / "ship-lod0.vmf").loaded) << "the document's own mesh file";
    const std::vector<std::string> others = {"Part", "Part.dae", "t_gui.gz", "x.xml"};

    fs::remove(src / "Models/Ship.dae");
    ASSERT_TRUE(e2e::WaitUntil([&] { return !fs::exists(dest / "Models/Ship.dae"); })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    // Only what the other sources made is left in the folder, as they made it.
    EXPECT_EQ(Entries(folder), others) << run.Stdout();
    EXPECT_TRUE(colladatest::ReadMesh(folder / "Part/ship-lod0.vmf").loaded);
    EXPECT_TRUE(SameLastWrite(src / "Models/Ship/Part.dae", folder / "Part.dae"));
    EXPECT_EQ(testutil::ReadFile(folder / "x.xml"), "<part/>\n");
    EXPECT_EQ(Rgba(ReadGzippedDds(folder / "t_gui.gz"), 0), Pixels(8, 8, 4, 3));
    // The document's copy goes to the backup tree; its mesh files are deleted.
    const fs::path backup = tree / "src_converter_backup";
    EXPECT_TRUE(fs::exists(backup / "Models/Ship.dae")) << run.Stdout();
    EXPECT_FALSE(fs::exists(backup / "Models/Ship")) << "mesh files are not backed up";
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();

    // A removed document in that folder takes its own mesh folder with it, once it is empty.
    fs::remove(src / "Models/Ship/Part.dae");
    fs::remove(src / "Models/Ship/x.xml");
    fs::remove(src / "Models/Ship/t_gui.png");
    ASSERT_TRUE(e2e::WaitUntil([&] { return !fs::exists(folder / "x.xml") && !fs::exists(folder / "t_gui.gz"); }))
        << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_FALSE(fs::exists(folder / "Part")) << run.Stdout();
    run.Stop();
    e2e::ExpectNoSanitizerReport(run);
}

TEST(Removals, RemovedLayerRebuildsTheArrayFromTheLayersLeft) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    tree.MakeDir("Work");
    // An interface array stays uncompressed in the first destination: each layer's pixels tell its source.
    const fs::path folder = src / "GUI/Stone-array";
    for (int i = 0; i < 3; ++i) WriteTga(folder / ("layer_00" + std::to_string(i) + ".tga"), 8, 8, 10 + i);
    const fs::path output = dest / "GUI/Stone.gz";

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    ASSERT_EQ(ReadGzippedDds(output).texture.layers(), 3u) << run.Stdout();

    // Two layers left: the array is made of them at once.
    fs::remove(folder / "layer_002.tga");
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadGzippedDds(output).texture.layers() == 2; })) << run.Stdout();
    GzippedDds two = ReadGzippedDds(output);
    EXPECT_EQ(Rgba(two, 0), Pixels(8, 8, 4, 10));
    EXPECT_EQ(Rgba(two, 1), Pixels(8, 8, 4, 11));
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    EXPECT_FALSE(fs::exists(tree / "src_converter_backup")) << run.Stdout();

    // The first layer goes: the one left makes no array. It is refused with its line, and the
    // earlier array stays, tried again while the layer may come back.
    fs::remove(folder / "layer_000.tga");
    ASSERT_TRUE(run.WaitForStdout("layer_000.tga>.")) << run.Stdout();
    two = ReadGzippedDds(output);
    EXPECT_EQ(two.texture.layers(), 2u);
    EXPECT_EQ(Rgba(two, 1), Pixels(8, 8, 4, 11));

    // No layer left: only now does the array go to the backup tree.
    fs::remove(folder / "layer_001.tga");
    ASSERT_TRUE(e2e::WaitUntil([&] { return !fs::exists(output); })) << run.Stdout();
    ASSERT_TRUE(WaitForPassAfterLastEvent(run)) << run.Stdout();
    const GzippedDds kept = ReadGzippedDds(tree / "src_converter_backup/GUI/Stone.gz");
    EXPECT_EQ(kept.texture.layers(), 2u) << run.Stdout();
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    EXPECT_EQ(Count(run.Stdout(), "BACKUP: < "), 1u) << run.Stdout();
    run.Stop();
    e2e::ExpectNoSanitizerReport(run);
}

}  // namespace
