#pragma once
// Texel formats of DDS images, numbered as the texture array messages print them.

#include <cstddef>
#include <cstdint>

namespace dds {

enum class Format : int32_t {
    Undefined = 0,
    BGR8_UNORM_PACK8 = 30,  ///< 24-bit B, G, R
    RGBA8_UNORM_PACK8 = 37,  ///< 32-bit R, G, B, A in byte order
    BGRA8_UNORM_PACK8 = 44,  ///< 32-bit B, G, R, A in byte order
    RGB_DXT1_UNORM = 131,  ///< BC1 without alpha (only from a DX10 header that says so)
    RGBA_DXT1_UNORM = 133,  ///< BC1 ("DXT1")
    RGBA_DXT3_UNORM = 135,  ///< BC2 ("DXT3")
    RGBA_DXT5_UNORM = 137,  ///< BC3 ("DXT5")
    R_ATI1N_UNORM = 139,  ///< BC4 ("ATI1")
    RG_ATI2N_UNORM = 141,  ///< BC5 ("ATI2", DX10 format 83)
    BGR8_UNORM_PACK32 = 207,  ///< 32-bit B, G, R and an unused byte
};

/// Where a colour channel of a texture reads from.
enum Swizzle : int32_t { SwizzleRed = 0, SwizzleGreen, SwizzleBlue, SwizzleAlpha, SwizzleZero, SwizzleOne };

struct Swizzles {
    int32_t r = SwizzleRed, g = SwizzleGreen, b = SwizzleBlue, a = SwizzleAlpha;
    bool operator==(const Swizzles&) const = default;
};

/// True for the 4x4 block-compressed formats.
bool IsCompressed(Format format);
/// Bytes of one 4x4 block (compressed) or one texel (uncompressed); 0 for Undefined.
uint32_t BlockBytes(Format format);
/// Bytes of one image of the given extent, or 0 for Undefined. Sizes that do not fit 64 bits
/// cannot occur for extents below 2^24.
uint64_t ImageBytes(Format format, uint32_t width, uint32_t height, uint32_t depth = 1);

}  // namespace dds
