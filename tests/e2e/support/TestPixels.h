#pragma once
// Source images of the end-to-end tests: pixels with some structure, so that block compression
// has work to do and a decoded output can be compared with its source.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace e2e {

/// width x height pixels of `channels` bytes each, row by row; seed makes another image.
inline std::vector<uint8_t> Pixels(int width, int height, int channels, int seed) {
    std::vector<uint8_t> p(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                p[(size_t(y) * width + x) * channels + c] = uint8_t(x * 3 + y * 5 + c * 60 + seed * 11);
            }
        }
    }
    return p;
}

}  // namespace e2e
