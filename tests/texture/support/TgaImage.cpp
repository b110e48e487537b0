/*
 * Writes the 18-byte TGA header and then the raw pixels, one byte per channel, taken from a linear
 * pattern in x, y, channel and seed that wraps modulo 256.
 */
#include "texture/support/TgaImage.h"

namespace texturetest {

std::string Tga(int width, int height, int bpp, int seed) {
    std::string t(18, '\0');
    // Type 3 is uncompressed grey and type 2 is uncompressed true-colour; width and height are
    // little-endian 16-bit values, and byte 17 gives 8 alpha bits only at 32 bpp.
    t[2] = bpp == 8 ? 3 : 2;
    t[12] = char(width & 0xFF), t[13] = char(width >> 8);
    t[14] = char(height & 0xFF), t[15] = char(height >> 8);
    t[16] = char(bpp);
    t[17] = bpp == 32 ? 8 : 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < bpp / 8; ++c) t.push_back(char(x * 5 + y * 3 + c * 40 + seed * 17));
        }
    }
    return t;
}

}  // namespace texturetest
