// Texture types from path words, and the library settings each type, channel count, alpha and
// destination lead to, read through a recording stand-in for the three option objects.

#include <gtest/gtest.h>

#include <string>

#include "texture/TextureClassification.h"
#include "texture/TextureFileProcessor.h"

namespace {

// ---- classification -------------------------------------------------------------------------

struct ClassifyRow {
    const char* path;  // lower-cased, as the change record carries it
    LayerType expected;
    const char* why;
};

const ClassifyRow kClassifyRows[] = {
    {"c:\\src\\walls\\wall_normal.tga", LayerType::Normal, "stem ends in normal"},
    {"c:\\src\\walls\\wall_bump.png", LayerType::Normal, "bump is a normal map too"},
    {"c:\\src\\normalmaps\\wall.tga", LayerType::Default, "neither normal. nor normal- occurs"},
    {"c:\\src\\stone_normal-array\\layer_000.tga", LayerType::Normal, "array folder ending in normal-"},
    {"c:\\src\\icons\\button_spec.png", LayerType::Specular, "specular before the interface words"},
    {"c:\\src\\m\\metal_specular.tga", LayerType::Specular, "specular before metal"},
    {"c:\\src\\m\\rock_occl.tga", LayerType::Occlusion, "occl."},
    {"c:\\src\\m\\room_radiosity-array\\layer_001.tga", LayerType::Occlusion, "radiosity-"},
    {"c:\\src\\m\\lamp_illum.png", LayerType::Occlusion, "illum."},
    {"c:\\src\\m\\hero_diffhq.tga", LayerType::HighQuality, "diffhq."},
    {"c:\\src\\m\\lamp_glowhq.png", LayerType::HighQuality, "glowhq."},
    {"c:\\src\\m\\rail_metal.tga", LayerType::Metal, "metal."},
    {"c:\\src\\m\\rail_smooth.tga", LayerType::Smooth, "smooth."},
    {"c:\\src\\gui\\fonts\\arial.tga", LayerType::Font, "fonts before gui"},
    {"c:\\src\\gui\\button.tga", LayerType::Gui, "folder gui"},
    {"c:\\src\\hud\\iconset.png", LayerType::Gui, "icon anywhere"},
    {"c:\\src\\anarkexport\\menu.png", LayerType::Gui, "anark anywhere"},
    {"c:\\src\\gui\\wall_normal.tga", LayerType::Normal, "a normal map below gui stays a normal map"},
    {"c:\\src\\fx\\mirror_rendertarget.tga", LayerType::RenderTarget, "rendertarget"},
    {"c:\\src\\guide\\rendertarget.tga", LayerType::Gui, "gui inside guide comes first"},
    {"c:\\src\\m\\wall.tga", LayerType::Default, "no word"},
    {"c:\\src\\m\\metallic.tga", LayerType::Default, "metal without . or -"},
};

// The test relies on a default-constructed TexturePatterns holding the lists the rows expect. Each
// row is checked on its own, so a failure prints the path and the reason for that row alone.
TEST(ClassifyTexture, PathWordsGiveTheFirstMatchingTypeInListOrder) {
    const TexturePatterns patterns;
    for (const ClassifyRow& row : kClassifyRows) {
        EXPECT_EQ(ClassifyTexture(patterns, row.path), row.expected) << row.path << ": " << row.why;
    }
}

// TextureFileProcessor builds its lists by splitting pattern texts. This test pins four of the
// nine lists and checks that the split keeps order: NormalPatterns has its two dotted forms before
// its two dashed ones. For the occlusion list only the count of eight is checked. It also checks
// that the processor's own ClassifyTexture uses these lists, so a fonts folder below gui comes out
// as Font.
TEST(ClassifyTexture, ProcessorSplitsTheNineListsFromTheirTexts) {
    const TextureFileProcessor processor(kTextureExtensions, 0, 0);
    const TexturePatterns& p = processor.GetPatterns();
    EXPECT_EQ(p.NormalPatterns, (std::vector<VLib::String>{"bump.", "normal.", "bump-", "normal-"}));
    EXPECT_EQ(p.OcclusionPatterns.size(), 8u);
    EXPECT_EQ(p.GuiPatterns, (std::vector<VLib::String>{"gui", "icon", "anark"}));
    EXPECT_EQ(p.FontPatterns, (std::vector<VLib::String>{"fonts"}));
    EXPECT_EQ(processor.ClassifyTexture("c:\\a\\gui\\fonts\\x.tga"), LayerType::Font);
}

// ---- settings -------------------------------------------------------------------------------

// What the settings operation left on the option objects; -1 where a call never came.
struct Recorded {
    int format = -1;
    std::string pixelFormat;  // "bits r g b a" in hex when set
    int mipmaps = -1;  // setMipmapGeneration's flag
    // This field starts at 0 rather than -1. The settings test expects -1, so a pass shows that
    // setMipmapGeneration was called and passed -1 as its level limit.
    int maxLevel = 0;
    int roundMode = -1;
    int mipmapFilter = -1;
    // Holds the three Kaiser parameters as std::to_string text with six decimals each, for example
    // 3.000000 4.000000 1.000000.
    std::string kaiser;
    float inputGamma = -1, outputGamma = -1;
    int normalMap = -1, convertToNormalMap = -1, normalizeMipmaps = -1;
    int alphaMode = -1;
    int container = -1;
    int decoder = -1;
    int quality = -1;
    int wrapMode = -1;
    // Holds the texture type number, then width x height x depth, for example 0 12x8x1.
    std::string layout;
    // Holds pixels or null, then the extent, then the face and level numbers.
    std::string mipmapData;
    int maxExtents = -1;
};

// Each setter that SetDefaultSettings calls on the input options writes into the shared Recorded.
// Booleans land as 0 or 1 in int fields, so a field whose setter was never called stays at -1.
struct FakeInput {
    Recorded& r;
    void setNormalMap(bool b) { r.normalMap = b; }
    void setConvertToNormalMap(bool b) { r.convertToNormalMap = b; }
    void setGamma(float in, float out) { r.inputGamma = in, r.outputGamma = out; }
    void setNormalizeMipmaps(bool b) { r.normalizeMipmaps = b; }
    void setAlphaMode(nvtt::AlphaMode m) { r.alphaMode = m; }
    void setRoundMode(nvtt::RoundMode m) { r.roundMode = m; }
    void setMipmapFilter(nvtt::MipmapFilter f) { r.mipmapFilter = f; }
    void setKaiserParameters(float w, float a, float s) {
        r.kaiser = std::to_string(w) + " " + std::to_string(a) + " " + std::to_string(s);
    }
    void setMipmapGeneration(bool on, int maxLevel) { r.mipmaps = on, r.maxLevel = maxLevel; }
    void setWrapMode(nvtt::WrapMode m) { r.wrapMode = m; }
    void setTextureLayout(nvtt::TextureType t, int w, int h, int d) {
        r.layout = std::to_string(t) + " " + std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(d);
    }
    // Returns true only for non-null pixels with positive width and height. The call is recorded
    // either way, so the result SetDefaultSettings receives for a never-loaded image is false.
    bool setMipmapData(const void* data, int w, int h, int d, int face, int level) {
        r.mipmapData = std::string(data ? "pixels " : "null ") + std::to_string(w) + "x" + std::to_string(h) + "x" +
            std::to_string(d) + " " + std::to_string(face) + " " + std::to_string(level);
        return data != nullptr && w > 0 && h > 0;
    }
    void setMaxExtents(int e) { r.maxExtents = e; }
};

struct FakeCompression {
    Recorded& r;
    void setFormat(nvtt::Format f) { r.format = f; }
    // Prints the bit count in decimal and the four masks in hex, in the order red, green, blue,
    // alpha. A zero alpha mask therefore shows as a trailing 0.
    void setPixelFormat(unsigned bits, unsigned rm, unsigned gm, unsigned bm, unsigned am) {
        char text[64];
        std::snprintf(text, sizeof text, "%u %x %x %x %x", bits, rm, gm, bm, am);
        r.pixelFormat = text;
    }
    void setTargetDecoder(NvttAdapter::Decoder d) { r.decoder = d; }
    void setQuality(nvtt::Quality q) { r.quality = q; }
};

struct FakeOutput {
    Recorded& r;
    void setContainer(NvttAdapter::Container c) { r.container = c; }
};

// Loads one of two fixtures, ARGB or RGB, and checks that the adapter reports the matching format.
// The channel count and type are set by hand, so they need not match the file; this lets counts of
// 0 or 5 be tried. The settings test expects both fixtures to be 12 x 8.
SourceImage MakeImage(bool argb, uint32_t channels, LayerType type) {
    SourceImage image;
    const std::string file = std::string(VO_FIXTURES_DIR) + (argb ? "/texture/rgba32.tga" : "/texture/rgb24.tga");
    EXPECT_TRUE(image.Image.load(file)) << file;
    EXPECT_EQ(image.Image.format() == NvttAdapter::Image::Format_ARGB, argb);
    image.ChannelCount = channels;
    image.LayerType = type;
    return image;
}

// Runs SetDefaultSettings with fresh recorders that all share one Recorded, and returns what they
// captured. The boolean result is written back only when a pointer is given.
Recorded Settle(const SourceImage& image, int32_t destination, bool* result = nullptr) {
    Recorded r;
    FakeInput in{r};
    FakeCompression co{r};
    FakeOutput out{r};
    const bool ok = SetDefaultSettings(image, in, co, out, destination);
    if (result) *result = ok;
    return r;
}

// Library enumerator numbers (the 2.1 interface's).
constexpr int BC1 = 1, BC3 = 4, BC4 = 6, BC5 = 7, RGBA = 0;
// The pixel format expected when an RGB image is written uncompressed: 32 bits, with masks for
// red, green and blue and a zero alpha mask.
constexpr const char* kNoAlpha = "32 ff0000 ff00 ff 0";

struct SettingsRow {
    LayerType type;
    uint32_t channels;
    bool argb;
    int32_t destination;
    int format;
    // The same gamma value is expected for both the input and the output gamma.
    const char* pixelFormat;  // "" when left as reset
    bool mipmaps;
    float gamma;
    const char* what;
};

// Read across, the rows say this. Normal maps are BC5 whatever their channels, and Metal and
// Smooth are BC4. HighQuality and RenderTarget go uncompressed above two channels. Gui depends on
// the destination: at 0 it stays uncompressed without mipmaps, and at 1 it follows the Default
// mapping by channel count. Only Normal and Occlusion get gamma 1.
const SettingsRow kSettingsRows[] = {
    {LayerType::Default, 1, false, 0, BC4, "", true, 2.2f, "one channel"},
    {LayerType::Default, 2, true, 0, BC5, "", true, 2.2f, "two channels"},
    {LayerType::Default, 3, false, 0, BC1, "", true, 2.2f, "RGB"},
    {LayerType::Default, 4, true, 0, BC3, "", true, 2.2f, "ARGB"},
    {LayerType::Specular, 4, true, 0, BC3, "", true, 2.2f, "specular as default"},
    {LayerType::Font, 3, false, 0, BC1, "", true, 2.2f, "fonts as default"},
    {LayerType::Normal, 1, false, 0, BC5, "", true, 1.0f, "normal maps are always BC5"},
    {LayerType::Normal, 4, true, 1, BC5, "", true, 1.0f, "normal map, ARGB"},
    {LayerType::Occlusion, 1, false, 0, BC4, "", true, 1.0f, "occlusion, one channel, linear"},
    {LayerType::Occlusion, 4, true, 0, BC3, "", true, 1.0f, "occlusion, ARGB, linear"},
    {LayerType::Metal, 4, true, 0, BC4, "", true, 2.2f, "metal is BC4 whatever the channels"},
    {LayerType::Smooth, 3, false, 1, BC4, "", true, 2.2f, "smooth is BC4"},
    {LayerType::HighQuality, 2, true, 0, BC5, "", true, 2.2f, "two-channel high quality is BC5"},
    {LayerType::HighQuality, 4, true, 0, RGBA, "", true, 2.2f, "high quality ARGB uncompressed, mipmapped"},
    {LayerType::HighQuality, 3, false, 0, RGBA, kNoAlpha, true, 2.2f, "high quality RGB without alpha bits"},
    {LayerType::RenderTarget, 3, false, 0, RGBA, kNoAlpha, false, 2.2f, "render target RGB"},
    {LayerType::RenderTarget, 4, true, 1, RGBA, "", false, 2.2f, "render target on the second destination"},
    {LayerType::Gui, 4, true, 0, RGBA, "", false, 2.2f, "interface, first destination: uncompressed"},
    {LayerType::Gui, 3, false, 0, RGBA, kNoAlpha, false, 2.2f, "interface RGB, first destination"},
    {LayerType::Gui, 4, true, 1, BC3, "", true, 2.2f, "interface, second destination: block-compressed"},
    {LayerType::Gui, 1, false, 1, BC4, "", true, 2.2f, "interface, second destination, one channel"},
};

TEST(SetDefaultSettings, FormatMipmapsAndGammaFollowTypeChannelsAlphaAndDestination) {
    for (const SettingsRow& row : kSettingsRows) {
        SCOPED_TRACE(row.what);
        bool ok = false;
        const Recorded r = Settle(MakeImage(row.argb, row.channels, row.type), row.destination, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(r.format, row.format);
        EXPECT_EQ(r.pixelFormat, row.pixelFormat);
        EXPECT_EQ(r.mipmaps, int(row.mipmaps));
        // setMipmapGeneration is called even when mipmaps are off, and always with -1 as the level
        // limit.
        EXPECT_EQ(r.maxLevel, -1);
        EXPECT_FLOAT_EQ(r.inputGamma, row.gamma);
        EXPECT_FLOAT_EQ(r.outputGamma, row.gamma);
        // Round-to-previous-power-of-two and the Kaiser filter with parameters 3, 4 and 1 come
        // only with mipmaps. Without mipmaps the round mode is None and no filter call is made at
        // all.
        if (row.mipmaps) {
            EXPECT_EQ(r.roundMode, nvtt::RoundMode_ToPreviousPowerOfTwo);
            EXPECT_EQ(r.mipmapFilter, nvtt::MipmapFilter_Kaiser);
            EXPECT_EQ(r.kaiser, "3.000000 4.000000 1.000000");
        } else {
            EXPECT_EQ(r.roundMode, nvtt::RoundMode_None) << "the size is kept";
            EXPECT_EQ(r.mipmapFilter, -1);
        }
        // An RGB image written uncompressed has no alpha to keep.
        const bool noAlphaBits = std::string(row.pixelFormat) == kNoAlpha;
        // Only the Normal rows and the rows expecting kNoAlpha set the alpha mode to None; every
        // other row never calls setAlphaMode.
        EXPECT_EQ(r.alphaMode, row.type == LayerType::Normal || noAlphaBits ? int(nvtt::AlphaMode_None) : -1);
        // Common to every image.
        EXPECT_EQ(r.quality, nvtt::Quality_Production);
        EXPECT_EQ(r.wrapMode, nvtt::WrapMode_Clamp);
        // The layout and the pixel data both carry the fixture's 12 x 8 extent at depth 1, face 0
        // and level 0. Every row also expects a max extent of 4096 and an explicit false for
        // converting to a normal map.
        EXPECT_EQ(r.layout, "0 12x8x1");
        EXPECT_EQ(r.mipmapData, "pixels 12x8x1 0 0");
        EXPECT_EQ(r.maxExtents, 4096);
        EXPECT_EQ(r.convertToNormalMap, 0);
    }
}

// Normal maps alone set normalMap and normalizeMipmaps and choose the DDS10 container with the
// D3D10 decoder. The other types tried pass false for both flags and never call the container or
// decoder setters, which is why -1 remains.
TEST(SetDefaultSettings, OnlyNormalMapsAreMarkedNormalisedAndGetTheExtendedHeader) {
    const Recorded normal = Settle(MakeImage(false, 3, LayerType::Normal), 0);
    EXPECT_EQ(normal.normalMap, 1);
    EXPECT_EQ(normal.normalizeMipmaps, 1);
    EXPECT_EQ(normal.container, NvttAdapter::Container_DDS10);
    EXPECT_EQ(normal.decoder, NvttAdapter::Decoder_D3D10);

    for (LayerType type : {LayerType::Default, LayerType::Occlusion, LayerType::Gui, LayerType::HighQuality}) {
        const Recorded r = Settle(MakeImage(true, 4, type), 0);
        EXPECT_EQ(r.normalMap, 0) << int(type);
        EXPECT_EQ(r.normalizeMipmaps, 0) << int(type);
        EXPECT_EQ(r.container, -1) << int(type) << ": plain header";
        EXPECT_EQ(r.decoder, -1) << int(type);
    }
}

// A loaded image fails with channel counts 0 and 5, and an image never loaded fails even with a
// valid count. ok starts true, so the first false must come from SetDefaultSettings; Settle writes
// ok again on each later call.
TEST(SetDefaultSettings, RefusesAChannelCountOutsideOneToFourAndAnImageWithoutPixels) {
    bool ok = true;
    Settle(MakeImage(false, 0, LayerType::Default), 0, &ok);
    EXPECT_FALSE(ok);
    Settle(MakeImage(false, 5, LayerType::Default), 0, &ok);
    EXPECT_FALSE(ok);

    SourceImage empty;  // never loaded: no pixels, zero size
    empty.ChannelCount = 3;
    empty.LayerType = LayerType::Default;
    Settle(empty, 0, &ok);
    EXPECT_FALSE(ok);
}

}  // namespace
