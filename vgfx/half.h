// IEEE 754 half-precision to single-precision widening. Every half value has an exact
// single-precision form, so the widening is exact: denormals are normalised, infinities
// stay infinite and NaNs stay NaN (made quiet, payload kept).
#pragma once

#include <cstddef>
#include <cstdint>

namespace VGfx {

/// The single-precision value of one half-precision bit pattern.
float HalfToFloat(uint16_t half);
/// Widens `count` halves from `src` into `dest`.
void HalfToFloatArray(float* dest, const uint16_t* src, size_t count);

}  // namespace VGfx
