#pragma once
// Small PNG images for the texture tests, in the bit depths and colour types that TGA lacks.

#include <cstdint>
#include <string>
#include <vector>

namespace texturetest {

/// A grey and alpha PNG (colour type 4) of 8 or 16 bits per channel, made of width x height
/// samples given row by row, top-down, as values from 0 to 65535 (8-bit images keep the high byte).
std::string GreyAlphaPng(int width, int height, int bitDepth, const std::vector<uint16_t>& grey,
                         const std::vector<uint16_t>& alpha);

}  // namespace texturetest
