/*
 * Builds textures whose layers share one zero-filled byte vector, each layer holding its mip
 * levels from the largest down, and converts them from and to DDS files in memory. The constructor
 * checks the description and returns before setting any member when a value is bad. The accessors
 * derive extents, level sizes and offsets from the stored fields. LoadFromMemory reads the header,
 * maps a DX10 or legacy pixel format, checks extents, level count and data length, then copies the
 * payload into a new Texture. SaveToMemory always writes the DX10 header form.
 */
#include "dds/Texture.h"

#include <algorithm>
#include <cstring>

#include "dds/DdsHeader.h"

namespace dds {
namespace {

// Larger extents are no texture this program makes; refusing them keeps every size in range.
constexpr uint32_t kMaxExtent = 1u << 16;
constexpr uint32_t kMaxLayers = 2048;

// The extent at a mip level, never below 1: 5 at level 2 is 1, and at level 3 (5 >> 3 = 0) it is
// still 1.
uint32_t Half(uint32_t v, uint32_t level) { return std::max<uint32_t>(1, v >> level); }

// Counts the levels of a full chain by halving the largest extent down to 1: 256x64x1 gives 9
// levels.
uint32_t FullChain(uint32_t w, uint32_t h, uint32_t d) {
    uint32_t m = std::max({w, h, d});
    uint32_t n = 1;
    while (m > 1) {
        m >>= 1;
        ++n;
    }
    return n;
}

// Stores the text only when error is given and always returns false, so callers can return its
// result directly.
bool Fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

Format FormatFromDxgi(uint32_t dxgi) {
    switch (dxgi) {
        case kDxgiBC1Unorm:
            return Format::RGBA_DXT1_UNORM;
        case kDxgiBC2Unorm:
            return Format::RGBA_DXT3_UNORM;
        case kDxgiBC3Unorm:
            return Format::RGBA_DXT5_UNORM;
        case kDxgiBC4Unorm:
            return Format::R_ATI1N_UNORM;
        case kDxgiBC5Unorm:
            return Format::RG_ATI2N_UNORM;
        case kDxgiB8G8R8A8Unorm:
            return Format::BGRA8_UNORM_PACK8;
        case kDxgiB8G8R8X8Unorm:
            return Format::BGR8_UNORM_PACK32;
        case kDxgiR8G8B8A8Unorm:
            return Format::RGBA8_UNORM_PACK8;
        default:
            return Format::Undefined;
    }
}

uint32_t DxgiFromFormat(Format format) {
    switch (format) {
        // Both DXT1 variants map to BC1, and FormatFromDxgi maps BC1 back to RGBA_DXT1_UNORM, so a
        // saved RGB_DXT1_UNORM texture loads as RGBA_DXT1_UNORM.
        case Format::RGB_DXT1_UNORM:
        case Format::RGBA_DXT1_UNORM:
            return kDxgiBC1Unorm;
        case Format::RGBA_DXT3_UNORM:
            return kDxgiBC2Unorm;
        case Format::RGBA_DXT5_UNORM:
            return kDxgiBC3Unorm;
        case Format::R_ATI1N_UNORM:
            return kDxgiBC4Unorm;
        case Format::RG_ATI2N_UNORM:
            return kDxgiBC5Unorm;
        case Format::BGRA8_UNORM_PACK8:
            return kDxgiB8G8R8A8Unorm;
        case Format::BGR8_UNORM_PACK32:
            return kDxgiB8G8R8X8Unorm;
        case Format::RGBA8_UNORM_PACK8:
            return kDxgiR8G8B8A8Unorm;
        default:
            return 0;
    }
}

Format FormatFromPixelFormat(const PixelFormat& pf) {
    // A FourCC code takes precedence over the RGB masks.
    if (pf.flags & kPfFourCC) {
        switch (pf.fourCC) {
            case kFourCCDXT1:
                return Format::RGBA_DXT1_UNORM;
            case kFourCCDXT3:
                return Format::RGBA_DXT3_UNORM;
            case kFourCCDXT5:
                return Format::RGBA_DXT5_UNORM;
            case kFourCCATI1:
            case kFourCCBC4U:
                return Format::R_ATI1N_UNORM;
            case kFourCCATI2:
            case kFourCCBC5U:
                return Format::RG_ATI2N_UNORM;
            default:
                return Format::Undefined;
        }
    }
    if (!(pf.flags & kPfRGB)) return Format::Undefined;
    // The alpha mask counts only when the alpha-pixels flag is set.
    const uint32_t alpha = (pf.flags & kPfAlphaPixels) ? pf.aMask : 0;
    if (pf.rgbBitCount == 32 && pf.rMask == 0xFF0000 && pf.gMask == 0xFF00 && pf.bMask == 0xFF) {
        // An alpha mask of exactly the top byte picks BGRA; any other value, including no alpha
        // flag, picks the padded 32-bit BGR.
        return alpha == 0xFF000000u ? Format::BGRA8_UNORM_PACK8 : Format::BGR8_UNORM_PACK32;
    }
    // Red in the low byte is accepted only together with a full alpha mask.
    if (pf.rgbBitCount == 32 && pf.rMask == 0xFF && pf.gMask == 0xFF00 && pf.bMask == 0xFF0000 &&
        alpha == 0xFF000000u) {
        return Format::RGBA8_UNORM_PACK8;
    }
    if (pf.rgbBitCount == 24 && pf.rMask == 0xFF0000 && pf.gMask == 0xFF00 && pf.bMask == 0xFF) {
        return Format::BGR8_UNORM_PACK8;
    }
    return Format::Undefined;
}

}  // namespace

Texture::Texture(Format format, uint32_t width, uint32_t height, uint32_t layers, uint32_t levels, Swizzles swizzles,
                 uint32_t depth) {
    // BlockBytes returning 0 catches any format that has no size.
    if (format == Format::Undefined || BlockBytes(format) == 0 || width == 0 || height == 0 || depth == 0 ||
        layers == 0 || levels == 0 || width > kMaxExtent || height > kMaxExtent || depth > kMaxExtent ||
        layers > kMaxLayers || levels > FullChain(width, height, depth)) {
        return;
    }
    size_t layerSize = 0;
    // One layer's size is the sum of its levels: DXT5 at 8x8 with 4 levels is 64 + 16 + 16 + 16 =
    // 112 bytes, because 2x2 and 1x1 still take one 16-byte block each.
    for (uint32_t l = 0; l < levels; ++l) {
        layerSize += ImageBytes(format, Half(width, l), Half(height, l), Half(depth, l));
    }
    m_format = format;
    m_swizzles = swizzles;
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_layers = layers;
    m_levels = levels;
    m_layerSize = layerSize;
    // Layers are contiguous, layer i starting at i * m_layerSize.
    m_bytes.assign(layerSize * layers, 0);
}

uint32_t Texture::width(uint32_t level) const { return empty() ? 0 : Half(m_width, level); }
uint32_t Texture::height(uint32_t level) const { return empty() ? 0 : Half(m_height, level); }
uint32_t Texture::depth(uint32_t level) const { return empty() ? 0 : Half(m_depth, level); }

size_t Texture::levelSize(uint32_t level) const {
    // An empty texture, or a level past the chain, gives 0.
    if (empty() || level >= m_levels) return 0;
    return ImageBytes(m_format, width(level), height(level), depth(level));
}

size_t Texture::offset(uint32_t layer, uint32_t level) const {
    // Does no range checks itself; both data() overloads check first. With the 112-byte layer
    // above, layer 2 level 1 starts at 224 + 64 = 288.
    size_t at = m_layerSize * layer;
    for (uint32_t l = 0; l < level; ++l) at += levelSize(l);
    return at;
}

uint8_t* Texture::data(uint32_t layer, uint32_t level) {
    if (empty() || layer >= m_layers || level >= m_levels) return nullptr;
    return m_bytes.data() + offset(layer, level);
}

const uint8_t* Texture::data(uint32_t layer, uint32_t level) const {
    if (empty() || layer >= m_layers || level >= m_levels) return nullptr;
    return m_bytes.data() + offset(layer, level);
}

bool LoadFromMemory(const uint8_t* data, size_t size, Texture& texture, std::string* error) {
    // Reset first, so every failure leaves the caller's texture in its default state.
    texture = Texture();
    Header header;
    HeaderDX10 dx10{};
    bool hasDX10 = false;
    if (!ReadHeader(data, size, header, dx10, hasDX10)) {
        return Fail(error, "not a DDS file or header truncated");
    }
    if (header.caps2 & kCaps2Cubemap) return Fail(error, "cube maps are not supported");
    Format format;
    uint32_t layers = 1;
    if (hasDX10) {
        if (dx10.miscFlag & 0x4) return Fail(error, "cube maps are not supported");
        format = FormatFromDxgi(dx10.dxgiFormat);
        layers = dx10.arraySize;
        if (layers == 0 || layers > kMaxLayers) return Fail(error, "bad layer count");
    } else {
        format = FormatFromPixelFormat(header.pixelFormat);
    }
    if (format == Format::Undefined) return Fail(error, "unsupported pixel format");
    const uint32_t width = header.width, height = header.height;
    const uint32_t depth =
        ((header.flags & kFlagDepth) || (header.caps2 & kCaps2Volume)) ? std::max(1u, header.depth) : 1;
    if (width == 0 || height == 0 || width > kMaxExtent || height > kMaxExtent || depth > kMaxExtent) {
        return Fail(error, "bad extent");
    }
    // A mip count of 0 and one of 1 both mean a single level.
    uint32_t levels = header.mipMapCount > 1 ? header.mipMapCount : 1;
    if (levels > FullChain(width, height, depth)) return Fail(error, "bad level count");

    const size_t headerBytes = hasDX10 ? kDX10HeaderBytes : kPlainHeaderBytes;
    uint64_t need = 0;
    for (uint32_t l = 0; l < levels; ++l) {
        need += ImageBytes(format, Half(width, l), Half(height, l), Half(depth, l));
    }
    need *= layers;
    // ReadHeader succeeding guarantees size >= headerBytes, so the subtraction cannot wrap; bytes
    // past need are ignored.
    if (need > size - headerBytes) return Fail(error, "image data truncated");

    // The constructor repeats its own checks; an empty result is reported and never copied into.
    Texture loaded(format, width, height, layers, levels, Swizzles{}, depth);
    if (loaded.empty()) return Fail(error, "bad texture description");
    // data(0, 0) is the start of the single buffer, so one copy fills every layer and level in
    // file order.
    std::memcpy(loaded.data(0, 0), data + headerBytes, size_t(need));
    texture = std::move(loaded);
    return true;
}

bool SaveToMemory(const Texture& texture, std::vector<uint8_t>& out) {
    out.clear();
    // Textures deeper than one are not written.
    if (texture.empty() || texture.depth() != 1) return false;
    const uint32_t dxgi = DxgiFromFormat(texture.format());
    // Formats without a DXGI code, such as BGR8_UNORM_PACK8, cannot be saved.
    if (dxgi == 0) return false;

    Header header{};
    header.size = sizeof(Header);
    header.flags = kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat;
    header.width = texture.width();
    header.height = texture.height();
    header.mipMapCount = texture.levels();
    header.caps = kCapsTexture;
    // mipMapCount is written in every case; only a real chain gets the flag and caps bits.
    if (texture.levels() > 1) {
        header.flags |= kFlagMipMapCount;
        header.caps |= kCapsComplex | kCapsMipMap;
    }
    if (IsCompressed(texture.format())) {
        header.flags |= kFlagLinearSize;
        // Compressed formats store level 0's size for one layer; others store bytes per row, so a
        // 100-wide BGRA texture gives 400.
        header.pitchOrLinearSize = uint32_t(texture.levelSize(0));
    } else {
        header.flags |= kFlagPitch;
        header.pitchOrLinearSize = texture.width() * BlockBytes(texture.format());
    }
    header.pixelFormat.size = sizeof(PixelFormat);
    header.pixelFormat.flags = kPfFourCC;
    header.pixelFormat.fourCC = kFourCCDX10;

    HeaderDX10 dx10{};
    dx10.dxgiFormat = dxgi;
    dx10.resourceDimension = kDimensionTexture2D;
    dx10.arraySize = texture.layers();

    // Header and payload go into one buffer, the payload in the texture's stored layer-then-level
    // order.
    out.resize(kDX10HeaderBytes + texture.bytes().size());
    WriteHeader(out.data(), header, &dx10);
    std::memcpy(out.data() + kDX10HeaderBytes, texture.bytes().data(), texture.bytes().size());
    return true;
}

}  // namespace dds
