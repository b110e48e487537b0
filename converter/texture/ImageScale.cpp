/*
 * Reproduces the texture library's downscale so that an image can be shrunk before the library
 * gets it. TargetExtents picks level-0 extents from LongestSideLimit and the rounding mode.
 * ScaleBGRA builds one BoxKernel per axis. For each output row it runs the row pass on every
 * source row that row's vertical kernel touches, then combines those rows. Output rows are split
 * into bands on the worker pool: each band has its own scratch vectors and writes only its own
 * rows of `out`, while the kernels and gamma table are shared read-only.
 */
#include "texture/ImageScale.h"

#include <algorithm>
#include <cmath>

#include "pass/WorkerPool.h"

namespace NvttAdapter {
namespace {

uint32_t NextPowerOfTwo(uint32_t x) {
    uint32_t p = 1;
    while (p < x) p <<= 1;
    return p;
}

// The +1 makes an exact power of two map to itself: 8 gives NextPowerOfTwo(9) = 16, halved to 8;
// 12 gives 16/2 = 8. An input of 0 gives 1/2 = 0.
uint32_t PreviousPowerOfTwo(uint32_t x) { return NextPowerOfTwo(x + 1) / 2; }

// Weights of the library's box filter for one axis: each output sample covers 1/scale source
// pixels, and each source pixel's weight is the share of 32 points across it that fall in the box.
struct BoxKernel {
    std::vector<int> first;  // first source index of each output sample
    std::vector<int> count;  // source pixels with a weight
    std::vector<float> weights;  // window weights of each output sample, normalised
    int window = 0;

    BoxKernel(int source, int target) {
        // Example: source 10, target 4 gives scale 0.4, iscale 2.5, halfWidth 1.25 and window
        // ceil(2.5)+1 = 4. Output 0 is centred at 1.25 with left = 0.
        const float scale = std::min(1.0f, float(target) / float(source));
        const float iscale = float(source) / float(target);
        const float halfWidth = 0.5f * std::max(1.0f, iscale);
        window = int(std::ceil(halfWidth * 2.0f)) + 1;
        first.resize(size_t(target));
        count.resize(size_t(target));
        weights.assign(size_t(target) * size_t(window), 0.0f);
        constexpr int kSamples = 32;
        for (int i = 0; i < target; ++i) {
            const float center = (0.5f + float(i)) * iscale;
            const int left = int(std::floor(center - halfWidth));
            float* w = &weights[size_t(i) * size_t(window)];
            float total = 0.0f;
            for (int j = 0; j < window; ++j) {
                const float x = float(left + j) - center;
                int inside = 0;
                for (int s = 0; s < kSamples; ++s) {
                    // p is the sample's offset from the centre in box units, so a sample lies in
                    // the box when |p| is at most 0.5.
                    const float p = (x + (float(s) + 0.5f) / kSamples) * scale;
                    if (std::fabs(p) <= 0.5f) ++inside;
                }
                w[j] = float(inside) / kSamples;
                total += w[j];
            }
            // Trailing zero weights are dropped; leading ones keep their place.
            int used = window;
            while (used > 1 && w[used - 1] == 0.0f) --used;
            // Dividing by the sum makes each output sample's weights add up to 1.
            for (int j = 0; j < window; ++j) w[j] /= total;
            first[size_t(i)] = left;
            count[size_t(i)] = used;
        }
    }
};

}  // namespace

uint32_t LongestSideLimit(int maxExtent, nvtt::RoundMode round) {
    const uint32_t limit = uint32_t(std::max(maxExtent, 0));
    // With rounding, a maximum extent of 1000 becomes 512. Without rounding it stays 1000.
    return round != nvtt::RoundMode_None && limit > 0 ? PreviousPowerOfTwo(limit) : limit;
}

void TargetExtents(int width, int height, int maxExtent, nvtt::RoundMode round, int& targetWidth, int& targetHeight) {
    uint64_t w = uint64_t(std::max(width, 1)), h = uint64_t(std::max(height, 1));
    const uint64_t limit = LongestSideLimit(maxExtent, round);
    const uint64_t longest = std::max(w, h);
    if (limit > 0 && longest > limit) {
        // Both sides use the same factor, truncated and at least 1. For example, 3000 x 1000 under
        // a limit of 1024 becomes 1024 x 341.
        w = std::max<uint64_t>(w * limit / longest, 1);
        h = std::max<uint64_t>(h * limit / longest, 1);
    }
    auto rounded = [round](uint64_t v) -> uint32_t {
        const uint32_t x = uint32_t(v);
        switch (round) {
            case nvtt::RoundMode_ToNextPowerOfTwo:
                return NextPowerOfTwo(x);
            case nvtt::RoundMode_ToPreviousPowerOfTwo:
                return PreviousPowerOfTwo(x);
            case nvtt::RoundMode_ToNearestPowerOfTwo: {
                const uint32_t next = NextPowerOfTwo(x), previous = PreviousPowerOfTwo(x);
                // Ties go up: 6 is 2 from both 8 and 4, so it becomes 8. An exact power of two is
                // its own previous power, so it stays.
                return next - x <= x - previous ? next : previous;
            }
            default:
                return x;
        }
    };
    targetWidth = int(rounded(w));
    targetHeight = int(rounded(h));
}

std::vector<uint8_t> ScaleBGRA(const uint8_t* pixels, int width, int height, int targetWidth, int targetHeight,
                               float gamma, bool alphaWeighted) {
    // Bad input and any upscale give an empty vector.
    if (pixels == nullptr || width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0 ||
        targetWidth > width || targetHeight > height) {
        return {};
    }
    float toLinear[256];
    for (int v = 0; v < 256; ++v) {
        // A table of 256 values replaces a pow call per channel per source pixel.
        toLinear[v] = gamma == 1.0f ? float(v) / 255.0f : std::pow(float(v) / 255.0f, gamma);
    }
    const BoxKernel kx(width, targetWidth), ky(height, targetHeight);
    std::vector<uint8_t> out(size_t(targetWidth) * size_t(targetHeight) * 4);

    // Rows, then columns, as the library does: a row pass gives colour (B, G, R, alpha-weighted
    // when asked) and alpha of each output column; the column pass combines those rows likewise.
    auto rowPass = [&](int y, float* row) {
        const uint8_t* src = pixels + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < targetWidth; ++x) {
            const float* w = &kx.weights[size_t(x) * size_t(kx.window)];
            float colour[3] = {0, 0, 0}, plain[3] = {0, 0, 0}, alpha = 0.0f;
            for (int j = 0; j < kx.count[size_t(x)]; ++j) {
                // Leading zero weights keep their slots, so they are skipped here rather than
                // trimmed in BoxKernel.
                if (w[j] == 0.0f) continue;
                // Indices past either edge are clamped, which repeats the border pixel.
                const int sx = std::clamp(kx.first[size_t(x)] + j, 0, width - 1);
                const uint8_t* p = src + size_t(sx) * 4;
                const float a = float(p[3]) / 255.0f;
                for (int c = 0; c < 3; ++c) {
                    const float v = toLinear[p[c]];
                    plain[c] += w[j] * v;
                    colour[c] += w[j] * a * v;
                }
                alpha += w[j] * a;
            }
            float* o = row + size_t(x) * 4;
            for (int c = 0; c < 3; ++c) {
                // When the covered alpha is zero, the unweighted average is used, so fully
                // transparent areas keep their colour instead of dividing by zero.
                o[c] = alphaWeighted ? (alpha > 0.0f ? colour[c] / alpha : plain[c]) : plain[c];
            }
            o[3] = alpha;
        }
    };
    const float toGamma = gamma == 1.0f ? 1.0f : 1.0f / gamma;
    // Truncated, not rounded, as the library turns its floating-point images back into bytes.
    auto toByte = [](float v) { return uint8_t(std::clamp(int(v * 255.0f), 0, 255)); };

    auto outputRows = [&](int y0, int y1) {
        std::vector<float> row(size_t(targetWidth) * 4);
        std::vector<float> colour(size_t(targetWidth) * 3), plain(size_t(targetWidth) * 3);
        std::vector<float> alpha(size_t(targetWidth), 0.0f);
        for (int y = y0; y < y1; ++y) {
            std::fill(colour.begin(), colour.end(), 0.0f);
            std::fill(plain.begin(), plain.end(), 0.0f);
            std::fill(alpha.begin(), alpha.end(), 0.0f);
            const float* w = &ky.weights[size_t(y) * size_t(ky.window)];
            for (int j = 0; j < ky.count[size_t(y)]; ++j) {
                if (w[j] == 0.0f) continue;
                // The row pass is recomputed for each output row that uses this source row;
                // nothing is cached between output rows.
                rowPass(std::clamp(ky.first[size_t(y)] + j, 0, height - 1), row.data());
                for (int x = 0; x < targetWidth; ++x) {
                    const float* r = &row[size_t(x) * 4];
                    for (int c = 0; c < 3; ++c) {
                        plain[size_t(x) * 3 + c] += w[j] * r[c];
                        // Each filtered row's alpha weights its colour, as the row pass did along
                        // the columns.
                        colour[size_t(x) * 3 + c] += w[j] * r[3] * r[c];
                    }
                    alpha[size_t(x)] += w[j] * r[3];
                }
            }
            uint8_t* o = &out[size_t(y) * size_t(targetWidth) * 4];
            for (int x = 0; x < targetWidth; ++x, o += 4) {
                const float a = alpha[size_t(x)];
                for (int c = 0; c < 3; ++c) {
                    float v = alphaWeighted && a > 0.0f ? colour[size_t(x) * 3 + c] / a : plain[size_t(x) * 3 + c];
                    // Negative values are clamped before pow, since pow of a negative base with a
                    // fractional exponent gives NaN.
                    v = std::max(v, 0.0f);
                    o[c] = toByte(toGamma == 1.0f ? v : std::pow(v, toGamma));
                }
                o[3] = toByte(a);
            }
        }
    };

    // Output rows are independent: bands of them run on the worker pool.
    const unsigned cores = WorkerPool::ProcessorCount();
    // Bands are capped at two per core and at about one per 16 output rows, with at least one.
    // With 8 cores and 100 rows that is min(16, 6) = 6.
    const int bands = int(std::min<unsigned>(cores * 2, unsigned(std::max(1, targetHeight / 16))));
    WorkerPool::ParallelFor(size_t(bands), [&](size_t b) {
        // Computing bounds as b*H/bands splits the rows with no gaps or overlaps. For 100 rows in
        // 6 bands they start at 0, 16, 33, 50, 66 and 83.
        outputRows(int(int64_t(targetHeight) * int64_t(b) / bands),
                   int(int64_t(targetHeight) * int64_t(b + 1) / bands));
    });
    return out;
}

}  // namespace NvttAdapter
