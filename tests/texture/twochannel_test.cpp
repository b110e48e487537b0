// Grey and alpha sources: what the written DDS holds, decoded and compared with the source's two
// channels, for 8-bit and 16-bit PNG files and for each kind of output a two-channel image gets.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Globals.h"
#include "common/BlockDecode.h"
#include "common/GzippedDds.h"
#include "dds/Format.h"
#include "texture/TextureFileProcessor.h"
#include "texture/support/PngImage.h"
#include "texture/support/TextureTreeTest.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = 64;

// Peak signal-to-noise ratio of 8-bit values; a large value for equal planes.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Smooth planes that differ from each other: grey runs left to right, alpha top to bottom, with
// a wave in each so neither is a plain ramp.
struct Planes {
    std::vector<uint16_t> grey, alpha;
    std::vector<uint8_t> grey8, alpha8;  // as an 8-bit decoder gives them
};

Planes SmoothPlanes() {
    Planes p;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double g = 0.15 + 0.7 * x / (kSize - 1) + 0.1 * std::sin(y * 0.2);
            const double a = 0.9 - 0.8 * y / (kSize - 1) + 0.05 * std::cos(x * 0.15);
            p.grey.push_back(uint16_t(std::lround(g * 65535)));
            p.alpha.push_back(uint16_t(std::lround(a * 65535)));
            p.grey8.push_back(uint8_t(p.grey.back() >> 8));
            p.alpha8.push_back(uint8_t(p.alpha.back() >> 8));
        }
    }
    return p;
}

class TwoChannelTest : public texturetest::TextureTreeTest {
protected:
    TwoChannelTest() : TextureTreeTest("vo_TexTwoChannel", kProjectKB) {}

    testutil::GzippedDds Convert(const std::string& relative, int bitDepth, int destination = 0) {
        const Planes p = SmoothPlanes();
        m_tree.WriteSource(relative, texturetest::GreyAlphaPng(kSize, kSize, bitDepth, p.grey, p.alpha));
        TextureFileProcessor processor(kTextureExtensions, destination, destination);
        std::string text;
        EXPECT_TRUE(Process(processor, Reported(relative), text)) << text;
        const fs::path gz = m_root / (destination == 0 ? "Dst0" : "Dst1") / fs::path(relative).replace_extension(".gz");
        return testutil::ReadGzippedDds(gz);
    }
};

TEST_F(TwoChannelTest, BlockCompressedOutputKeepsGreyInRedAndAlphaInGreen) {
    // The two-channel format of every type that gives one: the default, an occlusion map and a
    // high-quality map (only its three and four channel images are uncompressed).
    const Planes p = SmoothPlanes();
    for (const char* file : {"tex/mask.png", "tex/wall_occl.png", "tex/wall_diffhq.png"}) {
        for (int bits : {8, 16}) {
            SCOPED_TRACE(std::string(file) + ", " + std::to_string(bits) + " bits");
            const testutil::GzippedDds w = Convert(file, bits);
            ASSERT_TRUE(w.ok);
            ASSERT_EQ(w.texture.format(), dds::Format::RG_ATI2N_UNORM);
            ASSERT_EQ(w.texture.width(), uint32_t(kSize));
            std::vector<uint8_t> red, green;
            testutil::DecodeBC5Level(w.texture.data(0, 0), kSize, kSize, red, green);
            EXPECT_GE(Psnr(red, p.grey8), 30.0) << "grey";
            EXPECT_GE(Psnr(green, p.alpha8), 30.0) << "alpha";
            // The smaller levels follow the same channels: the last 1 x 1 level is near the
            // planes' means, not grey twice.
            const uint32_t last = w.texture.levels() - 1;
            testutil::DecodeBC5Level(w.texture.data(0, last), 1, 1, red, green);
            double alphaMean = 0;
            for (uint8_t a : p.alpha8) alphaMean += a;
            alphaMean /= double(p.alpha8.size());
            EXPECT_NEAR(double(green[0]), alphaMean, 12.0);
        }
    }
}

TEST_F(TwoChannelTest, OutputsOfOtherFormatsAreAsBefore) {
    const Planes p = SmoothPlanes();
    {
        // Uncompressed interface texture: grey in blue, green and red, alpha in alpha.
        const testutil::GzippedDds w = Convert("gui/panel.png", 16, 0);
        ASSERT_TRUE(w.ok);
        ASSERT_EQ(w.texture.format(), dds::Format::BGRA8_UNORM_PACK8);
        const uint8_t* bgra = w.texture.data(0, 0);
        std::vector<uint8_t> b, g, r, a;
        for (size_t i = 0; i < size_t(kSize) * kSize; ++i) {
            b.push_back(bgra[i * 4]);
            g.push_back(bgra[i * 4 + 1]);
            r.push_back(bgra[i * 4 + 2]);
            a.push_back(bgra[i * 4 + 3]);
        }
        EXPECT_EQ(b, p.grey8);
        EXPECT_EQ(g, p.grey8);
        EXPECT_EQ(r, p.grey8);
        EXPECT_EQ(a, p.alpha8);
    }
    {
        // One-channel format: the grey.
        const testutil::GzippedDds w = Convert("tex/plate_metal.png", 8);
        ASSERT_TRUE(w.ok);
        ASSERT_EQ(w.texture.format(), dds::Format::R_ATI1N_UNORM);
        EXPECT_GE(Psnr(testutil::DecodeBC4Level(w.texture.data(0, 0), kSize, kSize), p.grey8), 30.0);
    }
}

}  // namespace
