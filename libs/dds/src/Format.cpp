/*
 * Classifies formats as 4x4 block compressed or not and gives each one's bytes per block or per
 * pixel; ImageBytes combines the two into the byte size of one image.
 */
#include "dds/Format.h"

namespace dds {

bool IsCompressed(Format format) {
    switch (format) {
        case Format::RGB_DXT1_UNORM:
        case Format::RGBA_DXT1_UNORM:
        case Format::RGBA_DXT3_UNORM:
        case Format::RGBA_DXT5_UNORM:
        case Format::R_ATI1N_UNORM:
        case Format::RG_ATI2N_UNORM:
            return true;
        default:
            return false;
    }
}

uint32_t BlockBytes(Format format) {
    switch (format) {
        case Format::RGB_DXT1_UNORM:
        case Format::RGBA_DXT1_UNORM:
        case Format::R_ATI1N_UNORM:
            return 8;
        case Format::RGBA_DXT3_UNORM:
        case Format::RGBA_DXT5_UNORM:
        case Format::RG_ATI2N_UNORM:
            return 16;
        case Format::BGR8_UNORM_PACK8:
            return 3;
        case Format::RGBA8_UNORM_PACK8:
        case Format::BGRA8_UNORM_PACK8:
        case Format::BGR8_UNORM_PACK32:
            return 4;
        case Format::Undefined:
            break;
    }
    // Undefined, and any format not listed, gives 0, which the Texture constructor refuses.
    return 0;
}

uint64_t ImageBytes(Format format, uint32_t width, uint32_t height, uint32_t depth) {
    const uint64_t block = BlockBytes(format);
    if (IsCompressed(format)) {
        // Compressed extents round up to whole blocks: DXT1 at 5x3x1 is (2 * 1) blocks of 8, so 16
        // bytes; plain BGR8 at 5x3 is 5 * 3 * 3 = 45 bytes.
        return uint64_t((width + 3) / 4) * ((height + 3) / 4) * depth * block;
    }
    return uint64_t(width) * height * depth * block;
}

}  // namespace dds
