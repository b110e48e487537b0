// The part of a texture's path that says what it is and where it goes: the part below the watch
// folder. Roots whose names hold "-array" or type words change neither the output's place nor the
// texture's type.

#include "texture/TexturePaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Globals.h"
#include "texture/TextureFileProcessor.h"

namespace {

// Sets the watch folder and the destinations for one test and puts the earlier ones back.
class RootsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_watch = g_WatchPath;
        m_destinations = g_DestinationPaths;
    }
    void TearDown() override {
        g_WatchPath = m_watch;
        g_DestinationPaths = m_destinations;
    }
    static void Roots(const char* watch, const char* destination0, const char* destination1) {
        g_WatchPath = watch;
        g_DestinationPaths = {destination0, destination1};
    }

private:
    VLib::String m_watch;
    std::array<VLib::String, kMaxDestinations> m_destinations;
};

TEST_F(RootsTest, BelowWatchFolderStartsAfterTheWholeWatchFolder) {
    Roots("\\w\\my-arrays\\src", "", "");
    const struct {
        const char* path;
        const char* below;
    } rows[] = {
        {"\\w\\my-arrays\\src\\tex\\a.tga", "\\tex\\a.tga"},
        {"\\W\\My-Arrays\\Src\\Tex\\A.tga", "\\Tex\\A.tga"},  // the path as reported
        {"\\w\\my-arrays\\src2\\a.tga", "\\w\\my-arrays\\src2\\a.tga"},  // another folder
        {"\\elsewhere\\a.tga", "\\elsewhere\\a.tga"},
    };
    for (const auto& row : rows) EXPECT_EQ(TexturePaths::BelowWatchFolder(row.path), row.below) << row.path;
}

TEST_F(RootsTest, OnlyAFolderBelowTheWatchFolderWhoseNameEndsInArrayIsAnArray) {
    Roots("\\w\\my-arrays\\src-array", "\\g\\out-array", "\\g\\second-array");
    const TextureFileProcessor mode0(kTextureExtensions, 0, 0), mode1(kTextureExtensions, 1, 1);
    const struct {
        const char* below;  // below the watch folder
        const char* output0;  // of mode 0, below the first destination
        bool array;
    } rows[] = {
        {"\\stone-array\\layer_000.tga", "\\stone.gz", true},
        {"\\tex\\stone-array\\sub-array\\udim_x.1001.png", "\\tex\\stone.gz", true},  // the first one
        {"\\x-array.png", "\\x-array.gz", false},  // a file's name
        {"\\not-arrayish\\y.png", "\\not-arrayish\\y.gz", false},
        {"\\stuff-array.d\\w.png", "\\stuff-array.d\\w.gz", false},
        {"\\Stone-Array\\layer_000.tga", "\\Stone-Array\\layer_000.gz", false},  // case counts
        {"\\plain.tga", "\\plain.gz", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.below);
        const VLib::String source = g_WatchPath + row.below;
        EXPECT_EQ(mode0.GetDestinationPath(source), g_DestinationPaths[0] + row.output0);
        VLib::String output1 = g_DestinationPaths[1] + row.output0;
        output1.replace(output1.size() - 2, 2, "mct");
        EXPECT_EQ(mode1.GetDestinationPath(source), output1);
        std::vector<VLib::String> listed;
        mode0.AppendDestinationPath(source, listed);
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed.front(), g_DestinationPaths[0] + row.output0);
        EXPECT_EQ(mode0.WorksAhead(source), row.array ? AheadKind::kNone : AheadKind::kConversion);
        VLib::String stem = source;
        EXPECT_EQ(TextureFileProcessor::CutAtArrayFolder(stem), row.array);
    }
}

TEST_F(RootsTest, TypeWordsInTheRootsDoNotTypeTheTextures) {
    const TextureFileProcessor processor(kTextureExtensions, 0, 0);
    const struct {
        const char* watch;
        const char* below;
        LayerType expected;
    } rows[] = {
        {"\\w\\guild\\src", "\\walls\\brick.tga", LayerType::Default},
        {"\\w\\abnormal-proj\\src", "\\walls\\brick.tga", LayerType::Default},
        {"\\w\\fonts\\rendertarget\\icons\\src", "\\walls\\brick.tga", LayerType::Default},
        {"\\w\\anark\\src", "\\walls\\brick_metal.tga", LayerType::Metal},
        // Folders inside the tree still count.
        {"\\w\\guild\\src", "\\gui\\button.png", LayerType::Gui},
        {"\\w\\plain\\src", "\\ui\\fonts\\arial.tga", LayerType::Font},
        {"\\w\\plain\\src", "\\stone_normal-array\\layer_000.tga", LayerType::Normal},
    };
    for (const auto& row : rows) {
        Roots(row.watch, "\\g\\out", "");
        const VLib::String path = g_WatchPath + row.below;
        EXPECT_EQ(processor.ClassifyTexture(path), row.expected) << path;
    }
}

}  // namespace
