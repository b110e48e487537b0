#pragma once
// The mipmap chain of an image, made as the texture library makes it, in bands on the worker
// pool. The library (2.0.8) keeps each level as a floating-point image and filters the next level
// from it, rows first, then columns, on one thread. The chain does the same steps through the
// library's own routines, a band of rows or columns at a time on every core: its polyphase kernels,
// its filters and its one-row and one-column filter calls. The steps around them (bytes to floats,
// gamma, normalising normal maps, floats back to bytes) are per pixel; they are done here with the
// library's arithmetic, operation for operation. The bytes of every level are the library's.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <nvtt/nvtt.h>

namespace nv {
class Filter;
}

namespace NvttAdapter {

/// The library's settings that shape the levels.
struct ChainSettings {
    /// Level 0 as the library sizes it (maximum extent and rounding applied).
    int targetWidth = 0;
    int targetHeight = 0;
    /// Levels to make, level 0 included.
    int levelCount = 1;
    nvtt::MipmapFilter filter = nvtt::MipmapFilter_Kaiser;
    float kaiserWidth = 3.0f;
    float kaiserAlpha = 4.0f;
    float kaiserStretch = 1.0f;
    nvtt::WrapMode wrapMode = nvtt::WrapMode_Clamp;
    bool normalMap = false;
    bool normalizeMipmaps = false;
    float inputGamma = 2.2f;
    float outputGamma = 2.2f;
    /// 1: every step on the calling thread; otherwise on the worker pool.
    unsigned threads = 0;
};

class MipmapChain {
public:
    /// Whether the chain makes what the library makes for these settings: mipmaps filtered with
    /// the Kaiser or the triangle filter, or level 0 alone; extents the library can hold.
    static bool Supports(const ChainSettings& settings, int sourceWidth, int sourceHeight);

    /// source: BGRA pixels of sourceWidth x sourceHeight, the image the library would be given as
    /// level 0. They must stay until the chain is done.
    MipmapChain(const ChainSettings& settings, const uint8_t* source, int sourceWidth, int sourceHeight);
    ~MipmapChain();
    MipmapChain(const MipmapChain&) = delete;
    MipmapChain& operator=(const MipmapChain&) = delete;

    /// Makes the next level: its BGRA bytes and extents. False once every level is made.
    bool Next(std::vector<uint8_t>& bytes, int& width, int& height);

private:
    /// A floating-point image as the library keeps one: red, green, blue and alpha planes.
    struct Planes {
        int width = 0;
        int height = 0;
        std::unique_ptr<float[]> plane[4];
        bool Empty() const { return plane[0] == nullptr; }
    };

    void FromBytes(const uint8_t* bytes, int width, int height, bool toLinear, Planes& out) const;
    void ToBytes(const Planes& image, bool gammaCorrect, std::vector<uint8_t>& bytes) const;
    void Normalize(Planes& image) const;
    /// The library's resize with `filter`; `from` is emptied on the way.
    void Resize(const nv::Filter& filter, Planes& from, int width, int height, Planes& to) const;
    /// Runs job(first, last) over bands of `count` rows (or columns), `cost` values per row.
    void Bands(int count, size_t cost, int align, const std::function<void(int, int)>& job) const;

    ChainSettings m_settings;
    const uint8_t* m_source;
    int m_sourceWidth;
    int m_sourceHeight;
    int m_level = 0;
    /// The floating-point image of the last level made, when the library would hold one.
    Planes m_float;
};

}  // namespace NvttAdapter
