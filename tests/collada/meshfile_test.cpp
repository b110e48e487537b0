// Mesh files written from hand-made documents, read back with the mesh file library's reader and
// compared corner by corner with the source document after the left-handed conversion.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collada/ColladaMeshImporter.h"
#include "common/ColladaTestSupport.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/DebugCapture.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using colladatest::DecodedMesh;
using colladatest::ReadMesh;
using testutil::DebugCapture;

// 2.5 / 255 is about 0.0098, so every packed normal or tangent component read back may differ from
// its exact value by just under 0.01.
constexpr float kPacked = 2.5f / 255.0f;  // tolerance of a packed direction component

// A source root and a destination root on disk; documents are converted as if they lay in the root.
class MeshFileTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without a temporary
    // directory.
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

    // Converts a document as <root>\<name>.dae; the outputs land in <dst>\<name>\.
    bool Convert(dae::Document* document, const std::string& name, bool skipPhysics = false) {
        // The document is never read from this path: it comes from memory, and the path only
        // places it at <root>\<name>.dae so that the outputs land in dst\<name>. The src folder is
        // never created, which the outside-root test relies on.
        const VLib::String root = testutil::SystemPath(m_dir / "src");
        // Keeps the importer's console output out of the test log while Init and SaveFiles run.
        testutil::CaptureCout quiet;
        VLib::String error;
        // Init must come before SaveFiles on the same importer. Both report through the one error
        // string, which stays empty on success.
        m_importer.Init(error, document, {}, root + "\\" + name.c_str() + ".dae", root,
                        testutil::SystemPath(m_dir / "dst"), false);
        // An error from Init means SaveFiles is never called, and Convert returns false.
        if (!error.empty()) return false;
        // With skipPhysics true, only render and morph target files appear. The face test lists no
        // collision, hull or mesh.jcs files for that reason.
        m_importer.SaveFiles(error, skipPhysics);
        // Success means SaveFiles, too, left the error string empty.
        return error.empty();
    }
    fs::path Output(const std::string& folder, const std::string& file) const { return m_dir / "dst" / folder / file; }
    // Names are sorted so that tests can compare against a fixed sorted list. The error_code
    // overload turns a missing folder into an empty list instead of an exception, which the quad
    // test checks.
    std::vector<std::string> Outputs(const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_dir / "dst" / folder, ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // One importer is shared by Convert. Tests that convert a second document in the same test
    // build their own importer.
    testutil::TempDir m_dir{"vo_colladamesh"};
    FColladaMeshImporter m_importer;
};

// Records a non-fatal failure on a null document but still returns it, so the caller's ASSERT_TRUE
// stops the test.
std::unique_ptr<dae::Document> LoadFixture(const std::string& path) {
    auto document = dae::LoadDocument(path);
    EXPECT_NE(document, nullptr) << path;
    return document;
}

// Returns the fixture's path, not its contents.
std::string DaeFixture(const std::string& name) { return std::string(VO_FIXTURES_DIR) + "/dae/" + name; }

TEST_F(MeshFileTest, RenderMeshMatchesTheDocumentCornerByCorner) {
    auto document = LoadFixture(colladatest::FixturePath("ship.dae"));
    ASSERT_TRUE(document);
    // Called with skipPhysics false, so collision, hull and mesh.jcs files are expected beside the
    // two levels of detail.
    ASSERT_TRUE(Convert(document.get(), "ship"));
    EXPECT_EQ(Outputs("ship"),
              (std::vector<std::string>{"ship-collision.vmf", "ship-hull.jcs", "ship-lod0.vmf", "ship-lod2.vmf",
                                        "ship-mesh.jcs"}));

    const DecodedMesh mesh = ReadMesh(Output("ship", "ship-lod0.vmf"));
    ASSERT_TRUE(mesh.loaded);
    // The render mesh is stored quantized; the collision mesh below is not.
    EXPECT_TRUE(mesh.quantized);
    // The source corners: positions and texture coordinates share the first index of each corner.
    const float positions[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const uint32_t corners[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(mesh.indices.size(), 6u);
    // Six corners collapse to four vertices: corners 0 and 3 both use entry 0, and corners 2 and 4
    // both use entry 2.
    ASSERT_EQ(mesh.positions.size(), 4u) << "corners with equal entries share one vertex";
    ASSERT_EQ(mesh.normals.size(), 4u);
    ASSERT_EQ(mesh.tangents.size(), 4u);
    ASSERT_EQ(mesh.texCoords.size(), 1u) << "-map-channel1 is channel 0";
    ASSERT_EQ(mesh.texCoords[0].size(), 4u);
    for (size_t c = 0; c < 6; ++c) {
        // Each corner is checked through the written index, so the test holds whatever order the
        // vertices were written in.
        const uint32_t v = mesh.indices[c];
        ASSERT_LT(v, 4u);
        const float* p = positions[corners[c]];
        EXPECT_EQ(mesh.positions[v][0], p[0]) << c;
        EXPECT_EQ(mesh.positions[v][1], p[1]) << c;
        // The left-handed conversion negates z, so a source corner at (2, 1, 0) is expected at (2,
        // 1, -0), which compares equal to 0.
        EXPECT_EQ(mesh.positions[v][2], -p[2]) << c;
        EXPECT_NEAR(mesh.normals[v][0], 0.0f, kPacked);
        EXPECT_NEAR(mesh.normals[v][1], 0.0f, kPacked);
        // After conversion every corner's normal is expected along -z.
        EXPECT_NEAR(mesh.normals[v][2], -1.0f, kPacked);
        EXPECT_NEAR(mesh.texCoords[0][v][0], uvs[corners[c]][0], 1e-3f);
        // v is flipped: a source v of 1 is read back as 0, and a source v of 0 as 1.
        EXPECT_NEAR(mesh.texCoords[0][v][1], 1.0f - uvs[corners[c]][1], 1e-3f);
        // Recomputed from the quad (the stored tangents all pointed along z): with this
        // mapping's sign the frame comes out as (-1, 0, 0) and binormal (0, -1, 0).
        EXPECT_NEAR(mesh.tangents[v][0], -1.0f, kPacked) << c;
        EXPECT_NEAR(mesh.tangents[v][1], 0.0f, kPacked) << c;
        EXPECT_NEAR(mesh.tangents[v][2], 0.0f, kPacked) << c;
    }
    // Each triangle set of the document gives one range of three indices, in document order,
    // starting at 0 and 3.
    ASSERT_EQ(mesh.ranges.size(), 2u);
    EXPECT_EQ(mesh.ranges[0].first, 0);
    EXPECT_EQ(mesh.ranges[0].count, 3u);
    EXPECT_EQ(mesh.ranges[0].name, "mat.steel");
    EXPECT_EQ(mesh.ranges[1].first, 3);
    EXPECT_EQ(mesh.ranges[1].count, 3u);
    EXPECT_EQ(mesh.ranges[1].name, "mat.base_steel");
    EXPECT_TRUE(mesh.boneNames.empty());

    const DecodedMesh far = ReadMesh(Output("ship", "ship-lod2.vmf"));
    ASSERT_TRUE(far.loaded);
    // The farther level keeps only the first triangle of the quad.
    EXPECT_EQ(far.indices, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(MeshFileTest, CollisionMeshHoldsStoredPositionsAndTheirIndicesOnly) {
    auto document = LoadFixture(colladatest::FixturePath("ship.dae"));
    ASSERT_TRUE(document);
    ASSERT_TRUE(Convert(document.get(), "ship"));
    const DecodedMesh mesh = ReadMesh(Output("ship", "ship-collision.vmf"));
    ASSERT_TRUE(mesh.loaded);
    // These corners differ from the render mesh's. They are compared in stored order, without
    // going through corners, because the collision mesh keeps the document's indices unchanged.
    const float positions[4][3] = {{-1, -1, -1}, {3, -1, -1}, {3, 2, 1}, {-1, 2, 1}};
    ASSERT_EQ(mesh.positions.size(), 4u);
    for (size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(mesh.positions[v][0], positions[v][0]);
        EXPECT_EQ(mesh.positions[v][1], positions[v][1]);
        // The collision mesh gets the same z negation: the stored corner (3, 2, 1) is read back as
        // (3, 2, -1).
        EXPECT_EQ(mesh.positions[v][2], -positions[v][2]);
    }
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_TRUE(mesh.normals.empty());
    EXPECT_TRUE(mesh.texCoords.empty());
    EXPECT_TRUE(mesh.ranges.empty());
    EXPECT_FALSE(mesh.quantized);
}

TEST_F(MeshFileTest, SkinWeightsFollowEveryWrittenVertexAndBonesAreNamedBySid) {
    auto document = LoadFixture(DaeFixture("skin.dae"));
    // A second load of the same file gives the test a document that is never passed to the
    // conversion.
    auto reference = LoadFixture(DaeFixture("skin.dae"));
    ASSERT_TRUE(document && reference);
    // Created before Convert so that it collects the importer's debug lines from the conversion.
    DebugCapture debug;
    ASSERT_TRUE(Convert(document.get(), "arm", true));
    EXPECT_TRUE(debug.Contains("identified Blender as exporting App!"));
    EXPECT_TRUE(debug.Contains("[FColladaMeshImporter::SaveMeshFile] found skin controller for base geometry Arm"));

    const DecodedMesh mesh = ReadMesh(Output("arm", "arm-lod0.vmf"));
    ASSERT_TRUE(mesh.loaded);
    const dae::Mesh* source = reference->GetGeometryLibrary()->FindDaeId("Arm-mesh")->GetMesh();
    const dae::SkinController* skin = reference->GetControllerLibrary()->GetEntity(0)->GetSkinController();
    const dae::Polygons* triangles = source->GetPolygons(0);
    const std::vector<uint32_t>& cornerPositions = triangles->FindInput(dae::Semantic::Position)->GetIndices();
    // Positions and normals have separate index lists per corner. A corner may therefore share its
    // position with another corner but not its normal, which splits the written vertex.
    const std::vector<uint32_t>& cornerNormals = triangles->FindInput(dae::Semantic::Normal)->GetIndices();
    ASSERT_EQ(mesh.indices.size(), cornerPositions.size());
    ASSERT_EQ(mesh.blendIndices.size(), mesh.positions.size()) << "one influence record per written vertex";
    ASSERT_EQ(mesh.blendWeights.size(), mesh.positions.size());
    // Six source positions per corner set would give four vertices, but position 0 appears with
    // two different normals, so five vertices are written.
    EXPECT_EQ(mesh.positions.size(), 5u) << "position 0 is written twice, with two normals";
    for (size_t c = 0; c < cornerPositions.size(); ++c) {
        const uint32_t v = mesh.indices[c];
        ASSERT_LT(v, mesh.positions.size());
        const float* p = source->GetPositionSource()->GetValue(cornerPositions[c]);
        EXPECT_EQ(mesh.positions[v][0], p[0]);
        EXPECT_EQ(mesh.positions[v][1], p[1]);
        EXPECT_EQ(mesh.positions[v][2], -p[2]);
        const float* n = source->FindSourceByType(dae::Semantic::Normal)->GetValue(cornerNormals[c]);
        EXPECT_NEAR(mesh.normals[v][1], n[1], kPacked);
        // Influences are looked up by the source position index. The two written copies of
        // position 0 must therefore carry the same bones and weights.
        const dae::SkinInfluence* influence = skin->GetVertexInfluence(cornerPositions[c]);
        // Four slots per vertex. A vertex with two pairs is expected as indices {j0, j1, -1, -1}
        // and weights {w0, w1, 0, 0}.
        for (size_t i = 0; i < 4; ++i) {
            const bool held = i < influence->pairs.size();
            // Joint indices are stored as floats, with -1 marking an unused slot.
            EXPECT_EQ(mesh.blendIndices[v][i], held ? float(influence->pairs[i].jointIndex) : -1.0f) << c << " " << i;
            EXPECT_FLOAT_EQ(mesh.blendWeights[v][i], held ? influence->pairs[i].weight : 0.0f) << c << " " << i;
        }
    }
    // Bone names are numbered in joint order from 0.
    const std::vector<std::pair<int32_t, std::string>> bones = {{0, "Bone1_Node"}, {1, "Bone2_Node"}, {2, "Arm-Bone3"}};
    EXPECT_EQ(mesh.boneNames, bones);
    EXPECT_TRUE(mesh.morphTargets.empty());
}

TEST_F(MeshFileTest, MorphTargetsGetTheirOwnNamesAndASkinFirstHidesTheList) {
    auto document = LoadFixture(DaeFixture("morph.dae"));
    ASSERT_TRUE(document);
    ASSERT_TRUE(Convert(document.get(), "face", true));
    // skipPhysics is true here, so only the base and the two morph target meshes are written.
    EXPECT_EQ(Outputs("face"),
              (std::vector<std::string>{"face-lod0.vmf", "face-morphtarget-Face-frown-mesh-lod0.vmf",
                                        "face-morphtarget-Smile-lod0.vmf"}));
    const DecodedMesh skinned = ReadMesh(Output("face", "face-lod0.vmf"));
    ASSERT_TRUE(skinned.loaded);
    EXPECT_TRUE(skinned.morphTargets.empty()) << "the skin controller comes first in the library";
    EXPECT_EQ(skinned.blendWeights.size(), skinned.positions.size());

    // Without the skin controller the morph controller names its targets.
    std::string text = testutil::ReadFile(DaeFixture("morph.dae"));
    // Cuts the skin controller from its opening tag through the first closing controller tag after
    // it, leaving the morph controller as the only one.
    const size_t from = text.find("<controller id=\"Face-skin\"");
    const size_t to = text.find("</controller>", from) + std::string("</controller>").size();
    ASSERT_NE(from, std::string::npos);
    text.erase(from, to - from);
    auto morphOnly = colladatest::LoadText(text);
    ASSERT_TRUE(morphOnly);
    // A fresh importer is used for the second document. Its folder follows the document name
    // face2, while the file names keep the face prefix.
    FColladaMeshImporter importer;
    const VLib::String root = testutil::SystemPath(m_dir / "src");
    VLib::String error;
    testutil::CaptureCout quiet;
    importer.Init(error, morphOnly.get(), {}, root + "\\face2.dae", root, testutil::SystemPath(m_dir / "dst"), false);
    importer.SaveFiles(error, true);
    const DecodedMesh morphed = ReadMesh(Output("face2", "face-lod0.vmf"));
    ASSERT_TRUE(morphed.loaded);
    // Targets are listed in the morph's order. Without a skin there are no blend weights.
    EXPECT_EQ(morphed.morphTargets, (std::vector<std::string>{"Smile", "Face-frown-mesh"}));
    EXPECT_TRUE(morphed.blendWeights.empty());
}

TEST_F(MeshFileTest, EveryPolygonSetGetsItsRangeWhateverItsMaterialName) {
    // Two triangle sets: the first names a material of the library, the second the attribute of
    // the row. Every index is covered by a range, which needs a name of 1 to 125 characters.
    const std::string longName(130, 'm');
    struct Row {
        const char* what;
        std::string attribute;
        std::string range;
    } rows[] = {
        {"no material attribute", "", "default"},
        {"an empty material attribute", " material=\"\"", "default"},
        {"a material named longer than the file holds", " material=\"" + longName + "\"", longName.substr(0, 125)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Five positions. The first set holds triangle 0 1 2 with the library material; the second
        // holds 0 2 3 and 2 4 3 with the row's attribute.
        auto document = colladatest::LoadText(
            "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
            "version=\"1.4.1\"><asset/><library_materials><material id=\"Steel-material\" name=\"Steel\"/>"
            "</library_materials><library_geometries><geometry id=\"Sphere-mesh\"><mesh><source id=\"p\">"
            "<float_array id=\"pa\" count=\"15\">0 0 0 1 0 0 1 1 0 0 1 0 2 2 0</float_array><technique_common>"
            "<accessor source=\"#pa\" count=\"5\" stride=\"3\"/></technique_common></source><vertices id=\"v\">"
            "<input semantic=\"POSITION\" source=\"#p\"/></vertices><triangles material=\"Steel-material\" "
            "count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles>"
            "<triangles" +
            row.attribute +
            " count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 2 3 2 4 3</p></triangles>"
            "</mesh></geometry></library_geometries></COLLADA>");
        ASSERT_TRUE(document);
        DebugCapture debug;
        ASSERT_TRUE(Convert(document.get(), "sphere", true));
        // Neither an empty nor an overlong material name may trigger an assertion in the importer.
        EXPECT_EQ(debug.Count("Assertion failure"), 0) << debug.Text();
        const DecodedMesh mesh = ReadMesh(Output("sphere", "sphere-lod0.vmf"));
        ASSERT_TRUE(mesh.loaded);
        // 3 indices from the first set plus 6 from the second. The ranges must cover them as [0,
        // 3) and [3, 9).
        ASSERT_EQ(mesh.indices.size(), 9u);
        ASSERT_EQ(mesh.ranges.size(), 2u);
        EXPECT_EQ(mesh.ranges[0].first, 0);
        EXPECT_EQ(mesh.ranges[0].count, 3u);
        // The library material named Steel yields the range name steel.
        EXPECT_EQ(mesh.ranges[0].name, "steel");
        EXPECT_EQ(mesh.ranges[1].first, 3);
        EXPECT_EQ(mesh.ranges[1].count, 6u);
        EXPECT_EQ(mesh.ranges[1].name, row.range);
    }
}

TEST_F(MeshFileTest, AMorphBaseAmongItsOwnTargetsIsWrittenAsBaseAndAsTarget) {
    // The base geometry is also the first target of its morph; the other targets are targets only.
    std::string text = testutil::ReadFile(DaeFixture("morph.dae"));
    const size_t from = text.find("<controller id=\"Face-skin\"");
    ASSERT_NE(from, std::string::npos);
    // Erases the skin controller so that the morph controller is the one the base mesh follows.
    text.erase(from, text.find("</controller>", from) + std::string("</controller>").size() - from);
    // Each replacement rewrites the first match only and must find its text. Together they put
    // Face-mesh first among the targets, with weight 1, and raise both array and accessor counts
    // from 2 to 3 so that they stay consistent.
    for (const auto& [was, is] : std::vector<std::pair<std::string, std::string>>{
             {"count=\"2\">Face-smile-mesh", "count=\"3\">Face-mesh Face-smile-mesh"},
             {"source=\"#Face-morph-targets-array\" count=\"2\"", "source=\"#Face-morph-targets-array\" count=\"3\""},
             {"count=\"2\">0.25 0.75", "count=\"3\">1 0.25 0.75"},
             {"source=\"#Face-morph-weights-array\" count=\"2\"",
              "source=\"#Face-morph-weights-array\" count=\"3\""}}) {
        const size_t at = text.find(was);
        ASSERT_NE(at, std::string::npos) << was;
        text.replace(at, was.size(), is);
    }
    auto document = colladatest::LoadText(text);
    ASSERT_TRUE(document);
    // This conversion includes physics, so the base also gets collision and hull files.
    ASSERT_TRUE(Convert(document.get(), "face"));
    EXPECT_EQ(Outputs("face"),
              (std::vector<std::string>{"face-collision.vmf", "face-hull.jcs", "face-lod0.vmf", "face-mesh.jcs",
                                        "face-morphtarget-Face-frown-mesh-lod0.vmf", "face-morphtarget-Face-lod0.vmf",
                                        "face-morphtarget-Smile-lod0.vmf"}));
    const DecodedMesh base = ReadMesh(Output("face", "face-lod0.vmf"));
    ASSERT_TRUE(base.loaded);
    // The base names itself first among its targets, followed by the other two in morph order.
    EXPECT_EQ(base.morphTargets, (std::vector<std::string>{"Face", "Smile", "Face-frown-mesh"}));
    EXPECT_EQ(base.indices.size(), 3u);
    const DecodedMesh asTarget = ReadMesh(Output("face", "face-morphtarget-Face-lod0.vmf"));
    ASSERT_TRUE(asTarget.loaded);
    // The target copy must match the base vertex for vertex.
    EXPECT_EQ(asTarget.positions, base.positions);
    // The collision mesh is built from the base only, one triangle.
    EXPECT_EQ(ReadMesh(Output("face", "face-collision.vmf")).indices, (std::vector<uint32_t>{0, 1, 2}));
}

// A document of one geometry whose faces are given by a polylist with these counts.
std::string PolylistDocument(const std::string& id, const std::string& vcount, const std::string& p) {
    // Five positions and one polylist of two faces. The caller's vcount gives the corners of each
    // face, and p gives the indices they read in turn.
    return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
           "<asset/><library_geometries><geometry id=\"" +
        id +
        "\"><mesh><source id=\"p\"><float_array id=\"pa\" "
        "count=\"15\">0 0 0 1 0 0 1 1 0 0 1 0 2 2 0</float_array><technique_common><accessor source=\"#pa\" "
        "count=\"5\" stride=\"3\"/></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" "
        "source=\"#p\"/></vertices><polylist count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
        "<vcount>" +
        vcount + "</vcount><p>" + p + "</p></polylist></mesh></geometry></library_geometries></COLLADA>";
}

TEST_F(MeshFileTest, PolygonsThatAreNotAllTrianglesAreRefused) {
    // Face counts 4 and 3 describe a quad followed by a triangle, so not every face is a triangle.
    auto quads = colladatest::LoadText(PolylistDocument("Quad-mesh", "4 3", "0 1 2 3 0 2 4"));
    ASSERT_TRUE(quads);
    DebugCapture debug;
    // Refusing the polylist is not a conversion error: Convert still succeeds, while the two debug
    // lines name the render and collision refusals.
    ASSERT_TRUE(Convert(quads.get(), "quad"));
    EXPECT_TRUE(debug.Contains("[FColladaMeshImporter::SaveMeshFiles] unsupported primitvetype for mesh"));
    EXPECT_TRUE(debug.Contains("[FColladaMeshImporter::SavePhysicMeshFiles] unsupported primitvetype for collision"));
    EXPECT_TRUE(Outputs("quad").empty());

    // The same kind of polylist with counts 3 and 3 reads two triangles, which convert like a
    // triangles element.
    auto triangles = colladatest::LoadText(PolylistDocument("Tri-mesh", "3 3", "0 1 2 0 2 3"));
    ASSERT_TRUE(triangles);
    FColladaMeshImporter importer;
    const VLib::String root = testutil::SystemPath(m_dir / "src");
    VLib::String error;
    testutil::CaptureCout quiet;
    // A separate importer, because m_importer was already initialised for the quad document.
    importer.Init(error, triangles.get(), {}, root + "\\tri.dae", root, testutil::SystemPath(m_dir / "dst"), false);
    importer.SaveFiles(error, false);
    EXPECT_EQ(Outputs("tri"),
              (std::vector<std::string>{"tri-collision.vmf", "tri-hull.jcs", "tri-lod0.vmf", "tri-mesh.jcs"}));
    EXPECT_EQ(ReadMesh(Output("tri", "tri-lod0.vmf")).indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(MeshFileTest, OutputsOfADocumentOutsideTheSourceRootAreNeverWritten) {
    auto document = LoadFixture(colladatest::FixturePath("ship.dae"));
    ASSERT_TRUE(document);
    const VLib::String root = testutil::SystemPath(m_dir / "src");
    // The document's path spells the root in another case: the root is not replaced.
    VLib::String upper = root;
    // Only the letters change, so the path names the same place on a case-insensitive file system
    // yet no longer starts with the root as spelt.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    DebugCapture debug;
    testutil::CaptureCout quiet;
    VLib::String error;
    m_importer.Init(error, document.get(), {}, upper + "\\ship.dae", root, testutil::SystemPath(m_dir / "dst"), false);
    m_importer.SaveFiles(error, false);
    // Each refused output is an error line of the conversion, and the conversion fails.
    EXPECT_TRUE(quiet.Has("does not lie below the source root")) << quiet.str();
    EXPECT_FALSE(error.empty());
    std::error_code ec;
    // Nothing is created below either root when the outputs are refused, not even an empty folder.
    EXPECT_FALSE(fs::exists(m_dir / "dst", ec));
    EXPECT_FALSE(fs::exists(m_dir / "src", ec));
}

TEST_F(MeshFileTest, SkippedAndMissingSlotsWriteNothing) {
    auto document = LoadFixture(colladatest::FixturePath("ship.dae"));
    ASSERT_TRUE(document);
    VLib::String error;
    testutil::CaptureCout quiet;
    const VLib::String root = testutil::SystemPath(m_dir / "src");
    // Init alone is called, so SaveMeshFile can be driven directly with a slot of the test's
    // choosing.
    m_importer.Init(error, document.get(), {}, root + "\\ship.dae", root, testutil::SystemPath(m_dir / "dst"), false);
    DebugCapture debug;
    // A slot naming no geometry of the library is passed over silently.
    EXPECT_FALSE(m_importer.SaveMeshFile("ship", 3, "Nothing-mesh", nullptr));
    // Exactly one debug line is allowed, the one naming the exporting app; the unknown geometry
    // itself adds none.
    EXPECT_TRUE(debug.lines.size() == 1u && debug.Contains("exporting App")) << debug.Text();
    std::error_code ec;
    // A skipped slot must not create the destination folder.
    EXPECT_FALSE(fs::exists(m_dir / "dst", ec));
}

}  // namespace
