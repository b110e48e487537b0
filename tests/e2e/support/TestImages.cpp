/*
 * Writes seeded test pixels as PNG or TGA with stb_image_write, and turns level 0 of a layer of a
 * BGRA8 DDS back into RGBA, so a test can compare an output's pixels with the Pixels that made its
 * source.
 */
#include "e2e/support/TestImages.h"

#include <utility>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "e2e/support/TestPixels.h"

namespace e2e {

bool WriteImage(const std::filesystem::path& path, int width, int height, int channels, int seed) {
    std::error_code ec;
    // Errors creating the folders are ignored; a missing folder then shows up as the write's
    // failure.
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::vector<uint8_t> p = Pixels(width, height, channels, seed);
    if (path.extension() == ".png") {
        return stbi_write_png(path.c_str(), width, height, channels, p.data(), width * channels) != 0;
    }
    // Any other extension, upper-case ".PNG" included, gives a TGA.
    return stbi_write_tga(path.c_str(), width, height, channels, p.data()) != 0;
}

std::vector<uint8_t> Rgba(const testutil::GzippedDds& dds, uint32_t layer) {
    if (!dds.ok || dds.texture.format() != dds::Format::BGRA8_UNORM_PACK8 || layer >= dds.texture.layers()) return {};
    const uint8_t* data = dds.texture.data(layer, 0);
    std::vector<uint8_t> rgba(data, data + dds.texture.levelSize(0));
    // Swapping bytes 0 and 2 of each pixel turns B G R A into R G B A; the i + 3 bound leaves a
    // trailing partial pixel as it is.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return rgba;
}

}  // namespace e2e
