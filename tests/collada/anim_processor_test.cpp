// The animation file as the COLLADA processor makes it: where it goes, and what happens when the
// description or the target cannot be used.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "Globals.h"
#include "collada/ColladaFileProcessor.h"
#include "collada/ComponentReader.h"
#include "common/AniFileReader.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/DebugCapture.h"
#include "platform/Errors.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(VO_SOURCE_DIR) / "examples/GameSource/Assets/Props/Door";

class AnimProcessor : public testing::Test {
protected:
    void SetUp() override {
        m_savedProject = g_ProjectCode;
        g_ProjectCode = kProjectKB;  // no destination document: only meshes and the animation file
    }
    void TearDown() override {
        g_ProjectCode = m_savedProject;
        ClearComponentState();
    }
    // Puts the example door (document and, unless told, description) into folder below Src.
    VLib::String AddDoor(const std::string& folder, bool withDescription = true) {
        if (withDescription) {
            tree.WriteSource(folder + "/Door.xml", testutil::ReadFile(kExample / "Door.xml"));
        }
        return tree.WriteSource(folder + "/Door_data.dae", testutil::ReadFile(kExample / "Door_data.dae"));
    }
    fs::path Destination(const std::string& relative) const { return tree.Root() / "Dst0" / relative; }

    testutil::ConverterTree tree{"vo_AnimProc", 1};
    testutil::DebugCapture debug;
    testutil::CaptureCout cout;
    int32_t m_savedProject = 0;
};

TEST_F(AnimProcessor, NamesTheFileAfterTheDestinationsOwnExtension) {
    // A folder whose name holds ".dae" keeps it; only the document's extension changes.
    const VLib::String source = AddDoor("models.dae");
    ColladaFileProcessor processor(kColladaExtensions, 0);
    ASSERT_TRUE(processor.ProcessFile(testutil::Record(source))) << cout.str() << debug.Text();
    testutil::AniFile file;
    std::string error;
    ASSERT_TRUE(testutil::ReadAniFile(testutil::ReadFile(Destination("models.dae/door_data.ani")), file, error))
        << error << "\n"
        << cout.str();
    EXPECT_EQ(file.entries.size(), 4u);
    EXPECT_FALSE(fs::exists(Destination("models.ani")));
}

TEST_F(AnimProcessor, AMissingDescriptionFailsTheConversion) {
    const VLib::String source = AddDoor("doors", false);
    ColladaFileProcessor processor(kColladaExtensions, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(processor.ProcessFile(testutil::Record(source)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to parse " + (tree.Root() / "Src/doors/Door_data.dae").string() + "\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(Destination("doors/door_data.ani")));
}

TEST_F(AnimProcessor, ATargetThatCannotBeWrittenGetsAnErrorLine) {
    const VLib::String source = AddDoor("doors");
    fs::create_directories(Destination("doors/door_data.ani"));  // a folder holds the name
    ColladaFileProcessor processor(kColladaExtensions, 0);
    // An output that could not be written fails the conversion, so that it is tried again.
    EXPECT_FALSE(processor.ProcessFile(testutil::Record(source)));
    // Both lines give the number and reason of the write that failed (a folder cannot be opened
    // as a file: access denied).
    char reason[256];
    plat::ErrorText(plat::kErrorAccessDenied, reason, sizeof reason);
    EXPECT_TRUE(cout.Has("ERROR 5 -> \tFailed to write animation file <")) << cout.str();
    EXPECT_TRUE(cout.Has("ERROR 5 -> \t< ERROR while saving animation file!\n > on file < " +
                         (tree.Root() / "Src/doors/Door_data.dae").string() + " > [" + reason + "]\n"))
        << cout.str();
    EXPECT_TRUE(fs::is_directory(Destination("doors/door_data.ani")));
}

TEST_F(AnimProcessor, AnAnimationThatCannotBeExportedIsNoFailedConversion) {
    // Without a visual scene there are no nodes to animate: nothing is written, and trying again
    // would not change that.
    const VLib::String source = AddDoor("doors");
    std::string document = testutil::ReadFile(kExample / "Door_data.dae");
    const size_t scene = document.find("<instance_visual_scene");
    ASSERT_NE(scene, std::string::npos);
    document.erase(scene, document.find("/>", scene) + 2 - scene);  // no visual scene instance
    tree.WriteSource("doors/Door_data.dae", document);
    ColladaFileProcessor processor(kColladaExtensions, 0);
    EXPECT_TRUE(processor.ProcessFile(testutil::Record(source))) << cout.str();
    EXPECT_TRUE(cout.Has("Failed to write '")) << cout.str();
    EXPECT_FALSE(fs::exists(Destination("doors/door_data.ani")));
}

// The door document with `from` replaced by `to` (which must be there) in folder below Src.
VLib::String EditedDoor(testutil::ConverterTree& tree, const std::string& folder, const std::string& from,
                        const std::string& to) {
    tree.WriteSource(folder + "/Door.xml", testutil::ReadFile(kExample / "Door.xml"));
    std::string document = testutil::ReadFile(kExample / "Door_data.dae");
    const size_t at = document.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) document.replace(at, from.size(), to);
    return tree.WriteSource(folder + "/Door_data.dae", document);
}

TEST_F(AnimProcessor, AScopedTargetReachesTheTransformOfANodeBelowTheOneItNames) {
    // "Door-node/rotateZ.ANGLE": the sid rotateZ is looked for below Door-node, where the handle's
    // node carries it. The file is the one the direct address gives, byte for byte.
    ColladaFileProcessor processor(kColladaExtensions, 0);
    ASSERT_TRUE(processor.ProcessFile(testutil::Record(AddDoor("direct")))) << cout.str() << debug.Text();
    const VLib::String scoped =
        EditedDoor(tree, "scoped", "target=\"Handle-node/rotateZ.ANGLE\"", "target=\"Door-node/rotateZ.ANGLE\"");
    ASSERT_TRUE(processor.ProcessFile(testutil::Record(scoped))) << cout.str() << debug.Text();
    const std::string direct = testutil::ReadFile(Destination("direct/door_data.ani"));
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(testutil::ReadFile(Destination("scoped/door_data.ani")), direct);
    EXPECT_FALSE(debug.Contains("names no sid")) << debug.Text();
}

TEST_F(AnimProcessor, AStillScaleAxisRotationHoldsItsValueAtItsMovingPartnersKeys) {
    // Either rotation of the scale axis may stand still while the other moves: left without a
    // channel, or its channel left out because its target names nothing. The still one then gets a
    // key at each of the other's key times, holding its value (axis (0, 1, 0), angle 0); every
    // other channel is the one the complete document gives.
    ColladaFileProcessor processor(kColladaExtensions, 0);
    ASSERT_TRUE(processor.ProcessFile(testutil::Record(AddDoor("complete")))) << cout.str() << debug.Text();
    testutil::AniFile complete;
    std::string error;
    ASSERT_TRUE(testutil::ReadAniFile(testutil::ReadFile(Destination("complete/door_data.ani")), complete, error))
        << error;
    const struct {
        const char* folder;
        const char* from;
        const char* to;
        int still;  // channel index
    } rows[] = {
        {"prestill", "<channel source=\"#Door-skew-sampler\" target=\"Door-node/scaleaxis.ANGLE\"/>", "", 3},
        {"poststill", "target=\"Door-node/scaleaxisr.ANGLE\"", "target=\"Nowhere-node/scaleaxisr.ANGLE\"", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        const VLib::String source = EditedDoor(tree, row.folder, row.from, row.to);
        ASSERT_TRUE(processor.ProcessFile(testutil::Record(source))) << cout.str() << debug.Text();
        testutil::AniFile file;
        ASSERT_TRUE(testutil::ReadAniFile(testutil::ReadFile(Destination(std::string(row.folder) + "/door_data.ani")),
                                          file, error))
            << error << cout.str();
        ASSERT_EQ(file.entries.size(), complete.entries.size());
        const int moving = row.still == 3 ? 4 : 3;
        for (size_t e = 0; e < file.entries.size(); ++e) {
            SCOPED_TRACE(file.entries[e].node + " " + file.entries[e].clip);
            const auto& got = file.entries[e];
            const auto& want = complete.entries[e];
            for (int c = 0; c < 5; ++c) {
                if (c == row.still) continue;
                SCOPED_TRACE(c);
                ASSERT_EQ(got.keys[c].size(), want.keys[c].size());
                for (size_t k = 0; k < got.keys[c].size(); ++k) {
                    EXPECT_EQ(got.keys[c][k].value, want.keys[c][k].value);
                    EXPECT_EQ(got.keys[c][k].time, want.keys[c][k].time);
                    EXPECT_EQ(got.keys[c][k].kinds, want.keys[c][k].kinds);
                }
            }
            const auto& held = got.keys[row.still];
            const auto& partner = got.keys[moving];
            ASSERT_EQ(held.size(), partner.size());
            EXPECT_EQ(got.counts[row.still], got.counts[moving]);
            for (size_t k = 0; k < held.size(); ++k) {
                EXPECT_EQ(held[k].time, partner[k].time);
                EXPECT_EQ(held[k].nextIsPaired, partner[k].nextIsPaired);
                if (held[k].nextIsPaired) {
                    EXPECT_EQ(held[k].value[0], 0.0f);  // the axis
                    EXPECT_EQ(held[k].value[1], 1.0f);
                    EXPECT_EQ(held[k].value[2], 0.0f);
                } else {
                    EXPECT_EQ(held[k].value[0], 0.0f);  // the angle
                }
                EXPECT_EQ(held[k].kinds, (std::array<int32_t, 3>{1, 1, 1}));
            }
        }
    }
}

TEST_F(AnimProcessor, AnAnimationThatCannotBeConvertedFailsTheConversionNamingTheNode) {
    // An animated matrix is nothing the engine plays: the door's animation cannot be written. The
    // conversion says so, and the destination document, which would mark the source as converted,
    // is not written.
    g_ProjectCode = kProjectKD;
    const VLib::String source = EditedDoor(tree, "doors", "<scale sid=\"scale\">1 1 1</scale>",
                                           "<matrix sid=\"scale\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>");
    ColladaFileProcessor processor(kColladaExtensions, 0);
    EXPECT_FALSE(processor.ProcessFile(testutil::Record(source)));
    EXPECT_TRUE(cout.Has("ERROR -> \t< the animation of node 'Door' cannot be converted; no animation file is "
                         "written > on file < " +
                         (tree.Root() / "Src/doors/Door_data.dae").string() + " >\n"))
        << cout.str();
    EXPECT_FALSE(fs::exists(Destination("doors/door_data.ani")));
    EXPECT_FALSE(fs::exists(Destination("doors/door_data.dae")));
}

TEST_F(AnimProcessor, AnAnimationFileMakesItsFoldersInTheSourcesSpelling) {
    // Without geometry the animation file is the document's first output: the folders it makes
    // are the ones later outputs beside it go into.
    AddDoor("Anim/Props/Door");
    std::string document = testutil::ReadFile(kExample / "Door_data.dae");
    const size_t library = document.find("<library_geometries>");
    const std::string libraryEnd = "</library_geometries>";
    ASSERT_NE(library, std::string::npos);
    document.erase(library, document.find(libraryEnd) + libraryEnd.size() - library);
    const size_t instance = document.find("<instance_geometry");
    ASSERT_NE(instance, std::string::npos);
    document.erase(instance, document.find("/>", instance) + 2 - instance);
    const VLib::String source = tree.WriteSource("Anim/Props/Door/Door_data.dae", document);
    ColladaFileProcessor processor(kColladaExtensions, 0);
    processor.ProcessFile(testutil::Record(source));  // fails for want of geometry; the animation is written
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(tree.Root() / "Dst0")) {
        names.push_back(fs::relative(entry.path(), tree.Root() / "Dst0").string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Anim", "Anim/Props", "Anim/Props/Door", "Anim/Props/Door/door_data.ani"}))
        << cout.str() << debug.Text();
}

}  // namespace
