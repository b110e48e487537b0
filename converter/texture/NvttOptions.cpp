/*
 * Holds the option values of the 2.1 interface until Compressor::process reads them. Each reset
 * sets the defaults, and the setters store values as given. InputOptions keeps a single BGRA copy
 * of level 0, scaled down at once when it exceeds the maximum extent. libraryInput builds a fresh
 * library input object from these values, and applyTo fills a library compression object, so the
 * library objects last for one process call only. The call order matters: setTextureLayout first,
 * then the options the scaling reads, then setMipmapData.
 */
#include "texture/NvttAdapter.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "texture/ImageScale.h"

namespace NvttAdapter {

void InputOptions::reset() {
    m_width = m_height = 0;
    m_pixelWidth = m_pixelHeight = 0;
    // Swapping with an empty vector releases the memory, which clear alone would keep.
    std::vector<uint8_t>().swap(m_pixels);
    m_alphaMode = nvtt::AlphaMode_Transparency;
    m_inputGamma = m_outputGamma = 2.2f;
    m_wrapMode = nvtt::WrapMode_Mirror;
    m_mipmapFilter = nvtt::MipmapFilter_Box;
    m_mipmaps = true;
    m_maxLevel = -1;
    m_kaiserWidth = 3.0f;
    m_kaiserAlpha = 4.0f;
    m_kaiserStretch = 1.0f;
    m_normalMap = m_convertToNormalMap = false;
    m_normalizeMipmaps = true;
    m_maxExtents = 0;
    m_roundMode = nvtt::RoundMode_None;
    m_twoChannelSource = false;
}

// A new layout drops the pixels of the previous one, so setMipmapData must follow it. The type and
// depth are ignored, since only 2D textures are held.
void InputOptions::setTextureLayout(nvtt::TextureType, int width, int height, int) {
    m_width = width;
    m_height = height;
    m_pixelWidth = m_pixelHeight = 0;
    std::vector<uint8_t>().swap(m_pixels);
}

// The size must match the layout set before. Maximum extent, round mode, normal-map mark, gamma
// and alpha mode must already be set, because the scaling below reads them.
bool InputOptions::setMipmapData(const void* data, int width, int height, int depth, int face, int mipmap) {
    // Only level 0 of the single face is taken: the library makes every other level.
    if (data == nullptr || width != m_width || height != m_height || depth != 1 || face != 0 || mipmap != 0 ||
        width <= 0 || height <= 0) {
        // A rejected call leaves the pixels already held untouched.
        return false;
    }
    // From here on the old pixels are gone: a failed scale leaves none, and process then returns
    // false.
    m_pixelWidth = m_pixelHeight = 0;
    std::vector<uint8_t>().swap(m_pixels);
    // An image beyond the maximum extent is scaled here as the library would scale it, so that the
    // copy kept and the floating-point images are of the small image only.
    std::vector<uint8_t> scaled;
    const uint32_t limit = LongestSideLimit(m_maxExtents, m_roundMode);
    // The longer side decides. With a limit of 1024, a 2048 x 512 image is scaled, while a 1024 x
    // 1024 image is copied as it is.
    if (limit > 0 && uint32_t(std::max(width, height)) > limit) {
        int w = width, h = height;
        TargetExtents(width, height, m_maxExtents, m_roundMode, w, h);
        // Normal maps are scaled with gamma 1, other images in their input gamma. The last
        // argument tells ScaleBGRA whether the alpha mode is transparency.
        const float gamma = m_normalMap ? 1.0f : m_inputGamma;
        scaled = ScaleBGRA(static_cast<const uint8_t*>(data), width, height, w, h, gamma,
                           m_alphaMode == nvtt::AlphaMode_Transparency);
        if (scaled.empty()) return false;
        m_pixels = std::move(scaled);
        width = w;
        height = h;
    } else {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // Each texel takes four bytes, so a 3 x 2 image copies 24 bytes.
        m_pixels.assign(bytes, bytes + size_t(width) * size_t(height) * 4);
    }
    m_pixelWidth = width;
    m_pixelHeight = height;
    return true;
}

void InputOptions::setAlphaMode(nvtt::AlphaMode mode) { m_alphaMode = mode; }
void InputOptions::setGamma(float inputGamma, float outputGamma) {
    m_inputGamma = inputGamma;
    m_outputGamma = outputGamma;
}
void InputOptions::setWrapMode(nvtt::WrapMode mode) { m_wrapMode = mode; }
void InputOptions::setMipmapFilter(nvtt::MipmapFilter filter) { m_mipmapFilter = filter; }
void InputOptions::setMipmapGeneration(bool enabled, int maxLevel) {
    m_mipmaps = enabled;
    m_maxLevel = maxLevel;
}
void InputOptions::setKaiserParameters(float width, float alpha, float stretch) {
    m_kaiserWidth = width;
    m_kaiserAlpha = alpha;
    m_kaiserStretch = stretch;
}
void InputOptions::setNormalMap(bool b) { m_normalMap = b; }
void InputOptions::setConvertToNormalMap(bool convert) { m_convertToNormalMap = convert; }
void InputOptions::setNormalizeMipmaps(bool b) { m_normalizeMipmaps = b; }
void InputOptions::setMaxExtents(int extent) { m_maxExtents = extent; }
void InputOptions::setRoundMode(nvtt::RoundMode mode) { m_roundMode = mode; }

std::unique_ptr<nvtt::InputOptions> InputOptions::libraryInput() const {
    auto made = std::make_unique<nvtt::InputOptions>();
    nvtt::InputOptions& lib = *made;
    lib.setTextureLayout(nvtt::TextureType_2D, m_pixelWidth, m_pixelHeight, 1);
    // Returns null when the library rejects the pixels, as it does when none are held; process
    // then returns false.
    if (!lib.setMipmapData(m_pixels.data(), m_pixelWidth, m_pixelHeight, 1, 0, 0)) return nullptr;
    lib.setAlphaMode(m_alphaMode);
    lib.setGamma(m_inputGamma, m_outputGamma);
    lib.setWrapMode(m_wrapMode);
    lib.setMipmapFilter(m_mipmapFilter);
    lib.setMipmapGeneration(m_mipmaps, m_maxLevel);
    lib.setKaiserParameters(m_kaiserWidth, m_kaiserAlpha, m_kaiserStretch);
    lib.setNormalMap(m_normalMap);
    lib.setConvertToNormalMap(m_convertToNormalMap);
    lib.setNormalizeMipmaps(m_normalizeMipmaps);
    lib.setMaxExtents(m_maxExtents);
    lib.setRoundMode(m_roundMode);
    return made;
}

void CompressionOptions::reset() {
    m_format = nvtt::Format_DXT1;
    m_quality = nvtt::Quality_Normal;
    // The default masks are the library's own 32-bit layout, which process treats as plain pixels.
    m_bitCount = 32;
    m_rMask = 0xFF0000;
    m_gMask = 0xFF00;
    m_bMask = 0xFF;
    m_aMask = 0xFF000000;
    m_decoder = Decoder_D3D10;
}

void CompressionOptions::setPixelFormat(unsigned bitCount, unsigned rMask, unsigned gMask, unsigned bMask,
                                        unsigned aMask) {
    m_bitCount = bitCount;
    m_rMask = rMask;
    m_gMask = gMask;
    m_bMask = bMask;
    m_aMask = aMask;
}

// Resetting first drops any setting left from earlier use of the library object; the masks matter
// only for uncompressed output.
void CompressionOptions::applyTo(nvtt::CompressionOptions& lib, nvtt::Format format) const {
    lib.reset();
    lib.setFormat(format);
    lib.setQuality(m_quality);
    if (format == nvtt::Format_RGBA) lib.setPixelFormat(m_bitCount, m_rMask, m_gMask, m_bMask, m_aMask);
}

void OutputOptions::reset() {
    // Without an output handler, process returns false at once.
    m_output = nullptr;
    m_error = nullptr;
    m_container = Container_DDS;
}

}  // namespace NvttAdapter
