/*
 * Builds DDS files in memory and checks the loader, the saver and the size probe against them.
 * MakeFile writes a header with WriteHeader, 128 bytes or 148 with a DX10 extension, then
 * patterned bytes for every level of every layer, sized by ImageBytes. LoadFromMemory must map
 * headers to Format values and find each level at its offset. It must also refuse truncated or
 * inconsistent files, leaving the Texture empty. Textures built from a description go through
 * SaveToMemory and load back. Files sit in exactly sized vectors, so a sanitizer build catches any
 * read past their end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dds/DdsHeader.h"
#include "dds/Texture.h"

namespace {

using namespace dds;

// A plain-header DDS file of the given pixel format, with levels levels of patterned data.
std::vector<uint8_t> MakeFile(uint32_t w, uint32_t h, uint32_t levels, const PixelFormat& pf, Format format,
                              const HeaderDX10* dx10 = nullptr, uint32_t layers = 1) {
    // Value-initialised, so every field not set below, reserved words included, is zero.
    Header header{};
    header.size = sizeof(Header);
    // The mip-count flag is set only when there is more than one level.
    header.flags = kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat | (levels > 1 ? kFlagMipMapCount : 0);
    header.width = w;
    header.height = h;
    header.mipMapCount = levels;
    header.pixelFormat = pf;
    header.caps = kCapsTexture;
    // The buffer starts large enough for the longer header and is cut to the byte count
    // WriteHeader returns, so the level data follow straight after it.
    std::vector<uint8_t> file(kDX10HeaderBytes);
    file.resize(WriteHeader(file.data(), header, dx10));
    // All levels of one layer come before the next layer. Extents halve and stop at 1: a width of
    // 5 gives 5, 2, 1. Each byte is i * 13 + l * 7 + layer * 101, truncated to eight bits, so
    // levels and layers differ in content.
    for (uint32_t layer = 0; layer < layers; ++layer) {
        for (uint32_t l = 0; l < levels; ++l) {
            // format only sizes the data, so it must agree with pf, which is what goes into the
            // header.
            const uint64_t n = ImageBytes(format, std::max(1u, w >> l), std::max(1u, h >> l));
            for (uint64_t i = 0; i < n; ++i) file.push_back(uint8_t(i * 13 + l * 7 + layer * 101));
        }
    }
    return file;
}

// A 32-byte pixel format named by its four-character code alone, with all masks zero.
PixelFormat FourCC(uint32_t code) { return PixelFormat{32, kPfFourCC, code, 0, 0, 0, 0, 0}; }
// 32-bit pixels with red, green and blue masks. The alpha flag is set only with a non-zero alpha
// mask, and that alone separates the two expected RGB formats below.
PixelFormat Rgb32(uint32_t alphaMask) {
    return PixelFormat{32, kPfRGB | (alphaMask ? kPfAlphaPixels : 0u), 0, 32, 0xFF0000, 0xFF00, 0xFF, alphaMask};
}

TEST(DdsFormat, FormatNumbersFromHeaders) {
    struct Row {
        const char* name;
        PixelFormat pf;
        uint32_t dxgi;  // with a DX10 extension when not 0
        Format expected;
    };
    const Row rows[] = {
        {"DXT1", FourCC(kFourCCDXT1), 0, Format::RGBA_DXT1_UNORM},
        {"DXT3", FourCC(kFourCCDXT3), 0, Format::RGBA_DXT3_UNORM},
        {"DXT5", FourCC(kFourCCDXT5), 0, Format::RGBA_DXT5_UNORM},
        {"ATI1", FourCC(kFourCCATI1), 0, Format::R_ATI1N_UNORM},
        {"ATI2", FourCC(kFourCCATI2), 0, Format::RG_ATI2N_UNORM},
        {"DX10 BC5", FourCC(kFourCCDX10), kDxgiBC5Unorm, Format::RG_ATI2N_UNORM},
        {"DX10 BC1", FourCC(kFourCCDX10), kDxgiBC1Unorm, Format::RGBA_DXT1_UNORM},
        {"ARGB 32", Rgb32(0xFF000000u), 0, Format::BGRA8_UNORM_PACK8},
        {"RGB 32", Rgb32(0), 0, Format::BGR8_UNORM_PACK32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The extension is passed only when a DXGI number is given. Otherwise the plain 128-byte
        // header is written, and the four-character code alone must decide. Every row must load
        // with the identity swizzle.
        HeaderDX10 dx10{r.dxgi, kDimensionTexture2D, 0, 1, 0};
        const auto file = MakeFile(8, 4, 2, r.pf, r.expected, r.dxgi ? &dx10 : nullptr);
        Texture t;
        std::string error;
        ASSERT_TRUE(LoadFromMemory(file.data(), file.size(), t, &error)) << error;
        EXPECT_EQ(t.format(), r.expected);
        EXPECT_EQ(t.levels(), 2u);
        EXPECT_EQ(t.layers(), 1u);
        EXPECT_EQ(t.width(), 8u);
        EXPECT_EQ(t.height(), 4u);
        EXPECT_EQ(t.depth(), 1u);
        EXPECT_EQ(t.swizzles(), (Swizzles{SwizzleRed, SwizzleGreen, SwizzleBlue, SwizzleAlpha}));
    }
    // The enumerator values are pinned, so any change to the Format numbering fails here.
    EXPECT_EQ(int(Format::RGBA_DXT1_UNORM), 133);
    EXPECT_EQ(int(Format::RGBA_DXT5_UNORM), 137);
    EXPECT_EQ(int(Format::R_ATI1N_UNORM), 139);
    EXPECT_EQ(int(Format::RG_ATI2N_UNORM), 141);
    EXPECT_EQ(int(Format::BGRA8_UNORM_PACK8), 44);
    EXPECT_EQ(int(Format::BGR8_UNORM_PACK32), 207);
}

// BC1 stores 8 bytes per 4 x 4 block, so level 0 starts right after the 128-byte header, level 1
// at 128 + 16 = 144 and level 2 at 152. data returns null for level 3, which is past the level
// count, and for layer 1, which is past the single layer.
TEST(DdsLoad, LevelDataComeFromTheRightOffsets) {
    // 5 x 3 BC1: level sizes 16 (2x1 blocks), 8, 8 bytes.
    const auto file = MakeFile(5, 3, 3, FourCC(kFourCCDXT1), Format::RGBA_DXT1_UNORM);
    Texture t;
    ASSERT_TRUE(LoadFromMemory(file.data(), file.size(), t));
    ASSERT_EQ(t.levels(), 3u);
    EXPECT_EQ(t.levelSize(0), 16u);
    EXPECT_EQ(t.levelSize(1), 8u);
    EXPECT_EQ(t.levelSize(2), 8u);
    EXPECT_EQ(0, std::memcmp(t.data(0, 0), file.data() + 128, 16));
    EXPECT_EQ(0, std::memcmp(t.data(0, 1), file.data() + 144, 8));
    EXPECT_EQ(0, std::memcmp(t.data(0, 2), file.data() + 152, 8));
    EXPECT_EQ(t.data(0, 3), nullptr);
    EXPECT_EQ(t.data(1, 0), nullptr);
}

// Each whole file must load first, so any refusal of a prefix comes from its length alone. Then
// every shorter length, from 0 up through headers and data, must fail and leave the texture empty.
// The DX10 file has three layers, so some cuts fall between layers.
TEST(DdsLoad, EveryTruncationOfAValidFileIsRefused) {
    HeaderDX10 dx10{kDxgiBC5Unorm, kDimensionTexture2D, 0, 3, 0};
    const std::vector<std::vector<uint8_t>> files = {
        MakeFile(16, 8, 5, FourCC(kFourCCDXT5), Format::RGBA_DXT5_UNORM),
        MakeFile(7, 5, 3, Rgb32(0), Format::BGR8_UNORM_PACK32),
        MakeFile(8, 8, 4, FourCC(kFourCCDX10), Format::RG_ATI2N_UNORM, &dx10, 3),
    };
    for (const auto& file : files) {
        Texture t;
        ASSERT_TRUE(LoadFromMemory(file.data(), file.size(), t));
        for (size_t n = 0; n < file.size(); ++n) {
            // A copy of exactly n bytes, so that a read beyond them is caught by the sanitizer.
            std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
            Texture c;
            ASSERT_FALSE(LoadFromMemory(cut.data(), cut.size(), c)) << n << " of " << file.size();
            ASSERT_TRUE(c.empty());
        }
    }
}

// Each row damages one 32-bit word of a fresh 16 x 16, five-level BC1 file at its place in the DDS
// layout. The words are the magic at 0, header size at 4, height at 12, width at 16 and level
// count at 28. After them come the pixel-format size at 76, the four-character code at 84 and
// caps2 at 112. Every refusal must come with an error text.
TEST(DdsLoad, InconsistentHeadersAreRefused) {
    struct Row {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
    };
    const Row rows[] = {
        {"bad magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"header size",
         [](std::vector<uint8_t>& f) {
             uint32_t v = 100;
             std::memcpy(&f[4], &v, 4);
         }},
        {"pixel format size",
         [](std::vector<uint8_t>& f) {
             uint32_t v = 0;
             std::memcpy(&f[76], &v, 4);
         }},
        {"zero width",
         [](std::vector<uint8_t>& f) {
             uint32_t v = 0;
             std::memcpy(&f[16], &v, 4);
         }},
        {"huge height",
         [](std::vector<uint8_t>& f) {
             uint32_t v = 0x40000000;
             std::memcpy(&f[12], &v, 4);
         }},
        {"more levels than the extent has",
         [](std::vector<uint8_t>& f) {
             // 16 x 16 allows five levels, 16, 8, 4, 2 and 1, so 40 is too many.
             uint32_t v = 40;
             std::memcpy(&f[28], &v, 4);
         }},
        {"unknown fourcc",
         [](std::vector<uint8_t>& f) {
             uint32_t v = MakeFourCC('A', 'B', 'C', 'D');
             std::memcpy(&f[84], &v, 4);
         }},
        {"cube map",
         [](std::vector<uint8_t>& f) {
             uint32_t v = kCaps2Cubemap;
             std::memcpy(&f[112], &v, 4);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto file = MakeFile(16, 16, 5, FourCC(kFourCCDXT1), Format::RGBA_DXT1_UNORM);
        r.spoil(file);
        Texture t;
        std::string error;
        EXPECT_FALSE(LoadFromMemory(file.data(), file.size(), t, &error));
        EXPECT_FALSE(error.empty());
    }
    // A DX10 extension with an array size of 0 is refused, as is a null buffer of length 0.
    HeaderDX10 noLayers{kDxgiBC1Unorm, kDimensionTexture2D, 0, 0, 0};
    const auto file = MakeFile(8, 8, 1, FourCC(kFourCCDX10), Format::RGBA_DXT1_UNORM, &noLayers);
    Texture t;
    EXPECT_FALSE(LoadFromMemory(file.data(), file.size(), t));
    EXPECT_FALSE(LoadFromMemory(nullptr, 0, t));
}

TEST(DdsArray, AssembledLayersSaveAndLoadBack) {
    // The arguments are format, width, height, layers and levels. BC5 blocks are 16 bytes: 8 x 4
    // is 2 x 1 blocks, and each smaller level is one block. That makes 80 bytes a layer, so the
    // file is 148 + 3 x 80 bytes.
    Texture array(Format::RG_ATI2N_UNORM, 8, 4, 3, 4, Swizzles{});
    ASSERT_FALSE(array.empty());
    EXPECT_EQ(array.levelSize(0), 32u);  // 2 x 1 blocks of 16 bytes
    EXPECT_EQ(array.levelSize(3), 16u);  // 1 x 1
    for (uint32_t layer = 0; layer < 3; ++layer) {
        // Each level is filled with layer * 16 + level, so layer 2, level 3 reads back as 35.
        for (uint32_t l = 0; l < 4; ++l) std::memset(array.data(layer, l), int(layer * 16 + l), array.levelSize(l));
    }
    std::vector<uint8_t> file;
    ASSERT_TRUE(SaveToMemory(array, file));
    ASSERT_EQ(file.size(), 148u + 3 * (32 + 16 + 16 + 16));
    uint32_t dxgi, arraySize;
    // The DXGI format sits at byte 128 and the array size at 140, inside the DX10 extension.
    std::memcpy(&dxgi, &file[128], 4);
    std::memcpy(&arraySize, &file[140], 4);
    EXPECT_EQ(dxgi, kDxgiBC5Unorm);
    EXPECT_EQ(arraySize, 3u);

    Texture back;
    ASSERT_TRUE(LoadFromMemory(file.data(), file.size(), back));
    EXPECT_EQ(back.format(), Format::RG_ATI2N_UNORM);
    EXPECT_EQ(back.layers(), 3u);
    EXPECT_EQ(back.levels(), 4u);
    EXPECT_EQ(back.bytes(), array.bytes());
    EXPECT_EQ(back.data(2, 3)[0], 2 * 16 + 3);

    // A one-layer array is still written with its extension; a volume cannot be.
    Texture one(Format::BGRA8_UNORM_PACK8, 4, 4, 1, 1);
    ASSERT_TRUE(SaveToMemory(one, file));
    // One 4 x 4 BGRA8 level is 4 bytes x 16 pixels = 64 bytes, after the 148-byte header.
    EXPECT_EQ(file.size(), 148u + 64);
    EXPECT_FALSE(SaveToMemory(Texture(), file));
}

// Each description breaks one rule: undefined format, zero width, zero layers, or more levels than
// the extent allows. Each yields an empty texture rather than an error.
TEST(DdsArray, InvalidDescriptionsGiveAnEmptyTexture) {
    EXPECT_TRUE(Texture(Format::Undefined, 4, 4, 1, 1).empty());
    EXPECT_TRUE(Texture(Format::RGBA_DXT1_UNORM, 0, 4, 1, 1).empty());
    EXPECT_TRUE(Texture(Format::RGBA_DXT1_UNORM, 4, 4, 0, 1).empty());
    EXPECT_TRUE(Texture(Format::RGBA_DXT1_UNORM, 4, 4, 1, 4).empty());  // 4 x 4 has 3 levels
    EXPECT_FALSE(Texture(Format::RGBA_DXT1_UNORM, 4, 4, 1, 3).empty());
}

// w and h start at 1 so the test can see the probe write them: 0 with the extent on success, 1
// with both zeroed on junk. 100 bytes are fewer than the 128-byte header, so the real file cut
// there is unrecognised too.
TEST(DdsProbe, SizeOrUnrecognised) {
    const auto file = MakeFile(512, 1024, 1, FourCC(kFourCCDXT1), Format::RGBA_DXT1_UNORM);
    uint32_t w = 1, h = 1;
    EXPECT_EQ(ProbeSize(file.data(), file.size(), w, h), 0);
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 1024u);
    const uint8_t junk[200] = {1, 2, 3};
    EXPECT_EQ(ProbeSize(junk, sizeof junk, w, h), 1);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ProbeSize(file.data(), 100, w, h), 1);
}

// Random damage to the header words of valid files: whatever loads must describe data that lie
// inside the buffer (the sanitizer build catches any read beyond it).
TEST(DdsLoad, DamagedHeadersNeverReadOutsideTheBuffer) {
    HeaderDX10 dx10{kDxgiBC1Unorm, kDimensionTexture2D, 0, 2, 0};
    const std::vector<std::vector<uint8_t>> files = {
        MakeFile(16, 8, 5, FourCC(kFourCCDXT5), Format::RGBA_DXT5_UNORM),
        MakeFile(8, 8, 4, FourCC(kFourCCDX10), Format::RGBA_DXT1_UNORM, &dx10, 2),
        MakeFile(4, 4, 1, Rgb32(0xFF000000u), Format::BGRA8_UNORM_PACK8),
    };
    // A fixed seed makes the 3000 rounds identical on every run.
    std::mt19937 rng(11);
    const uint32_t interesting[] = {0, 1, 2, 3, 4, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> file = files[size_t(round) % files.size()];
        // round % 3 == 1 picks the DX10 file, whose 37 header words (148 bytes) include the
        // extension; the other files have 32. Word 0, the magic, is never chosen, so the damage
        // reaches the fields behind it.
        const size_t headerWords = (file.size() >= 148 && round % 3 == 1) ? 37 : 32;
        for (int k = 0; k < 1 + int(rng() % 3); ++k) {
            const size_t word = 1 + rng() % (headerWords - 1);
            // About half the values are boundary numbers, such as 0, 1, 0x7FFFFFFF and 0xFFFFFFFF;
            // the rest are random.
            const uint32_t v = (rng() & 1) ? interesting[rng() % std::size(interesting)] : uint32_t(rng());
            std::memcpy(&file[word * 4], &v, 4);
        }
        std::vector<uint8_t> exact(file);  // exactly sized, so an over-read is caught
        Texture t;
        // A file that still loads must account for its bytes: level sizes summed over all layers
        // equal the texture's byte count, and that count cannot exceed the buffer.
        if (LoadFromMemory(exact.data(), exact.size(), t)) {
            ++loaded;
            size_t total = 0;
            for (uint32_t layer = 0; layer < t.layers(); ++layer) {
                for (uint32_t l = 0; l < t.levels(); ++l) total += t.levelSize(l);
            }
            ASSERT_EQ(total, t.bytes().size());
            ASSERT_LE(total, exact.size());
        }
    }
    EXPECT_GT(loaded, 0);  // harmless damage (reserved words, caps) still loads
}

}  // namespace
