// Collision hulls as a user converts them: the example project's crane, whose collision geometry
// (a slanted quad) gets a flat two-sided hull, not the fallback box; and a slab thinner than the
// builder's tolerance, whose hull file holds the volume of the points' hull, not that of a surface
// that goes round the slab twice.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/HullPointSets.h"
#include "e2e/support/ColladaSources.h"
#include "e2e/support/ConverterProcess.h"
#include "shapes/support/ShapeStreamReader.h"
#include "shapes/support/ShapeTestUtil.h"

namespace {

using e2e::ConverterProcess;
using e2e::TempDir;
namespace fs = std::filesystem;

TEST(CollisionHull, ExampleCraneGetsAHullFileNotABox) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    const std::string crane = e2e::ReadFile(fs::path(VO_SOURCE_DIR) / "examples/GameSource/Models/Crane.dae");
    ASSERT_FALSE(crane.empty());
    tree.WriteFile("Src/Models/Crane.dae", crane);
    tree.MakeDir("Work");

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    EXPECT_NE(out.find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << out;
    EXPECT_EQ(out.find("Falling back to box shape"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;

    // The stream starts with the shape's id (4 bytes) and its sub-type byte: 6 for a convex hull,
    // 1 for a box. A flat hull has two faces back to back, each naming every corner.
    const std::string hull = e2e::ReadFile(dest / "Models/Crane/crane-hull.jcs");
    ASSERT_GT(hull.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(hull[4]), 6u);
    // After sub-type, user data, density, centre of mass, inertia and bounds: the point count.
    const std::size_t pointsAt = 5 + 8 + 4 + 12 + 64 + 24;
    ASSERT_GT(hull.size(), pointsAt + 4);
    uint32_t points = 0;
    std::memcpy(&points, hull.data() + pointsAt, 4);
    EXPECT_GE(points, 3u);
    // Then the points (32 bytes each) and the face count.
    uint32_t faces = 0;
    ASSERT_GT(hull.size(), pointsAt + 4 + 32 * points + 4);
    std::memcpy(&faces, hull.data() + pointsAt + 4 + 32 * points, 4);
    EXPECT_EQ(faces, 2u);

    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_EQ(run.Stderr().find("runtime error"), std::string::npos) << run.Stderr();
}

TEST(CollisionHull, AThinSlabsHullFileHoldsItsVolumeOnce) {
    // The document holds the points with z negated, as the converter's import turns them back.
    const std::vector<float> slab = hullsets::SlabWrappedTwice().points;
    std::vector<float> positions;
    for (std::size_t i = 0; i + 2 < slab.size(); i += 3) positions.insert(positions.end(), {slab[i], slab[i + 1], -slab[i + 2]});
    const uint32_t count = uint32_t(positions.size() / 3);
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i + 3 <= count; i += 3) indices.insert(indices.end(), {i, i + 1, i + 2});
    indices.insert(indices.end(), {count - 3, count - 2, count - 1});

    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    tree.WriteFile("Src/Models/Slab.dae", e2e::GeometryDocument(e2e::TriangleGeometry("Slab-mesh", positions, indices)));
    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree.MakeDir("Work")));
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    EXPECT_NE(out.find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << out;
    EXPECT_EQ(out.find("Falling back to box shape"), std::string::npos) << out;
    ASSERT_TRUE(run.Stop());
    e2e::ExpectNoSanitizerReport(run);

    const std::string bytes = e2e::ReadFile(dest / "Models/Slab/slab-hull.jcs");
    shapestest::DecodedShape hull;
    std::string error;
    ASSERT_TRUE(shapestest::ReadShapeStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hull, error))
        << error;
    // Closed, its volume, centre and moments those of the solid it bounds, no more than the
    // points' hull measured apart from the shape library.
    shapestest::CheckHullOfPoints(hull, slab);
}

}  // namespace
