/*
 * Builds a whole PNG file in memory: each pixel row gets a leading filter byte of zero, the rows
 * are deflated with zlib, and the result is wrapped in IHDR, IDAT and IEND chunks, each with a
 * big-endian length before it and a CRC after it.
 */
#include "texture/support/PngImage.h"

#include <zlib.h>

namespace texturetest {
namespace {

void PutU32(std::string& out, uint32_t v) {
    // Big-endian, most significant byte first, so 300 becomes the bytes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutU32(out, uint32_t(data.size()));
    // The CRC covers the four type letters and the data but not the length, so type and data are
    // joined before the sum is taken.
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    PutU32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

}  // namespace

std::string GreyAlphaPng(int width, int height, int bitDepth, const std::vector<uint16_t>& grey,
                         const std::vector<uint16_t>& alpha) {
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += char(0);  // no filter
        for (int x = 0; x < width; ++x) {
            // Grey comes before alpha for each pixel; at 16 bits 0x1234 is written as 0x12 0x34,
            // and at 8 bits only 0x12 is kept.
            for (uint16_t v : {grey[size_t(y) * width + x], alpha[size_t(y) * width + x]}) {
                if (bitDepth == 16) raw += char(v >> 8);
                raw += char(bitDepth == 16 ? (v & 0xFF) : (v >> 8));
            }
        }
    }
    // compressBound is the largest size deflate can produce, so the buffer is big enough;
    // compress2 lowers packedSize to the real length, and resize keeps only that much.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 9);
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutU32(header, uint32_t(width));
    PutU32(header, uint32_t(height));
    header += char(bitDepth);
    header += char(4);  // grey and alpha
    header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", std::string());
    return png;
}

}  // namespace texturetest
