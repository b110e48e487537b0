/*
 * Reads PNG or TGA source images into BGRA pixels and turns them into a DDS texture, using a
 * texture compression library (nvtt) for the compression work. InputOptions keeps one level-0
 * image, already scaled down to the maximum extent when it is stored, so setMaxExtents,
 * setRoundMode, setGamma, setAlphaMode and setNormalMap must come before setMipmapData, and
 * setTextureLayout must come before setMipmapData too because it clears the pixels.
 * Compressor::process builds the mip chain either with MipmapChain or with the library. As each
 * level completes, it splits the level into bands of block rows and compresses them on a worker
 * pool. Once every band has finished, it writes a DDS header and each level, in order, to the
 * caller's output handler.
 */
#include "texture/NvttAdapter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <stb_image.h>

#include "dds/DdsHeader.h"
#include "platform/FileSystem.h"
#include "texture/MipmapChain.h"
#include "pass/WorkerPool.h"

namespace NvttAdapter {
namespace {

// Reserved header words of the library's 2.1 writer.
constexpr uint32_t kFourCCUVER = dds::MakeFourCC('U', 'V', 'E', 'R');
constexpr uint32_t kFourCCNVTT = dds::MakeFourCC('N', 'V', 'T', 'T');
// Packs major 2, minor 1 and patch 0 into separate bytes, giving 0x020100.
constexpr uint32_t kWriterVersion = (2 << 16) | (1 << 8) | 0;

// Bytes of one 4x4 block. The result is 0 for formats that are not block coded; process refuses
// any such format other than RGBA.
uint32_t BlockBytesOf(nvtt::Format format) {
  switch (format) {
    case nvtt::Format_DXT1:
    case nvtt::Format_DXT1a:
    case nvtt::Format_BC4:
      return 8;
    case nvtt::Format_DXT3:
    case nvtt::Format_DXT5:
    case nvtt::Format_DXT5n:
    case nvtt::Format_BC5:
      return 16;
    default:
      return 0;
  }
}

// Colour half of the blocks whose indices are chosen again (see ReindexColourBlocks).
bool ReindexedFormat(nvtt::Format format, uint32_t& colourOffset) {
  // DXT3 and DXT5 put an 8-byte alpha block ahead of the colour block, so their colour half starts
  // at byte 8. DXT1a, BC4 and BC5 return false and leave colourOffset as it was.
  switch (format) {
    case nvtt::Format_DXT1:
      colourOffset = 0;
      return true;
    case nvtt::Format_DXT3:
    case nvtt::Format_DXT5:
    case nvtt::Format_DXT5n:
      colourOffset = 8;
      return true;
    default:
      return false;
  }
}

// One level of the texture: its BGRA pixels and, for block formats, its blocks. A level stays
// where it was made (a deque never moves its elements), so band jobs may hold pointers into it.
struct Level {
  int width = 0, height = 0;
  // Four bytes per pixel, B, G, R, A, so width * height * 4 in total. For RGBA output these bytes
  // are what gets written; for block formats the last band releases them.
  std::vector<uint8_t> bytes;
  // Sized by levelDone to blocksWide * blockRows * blockBytes. It stays empty for RGBA output.
  std::vector<uint8_t> blocks;
  // Bands still compressing; the last one to end frees the pixels.
  std::atomic<uint32_t> bandsLeft{0};
};

// Collects what the library writes, level by level, when the library makes the chain itself.
struct LevelCollector : nvtt::OutputHandler {
  std::deque<Level>& levels;
  // Called on a level only once the next level begins or finish runs, so it always sees a level
  // whose bytes are complete.
  std::function<void(Level&)> onLevelDone;

  explicit LevelCollector(std::deque<Level>& into) : levels(into) {}
  // A new image means the previous one is whole, so the previous level is handed on before the new
  // one is added. emplace_back on a deque leaves earlier levels in place, so bands already queued
  // on them keep valid pointers.
  void beginImage(int size, int width, int height, int, int, int) override {
    if (!levels.empty() && onLevelDone) onLevelDone(levels.back());
    Level& level = levels.emplace_back();
    level.width = width;
    level.height = height;
    // A negative size reserves nothing rather than wrapping to a huge size_t.
    level.bytes.reserve(size_t(std::max(size, 0)));
  }
  bool writeData(const void* data, int size) override {
    if (levels.empty() || size < 0) return true;  // the 2.0 library's own header is switched off
    const uint8_t* p = static_cast<const uint8_t*>(data);
    levels.back().bytes.insert(levels.back().bytes.end(), p, p + size);
    return true;
  }
  // No beginImage follows the last level, so process must call this to hand the last level on.
  // process calls it only after the library succeeds.
  void finish() {
    if (!levels.empty() && onLevelDone) onLevelDone(levels.back());
  }
};

// Writes one band's blocks into its place in the level, refusing anything beyond it.
struct BandWriter : nvtt::OutputHandler {
  // Next write position inside level.blocks. room is the number of bytes left for this band. For
  // example, 2 block rows of a 64-pixel-wide DXT1 level give 2 * 16 * 8 = 256.
  uint8_t* at = nullptr;
  size_t room = 0;
  bool overflow = false;
  void beginImage(int, int, int, int, int, int) override {}
  bool writeData(const void* data, int size) override {
    if (size < 0 || size_t(size) > room) {
      overflow = true;
      // Returning false tells the library to stop. overflow lets process tell this case apart from
      // a library failure.
      return false;
    }
    std::memcpy(at, data, size_t(size));
    at += size;
    room -= size_t(size);
    return true;
  }
};

// Keeps the first error any band reports.
struct ErrorLatch : nvtt::ErrorHandler {
  // -1 means no error yet. compare_exchange only replaces -1, so later errors from other threads
  // never overwrite the first one.
  std::atomic<int> code{-1};
  void error(nvtt::Error e) override {
    int expected = -1;
    code.compare_exchange_strong(expected, int(e));
  }
};

// One band of whole block rows of a level: its pixels and where its blocks go.
struct BandJob {
  Level* level;
  // Half-open range [row0, row1) of block rows. Each block row is 4 pixel rows.
  uint32_t row0, row1;
};

void Expand565(uint16_t c, int rgb[3]) {
  // Repeats the top bits of each channel into the low bits. For example, red 31 gives 248 | 7 =
  // 255 and green 32 gives 128 | 2 = 130.
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

// Smallest power of two that is at least x. For example, 5 gives 8 and 8 gives 8; 0 gives 1.
uint32_t NextPowerOfTwo(uint32_t x) {
  uint32_t p = 1;
  while (p < x) p <<= 1;
  return p;
}

// Largest power of two not above x. For example, 5 gives next(6) / 2 = 4 and 8 gives next(9) / 2 =
// 8; 0 gives 0.
uint32_t PreviousPowerOfTwo(uint32_t x) { return NextPowerOfTwo(x + 1) / 2; }

// Weights of the library's box filter for one axis: each output sample covers 1/scale source
// pixels, and each source pixel's weight is the share of 32 points across it that fall in the box.
struct BoxKernel {
  std::vector<int> first;       // first source index of each output sample
  std::vector<int> count;       // source pixels with a weight
  std::vector<float> weights;   // window weights of each output sample, normalised
  int window = 0;

  BoxKernel(int source, int target) {
    const float scale = std::min(1.0f, float(target) / float(source));
    const float iscale = float(source) / float(target);
    const float halfWidth = 0.5f * std::max(1.0f, iscale);
    // Number of source taps examined per output sample. For 8 source pixels to 4 targets,
    // halfWidth is 1, so the window is 3.
    window = int(std::ceil(halfWidth * 2.0f)) + 1;
    first.resize(size_t(target));
    count.resize(size_t(target));
    weights.assign(size_t(target) * size_t(window), 0.0f);
    constexpr int kSamples = 32;
    for (int i = 0; i < target; ++i) {
      const float center = (0.5f + float(i)) * iscale;
      // left may be negative or run past the source; the row and column passes clamp each index to
      // the edge.
      const int left = int(std::floor(center - halfWidth));
      float* w = &weights[size_t(i) * size_t(window)];
      float total = 0.0f;
      for (int j = 0; j < window; ++j) {
        const float x = float(left + j) - center;
        int inside = 0;
        for (int s = 0; s < kSamples; ++s) {
          // Worked example for source 8 and target 4 (scale 0.5), output 0, whose centre is 1: tap
          // 0 (x = -1) has all 32 points inside, tap 1 (x = 0) also has all 32, and tap 2 (x = 1)
          // starts at 0.508, so it has none. The weights 1, 1, 0 normalise to 0.5, 0.5, 0 and
          // count is 2.
          const float p = (x + (float(s) + 0.5f) / kSamples) * scale;
          if (std::fabs(p) <= 0.5f) ++inside;
        }
        w[j] = float(inside) / kSamples;
        total += w[j];
      }
      // Trailing zero weights are dropped; leading ones keep their place.
      int used = window;
      while (used > 1 && w[used - 1] == 0.0f) --used;
      for (int j = 0; j < window; ++j) w[j] /= total;
      first[size_t(i)] = left;
      count[size_t(i)] = used;
    }
  }
};

}  // namespace

void TargetExtents(int width, int height, int maxExtent, nvtt::RoundMode round, int& targetWidth,
                   int& targetHeight) {
  // Zero or negative sizes count as 1, and 64-bit sums keep w * limit from overflowing.
  uint64_t w = uint64_t(std::max(width, 1)), h = uint64_t(std::max(height, 1));
  uint64_t limit = uint64_t(std::max(maxExtent, 0));
  // With rounding on, the limit itself is first lowered to a power of two. For example, 1000
  // becomes 512.
  if (round != nvtt::RoundMode_None && limit > 0) limit = PreviousPowerOfTwo(uint32_t(limit));
  const uint64_t longest = std::max(w, h);
  // Scales both sides by the same integer ratio, never below 1. For example, 3000x1500 with limit
  // 1024 gives 1024x512.
  if (limit > 0 && longest > limit) {
    w = std::max<uint64_t>(w * limit / longest, 1);
    h = std::max<uint64_t>(h * limit / longest, 1);
  }
  auto rounded = [round](uint64_t v) -> uint32_t {
    const uint32_t x = uint32_t(v);
    switch (round) {
      case nvtt::RoundMode_ToNextPowerOfTwo: return NextPowerOfTwo(x);
      case nvtt::RoundMode_ToPreviousPowerOfTwo: return PreviousPowerOfTwo(x);
      case nvtt::RoundMode_ToNearestPowerOfTwo: {
        const uint32_t next = NextPowerOfTwo(x), previous = PreviousPowerOfTwo(x);
        // A tie goes to the larger power. For example, 6 is 2 from both 4 and 8, so it gives 8.
        return next - x <= x - previous ? next : previous;
      }
      default: return x;
    }
  };
  targetWidth = int(rounded(w));
  targetHeight = int(rounded(h));
}

// Downscales only. Any null input, non-positive size or target larger than the source returns an
// empty vector.
std::vector<uint8_t> ScaleBGRA(const uint8_t* pixels, int width, int height, int targetWidth,
                               int targetHeight, float gamma, bool alphaWeighted) {
  if (pixels == nullptr || width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0 ||
      targetWidth > width || targetHeight > height) {
    return {};
  }
  // Byte-to-linear table: v / 255 raised to gamma. A gamma of 1 skips pow.
  float toLinear[256];
  for (int v = 0; v < 256; ++v) {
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
        if (w[j] == 0.0f) continue;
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
        // Where every tap is transparent (alpha 0), the weighted colour is undefined, so the plain
        // average is used.
        o[c] = alphaWeighted ? (alpha > 0.0f ? colour[c] / alpha : plain[c]) : plain[c];
      }
      o[3] = alpha;
    }
  };
  // Undoes the input gamma on the way back to bytes.
  const float toGamma = gamma == 1.0f ? 1.0f : 1.0f / gamma;
  // Truncated, not rounded, as the library turns its floating-point images back into bytes.
  auto toByte = [](float v) { return uint8_t(std::clamp(int(v * 255.0f), 0, 255)); };

  // Each call has its own row buffers and writes only output rows [y0, y1), so bands share nothing
  // but the read-only source and kernels. Each tap's source row is filtered again for every output
  // row that uses it.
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
        rowPass(std::clamp(ky.first[size_t(y)] + j, 0, height - 1), row.data());
        for (int x = 0; x < targetWidth; ++x) {
          const float* r = &row[size_t(x) * 4];
          for (int c = 0; c < 3; ++c) {
            plain[size_t(x) * 3 + c] += w[j] * r[c];
            // The column pass weights colour by each row's alpha again, so alpha weighting holds
            // in both directions.
            colour[size_t(x) * 3 + c] += w[j] * r[3] * r[c];
          }
          alpha[size_t(x)] += w[j] * r[3];
        }
      }
      uint8_t* o = &out[size_t(y) * size_t(targetWidth) * 4];
      for (int x = 0; x < targetWidth; ++x, o += 4) {
        const float a = alpha[size_t(x)];
        for (int c = 0; c < 3; ++c) {
          float v = alphaWeighted && a > 0.0f ? colour[size_t(x) * 3 + c] / a
                                              : plain[size_t(x) * 3 + c];
          // Guards pow, which gives NaN for a negative base with a fractional exponent.
          v = std::max(v, 0.0f);
          o[c] = toByte(toGamma == 1.0f ? v : std::pow(v, toGamma));
        }
        // Alpha is never gamma-converted.
        o[3] = toByte(a);
      }
    }
  };

  // Output rows are independent: bands of them run on the worker pool.
  const unsigned cores = WorkerPool::ProcessorCount();
  // At most twice the processor count and at most one band per 16 output rows, but at least one
  // band. For example, 8 cores and 100 rows give min(16, 6) = 6 bands.
  const int bands = int(std::min<unsigned>(cores * 2, unsigned(std::max(1, targetHeight / 16))));
  WorkerPool::ParallelFor(size_t(bands), [&](size_t b) {
    // Band b covers rows H * b / bands up to H * (b + 1) / bands. For H = 100 and 6 bands the
    // edges are 0, 16, 33, 50, 66, 83 and 100; the 64-bit product keeps the multiplication from
    // overflowing.
    outputRows(int(int64_t(targetHeight) * int64_t(b) / bands), int(int64_t(targetHeight) * int64_t(b + 1) / bands));
  });
  return out;
}

// ---- options --------------------------------------------------------------------------------

void InputOptions::reset() {
  m_width = m_height = 0;
  m_pixelWidth = m_pixelHeight = 0;
  // Swapping with an empty vector releases the memory, which clear alone would keep.
  std::vector<uint8_t>().swap(m_pixels);
  m_alphaMode = nvtt::AlphaMode_Transparency;
  m_inputGamma = m_outputGamma = 2.2f;
  m_wrapMode = nvtt::WrapMode_Mirror;
  m_mipmapFilter = nvtt::MipmapFilter_Box;
  m_mipmaps = true;
  m_maxLevel = -1;
  m_kaiserWidth = 3.0f;
  m_kaiserAlpha = 4.0f;
  m_kaiserStretch = 1.0f;
  m_normalMap = m_convertToNormalMap = false;
  m_normalizeMipmaps = true;
  m_maxExtents = 0;
  m_roundMode = nvtt::RoundMode_None;
}

// The texture type and depth are ignored. Clearing the pixels means setMipmapData must follow with
// the same width and height.
void InputOptions::setTextureLayout(nvtt::TextureType, int width, int height, int) {
  m_width = width;
  m_height = height;
  m_pixelWidth = m_pixelHeight = 0;
  std::vector<uint8_t>().swap(m_pixels);
}

bool InputOptions::setMipmapData(const void* data, int width, int height, int depth, int face,
                                 int mipmap) {
  // Only level 0 of the single face is taken: the library makes every other level.
  if (data == nullptr || width != m_width || height != m_height || depth != 1 || face != 0 ||
      mipmap != 0 || width <= 0 || height <= 0) {
    return false;
  }
  m_pixelWidth = m_pixelHeight = 0;
  std::vector<uint8_t>().swap(m_pixels);
  // An image beyond the maximum extent is scaled here as the library would scale it, so that the
  // copy kept and the floating-point images are of the small image only.
  std::vector<uint8_t> scaled;
  // Same limit as TargetExtents computes, so scaling happens exactly when process would otherwise
  // shrink the image.
  const int limit = m_roundMode != nvtt::RoundMode_None && m_maxExtents > 0
                        ? int(PreviousPowerOfTwo(uint32_t(m_maxExtents)))
                        : m_maxExtents;
  if (limit > 0 && std::max(width, height) > limit) {
    int w = width, h = height;
    TargetExtents(width, height, m_maxExtents, m_roundMode, w, h);
    // Normal maps are filtered as linear data; colour images are filtered in the input gamma.
    const float gamma = m_normalMap ? 1.0f : m_inputGamma;
    scaled = ScaleBGRA(static_cast<const uint8_t*>(data), width, height, w, h, gamma,
                       m_alphaMode == nvtt::AlphaMode_Transparency);
    if (scaled.empty()) return false;
    m_pixels = std::move(scaled);
    width = w;
    height = h;
  } else {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // The caller's buffer must hold width * height * 4 bytes of BGRA.
    m_pixels.assign(bytes, bytes + size_t(width) * size_t(height) * 4);
  }
  // These record the size actually stored, which is the scaled size when scaling happened. process
  // derives its targets from this size.
  m_pixelWidth = width;
  m_pixelHeight = height;
  return true;
}

void InputOptions::setAlphaMode(nvtt::AlphaMode mode) { m_alphaMode = mode; }
void InputOptions::setGamma(float inputGamma, float outputGamma) {
  m_inputGamma = inputGamma;
  m_outputGamma = outputGamma;
}
void InputOptions::setWrapMode(nvtt::WrapMode mode) { m_wrapMode = mode; }
void InputOptions::setMipmapFilter(nvtt::MipmapFilter filter) { m_mipmapFilter = filter; }
void InputOptions::setMipmapGeneration(bool enabled, int maxLevel) {
  m_mipmaps = enabled;
  m_maxLevel = maxLevel;
}
void InputOptions::setKaiserParameters(float width, float alpha, float stretch) {
  m_kaiserWidth = width;
  m_kaiserAlpha = alpha;
  m_kaiserStretch = stretch;
}
void InputOptions::setNormalMap(bool b) { m_normalMap = b; }
void InputOptions::setConvertToNormalMap(bool convert) { m_convertToNormalMap = convert; }
void InputOptions::setNormalizeMipmaps(bool b) { m_normalizeMipmaps = b; }
void InputOptions::setMaxExtents(int extent) { m_maxExtents = extent; }
void InputOptions::setRoundMode(nvtt::RoundMode mode) { m_roundMode = mode; }

// Hands the library the stored, possibly already scaled, pixels with every stored setting. Returns
// nullptr when the library refuses the pixel data, for example when no image is stored.
std::unique_ptr<nvtt::InputOptions> InputOptions::libraryInput() const {
  auto made = std::make_unique<nvtt::InputOptions>();
  nvtt::InputOptions& lib = *made;
  lib.setTextureLayout(nvtt::TextureType_2D, m_pixelWidth, m_pixelHeight, 1);
  if (!lib.setMipmapData(m_pixels.data(), m_pixelWidth, m_pixelHeight, 1, 0, 0)) return nullptr;
  lib.setAlphaMode(m_alphaMode);
  lib.setGamma(m_inputGamma, m_outputGamma);
  lib.setWrapMode(m_wrapMode);
  lib.setMipmapFilter(m_mipmapFilter);
  lib.setMipmapGeneration(m_mipmaps, m_maxLevel);
  lib.setKaiserParameters(m_kaiserWidth, m_kaiserAlpha, m_kaiserStretch);
  lib.setNormalMap(m_normalMap);
  lib.setConvertToNormalMap(m_convertToNormalMap);
  lib.setNormalizeMipmaps(m_normalizeMipmaps);
  lib.setMaxExtents(m_maxExtents);
  lib.setRoundMode(m_roundMode);
  return made;
}

void CompressionOptions::reset() {
  m_format = nvtt::Format_DXT1;
  m_quality = nvtt::Quality_Normal;
  m_bitCount = 32;
  // The default masks describe the same byte order as the BGRA levels, with blue in the lowest
  // byte.
  m_rMask = 0xFF0000;
  m_gMask = 0xFF00;
  m_bMask = 0xFF;
  m_aMask = 0xFF000000;
  m_decoder = Decoder_D3D10;
}

void CompressionOptions::setPixelFormat(unsigned bitCount, unsigned rMask, unsigned gMask,
                                        unsigned bMask, unsigned aMask) {
  m_bitCount = bitCount;
  m_rMask = rMask;
  m_gMask = gMask;
  m_bMask = bMask;
  m_aMask = aMask;
}

void CompressionOptions::applyTo(nvtt::CompressionOptions& lib, nvtt::Format format) const {
  // Resetting first means nothing from an earlier use of lib carries over. The pixel format is set
  // only for RGBA, the one format that uses it.
  lib.reset();
  lib.setFormat(format);
  lib.setQuality(m_quality);
  if (format == nvtt::Format_RGBA) lib.setPixelFormat(m_bitCount, m_rMask, m_gMask, m_bMask, m_aMask);
}

void OutputOptions::reset() {
  // process refuses to run while m_output is null.
  m_output = nullptr;
  m_error = nullptr;
  m_container = Container_DDS;
}

// ---- colour indices -------------------------------------------------------------------------

void ReindexColourBlocks(uint8_t* blocks, uint32_t blockBytes, uint32_t colourOffset,
                         const uint8_t* pixels, uint32_t width, uint32_t height,
                         uint32_t firstBlockRow, uint32_t blockRows) {
  // Texel positions of a partial edge block, repeating the texels that exist.
  static const uint32_t kRepeat[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 0}, {0, 1, 2, 3}};
  // Recomputes only the 2-bit colour indices of each block, choosing for every texel the palette
  // entry nearest in squared RGB distance; the endpoints stay as the library chose them. blocks
  // points at the first block of firstBlockRow, while pixels is the whole level.
  const uint32_t blocksWide = (width + 3) / 4;
  // Only plain BC1 colour blocks have the three-colour mode; the colour half of DXT3 and DXT5
  // always decodes to four colours.
  const bool bc1 = colourOffset == 0 && blockBytes == 8;
  for (uint32_t row = 0; row < blockRows; ++row) {
    const uint32_t by = (firstBlockRow + row) * 4;
    // Pixel rows of this block inside the image. For example, with height 6 the second block row
    // has by = 4, so bh is 2 and kRepeat[1] reads rows 0, 1, 0, 1.
    const uint32_t bh = std::min<uint32_t>(4, height - by);
    for (uint32_t bx = 0; bx < blocksWide; ++bx) {
      uint8_t* block = blocks + (size_t(row) * blocksWide + bx) * blockBytes + colourOffset;
      const uint16_t c0 = uint16_t(block[0] | block[1] << 8);
      const uint16_t c1 = uint16_t(block[2] | block[3] << 8);
      int palette[4][3];
      Expand565(c0, palette[0]);
      Expand565(c1, palette[1]);
      int entries = 4;
      // c0 <= c1 selects three-colour mode. Limiting the search to 3 entries means no texel is
      // ever mapped to index 3.
      if (bc1 && c0 <= c1) {
        for (int k = 0; k < 3; ++k) palette[2][k] = (palette[0][k] + palette[1][k]) / 2;
        entries = 3;  // the fourth entry is transparent black
      } else {
        for (int k = 0; k < 3; ++k) {
          palette[2][k] = (2 * palette[0][k] + palette[1][k]) / 3;
          palette[3][k] = (palette[0][k] + 2 * palette[1][k]) / 3;
        }
      }
      const uint32_t bw = std::min<uint32_t>(4, width - bx * 4);
      uint32_t indices = 0;
      for (uint32_t ty = 0; ty < 4; ++ty) {
        for (uint32_t tx = 0; tx < 4; ++tx) {
          const uint32_t x = bx * 4 + kRepeat[bw - 1][tx];
          const uint32_t y = by + kRepeat[bh - 1][ty];
          const uint8_t* p = pixels + (size_t(y) * width + x) * 4;  // B, G, R, A
          const int rgb[3] = {p[2], p[1], p[0]};
          // Strict < keeps the lower index on a tie.
          int best = 0, bestError = INT32_MAX;
          for (int e = 0; e < entries; ++e) {
            int error = 0;
            for (int k = 0; k < 3; ++k) error += (rgb[k] - palette[e][k]) * (rgb[k] - palette[e][k]);
            if (error < bestError) {
              bestError = error;
              best = e;
            }
          }
          // Texel (tx, ty) takes bits 2 * (ty * 4 + tx), row by row with the first texel in the
          // lowest bits.
          indices |= uint32_t(best) << (2 * (ty * 4 + tx));
        }
      }
      // Stored little-endian in bytes 4 to 7 of the colour half.
      for (int k = 0; k < 4; ++k) block[4 + k] = uint8_t(indices >> (8 * k));
    }
  }
}

// ---- compressor -----------------------------------------------------------------------------

namespace {

// Fills the DDS header for the finished chain. For the DX10 container with a DXGI format known for
// this layout, it fills dx10 and sets hasDX10; otherwise it falls back to the plain header.
dds::Header MakeHeader(const CompressionOptions& compression, nvtt::Format format,
                       Container container, bool normalMap, int width, int height, uint32_t levels,
                       uint64_t level0Bytes, unsigned bitCount, unsigned masks[4],
                       dds::HeaderDX10& dx10, bool& hasDX10) {
  (void)compression;
  dds::Header h{};
  h.size = sizeof(dds::Header);
  h.flags = dds::kFlagCaps | dds::kFlagPixelFormat | dds::kFlagWidth | dds::kFlagHeight;
  h.width = uint32_t(width);
  h.height = uint32_t(height);
  h.caps = dds::kCapsTexture;
  if (levels > 1) {
    h.flags |= dds::kFlagMipMapCount;
    h.caps |= dds::kCapsComplex | dds::kCapsMipMap;
  }
  h.mipMapCount = levels;
  // Words 7 to 10 of the reserved area carry the tag and version defined at the top.
  h.reserved1[7] = kFourCCUVER;
  h.reserved1[8] = 0;
  h.reserved1[9] = kFourCCNVTT;
  h.reserved1[10] = kWriterVersion;
  h.pixelFormat.size = sizeof(dds::PixelFormat);
  hasDX10 = false;
  dx10 = dds::HeaderDX10{};

  if (container == Container_DDS10) {
    uint32_t dxgi = 0;
    switch (format) {
      case nvtt::Format_DXT1:
      case nvtt::Format_DXT1a: dxgi = dds::kDxgiBC1Unorm; break;
      case nvtt::Format_DXT3: dxgi = dds::kDxgiBC2Unorm; break;
      case nvtt::Format_DXT5:
      case nvtt::Format_DXT5n: dxgi = dds::kDxgiBC3Unorm; break;
      case nvtt::Format_BC4: dxgi = dds::kDxgiBC4Unorm; break;
      case nvtt::Format_BC5: dxgi = dds::kDxgiBC5Unorm; break;
      default:
        // Only two 32-bit layouts map: BGRA, where the alpha mask chooses A8 or X8, and RGBA. Any
        // other layout leaves dxgi at 0.
        if (bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF) {
          dxgi = masks[3] ? dds::kDxgiB8G8R8A8Unorm : dds::kDxgiB8G8R8X8Unorm;
        } else if (bitCount == 32 && masks[0] == 0xFF && masks[1] == 0xFF00 && masks[2] == 0xFF0000) {
          dxgi = dds::kDxgiR8G8B8A8Unorm;
        }
        break;
    }
    if (dxgi != 0) {
      h.pixelFormat.flags = dds::kPfFourCC;
      h.pixelFormat.fourCC = dds::kFourCCDX10;
      // The DX10 path marks every block format as a normal map, while the plain path below marks
      // only DXT1, DXT5n and BC5.
      if (normalMap && format != nvtt::Format_RGBA) h.pixelFormat.flags |= dds::kPfNormal;
      dx10.dxgiFormat = dxgi;
      dx10.resourceDimension = dds::kDimensionTexture2D;
      dx10.arraySize = 1;
      hasDX10 = true;
      return h;
    }
    // No extended format for this pixel layout: the plain header describes it.
  }

  if (format == nvtt::Format_RGBA) {
    h.flags |= dds::kFlagPitch;
    // Bytes per row, rounded up to whole bytes. For example, width 100 at 24 bits gives 300.
    h.pitchOrLinearSize = uint32_t(width) * ((bitCount + 7) / 8);
    const bool colour = masks[0] || masks[1] || masks[2];
    if (colour) {
      // A colour mask set only on red is written as luminance.
      h.pixelFormat.flags = (masks[1] == 0 && masks[2] == 0) ? dds::kPfLuminance : dds::kPfRGB;
      if (masks[3]) h.pixelFormat.flags |= dds::kPfAlphaPixels;
    } else if (masks[3]) {
      h.pixelFormat.flags = dds::kPfAlpha;
    }
    h.pixelFormat.rgbBitCount = bitCount;
    h.pixelFormat.rMask = masks[0];
    h.pixelFormat.gMask = masks[1];
    h.pixelFormat.bMask = masks[2];
    h.pixelFormat.aMask = masks[3];
    return h;
  }

  h.flags |= dds::kFlagLinearSize;
  // For block formats this is the size of level 0. For example, 256x256 DXT1 gives 64 * 64 * 8 =
  // 32768 bytes.
  h.pitchOrLinearSize = uint32_t(level0Bytes);
  h.pixelFormat.flags = dds::kPfFourCC;
  switch (format) {
    case nvtt::Format_DXT1:
    case nvtt::Format_DXT1a: h.pixelFormat.fourCC = dds::kFourCCDXT1; break;
    case nvtt::Format_DXT3: h.pixelFormat.fourCC = dds::kFourCCDXT3; break;
    case nvtt::Format_DXT5:
    case nvtt::Format_DXT5n: h.pixelFormat.fourCC = dds::kFourCCDXT5; break;
    case nvtt::Format_BC4: h.pixelFormat.fourCC = dds::kFourCCATI1; break;
    case nvtt::Format_BC5: h.pixelFormat.fourCC = dds::kFourCCATI2; break;
    default: break;
  }
  if (normalMap && (format == nvtt::Format_DXT1 || format == nvtt::Format_DXT5n ||
                    format == nvtt::Format_BC5)) {
    h.pixelFormat.flags |= dds::kPfNormal;
  }
  return h;
}

}  // namespace

bool Compressor::process(const InputOptions& input, const CompressionOptions& compression,
                         const OutputOptions& output) const {
  // There must be stored pixels and an output handler.
  if (input.m_pixels.empty() || output.m_output == nullptr) return false;
  const nvtt::Format format = compression.m_format;
  const uint32_t blockBytes = BlockBytesOf(format);
  if (format != nvtt::Format_RGBA && blockBytes == 0) return false;

  unsigned masks[4] = {compression.m_rMask, compression.m_gMask, compression.m_bMask,
                       compression.m_aMask};
  const unsigned bitCount = compression.m_bitCount;
  // The library writes 32-bit pixels with the red, green and blue masks of its own layout as they
  // are (alpha or not): the pixels of the chain are then the output.
  const bool plainPixels = bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 &&
                           masks[2] == 0xFF && (masks[3] == 0xFF000000 || masks[3] == 0);

  ChainSettings chain;
  TargetExtents(input.m_pixelWidth, input.m_pixelHeight, input.m_maxExtents, input.m_roundMode,
                chain.targetWidth, chain.targetHeight);
  int levelCount = 1;
  if (input.m_mipmaps) {
    // Halves each side until both are 1. For example, 256x64 runs (128,32), (64,16) and so on to
    // (1,1), giving 9 levels.
    for (int w = chain.targetWidth, h = chain.targetHeight; w != 1 || h != 1; ++levelCount) {
      w = std::max(1, w / 2);
      h = std::max(1, h / 2);
    }
    // A maxLevel of -1 means no cap. For example, maxLevel 3 caps the chain at 4 levels.
    if (input.m_maxLevel != -1 && input.m_maxLevel < levelCount - 1) levelCount = input.m_maxLevel + 1;
  }
  chain.levelCount = levelCount;
  chain.filter = input.m_mipmapFilter;
  chain.kaiserWidth = input.m_kaiserWidth;
  chain.kaiserAlpha = input.m_kaiserAlpha;
  chain.kaiserStretch = input.m_kaiserStretch;
  chain.wrapMode = input.m_wrapMode;
  chain.normalMap = input.m_normalMap;
  chain.normalizeMipmaps = input.m_normalizeMipmaps;
  chain.inputGamma = input.m_inputGamma;
  chain.outputGamma = input.m_outputGamma;
  chain.threads = m_threads;
  // MipmapChain is used only when library mipmaps are not requested, no conversion to a normal map
  // is asked for, the output is blocks or plain pixels, and MipmapChain accepts the settings.
  // Otherwise the library makes the chain.
  const bool banded = !m_libraryMipmaps && !input.m_convertToNormalMap &&
                      (format != nvtt::Format_RGBA || plainPixels) &&
                      MipmapChain::Supports(chain, input.m_pixelWidth, input.m_pixelHeight);

  uint32_t colourOffset = 0;
  const bool reindex = ReindexedFormat(format, colourOffset);
  std::deque<Level> levels;
  ErrorLatch bandError;
  WorkerPool::JobGroup bands(m_threads);

  // Runs on pool threads. blockBytes is copied; everything else is captured by reference and lives
  // until bands.Wait.
  auto compressBand = [&, blockBytes](const BandJob& job) {
    Level& level = *job.level;
    const uint32_t w = uint32_t(level.width), h = uint32_t(level.height);
    // The last band may end in a partial block row, so y1 is clamped to the level's height.
    const uint32_t y0 = job.row0 * 4, y1 = std::min(h, job.row1 * 4);
    const uint32_t blocksWide = (w + 3) / 4;
    uint8_t* pixels = level.bytes.data();
    uint8_t* dst = level.blocks.data() + size_t(job.row0) * blocksWide * blockBytes;
    if (format == nvtt::Format_BC4) {
      // The 2.0 library codes BC4 from the alpha channel; the format carries red.
      uint8_t* p = pixels + size_t(y0) * w * 4;
      // Copies red (byte 2 of BGRA) into alpha, in place. Bands touch disjoint rows, so this is
      // done once per row.
      for (const uint8_t* end = pixels + size_t(y1) * w * 4; p != end; p += 4) p[3] = p[2];
    }
    nvtt::InputOptions bandInput;
    // The band is passed as an image of its own. Because band edges fall on whole block rows, its
    // blocks are exactly block rows row0 to row1 of the level.
    bandInput.setTextureLayout(nvtt::TextureType_2D, int(w), int(y1 - y0), 1);
    bandInput.setMipmapData(pixels + size_t(y0) * w * 4, int(w), int(y1 - y0), 1, 0, 0);
    bandInput.setMipmapGeneration(false);
    bandInput.setGamma(1.0f, 1.0f);  // the pixels are final: no conversion on the way
    bandInput.setWrapMode(input.m_wrapMode);
    bandInput.setAlphaMode(input.m_alphaMode);
    // The levels are already what the library compresses (a normal map's level 0 is normalised):
    // marking the band a normal map again would change its pixels.
    bandInput.setNormalMap(false);
    nvtt::CompressionOptions bandCompression;
    compression.applyTo(bandCompression, format);
    BandWriter writer;
    writer.at = dst;
    writer.room = size_t(job.row1 - job.row0) * blocksWide * blockBytes;
    nvtt::OutputOptions bandOutput;
    // Without a header, the writer receives only block data, which must fill its room exactly.
    bandOutput.setOutputHeader(false);
    bandOutput.setOutputHandler(&writer);
    bandOutput.setErrorHandler(&bandError);
    nvtt::Compressor library;
    // Any shortfall or excess counts as failure, not only a failed process call.
    if (!library.process(bandInput, bandCompression, bandOutput) || writer.overflow ||
        writer.room != 0) {
      // A code already latched by the library's own report is kept.
      if (bandError.code.load() < 0) bandError.error(nvtt::Error_Unknown);
    } else if (reindex) {
      ReindexColourBlocks(dst, blockBytes, colourOffset, pixels, w, h, job.row0,
                          job.row1 - job.row0);
    }
    // The pixels are of no more use once every band of the level has its blocks.
    if (level.bandsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::vector<uint8_t>().swap(level.bytes);
    }
  };

  // Once a level's pixels are complete, bands of its block rows are compressed on the pool while
  // the next levels are made.
  auto levelDone = [&](Level& level) {
    if (format == nvtt::Format_RGBA) return;  // the pixels are the output
    const uint32_t w = uint32_t(level.width), h = uint32_t(level.height);
    // A level whose byte count is not 4 per pixel cannot be banded, and is reported as an error
    // instead.
    if (w == 0 || h == 0 || level.bytes.size() != size_t(w) * h * 4) {
      bandError.error(nvtt::Error_Unknown);
      return;
    }
    const uint32_t rows = (h + 3) / 4;
    level.blocks.resize(size_t((w + 3) / 4) * rows * blockBytes);
    // One band with a single thread. Otherwise up to 4 per processor, but never more than the
    // block rows. For example, a 256x256 level has 64 rows, so on 8 cores it gets 32 bands of 2
    // rows.
    const uint32_t count = m_threads == 1 ? 1 : std::min<uint32_t>(rows, WorkerPool::ProcessorCount() * 4);
    // Set before any band is queued, so a band that finishes early cannot bring the count to zero
    // too soon.
    level.bandsLeft.store(count, std::memory_order_relaxed);
    for (uint32_t b = 0; b < count; ++b) {
      const BandJob job{&level, uint32_t(uint64_t(rows) * b / count), uint32_t(uint64_t(rows) * (b + 1) / count)};
      // The job is copied into the task; compressBand is held by reference.
      bands.Run([&compressBand, job] { compressBand(job); });
    }
  };

  bool made = true;
  if (banded) {
    MipmapChain levelMaker(chain, input.m_pixels.data(), input.m_pixelWidth, input.m_pixelHeight);
    for (;;) {
      // The level is created in the deque before Next fills it, so queued bands point at its final
      // place. The empty level left when Next reports no more is removed.
      Level& level = levels.emplace_back();
      if (!levelMaker.Next(level.bytes, level.width, level.height)) {
        levels.pop_back();
        break;
      }
      levelDone(level);
    }
  } else {
    // The library makes the chain itself, whole images on the calling thread: as 32-bit BGRA
    // for block formats, in the output's own pixel format otherwise.
    const std::unique_ptr<nvtt::InputOptions> libInput = input.libraryInput();
    if (!libInput) return false;  // nothing queued yet
    nvtt::CompressionOptions libCompression;
    // For block formats the library is asked only for uncompressed pixels; the bands do the block
    // coding.
    if (format == nvtt::Format_RGBA) {
      compression.applyTo(libCompression, nvtt::Format_RGBA);
    } else {
      libCompression.setFormat(nvtt::Format_RGBA);
    }
    nvtt::OutputOptions libOutput;
    // Only the level data reaches the collector, and the DDS header is written here later.
    libOutput.setOutputHeader(false);
    LevelCollector collector(levels);
    collector.onLevelDone = levelDone;
    libOutput.setOutputHandler(&collector);
    // Library errors go straight to the caller's handler. Band errors go through bandError
    // instead.
    libOutput.setErrorHandler(output.m_error);
    nvtt::Compressor library;
    made = library.process(*libInput, libCompression, libOutput);
    // Runs only on success, so the last level is compressed only when the library made the chain.
    if (made) collector.finish();
  }
  // The band jobs refer to the levels and to the lambdas above: all of them end here.
  bands.Wait();
  if (!made || levels.empty()) return false;
  if (bandError.code.load() >= 0) {
    // Reports the latched code, clamped so it is never negative.
    if (output.m_error) output.m_error->error(nvtt::Error(std::max(0, bandError.code.load())));
    return false;
  }
  if (format == nvtt::Format_RGBA) {
    // Bits no mask claims (the fourth byte of 32-bit RGB) are written as 0.
    const uint32_t used = masks[0] | masks[1] | masks[2] | masks[3];
    if (bitCount == 32 && used != 0xFFFFFFFFu) {
      for (auto& level : levels) {
        for (size_t i = 0; i + 4 <= level.bytes.size(); i += 4) {
          uint32_t v;
          // memcpy reads and writes the 32-bit value without relying on the alignment of
          // level.bytes.
          std::memcpy(&v, &level.bytes[i], 4);
          v &= used;
          std::memcpy(&level.bytes[i], &v, 4);
        }
      }
    }
  }

  // The chain may hold fewer levels than levelCount when MipmapChain stops early.
  const uint32_t levelCountMade = uint32_t(levels.size());
  // Pixels for RGBA output, blocks otherwise.
  auto levelBytes = [&](size_t l) -> const std::vector<uint8_t>& {
    return format == nvtt::Format_RGBA ? levels[l].bytes : levels[l].blocks;
  };

  dds::HeaderDX10 dx10;
  bool hasDX10 = false;
  const dds::Header header = MakeHeader(compression, format, output.m_container, input.m_normalMap,
                                        levels[0].width, levels[0].height, levelCountMade,
                                        levelBytes(0).size(), bitCount, masks, dx10, hasDX10);
  // Large enough for the header together with its DX10 extension.
  uint8_t headerBytes[dds::kDX10HeaderBytes];
  const size_t headerSize = dds::WriteHeader(headerBytes, header, hasDX10 ? &dx10 : nullptr);

  OutputHandler& sink = *output.m_output;
  // The header is written as one piece before any beginImage.
  if (!sink.writeData(headerBytes, int(headerSize))) return false;
  for (uint32_t l = 0; l < levelCountMade; ++l) {
    const std::vector<uint8_t>& bytes = levelBytes(l);
    // The arguments are size, width, height, depth 1, face 0 and the mip index. Each level is
    // opened, written and closed in order.
    sink.beginImage(int(bytes.size()), levels[l].width, levels[l].height, 1, 0, int(l));
    if (!sink.writeData(bytes.data(), int(bytes.size()))) return false;
    sink.endImage();
  }
  return true;
}

// ---- source images --------------------------------------------------------------------------

namespace {

// stb_image reads past the end of a TGA file as zeros; a truncated file must be refused instead.
// True when the pixel data (plain or run-length coded) lie wholly inside the buffer.
bool TgaDataComplete(const uint8_t* d, size_t size) {
  // An 18-byte header is the minimum. The width, height and colour-map length are little-endian
  // 16-bit fields.
  if (size < 18) return false;
  const uint32_t idLength = d[0], colourMapType = d[1], type = d[2];
  const uint32_t mapLength = uint32_t(d[5] | d[6] << 8), mapBits = d[7];
  const uint64_t width = uint32_t(d[12] | d[13] << 8), height = uint32_t(d[14] | d[15] << 8);
  const uint32_t pixelBytes = (uint32_t(d[16]) + 7) / 8;
  // Pixel data start after the header, the image id and any colour map.
  uint64_t at = 18 + idLength + (colourMapType ? uint64_t(mapLength) * ((mapBits + 7) / 8) : 0);
  const uint64_t pixels = width * height;
  // Uncompressed types need width * height * bytes-per-pixel bytes.
  if (type == 1 || type == 2 || type == 3) return at + pixels * pixelBytes <= size;
  // Run-length packets: with bit 7 set, one pixel value repeats (low 7 bits + 1) times; otherwise
  // that many raw pixel values follow. For 24-bit pixels, 0x83 covers 4 pixels in 3 bytes and 0x02
  // covers 3 pixels in 9 bytes.
  if (type == 9 || type == 10 || type == 11) {
    for (uint64_t done = 0; done < pixels;) {
      // The packet byte itself must lie inside the buffer.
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
  // Compares the 8-byte PNG signature.
  return size >= 8 && std::memcmp(d, kMagic, 8) == 0;
}

}  // namespace

// The deleter releases the decoder's buffer through stb_image, which allocated it.
void Image::Free::operator()(uint8_t* p) const { stbi_image_free(p); }

bool Image::loadFromMemory(const uint8_t* data, size_t size) {
  // The image is cleared first, so any failed load leaves it empty.
  m_width = m_height = 0;
  m_channels = 0;
  m_pixels.reset();
  // stb_image takes the length as an int.
  if (data == nullptr || size == 0 || size > size_t(INT32_MAX)) return false;
  int w = 0, h = 0, channels = 0;
  // stbi_info reports the source's own channel count. The load below always asks for 4 channels.
  if (!stbi_info_from_memory(data, int(size), &w, &h, &channels)) return false;
  // Any input that is not PNG must pass the TGA completeness check.
  if (!IsPng(data, size) && !TgaDataComplete(data, size)) return false;
  int loadedChannels = 0;
  // The decoder's buffer becomes the image: no second copy of the pixels at any time.
  m_pixels.reset(stbi_load_from_memory(data, int(size), &w, &h, &loadedChannels, 4));
  if (!m_pixels) return false;
  m_width = uint32_t(w);
  m_height = uint32_t(h);
  m_channels = channels;
  // Sources with 2 or 4 channels carry alpha.
  m_format = (channels == 2 || channels == 4) ? Format_ARGB : Format_RGB;
  uint8_t* p = m_pixels.get();
  const bool opaque = m_format != Format_ARGB;
  for (const uint8_t* end = p + size_t(w) * size_t(h) * 4; p != end; p += 4) {
    std::swap(p[0], p[2]);  // RGBA to BGRA
    // Alpha is set to 255 for sources without alpha.
    if (opaque) p[3] = 0xFF;
  }
  return true;
}

// Reads the whole file, then decodes it. The file bytes are freed on return.
bool Image::load(std::string_view path) {
  std::vector<uint8_t> bytes;
  if (!plat::ReadFile(path, bytes)) return false;
  return loadFromMemory(bytes.data(), bytes.size());
}

// Size and source channel count from the header alone, with the same checks as loading but without
// decoding pixels. The outputs are zeroed first.
bool ImageInfo(std::string_view path, int& width, int& height, int& channels) {
  width = height = channels = 0;
  std::vector<uint8_t> bytes;
  if (!plat::ReadFile(path, bytes) || bytes.empty() || bytes.size() > size_t(INT32_MAX)) return false;
  return stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels) != 0 &&
         (IsPng(bytes.data(), bytes.size()) || TgaDataComplete(bytes.data(), bytes.size()));
}

}  // namespace NvttAdapter
