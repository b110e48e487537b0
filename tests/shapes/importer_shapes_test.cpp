// Collision shape files of the COLLADA importer: which ".jcs" files a document's table yields, and
// that each decodes to the shape of its source geometry in the engine's frame.

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "collada/ColladaMeshImporter.h"
#include "collada/collision/JoltFileStream.h"
#include "common/CaptureCout.h"
#include "common/HullPointSets.h"
#include "common/TempDir.h"
#include "dae/Document.h"
#include "shapes/BoxShape.h"
#include "shapes/support/ShapeStreamReader.h"
#include "shapes/support/ShapeTestUtil.h"

namespace {

namespace fs = std::filesystem;
using shapestest::DecodedShape;

// One mesh in COLLADA's frame: positions holds x, y, z triples, and each three entries of indices
// make a triangle of vertex numbers (position index divided by three); nothing checks that the
// indices stay below the vertex count.
struct Geometry {
    std::string id;
    std::vector<float> positions;
    std::vector<unsigned> indices;
};

// A box as a closed triangle mesh, counter-clockwise from outside in COLLADA's frame.
Geometry Box(const std::string& id, float cx, float cy, float cz, float hx, float hy, float hz) {
    // Corner i takes its signs from its bits: bit 0 picks x, bit 1 y and bit 2 z, so i = 5 (binary
    // 101) lies at (cx + hx, cy - hy, cz + hz).
    Geometry g{id, {}, {}};
    for (int i = 0; i < 8; ++i) {
        g.positions.push_back(cx + (i & 1 ? hx : -hx));
        g.positions.push_back(cy + (i & 2 ? hy : -hy));
        g.positions.push_back(cz + (i & 4 ? hz : -hz));
    }
    // Twelve triangles, two per face; the first pair, 0 2 1 and 1 2 3, covers the face at cz - hz,
    // whose corners have bit 2 clear, and its normal (2,-2hy side) × (2hx side) points toward -z,
    // away from the box.
    g.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return g;
}

// Builds a Y-up COLLADA 1.4.1 document in metres with one geometry per entry; a morph controller
// "m" is added only when morphBase is non-empty, naming morphTarget as its one target with weight
// 0.
std::string Dae(const std::vector<Geometry>& geometries, const std::string& morphBase = "",
                const std::string& morphTarget = "") {
    std::ostringstream x;
    x << std::setprecision(9);  // every float read back as written
    x << "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
      << "<asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n<library_geometries>\n";
    for (const Geometry& g : geometries) {
        // Each geometry's ids derive from its own: "<id>-p" for the source, "<id>-pa" for its
        // float array and "<id>-v" for the vertices, so two geometries sharing an id would give
        // duplicate ids.
        x << "<geometry id=\"" << g.id << "\" name=\"" << g.id << "\"><mesh><source id=\"" << g.id
          << "-p\"><float_array id=\"" << g.id << "-pa\" count=\"" << g.positions.size() << "\">";
        for (float f : g.positions) x << f << " ";
        // The float array counts floats while the accessor counts vertices (floats / 3); the
        // triangles element counts indices / 3.
        x << "</float_array><technique_common><accessor source=\"#" << g.id << "-pa\" count=\""
          << g.positions.size() / 3
          << "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
             "type=\"float\"/></accessor></technique_common></source><vertices id=\""
          << g.id << "-v\"><input semantic=\"POSITION\" source=\"#" << g.id << "-p\"/></vertices><triangles count=\""
          << g.indices.size() / 3 << "\"><input semantic=\"VERTEX\" source=\"#" << g.id << "-v\" offset=\"0\"/><p>";
        for (unsigned i : g.indices) x << i << " ";
        x << "</p></triangles></mesh></geometry>\n";
    }
    x << "</library_geometries>\n";
    // An empty morphBase leaves out the controller library entirely, so morphTarget is then
    // ignored.
    if (!morphBase.empty()) {
        x << "<library_controllers><controller id=\"m\"><morph source=\"#" << morphBase
          << "\"><source id=\"m-t\"><IDREF_array id=\"m-ta\" count=\"1\">" << morphTarget
          << "</IDREF_array><technique_common><accessor source=\"#m-ta\" count=\"1\" stride=\"1\"><param "
             "name=\"IDREF\" "
             "type=\"IDREF\"/></accessor></technique_common></source><source id=\"m-w\"><float_array id=\"m-wa\" "
             "count=\"1\">0</float_array><technique_common><accessor source=\"#m-wa\" count=\"1\" stride=\"1\"><param "
             "name=\"MORPH_WEIGHT\" type=\"float\"/></accessor></technique_common></source><targets><input "
             "semantic=\"MORPH_TARGET\" source=\"#m-t\"/><input semantic=\"MORPH_WEIGHT\" "
             "source=\"#m-w\"/></targets></morph></controller></library_controllers>\n";
    }
    x << "</COLLADA>\n";
    return x.str();
}

// Returns the path with every '/' turned into a backslash, the form this file passes to
// dae::LoadDocument and to the importer's Init and SaveJoltShape.
VLib::String Internal(const fs::path& p) {
    VLib::String s(p.string().c_str());
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// Runs the importer's collision files on a document written to src/<relative>; returns the names
// written below the document's output folder.
class ShapeFiles : public ::testing::Test {
protected:
    // Loads the document back from disk, sets up the importer with the source file, the src root
    // and the dst root, then writes the collision files; names come back sorted so tests can
    // compare whole lists, and are empty when the document fails to load or no output folder
    // exists.
    std::vector<std::string> Run(const std::string& relative, const std::string& dae) {
        const fs::path source = tree.WriteFile(fs::path("src") / relative, dae);
        tree.MakeDir("dst");
        std::unique_ptr<dae::Document> document = dae::LoadDocument(Internal(source).c_str());
        EXPECT_TRUE(document);
        if (!document) return {};
        FColladaMeshImporter importer;
        VLib::String error;
        importer.Init(error, document.get(), FileUtils::FileTimes(), Internal(source), Internal(tree / "src"),
                      Internal(tree / "dst"), false);
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_TRUE(importer.SavePhysicMeshFiles());
        // The output folder mirrors the relative path without its extension: "units/ship.dae"
        // gives dst/units/ship, which Decode reads from afterwards, so Decode needs Run first.
        outputs = tree / "dst" / fs::path(relative).replace_extension();
        std::vector<std::string> names;
        if (fs::is_directory(outputs))
            for (const auto& e : fs::directory_iterator(outputs)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // On a stream that fails to parse, the failure is reported with the file name and a default
    // DecodedShape is still returned, so later expectations fail rather than crash.
    DecodedShape Decode(const std::string& name) {
        const std::string bytes = testutil::ReadFile(outputs / name);
        DecodedShape shape;
        std::string error;
        EXPECT_TRUE(shapestest::ReadShapeStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                                shape, error))
            << name << ": " << error;
        return shape;
    }

    testutil::TempDir tree{"vo_shapes"};
    fs::path outputs;
};

// Keeps, in input order, the names ending in ".jcs" that have at least one character before the
// suffix.
std::vector<std::string> Jcs(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jcs") == 0) out.push_back(n);
    return out;
}

// Decoded hull points are relative to the centre of mass, so it is added back before comparing
// with the expected point, each axis within 1e-4.
bool HasPoint(const DecodedShape& hull, float x, float y, float z) {
    for (const auto& p : hull.points) {
        if (std::abs(p.position.x + hull.centerOfMass.x - x) < 1e-4f &&
            std::abs(p.position.y + hull.centerOfMass.y - y) < 1e-4f &&
            std::abs(p.position.z + hull.centerOfMass.z - z) < 1e-4f)
            return true;
    }
    return false;
}

TEST_F(ShapeFiles, HullPiecesFormOneCompoundAndGetNoMeshShape) {
    std::vector<std::string> names =
        Run("units/ship.dae",
            Dae({Box("Ship-mesh", 0, 0, 0, 4, 1, 2), Box("Ship_hull_01-mesh", -2, 0, 1, 2, 1, 1),
                 Box("Ship_hull_02-mesh", 2, 0, 1, 2, 1, 1)}));
    // The object's own hull and the compound named after the pieces' prefix ("Ship") resolve to one
    // file; the compound is written last and stays.
    EXPECT_EQ(Jcs(names), (std::vector<std::string>{"ship-hull.jcs", "ship-mesh.jcs"}));
    // The pieces get no files of their own: no written name contains "hull_0".
    for (const std::string& n : names) EXPECT_EQ(n.find("hull_0"), std::string::npos) << n;

    DecodedShape compound = Decode("ship-hull.jcs");
    EXPECT_EQ(compound.subType, 7);
    ASSERT_EQ(compound.children.size(), 2u);
    // COLLADA z becomes -z: piece 1 spans z 0..2, so its hull spans -2..0.
    const DecodedShape& first = compound.children[0];
    EXPECT_EQ(first.subType, 6);
    // Piece 1 has centre (-2, 0, 1) and half extents (2, 1, 1): x -4..0, y -1..1, z 0..2, which
    // the engine's frame turns into z -2..0, giving these two opposite corners.
    EXPECT_TRUE(HasPoint(first, -4, -1, -2));
    EXPECT_TRUE(HasPoint(first, 0, 1, 0));
    // 4 × 2 × 2 = 16.
    EXPECT_NEAR(first.volume, 16.0f, 1e-3f);
    // Piece 2, centred at x = 2, reaches the corner (4, 1, -2) after z is negated.
    EXPECT_TRUE(HasPoint(compound.children[1], 4, 1, -2));
    // Both pieces are equal boxes whose centres lie at engine z = -1, so the compound's centre
    // sits there as well.
    EXPECT_NEAR(compound.centerOfMass.z, -1.0f, 1e-4f);

    DecodedShape mesh = Decode("ship-mesh.jcs");
    EXPECT_EQ(mesh.subType, 12);
    shapestest::MeshTreeInfo tree;
    std::string error;
    ASSERT_TRUE(shapestest::DecodeMeshTree(mesh.tree, tree, error)) << error;
    // Ship-mesh's six faces at two triangles each.
    ASSERT_EQ(tree.triangles.size(), 12u);
    // Every decoded triangle faces outward: its normal points away from the box centre.
    for (const auto& t : tree.triangles) {
        float ux = t.v[1].x - t.v[0].x, uy = t.v[1].y - t.v[0].y, uz = t.v[1].z - t.v[0].z;
        float vx = t.v[2].x - t.v[0].x, vy = t.v[2].y - t.v[0].y, vz = t.v[2].z - t.v[0].z;
        float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        float cx = (t.v[0].x + t.v[1].x + t.v[2].x) / 3, cy = (t.v[0].y + t.v[1].y + t.v[2].y) / 3,
              cz = (t.v[0].z + t.v[1].z + t.v[2].z) / 3;
        // The centroid serves as the direction from the box centre only because Ship-mesh is
        // centred at the origin; the unnormalised normal suffices, since only the sign is checked.
        EXPECT_GT(nx * cx + ny * cy + nz * cz, 0.0f);
    }
}

// Crate-mesh.col has centre (0, 0, 5) and half extents (3, 2, 1), unlike Crate-mesh's unit box, so
// every expectation below tells which geometry was used.
TEST_F(ShapeFiles, ObjectWithoutPiecesGetsMeshAndHullFromItsCollisionGeometry) {
    std::vector<std::string> names =
        Run("props/crate.dae", Dae({Box("Crate-mesh", 0, 0, 0, 1, 1, 1), Box("Crate-mesh.col", 0, 0, 5, 3, 2, 1)}));
    EXPECT_EQ(Jcs(names), (std::vector<std::string>{"crate-hull.jcs", "crate-mesh.jcs"}));
    DecodedShape hull = Decode("crate-hull.jcs");
    EXPECT_EQ(hull.subType, 6);
    // 6 × 4 × 2 = 48, with the centre at COLLADA z = 5 becoming -5.
    EXPECT_NEAR(hull.volume, 48.0f, 1e-3f);
    EXPECT_NEAR(hull.centerOfMass.z, -5.0f, 1e-4f);
    EXPECT_FLOAT_EQ(hull.density, 1000.0f);
    DecodedShape mesh = Decode("crate-mesh.jcs");
    shapestest::MeshTreeInfo tree;
    std::string error;
    ASSERT_TRUE(shapestest::DecodeMeshTree(mesh.tree, tree, error)) << error;
    // The collision box spans COLLADA z 4..6, so its far end lies at engine z -6, and its x half
    // extent of 3 gives rootMax.x.
    EXPECT_NEAR(tree.rootMin.z, -6.0f, 1e-4f);  // built from the collision geometry
    EXPECT_NEAR(tree.rootMax.x, 3.0f, 1e-4f);
}

// The path starts with "assets", and any written name, not only .jcs ones, containing
// "-collision1" counts as the second collision file.
TEST_F(ShapeFiles, Lod1GivesTheMeshShapeAndASecondCollisionFileInAssetFolders) {
    std::vector<std::string> names = Run(
        "assets/units/tank.dae", Dae({Box("Tank-mesh", 0, 0, 0, 2, 2, 2), Box("Tank-mesh.lod1", 0, 0, 0, 1, 1, 1)}));
    EXPECT_EQ(Jcs(names), (std::vector<std::string>{"tank-hull.jcs", "tank-mesh.jcs"}));
    bool collision1 = false;
    for (const std::string& n : names) collision1 = collision1 || n.find("-collision1") != std::string::npos;
    EXPECT_TRUE(collision1);
    DecodedShape mesh = Decode("tank-mesh.jcs");
    shapestest::MeshTreeInfo tree;
    std::string error;
    ASSERT_TRUE(shapestest::DecodeMeshTree(mesh.tree, tree, error)) << error;
    // Tank-mesh.lod1 has half extent 1 while Tank-mesh has 2, so the mesh comes from LOD 1 and the
    // hull, 4 × 4 × 4 = 64, from LOD 0.
    EXPECT_NEAR(tree.rootMax.x, 1.0f, 1e-4f);  // LOD 1
    EXPECT_NEAR(Decode("tank-hull.jcs").volume, 64.0f, 1e-3f);  // LOD 0
}

TEST_F(ShapeFiles, MorphTargetsGetNothing) {
    std::vector<std::string> names = Run(
        "face.dae",
        Dae({Box("Face-mesh", 0, 0, 0, 1, 1, 1), Box("Smile-mesh", 0, 0, 0, 1, 1.2f, 1)}, "Face-mesh", "Smile-mesh"));
    EXPECT_EQ(Jcs(names), (std::vector<std::string>{"face-hull.jcs", "face-mesh.jcs"}));
    // File names are lower case, so the morph target is looked for as "smile".
    for (const std::string& n : names) EXPECT_EQ(n.find("smile"), std::string::npos) << n;
}

TEST_F(ShapeFiles, FlatGeometryGetsATwoSidedHull) {
    // Four corners at COLLADA z = 3, two triangles: a flat rectangle 4 by 2.
    Geometry plate{"Plate-mesh", {-2, -1, 3, 2, -1, 3, 2, 1, 3, -2, 1, 3}, {0, 1, 2, 0, 2, 3}};
    testutil::CaptureCout out;
    std::vector<std::string> names = Run("plate.dae", Dae({plate}));
    EXPECT_EQ(Jcs(names), (std::vector<std::string>{"plate-hull.jcs", "plate-mesh.jcs"}));
    EXPECT_FALSE(out.Has("Falling back to box shape")) << out.str();
    DecodedShape hull = Decode("plate-hull.jcs");
    EXPECT_EQ(hull.subType, 6);
    ASSERT_EQ(hull.faces.size(), 2u);
    EXPECT_EQ(hull.points.size(), 4u);
    for (float x : {-2.0f, 2.0f})
        for (float y : {-1.0f, 1.0f}) EXPECT_TRUE(HasPoint(hull, x, y, -3.0f)) << x << " " << y;
    EXPECT_EQ(hull.volume, 0.0f);
    EXPECT_EQ(hull.convexRadius, 0.0f);
    // planes[0][2] is the z part of the first face's plane; it has magnitude 1 whichever way that
    // face looks.
    EXPECT_NEAR(std::abs(hull.planes[0][2]), 1.0f, 1e-6f);  // the plate's plane, z = -3 in the engine's frame
}

TEST_F(ShapeFiles, AThinSlabsHullHoldsItsVolumeOnce) {
    // The slab whose grown hull went round it twice: the document holds its points with z
    // negated, and the hull file holds the volume, centre and moments of a surface that goes
    // round once, no more than the hull of the points (checked apart from the shape library).
    const std::vector<float> slab = hullsets::SlabWrappedTwice().points;
    Geometry g{"Slab-mesh", {}, {}};
    for (std::size_t i = 0; i + 2 < slab.size(); i += 3)
        g.positions.insert(g.positions.end(), {slab[i], slab[i + 1], -slab[i + 2]});
    const unsigned count = unsigned(slab.size() / 3);
    // Triangles of consecutive triples; with 23 points the loop stops after 18 19 20 (seven
    // triangles), and the triangle added below, 20 21 22, takes in the two left over.
    for (unsigned i = 0; i + 3 <= count; i += 3) g.indices.insert(g.indices.end(), {i, i + 1, i + 2});
    g.indices.insert(g.indices.end(), {count - 3, count - 2, count - 1});
    testutil::CaptureCout out;
    EXPECT_EQ(Jcs(Run("slab.dae", Dae({g}))), (std::vector<std::string>{"slab-hull.jcs", "slab-mesh.jcs"}));
    EXPECT_FALSE(out.Has("Falling back to box shape")) << out.str();
    shapestest::CheckHullOfPoints(Decode("slab-hull.jcs"), slab);
}

// Three points on the x axis have no triangle of non-zero area, so hull building fails and the
// importer logs the exact message checked below before writing a box.
TEST_F(ShapeFiles, GeometryOnOneLineFallsBackToABoxWithZeroExtentsAndRadius) {
    Geometry rod{"Rod-mesh", {-2, 0, 0, 0, 0, 0, 2, 0, 0}, {0, 1, 2}};
    testutil::CaptureCout out;
    Run("rod.dae", Dae({rod}));
    EXPECT_TRUE(out.Has("ERROR:\twhile creating collision hull shape for ")) << out.str();
    EXPECT_TRUE(
        out.Has("(geometry Rod-mesh):\n\t Could not find a suitable initial triangle because its area was too "
                "small\n\tFalling back to box shape\n"))
        << out.str();
    DecodedShape box = Decode("rod-hull.jcs");
    EXPECT_EQ(box.subType, 1);
    // The box keeps the points' own extent, 2 along x and none across, and a convex radius of 0.
    EXPECT_FLOAT_EQ(box.halfExtent.x, 2.0f);
    EXPECT_FLOAT_EQ(box.halfExtent.y, 0.0f);
    EXPECT_FLOAT_EQ(box.halfExtent.z, 0.0f);
    EXPECT_FLOAT_EQ(box.convexRadius, 0.0f);
}

TEST_F(ShapeFiles, BoxOfTheFallbackHoldsThePointsAboutTheOrigin) {
    // In the engine's frame the points are (1, 2, -3), (2, 3, -4) and (4, 5, -6), so a box about
    // the origin needs the largest magnitude on each axis: 4, 5 and 6.
    Geometry rod{"Rod-mesh", {1, 2, 3, 2, 3, 4, 4, 5, 6}, {0, 1, 2}};
    Run("rod.dae", Dae({rod}));
    DecodedShape box = Decode("rod-hull.jcs");
    EXPECT_EQ(box.subType, 1);
    EXPECT_FLOAT_EQ(box.halfExtent.x, 4.0f);
    EXPECT_FLOAT_EQ(box.halfExtent.y, 5.0f);
    EXPECT_FLOAT_EQ(box.halfExtent.z, 6.0f);  // the rod is not centred: the box holds it about the origin
    // With non-zero extents on every axis the radius here is 0.05, where the rod above got 0.
    EXPECT_FLOAT_EQ(box.convexRadius, 0.05f);
}

TEST_F(ShapeFiles, CompoundWithoutBuildablePiecesWritesNoFile) {
    Geometry line{"Rock_hull_01-mesh", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2}};
    // The piece lies on a line and becomes a box, and one part alone makes no compound, so only
    // Rock-mesh's two files are written.
    std::vector<std::string> names = Run("rock.dae", Dae({Box("Rock-mesh", 0, 0, 0, 1, 1, 1), line}));
    // The piece becomes a box, but one part is no compound: only the object's own files remain.
    EXPECT_EQ(Jcs(names), (std::vector<std::string>{"rock-hull.jcs", "rock-mesh.jcs"}));
}

TEST_F(ShapeFiles, LowerCasePiecesTakeTheObjectsHullAndOneAloneLeavesItsOwn) {
    // Pieces named with the object's own lower-case name replace its hull; one piece makes no
    // compound, so the object keeps the hull of its own geometry, as with a piece named with
    // capitals.
    std::vector<std::string> names =
        Run("rock.dae", Dae({Box("Rock-mesh", 0, 0, 0, 1, 1, 1), Box("rock_hull_01-mesh", 0, 0, 0, 1, 1, 1)}));
    EXPECT_EQ(Jcs(names), (std::vector<std::string>{"rock-hull.jcs", "rock-mesh.jcs"}));
    // A single lower-case piece, like a capitalised one, leaves the object's own hull in place.
    EXPECT_EQ(Decode("rock-hull.jcs").subType, 6);
    // Two pieces make the compound in its place.
    names = Run("stone.dae",
                Dae({Box("Stone-mesh", 0, 0, 0, 1, 1, 1), Box("stone_hull_01-mesh", -1, 0, 0, 1, 1, 1),
                     Box("stone_hull_02-mesh", 1, 0, 0, 1, 1, 1)}));
    EXPECT_EQ(Jcs(names), (std::vector<std::string>{"stone-hull.jcs", "stone-mesh.jcs"}));
    EXPECT_EQ(Decode("stone-hull.jcs").subType, 7);
}

TEST_F(ShapeFiles, ShapeWhoseFolderCannotBeCreatedIsNotWritten) {
    const fs::path source = tree.WriteFile("src/door.dae", Dae({Box("Door-mesh", 0, 0, 0, 1, 1, 1)}));
    // A regular file takes the name of the folder the shape would go into, so that folder cannot
    // be created.
    tree.WriteFile("dst/door", "a file where the output folder belongs");
    std::unique_ptr<dae::Document> document = dae::LoadDocument(Internal(source).c_str());
    ASSERT_TRUE(document);
    FColladaMeshImporter importer;
    VLib::String error;
    importer.Init(error, document.get(), FileUtils::FileTimes(), Internal(source), Internal(tree / "src"),
                  Internal(tree / "dst"), false);
    shapes::ShapeResult box = shapes::BoxShape::Create({1, 1, 1}, 0.05f);
    ASSERT_TRUE(box.IsValid());
    // The failed save returns false and leaves the blocking file a regular file.
    EXPECT_FALSE(importer.SaveJoltShape(*box.Get(), "door", "hull"));
    EXPECT_TRUE(fs::is_regular_file(tree / "dst" / "door"));
}

TEST(JoltFileStream, FolderThatCannotBeCreatedWritesNothing) {
    testutil::TempDir tree{"vo_shapes"};
    // The stream's path runs through "blocker", which is a file, so the folder "sub" cannot be
    // made.
    tree.WriteFile("blocker", "file, not a folder");
    const VLib::String path = Internal(tree / "blocker" / "sub" / "x-hull.jcs");
    {
        JoltFileStream stream(path);
        EXPECT_TRUE(stream.IsFailed());
        // Writing after a failed open must create nothing.
        stream.WriteBytes("abc", 3);
    }
    EXPECT_FALSE(fs::exists(tree / "blocker" / "sub"));
}

TEST(JoltFileStream, WritesExactlyTheBytesAndReplacesAnEarlierFile) {
    testutil::TempDir tree{"vo_shapes"};
    // The earlier content is longer than the three bytes written, so any leftover tail would show
    // in the comparison below.
    tree.WriteFile("out/x-mesh.jcs", "an earlier, longer file content");
    const VLib::String path = Internal(tree / "out" / "x-mesh.jcs");
    {
        JoltFileStream stream(path);
        EXPECT_FALSE(stream.IsFailed());
        stream.WriteBytes("\x01\x02", 2);
        stream.WriteBytes("\x03", 1);
    }
    EXPECT_EQ(testutil::ReadFile(tree / "out" / "x-mesh.jcs"), std::string("\x01\x02\x03"));
}

}  // namespace
