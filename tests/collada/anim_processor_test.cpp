// The animation file as the COLLADA processor makes it: where it goes, and what happens when the
// description or the target cannot be used.

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_TRUE(cout.Has("Failed to write animation file <")) << cout.str();
    EXPECT_TRUE(cout.Has("ERROR -> \t< ERROR while saving animation file!\n > on file < " +
                         (tree.Root() / "Src/doors/Door_data.dae").string() + " >\n"))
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
