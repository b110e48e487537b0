#pragma once
// The DDS file header: the 4-byte magic, the 124-byte header and, when the pixel format's code is
// "DX10", the 20-byte extension. All fields are little-endian 32-bit words on disk.

#include <cstddef>
#include <cstdint>

namespace dds {

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

inline constexpr uint32_t kMagic = MakeFourCC('D', 'D', 'S', ' ');
inline constexpr uint32_t kFourCCDX10 = MakeFourCC('D', 'X', '1', '0');
inline constexpr uint32_t kFourCCDXT1 = MakeFourCC('D', 'X', 'T', '1');
inline constexpr uint32_t kFourCCDXT3 = MakeFourCC('D', 'X', 'T', '3');
inline constexpr uint32_t kFourCCDXT5 = MakeFourCC('D', 'X', 'T', '5');
inline constexpr uint32_t kFourCCATI1 = MakeFourCC('A', 'T', 'I', '1');
inline constexpr uint32_t kFourCCATI2 = MakeFourCC('A', 'T', 'I', '2');
inline constexpr uint32_t kFourCCBC4U = MakeFourCC('B', 'C', '4', 'U');
inline constexpr uint32_t kFourCCBC5U = MakeFourCC('B', 'C', '5', 'U');

// Header flags.
inline constexpr uint32_t kFlagCaps = 0x1;
inline constexpr uint32_t kFlagHeight = 0x2;
inline constexpr uint32_t kFlagWidth = 0x4;
inline constexpr uint32_t kFlagPitch = 0x8;
inline constexpr uint32_t kFlagPixelFormat = 0x1000;
inline constexpr uint32_t kFlagMipMapCount = 0x20000;
inline constexpr uint32_t kFlagLinearSize = 0x80000;
inline constexpr uint32_t kFlagDepth = 0x800000;

// Pixel format flags.
inline constexpr uint32_t kPfAlphaPixels = 0x1;
inline constexpr uint32_t kPfAlpha = 0x2;
inline constexpr uint32_t kPfFourCC = 0x4;
inline constexpr uint32_t kPfRGB = 0x40;
inline constexpr uint32_t kPfLuminance = 0x20000;
inline constexpr uint32_t kPfNormal = 0x80000000u;

// Caps words.
inline constexpr uint32_t kCapsComplex = 0x8;
inline constexpr uint32_t kCapsTexture = 0x1000;
inline constexpr uint32_t kCapsMipMap = 0x400000;
inline constexpr uint32_t kCaps2Cubemap = 0x200;
inline constexpr uint32_t kCaps2Volume = 0x200000;

// Extension values.
inline constexpr uint32_t kDimensionTexture2D = 3;
inline constexpr uint32_t kDxgiR8G8B8A8Unorm = 28;
inline constexpr uint32_t kDxgiBC1Unorm = 71;
inline constexpr uint32_t kDxgiBC2Unorm = 74;
inline constexpr uint32_t kDxgiBC3Unorm = 77;
inline constexpr uint32_t kDxgiBC4Unorm = 80;
inline constexpr uint32_t kDxgiBC5Unorm = 83;
inline constexpr uint32_t kDxgiB8G8R8A8Unorm = 87;
inline constexpr uint32_t kDxgiB8G8R8X8Unorm = 88;

struct PixelFormat {
    uint32_t size;  ///< 32
    uint32_t flags;
    uint32_t fourCC;
    uint32_t rgbBitCount;
    uint32_t rMask;
    uint32_t gMask;
    uint32_t bMask;
    uint32_t aMask;
};
static_assert(sizeof(PixelFormat) == 32);

struct Header {
    uint32_t size;  ///< 124
    uint32_t flags;
    uint32_t height;
    uint32_t width;
    uint32_t pitchOrLinearSize;
    uint32_t depth;
    uint32_t mipMapCount;
    uint32_t reserved1[11];
    PixelFormat pixelFormat;
    uint32_t caps;
    uint32_t caps2;
    uint32_t caps3;
    uint32_t caps4;
    uint32_t reserved2;
};
static_assert(sizeof(Header) == 124);

struct HeaderDX10 {
    uint32_t dxgiFormat;
    uint32_t resourceDimension;
    uint32_t miscFlag;
    uint32_t arraySize;
    uint32_t miscFlags2;
};
static_assert(sizeof(HeaderDX10) == 20);

/// Bytes before the image data: magic and header (128), plus the extension (148).
inline constexpr size_t kPlainHeaderBytes = 4 + sizeof(Header);
inline constexpr size_t kDX10HeaderBytes = kPlainHeaderBytes + sizeof(HeaderDX10);
static_assert(kPlainHeaderBytes == 128 && kDX10HeaderBytes == 148);

/// Reads the header (and the extension when the pixel format says "DX10") from the start of a
/// buffer. False when the buffer is too short, the magic is wrong or a size field is not 124/32.
bool ReadHeader(const uint8_t* data, size_t size, Header& header, HeaderDX10& dx10, bool& hasDX10);
/// Writes magic, header and (when hasDX10) the extension; returns the number of bytes written
/// (128 or 148). out must hold kDX10HeaderBytes.
size_t WriteHeader(uint8_t* out, const Header& header, const HeaderDX10* dx10);

/// Width and height from a DDS file in memory. Returns 0 on success, 1 when the bytes are not a
/// recognisable DDS header (width and height are then 0).
int ProbeSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height);

}  // namespace dds
