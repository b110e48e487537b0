#include "vgfx/half.h"

#include <bit>

namespace VGfx {

float HalfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        // Infinity keeps a zero mantissa; a NaN keeps its payload and becomes quiet.
        bits = sign | 0x7F800000u | (mantissa << 13);
        if (mantissa != 0) bits |= 0x00400000u;
    } else if (exponent != 0) {
        bits = sign | ((exponent + (127 - 15)) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // A denormal is mantissa x 2^-24: shift its leading one into the implicit bit.
        uint32_t shift = 0;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        bits = sign | ((127 - 14 - shift) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

void HalfToFloatArray(float* dest, const uint16_t* src, size_t count) {
    for (size_t i = 0; i < count; ++i) dest[i] = HalfToFloat(src[i]);
}

}  // namespace VGfx
