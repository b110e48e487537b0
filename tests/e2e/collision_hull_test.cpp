// The example project's crane as a user converts it: its collision geometry, a slanted quad, gets
// a hull shape file (a flat two-sided hull), not the fallback box, and the run prints no error.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "e2e/support/ConverterProcess.h"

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

}  // namespace
