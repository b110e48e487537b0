// What the conversion writes for documents from real exporters whose faults cost one element:
// the document converts, the line naming what was left out reaches the debug output beside the
// processor's own errors, and the mesh files hold the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Globals.h"
#include "collada/ColladaFileProcessor.h"
#include "collada/ComponentReader.h"
#include "common/AniFileReader.h"
#include "common/CaptureCout.h"
#include "common/ColladaTestSupport.h"
#include "common/ConverterTree.h"
#include "common/DebugCapture.h"

namespace {

namespace fs = std::filesystem;
using colladatest::DecodedMesh;
using colladatest::ReadMesh;
using Vec4 = std::array<float, 4>;

std::string DaeFixture(const std::string& name) {
    return testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/dae/" + name);
}

class ColladaElementFaults : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_tree.Root().empty());
        m_savedProject = g_ProjectCode;
        g_ProjectCode = kProjectKA;  // the document is saved again as well
    }
    void TearDown() override {
        g_ProjectCode = m_savedProject;
        ClearComponentState();
    }
    // Converts a fixture placed at relative below Src; the debug output it produced is kept.
    bool Convert(const std::string& fixture, const std::string& relative) {
        const VLib::String source = m_tree.WriteSource(relative, DaeFixture(fixture));
        m_debug.Clear();
        testutil::CaptureCout out;
        const bool converted = m_processor.ProcessFile(testutil::Record(source));
        m_console = out.str();
        return converted;
    }
    fs::path Dst(const std::string& relative) const { return m_tree.Root() / "Dst0" / relative; }

    testutil::ConverterTree m_tree{"vo_colladafaults", 1};
    ColladaFileProcessor m_processor{kColladaExtensions, 0};
    testutil::DebugCapture m_debug;
    std::string m_console;
    int32_t m_savedProject = 0;
};

TEST_F(ColladaElementFaults, EachConstructConvertsWithoutTheElementItCosts) {
    struct Row {
        const char* fixture;
        const char* warning;  // what the line about the construct says ("" for none)
        std::vector<std::string> files;
        std::function<void(const fs::path&)> meshes;  // checks on the output folder
    } rows[] = {
        {"unnamed_params.dae",
         "the channel \"Hand-node/translate.Y\" of animation \"Hand-lift\" (line 21) is left out",
         {"hand-collision.vmf", "hand-hull.jcs", "hand-lod0.vmf", "hand-mesh.jcs", "hand-morphtarget-Fist-lod0.vmf"},
         [](const fs::path& folder) {
             // Bones and weights from the skin's unnamed params, the morph target from the morph's.
             DecodedMesh hand = ReadMesh(folder / "hand-lod0.vmf");
             ASSERT_TRUE(hand.loaded);
             EXPECT_EQ(hand.boneNames,
                       (std::vector<std::pair<int32_t, std::string>>{{0, "Bone1_Node"}, {1, "Bone2_Node"}}));
             EXPECT_EQ(hand.morphTargets, (std::vector<std::string>{"Fist"}));
             ASSERT_EQ(hand.blendWeights.size(), 3u);
             ASSERT_EQ(hand.positions.size(), 3u);
             for (size_t v = 0; v < 3; ++v) {
                 // Vertex 1 (at x = 1) is the one bound to both bones, by 0.75 and 0.25.
                 const bool shared = hand.positions[v][0] == 1.0f;
                 EXPECT_NEAR(hand.blendWeights[v][0], shared ? 0.75f : 1.0f, 1e-6f) << v;
                 EXPECT_NEAR(hand.blendWeights[v][1], shared ? 0.25f : 0.0f, 1e-6f) << v;
             }
             DecodedMesh fist = ReadMesh(folder / "hand-morphtarget-Fist-lod0.vmf");
             ASSERT_TRUE(fist.loaded);
             EXPECT_EQ(fist.positions.size(), 3u);
         }},
        {"float_count_mismatch.dae",
         "NORMAL input names source \"#Plank-normals\", which was left out; the input is ignored",
         {"plank-collision.vmf", "plank-hull.jcs", "plank-lod0.vmf", "plank-mesh.jcs"},
         [](const fs::path& folder) {
             // All four positions the accessor reads, and no normals.
             DecodedMesh plank = ReadMesh(folder / "plank-lod0.vmf");
             ASSERT_TRUE(plank.loaded);
             EXPECT_EQ(plank.positions.size(), 4u);
             EXPECT_EQ(plank.indices.size(), 6u);
             EXPECT_TRUE(plank.normals.empty());
             EXPECT_NE(std::find(plank.positions.begin(), plank.positions.end(), Vec4{0, 1, 0, 0}),
                       plank.positions.end());
         }},
        {"unit_decimal_comma.dae",
         "meter \"0,010000\" has a decimal comma; read as 0.01",
         {"cup-collision.vmf", "cup-hull.jcs", "cup-lod0.vmf", "cup-mesh.jcs"},
         [](const fs::path& folder) {
             // Centimetres keep their coordinates.
             DecodedMesh cup = ReadMesh(folder / "cup-lod0.vmf");
             ASSERT_TRUE(cup.loaded);
             ASSERT_EQ(cup.positions.size(), 3u);
             EXPECT_NE(std::find(cup.positions.begin(), cup.positions.end(), Vec4{0, 12, 0, 0}), cup.positions.end());
         }},
        {"up_axis_empty.dae",
         "up_axis is empty; Y_UP, the default, is used",
         {"pole-collision.vmf", "pole-hull.jcs", "pole-lod0.vmf", "pole-mesh.jcs"},
         [](const fs::path& folder) {
             // Y up already: nothing is turned.
             DecodedMesh pole = ReadMesh(folder / "pole-lod0.vmf");
             ASSERT_TRUE(pole.loaded);
             EXPECT_NE(std::find(pole.positions.begin(), pole.positions.end(), Vec4{0, 3, 0, 0}), pole.positions.end());
         }},
        {"element_defaults.dae",
         "matrix needs 16 numbers; the identity transform is used",
         {"crate-collision.vmf", "crate-hull.jcs", "crate-lod0.vmf", "crate-mesh.jcs"},
         [](const fs::path& folder) {
             // z_up was read as Z_UP: the corner at z = 2 now stands at y = 2.
             DecodedMesh crate = ReadMesh(folder / "crate-lod0.vmf");
             ASSERT_TRUE(crate.loaded);
             ASSERT_EQ(crate.positions.size(), 3u);
             EXPECT_NE(std::find(crate.positions.begin(), crate.positions.end(), Vec4{0, 2, 0, 0}),
                       crate.positions.end());
             ASSERT_EQ(crate.ranges.size(), 1u);
             EXPECT_EQ(crate.ranges[0].name, "wood");
         }},
        {"morph_target_count.dae",
         "the controller \"Face-morph\" (line 33) is left out",
         {"face-collision.vmf", "face-frown-collision.vmf", "face-frown-hull.jcs", "face-frown-lod0.vmf",
          "face-frown-mesh.jcs", "face-hull.jcs", "face-lod0.vmf", "face-mesh.jcs", "face-smile-collision.vmf",
          "face-smile-hull.jcs", "face-smile-lod0.vmf", "face-smile-mesh.jcs"},
         [](const fs::path& folder) {
             // The face keeps its skin but names no morph target; the targets are plain meshes.
             DecodedMesh face = ReadMesh(folder / "face-lod0.vmf");
             ASSERT_TRUE(face.loaded);
             EXPECT_TRUE(face.morphTargets.empty());
             EXPECT_EQ(face.boneNames, (std::vector<std::pair<int32_t, std::string>>{{0, "Jaw_Node"}}));
             EXPECT_EQ(face.blendWeights.size(), 3u);
             DecodedMesh smile = ReadMesh(folder / "face-smile-lod0.vmf");
             ASSERT_TRUE(smile.loaded);
             EXPECT_NE(std::find(smile.positions.begin(), smile.positions.end(), Vec4{1, 0.25f, 0, 0}),
                       smile.positions.end());
         }},
        {"empty_source.dae",
         "",
         {"post-collision.vmf", "post-hull.jcs", "post-lod0.vmf", "post-mesh.jcs"},
         [](const fs::path& folder) {
             // The empty mesh has nothing to write; the post is whole.
             EXPECT_EQ(ReadMesh(folder / "post-lod0.vmf").indices.size(), 3u);
         }},
        {"foreign_references.dae",
         "the geometry \"Gate-mesh\" (line 30) is left out",
         {"door-collision.vmf", "door-hull.jcs", "door-lod0.vmf", "door-mesh.jcs", "wall-collision.vmf",
          "wall-hull.jcs", "wall-lod0.vmf", "wall-mesh.jcs"},
         [](const fs::path& folder) {
             // The wall's brick triangle only; the door without texture coordinates.
             DecodedMesh wall = ReadMesh(folder / "wall-lod0.vmf");
             ASSERT_TRUE(wall.loaded);
             EXPECT_EQ(wall.indices.size(), 3u);
             ASSERT_EQ(wall.ranges.size(), 1u);
             EXPECT_EQ(wall.ranges[0].name, "brick");
             DecodedMesh door = ReadMesh(folder / "door-lod0.vmf");
             ASSERT_TRUE(door.loaded);
             EXPECT_EQ(door.indices.size(), 3u);
             EXPECT_TRUE(door.texCoords.empty());
         }},
        {"custom_input.dae",
         "CUSTOM input names source \"#Sign-labels\", which holds no float values; the input is ignored",
         {"sign-collision.vmf", "sign-hull.jcs", "sign-lod0.vmf", "sign-mesh.jcs"},
         [](const fs::path& folder) {
             // Both triangles with the normals of their own offset: the first faces +z, the second -z.
             DecodedMesh sign = ReadMesh(folder / "sign-lod0.vmf");
             ASSERT_TRUE(sign.loaded);
             ASSERT_EQ(sign.indices.size(), 6u);
             ASSERT_EQ(sign.normals.size(), sign.positions.size());
             EXPECT_NEAR(std::fabs(sign.normals[sign.indices[0]][2]), 1.0f, 0.01f);
             EXPECT_NEAR(sign.normals[sign.indices[0]][2], -sign.normals[sign.indices[3]][2], 0.01f);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const std::string stem = std::string(row.fixture).substr(0, std::string(row.fixture).find('.'));
        ASSERT_TRUE(Convert(row.fixture, "Units/" + std::string(row.fixture))) << m_console << m_debug.Text();
        EXPECT_NE(m_console.find("END -> \t"), std::string::npos);
        if (*row.warning) {
            EXPECT_TRUE(m_debug.Contains(std::string(row.warning))) << m_debug.Text();
        }
        const fs::path folder = Dst("Units/" + stem);
        for (const std::string& name : row.files) {
            EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
        }
        EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
                  row.files.size());
        row.meshes(folder);
        // The document saved again loads again, without the meshes that were converted.
        auto saved = dae::LoadDocument(Dst("Units/" + std::string(row.fixture)).string());
        ASSERT_TRUE(saved);
    }
}

TEST_F(ColladaElementFaults, AnAnimatedDocumentKeepsTheCurvesWhoseParamsAreUnnamed) {
    g_ProjectCode = kProjectKB;  // meshes and the animation file only
    m_tree.WriteSource("Units/Hand.xml",
                       "<?xml version=\"1.0\"?><component name=\"Hand\"><source geometry=\"Hand_data.dae\"/>"
                       "<connections><connection tags=\"animation\"><animation name=\"move\" start=\"0\" end=\"15\"/>"
                       "<part name=\"Hand\"/></connection></connections></component>");
    ASSERT_TRUE(Convert("unnamed_params.dae", "Units/Hand_data.dae")) << m_console << m_debug.Text();
    testutil::AniFile file;
    std::string error;
    ASSERT_TRUE(testutil::ReadAniFile(testutil::ReadFile(Dst("Units/hand_data.ani")), file, error)) << error;
    ASSERT_EQ(file.entries.size(), 1u);
    const testutil::AniEntryRecord& entry = file.entries[0];
    EXPECT_EQ(entry.node, "Hand");
    EXPECT_EQ(entry.clip, "move");
    // The x keys (unnamed params) are there; y, whose channel was left out, stays at its value.
    ASSERT_EQ(entry.counts[0], 2u);
    EXPECT_FLOAT_EQ(entry.keys[0][0].value[0], 1.0f);
    EXPECT_FLOAT_EQ(entry.keys[0][1].value[0], 4.0f);
    EXPECT_FLOAT_EQ(entry.keys[0][1].time, 0.5f);
    EXPECT_FLOAT_EQ(entry.keys[0][1].value[1], 0.0f);
}

}  // namespace
