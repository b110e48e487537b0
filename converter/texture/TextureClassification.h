#pragma once
// What a texture is, read from words in its lower-cased path, and the texture library settings
// that follow from the type, the channel count, the image's alpha and the destination.
//
// The converter has no options and no per-file metadata: a path holding "normal." or "normal-"
// is a normal map, one below "fonts" is a font page, and so on. SetDefaultSettings is a template
// over the three option objects so the same code drives the library's objects and a recording
// stand-in in tests.

#include <cstdint>
#include <string_view>
#include <vector>

#include "texture/LayerType.h"
#include "texture/NvttAdapter.h"
#include "vlib/vstring.h"

/// The word lists, comma-separated, as the processor splits them.
inline constexpr const char* kNormalPatternText = "bump.,normal.,bump-,normal-";
inline constexpr const char* kSpecularPatternText = "spec.,specular.,spec-,specular-";
inline constexpr const char* kOcclusionPatternText =
    "occl.,occlusion.,radiosity.,illum.,occl-,occlusion-,radiosity-,illum-";
inline constexpr const char* kHighQualityPatternText = "diffhq.,diffhq-,glowhq.,glowhq-";
inline constexpr const char* kMetalPatternText = "metal.,metal-";
inline constexpr const char* kSmoothPatternText = "smooth.,smooth-";
inline constexpr const char* kGuiPatternText = "gui,icon,anark";
inline constexpr const char* kRenderTargetPatternText = "rendertarget";
inline constexpr const char* kFontPatternText = "fonts";

/// The nine word lists of a texture processor.
struct TexturePatterns {
    /// Splits every list from its text.
    TexturePatterns();

    std::vector<VLib::String> NormalPatterns;
    std::vector<VLib::String> SpecularPatterns;
    std::vector<VLib::String> OcclusionPatterns;
    std::vector<VLib::String> HighQualityPatterns;
    std::vector<VLib::String> MetalPatterns;
    std::vector<VLib::String> SmoothPatterns;
    std::vector<VLib::String> GuiPatterns;
    std::vector<VLib::String> RenderTargetPatterns;
    std::vector<VLib::String> FontPatterns;
};

/// The type of a texture from its lower-cased full path: the first list (normal, specular,
/// occlusion, high quality, metal, smooth, fonts, interface, render target) with a word anywhere
/// in the path, folders included; Default when none has.
LayerType ClassifyTexture(const TexturePatterns& patterns, std::string_view lowerPath);

/// One source image on its way through a conversion.
struct SourceImage {
    NvttAdapter::Image Image;
    /// Channels the file declares (1 to 4).
    uint32_t ChannelCount = 0;
    ::LayerType LayerType = ::LayerType::Unset;
};

/// Destination index whose interface textures are block-compressed like ordinary ones.
inline constexpr int32_t kSecondDestination = 1;
/// Largest extent of a converted image.
inline constexpr int kMaxTextureExtent = 4096;

/// Sets every library option for one image on option objects that were reset just before.
/// False when the image cannot be handed over (a channel count outside 1 to 4, no pixels).
template <class Input, class Compression, class Output>
bool SetDefaultSettings(const SourceImage& image, Input& input, Compression& compression, Output& output,
                        int32_t destinationIndex) {
    const LayerType type = image.LayerType;
    const uint32_t channels = image.ChannelCount;
    if (channels < 1 || channels > 4) return false;
    const bool argb = image.Image.format() == NvttAdapter::Image::Format_ARGB;
    const int width = int(image.Image.width());
    const int height = int(image.Image.height());

    // Colour handling: normal and occlusion maps hold data, not colours, and stay linear.
    const bool linear = type == LayerType::Normal || type == LayerType::Occlusion;
    input.setNormalMap(type == LayerType::Normal);
    input.setConvertToNormalMap(false);
    input.setGamma(linear ? 1.0f : 2.2f, linear ? 1.0f : 2.2f);
    input.setNormalizeMipmaps(type == LayerType::Normal);
    if (type == LayerType::Normal) input.setAlphaMode(nvtt::AlphaMode_None);

    // 32-bit output with the image's alpha, or with no alpha bits at all for an RGB image.
    auto uncompressed = [&] {
        compression.setFormat(nvtt::Format_RGBA);
        if (!argb) {
            compression.setPixelFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
            input.setAlphaMode(nvtt::AlphaMode_None);
        }
    };

    bool mipmaps = true;
    if (type == LayerType::Normal) {
        compression.setFormat(nvtt::Format_BC5);
        compression.setTargetDecoder(NvttAdapter::Decoder_D3D10);
        output.setContainer(NvttAdapter::Container_DDS10);
    } else if (type == LayerType::Metal || type == LayerType::Smooth) {
        compression.setFormat(nvtt::Format_BC4);
    } else if (type == LayerType::RenderTarget || (type == LayerType::Gui && destinationIndex != kSecondDestination)) {
        // Shown pixel for pixel: no block artefacts, no mipmaps, no change of size.
        uncompressed();
        input.setRoundMode(nvtt::RoundMode_None);
        mipmaps = false;
    } else if (type == LayerType::HighQuality && channels > 2) {
        uncompressed();
    } else if (channels == 1) {
        compression.setFormat(nvtt::Format_BC4);
    } else if (channels == 2) {
        compression.setFormat(nvtt::Format_BC5);
    } else {
        compression.setFormat(argb ? nvtt::Format_DXT5 : nvtt::Format_DXT1);
    }

    if (mipmaps) {
        input.setRoundMode(nvtt::RoundMode_ToPreviousPowerOfTwo);
        input.setMipmapFilter(nvtt::MipmapFilter_Kaiser);
        input.setKaiserParameters(3.0f, 4.0f, 1.0f);
    }

    input.setMipmapGeneration(mipmaps, -1);
    compression.setQuality(nvtt::Quality_Production);
    input.setWrapMode(nvtt::WrapMode_Clamp);
    // Set before the pixels: an image beyond the extent is scaled down as it is handed over.
    input.setMaxExtents(kMaxTextureExtent);
    input.setTextureLayout(nvtt::TextureType_2D, width, height, 1);
    return input.setMipmapData(image.Image.pixels(), width, height, 1, 0, 0);
}
