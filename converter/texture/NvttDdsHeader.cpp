/*
 * Fills in the DDS header that goes in front of the levels, in three ways. First it sets the
 * fields every file shares. For Container_DDS10 with a format that has a DXGI code, it then fills
 * the DX10 extension and returns. Otherwise it writes a plain pixel format: bit masks and a row
 * pitch for uncompressed output, or a FourCC and the size of level 0 for block formats. The caller
 * writes the header, and writes dx10 right after it only when hasDX10 is set.
 */
#include "texture/NvttDdsHeader.h"

namespace NvttAdapter {
namespace {

// Reserved header words of the library's 2.1 writer.
constexpr uint32_t kFourCCUVER = dds::MakeFourCC('U', 'V', 'E', 'R');
constexpr uint32_t kFourCCNVTT = dds::MakeFourCC('N', 'V', 'T', 'T');
// Major, minor and patch each take one byte, so 2, 1 and 0 give 0x020100.
constexpr uint32_t kWriterVersion = (2 << 16) | (1 << 8) | 0;

}  // namespace

dds::Header MakeHeader(nvtt::Format format, Container container, bool normalMap, int width, int height, uint32_t levels,
                       uint64_t level0Bytes, unsigned bitCount, unsigned masks[4], dds::HeaderDX10& dx10,
                       bool& hasDX10) {
    dds::Header h{};
    h.size = sizeof(dds::Header);
    h.flags = dds::kFlagCaps | dds::kFlagPixelFormat | dds::kFlagWidth | dds::kFlagHeight;
    h.width = uint32_t(width);
    h.height = uint32_t(height);
    h.caps = dds::kCapsTexture;
    // A single level keeps the flags of a simple texture; the count is still written just below.
    if (levels > 1) {
        h.flags |= dds::kFlagMipMapCount;
        h.caps |= dds::kCapsComplex | dds::kCapsMipMap;
    }
    h.mipMapCount = levels;
    h.reserved1[7] = kFourCCUVER;
    h.reserved1[8] = 0;
    h.reserved1[9] = kFourCCNVTT;
    h.reserved1[10] = kWriterVersion;
    h.pixelFormat.size = sizeof(dds::PixelFormat);
    // Both outputs are reset on every call, so values a caller left in them never reach a
    // plain-header result.
    hasDX10 = false;
    dx10 = dds::HeaderDX10{};

    if (container == Container_DDS10) {
        uint32_t dxgi = 0;
        switch (format) {
            case nvtt::Format_DXT1:
            case nvtt::Format_DXT1a:
                dxgi = dds::kDxgiBC1Unorm;
                break;
            case nvtt::Format_DXT3:
                dxgi = dds::kDxgiBC2Unorm;
                break;
            case nvtt::Format_DXT5:
            case nvtt::Format_DXT5n:
                dxgi = dds::kDxgiBC3Unorm;
                break;
            case nvtt::Format_BC4:
                dxgi = dds::kDxgiBC4Unorm;
                break;
            case nvtt::Format_BC5:
                dxgi = dds::kDxgiBC5Unorm;
                break;
            default:
                // This is the library's own 32-bit BGRA layout: an alpha mask of 0 selects the X8
                // code and any other alpha mask the A8 code. With red in the low byte, the
                // R8G8B8A8 code is used whatever the alpha mask is.
                if (bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
                    dxgi = masks[3] ? dds::kDxgiB8G8R8A8Unorm : dds::kDxgiB8G8R8X8Unorm;
                } else if (bitCount == 32 && masks[0] == 0xFF && masks[1] == 0xFF00 && masks[2] == 0xFF0000) {
                    dxgi = dds::kDxgiR8G8B8A8Unorm;
                }
                break;
        }
        if (dxgi != 0) {
            h.pixelFormat.flags = dds::kPfFourCC;
            h.pixelFormat.fourCC = dds::kFourCCDX10;
            // In the extended header the normal-map flag goes only with block formats, never with
            // uncompressed pixels.
            if (normalMap && format != nvtt::Format_RGBA) h.pixelFormat.flags |= dds::kPfNormal;
            dx10.dxgiFormat = dxgi;
            dx10.resourceDimension = dds::kDimensionTexture2D;
            dx10.arraySize = 1;
            hasDX10 = true;
            return h;
        }
        // No extended format for this pixel layout: the plain header describes it.
    }

    if (format == nvtt::Format_RGBA) {
        h.flags |= dds::kFlagPitch;
        // The pitch is bytes per row, with the bit count rounded up to whole bytes: 24 bits at
        // width 100 gives 100 * 3 = 300.
        h.pitchOrLinearSize = uint32_t(width) * ((bitCount + 7) / 8);
        const bool colour = masks[0] || masks[1] || masks[2];
        if (colour) {
            // Red without green or blue marks luminance; masks with no colour bits but an alpha
            // mask describe an alpha-only image.
            h.pixelFormat.flags = (masks[1] == 0 && masks[2] == 0) ? dds::kPfLuminance : dds::kPfRGB;
            if (masks[3]) h.pixelFormat.flags |= dds::kPfAlphaPixels;
        } else if (masks[3]) {
            h.pixelFormat.flags = dds::kPfAlpha;
        }
        h.pixelFormat.rgbBitCount = bitCount;
        h.pixelFormat.rMask = masks[0];
        h.pixelFormat.gMask = masks[1];
        h.pixelFormat.bMask = masks[2];
        h.pixelFormat.aMask = masks[3];
        return h;
    }

    h.flags |= dds::kFlagLinearSize;
    // Block formats give the byte size of level 0 here instead of a row pitch.
    h.pitchOrLinearSize = uint32_t(level0Bytes);
    h.pixelFormat.flags = dds::kPfFourCC;
    switch (format) {
        case nvtt::Format_DXT1:
        case nvtt::Format_DXT1a:
            h.pixelFormat.fourCC = dds::kFourCCDXT1;
            break;
        case nvtt::Format_DXT3:
            h.pixelFormat.fourCC = dds::kFourCCDXT3;
            break;
        case nvtt::Format_DXT5:
        case nvtt::Format_DXT5n:
            h.pixelFormat.fourCC = dds::kFourCCDXT5;
            break;
        case nvtt::Format_BC4:
            h.pixelFormat.fourCC = dds::kFourCCATI1;
            break;
        case nvtt::Format_BC5:
            h.pixelFormat.fourCC = dds::kFourCCATI2;
            break;
        default:
            break;
    }
    // Of the block formats, only DXT1, DXT5n and BC5 carry the normal-map flag in the plain
    // header.
    if (normalMap && (format == nvtt::Format_DXT1 || format == nvtt::Format_DXT5n || format == nvtt::Format_BC5)) {
        h.pixelFormat.flags |= dds::kPfNormal;
    }
    return h;
}

}  // namespace NvttAdapter
