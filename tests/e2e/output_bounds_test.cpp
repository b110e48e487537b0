// Nothing leaves its bounds: names a document gives its geometries cannot lead an output out of
// the destination, and a destination whose path would be cut above its root writes nothing
// outside it. The destination lies two levels inside a temporary folder, and the whole folder is
// checked afterwards: only the source tree, the destination and the program's working folder may
// hold files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ColladaTestSupport.h"
#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "e2e/support/ColladaSources.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"
#include "e2e/support/TestPixels.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::kMonitoring;
using e2e::TempDir;
using testutil::Count;
using testutil::FilesBelow;

// The files of `files` that lie in none of the folders (relative, ending in '/').
std::vector<std::string> Outside(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
    std::vector<std::string> outside;
    for (const std::string& file : files) {
        if (std::none_of(folders.begin(), folders.end(),
                         [&file](const std::string& folder) { return file.rfind(folder, 0) == 0; })) {
            outside.push_back(file);
        }
    }
    return outside;
}

// Corners of a triangle starting at x0.
std::vector<float> Triangle(float x0) { return {x0, 0, 0, x0 + 1, 0, 0, x0, 1, 0}; }

float SmallestX(const colladatest::DecodedMesh& mesh) {
    float smallest = 1e30f;
    for (const auto& p : mesh.positions) smallest = std::min(smallest, p[0]);
    return smallest;
}

TEST(OutputBounds, GeometryIdsThatNameFoldersStayInTheDocumentsFolder) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dst = tree.MakeDir("out/game"), work = tree.MakeDir("Work");
    // From the document's output folder out/game/units/crate, "../../../.." is the temporary folder.
    tree.WriteFile("Src/units/crate.dae",
                   e2e::GeometryDocument(e2e::TriangleGeometry("../../../../x-mesh", Triangle(1), {0, 1, 2}) +
                                         e2e::TriangleGeometry("../../../../x-mesh.col", Triangle(4), {0, 1, 2})));
    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dst.string()}, work));
    ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    EXPECT_NE(out.find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << out;
    EXPECT_EQ(Count(run.Log(), "WARNING -> \tGeometry id <../../../../x-mesh> in <"), 1u) << run.Log();
    ASSERT_TRUE(run.Stop());
    EXPECT_EQ(run.Stderr().find("runtime error"), std::string::npos) << run.Stderr();

    EXPECT_EQ(Outside(FilesBelow(tree.Path()), {"Src/", "out/game/", "Work/"}), std::vector<std::string>{});
    // The render mesh and the collision mesh are two files again, each holding its own geometry.
    const fs::path folder = dst / "units/crate";
    const std::string x = std::string(12, '_') + "x";
    const colladatest::DecodedMesh render = colladatest::ReadMesh(folder / (x + "-lod0.vmf"));
    const colladatest::DecodedMesh collision = colladatest::ReadMesh(folder / (x + "-collision.vmf"));
    ASSERT_TRUE(render.loaded);
    ASSERT_TRUE(collision.loaded);
    EXPECT_NEAR(SmallestX(render), 1.0f, 0.01f);
    EXPECT_NEAR(SmallestX(collision), 4.0f, 0.01f);
    EXPECT_TRUE(fs::exists(folder / (x + "-mesh.jcs")));
    EXPECT_TRUE(fs::exists(folder / (x + "-hull.jcs")));
    EXPECT_TRUE(e2e::SameLastWrite(src / "units/crate.dae", dst / "units/crate.dae"));
}

// An uncompressed 32-bit TGA image of size x size pixels.
std::string Tga(int size) {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = static_cast<char>(size);
    bytes[14] = static_cast<char>(size);
    bytes[16] = 32;
    bytes[17] = 8;
    for (int i = 0; i < size * size; ++i) {
        bytes += static_cast<char>(i * 7);
        bytes += static_cast<char>(i * 3);
        bytes += static_cast<char>(255 - i);
        bytes += static_cast<char>(255);
    }
    return bytes;
}

TEST(OutputBounds, ADestinationWhosePathHoldsArrayWritesNothingOutsideIt) {
    TempDir tree;
    // A texture's output path is cut at "-array" for texture arrays; cut in the destination's own
    // path, it would name the user's file beside it.
    const fs::path src = tree.MakeDir("Src"), dst = tree.MakeDir("tex-array/game"), work = tree.MakeDir("Work");
    tree.WriteFile("tex.gz", "the user's own file");
    tree.WriteFile("Src/rock-array/layer_000.tga", Tga(16));
    tree.WriteFile("Src/rock-array/layer_001.tga", Tga(16));
    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dst.string()}, work));
    ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    ASSERT_TRUE(run.Stop());
    EXPECT_EQ(run.Stderr().find("runtime error"), std::string::npos) << run.Stderr();

    EXPECT_EQ(testutil::ReadFile(tree / "tex.gz"), "the user's own file");
    EXPECT_EQ(Outside(FilesBelow(tree.Path()), {"Src/", "tex-array/game/", "Work/", "tex.gz"}),
              std::vector<std::string>{});
    // Either the texture went where it belongs, or it was refused with an error and counted.
    const std::string out = run.Stdout();
    if (!fs::exists(dst / "rock.gz")) {
        EXPECT_NE(out.find("ERROR -> \tOutput <"), std::string::npos) << out;
        EXPECT_GT(testutil::SummedErrors(out), 0) << out;
    }
}

// A folder link the user made in the destination (a part of it kept on another disk, say) is
// followed, as the destination itself would be: the outputs of src/tex/ go where out/game/tex
// leads, and so does the move of a removal, and nothing says anything is wrong. Names from a
// document still cannot climb out, and a link to a single file is replaced by the output rather
// than written through.
TEST(OutputBounds, AFolderLinkTheUserMadeInTheDestinationIsFollowed) {
    TempDir tree;
    const fs::path src = tree.MakeDir("src"), dst = tree.MakeDir("out/game"), work = tree.MakeDir("Work");
    const fs::path elsewhere = tree.MakeDir("elsewhere");
    fs::create_directory_symlink("../../elsewhere", dst / "tex");
    tree.WriteFile("user/units.xml", "the user's own");
    // Written in the clock tick of the source, it could carry the source's times and pass for its
    // output, up to date.
    fs::last_write_time(tree / "user/units.xml", fs::last_write_time(tree / "user/units.xml") - std::chrono::hours(1));
    fs::create_symlink("../../user/units.xml", dst / "units.xml");
    tree.WriteFile("src/units.xml", "<units/>\n");
    tree.WriteFile("src/tex/a.xml", "<a/>\n");
    ASSERT_TRUE(e2e::WriteImage(src / "tex/t_gui.png", 8, 8, 4, 3));
    // From out/game/tex/units/crate, "../../../../.." is the temporary folder (and through the
    // link, the folder above it).
    tree.WriteFile("src/tex/units/crate.dae",
                   e2e::GeometryDocument(e2e::TriangleGeometry("../../../../../x-mesh", Triangle(1), {0, 1, 2})));
    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dst.string()}, work));
    ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    EXPECT_NE(run.Stdout().find("Processed: 4 - Errors: 0 / 4 files."), std::string::npos) << run.Stdout();
    EXPECT_EQ(run.Log().find("ERROR"), std::string::npos) << run.Log();

    EXPECT_TRUE(fs::is_symlink(dst / "tex"));
    EXPECT_EQ(testutil::ReadFile(elsewhere / "a.xml"), "<a/>\n");
    EXPECT_TRUE(e2e::SameLastWrite(src / "tex/a.xml", elsewhere / "a.xml"));
    EXPECT_EQ(e2e::Rgba(testutil::ReadGzippedDds(elsewhere / "t_gui.gz"), 0), e2e::Pixels(8, 8, 4, 3));
    const std::string x = std::string(15, '_') + "x";
    const colladatest::DecodedMesh mesh = colladatest::ReadMesh(elsewhere / "units/crate" / (x + "-lod0.vmf"));
    ASSERT_TRUE(mesh.loaded);
    EXPECT_NEAR(SmallestX(mesh), 1.0f, 0.01f);
    EXPECT_TRUE(e2e::SameLastWrite(src / "tex/units/crate.dae", elsewhere / "units/crate.dae"));
    // The link to a single file gave way to the output; the file it led to is the user's still.
    EXPECT_FALSE(fs::is_symlink(dst / "units.xml"));
    EXPECT_EQ(testutil::ReadFile(dst / "units.xml"), "<units/>\n");
    EXPECT_EQ(testutil::ReadFile(tree / "user/units.xml"), "the user's own");
    EXPECT_EQ(Outside(FilesBelow(tree.Path()), {"src/", "out/game/", "elsewhere/", "Work/", "user/units.xml"}),
              std::vector<std::string>{});

    // A removal moves the output from where the link leads into the backup folder.
    fs::remove(src / "tex/a.xml");
    ASSERT_TRUE(e2e::WaitUntil([&] { return !fs::exists(elsewhere / "a.xml"); })) << run.Stdout();
    ASSERT_TRUE(e2e::WaitForPassAfterLastEvent(run)) << run.Stdout();
    EXPECT_EQ(testutil::ReadFile(tree / "src_converter_backup/tex/a.xml"), "<a/>\n");
    EXPECT_TRUE(fs::is_symlink(dst / "tex"));
    EXPECT_EQ(testutil::SummedErrors(run.Stdout()), 0) << run.Stdout();
    EXPECT_EQ(run.Log().find("ERROR"), std::string::npos) << run.Log();
    ASSERT_TRUE(run.Stop());
    e2e::ExpectNoSanitizerReport(run);
}

}  // namespace
