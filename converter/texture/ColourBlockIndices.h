#pragma once
// Colour indices of BC1 and BC3 blocks chosen again after the texture library's cluster fit, which
// leaves one index per block uninitialised: the output then depends on the pixels alone.

#include <cstdint>

namespace NvttAdapter {

/// Chooses again the colour index of every texel of BC1 (colourOffset 0, blockBytes 8) or BC3
/// (colourOffset 8, blockBytes 16) blocks: the nearest entry of the block's palette, the lowest
/// index on a tie; BC1 blocks in three-colour order never take the transparent entry. pixels are
/// the BGRA texels of the image the blocks were made from; edge blocks repeat texels as the
/// library does.
void ReindexColourBlocks(uint8_t* blocks, uint32_t blockBytes, uint32_t colourOffset, const uint8_t* pixels,
                         uint32_t width, uint32_t height, uint32_t firstBlockRow, uint32_t blockRows);

}  // namespace NvttAdapter
