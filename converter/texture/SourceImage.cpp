#include "texture/SourceImage.h"

#include <cstring>
#include <utility>

#include <stb_image.h>

#include "platform/FileSystem.h"

namespace NvttAdapter {
namespace {

// The TGA header's length and the image types whose pixel data the check below can measure.
constexpr size_t kTgaHeaderBytes = 18;
enum TgaImageType : uint32_t {
    kTgaColourMapped = 1,
    kTgaTrueColour = 2,
    kTgaGrey = 3,
    kTgaRunLengthColourMapped = 9,
    kTgaRunLengthTrueColour = 10,
    kTgaRunLengthGrey = 11,
};

// stb_image reads past the end of a TGA file as zeros; a truncated file must be refused instead.
// True when the pixel data (plain or run-length coded) lie wholly inside the buffer.
bool TgaDataComplete(const uint8_t* d, size_t size) {
    if (size < kTgaHeaderBytes) return false;
    const uint32_t idLength = d[0], colourMapType = d[1], type = d[2];
    const uint32_t mapLength = uint32_t(d[5] | d[6] << 8), mapBits = d[7];
    const uint64_t width = uint32_t(d[12] | d[13] << 8), height = uint32_t(d[14] | d[15] << 8);
    const uint32_t pixelBytes = (uint32_t(d[16]) + 7) / 8;
    uint64_t at = kTgaHeaderBytes + idLength + (colourMapType ? uint64_t(mapLength) * ((mapBits + 7) / 8) : 0);
    const uint64_t pixels = width * height;
    if (type == kTgaColourMapped || type == kTgaTrueColour || type == kTgaGrey) return at + pixels * pixelBytes <= size;
    if (type == kTgaRunLengthColourMapped || type == kTgaRunLengthTrueColour || type == kTgaRunLengthGrey) {
        for (uint64_t done = 0; done < pixels;) {
            if (at >= size) return false;
            const uint8_t packet = d[at++];
            const uint64_t run = (packet & 0x7F) + 1u;
            at += (packet & 0x80) ? pixelBytes : run * pixelBytes;
            if (at > size) return false;
            done += run;
        }
        return true;
    }
    return true;  // not a type this check knows: the decoder decides
}

bool IsPng(const uint8_t* d, size_t size) {
    static const uint8_t kMagic[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return size >= 8 && std::memcmp(d, kMagic, 8) == 0;
}

}  // namespace

void Image::Free::operator()(uint8_t* p) const { stbi_image_free(p); }

bool Image::loadFromMemory(const uint8_t* data, size_t size) {
    m_width = m_height = 0;
    m_channels = 0;
    m_pixels.reset();
    if (data == nullptr || size == 0 || size > size_t(INT32_MAX)) return false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, int(size), &w, &h, &channels)) return false;
    if (!IsPng(data, size) && !TgaDataComplete(data, size)) return false;
    int loadedChannels = 0;
    // The decoder's buffer becomes the image: no second copy of the pixels at any time.
    m_pixels.reset(stbi_load_from_memory(data, int(size), &w, &h, &loadedChannels, 4));
    if (!m_pixels) return false;
    m_width = uint32_t(w);
    m_height = uint32_t(h);
    m_channels = channels;
    m_format = (channels == 2 || channels == 4) ? Format_ARGB : Format_RGB;
    uint8_t* p = m_pixels.get();
    const bool opaque = m_format != Format_ARGB;
    for (const uint8_t* end = p + size_t(w) * size_t(h) * 4; p != end; p += 4) {
        std::swap(p[0], p[2]);  // RGBA to BGRA
        if (opaque) p[3] = 0xFF;
    }
    return true;
}

bool Image::load(std::string_view path) {
    std::vector<uint8_t> bytes;
    if (!plat::ReadFile(path, bytes)) return false;
    return loadFromMemory(bytes.data(), bytes.size());
}

bool ImageInfo(std::string_view path, int& width, int& height, int& channels) {
    width = height = channels = 0;
    std::vector<uint8_t> bytes;
    if (!plat::ReadFile(path, bytes) || bytes.empty() || bytes.size() > size_t(INT32_MAX)) return false;
    return stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels) != 0 &&
        (IsPng(bytes.data(), bytes.size()) || TgaDataComplete(bytes.data(), bytes.size()));
}

}  // namespace NvttAdapter
