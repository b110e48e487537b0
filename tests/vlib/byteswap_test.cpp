/*
 * Checks the byte-swapping helpers: fixed-width swaps of integers and floating values, and
 * ByteSwapByLayout, which walks a zero-terminated list of unit sizes over a buffer, reversing each
 * unit in place and restarting the list until the data runs out.
 */
#include "vlib/sys/byteswap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(ByteSwap, FixedWidthSwaps) {
    EXPECT_EQ(VLib::ByteSwap16(0x1234), 0x3412);
    EXPECT_EQ(VLib::ByteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(VLib::ByteSwapFloat(VLib::ByteSwapFloat(1.5f)), 1.5f);
    EXPECT_EQ(VLib::ByteSwapDouble(VLib::ByteSwapDouble(-2.25)), -2.25);
    const float one = 1.0f;  // 0x3F800000
    const float swapped = VLib::ByteSwapFloat(one);
    std::uint32_t bits;
    // Reversing the four stored bytes and reading them back natively yields the swapped value, so
    // the check holds on either byte order.
    std::memcpy(&bits, &swapped, 4);
    EXPECT_EQ(bits, 0x0000803Fu);
}

std::vector<std::uint8_t> Counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

TEST(ByteSwap, ByLayout) {
    struct Case {
        const char* what;
        std::vector<char> layout;  // zero-terminated below
        std::size_t size;
        std::vector<std::uint8_t> expected;
    };
    // Tracing the second case: 1 leaves byte 0 in place, 4 reverses bytes 1 to 4, then the layout
    // restarts at byte 5 and does the same to bytes 5 to 9.
    const Case cases[] = {
        {"4,2,2 repeats over 16 bytes", {4, 2, 2}, 16, {3, 2, 1, 0, 5, 4, 7, 6, 11, 10, 9, 8, 13, 12, 15, 14}},
        {"1,4 over 10 bytes skips and swaps", {1, 4}, 10, {0, 4, 3, 2, 1, 5, 9, 8, 7, 6}},
        {"unknown codes do not move the offset", {9, 2}, 4, {1, 0, 3, 2}},
        {"a unit past the end is left alone", {4}, 6, {3, 2, 1, 0, 4, 5}},
        {"a layout without a known code changes nothing", {9}, 4, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<char> layout = c.layout;
        layout.push_back(0);
        auto data = Counting(c.size);
        VLib::ByteSwapByLayout(data.data(), layout.data(), data.size());
        EXPECT_EQ(data, c.expected) << c.what;
    }
}

}  // namespace
