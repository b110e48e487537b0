// Where textures go and what they become is read from the path below the source folder: a root's
// name ("-array" in a destination, "gui" in a folder named guild, "normal-" in abnormal-proj)
// changes nothing, so one tree gives the same outputs wherever it lives. Also the texture outputs
// that cannot be written: a reduced copy whose name is too long costs only itself, and a refused
// array leaves its layers as they were.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/GzippedDds.h"
#include "common/Gunzip.h"
#include "common/OutputText.h"
#include "dds/Texture.h"
#include "e2e/support/ConverterProcess.h"
#include "e2e/support/TestImages.h"
#include "e2e/support/TestPixels.h"

namespace {

using e2e::ConverterProcess;
using e2e::Pixels;
using e2e::TempDir;
using testutil::Count;
using testutil::GzippedDds;
using testutil::ReadFile;
using testutil::ReadGzippedDds;
using testutil::Summary;
namespace fs = std::filesystem;
using F = dds::Format;

void WriteImage(const fs::path& path, int width, int height, int channels, int seed) {
    ASSERT_TRUE(e2e::WriteImage(path, width, height, channels, seed)) << path;
}

// Every file below a folder, by its path relative to the folder.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), folder).string());
    }
    return files;
}

// True when a layer of an uncompressed (B, G, R, A) output holds the pixels of the source made
// with seed, to the rounding of the gamma round trip.
bool HoldsPixels(const dds::Texture& texture, uint32_t layer, int width, int height, int seed) {
    if (texture.format() != F::BGRA8_UNORM_PACK8 || texture.width() != uint32_t(width) ||
        texture.height() != uint32_t(height) || layer >= texture.layers()) {
        return false;
    }
    const auto source = Pixels(width, height, 4, seed);
    const uint8_t* out = texture.data(layer, 0);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const uint8_t rgba[4] = {out[i * 4 + 2], out[i * 4 + 1], out[i * 4 + 0], out[i * 4 + 3]};
        for (int c = 0; c < 4; ++c) {
            if (std::abs(int(rgba[c]) - int(source[i * 4 + c])) > 1) return false;
        }
    }
    return true;
}

// Runs the converter once over src into dest from currentFolder until its first pass is over;
// returns the console text.
std::string ConvertOnce(const std::string& src, const fs::path& dest, const fs::path& currentFolder) {
    ConverterProcess run;
    EXPECT_TRUE(run.Start({src, dest.string()}, currentFolder));
    EXPECT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    run.Stop();
    return out;
}

TEST(TexturePaths, ArraysAreFoldersBelowTheSourceFolderEndingInArrayAndStayInsideTheirDestination) {
    TempDir tree;
    // Roots whose names hold "-array": neither the source folder nor the destination is an array.
    const fs::path src = tree.MakeDir("my-arrays/Src"), game = tree.MakeDir("Game");
    const fs::path dest = tree.MakeDir("Game/out-array");
    const std::string userBytes = "the user's own file, not an output\n";
    tree.WriteFile("Game/out.gz", userBytes);
    tree.WriteFile("my-arrays/Src/[PROJECT_KA]", "");
    // Below "Icons", so that every output is an uncompressed interface texture whose pixels can
    // be compared with its source's.
    WriteImage(src / "Icons/Stone-array/layer_000.tga", 16, 16, 4, 1);
    WriteImage(src / "Icons/Stone-array/layer_001.tga", 16, 16, 4, 2);
    // "-array" where no folder's name ends in it: plain textures.
    WriteImage(src / "Icons/x-array.png", 8, 8, 4, 3);
    WriteImage(src / "Icons/not-arrayish/y.png", 8, 4, 4, 4);
    WriteImage(src / "Icons/Stuff-array.d/w.png", 4, 8, 4, 5);
    const std::set<std::string> sources = FilesBelow(tree / "my-arrays");
    tree.MakeDir("Work");

    const std::string out = ConvertOnce(src.string(), dest, tree / "Work");
    EXPECT_NE(out.find(Summary(5, 0, 5)), std::string::npos) << out;
    EXPECT_EQ(Count(out, "CONVERTED -> "), 4u) << out;
    EXPECT_EQ(out.find("layer num is"), std::string::npos) << out;

    EXPECT_EQ(FilesBelow(game), (std::set<std::string>{"out.gz", "out-array/Icons/Stone.gz",
                                                        "out-array/Icons/x-array.gz",
                                                        "out-array/Icons/not-arrayish/y.gz",
                                                        "out-array/Icons/Stuff-array.d/w.gz"}))
        << "nothing written outside the destination\n"
        << out;
    EXPECT_EQ(ReadFile(game / "out.gz"), userBytes) << "the user's file beside the destination is untouched";
    EXPECT_EQ(FilesBelow(tree / "my-arrays"), sources) << "nothing written beside the sources";

    const GzippedDds array = ReadGzippedDds(dest / "Icons/Stone.gz");
    ASSERT_TRUE(array.ok);
    EXPECT_EQ(array.texture.layers(), 2u);
    EXPECT_EQ(array.texture.levels(), 1u);
    EXPECT_TRUE(HoldsPixels(array.texture, 0, 16, 16, 1)) << "layer 0 is layer_000.tga";
    EXPECT_TRUE(HoldsPixels(array.texture, 1, 16, 16, 2)) << "layer 1 is layer_001.tga";
    const struct {
        const char* output;
        int width, height, seed;
    } plain[] = {
        {"Icons/x-array.gz", 8, 8, 3},
        {"Icons/not-arrayish/y.gz", 8, 4, 4},
        {"Icons/Stuff-array.d/w.gz", 4, 8, 5},
    };
    for (const auto& p : plain) {
        const GzippedDds dds = ReadGzippedDds(dest / p.output);
        ASSERT_TRUE(dds.ok) << p.output;
        EXPECT_EQ(dds.texture.layers(), 1u) << p.output;
        EXPECT_TRUE(HoldsPixels(dds.texture, 0, p.width, p.height, p.seed)) << p.output;
    }

    // A second start finds everything up to date and writes nothing.
    const std::string again = ConvertOnce(src.string(), dest, tree / "Work");
    EXPECT_NE(again.find(Summary(5, 0, 5)), std::string::npos) << again;
    EXPECT_EQ(Count(again, "CONVERTED -> "), 0u) << again;
    EXPECT_EQ(ReadFile(game / "out.gz"), userBytes);
}

// The same tree of textures with type words in its folder and file names.
void WriteTypedTree(const fs::path& src) {
    WriteImage(src / "Walls/Brick.tga", 64, 32, 3, 1);
    WriteImage(src / "Walls/Brick_Normal.tga", 64, 32, 3, 2);
    WriteImage(src / "GUI/Button.png", 20, 12, 4, 3);
    WriteImage(src / "Sky/Big.tga", 300, 20, 3, 4);
    WriteImage(src / "Rock-array/layer_000.tga", 16, 16, 3, 5);
    WriteImage(src / "Rock-array/layer_001.tga", 16, 16, 3, 6);
    std::ofstream(src / "[PROJECT_KA]").flush();
}

TEST(TexturePaths, TypeWordsAreReadBelowTheSourceFolderSoOneTreeGivesTheSameBytesWhereverItLives) {
    TempDir tree;
    tree.MakeDir("Work");
    struct Place {
        const char* what;
        fs::path src;  // the tree's source folder
        std::string typed;  // the source folder as given on the command line
        fs::path currentFolder;
    };
    const fs::path odd = tree / "abnormal-proj/udim_rendertarget_fonts_icon/Src";
    const std::vector<Place> places = {
        {"plain root", tree / "plain/Src", (tree / "plain/Src").string(), tree / "Work"},
        {"root below guild", tree / "guild/Src", (tree / "guild/Src").string(), tree / "Work"},
        {"the same typed from inside guild", tree / "guild/Src", "Src", tree / "guild"},
        {"root holding normal-, udim_, rendertarget, fonts and icon", odd, odd.string(), tree / "Work"},
    };
    std::vector<fs::path> destinations;
    for (size_t i = 0; i < places.size(); ++i) {
        const Place& place = places[i];
        SCOPED_TRACE(place.what);
        if (!fs::exists(place.src)) WriteTypedTree(place.src);
        destinations.push_back(tree.MakeDir("Out" + std::to_string(i)));
        const std::string out = ConvertOnce(place.typed, destinations.back(), place.currentFolder);
        EXPECT_NE(out.find(Summary(6, 0, 6)), std::string::npos) << out;
    }

    // What each output is, from the words below the source folder alone.
    const struct {
        const char* output;
        F format;
        uint32_t width, height, levels, layers;
    } expected[] = {
        {"Walls/Brick.gz", F::RGBA_DXT1_UNORM, 64, 32, 7, 1},
        {"Walls/Brick_Normal.gz", F::RG_ATI2N_UNORM, 64, 32, 7, 1},
        {"GUI/Button.gz", F::BGRA8_UNORM_PACK8, 20, 12, 1, 1},
        {"Sky/Big.gz", F::RGBA_DXT1_UNORM, 256, 16, 9, 1},
        {"Sky/Big-small.gz", F::RGBA_DXT1_UNORM, 256, 16, 9, 1},
        {"Rock.gz", F::RGBA_DXT1_UNORM, 16, 16, 5, 2},
    };
    std::set<std::string> names;
    for (const auto& e : expected) {
        names.insert(e.output);
        const GzippedDds dds = ReadGzippedDds(destinations[0] / e.output);
        ASSERT_TRUE(dds.ok) << e.output;
        EXPECT_EQ(dds.texture.format(), e.format) << e.output;
        EXPECT_EQ(dds.texture.width(), e.width) << e.output;
        EXPECT_EQ(dds.texture.height(), e.height) << e.output;
        EXPECT_EQ(dds.texture.levels(), e.levels) << e.output;
        EXPECT_EQ(dds.texture.layers(), e.layers) << e.output;
    }
    for (size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(places[i].what);
        EXPECT_EQ(FilesBelow(destinations[i]), names);
        for (const std::string& name : names) {
            const auto bytes = testutil::Gunzip(ReadFile(destinations[i] / name));
            ASSERT_FALSE(bytes.empty()) << name;
            EXPECT_EQ(bytes, testutil::Gunzip(ReadFile(destinations[0] / name))) << name;
        }
    }
}

TEST(TexturePaths, ReducedCopyWhoseNameIsTooLongIsReportedWithoutCostingTheFullImage) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    tree.MakeDir("Work");
    // A name of 253 bytes: the output's ".gz" name fits, its "-small.gz" name (258 bytes) cannot.
    const std::string stem(249, 'w');
    WriteImage(src / "Tex" / (stem + ".tga"), 300, 20, 3, 1);
    WriteImage(src / "Tex/Good.tga", 8, 8, 3, 2);

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();
    const std::string out = run.Stdout();
    const std::string small = (dest / "Tex" / (stem + "-small.gz")).string();
    EXPECT_NE(out.find("ERROR 206 -> \tFailed to write file <" + small + ">! [File name too long]\n"),
              std::string::npos)
        << out;
    // Each attempt fails, so the change is retried, given up and counted.
    EXPECT_NE(out.find("INFO: skipping event (File_AddedModified) for File: "), std::string::npos) << out;
    EXPECT_NE(out.find(Summary(1, 1, 2)), std::string::npos) << out;

    EXPECT_EQ(FilesBelow(dest), (std::set<std::string>{"Tex/Good.gz", "Tex/" + stem + ".gz"})) << out;
    const GzippedDds full = ReadGzippedDds(dest / "Tex" / (stem + ".gz"));
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(full.texture.format(), F::RGBA_DXT1_UNORM);
    EXPECT_EQ(full.texture.width(), 256u);
    EXPECT_EQ(full.texture.height(), 16u);
    EXPECT_FALSE(e2e::SameLastWrite(src / "Tex" / (stem + ".tga"), dest / "Tex" / (stem + ".gz")))
        << "without its reduced copy the source is not up to date";
    run.Stop();
}

// What a refused array must not change of its layers: times (by the status change time, which
// every change of times or attributes moves) and extended attributes.
struct SourceState {
    timespec lastWrite{}, statusChange{};
    std::map<std::string, std::string> attributes;

    static SourceState Of(const fs::path& path) {
        SourceState state;
        struct stat st{};
        if (stat(path.c_str(), &st) == 0) {
            state.lastWrite = st.st_mtim;
            state.statusChange = st.st_ctim;
        }
        char names[4096];
        const ssize_t length = listxattr(path.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < length; at += ssize_t(std::strlen(names + at)) + 1) {
            char value[256];
            const ssize_t size = getxattr(path.c_str(), names + at, value, sizeof value);
            state.attributes[names + at] = size < 0 ? "?" : std::string(value, size_t(size));
        }
        return state;
    }
    bool operator==(const SourceState& o) const {
        return lastWrite.tv_sec == o.lastWrite.tv_sec && lastWrite.tv_nsec == o.lastWrite.tv_nsec &&
            statusChange.tv_sec == o.statusChange.tv_sec && statusChange.tv_nsec == o.statusChange.tv_nsec &&
            attributes == o.attributes;
    }
};

TEST(TexturePaths, RefusedArrayLeavesItsLayersAsTheyWereAndIsNotStartedAgainByThem) {
    TempDir tree;
    const fs::path src = tree.MakeDir("Src"), dest = tree.MakeDir("Game");
    tree.MakeDir("Work");
    tree.WriteFile("Src/[PROJECT_KA]", "");
    WriteImage(src / "Tex/Good.tga", 8, 8, 3, 1);

    ConverterProcess run;
    ASSERT_TRUE(run.Start({src.string(), dest.string()}, tree / "Work"));
    ASSERT_TRUE(run.WaitForStdout(e2e::kMonitoring)) << run.Stdout() << run.Stderr();

    // Added while watching: layers of two sizes, and an array missing its layer_001.tga. Written
    // one after the other, each layer has a last-write time of its own, so that giving it
    // another's would show.
    const std::vector<fs::path> layers = {
        src / "Tex/Sizes-array/layer_000.tga", src / "Tex/Sizes-array/layer_001.tga",
        src / "Tex/Gap-array/layer_000.tga", src / "Tex/Gap-array/layer_002.tga"};
    WriteImage(layers[0], 16, 16, 3, 2);
    WriteImage(layers[1], 32, 32, 3, 3);
    WriteImage(layers[2], 16, 16, 3, 4);
    WriteImage(layers[3], 16, 16, 3, 5);
    std::vector<SourceState> before;
    for (const fs::path& layer : layers) before.push_back(SourceState::Of(layer));

    // Every record of the arrays is tried, given up and counted.
    ASSERT_TRUE(run.WaitForStdout("Processed: 0 - Errors: ")) << run.Stdout();
    const size_t skipped = Count(run.Stdout(), "INFO: skipping event");
    EXPECT_GE(skipped, 4u) << run.Stdout();
    // A later change, whose pass comes after any change the refused arrays might have made.
    WriteImage(src / "Tex/Late.tga", 8, 8, 3, 6);
    const std::string late = "Tex/Late.dds";
    ASSERT_TRUE(e2e::WaitUntil([&] {
        const std::string now = run.Stdout();
        const size_t at = now.find(late);
        return at != std::string::npos && now.find("Processed: ", at) != std::string::npos;
    })) << run.Stdout();
    const std::string out = run.Stdout();
    EXPECT_NE(out.find("ERROR -> \tArray <"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: stbi_info failed for <" + (src / "Tex/Gap-array/layer_001.tga").string()),
              std::string::npos)
        << out;
    EXPECT_EQ(Count(out, "INFO: skipping event"), skipped) << "no array was started again by its layers\n" << out;
    EXPECT_EQ(Count(out, "CONVERTED -> "), 2u) << out;
    for (size_t i = 0; i < layers.size(); ++i) {
        EXPECT_TRUE(SourceState::Of(layers[i]) == before[i]) << layers[i] << " was changed";
    }
    EXPECT_EQ(FilesBelow(dest), (std::set<std::string>{"Tex/Good.gz", "Tex/Late.gz"}));
    run.Stop();
}

}  // namespace
