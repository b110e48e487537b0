#pragma once
// Source images (".tga", ".png") decoded with stb_image into the pixel layout the texture library
// takes. A truncated TGA file is refused rather than read as if padded with zeros.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace NvttAdapter {

/// A decoded source image, 32-bit pixels in BGRA byte order (the library's input layout).
class Image {
public:
    enum Format { Format_RGB, Format_ARGB };

    /// Decodes a ".tga" or ".png" file read through the platform layer. The image is ARGB when the
    /// file declares an alpha channel (two or four channels), else RGB with opaque alpha.
    bool load(std::string_view path);
    /// Decodes from memory by the same rule.
    bool loadFromMemory(const uint8_t* data, size_t size);

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    Format format() const { return m_format; }
    /// Channels the file declares (1 to 4).
    int channels() const { return m_channels; }
    /// Null when no image is loaded or its pixels were released.
    const uint8_t* pixels() const { return m_pixels.get(); }
    /// Frees the pixels once they have been handed on; size and format stay.
    void releasePixels() { m_pixels.reset(); }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    uint32_t m_width = 0, m_height = 0;
    Format m_format = Format_RGB;
    int m_channels = 0;
    std::unique_ptr<uint8_t, Free> m_pixels;  // the decoder's own buffer, turned to BGRA in place
};

/// Width, height and channel count that a source image declares, without decoding it.
bool ImageInfo(std::string_view path, int& width, int& height, int& channels);

}  // namespace NvttAdapter
