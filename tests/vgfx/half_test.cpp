#include "vgfx/half.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

using VGfx::HalfToFloat;

// Every one of the 65536 patterns against the compiler's own IEEE conversion.
TEST(Half, EveryPatternMatchesIeeeWidening) {
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const _Float16 reference = std::bit_cast<_Float16>(static_cast<uint16_t>(h));
        const float expected = static_cast<float>(reference);
        const float got = HalfToFloat(static_cast<uint16_t>(h));
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(got)) << std::hex << h;
            // Same sign and payload, made quiet.
            EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected) | 0x00400000u) << std::hex << h;
        } else {
            ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected)) << std::hex << h;
        }
    }
}

TEST(Half, LandmarkValues) {
    struct Row {
        uint16_t half;
        float value;
    };
    const Row rows[] = {
        {0x0000, 0.0f},
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x7BFF, 65504.0f},  // largest finite
        {0x0400, std::ldexp(1.0f, -14)},  // smallest normal
        {0x0001, std::ldexp(1.0f, -24)},  // smallest denormal
        {0x03FF, std::ldexp(1023.0f, -24)},  // largest denormal
        {0x8001, -std::ldexp(1.0f, -24)},
    };
    for (const Row& r : rows) EXPECT_EQ(HalfToFloat(r.half), r.value) << std::hex << r.half;
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(HalfToFloat(0x7C00), INFINITY);
    EXPECT_EQ(HalfToFloat(0xFC00), -INFINITY);
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7C01)));  // signalling payload stays a NaN
    EXPECT_TRUE(std::isnan(HalfToFloat(0xFE00)));
}
