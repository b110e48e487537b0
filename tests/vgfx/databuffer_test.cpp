/*
 * Tests DataBuffer, which holds one stream of mesh data together with a description of it. The
 * float and 32-bit integer constructors derive the entry count, entry size, declaration type and
 * min/max from the array and its stride. Quantize packs colour and direction entries into one
 * 32-bit word and narrows indices to 16 bits where they fit. Compress and Decompress swap the
 * block between raw and zlib forms while the description keeps the uncompressed sizes.
 * DebugCapture collects the reported messages so each refusal can be checked by its text.
 */
#include "vgfx/databuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/DebugCapture.h"

using namespace VGfx;

namespace {

// Copies DataBufferSize / 4 whole words out of DataPtr; the integer division drops a trailing
// partial word. For a compressed buffer these are the compressed bytes, not the values.
std::vector<uint32_t> Words(const DataBuffer& b) {
    std::vector<uint32_t> out(b.DataBufferSize / 4);
    std::memcpy(out.data(), b.DataPtr, out.size() * 4);
    return out;
}

// Same copy as Words, read as floats; the vector equality used on the result compares values, so a
// NaN in the buffer would never compare equal.
std::vector<float> Floats(const DataBuffer& b) {
    std::vector<float> out(b.DataBufferSize / 4);
    std::memcpy(out.data(), b.DataPtr, out.size() * 4);
    return out;
}

}  // namespace

// Six floats at stride 3 give 2 entries of 3 * 4 = 12 bytes, 24 bytes in all. Min and max are
// taken over all six values whatever component they sit in. With no sixth argument the memory
// category is MEMCATEGORY_MESHES; the move test passes 0 there and gets 0.
TEST(DataBuffer, FloatConstructorFillsTheDescription) {
    const float values[6] = {3.0f, -2.0f, 7.5f, 0.0f, 1.0f, 2.0f};
    DataBuffer b(values, 6, 3, DATASEMANTICS_POSITION, 0);
    EXPECT_EQ(b.NumEntrys, 2u);
    EXPECT_EQ(b.DataEntrySize, 12u);
    EXPECT_EQ(b.DataBufferSize, 24u);
    EXPECT_EQ(b.DeclType, DECLTYPE_FLOAT3);
    EXPECT_EQ(b.EntryMultiplier, 1u);
    EXPECT_EQ(b.MinValue, -2.0);
    EXPECT_EQ(b.MaxValue, 7.5);
    EXPECT_EQ(b.MemoryCategory, MEMCATEGORY_MESHES);
    EXPECT_TRUE(b.IsValid());
    EXPECT_EQ(Floats(b), std::vector<float>(values, values + 6));
}

// NumEntrys is 7 / 3 = 2, but DataBufferSize keeps all 7 * 4 = 28 bytes. The constructor only
// reports an assertion failure to the debug output; it does not refuse the input.
TEST(DataBuffer, CountNotAMultipleOfStrideIsReportedAndKept) {
    testutil::DebugCapture capture;
    const float values[7] = {1, 2, 3, 4, 5, 6, 7};
    DataBuffer b(values, 7, 3, DATASEMANTICS_POSITION, 0);
    EXPECT_EQ(b.NumEntrys, 2u);
    EXPECT_EQ(b.DataBufferSize, 28u);
    EXPECT_TRUE(capture.Contains("Assertion failure"));
}

// A null pointer, a count of 0, a stride of 0 and semantic NONE each give a buffer whose IsValid
// is false.
TEST(DataBuffer, UnusableConstructorInputsGiveAnInvalidBuffer) {
    testutil::DebugCapture capture;
    const float f[8] = {};
    const uint32_t u[8] = {};
    EXPECT_FALSE(DataBuffer(static_cast<const float*>(nullptr), 3, 3, DATASEMANTICS_POSITION, 0).IsValid());
    EXPECT_TRUE(capture.Contains("[DataBuffer::DataBuffer] NULL pointer handed to constructor!"));
    EXPECT_FALSE(DataBuffer(f, 0, 3, DATASEMANTICS_POSITION, 0).IsValid());
    EXPECT_FALSE(DataBuffer(f, 3, 0, DATASEMANTICS_POSITION, 0).IsValid());
    EXPECT_FALSE(DataBuffer(f, 3, 3, DATASEMANTICS_NONE, 0).IsValid());

    // A stride of 5 floats has no declaration type, so DeclType stays NONE and the buffer is
    // invalid.
    DataBuffer badFloatStride(f, 5, 5, DATASEMANTICS_POSITION, 0);
    EXPECT_EQ(badFloatStride.DeclType, DECLTYPE_NONE);
    EXPECT_FALSE(badFloatStride.IsValid());
    EXPECT_TRUE(capture.Contains("[DataBuffer::DataBuffer] Float Input Stride invalid for DataBuffer"));

    // Index data is taken with a stride of 1 elsewhere in these tests; a stride of 2 is refused.
    DataBuffer badIntStride(u, 4, 2, DATASEMANTICS_INDEX, 0);
    EXPECT_FALSE(badIntStride.IsValid());
    EXPECT_TRUE(capture.Contains("[DataBuffer::DataBuffer] Input Stride invalid for Integer DataBuffer"));
}

TEST(DataBuffer, MinMaxFollowArrayOrderAndNaNTakesTheNewValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[4] = {5.0f, nan, 1.0f, 9.0f};
    DataBuffer b(values, 4, 1, DATASEMANTICS_TEXCOORD, 0);
    // After the NaN every comparison fails until a value replaces it.
    EXPECT_EQ(b.MinValue, 1.0);
    EXPECT_EQ(b.MaxValue, 9.0);

    // 0xFFFFFFFF is read as unsigned, so the max is 4294967295, held exactly in the double, and
    // the min is 2 rather than -1.
    const uint32_t indices[3] = {7, 0xFFFFFFFFu, 2};
    DataBuffer i(indices, 3, 1, DATASEMANTICS_INDEX, 0);
    EXPECT_EQ(i.DeclType, DECLTYPE_INDEX32);
    EXPECT_EQ(i.MinValue, 2.0);
    EXPECT_EQ(i.MaxValue, 4294967295.0);
}

TEST(DataBuffer, MoveLeavesTheSourceEmptyAndInvalid) {
    const float values[3] = {1, 2, 3};
    // The fifth argument is the channel (2 here) and the sixth the memory category (0 here).
    DataBuffer source(values, 3, 3, DATASEMANTICS_NORMAL, 2, 0);
    DataBuffer target;
    target = std::move(source);
    EXPECT_TRUE(target.IsValid());
    EXPECT_EQ(target.Channel, 2u);
    EXPECT_EQ(target.MemoryCategory, 0);
    EXPECT_EQ(source.DataPtr, nullptr);
    EXPECT_EQ(source.Semantic, DATASEMANTICS_NONE);
    EXPECT_EQ(source.DeclType, DECLTYPE_NONE);
    EXPECT_FALSE(source.IsValid());

    // The copy constructor gives the copy its own block, so the pointers differ while the contents
    // match.
    DataBuffer copy(target);
    EXPECT_NE(copy.DataPtr, target.DataPtr);
    EXPECT_EQ(Floats(copy), Floats(target));
}

// The packing examples: each row one entry and the 32-bit word it becomes.
struct PackCase {
    const char* what;
    DataSemantics semantic;
    std::vector<float> entry;
    // The expected word as a native uint32_t. The table shows alpha in the top byte, then red,
    // green and blue. Colours are scaled by 255 and directions mapped from -1..1 to 0..255, with
    // the fraction dropped: 0.5 * 255 = 127.5 gives 0x7F, and a direction component of 0 gives (0
    // + 1) / 2 * 255 = 127.5, also 0x7F. A fourth normal-sign component of -1 gives alpha 0 and +1
    // gives 0xFF.
    uint32_t packed;
};

TEST(DataBuffer, QuantizePacksColoursAndDirections) {
    const PackCase cases[] = {
        {"colour rgba", DATASEMANTICS_COLOR, {1.0f, 0.5f, 0.0f, 1.0f}, 0xFFFF7F00u},
        {"colour rgb, alpha byte 0", DATASEMANTICS_COLOR, {1.0f, 0.5f, 0.0f}, 0x00FF7F00u},
        {"colour -0.5 wraps to 129", DATASEMANTICS_COLOR, {-0.5f, 0.0f, 0.0f}, 0x00810000u},
        {"colour 1.004 wraps", DATASEMANTICS_COLOR, {1.004f, 0.0f, 0.0f}, 0x00000000u},
        {"normal +z", DATASEMANTICS_NORMAL, {0.0f, 0.0f, 1.0f}, 0x007F7FFFu},
        {"normal -z", DATASEMANTICS_NORMAL, {0.0f, 0.0f, -1.0f}, 0x007F7F00u},
        {"normal sign -1", DATASEMANTICS_NORMAL_SIGN, {0.0f, 0.0f, 1.0f, -1.0f}, 0x007F7FFFu},
        {"normal sign +1", DATASEMANTICS_NORMAL_SIGN, {0.0f, 0.0f, 1.0f, 1.0f}, 0xFF7F7FFFu},
        {"tangent", DATASEMANTICS_TANGENT, {1.0f, 0.0f, 0.0f}, 0x00FF7F7Fu},
        {"binormal", DATASEMANTICS_BINORMAL, {0.0f, -1.0f, 0.0f}, 0x007F007Fu},
    };
    // Each case is one entry, so the count passed equals the stride.
    for (const PackCase& c : cases) {
        // With count equal to stride the buffer holds exactly one entry, which Quantize must turn
        // into one 4-byte D3DCOLOR word.
        DataBuffer b(c.entry.data(), static_cast<uint32_t>(c.entry.size()), static_cast<uint32_t>(c.entry.size()),
                     c.semantic, 0);
        b.Quantize();
        EXPECT_EQ(b.DeclType, DECLTYPE_D3DCOLOR) << c.what;
        EXPECT_EQ(b.DataEntrySize, 4u) << c.what;
        ASSERT_EQ(b.DataBufferSize, 4u) << c.what;
        // On a mismatch the message names the case and prints the word that came out in hex.
        EXPECT_EQ(Words(b)[0], c.packed) << c.what << std::hex << " got 0x" << Words(b)[0];
    }
}

// Texture coordinates are not packed. Quantize still undoes the zlib compression first:
// CompressionType comes back NONE and the floats are unchanged.
TEST(DataBuffer, QuantizeLeavesOtherFloatStreamsRaw) {
    const float uv[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    DataBuffer b(uv, 4, 2, DATASEMANTICS_TEXCOORD, 0);
    b.Compress(COMPRESSIONTYPE_ZLIB);
    b.Quantize();
    EXPECT_EQ(b.CompressionType, COMPRESSIONTYPE_NONE);
    EXPECT_EQ(b.DeclType, DECLTYPE_FLOAT2);
    EXPECT_EQ(Floats(b), std::vector<float>(uv, uv + 4));
}

// The largest index here is 65535, so all four fit in 16 bits: INDEX16 with 2-byte entries, 4 * 2
// = 8 bytes. The earlier Compress is undone as well.
TEST(DataBuffer, IndexNarrowingStopsAbove65535) {
    const uint32_t fits[4] = {0, 1, 65535, 2};
    DataBuffer narrow(fits, 4, 1, DATASEMANTICS_INDEX, 0);
    narrow.Compress(COMPRESSIONTYPE_ZLIB);
    narrow.Quantize();
    EXPECT_EQ(narrow.DeclType, DECLTYPE_INDEX16);
    EXPECT_EQ(narrow.DataEntrySize, 2u);
    ASSERT_EQ(narrow.DataBufferSize, 8u);
    uint16_t got[4];
    std::memcpy(got, narrow.DataPtr, 8);
    EXPECT_EQ(got[2], 65535);
    EXPECT_EQ(got[3], 2);

    // 65536 does not fit in 16 bits, so the type stays INDEX32 and the block stays 3 * 4 = 12
    // bytes.
    const uint32_t tooBig[3] = {0, 65536, 1};
    DataBuffer wide(tooBig, 3, 1, DATASEMANTICS_INDEX, 0);
    wide.Quantize();
    EXPECT_EQ(wide.DeclType, DECLTYPE_INDEX32);
    EXPECT_EQ(wide.DataBufferSize, 12u);

    // Back to the default format: zero-extended again.
    narrow.ConvertToDefaultFormat();
    EXPECT_EQ(narrow.DeclType, DECLTYPE_INDEX32);
    // The 16-bit 65535 comes back as 65535 and not as a sign-extended value.
    EXPECT_EQ(Words(narrow), (std::vector<uint32_t>{0, 1, 65535, 2}));
}

// 300 floats repeating with period 7 compress below the 1200 raw bytes. DataEntrySize keeps
// describing the uncompressed 12-byte entry.
TEST(DataBuffer, CompressionRoundTripsAndIsIdempotent) {
    std::vector<float> values(300);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7);
    DataBuffer b(values.data(), 300, 3, DATASEMANTICS_POSITION, 0);
    ASSERT_TRUE(b.Compress(COMPRESSIONTYPE_ZLIB));
    EXPECT_EQ(b.CompressionType, COMPRESSIONTYPE_ZLIB);
    EXPECT_LT(b.DataBufferSize, 1200u);
    EXPECT_EQ(b.DataEntrySize, 12u);
    const uint32_t compressedSize = b.DataBufferSize;
    const void* compressedBlock = b.DataPtr;
    // A second Compress returns true and leaves the block and its size untouched.
    EXPECT_TRUE(b.Compress(COMPRESSIONTYPE_ZLIB));  // already compressed: nothing changes
    EXPECT_EQ(b.DataPtr, compressedBlock);
    EXPECT_EQ(b.DataBufferSize, compressedSize);

    std::vector<float> out(300);
    // DecompressToBuffer writes into the caller's room and returns the bytes written, 300 * 4 =
    // 1200, leaving the buffer compressed. Decompress then replaces the block itself.
    EXPECT_EQ(b.DecompressToBuffer(out.data(), 1200), 1200u);
    EXPECT_EQ(out, values);
    ASSERT_TRUE(b.Decompress());
    EXPECT_EQ(b.CompressionType, COMPRESSIONTYPE_NONE);
    EXPECT_EQ(Floats(b), values);
    const void* rawBlock = b.DataPtr;
    EXPECT_TRUE(b.Decompress());  // already raw: nothing changes
    EXPECT_EQ(b.DataPtr, rawBlock);
}

TEST(DataBuffer, ALargeBufferCompressedInPiecesReadsBackWhole) {
    // Over a megabyte: deflated in several pieces on worker threads, read back as one stream.
    const size_t count = 3 * 100000;
    std::vector<float> values(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        // A fixed-seed linear congruential step gives the same data on each run. Its top four bits
        // add 0..15 to each value, so the data is not one short repeat and the compressed form
        // stays large.
        state = state * 1664525u + 1013904223u;
        values[i] = static_cast<float>(i % 1000) * 0.25f + static_cast<float>(state >> 28);
    }
    DataBuffer b(values.data(), static_cast<uint32_t>(count), 3, DATASEMANTICS_POSITION, 0);
    ASSERT_TRUE(b.Compress(COMPRESSIONTYPE_ZLIB));
    EXPECT_EQ(b.CompressionType, COMPRESSIONTYPE_ZLIB);
    // Here count * 4 = 1,200,000 raw bytes, and the compressed block must be smaller.
    EXPECT_LT(b.DataBufferSize, count * 4);
    std::vector<float> out(count);
    EXPECT_EQ(b.DecompressToBuffer(out.data(), count * 4), count * 4);
    EXPECT_EQ(out, values);
    ASSERT_TRUE(b.Decompress());
    EXPECT_EQ(Floats(b), values);
}

// The description is filled in by hand: 3 entries of 20 bytes, interleaved. After Compress and
// Decompress, the entry size of 20 and the total of 60 are still those given.
TEST(DataBuffer, DecompressOfAnInterleavedBufferKeepsItsStride) {
    std::vector<uint8_t> bytes(3 * 20, 0x5A);
    DATA_BUFFER_DESC desc;
    desc.Semantic = DATASEMANTICS_POSITION;
    desc.DeclType = DECLTYPE_INTERLEAVED;
    desc.DataBufferSize = 60;
    desc.NumEntrys = 3;
    desc.DataEntrySize = 20;
    desc.EntryMultiplier = 1;
    DataBuffer b(bytes.data(), desc, 0);
    ASSERT_TRUE(b.Compress(COMPRESSIONTYPE_ZLIB));
    ASSERT_TRUE(b.Decompress());
    EXPECT_EQ(b.DataEntrySize, 20u);
    EXPECT_EQ(b.DataBufferSize, 60u);
}

TEST(DataBuffer, DamagedOrWrongSizedStreamsAreFailures) {
    testutil::DebugCapture capture;
    std::vector<float> values(64, 1.5f);

    DataBuffer damaged(values.data(), 64, 4, DATASEMANTICS_POSITION, 0);
    ASSERT_TRUE(damaged.Compress(COMPRESSIONTYPE_ZLIB));
    // Flipping byte 2 of the zlib stream makes decompression fail. The buffer keeps the ZLIB type
    // and its compressed block, and the mismatch is reported.
    static_cast<uint8_t*>(damaged.DataPtr)[2] ^= 0xFF;
    const void* kept = damaged.DataPtr;
    EXPECT_FALSE(damaged.Decompress());
    EXPECT_EQ(damaged.CompressionType, COMPRESSIONTYPE_ZLIB);
    EXPECT_EQ(damaged.DataPtr, kept);
    EXPECT_TRUE(capture.Contains("databuffer size mismatch after decompression"));

    // A sound stream that holds fewer bytes than the description promises.
    DataBuffer shortStream(values.data(), 64, 4, DATASEMANTICS_POSITION, 0);
    ASSERT_TRUE(shortStream.Compress(COMPRESSIONTYPE_ZLIB));
    // 17 entries of 4 floats promise 17 * 16 = 272 bytes, while the stream holds 64 * 4 = 256.
    // Decompress fails and the report gives the 256 it found.
    shortStream.NumEntrys = 17;
    EXPECT_FALSE(shortStream.Decompress());
    EXPECT_EQ(shortStream.CompressionType, COMPRESSIONTYPE_ZLIB);
    EXPECT_TRUE(capture.Contains("actual-uncompressed=256"));

    // Too little room, or a raw block larger than the room, is refused rather than overrun.
    DataBuffer raw(values.data(), 7, 3, DATASEMANTICS_POSITION, 0);  // 28 bytes for 2 entries of 12
    std::vector<uint8_t> room(24);
    // Room of 24 bytes matches the two described entries, but the raw block is 28 bytes, so
    // nothing is written and 0 is returned. Room of 8 bytes gives 0 as well.
    EXPECT_EQ(raw.DecompressToBuffer(room.data(), 24), 0u);
    EXPECT_EQ(raw.DecompressToBuffer(room.data(), 8), 0u);
}

TEST(DataBuffer, HalfFloatsWidenToFloat4) {
    // These patterns are 1, -2, the smallest half denormal 2^-24 and positive infinity.
    const uint16_t halves[4] = {0x3C00, 0xC000, 0x0001, 0x7C00};
    DATA_BUFFER_DESC desc;
    desc.Semantic = DATASEMANTICS_TEXCOORD;
    desc.DeclType = DECLTYPE_FLOAT16_4;
    desc.DataBufferSize = 8;
    desc.NumEntrys = 1;
    desc.DataEntrySize = 8;
    desc.EntryMultiplier = 1;
    DataBuffer b(halves, desc, 0);
    // FLOAT16_4 widens to FLOAT4, and the entry grows from 4 * 2 = 8 to 4 * 4 = 16 bytes.
    b.ConvertToDefaultFormat();
    EXPECT_EQ(b.DeclType, DECLTYPE_FLOAT4);
    EXPECT_EQ(b.DataEntrySize, 16u);
    const std::vector<float> f = Floats(b);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], -2.0f);
    EXPECT_EQ(f[2], std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(f[3]));
}

TEST(DataBuffer, FixEndianSwapsByComponentSize) {
    testutil::DebugCapture capture;
    const uint32_t words[2] = {0x11223344u, 0xAABBCCDDu};
    DataBuffer b(words, 2, 1, DATASEMANTICS_INDEX, 0);
    // With false the words stay as they are; with true each 4-byte INDEX32 component has its byte
    // order reversed.
    b.FixEndian(false);
    EXPECT_EQ(Words(b)[0], 0x11223344u);
    b.FixEndian(true);
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0x44332211u, 0xDDCCBBAAu}));

    // An interleaved declaration has no component size to swap by, so FixEndian reports it and
    // leaves the data: word 0 keeps the order from the previous swap.
    b.DeclType = DECLTYPE_INTERLEAVED;
    b.FixEndian(true);
    EXPECT_TRUE(capture.Contains("[DataBuffer::FixEndian] unknown Index Declarationtype!"));
    EXPECT_EQ(Words(b)[0], 0x44332211u);
}

TEST(DataBuffer, DescriptionSwapIsItsOwnInverse) {
    DATA_BUFFER_DESC desc;
    desc.Semantic = 6;
    desc.Channel = 3;
    desc.DataOffset = 1000;
    desc.MinValue = -1.5;
    desc.NumVertexElements = 2;
    desc.VertexElements[0].Type = 2;
    desc.VertexElements[0].Usage = 5;
    DATA_BUFFER_DESC swapped = desc;
    // Channel 3 becomes 0x03000000 once its four bytes are reversed, while single-byte fields such
    // as Usage keep their value.
    SwapDescriptionEndian(&swapped, true);
    EXPECT_EQ(swapped.Channel, 0x03000000u);
    EXPECT_EQ(swapped.VertexElements[0].Usage, 5);  // single bytes stay
    SwapDescriptionEndian(&swapped, true);
    // A second swap restores every byte of the description, and a swap with false changes nothing.
    EXPECT_EQ(std::memcmp(&swapped, &desc, sizeof desc), 0);
    SwapDescriptionEndian(&swapped, false);
    EXPECT_EQ(std::memcmp(&swapped, &desc, sizeof desc), 0);
}

TEST(DataBuffer, DeclTypeSizes) {
    testutil::DebugCapture capture;
    struct Row {
        int32_t type;
        uint32_t size, element;
    };
    // Each row gives the whole size and the size of one component. Type 32 takes its whole size
    // from the second argument (40 here) and has no component size.
    const Row rows[] = {{0, 4, 4},  {1, 8, 4},  {2, 12, 4}, {3, 16, 4}, {4, 4, 4},  {5, 4, 4},  {6, 4, 2},
                        {7, 8, 2},  {8, 4, 4},  {9, 4, 2},  {10, 8, 2}, {11, 4, 2}, {12, 8, 2}, {13, 4, 4},
                        {14, 4, 4}, {15, 4, 2}, {16, 8, 2}, {30, 2, 2}, {31, 4, 4}, {32, 40, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(GetDeclTypeSize(r.type, 40), r.size) << r.type;
        EXPECT_EQ(GetDeclTypeElementSize(r.type), r.element) << r.type;
    }
    // Type 17 is unsupported: its size is 0, and the failure is reported.
    EXPECT_EQ(GetDeclTypeSize(17, 4), 0u);
    EXPECT_TRUE(capture.Contains("[GetDeclTypeSize] unsupported input type!"));
}
