#include "texture/MipmapChain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <xmmintrin.h>

#include "texture/NvImageLibrary.h"
#include "pass/WorkerPool.h"

namespace NvttAdapter {
namespace {

// Samples per pixel of the library's polyphase kernels.
constexpr int kKernelSamples = 32;
// A band is worth a job of its own from about this many values on.
constexpr size_t kValuesPerJob = 1 << 15;
// Columns of a band of the column pass: a multiple of a cache line of floats, so that two bands
// never write to the same line.
constexpr int kColumnAlign = 16;

// The library turns a float into a byte as C's int() does on this machine (cvttss2si: values out of
// range and NaN give INT_MIN), then clamps to 0..255.
inline uint8_t ByteOf(float value) {
    const int v = _mm_cvtt_ss2si(_mm_set_ss(value));
    return uint8_t(std::max(std::min(v, 255), 0));
}

// The library's planes lent to its FloatImage for one call; they are taken back before the
// object goes, as its destructor would free them.
class PlaneView {
public:
    PlaneView(const float* plane, int width, int height) {
        m_image.m_width = uint16_t(width);
        m_image.m_height = uint16_t(height);
        m_image.m_componentNum = 1;
        m_image.m_count = uint32_t(width) * uint32_t(height);
        m_image.m_mem = const_cast<float*>(plane);
    }
    ~PlaneView() { m_image.m_mem = nullptr; }
    PlaneView(const PlaneView&) = delete;
    PlaneView& operator=(const PlaneView&) = delete;

    const nv::FloatImage& image() const { return m_image; }

private:
    nv::FloatImage m_image;
};

std::unique_ptr<float[]> NewPlane(int width, int height) {
    return std::unique_ptr<float[]>(new float[size_t(width) * size_t(height)]);
}

}  // namespace

bool MipmapChain::Supports(const ChainSettings& s, int sourceWidth, int sourceHeight) {
    const int limit = std::numeric_limits<uint16_t>::max();
    const bool extentsFit = sourceWidth > 0 && sourceHeight > 0 && sourceWidth <= limit && sourceHeight <= limit &&
        s.targetWidth > 0 && s.targetHeight > 0 && s.targetWidth <= limit && s.targetHeight <= limit;
    // The box filter's mipmaps come from another routine of the library (its fast two-by-two
    // average), which the chain does not make.
    const bool filterKnown =
        s.levelCount <= 1 || s.filter == nvtt::MipmapFilter_Kaiser || s.filter == nvtt::MipmapFilter_Triangle;
    return extentsFit && filterKnown && s.levelCount >= 1;
}

MipmapChain::MipmapChain(const ChainSettings& settings, const uint8_t* source, int sourceWidth, int sourceHeight)
    : m_settings(settings), m_source(source), m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight) {}

MipmapChain::~MipmapChain() = default;

void MipmapChain::Bands(int count, size_t cost, int align, const std::function<void(int, int)>& job) const {
    const size_t total = size_t(count) * cost;
    const size_t most = size_t(WorkerPool::ProcessorCount()) * 4;
    size_t jobs = std::clamp<size_t>(total / kValuesPerJob, 1, most);
    if (m_settings.threads == 1) {
        jobs = 1;
    }
    const int units = (count + align - 1) / align;
    jobs = std::min<size_t>(jobs, size_t(units));
    WorkerPool::ParallelFor(
        jobs,
        [&](size_t j) {
            const int first = int(int64_t(units) * int64_t(j) / int64_t(jobs)) * align;
            const int last = std::min(count, int(int64_t(units) * int64_t(j + 1) / int64_t(jobs)) * align);
            if (first < last) {
                job(first, last);
            }
        },
        m_settings.threads);
}

// FloatImage::initFrom (each byte over 255), and toLinear (exponentiate: powf with the input
// gamma) of red, green and blue when asked.
void MipmapChain::FromBytes(const uint8_t* bytes, int width, int height, bool toLinear, Planes& out) const {
    out.width = width;
    out.height = height;
    for (auto& plane : out.plane) {
        plane = NewPlane(width, height);
    }
    // A byte has 256 values: the library's division and power of each are worked out once.
    float plain[256], colour[256];
    for (int v = 0; v < 256; ++v) {
        plain[v] = float(v) / 255.0f;
        colour[v] = toLinear ? powf(plain[v], m_settings.inputGamma) : plain[v];
    }
    Bands(height, size_t(width) * 4, 1, [&](int y0, int y1) {
        float* r = out.plane[0].get();
        float* g = out.plane[1].get();
        float* b = out.plane[2].get();
        float* a = out.plane[3].get();
        for (size_t i = size_t(y0) * size_t(width), end = size_t(y1) * size_t(width); i < end; ++i) {
            const uint8_t* p = bytes + i * 4;  // B, G, R, A
            r[i] = colour[p[2]];
            g[i] = colour[p[1]];
            b[i] = colour[p[0]];
            a[i] = plain[p[3]];
        }
    });
}

// FloatImage::createImage, or createImageGammaCorrect with the output gamma.
void MipmapChain::ToBytes(const Planes& image, bool gammaCorrect, std::vector<uint8_t>& bytes) const {
    const int width = image.width;
    bytes.resize(size_t(width) * size_t(image.height) * 4);
    const float exponent = 1.0f / m_settings.outputGamma;
    Bands(image.height, size_t(width) * 4, 1, [&](int y0, int y1) {
        const float* r = image.plane[0].get();
        const float* g = image.plane[1].get();
        const float* b = image.plane[2].get();
        const float* a = image.plane[3].get();
        for (size_t i = size_t(y0) * size_t(width), end = size_t(y1) * size_t(width); i < end; ++i) {
            uint8_t* p = &bytes[i * 4];
            if (gammaCorrect) {
                p[2] = ByteOf(255.0f * powf(r[i], exponent));
                p[1] = ByteOf(255.0f * powf(g[i], exponent));
                p[0] = ByteOf(255.0f * powf(b[i], exponent));
            } else {
                p[2] = ByteOf(255.0f * r[i]);
                p[1] = ByteOf(255.0f * g[i]);
                p[0] = ByteOf(255.0f * b[i]);
            }
            p[3] = ByteOf(255.0f * a[i]);
        }
    });
}

// normalizeNormalMap: expandNormals (scaleBias 2, -0.5), normalize (a zero vector stays zero),
// packNormals (scaleBias 0.5, 1), of red, green and blue.
void MipmapChain::Normalize(Planes& image) const {
    const int width = image.width;
    Bands(image.height, size_t(width) * 3, 1, [&](int y0, int y1) {
        float* xs = image.plane[0].get();
        float* ys = image.plane[1].get();
        float* zs = image.plane[2].get();
        for (size_t i = size_t(y0) * size_t(width), end = size_t(y1) * size_t(width); i < end; ++i) {
            float x = 2.0f * (xs[i] + -0.5f);
            float y = 2.0f * (ys[i] + -0.5f);
            float z = 2.0f * (zs[i] + -0.5f);
            float lengthSquared = x * x + y * y;
            lengthSquared = lengthSquared + z * z;
            const float length = sqrtf(lengthSquared);
            if (std::fabs(length) <= 0.0f) {
                x = y = z = 0.0f;
            } else {
                const float inverse = 1.0f / length;
                x = x * inverse;
                y = y * inverse;
                z = z * inverse;
            }
            xs[i] = 0.5f * (x + 1.0f);
            ys[i] = 0.5f * (y + 1.0f);
            zs[i] = 0.5f * (z + 1.0f);
        }
    });
}

// FloatImage::resize: per plane, every row through the horizontal kernel into a plane of the new
// width, then every column of that through the vertical kernel. Each plane of `from` goes as soon
// as its rows are filtered, and each intermediate plane as soon as its columns are.
void MipmapChain::Resize(const nv::Filter& filter, Planes& from, int width, int height, Planes& to) const {
    const nv::PolyphaseKernel xKernel(filter, unsigned(from.width), unsigned(width), kKernelSamples);
    const nv::PolyphaseKernel yKernel(filter, unsigned(from.height), unsigned(height), kKernelSamples);
    const auto wrap = static_cast<nv::FloatImage::WrapMode>(m_settings.wrapMode);
    const int sourceHeight = from.height;
    to.width = width;
    to.height = height;
    for (int c = 0; c < 4; ++c) {
        std::unique_ptr<float[]> rows = NewPlane(width, sourceHeight);
        {
            const PlaneView source(from.plane[c].get(), from.width, sourceHeight);
            float* out = rows.get();
            Bands(sourceHeight, size_t(width) * 8, 1, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    source.image().applyKernelHorizontal(xKernel, y, 0, wrap, out + size_t(y) * size_t(width));
                }
            });
        }
        from.plane[c].reset();
        to.plane[c] = NewPlane(width, height);
        const PlaneView filtered(rows.get(), width, sourceHeight);
        float* out = to.plane[c].get();
        Bands(width, size_t(height) * 8, kColumnAlign, [&](int x0, int x1) {
            std::vector<float> column(static_cast<size_t>(height));
            for (int x = x0; x < x1; ++x) {
                filtered.image().applyKernelVertical(yKernel, x, 0, wrap, column.data());
                for (int y = 0; y < height; ++y) {
                    out[size_t(y) * size_t(width) + size_t(x)] = column[size_t(y)];
                }
            }
        });
    }
    from.width = from.height = 0;
}

bool MipmapChain::Next(std::vector<uint8_t>& bytes, int& width, int& height) {
    if (m_level >= m_settings.levelCount) {
        return false;
    }
    const ChainSettings& s = m_settings;
    // The library converts its floating-point levels back with gamma only for colour images
    // whose output gamma is not 1.
    const bool gammaCorrect = !s.normalMap && s.outputGamma != 1.0f;
    // Colour images are filtered in linear space.
    const bool toLinear = !s.normalMap && s.inputGamma != 1.0f;

    if (m_level == 0) {
        width = s.targetWidth;
        height = s.targetHeight;
        if (m_sourceWidth == width && m_sourceHeight == height) {
            // The input is level 0. A normal map is normalised in floating point first; a colour
            // image only when the output gamma differs from the input's.
            const bool normalise = s.normalMap && s.normalizeMipmaps;
            const bool regamma = !s.normalMap && s.inputGamma != s.outputGamma;
            if (normalise || regamma) {
                FromBytes(m_source, width, height, regamma && toLinear, m_float);
                if (normalise) {
                    Normalize(m_float);
                }
                ToBytes(m_float, gammaCorrect, bytes);
            } else {
                bytes.assign(m_source, m_source + size_t(width) * size_t(height) * 4);
            }
        } else {
            // Another size: the input is resized to it with the box filter.
            Planes input;
            FromBytes(m_source, m_sourceWidth, m_sourceHeight, toLinear, input);
            const nv::BoxFilter box;
            Resize(box, input, width, height, m_float);
            if (s.normalMap && s.normalizeMipmaps) {
                Normalize(m_float);
            }
            ToBytes(m_float, gammaCorrect, bytes);
        }
    } else {
        if (m_float.Empty()) {
            // Level 0 was the input itself: its floating-point image comes from its bytes.
            FromBytes(m_source, m_sourceWidth, m_sourceHeight, toLinear, m_float);
        }
        width = std::max(1, m_float.width / 2);
        height = std::max(1, m_float.height / 2);
        Planes next;
        if (s.filter == nvtt::MipmapFilter_Triangle) {
            const nv::TriangleFilter filter;
            Resize(filter, m_float, width, height, next);
        } else {
            nv::KaiserFilter filter(s.kaiserWidth);
            filter.setParameters(s.kaiserAlpha, s.kaiserStretch);
            Resize(filter, m_float, width, height, next);
        }
        m_float = std::move(next);
        if (s.normalMap && s.normalizeMipmaps) {
            Normalize(m_float);
        }
        ToBytes(m_float, gammaCorrect, bytes);
    }
    ++m_level;
    if (m_level >= s.levelCount) {
        m_float = Planes();  // nothing more is made from it
    }
    return true;
}

}  // namespace NvttAdapter
