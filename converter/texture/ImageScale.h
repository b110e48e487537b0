#pragma once
// The texture library's own downscale of an image beyond the maximum extent, done before the
// library gets the image so that its copies and floating-point images are of the small image only.

#include <cstdint>
#include <vector>

#include <nvtt/nvtt.h>

namespace NvttAdapter {

/// The longest side the library lets level 0 keep under a maximum extent (0 or less: none) and a
/// rounding mode: the extent itself, or the power of two at or below it when the mode rounds.
/// 0 when there is no limit.
uint32_t LongestSideLimit(int maxExtent, nvtt::RoundMode round);

/// Level 0 extents the library makes of a width x height image under a maximum extent (0: none)
/// and a rounding mode: both sides scaled by one factor, then rounded as the mode says.
void TargetExtents(int width, int height, int maxExtent, nvtt::RoundMode round, int& targetWidth, int& targetHeight);

/// Scales BGRA pixels down to targetWidth x targetHeight with the library's own resize: a box
/// filter sampled over each source pixel, applied along rows then columns, on colours made linear
/// with gamma (1: taken as they are) and, when alphaWeighted, weighted by alpha. Edges repeat.
/// Only downscaling is supported (target sides no larger than the source's).
std::vector<uint8_t> ScaleBGRA(const uint8_t* pixels, int width, int height, int targetWidth, int targetHeight,
                               float gamma, bool alphaWeighted);

}  // namespace NvttAdapter
