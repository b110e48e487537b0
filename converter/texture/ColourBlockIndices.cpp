/*
 * Rewrites the 2-bit colour indices of BC1 or BC3 blocks from the source pixels and leaves the two
 * stored 565 endpoints as they are. For each block it rebuilds the palette from those endpoints,
 * takes for each of the 16 texels the entry with the least squared RGB distance, and packs the
 * results into the four index bytes after the endpoints.
 */
#include "texture/ColourBlockIndices.h"

#include <algorithm>
#include <cstddef>

namespace NvttAdapter {
namespace {

// Widens each channel to 8 bits by repeating its top bits in the low ones, so 31 gives 255 and 0
// stays 0; e.g. r = 16 gives 128 | 4 = 132.
void Expand565(uint16_t c, int rgb[3]) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (b << 3) | (b >> 2);
}

}  // namespace

void ReindexColourBlocks(uint8_t* blocks, uint32_t blockBytes, uint32_t colourOffset, const uint8_t* pixels,
                         uint32_t width, uint32_t height, uint32_t firstBlockRow, uint32_t blockRows) {
    // Texel positions of a partial edge block, repeating the texels that exist.
    static const uint32_t kRepeat[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 0}, {0, 1, 2, 3}};
    const uint32_t blocksWide = (width + 3) / 4;
    // Only BC1 blocks can take the three-colour order; with colourOffset 8 the colour half always
    // gets four entries.
    const bool bc1 = colourOffset == 0 && blockBytes == 8;
    for (uint32_t row = 0; row < blockRows; ++row) {
        const uint32_t by = (firstBlockRow + row) * 4;
        // The last block row of an image whose height is not a multiple of 4 is partial; e.g.
        // height 6, block row 1: by = 4, bh = 2.
        const uint32_t bh = std::min<uint32_t>(4, height - by);
        for (uint32_t bx = 0; bx < blocksWide; ++bx) {
            // The row index is relative to firstBlockRow because blocks holds only the rows being
            // reindexed, while the pixel rows use the absolute by.
            uint8_t* block = blocks + (size_t(row) * blocksWide + bx) * blockBytes + colourOffset;
            const uint16_t c0 = uint16_t(block[0] | block[1] << 8);
            const uint16_t c1 = uint16_t(block[2] | block[3] << 8);
            int palette[4][3];
            Expand565(c0, palette[0]);
            Expand565(c1, palette[1]);
            int entries = 4;
            if (bc1 && c0 <= c1) {
                for (int k = 0; k < 3; ++k) palette[2][k] = (palette[0][k] + palette[1][k]) / 2;
                entries = 3;  // the fourth entry is transparent black
            } else {
                for (int k = 0; k < 3; ++k) {
                    palette[2][k] = (2 * palette[0][k] + palette[1][k]) / 3;
                    palette[3][k] = (palette[0][k] + 2 * palette[1][k]) / 3;
                }
            }
            const uint32_t bw = std::min<uint32_t>(4, width - bx * 4);
            uint32_t indices = 0;
            for (uint32_t ty = 0; ty < 4; ++ty) {
                for (uint32_t tx = 0; tx < 4; ++tx) {
                    // kRepeat maps the four columns of a partial block onto those that exist; e.g.
                    // bw = 3 reads columns 0, 1, 2, 0.
                    const uint32_t x = bx * 4 + kRepeat[bw - 1][tx];
                    const uint32_t y = by + kRepeat[bh - 1][ty];
                    const uint8_t* p = pixels + (size_t(y) * width + x) * 4;  // B, G, R, A
                    const int rgb[3] = {p[2], p[1], p[0]};
                    // The strict comparison below keeps the lowest entry on a tie; with 3 entries
                    // the transparent index 3 is never chosen.
                    int best = 0, bestError = INT32_MAX;
                    for (int e = 0; e < entries; ++e) {
                        int error = 0;
                        for (int k = 0; k < 3; ++k) error += (rgb[k] - palette[e][k]) * (rgb[k] - palette[e][k]);
                        if (error < bestError) {
                            bestError = error;
                            best = e;
                        }
                    }
                    // Texel (tx, ty) takes bits 2 * (ty * 4 + tx), so row 0 fills the first index
                    // byte.
                    indices |= uint32_t(best) << (2 * (ty * 4 + tx));
                }
            }
            // The indices are stored little-endian in bytes 4 to 7 of the colour half.
            for (int k = 0; k < 4; ++k) block[4 + k] = uint8_t(indices >> (8 * k));
        }
    }
}

}  // namespace NvttAdapter
