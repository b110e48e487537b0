/*
 * Tests gzip_wrapper, which compresses a whole input into one in-memory gzip member exposed
 * through output() and size(). Exact bytes are pinned for empty and three-byte inputs. Inputs of
 * many lengths are round-tripped through zlib's own gzip reader. The output is compared with
 * zlib's one-shot raw deflate at level 9, framed by the fixed header and the CRC and length
 * trailer. A reused wrapper is checked to drop its earlier output.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "texture/GzipWrapper.h"

namespace {

std::vector<uint8_t> Bytes(const gzip_wrapper& gz) {
    return std::vector<uint8_t>(gz.output(), gz.output() + gz.size());
}

// Inflates a gzip member with zlib's own gzip reader (window bits 15 + 16).
bool Gunzip(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t expected) {
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK) return false;
    out.assign(expected + 16, 0);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int rc = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    const bool allUsed = s.avail_in == 0;
    inflateEnd(&s);
    return rc == Z_STREAM_END && allUsed;
}

// Reads four bytes little-endian. The top byte is widened to uint32_t before shifting, so bytes 01
// 00 00 80 give 0x80000001 without passing through int's sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(GzipWrapper, EmptyInputIsHeaderEndBlockAndZeroTrailer) {
    gzip_wrapper gz;
    const char nothing = 0;
    // A zero length with a valid pointer must still succeed.
    ASSERT_TRUE(gz.Init(&nothing, 0));
    const std::vector<uint8_t> expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,
                                           0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(gz), expected);
}

TEST(GzipWrapper, AbcBytesArePinned) {
    gzip_wrapper gz;
    ASSERT_TRUE(gz.Init("abc", -1));  // -1: length of the text
    const std::vector<uint8_t> expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x4B, 0x4C,
                                           0x4A, 0x06, 0x00, 0xC2, 0x41, 0x24, 0x35, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(gz), expected);
}

TEST(GzipWrapper, NullInputGivesNoOutput) {
    gzip_wrapper gz;
    // A null input fails Init and leaves neither a pointer nor a size. Write with null returns 0.
    EXPECT_FALSE(gz.Init(nullptr, 10));
    EXPECT_EQ(gz.output(), nullptr);
    EXPECT_EQ(gz.size(), 0u);
    EXPECT_EQ(gz.Write(nullptr, 5), 0);
}

TEST(GzipWrapper, RoundTripsThroughZlibAtChunkAndBufferEdges) {
    // Lengths around the 4096-byte chunk and the 1 KB growth step, and one large input. Half of each
    // input is random so that the output crosses several chunks too.
    const size_t lengths[] = {0, 1, 1023, 1024, 4095, 4096, 4097, 1u << 20};
    // The fixed seed gives the same inputs on every run.
    std::mt19937 rng(7);
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> input(length);
        // Even bytes rise slowly as i / 7, so byte 14 is 2; odd bytes are random.
        for (size_t i = 0; i < length; ++i) input[i] = (i & 1) ? uint8_t(rng()) : uint8_t(i / 7);
        gzip_wrapper gz;
        // An empty vector has no storage; the encoder takes any non-null pointer with length 0.
        const void* data = length ? static_cast<const void*>(input.data()) : "";
        ASSERT_TRUE(gz.Init(data, int32_t(length)));
        ASSERT_TRUE(gz.complete());
        const std::vector<uint8_t> packed = Bytes(gz);
        ASSERT_GE(packed.size(), 18u);
        EXPECT_EQ(0, std::memcmp(packed.data(), "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10));
        // The last eight bytes are the input's CRC-32 and then its length, both little-endian.
        EXPECT_EQ(Le32(&packed[packed.size() - 8]), uint32_t(crc32(0, input.data(), uInt(length))));
        EXPECT_EQ(Le32(&packed[packed.size() - 4]), uint32_t(length));
        std::vector<uint8_t> unpacked;
        ASSERT_TRUE(Gunzip(packed, unpacked, length));
        EXPECT_EQ(unpacked, input);
    }
}

// The member is zlib's one-shot raw deflate at level 9 between the fixed header and the trailer,
// however the output buffer grows on the way.
TEST(GzipWrapper, BytesEqualOneShotDeflate) {
    struct Row {
        size_t length;
        bool random;
        const char* what;
    };
    const Row rows[] = {{5000, false, "compressible, one chunk"},
                        {300000, false, "compressible, many chunks"},
                        {3u << 20, true, "incompressible, beyond deflate's first estimate"}};
    std::mt19937 rng(11);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> input(r.length);
        for (size_t i = 0; i < r.length; ++i) input[i] = r.random ? uint8_t(rng()) : uint8_t((i / 13) % 7);
        z_stream s{};
        // Window bits -15 give raw deflate with no wrapper, matching what gzip_wrapper places
        // between its own header and trailer.
        ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // deflateBound leaves room for any output, including incompressible input, so one deflate
        // call finishes.
        std::vector<uint8_t> expected(10 + deflateBound(&s, uLong(r.length)) + 8);
        std::memcpy(expected.data(), "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10);
        s.next_in = input.data();
        s.avail_in = uInt(r.length);
        s.next_out = expected.data() + 10;
        s.avail_out = uInt(expected.size() - 10);
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        size_t at = 10 + s.total_out;
        deflateEnd(&s);
        const uint32_t crc = uint32_t(crc32(0, input.data(), uInt(r.length)));
        for (uint32_t v : {crc, uint32_t(r.length)}) {
            for (int k = 0; k < 4; ++k) expected[at++] = uint8_t(v >> (8 * k));
        }
        expected.resize(at);
        gzip_wrapper gz;
        ASSERT_TRUE(gz.Init(input.data(), int32_t(r.length)));
        EXPECT_TRUE(Bytes(gz) == expected);
    }
}

TEST(GzipWrapper, ReusedEncoderStartsAfresh) {
    gzip_wrapper gz;
    std::vector<uint8_t> big(100000, 0x5A);
    ASSERT_TRUE(gz.Init(big.data(), int32_t(big.size())));
    ASSERT_TRUE(gz.Init("abc", 3));
    // 23 bytes is the size of the three-byte member pinned above, so nothing of the 100000-byte
    // output remains.
    EXPECT_EQ(gz.size(), 23u);
}

}  // namespace
