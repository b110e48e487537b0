// Names a document gives that meet in one output, as a user meets them: hull pieces named after
// their object, in its own lower case or with capitals or both, give the object's hull file,
// spelt in lower case whatever the destination held before; geometry ids
// and hull prefixes that become equal only once made one path component keep the later one, and
// the log names both.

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
#include "shapes/support/ShapeStreamReader.h"

namespace {

namespace fs = std::filesystem;
using e2e::ConverterProcess;
using e2e::kMonitoring;
using e2e::TempDir;
using testutil::Count;

// A tetrahedron whose corners start at x0: its hull's centre of mass lies at x0 + 0.25.
std::string Tetrahedron(const std::string& id, float x0) {
    return e2e::TriangleGeometry(id, {x0, 0, 0, x0 + 1, 0, 0, x0, 1, 0, x0, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

// A triangle whose corners start at x0.
std::string Triangle(const std::string& id, float x0) {
    return e2e::TriangleGeometry(id, {x0, 0, 0, x0 + 1, 0, 0, x0, 1, 0}, {0, 1, 2});
}

shapestest::DecodedShape DecodeShape(const fs::path& file) {
    const std::string bytes = e2e::ReadFile(file);
    shapestest::DecodedShape shape;
    std::string error;
    EXPECT_TRUE(shapestest::ReadShapeStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), shape,
                                            error))
        << file << ": " << error;
    return shape;
}

// The hull files in a folder (names ending in "-hull.jcs", as spelled on disk).
std::vector<std::string> HullFiles(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 9 && name.compare(name.size() - 9, 9, "-hull.jcs") == 0) names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The x of each sub-shape's centre of mass, in ascending order (the compound may store its
// sub-shapes in another order than they were given).
std::vector<float> ChildCentresX(const shapestest::DecodedShape& compound) {
    std::vector<float> xs;
    for (const auto& child : compound.children) xs.push_back(child.centerOfMass.x);
    std::sort(xs.begin(), xs.end());
    return xs;
}

float SmallestX(const colladatest::DecodedMesh& mesh) {
    float smallest = 1e30f;
    for (const auto& p : mesh.positions) smallest = std::min(smallest, p[0]);
    return smallest;
}

// Starts the converter on the tree's Src and Dst, waits for the first pass and stops it.
std::string ConvertOnce(TempDir& tree) {
    const fs::path work = tree.MakeDir("Work");
    ConverterProcess run;
    EXPECT_TRUE(run.Start({(tree / "Src").string(), (tree / "Dst").string()}, work));
    EXPECT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    EXPECT_TRUE(run.Stop());
    e2e::ExpectNoSanitizerReport(run);
    return run.Log();
}

// Every file in a folder (names as spelled on disk), sorted.
std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DocumentNames, AnObjectsHullIsTheCompoundOfAllItsPiecesInAnyCaseSpeltInLowerCase) {
    TempDir tree;
    // The hull pieces of the object Ship, whatever the case of their names, make one compound,
    // the object's hull file ship-hull.jcs. A piece that makes no compound on its own leaves the
    // object the hull of its own geometry, whatever its case; pieces without an object still make
    // its hull file.
    const struct {
        const char* document;
        bool object;  // the geometry Ship-mesh is there
        std::vector<const char*> pieces;  // prefix of piece i (named <prefix>_hull_0<i>-mesh)
        std::vector<float> children;  // x of each child's centre of mass; empty: the object's own hull
    } cases[] = {
        {"Capitals", true, {"Ship", "Ship"}, {10.25f, 20.25f}},
        {"Lower", true, {"ship", "ship"}, {10.25f, 20.25f}},
        {"d", true, {"Ship", "Ship", "ship"}, {10.25f, 20.25f, 30.25f}},
        {"e", false, {"Ship", "Ship"}, {10.25f, 20.25f}},
        {"Mixed", true, {"Ship", "ship"}, {10.25f, 20.25f}},
        {"OneCapital", true, {"Ship"}, {}},
        {"OneLower", true, {"ship"}, {}},
    };
    // The second destination holds what an earlier run may have left: the hull file spelt with
    // capitals (twice: twins differing in case), and a mesh file spelt so.
    const fs::path dst = tree.MakeDir("Dst"), dst2 = tree.MakeDir("Dst2");
    for (const auto& c : cases) {
        std::string geometries = c.object ? Tetrahedron("Ship-mesh", 0) : std::string();
        for (size_t i = 1; i <= c.pieces.size(); ++i) {
            geometries +=
                Tetrahedron(std::string(c.pieces[i - 1]) + "_hull_0" + std::to_string(i) + "-mesh", 10.0f * float(i));
        }
        tree.WriteFile(std::string("Src/Models/") + c.document + ".dae", e2e::GeometryDocument(geometries));
        for (const char* earlier : {"Ship-hull.jcs", "SHIP-hull.jcs", "Ship-lod0.vmf"}) {
            tree.WriteFile(fs::path("Dst2/Models") / c.document / earlier, "earlier");
        }
    }
    const fs::path work = tree.MakeDir("Work");
    ConverterProcess run;
    ASSERT_TRUE(run.Start({(tree / "Src").string(), dst.string(), dst2.string()}, work));
    ASSERT_TRUE(run.WaitForStdout(kMonitoring)) << run.Stdout() << run.Stderr();
    ASSERT_TRUE(run.Stop());
    e2e::ExpectNoSanitizerReport(run);
    const std::string log = run.Log();
    EXPECT_NE(log.find("Processed: 7 - Errors: 0 / 7 files."), std::string::npos) << log;
    // Replacing the object's hull is what the pieces are for: no line calls it a clash.
    EXPECT_EQ(log.find("take one file name"), std::string::npos) << log;

    for (const fs::path& root : {dst, dst2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(root.filename().string() + "/" + c.document);
            const fs::path folder = root / "Models" / c.document;
            const std::vector<std::string> expected = c.object
                ? std::vector<std::string>{"ship-collision.vmf", "ship-hull.jcs", "ship-lod0.vmf", "ship-mesh.jcs"}
                : std::vector<std::string>{"ship-hull.jcs"};
            ASSERT_EQ(FilesIn(folder), expected);
            const shapestest::DecodedShape hull = DecodeShape(folder / "ship-hull.jcs");
            if (c.children.empty()) {
                EXPECT_EQ(hull.subType, 6);  // a convex hull, of the object's own geometry
                EXPECT_NEAR(hull.centerOfMass.x, 0.25f, 1e-3f);
                continue;
            }
            EXPECT_EQ(hull.subType, 7);  // a static compound
            const std::vector<float> xs = ChildCentresX(hull);
            ASSERT_EQ(xs.size(), c.children.size());
            for (size_t i = 0; i < xs.size(); ++i) {
                EXPECT_NEAR(xs[i], c.children[i], 1e-3f) << i;
            }
        }
    }
}

TEST(DocumentNames, NamesThatMeetOnceMadeSafeKeepTheLaterAndTheLogNamesBoth) {
    TempDir tree;
    tree.MakeDir("Dst");
    // a/b-mesh and a_b-mesh are both the object a_b; the pieces of C/D and C_D both make c_d-hull.jcs.
    tree.WriteFile("Src/units/crate.dae",
                   e2e::GeometryDocument(Triangle("a/b-mesh", 1) + Triangle("a_b-mesh", 5) +
                                         Tetrahedron("C/D_hull_01-mesh", 20) + Tetrahedron("C/D_hull_02-mesh", 22) +
                                         Tetrahedron("C_D_hull_03-mesh", 30) + Tetrahedron("C_D_hull_04-mesh", 32)));
    const std::string log = ConvertOnce(tree);
    EXPECT_NE(log.find("Processed: 1 - Errors: 0 / 1 files."), std::string::npos) << log;
    const std::string source = (tree / "Src/units/crate.dae").string();
    const fs::path folder = tree / "Dst/units/crate";

    EXPECT_EQ(Count(log, "WARNING -> \tgeometry a/b-mesh and geometry a_b-mesh of <" + source +
                             "> are both LOD 0 of the object <a_b>: the latter is kept\n"),
              1u)
        << log;
    const colladatest::DecodedMesh mesh = colladatest::ReadMesh(folder / "a_b-lod0.vmf");
    ASSERT_TRUE(mesh.loaded);
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_NEAR(SmallestX(mesh), 5.0f, 0.01f);
    const colladatest::DecodedMesh collision = colladatest::ReadMesh(folder / "a_b-collision.vmf");
    ASSERT_TRUE(collision.loaded);
    EXPECT_NEAR(SmallestX(collision), 5.0f, 0.01f);

    EXPECT_EQ(
        Count(log,
              "WARNING -> \tcollision shape file of C/D (hull) and collision shape file of C_D (hull) of <" + source +
                  "> take one file name <" + (folder / "c_d-hull.jcs").string() + ">: the latter is kept\n"),
        1u)
        << log;
    ASSERT_EQ(HullFiles(folder), (std::vector<std::string>{"a_b-hull.jcs", "c_d-hull.jcs"}));
    const shapestest::DecodedShape compound = DecodeShape(folder / "c_d-hull.jcs");
    const std::vector<float> xs = ChildCentresX(compound);
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_NEAR(xs[0], 30.25f, 1e-3f);
    EXPECT_NEAR(xs[1], 32.25f, 1e-3f);
}

}  // namespace
