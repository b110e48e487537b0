// Texture arrays from "-array" folders: the two layer layouts and which project uses which, the
// assembled file, the times every layer and the output take, and the checks with their messages.

#include "texture/TextureArray.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Globals.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/Gunzip.h"
#include "common/TempDir.h"
#include "dds/DdsHeader.h"
#include "platform/FileSystem.h"
#include "texture/DDSOutput.h"
#include "texture/TextureFileProcessor.h"
#include "texture/support/TextureTreeTest.h"
#include "texture/support/TgaImage.h"

namespace {

namespace fs = std::filesystem;
using testutil::CaptureCout;
using testutil::Gunzip;
using testutil::Record;
using testutil::Times;
using texturetest::Tga;

// Error lines are printed between two lines of 70 dashes.
const std::string kDash(70, '-');

// The line must bring its own newline: Framed("X\n") gives dashes, "\n", "X\n", dashes, "\n".
std::string Framed(const std::string& line) { return kDash + "\n" + line + kDash + "\n"; }

class TextureArrayTest : public texturetest::TextureTreeTest {
protected:
    // Project KA, which uses the layer_ layout, with one destination.
    TextureArrayTest() : TextureTreeTest("vo_TexArray", kProjectKA, 1) {}
    void TearDown() override {
        // The buffer limit is a shared static setting, so it is put back in case a test lowered
        // it.
        TextureOutput::OutputBuffer().MaxFileBufferSize = TextureOutput::kMaxFileBufferSize;
        TextureTreeTest::TearDown();
    }

    // Writes a layer file below Src with the given times; returns its reported path.
    VLib::String Layer(const std::string& relative, const std::string& bytes,
                       uint64_t timeBase = 131000000000000000ull) {
        // Unless given another time base, every layer gets the same default times.
        return m_tree.WriteSource(relative, bytes, Times(timeBase));
    }
    using TextureTreeTest::Process;
    // Runs the fixture's own processor, which writes to destination 0.
    bool Process(const VLib::String& reported, std::string& text) { return Process(m_processor, reported, text); }
    // A path below Src as the lines name it.
    std::string Stem(const std::string& relative) { return (m_root / "Src" / relative).string(); }

    TextureFileProcessor m_processor{kTextureExtensions, 0, 0};
};

// ---- names ----------------------------------------------------------------------------------

TEST(TextureArrayNames, LayerFilesOfBothLayouts) {
    using P = TextureFileProcessor;
    // layer_ files carry the index as three zero-padded digits; 256 still fits in three digits, so
    // any limit must be checked separately.
    EXPECT_EQ(P::ArrayLayerName("c:\\t\\stone", 0), "c:\\t\\stone-array\\layer_000.tga");
    EXPECT_EQ(P::ArrayLayerName("c:\\t\\stone", 42), "c:\\t\\stone-array\\layer_042.tga");
    EXPECT_EQ(P::ArrayLayerName("c:\\t\\stone", 256), "c:\\t\\stone-array\\layer_256.tga");
    // UDIM files are numbered from 1001, so index 255 becomes 1256, and the name part comes from
    // the array name.
    EXPECT_EQ(P::UdimLayerName("c:\\t\\rock_color", 0), "c:\\t\\rock_color-array\\udim_color.1001.png");
    EXPECT_EQ(P::UdimLayerName("c:\\t\\rock_color", 255), "c:\\t\\rock_color-array\\udim_color.1256.png");
}

TEST(TextureArrayNames, UdimSuffixComesFromTheArrayNameNeverFromTheFoldersAbove) {
    struct Row {
        const char* stem;
        const char* suffix;
    } rows[] = {
        {"c:\\t\\rock_color", "_color"},
        {"c:\\t\\rock_base_color", "_color"},
        {"c:\\my_textures\\rock_color", "_color"},
        {"c:\\my_textures\\rock", "rock"},
        {"c:\\t\\rock", "rock"},
        {"rock_color", "_color"},
    };
    for (const Row& row : rows) EXPECT_EQ(TextureArray::UdimSuffix(row.stem), row.suffix) << row.stem;
    // With no underscore the whole name follows "udim" directly, with no separator between them.
    EXPECT_EQ(TextureFileProcessor::UdimLayerName("c:\\my_tex\\rock", 0), "c:\\my_tex\\rock-array\\udimrock.1001.png");
}

// ---- assembly -------------------------------------------------------------------------------

TEST_F(TextureArrayTest, LayersBecomeOneArrayAndEveryLayerAndTheOutputTakeTheChangedFilesTimes) {
    const uint64_t changed = 132000000000000000ull;
    Layer("tex/stone-array/layer_000.tga", Tga(8, 8, 24, 0));
    // Only the second layer has the changed time, and it is the one reported.
    const VLib::String second = Layer("tex/stone-array/layer_001.tga", Tga(8, 8, 24, 1), changed);
    Layer("tex/stone-array/layer_002.tga", Tga(8, 8, 24, 2));
    std::string text;
    ASSERT_TRUE(Process(second, text)) << text;
    // The layer_ layout prints no "starting texarray processing" line in KA.
    EXPECT_EQ(text.find("starting texarray processing"), std::string::npos) << "layer_ layout in project KA";
    EXPECT_NE(text.find("CONVERTED -> \t <8x8> \t " + (m_root / "Dst0/tex/stone.dds").string() + " \n"),
              std::string::npos)
        << text;

    // The output is gzip-compressed DDS; the array size is read from its DX10 header.
    const std::vector<uint8_t> bytes = Gunzip(testutil::ReadFile(m_root / "Dst0/tex/stone.gz"));
    dds::Header header;
    dds::HeaderDX10 dx10;
    bool hasDX10 = false;
    ASSERT_TRUE(dds::ReadHeader(bytes.data(), bytes.size(), header, dx10, hasDX10));
    ASSERT_TRUE(hasDX10);
    EXPECT_EQ(dx10.arraySize, 3u);
    EXPECT_EQ(dx10.dxgiFormat, dds::kDxgiBC1Unorm);
    dds::Texture array;
    ASSERT_TRUE(dds::LoadFromMemory(bytes.data(), bytes.size(), array));
    EXPECT_EQ(array.layers(), 3u);
    // An 8x8 image has four levels: 8, 4, 2 and 1.
    EXPECT_EQ(array.levels(), 4u);
    // The layers' seeds differ, so their first levels must differ too.
    EXPECT_NE(0, std::memcmp(array.data(0, 0), array.data(1, 0), array.levelSize(0))) << "layers differ";

    for (const char* f : {"Src/tex/stone-array/layer_000.tga", "Src/tex/stone-array/layer_001.tga",
                          "Src/tex/stone-array/layer_002.tga", "Dst0/tex/stone.gz"}) {
        plat::FileTimes t;
        ASSERT_TRUE(plat::GetFileTimes((m_root / f).string(), t)) << f;
        EXPECT_EQ(t.creation, Times(changed).creation) << f;
        EXPECT_EQ(t.lastWrite, Times(changed).lastWrite) << f;
    }
    EXPECT_FALSE(fs::exists(m_root / "Dst0/tex/stone-small.gz")) << "arrays get no reduced copy";
}

TEST_F(TextureArrayTest, NormalArraysAreBC5LayerByLayer) {
    const VLib::String first = Layer("tex/wall_normal-array/layer_000.tga", Tga(8, 8));
    Layer("tex/wall_normal-array/layer_001.tga", Tga(8, 8, 24, 3));
    std::string text;
    ASSERT_TRUE(Process(first, text)) << text;
    const std::vector<uint8_t> bytes = Gunzip(testutil::ReadFile(m_root / "Dst0/tex/wall_normal.gz"));
    dds::Texture array;
    ASSERT_TRUE(dds::LoadFromMemory(bytes.data(), bytes.size(), array));
    // A "_normal" array is written as two-channel BC5, which the DDS loader reports as
    // RG_ATI2N_UNORM.
    EXPECT_EQ(array.format(), dds::Format::RG_ATI2N_UNORM);
    EXPECT_EQ(array.layers(), 2u);
}

TEST_F(TextureArrayTest, UdimLayoutEverywhereButKAAndInKAWhenThePathSaysUdim) {
    struct Row {
        int32_t project;
        const char* layer0;
        const char* output;
    } rows[] = {
        {kProjectKB, "tex/rock_color-array/udim_color.1001.png", "tex/rock_color.gz"},
        {kProjectUnknown, "tex/rock_color-array/udim_color.1001.png", "tex/rock_color.gz"},
        {kProjectKA, "tex/rock_color-array/udim_color.1001.png", "tex/rock_color.gz"},
    };
    // A PNG fixture, since the UDIM layout expects .png layers.
    const std::string png = testutil::ReadFile(std::string(VO_FIXTURES_DIR) + "/texture/rgb.png");
    for (const Row& row : rows) {
        SCOPED_TRACE("project " + std::to_string(row.project));
        // Set directly; TearDown puts the saved project back after the last row.
        g_ProjectCode = row.project;
        const VLib::String first = Layer(row.layer0, png);
        // The second layer sits next to the first: udim_color.1002.png in the same folder.
        Layer(fs::path(row.layer0).replace_filename("udim_color.1002.png").string(), png);
        std::string text;
        ASSERT_TRUE(Process(first, text)) << text;
        // The UDIM layout prints "starting texarray processing" before anything else in every
        // project.
        EXPECT_EQ(text.rfind("starting texarray processing", 0), 0u) << text;
        const std::vector<uint8_t> bytes = Gunzip(testutil::ReadFile(m_root / "Dst0" / row.output));
        dds::Texture array;
        ASSERT_TRUE(dds::LoadFromMemory(bytes.data(), bytes.size(), array));
        EXPECT_EQ(array.layers(), 2u);
        // Removed so the next row starts from an empty source tree.
        fs::remove_all(m_root / "Src/tex");
    }
}

// ---- checks ---------------------------------------------------------------------------------

TEST_F(TextureArrayTest, ChecksFailWithTheirMessagesNamingTheFirstLayerThatDiffers) {
    struct Row {
        const char* what;
        int32_t project;
        std::vector<std::pair<std::string, std::string>> layers;  // name in stone-array, bytes
        // For the row of two sizes, 8x8 has 4 levels and 16x16 has 5; for the row of two extents,
        // 16x8 and 8x16 have the same number of levels but different extents.
        std::string expected;  // the error; %1 stands for the stem, %L for the folder
    } rows[] = {
        {"a folder of layer_ files outside project KA",
         kProjectKB,
         {{"layer_000.tga", Tga(8, 8)}},
         "starting texarray processing" + Framed("ERROR -> \tArray <%1> layer num is 0!\n")},
        {"layer 256 present",
         kProjectKA,
         {{"layer_000.tga", Tga(8, 8)}, {"layer_256.tga", Tga(8, 8)}},
         Framed("ERROR -> \tArray <%1> more than 256 array layers unsupported!\n")},
        {"a gap before the last layer",
         kProjectKA,
         {{"layer_000.tga", Tga(8, 8)}, {"layer_002.tga", Tga(8, 8)}},
         "ERROR: stbi_info failed for <%L/layer_001.tga>.\n"},
        {"a damaged layer",
         kProjectKA,
         {{"layer_000.tga", Tga(8, 8)}, {"layer_001.tga", Tga(8, 8).substr(0, 60)}},
         "ERROR: stbi_info failed for <%L/layer_001.tga>.\n"},
        {"another size, other mipmap count",
         kProjectKA,
         {{"layer_000.tga", Tga(8, 8)}, {"layer_001.tga", Tga(8, 8)}, {"layer_002.tga", Tga(16, 16)}},
         Framed("ERROR -> \tArray <%1> layer <%L/layer_002.tga> levels don't match 4 5!\n")},
        {"alpha in one layer: another block format",
         kProjectKA,
         {{"layer_000.tga", Tga(8, 8, 24)}, {"layer_001.tga", Tga(8, 8, 32)}},
         Framed("ERROR -> \tArray <%1> layer <%L/layer_001.tga> format doesn't match 133 137!\n")},
        {"same mipmap count, other extent",
         kProjectKA,
         {{"layer_000.tga", Tga(16, 8)}, {"layer_001.tga", Tga(8, 16)}},
         Framed("ERROR -> \tArray <%1> layer <%L/layer_001.tga> swizzles don't match (16, 8, 1) (8, 16, 1)!\n")},
    };
    const std::string stem = Stem("tex/stone");
    const std::string folder = Stem("tex/stone-array");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_ProjectCode = row.project;
        for (const auto& [name, bytes] : row.layers) Layer("tex/stone-array/" + name, bytes);
        std::string expected = row.expected;
        // Each placeholder is replaced until none is left, so one appearing twice is replaced
        // twice.
        for (size_t p; (p = expected.find("%1")) != std::string::npos;) expected.replace(p, 2, stem);
        for (size_t p; (p = expected.find("%L")) != std::string::npos;) expected.replace(p, 2, folder);
        std::string text;
        // The first layer is always the one reported, so each error must come from comparing it
        // with a later layer.
        EXPECT_FALSE(Process(Reported("tex/stone-array/" + row.layers.front().first), text));
        EXPECT_NE(text.find(expected), std::string::npos) << "expected:\n" << expected << "got:\n" << text;
        // A refused array writes no output.
        EXPECT_FALSE(fs::exists(m_root / "Dst0/tex/stone.gz"));
        fs::remove_all(m_root / "Src/tex");
    }
}

TEST_F(TextureArrayTest, RefusedArrayLeavesTheTimesOfEveryLayerAsTheyWere) {
    // Each layer with times of its own; the change comes from the last layer, whose times the
    // others would take if the array were written.
    const struct {
        const char* what;
        std::vector<std::string> layers;  // bytes of layer_000, layer_001, ...; empty: missing
    } rows[] = {
        {"layers of two sizes", {Tga(8, 8), Tga(16, 16)}},
        {"a missing layer", {Tga(8, 8), "", Tga(8, 8)}},
        {"a damaged last layer", {Tga(8, 8), Tga(8, 8), Tga(8, 8).substr(0, 60)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> names;
        for (size_t i = 0; i < row.layers.size(); ++i) {
            // An empty entry leaves that index unwritten, and names only lists the files that
            // exist, so names.back() is the last written layer.
            if (row.layers[i].empty()) continue;
            char name[64];
            std::snprintf(name, sizeof name, "tex/stone-array/layer_%03zu.tga", i);
            Layer(name, row.layers[i], 131000000000000000ull + i * 1000000000ull);
            names.push_back(name);
        }
        std::vector<plat::FileTimes> before(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(plat::GetFileTimes((m_root / "Src" / names[i]).string(), before[i]));
        }
        std::string text;
        // The reported file is the last layer, whose times the other layers would take if the
        // array were written.
        EXPECT_FALSE(Process(Reported(names.back()), text)) << text;
        for (size_t i = 0; i < names.size(); ++i) {
            plat::FileTimes after;
            ASSERT_TRUE(plat::GetFileTimes((m_root / "Src" / names[i]).string(), after));
            EXPECT_EQ(after.creation, before[i].creation) << names[i];
            EXPECT_EQ(after.lastWrite, before[i].lastWrite) << names[i];
        }
        EXPECT_FALSE(fs::exists(m_root / "Dst0/tex/stone.gz"));
        fs::remove_all(m_root / "Src/tex");
    }
}

TEST_F(TextureArrayTest, AnArrayTooBigForTheBufferIsRefusedRightAfterItsFirstLayer) {
    // Three 8x8 BC1 layers of 56 bytes behind a 148-byte header: 316 bytes. Each layer alone fits.
    TextureOutput::OutputBuffer().MaxFileBufferSize = 300;
    const VLib::String first = Layer("tex/stone-array/layer_000.tga", Tga(8, 8));
    Layer("tex/stone-array/layer_001.tga", Tga(8, 8));
    // The 16x16 layer would fail the level check, so the size error shows that the size is judged
    // before this layer is compared.
    Layer("tex/stone-array/layer_002.tga", Tga(16, 16));  // would fail the comparison later
    std::string text;
    EXPECT_FALSE(Process(first, text));
    // The line names the file the array would be written to.
    const std::string destination = (m_root / "Dst0/tex/stone.gz").string();
    // The size error is the only line printed.
    EXPECT_EQ(text,
              Framed("ERROR -> \tFailed to because array texture is too big 316 <" + Stem("tex/stone") + "> -> <" +
                     destination + ">!\n"));

    // A limit exactly equal to the array's 316 bytes is accepted.
    TextureOutput::OutputBuffer().MaxFileBufferSize = 316;
    fs::remove(m_root / "Src/tex/stone-array/layer_002.tga");
    Layer("tex/stone-array/layer_002.tga", Tga(8, 8));
    EXPECT_TRUE(Process(first, text)) << text;
}

TEST_F(TextureArrayTest, ChangedFileWithoutTimesIsRefused) {
    std::string text;
    {
        CaptureCout out;
        // A path that was never written, so its file times cannot be read.
        const VLib::String missing = Reported("tex/stone-array/layer_000.tga");
        // The array step is called directly with the output path built from the first destination.
        EXPECT_FALSE(m_processor.File_AddedModified_Array(Record(missing), g_DestinationPaths[0] + "\\tex\\stone.dds"));
        text = out.str();
    }
    // This error is printed without the dash lines.
    EXPECT_EQ(text, Framed("ERROR: Couldn't get filetimes for <" + Stem("tex/stone-array/layer_000.tga") + ">.\n"));
}

}  // namespace
