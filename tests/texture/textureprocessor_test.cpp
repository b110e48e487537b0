// The texture processor on real files in a temporary tree: output names in both modes, the
// reduced copy rules, what lands in the DDS header, bad sources, removal into the backup tree.

#include "texture/TextureFileProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Globals.h"
#include "common/CaptureCout.h"
#include "common/ConverterTree.h"
#include "common/GzippedDds.h"
#include "common/OutputText.h"
#include "common/TempDir.h"
#include "dds/DdsHeader.h"
#include "dds/Texture.h"
#include "platform/FileSystem.h"
#include "texture/support/TextureTreeTest.h"
#include "texture/support/TgaImage.h"
#include "vlib/pathutils.h"
#include "vlib/paralleldeflate.h"

namespace {

namespace fs = std::filesystem;
using testutil::CaptureCout;
using testutil::Count;
using testutil::GzippedDds;
using testutil::ReadFile;
using testutil::ReadGzippedDds;
using testutil::Record;
using texturetest::Tga;

// Each test runs in a temporary tree with Src, Dst0, Dst1 and a src_converter_backup folder side
// by side under m_root, as the paths the tests build show. The base class also supplies m_tree,
// Process and Reported.
class TextureProcessorTest : public texturetest::TextureTreeTest {
protected:
    TextureProcessorTest() : TextureTreeTest("vo_TexProc", kProjectKB) {}

    // Writes a source below Src with fixed times; returns the path as the handler reports it.
    VLib::String Source(const std::string& relative, const std::string& bytes) {
        // Every source gets the same kTimes, so the header test can compare an output's creation
        // and last-write times with kTimes directly. A test that needs the source to look changed
        // calls m_tree.WriteSource with another time instead.
        return m_tree.WriteSource(relative, bytes, kTimes);
    }
    // Index 0 picks Dst0 and any other value picks Dst1. The relative path may use forward slashes
    // because fs::path does the joining.
    fs::path Out(int destination, const std::string& relative) {
        return m_root / (destination == 0 ? "Dst0" : "Dst1") / relative;
    }

    // One shared value for every source written through Source; being inline static lets the class
    // body define it.
    static inline const plat::FileTimes kTimes = testutil::Times(131000000000000000ull);
};

// ---- names ----------------------------------------------------------------------------------

TEST_F(TextureProcessorTest, OutputNamesByModeWithArrayFoldersCutAndDottedFoldersLeftAlone) {
    // Every test gives both constructor arguments the same number. In these rows mode 0 names its
    // output .gz below the first destination, and mode 1 names it .mct below the second.
    TextureFileProcessor mode0(kTextureExtensions, 0, 0), mode1(kTextureExtensions, 1, 1);
    struct Row {
        const char* source;  // below the watch folder
        const char* mode0;  // below the first destination
        const char* mode1;  // below the second destination
    } rows[] = {
        {"tex\\wall.tga", "tex\\wall.gz", "tex\\wall.mct"},
        {"tex\\Wall.PNG", "tex\\Wall.gz", "tex\\Wall.mct"},
        {"tex\\stone-array\\layer_000.tga", "tex\\stone.gz", "tex\\stone.mct"},
        {"tex\\rock_color-array\\sub\\udim_color.1001.png", "tex\\rock_color.gz", "tex\\rock_color.mct"},
        // Only the file name's extension changes; a folder holding a '.' keeps its name.
        {"tex.v2\\stone-array\\layer_000.tga", "tex.v2\\stone.gz", "tex.v2\\stone.mct"},
        {"tex.v2\\wall.tga", "tex.v2\\wall.gz", "tex.v2\\wall.mct"},
    };
    for (const Row& row : rows) {
        const VLib::String source = g_WatchPath + "\\" + row.source;
        EXPECT_EQ(mode0.GetDestinationPath(source), g_DestinationPaths[0] + "\\" + row.mode0) << row.source;
        EXPECT_EQ(mode1.GetDestinationPath(source), g_DestinationPaths[1] + "\\" + row.mode1) << row.source;

        // AppendDestinationPath lists every name an output may have, in this order: .gz then .dds
        // for mode 0, with .mct added last for mode 1.
        std::vector<VLib::String> listed0, listed1;
        mode0.AppendDestinationPath(source, listed0);
        mode1.AppendDestinationPath(source, listed1);
        // ReplaceExtension with an empty extension keeps the dot, so base0 is, for example,
        // ...\tex\wall. and base0 + "gz" rebuilds the reported name. Without that dot the expected
        // lists could not match.
        const VLib::String base0 = VLib::ReplaceExtension(mode0.GetDestinationPath(source), "");
        const VLib::String base1 = VLib::ReplaceExtension(mode1.GetDestinationPath(source), "");
        EXPECT_EQ(listed0, (std::vector<VLib::String>{base0 + "gz", base0 + "dds"})) << row.source;
        EXPECT_EQ(listed1, (std::vector<VLib::String>{base1 + "gz", base1 + "dds", base1 + "mct"})) << row.source;
    }
}

// A plain test without the fixture: these helpers are static and read no globals.
TEST(TexturePathHelpers, ExtensionOperationsLookAtTheLastComponentOnly) {
    using P = TextureFileProcessor;
    // The folder "a.b" is never taken for an extension; only the text after the last separator
    // counts, and a name without a dot gets one added.
    EXPECT_EQ(VLib::ReplaceExtension("c:\\a.b\\name.tga", "dds"), "c:\\a.b\\name.dds");
    EXPECT_EQ(VLib::ReplaceExtension("c:\\a.b\\name", "dds"), "c:\\a.b\\name.dds");
    EXPECT_EQ(VLib::ReplaceExtension("name", "gz"), "name.gz");
    EXPECT_EQ(VLib::InsertBeforeExtension("c:\\a.b\\big.dds", "-small"), "c:\\a.b\\big-small.dds");
    // When the name has no extension, nothing is inserted and the path comes back unchanged.
    EXPECT_EQ(VLib::InsertBeforeExtension("c:\\a.b\\big", "-small"), "c:\\a.b\\big");

    // The cut happens at the first folder from the left whose name ends in "-array". It drops that
    // suffix and everything after it, deeper array folders included, so only c:\t\stone is left.
    VLib::String path = "c:\\t\\stone-array\\x-array\\layer_000.tga";
    EXPECT_TRUE(P::CutAtArrayFolder(path));
    EXPECT_EQ(path, "c:\\t\\stone");
    path = "c:\\t\\Stone-Array\\layer_000.tga";
    // When nothing is cut the function returns false and leaves the path exactly as it was.
    EXPECT_FALSE(P::CutAtArrayFolder(path)) << "the cut is case-sensitive";
    EXPECT_EQ(path, "c:\\t\\Stone-Array\\layer_000.tga");
}

// ---- conversion -----------------------------------------------------------------------------

TEST_F(TextureProcessorTest, ReducedCopyOnlyForLargeImagesOfTheRightTypeAndAlwaysWrittenFirst) {
    // Each row writes one source of the given size and builds one processor whose two arguments
    // are the row's destination; small says whether a -small.gz twin is expected. Either side
    // above 256 is enough: 257 x 16 and 16 x 257 both get a twin, and 256 x 256 does not.
    // Interface textures get one only in the second destination, and the render target and font
    // rows get none even there.
    struct Row {
        const char* file;
        int width, height, destination;
        bool small;
    } rows[] = {
        {"tex/edge.tga", 256, 256, 0, false},
        {"tex/wide.tga", 257, 16, 0, true},
        {"tex/tall.tga", 16, 257, 1, true},
        {"gui/wide.tga", 300, 20, 0, false},  // interface textures: first destination keeps one size
        {"gui/wide.tga", 300, 20, 1, true},
        {"fx/mirror_rendertarget.tga", 300, 20, 1, false},
        {"gui/fonts/arial.tga", 300, 20, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " destination " + std::to_string(row.destination));
        TextureFileProcessor processor(kTextureExtensions, row.destination, row.destination);
        const VLib::String source = Source(row.file, Tga(row.width, row.height, 24));
        std::string text;
        ASSERT_TRUE(Process(processor, source, text)) << text;
        // replace_extension with no argument strips the extension, so tex/wide.tga gives tex/wide
        // as the base of both output names.
        const std::string stem = fs::path(row.file).replace_extension().string();
        const fs::path full = Out(row.destination, stem + ".gz"), small = Out(row.destination, stem + "-small.gz");
        EXPECT_TRUE(fs::exists(full));
        EXPECT_EQ(fs::exists(small), row.small);
        // One CONVERTED line is printed per image written, so a row with a reduced copy shows two.
        EXPECT_EQ(Count(text, "CONVERTED -> "), row.small ? 2u : 1u) << text;
        if (row.small) {
            // The reduced copy's .dds name appears before the last CONVERTED line, which belongs
            // to the full image, so the smaller image is converted first.
            EXPECT_LT(text.find("-small.dds"), text.rfind("CONVERTED -> ")) << "reduced copy first:\n" << text;
            const GzippedDds w = ReadGzippedDds(small);
            ASSERT_TRUE(w.ok);
            // Whatever the source's shape, the reduced copy's larger side comes out at no more
            // than 256.
            EXPECT_LE(std::max(w.header.width, w.header.height), 256u);
        }
        // Emptying both destinations between rows keeps one row's outputs from being counted by
        // the next row's exists checks.
        for (const char* d : {"Dst0", "Dst1"}) fs::remove_all(m_root / d), fs::create_directory(m_root / d);
    }
}

TEST_F(TextureProcessorTest, ReducedCopyWhoseNameIsTooLongFailsAloneWithTheSystemsReason) {
    // A 253-byte name: "<stem>.gz" takes 252 bytes, "<stem>-small.gz" 258, beyond the 255 a name
    // may have.
    const std::string stem = "tex/" + std::string(249, 'w');
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    const VLib::String source = Source(stem + ".tga", Tga(300, 20, 24));
    std::string text;
    // The full image is still written, yet Process reports failure because one expected output is
    // missing.
    EXPECT_FALSE(Process(processor, source, text)) << "a missing output is a failure to retry";
    const fs::path full = Out(0, stem + ".gz");
    // The error line names the reduced output's full path and ends with the system's own reason in
    // brackets.
    EXPECT_NE(text.find("ERROR 206 -> \tFailed to write file <" + Out(0, stem + "-small.gz").string() +
                        ">! [File name too long]\n"),
              std::string::npos)
        << text;
    // The failure is reported once, in the line checked above, and not again as a generic write
    // error.
    EXPECT_EQ(text.find("error while write DDS file"), std::string::npos) << text;
    // The error comes before CONVERTED because the reduced copy is attempted before the full
    // image.
    EXPECT_LT(text.find("ERROR 206"), text.find("CONVERTED -> ")) << text;
    const GzippedDds w = ReadGzippedDds(full);
    ASSERT_TRUE(w.ok) << "the full image is written all the same";
    // The 300 x 20 source comes out 256 x 16, the same rounding down that turns 20 x 12 into 16 x
    // 8 in the header test.
    EXPECT_EQ(w.texture.width(), 256u);
    EXPECT_EQ(w.texture.height(), 16u);
    plat::FileTimes times;
    ASSERT_TRUE(plat::GetFileTimes(full.string(), times));
    // The full output keeps its own last-write time instead of the source's kTimes value, which
    // keeps it from looking up to date.
    EXPECT_NE(times.lastWrite, kTimes.lastWrite) << "not up to date while its reduced copy is missing";
}

TEST_F(TextureProcessorTest, DdsHeaderFormatAndLevelsFollowTheTypeAndOutputsCarryTheSourceTimes) {
    // The format follows bit depth and type words: 24 bpp gives DXT1, 32 gives DXT5, 8 gives
    // ATI1N, and a _normal name gives ATI2N with a DX10 header. An interface texture in the first
    // destination stays BGRA8, and a render target stays BGR8, both at their size. Compressed rows
    // get five levels, as the longer side 16 halves to 8, 4, 2 and 1.
    struct Row {
        const char* file;
        int bpp;
        int destination;
        dds::Format format;
        bool dx10;
        uint32_t width, height, levels;
    } rows[] = {
        {"tex/wall.tga", 24, 0, dds::Format::RGBA_DXT1_UNORM, false, 16, 8, 5},  // rounded down, mipmaps
        {"tex/glass.tga", 32, 1, dds::Format::RGBA_DXT5_UNORM, false, 16, 8, 5},
        {"tex/mask.tga", 8, 0, dds::Format::R_ATI1N_UNORM, false, 16, 8, 5},
        {"tex/wall_normal.tga", 24, 0, dds::Format::RG_ATI2N_UNORM, true, 16, 8, 5},
        {"gui/panel.tga", 32, 0, dds::Format::BGRA8_UNORM_PACK8, false, 20, 12, 1},  // size kept
        {"gui/panel.tga", 32, 1, dds::Format::RGBA_DXT5_UNORM, false, 16, 8, 5},
        {"fx/rendertarget.tga", 24, 1, dds::Format::BGR8_UNORM_PACK32, false, 20, 12, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " destination " + std::to_string(row.destination));
        TextureFileProcessor processor(kTextureExtensions, row.destination, row.destination);
        const VLib::String source = Source(row.file, Tga(20, 12, row.bpp));
        std::string text;
        ASSERT_TRUE(Process(processor, source, text)) << text;
        // rfind from position 0 can only match at the start, so this checks that text begins with
        // the File line naming the source below Src.
        EXPECT_EQ(text.rfind("File :  <" + (m_root / "Src" / row.file).string() + "> \n", 0), 0u) << text;
        const fs::path gz = Out(row.destination, fs::path(row.file).replace_extension(".gz").string());
        const GzippedDds w = ReadGzippedDds(gz);
        ASSERT_TRUE(w.ok) << gz;
        EXPECT_EQ(w.texture.format(), row.format);
        // Only the normal-map row carries the extra DX10 header.
        EXPECT_EQ(w.hasDX10, row.dx10);
        EXPECT_EQ(w.texture.width(), row.width);
        EXPECT_EQ(w.texture.height(), row.height);
        EXPECT_EQ(w.texture.levels(), row.levels);
        // Last access moves whenever a file is read; the other two are the source's.
        plat::FileTimes times;
        ASSERT_TRUE(plat::GetFileTimes(gz.string(), times));
        EXPECT_EQ(times.creation, kTimes.creation);
        EXPECT_EQ(times.lastWrite, kTimes.lastWrite);
        // In mode 1, GetDestinationPath reports a .mct name, but the file on disk is the .gz one
        // read above.
        EXPECT_FALSE(fs::exists(fs::path(gz).replace_extension(".mct"))) << "nothing is named .mct on disk";
    }
}

TEST_F(TextureProcessorTest, AnOutputLargerThanOneDeflatePieceReadsBackToTheSourcePixels) {
    // An interface texture keeps its size and its BGRA bytes: 320 x 256 x 4 bytes is beyond one
    // deflate piece, so its gzip member is made in pieces; unpacked, it must be the source exactly.
    const int width = 320, height = 256;
    const std::string tga = Tga(width, height, 32, 3);
    // 320 x 256 x 4 = 327680 bytes. The assertion makes sure this stays above kDeflatePieceSize,
    // so the pieced gzip path is really taken.
    ASSERT_GT(size_t(width) * height * 4, VLib::kDeflatePieceSize);
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    const VLib::String source = Source("gui/big_panel.tga", tga);
    std::string text;
    ASSERT_TRUE(Process(processor, source, text)) << text;
    const GzippedDds w = ReadGzippedDds(Out(0, "gui/big_panel.gz"));
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.texture.format(), dds::Format::BGRA8_UNORM_PACK8);
    ASSERT_EQ(w.texture.width(), uint32_t(width));
    ASSERT_EQ(w.texture.height(), uint32_t(height));
    const std::vector<uint8_t>& bytes = w.texture.bytes();
    // The byte count is exactly one level of 327680 bytes, so this kept-size output carries no
    // smaller levels.
    ASSERT_EQ(bytes.size(), size_t(width) * height * 4);
    // The TGA's rows run bottom-up after its 18-byte header; the DDS rows run top-down.
    size_t differing = 0;
    for (int y = 0; y < height; ++y) {
        // Each row is width * 4 = 1280 bytes. For y = 0, DDS bytes 0 to 1279 are compared with the
        // TGA's last stored row, which starts at 18 + 255 * 1280 = 326418.
        const size_t from = 18 + size_t(height - 1 - y) * width * 4, to = size_t(y) * width * 4;
        // std::string holds char, which may be signed, so each byte is cast to uint8_t before
        // comparing.
        differing += !std::equal(bytes.begin() + to, bytes.begin() + to + width * 4, tga.begin() + from,
                                 [](uint8_t a, char b) { return a == uint8_t(b); });
    }
    EXPECT_EQ(differing, 0u) << "rows that differ from the source";
}

TEST_F(TextureProcessorTest, BadSourcesGiveTheirErrorLinesAFailureAndKeepTheEarlierOutput) {
    const std::string fixtures = std::string(VO_FIXTURES_DIR) + "/texture/";
    auto fixture = [&](const char* name) { return ReadFile(fixtures + name); };
    const std::string png = fixture("rgb.png");
    // Bytes 12 and 13 of a TGA header hold its width, so zeroing them gives a 0 x 4 image.
    std::string zeroWide = Tga(4, 4, 24);
    zeroWide[12] = zeroWide[13] = 0;
    // Refused from its header alone: its pixels are never decoded.
    std::string huge = png;
    huge.replace(16, 8, std::string("\x00\x00\x40\x01\x00\x00\x40\x00", 8));  // 16385 x 16384
    // The huge PNG's 16385 x 16384 is 268451840 pixels, 16384 more than the 268435456 in its
    // expected line. The damaged PNG keeps its first 45 and last 12 bytes and fills the rest with
    // one repeated byte, so its length is unchanged.
    struct Row {
        const char* what;
        std::string bytes;
        const char* firstLine;  // LoadImage's own line; %s is the source
    } rows[] = {
        {"truncated TGA", fixture("truncated.tga"), "ERROR: stbi_info failed for <%s>.\n"},
        {"truncated run-length TGA", fixture("rle24_truncated.tga"), "ERROR: stbi_info failed for <%s>.\n"},
        {"not an image", fixture("notanimage.png"), "ERROR: stbi_info failed for <%s>.\n"},
        {"empty file", "", "ERROR: stbi_info failed for <%s>.\n"},
        {"zero-sized TGA", zeroWide, "ERROR: stbi_info failed for <%s>.\n"},
        {"PNG of more pixels than a texture may have", huge,
         "ERROR: The image <%s> has 16385x16384 pixels, more than the 268435456 a texture may have.\n"},
        {"PNG cut after its header", png.substr(0, 60), "ERROR: The file <%s> is not a supported image type.\n"},
        {"PNG with damaged data",
         png.substr(0, 45) + std::string(png.size() - 57, '\x55') + png.substr(png.size() - 12),
         "ERROR: The file <%s> is not a supported image type.\n"},
    };
    // A good PNG is converted first, so each bad row has an earlier output whose bytes must
    // survive the failure.
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    const VLib::String source = Source("tex/wall.png", png);
    std::string text;
    ASSERT_TRUE(Process(processor, source, text)) << text;
    const fs::path gz = Out(0, "tex/wall.gz");
    const std::string earlier = ReadFile(gz);
    ASSERT_FALSE(earlier.empty());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row rewrites the same path, so source still names it and the returned path is not
        // needed.
        Source("tex/wall.png", row.bytes);
        EXPECT_FALSE(Process(processor, source, text));
        const std::string shown = (m_root / "Src/tex/wall.png").string();
        // text holds only the lines of the latest Process call. Each failure is exactly three
        // lines: the File line, the row's own error and the shared unsupported-type line.
        const std::string expected = "File :  <" + shown + "> \n" +
            VLib::SPrintf(row.firstLine, shown.c_str()).c_str() +
            VLib::SPrintf("ERROR: The file <%s> is not a supported image type.\n", shown.c_str()).c_str();
        EXPECT_EQ(text, expected);
        // A failed conversion leaves the good PNG's output from before the loop untouched.
        EXPECT_EQ(ReadFile(gz), earlier) << "the earlier output stays";
    }
}

TEST_F(TextureProcessorTest, MissingSourceIsDoneWithoutAWordAndCheckFileConvertsLikeProcessFile) {
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    std::string text;
    // Reported names a file under Src without writing it. A missing source counts as done, prints
    // nothing and creates no output folder.
    EXPECT_TRUE(Process(processor, Reported("tex/gone.tga"), text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(fs::exists(Out(0, "tex")));

    const VLib::String source = Source("tex/wall.tga", Tga(8, 8, 24));
    // CaptureCout takes what CheckFile prints. A record of an existing source then yields the same
    // .gz output that Process would write.
    CaptureCout out;
    EXPECT_TRUE(processor.CheckFile(Record(source)));
    EXPECT_TRUE(fs::exists(Out(0, "tex/wall.gz")));
}

TEST_F(TextureProcessorTest, LibraryErrorsArePrintedWithTheLibraryText) {
    TextureFileProcessor processor(kTextureExtensions, 0, 0);
    CaptureCout out;
    // error is the library's callback: it prints a fixed prefix followed by the library's own text
    // for the code.
    processor.error(nvtt::Error_UnsupportedFeature);
    EXPECT_EQ(out.str(), std::string("ERROR: in nvtt lib ") + nvtt::errorString(nvtt::Error_UnsupportedFeature) + "\n");
}

// A second processor is built and destroyed in the inner scope, and whatever the two share must
// outlive it so the first can still convert.
TEST_F(TextureProcessorTest, TheSharedBufferOutlivesAnyProcessorButTheLast) {
    TextureFileProcessor first(kTextureExtensions, 0, 0);
    { TextureFileProcessor passing(kTextureExtensions, 1, 1); }
    const VLib::String source = Source("tex/wall.tga", Tga(8, 8, 24));
    std::string text;
    EXPECT_TRUE(Process(first, source, text)) << text;
}

// ---- removal --------------------------------------------------------------------------------

TEST_F(TextureProcessorTest, RemovalMovesTheOutputAndItsReducedTwinIntoTheBackupTree) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TextureFileProcessor processor(kTextureExtensions, mode, mode);
        // 300 x 8 is wider than 256, so each mode writes both big.gz and big-small.gz.
        const VLib::String source = Source("tex/big.tga", Tga(300, 8, 24));
        std::string text;
        ASSERT_TRUE(Process(processor, source, text)) << text;
        ASSERT_TRUE(fs::exists(Out(mode, "tex/big.gz")));
        ASSERT_TRUE(fs::exists(Out(mode, "tex/big-small.gz")));

        // Nothing moves while the source exists or for a flagged record.
        {
            CaptureCout out;
            // While the source still exists, a removal record moves nothing and returns true. The
            // source is deleted only afterwards, so the flagged record is tested on its own.
            EXPECT_TRUE(processor.ProcessRemoved(Record(source, kFileRemoved)));
            fs::remove(m_root / "Src/tex/big.tga");
            FileChangeRecord flagged = Record(source, kFileRemoved);
            flagged.Skip = true;
            // A record with Skip set is done at once even though its source is gone, and neither
            // case prints anything.
            EXPECT_TRUE(processor.ProcessRemoved(flagged));
            EXPECT_EQ(out.str(), "");
        }
        EXPECT_TRUE(fs::exists(Out(mode, "tex/big.gz")));

        CaptureCout out;
        // Now the output and its reduced twin both move into src_converter_backup, keeping their
        // path below the destination, with one BACKUP line printed for each.
        EXPECT_TRUE(processor.ProcessRemoved(Record(source, kFileRemoved)));
        const fs::path backup = m_root / "src_converter_backup/tex";
        EXPECT_FALSE(fs::exists(Out(mode, "tex/big.gz")));
        EXPECT_FALSE(fs::exists(Out(mode, "tex/big-small.gz")));
        EXPECT_TRUE(fs::exists(backup / "big.gz"));
        EXPECT_TRUE(fs::exists(backup / "big-small.gz"));
        EXPECT_EQ(Count(out.str(), "BACKUP: < "), 2u) << out.str();
        // Clearing the backup tree keeps this mode's files from satisfying the next mode's exists
        // checks.
        fs::remove_all(m_root / "src_converter_backup");
    }
}

TEST_F(TextureProcessorTest, AnImageThatNoLongerGetsAReducedCopyHasItsOldOneMovedToTheBackupTree) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        TextureFileProcessor processor(kTextureExtensions, mode, mode);
        const VLib::String source = Source("tex/shrunk.tga", Tga(300, 8, 24));
        std::string text;
        ASSERT_TRUE(Process(processor, source, text)) << text;
        const std::string oldSmall = ReadFile(Out(mode, "tex/shrunk-small.gz"));
        ASSERT_FALSE(oldSmall.empty());

        // Shrunk to 256 pixels or less: the old reduced copy would show the old picture.
        m_tree.WriteSource("tex/shrunk.tga", Tga(256, 8, 24), testutil::Times(131000000500000000ull));
        ASSERT_TRUE(Process(processor, source, text)) << text;
        // The stale reduced copy is moved, not deleted: the backup holds its old bytes unchanged.
        EXPECT_FALSE(fs::exists(Out(mode, "tex/shrunk-small.gz")));
        const fs::path backup = m_root / "src_converter_backup/tex/shrunk-small.gz";
        EXPECT_EQ(ReadFile(backup), oldSmall);
        // Exactly one BACKUP line, with this spacing, names the stale twin and where it went.
        EXPECT_EQ(
            Count(text,
                  "BACKUP: < " + Out(mode, "tex/shrunk-small.gz").string() + " >   ->   < " + backup.string() + " >\n"),
            1u)
            << text;
        const GzippedDds full = ReadGzippedDds(Out(mode, "tex/shrunk.gz"));
        ASSERT_TRUE(full.ok);
        // A side of exactly 256 stays 256 in the full output.
        EXPECT_EQ(full.header.width, 256u);

        // Nothing is left to move the next time.
        ASSERT_TRUE(Process(processor, source, text)) << text;
        EXPECT_EQ(Count(text, "BACKUP: < "), 0u) << text;
        fs::remove_all(m_root / "src_converter_backup");
        // Both trees are reset so the next mode starts with no outputs and no backups.
        for (const char* d : {"Dst0", "Dst1"}) fs::remove_all(m_root / d), fs::create_directory(m_root / d);
    }
}

TEST_F(TextureProcessorTest, ModeOneStillMovesAnOutputNamedMct) {
    TextureFileProcessor processor(kTextureExtensions, 1, 1);
    fs::create_directories(Out(1, "tex"));
    // The .mct files are written by hand, since mode 1 never puts that extension on disk; the
    // source tex/old.tga never exists.
    std::ofstream(Out(1, "tex/old.mct")) << "mct";
    std::ofstream(Out(1, "tex/old-small.mct")) << "mct";
    CaptureCout out;
    // Removal in mode 1 still looks for the .mct name and its -small twin and moves both into the
    // backup tree.
    EXPECT_TRUE(processor.ProcessRemoved(Record(Reported("tex/old.tga"), kFileRemoved)));
    EXPECT_TRUE(fs::exists(m_root / "src_converter_backup/tex/old.mct"));
    EXPECT_TRUE(fs::exists(m_root / "src_converter_backup/tex/old-small.mct"));
}

}  // namespace
