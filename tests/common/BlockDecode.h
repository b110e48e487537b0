#pragma once
// Decoding block-compressed texture data in tests, so that outputs are compared by their pixels.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testutil {

/// The 16 values of one 8-byte BC4 (unsigned) block, row by row.
void DecodeBC4Block(const uint8_t* block, uint8_t values[16]);

/// The values of a width x height BC4 level whose blocks start at blocks, row by row (edge blocks
/// cut to the level).
std::vector<uint8_t> DecodeBC4Level(const uint8_t* blocks, uint32_t width, uint32_t height);

/// The two channels (red, then green) of a width x height BC5 level, each row by row.
void DecodeBC5Level(const uint8_t* blocks, uint32_t width, uint32_t height, std::vector<uint8_t>& red,
                    std::vector<uint8_t>& green);

}  // namespace testutil
