#pragma once
// Source images written for the end-to-end tests, and the pixels read back from an uncompressed
// texture output, so that a test can tell which source an output was made from.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/GzippedDds.h"

namespace e2e {

/// Writes Pixels(width, height, channels, seed) as a PNG when the path ends in ".png", else as a
/// TGA, making its folders first; false when the image could not be written.
bool WriteImage(const std::filesystem::path& path, int width, int height, int channels, int seed);

/// Level 0 of a layer of an uncompressed BGRA texture, in RGBA order; empty for any other texture
/// or a layer it does not have.
std::vector<uint8_t> Rgba(const testutil::GzippedDds& dds, uint32_t layer);

}  // namespace e2e
