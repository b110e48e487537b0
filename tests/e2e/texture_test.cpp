// Textures as a user meets them: a source tree of ".tga" and ".png" images of several kinds and an
// array folder becomes gzip-wrapped DDS files in both destinations, with reduced copies for large
// images and the sources' times; an edited texture is converted again while watching, and a
// removed one has its outputs moved into the backup tree.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "dds/DdsHeader.h"
#include "dds/Texture.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"
#include "e2e/support/TestPixels.h"

namespace {

using e2e::ConverterProcess;
using e2e::FoundBelow;
using e2e::Pixels;
using e2e::SameLastWrite;
using e2e::TempDir;
using testutil::Count;
using testutil::GzippedDds;
using testutil::ReadGzippedDds;
namespace fs = std::filesystem;

// The path's extension says which of the two is written.
void WriteTga(const fs::path& path, int width, int height, int channels, int seed = 0) {
    // On failure ASSERT_TRUE returns only from this helper, so the test goes on with the image
    // missing, and the failure shows as the path that could not be written.
    ASSERT_TRUE(e2e::WriteImage(path, width, height, channels, seed)) << path;
}

void WritePng(const fs::path& path, int width, int height, int channels, int seed = 0) {
    ASSERT_TRUE(e2e::WriteImage(path, width, height, channels, seed)) << path;
}

// One output checked in both destinations: format is what the first destination should hold and
// format2 what the second should hold; layers is checked in both.
struct Expected {
    const char* output;  // below each destination
    dds::Format format;  // by destination
    dds::Format format2;
    uint32_t width, height, levels;  // of the first destination
    uint32_t layers;
};

TEST(TextureConversion, SourceTreeBecomesGzipDdsInBothDestinationsAndFollowsEditsAndRemovals) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest0 = tree.MakeDir("Game0"), dest1 = tree.MakeDir("Game1");
    WriteTga(src / "Textures/Walls/Brick.tga", 64, 32, 3);
    WriteTga(src / "Textures/Walls/Brick_Normal.tga", 64, 32, 3, 1);
    WritePng(src / "Textures/Walls/Brick_Spec.png", 32, 32, 1, 2);
    WritePng(src / "Interface/GUI/Button.png", 20, 12, 4, 3);
    WriteTga(src / "FX/Mirror_RenderTarget.tga", 40, 24, 3, 4);
    WriteTga(src / "Textures/Sky/Panorama.tga", 1000, 600, 3, 5);
    WriteTga(src / "Textures/Stone-array/layer_000.tga", 16, 16, 3, 6);
    WriteTga(src / "Textures/Stone-array/layer_001.tga", 16, 16, 3, 7);
    tree.MakeDir("Work");

    ConverterProcess run;
    // The source comes first and the two destinations follow it; the program runs with tree/Work
    // as its current folder.
    ASSERT_TRUE(run.Start({src.string(), dest0.string(), dest1.string()}, tree / "Work"));
    // The monitor line comes only after the initial pass, so its summary and the converted outputs
    // are already in stdout and on disk.
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [")) << run.Stdout() << run.Stderr();
    const std::string first = run.Stdout();
    // All 8 sources are counted, and that includes the two array layers.
    EXPECT_NE(first.find("Processed: 8 - Errors: 0 / 8 files."), std::string::npos) << first;
    // The 8 outputs listed below, written once per destination, make 8 × 2 = 16 lines: the two
    // Stone layers make one Stone.gz, and Panorama adds a reduced copy.
    EXPECT_EQ(Count(first, "CONVERTED -> "), 16u) << "one array for two layers, two reduced copies:\n" << first;

    using F = dds::Format;
    // The levels follow the larger side down to 1: 64x32 gives log2(64)+1 = 7, 512x512 gives 10,
    // 256x128 gives 9 and 16x16 gives 5. Panorama (1000x600) is expected at 512x512 in the first
    // destination.
    const Expected expected[] = {
        {"Textures/Walls/Brick.gz", F::RGBA_DXT1_UNORM, F::RGBA_DXT1_UNORM, 64, 32, 7, 1},
        {"Textures/Walls/Brick_Normal.gz", F::RG_ATI2N_UNORM, F::RG_ATI2N_UNORM, 64, 32, 7, 1},
        {"Textures/Walls/Brick_Spec.gz", F::R_ATI1N_UNORM, F::R_ATI1N_UNORM, 32, 32, 6, 1},
        // Interface textures stay uncompressed at their size for the first destination only.
        {"Interface/GUI/Button.gz", F::BGRA8_UNORM_PACK8, F::RGBA_DXT5_UNORM, 20, 12, 1, 1},
        {"FX/Mirror_RenderTarget.gz", F::BGR8_UNORM_PACK32, F::BGR8_UNORM_PACK32, 40, 24, 1, 1},
        {"Textures/Sky/Panorama.gz", F::RGBA_DXT1_UNORM, F::RGBA_DXT1_UNORM, 512, 512, 10, 1},
        {"Textures/Sky/Panorama-small.gz", F::RGBA_DXT1_UNORM, F::RGBA_DXT1_UNORM, 256, 128, 9, 1},
        {"Textures/Stone.gz", F::RGBA_DXT1_UNORM, F::RGBA_DXT1_UNORM, 16, 16, 5, 2},
    };
    for (const Expected& e : expected) {
        for (int d = 0; d < 2; ++d) {
            SCOPED_TRACE(std::string(e.output) + " in destination " + std::to_string(d));
            const fs::path out = (d == 0 ? dest0 : dest1) / e.output;
            const GzippedDds dds = ReadGzippedDds(out);
            // An unreadable output ends the whole test here, because the checks that follow would
            // read an empty result.
            ASSERT_TRUE(dds.ok) << out;
            EXPECT_EQ(dds.texture.format(), d == 0 ? e.format : e.format2);
            EXPECT_EQ(dds.texture.layers(), e.layers);
            // The second destination is checked only for its format and layer count.
            if (d == 0) {
                EXPECT_EQ(dds.header.width, e.width);
                EXPECT_EQ(dds.header.height, e.height);
                EXPECT_EQ(dds.texture.levels(), e.levels);
            }
        }
    }
    // Panorama is the only source expected to get a reduced copy in the first destination.
    for (const char* small : {"Textures/Walls/Brick-small.gz", "Interface/GUI/Button-small.gz",
                              "Textures/Stone-small.gz", "FX/Mirror_RenderTarget-small.gz"}) {
        EXPECT_FALSE(fs::exists(dest0 / small)) << small;
    }
    EXPECT_TRUE(ReadGzippedDds(dest0 / "Textures/Walls/Brick_Normal.gz").hasDX10)
        << "normal maps carry the DX10 header";
    // Gives the source whose times each output must carry: a reduced copy takes its full image's
    // source, and an array takes its first layer.
    struct Timed {
        const char* source;
        const char* output;
    } timed[] = {
        {"Textures/Walls/Brick.tga", "Textures/Walls/Brick.gz"},
        {"Interface/GUI/Button.png", "Interface/GUI/Button.gz"},
        {"Textures/Sky/Panorama.tga", "Textures/Sky/Panorama-small.gz"},
        {"Textures/Stone-array/layer_000.tga", "Textures/Stone.gz"},
    };
    for (const Timed& t : timed) {
        EXPECT_TRUE(SameLastWrite(src / t.source, dest0 / t.output)) << t.output;
        EXPECT_TRUE(SameLastWrite(src / t.source, dest1 / t.output)) << t.output;
    }
    // The two source layers are compared with each other here, so the run is expected to set
    // matching times on the layers themselves.
    EXPECT_TRUE(SameLastWrite(src / "Textures/Stone-array/layer_000.tga", src / "Textures/Stone-array/layer_001.tga"))
        << "every layer takes the times of the file that started the rebuild";

    // Edited while watching: converted again in both destinations, at its new size.
    WriteTga(src / "Textures/Walls/Brick.tga", 128, 64, 3, 9);
    // The new width is polled in both destinations together with the second destination's time, so
    // the wait lasts until the rebuild has been written.
    EXPECT_TRUE(e2e::WaitUntil([&] {
        return ReadGzippedDds(dest0 / "Textures/Walls/Brick.gz").header.width == 128 &&
            ReadGzippedDds(dest1 / "Textures/Walls/Brick.gz").header.width == 128 &&
            SameLastWrite(src / "Textures/Walls/Brick.tga", dest1 / "Textures/Walls/Brick.gz");
    })) << run.Stdout();
    // The first destination's time is checked only after the wait, once its width already shows
    // the rebuild.
    EXPECT_TRUE(SameLastWrite(src / "Textures/Walls/Brick.tga", dest0 / "Textures/Walls/Brick.gz"));

    // Removed while watching: the outputs of both destinations (and a reduced twin) go to the backup tree.
    fs::remove(src / "Textures/Sky/Panorama.tga");
    // The full image and its reduced copy must both be gone from both destinations before the
    // backup is checked.
    EXPECT_TRUE(e2e::WaitUntil([&] {
        return !fs::exists(dest0 / "Textures/Sky/Panorama.gz") && !fs::exists(dest1 / "Textures/Sky/Panorama.gz") &&
            !fs::exists(dest0 / "Textures/Sky/Panorama-small.gz") &&
            !fs::exists(dest1 / "Textures/Sky/Panorama-small.gz");
    })) << run.Stdout();
    // The backup tree sits next to Src in the temporary tree, under a name taken from the source
    // folder.
    const fs::path backup = tree / "src_converter_backup";
    EXPECT_TRUE(FoundBelow(backup, "Panorama.gz")) << run.Stdout();
    EXPECT_TRUE(FoundBelow(backup, "Panorama-small.gz")) << run.Stdout();
    EXPECT_NE(run.Stdout().find("BACKUP: < "), std::string::npos);

    // Stop yields a status only when the process ended, so the assertion fails if it kept running.
    const auto status = run.Stop();
    ASSERT_TRUE(status);
    EXPECT_EQ(run.Stderr().find("runtime error"), std::string::npos) << run.Stderr();

    // A second start finds every output up to date.
    ConverterProcess again;
    ASSERT_TRUE(again.Start({src.string(), dest0.string(), dest1.string()}, tree / "Work"));
    ASSERT_TRUE(again.WaitForStdout("INFO: beginning to monitor [")) << again.Stdout() << again.Stderr();
    // Removing Panorama leaves 8 - 1 = 7 sources, and each one is found current, so nothing is
    // converted again.
    EXPECT_NE(again.Stdout().find("Processed: 7 - Errors: 0 / 7 files."), std::string::npos) << again.Stdout();
    EXPECT_EQ(Count(again.Stdout(), "CONVERTED -> "), 0u) << again.Stdout();
    again.Stop();
}

TEST(TextureConversion, BrokenImageIsReportedAndRetriedWhileTheOthersConvert) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    WriteTga(src / "Tex/Good.tga", 8, 8, 3);
    // The eight bytes of the PNG signature come first and plain text follows, so the file looks
    // like a PNG by its start but holds no readable image.
    tree.WriteFile("Src/Tex/Broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really");
    tree.MakeDir("Work");

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
    // The longer wait leaves time for the broken image's retries, which all come before the
    // monitor line.
    ASSERT_TRUE(run.WaitForStdout("INFO: beginning to monitor [", std::chrono::seconds(90)))
        << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    EXPECT_NE(out.find("ERROR: stbi_info failed for <"), std::string::npos) << out;
    EXPECT_NE(out.find("INFO: skipping event (File_AddedModified) for File: "), std::string::npos) << out;
    // Good converts and Broken fails, which gives 1 processed and 1 error out of 2 files.
    EXPECT_NE(out.find("Processed: 1 - Errors: 1 / 2 files."), std::string::npos) << out;
    EXPECT_TRUE(ReadGzippedDds(dest / "Tex/Good.gz").ok);
    EXPECT_FALSE(fs::exists(dest / "Tex/Broken.gz"));
    EXPECT_TRUE(fs::exists(src / "Tex/Broken.png")) << "the source is left alone";
    run.Stop();
}

}  // namespace
