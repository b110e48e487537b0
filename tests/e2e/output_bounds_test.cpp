// Nothing leaves its bounds: names a document gives its geometries cannot lead an output out of
// the destination, and a destination whose path would be cut above its root writes nothing
// outside it. The destination lies two levels inside a temporary folder, and the whole folder is
// checked afterwards: only the source tree, the destination and the program's working folder may
// hold files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ColladaTestSupport.h"
#include "common/OutputText.h"
#include "e2e/support/ColladaSources.h"
#include "e2e/support/ConverterProcess.h"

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

}  // namespace
