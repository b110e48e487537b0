// The mipmap chain made in bands on the worker pool gives the bytes of the texture library's own
// whole-image chain, for every test image and every setting the converter makes (and a few more).

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "texture/NvttAdapter.h"

namespace {

using namespace NvttAdapter;

// Appends every write to one buffer, so the whole file, header included, can be compared byte for
// byte.
struct Sink : OutputHandler {
    std::vector<uint8_t> bytes;
    void beginImage(int, int, int, int, int, int) override {}
    // Always accepts, so no run fails because of the handler.
    bool writeData(const void* data, int size) override {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return true;
    }
    void endImage() override {}
};

// A named source image: 4 bytes per texel, rows top first.
struct Image {
    std::string name;
    int width, height;
    std::vector<uint8_t> pixels;  // BGRA
};

// Gradients, noise, hard edges, flat areas, transparent and half-transparent parts.
Image Generated(int w, int h, uint32_t seed, bool alpha, bool normals = false) {
    // The name says size and kind, for example "generated 3x5 alpha", and appears in the failure
    // trace.
    Image image{"generated " + std::to_string(w) + "x" + std::to_string(h) + (alpha ? " alpha" : "") +
                    (normals ? " normals" : ""),
                w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &image.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Normal images skip the colour pattern and are always opaque.
            if (normals) {
                // A bumpy surface's normals, packed, with the odd zero vector.
                const float nx = std::sin(float(x) * 0.3f) * 0.6f, ny = std::cos(float(y) * 0.2f) * 0.5f;
                // About one texel in 97 hits the zero vector, for example (0, 0); all three
                // channels then hold 128.
                const bool zero = (x * 7 + y * 3) % 97 == 0;
                // nx stays within ±0.6, so red stays roughly between 51 and 203; green is packed
                // from ny the same way.
                p[2] = zero ? 128 : uint8_t(127.5f + 127.0f * nx);
                p[1] = zero ? 128 : uint8_t(127.5f + 127.0f * ny);
                p[0] = zero ? 128 : uint8_t(200 + rng() % 55);
                p[3] = 0xFF;
                continue;
            }
            // 8x8 tiles where (x/8 + y/8) % 5 == 0 are flat: blue 40 and green 90, e.g. the tile
            // at x, y in 0..7.
            const bool flat = ((x / 8) + (y / 8)) % 5 == 0;
            // A 16x16 checkerboard of cells with red pinned to 255, which gives hard edges.
            const bool edge = (x / 16 + y / 16) % 2 == 0;
            p[0] = flat ? 40 : uint8_t(x * 7 + y);
            p[1] = flat ? 90 : uint8_t((y * 3) ^ x);
            // Outside edge cells, noise of 0..47 rides on a ramp of 9 per 4 columns, wrapping past
            // 255.
            p[2] = edge ? 255 : uint8_t(rng() % 48 + (x / 4) * 9);
            // With alpha, every 13th column is fully transparent and the rest wraps x + 2y.
            p[3] = !alpha ? 0xFF : (x % 13 == 0 ? 0 : uint8_t(x + 2 * y));
        }
    }
    return image;
}

std::vector<Image> TestImages() {
    std::vector<Image> images;
    // Every file in the fixture folder is tried; only those that load become test images.
    for (const auto& entry : std::filesystem::directory_iterator(VO_FIXTURES_DIR "/texture")) {
        NvttAdapter::Image loaded;
        if (!loaded.load(entry.path().string())) continue;  // the fixtures of broken files
        const uint8_t* p = loaded.pixels();
        images.push_back({entry.path().filename().string(), int(loaded.width()), int(loaded.height()),
                          std::vector<uint8_t>(p, p + size_t(loaded.width()) * loaded.height() * 4)});
    }
    // EXPECT rather than ASSERT, so the generated images still run when fixtures are missing.
    EXPECT_GE(images.size(), 6u) << "the fixture images";
    const struct {
        int w, h;
        bool alpha, normals;
    } generated[] = {{1, 1, false, false},   {3, 5, true, false},      {64, 64, false, false},  {100, 60, false, false},
                     {60, 100, true, false}, {256, 128, true, false},  {257, 16, false, false}, {128, 128, false, true},
                     {90, 70, false, true},  {1000, 600, true, false}, {512, 512, false, false}};
    // Each generated image gets its own seed, fixed from run to run.
    uint32_t seed = 1;
    for (const auto& g : generated) images.push_back(Generated(g.w, g.h, seed++, g.alpha, g.normals));
    return images;
}

// One converter setting; the defaults are the colour case, and aggregate rows set fields in
// declaration order.
struct Setting {
    const char* what;
    nvtt::Format format;
    bool normal = false;
    bool normalize = false;
    float inputGamma = 2.2f, outputGamma = 2.2f;
    bool mipmaps = true;
    nvtt::MipmapFilter filter = nvtt::MipmapFilter_Kaiser;
    nvtt::WrapMode wrap = nvtt::WrapMode_Clamp;
    nvtt::RoundMode round = nvtt::RoundMode_ToPreviousPowerOfTwo;
    int maxLevel = -1;
    int maxExtent = 4096;
    bool rgbOnly = false;  // 32-bit RGB without alpha bits
};

// library picks the library's whole-image mipmaps or the banded chain; the tests pass threads 1
// for one thread and 0 for the worker pool.
std::vector<uint8_t> Convert(const Image& image, const Setting& s, bool library, unsigned threads) {
    InputOptions in;
    CompressionOptions co;
    OutputOptions out;
    in.setNormalMap(s.normal);
    in.setNormalizeMipmaps(s.normalize);
    in.setGamma(s.inputGamma, s.outputGamma);
    // Normal maps drop alpha, as in the converter's own normal-map settings.
    if (s.normal) in.setAlphaMode(nvtt::AlphaMode_None);
    in.setRoundMode(s.round);
    in.setMipmapFilter(s.filter);
    // Fixed Kaiser parameters, so only the fields in Setting change between runs.
    in.setKaiserParameters(3.0f, 4.0f, 1.0f);
    in.setMipmapGeneration(s.mipmaps, s.maxLevel);
    in.setWrapMode(s.wrap);
    in.setTextureLayout(nvtt::TextureType_2D, image.width, image.height, 1);
    in.setMaxExtents(s.maxExtent);
    // The layout on the previous line must match this extent or the data are refused.
    EXPECT_TRUE(in.setMipmapData(image.pixels.data(), image.width, image.height, 1, 0, 0));
    co.setFormat(s.format);
    co.setQuality(nvtt::Quality_Production);
    // Red, green and blue masks with a zero alpha mask: 32-bit texels without alpha bits.
    if (s.rgbOnly) co.setPixelFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
    // Only BC5 normal maps go to the DDS10 container; RGBA normal maps keep the default.
    if (s.normal && s.format == nvtt::Format_BC5) out.setContainer(Container_DDS10);
    Sink sink;
    out.setOutputHandler(&sink);
    Compressor compressor;
    // Everything else is identical between the two runs; only the mipmap source differs.
    compressor.setLibraryMipmaps(library);
    compressor.setThreadCount(threads);
    EXPECT_TRUE(compressor.process(in, co, out));
    return sink.bytes;
}

// Uncompressed output carries the levels' pixels as they are: the chain's bytes against the
// library's, level by level, under every setting that shapes them.
TEST(MipmapChain, LevelsAreTheLibrarysOwnOnEveryTestImage) {
    // Rows fill fields by position: "three levels" sets maxLevel to 2 and "reduced copy" sets
    // maxExtent to 16.
    const Setting settings[] = {
        {"colour, gamma 2.2 (default, specular, metal...)", nvtt::Format_RGBA},
        {"normal map, normalised", nvtt::Format_RGBA, true, true, 1.0f, 1.0f},
        {"normal map, not normalised", nvtt::Format_RGBA, true, false, 1.0f, 1.0f},
        {"occlusion, gamma 1", nvtt::Format_RGBA, false, false, 1.0f, 1.0f},
        {"input gamma differs from output gamma", nvtt::Format_RGBA, false, false, 2.2f, 1.0f},
        {"linear input, gamma-corrected output", nvtt::Format_RGBA, false, false, 1.0f, 2.2f},
        {"triangle filter", nvtt::Format_RGBA, false, false, 2.2f, 2.2f, true, nvtt::MipmapFilter_Triangle},
        {"mirrored edges", nvtt::Format_RGBA, false, false, 2.2f, 2.2f, true, nvtt::MipmapFilter_Kaiser,
         nvtt::WrapMode_Mirror},
        {"repeated edges", nvtt::Format_RGBA, false, false, 2.2f, 2.2f, true, nvtt::MipmapFilter_Kaiser,
         nvtt::WrapMode_Repeat},
        {"three levels", nvtt::Format_RGBA, false, false, 2.2f, 2.2f, true, nvtt::MipmapFilter_Kaiser,
         nvtt::WrapMode_Clamp, nvtt::RoundMode_ToPreviousPowerOfTwo, 2},
        {"reduced copy (at most 16)", nvtt::Format_RGBA, false, false, 2.2f, 2.2f, true, nvtt::MipmapFilter_Kaiser,
         nvtt::WrapMode_Clamp, nvtt::RoundMode_ToPreviousPowerOfTwo, -1, 16},
        {"normal map, reduced copy", nvtt::Format_RGBA, true, true, 1.0f, 1.0f, true, nvtt::MipmapFilter_Kaiser,
         nvtt::WrapMode_Clamp, nvtt::RoundMode_ToPreviousPowerOfTwo, -1, 16},
        {"rounded to the next power of two", nvtt::Format_RGBA, false, false, 2.2f, 2.2f, true,
         nvtt::MipmapFilter_Kaiser, nvtt::WrapMode_Clamp, nvtt::RoundMode_ToNextPowerOfTwo},
        {"render target: one level, no rounding, RGB", nvtt::Format_RGBA, false, false, 2.2f, 2.2f, false,
         nvtt::MipmapFilter_Box, nvtt::WrapMode_Clamp, nvtt::RoundMode_None, -1, 4096, true},
    };
    for (const Image& image : TestImages()) {
        for (const Setting& s : settings) {
            SCOPED_TRACE(image.name + ", " + s.what);
            const std::vector<uint8_t> library = Convert(image, s, true, 1);
            // More than a header: even the 1x1 image adds 4 bytes of level data.
            ASSERT_GT(library.size(), 128u);
            // Vectors are compared with == so a failure does not print whole files.
            EXPECT_TRUE(Convert(image, s, false, 1) == library) << "one thread";
            // The pool must match the library as well as the single-threaded chain.
            EXPECT_TRUE(Convert(image, s, false, 0) == library) << "the worker pool";
        }
    }
}

// The converter's own outputs: the block formats compressed from the chain's levels are those
// compressed from the library's.
TEST(MipmapChain, ConvertersFormatsAreUnchanged) {
    const Setting settings[] = {
        {"BC1", nvtt::Format_DXT1},
        {"BC3", nvtt::Format_DXT5},
        {"BC4", nvtt::Format_BC4},
        {"BC5", nvtt::Format_BC5},
        {"BC5 normal map", nvtt::Format_BC5, true, true, 1.0f, 1.0f},
        {"BC1 reduced copy", nvtt::Format_DXT1, false, false, 2.2f, 2.2f, true, nvtt::MipmapFilter_Kaiser,
         nvtt::WrapMode_Clamp, nvtt::RoundMode_ToPreviousPowerOfTwo, -1, 256},
        {"RGB with mipmaps (high quality)", nvtt::Format_RGBA, false, false, 2.2f, 2.2f, true,
         nvtt::MipmapFilter_Kaiser, nvtt::WrapMode_Clamp, nvtt::RoundMode_ToPreviousPowerOfTwo, -1, 4096, true},
    };
    for (const Image& image : TestImages()) {
        for (const Setting& s : settings) {
            SCOPED_TRACE(image.name + ", " + s.what);
            // Compression runs after the levels are made, so equal files mean the chain and the
            // library give the encoder the same input.
            EXPECT_TRUE(Convert(image, s, false, 0) == Convert(image, s, true, 1));
        }
    }
}

}  // namespace
