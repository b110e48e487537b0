#pragma once
// Small uncompressed TGA images for the texture tests.

#include <string>

namespace texturetest {

/// An uncompressed TGA of bpp 8 (grey), 24 or 32 (with 8 alpha bits), bottom-up, filled with a
/// pattern that is not flat; seed shifts the pattern so layers of one size differ.
std::string Tga(int width, int height, int bpp = 24, int seed = 0);

}  // namespace texturetest
