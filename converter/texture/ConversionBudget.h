#pragma once
// How many texture conversions run at once, and how much memory the ones made ahead of the pass
// may hold. A conversion needs up to about 12 bytes per source pixel at its peak (more for small
// images, whose floating-point levels are not scaled down first), so the look-ahead workers start
// a texture only while the source pixels of those already converting stay within a budget; a
// texture larger than the whole budget runs alone. The pass itself never waits for the budget.

#include <cstdint>

namespace TextureWork {

/// Source pixels the conversions made ahead may hold at once: 64 M (one 8192 x 8192 image, or
/// sixteen of 2048 x 2048), about 1 GB at a conversion's peak.
inline constexpr uint64_t kAheadPixelBudget = uint64_t(64) << 20;

/// Counts a conversion as running while it lives.
class RunningConversion {
public:
    RunningConversion();
    ~RunningConversion();
    RunningConversion(const RunningConversion&) = delete;
    RunningConversion& operator=(const RunningConversion&) = delete;
};

/// Conversions running now (at least 1 when called from one).
unsigned ConversionsRunning();

/// A share of the budget, held while it lives: taken at once when the pixels fit beside those
/// already held (or none are held), else after waiting until they do.
class AheadPixels {
public:
    explicit AheadPixels(uint64_t pixels);
    ~AheadPixels();
    AheadPixels(const AheadPixels&) = delete;
    AheadPixels& operator=(const AheadPixels&) = delete;

private:
    uint64_t m_pixels;
};

}  // namespace TextureWork
