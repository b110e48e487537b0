/*
 * Decodes BC4 and BC5 block data into one byte per texel so tests can compare pixels.
 * DecodeBC4Block expands one 8-byte block; the level functions walk the blocks in row order, 8
 * bytes each for BC4 and 16 for BC5 (the red block, then the green one), and keep only the texels
 * that fall inside the level.
 */
#include "common/BlockDecode.h"

namespace testutil {

void DecodeBC4Block(const uint8_t* block, uint8_t values[16]) {
    const int e0 = block[0], e1 = block[1];
    int palette[8] = {e0, e1};
    // A larger first end selects six interpolated values; for example, ends 200 and 100 give
    // palette[2] = (6 * 200 + 100) / 7 = 185.
    if (e0 > e1) {
        // Six steps between the ends.
        for (int i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * e0 + i * e1) / 7;
    } else {
        // Four steps, then the two extremes.
        for (int i = 1; i < 5; ++i) palette[i + 1] = ((5 - i) * e0 + i * e1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    uint64_t indices = 0;
    // The six index bytes form one 48-bit little-endian number with a 3-bit palette index per
    // texel, and texel t sits at bits 3t to 3t+2.
    for (int k = 0; k < 6; ++k) indices |= uint64_t(block[2 + k]) << (8 * k);
    for (int t = 0; t < 16; ++t) values[t] = uint8_t(palette[(indices >> (3 * t)) & 7]);
}

std::vector<uint8_t> DecodeBC4Level(const uint8_t* blocks, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(size_t(width) * height);
    // Rounded up so partial blocks are read: width 5 needs 2 blocks per row, and blocks must hold
    // that many blocks for each row of blocks.
    const uint32_t blocksWide = (width + 3) / 4;
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
        for (uint32_t bx = 0; bx < blocksWide; ++bx) {
            uint8_t values[16];
            DecodeBC4Block(blocks + (size_t(by) * blocksWide + bx) * 8, values);
            for (uint32_t t = 0; t < 16; ++t) {
                const uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
                if (x < width && y < height) out[size_t(y) * width + x] = values[t];
            }
        }
    }
    return out;
}

void DecodeBC5Level(const uint8_t* blocks, uint32_t width, uint32_t height, std::vector<uint8_t>& red,
                    std::vector<uint8_t>& green) {
    red.assign(size_t(width) * height, 0);
    green.assign(size_t(width) * height, 0);
    const uint32_t blocksWide = (width + 3) / 4;
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
        for (uint32_t bx = 0; bx < blocksWide; ++bx) {
            const uint8_t* block = blocks + (size_t(by) * blocksWide + bx) * 16;
            uint8_t r[16], g[16];
            DecodeBC4Block(block, r);
            DecodeBC4Block(block + 8, g);
            for (uint32_t t = 0; t < 16; ++t) {
                const uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
                if (x < width && y < height) {
                    red[size_t(y) * width + x] = r[t];
                    green[size_t(y) * width + x] = g[t];
                }
            }
        }
    }
}

}  // namespace testutil
