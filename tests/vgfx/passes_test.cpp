/*
 * Checks the mesh passes that MeshFile::Save runs. These include dropping unsupported streams,
 * merging colour with alpha, trimming texcoord w, converting to left-handed, packing the binormal
 * sign into the normal's w, removing empty streams, interleaving, and mapping semantics to D3D
 * usages. Some tests go through a full Save into a temporary folder. Others call the passes one by
 * one, and each pass sees the buffers the previous one left behind. The local helpers turn a
 * DataBuffer into floats, keys or element triples so results can be compared with plain vectors.
 * DebugCapture checks the failure messages that passes report when they refuse input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

#include "common/CaptureCout.h"
#include "vgfx/meshfile.h"
#include "common/DebugCapture.h"
#include "vgfx/support/testmesh.h"

using namespace VGfx;
using namespace vgfxtest;

namespace {

// Copies the raw bytes into floats with memcpy, which avoids alignment trouble. The length is the
// byte count divided by four, so any trailing bytes past a multiple of four are ignored.
std::vector<float> FloatsOf(const DataBuffer* b) {
    std::vector<uint8_t> raw = RawBytes(*b);
    std::vector<float> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

// Keys come out in the order GetDataBuffers iterates, so expected key lists in the tests are
// written in that same order.
std::vector<DataBufferKey> Keys(const VoMeshFile& mesh) {
    std::vector<DataBufferKey> keys;
    for (const auto& entry : mesh.GetDataBuffers()) keys.push_back(entry.first);
    return keys;
}

// Only type, usage and usage index are compared. Offsets and other element fields are not checked
// through this struct.
struct Element {
    int32_t type;
    uint8_t usage, usageIndex;
};

// Reads just the first NumVertexElements slots. The slot after them is checked on its own where it
// matters.
std::vector<Element> ElementsOf(const DataBuffer* b) {
    std::vector<Element> out;
    for (uint32_t i = 0; i < b->NumVertexElements; ++i)
        out.push_back({b->VertexElements[i].Type, b->VertexElements[i].Usage, b->VertexElements[i].UsageIndex});
    return out;
}

// Needed so EXPECT_EQ can compare vectors of Element.
bool operator==(const Element& a, const Element& b) {
    return a.type == b.type && a.usage == b.usage && a.usageIndex == b.usageIndex;
}

// Lets gtest print a mismatching element. The int casts make the uint8_t fields print as numbers
// rather than characters.
std::ostream& operator<<(std::ostream& os, const Element& e) {
    return os << "{" << e.type << "," << int(e.usage) << "," << int(e.usageIndex) << "}";
}

// Saves into a temporary folder with the console line kept out of the test output.
bool SaveQuietly(MeshFile& mesh, bool compress, bool quantize, bool leftHand) {
    // Stays alive until Save returns, so everything Save writes to the console is swallowed.
    testutil::CaptureCout quiet;
    return mesh.Save("", "", compress, quantize, leftHand, 0);
}

}  // namespace

// Full Save with compression, quantisation and left-hand conversion all switched on.
TEST(MeshPasses, TypicalRenderMeshBecomesInterleavedStride32) {
    TempDir dir;
    MeshFile mesh(dir.Join("ship-lod0"));
    AddTypicalRenderMesh(mesh);
    // The flags follow SaveQuietly's order: compress, quantize, leftHand.
    ASSERT_TRUE(SaveQuietly(mesh, true, true, true));

    // Exactly two buffers means every vertex stream was folded into the interleaved buffer, which
    // stays keyed by position.
    ASSERT_EQ(mesh.GetDataBuffers().size(), 2u);
    DataBuffer* vertices = mesh.GetDataBuffer(DATASEMANTICS_POSITION, 0);
    DataBuffer* indices = mesh.GetDataBuffer(DATASEMANTICS_INDEX, 0);
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(vertices->DeclType, DECLTYPE_INTERLEAVED);
    EXPECT_EQ(vertices->DataEntrySize, 32u);
    EXPECT_EQ(vertices->NumEntrys, kTypicalVertices);
    EXPECT_EQ(vertices->CompressionType, COMPRESSIONTYPE_ZLIB);
    // With quantisation on, the index list is narrowed to 16 bits. The unquantised test below
    // keeps 32 bits.
    EXPECT_EQ(indices->DeclType, DECLTYPE_INDEX16);
    EXPECT_EQ(indices->CompressionType, COMPRESSIONTYPE_ZLIB);
    // Five parts in this order. The byte offsets read below, 0, 12, 16, 20 and 28, add up to the
    // 32-byte stride.
    const std::vector<Element> expected = {{2, 0, 0}, {4, 3, 0}, {4, 6, 0}, {1, 5, 0}, {4, 10, 0}};
    EXPECT_EQ(ElementsOf(vertices), expected);
    // The slot just past the last used element holds -1.
    EXPECT_EQ(vertices->VertexElements[5].Type, -1);
    // Converting to left-handed clears the header flag.
    EXPECT_EQ(mesh.GetHeader().RightHanded, 0);
    EXPECT_EQ(+mesh.GetHeader().NumVertices, kTypicalVertices);
    EXPECT_EQ(+mesh.GetHeader().NumIndices, 6u);

    // Vertex 2: position (1, 1, 3) mirrored, normal (0, 1, 0) with the sign of a mirrored frame,
    // tangent (1, 0, 0), uv (1, 1) flipped to (1, 0), colour (0, 0, 0) with alpha 0.
    std::vector<uint8_t> raw = RawBytes(*vertices);
    // Vertex 2 starts 2 × 32 = 64 bytes into the buffer.
    const uint8_t* v = raw.data() + 2 * 32;
    float position[3], uv[2];
    uint32_t normal, tangent, color;
    std::memcpy(position, v, 12);
    std::memcpy(&normal, v + 12, 4);
    std::memcpy(&tangent, v + 16, 4);
    std::memcpy(uv, v + 20, 8);
    std::memcpy(&color, v + 28, 4);
    // x is unchanged and z is negated, so 3 becomes -3.
    EXPECT_EQ(position[0], 1.0f);
    EXPECT_EQ(position[2], -3.0f);
    // After z is negated the handedness of the frame flips: (N x T) . B = -1, so w = -1 (byte 0).
    EXPECT_EQ(normal, 0x007FFF7Fu);
    EXPECT_EQ(tangent, 0x00FF7F7Fu);
    EXPECT_EQ(uv[0], 1.0f);
    // v is flipped as 1 - v, so 1 becomes 0.
    EXPECT_EQ(uv[1], 0.0f);
    EXPECT_EQ(color, 0x00000000u);
    // Vertex 0: colour (1, 0.5, 0) with alpha 1.
    uint32_t color0;
    // Byte 28 of vertex 0 is its packed colour.
    std::memcpy(&color0, raw.data() + 28, 4);
    EXPECT_EQ(color0, 0xFFFF7F00u);
}

// Without quantisation, the same five parts keep the same usages in the same order. Only the
// element types and the 64-byte stride differ.
TEST(MeshPasses, UnquantisedMeshKeepsFloatPartsStride64) {
    TempDir dir;
    MeshFile mesh(dir.Join("ship-collision"));
    AddTypicalRenderMesh(mesh);
    ASSERT_TRUE(SaveQuietly(mesh, true, false, true));
    ASSERT_EQ(mesh.GetDataBuffers().size(), 2u);
    DataBuffer* vertices = mesh.GetDataBuffer(DATASEMANTICS_POSITION, 0);
    EXPECT_EQ(vertices->DataEntrySize, 64u);
    const std::vector<Element> expected = {{2, 0, 0}, {3, 3, 0}, {2, 6, 0}, {1, 5, 0}, {3, 10, 0}};
    EXPECT_EQ(ElementsOf(vertices), expected);
    // The index list stays 32-bit when quantize is false.
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_INDEX, 0)->DeclType, DECLTYPE_INDEX32);
}

TEST(MeshPasses, PassOrderBeforeInterleaving) {
    // The passes Save runs, one by one, on the typical mesh.
    MeshFile mesh("out\\order");
    AddTypicalRenderMesh(mesh);
    AddFloats(mesh, DATASEMANTICS_TEXCOORD, 5, 2, std::vector<float>(8, 1.0f));  // channel 5: dropped
    AddFloats(mesh, DATASEMANTICS_UV, 0, 2, std::vector<float>(8, 1.0f));  // not used by the engine
    AddFloats(mesh, DATASEMANTICS_BLENDWEIGHTS, 1, 4, std::vector<float>(16, 1.0f));

    // The three added buffers go, but the typical mesh's colour channel 101 survives this pass.
    mesh.RemoveUnsupportedBuffers();
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_TEXCOORD, 5), nullptr);
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_UV, 0), nullptr);
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_BLENDWEIGHTS, 1), nullptr);
    EXPECT_NE(mesh.GetDataBuffer(DATASEMANTICS_COLOR, 101), nullptr);

    // Alpha channel 101 is merged into colour channel 0 as a float4. Float 3 is vertex 0's alpha
    // (1) and float 7 is vertex 1's alpha (0.5).
    mesh.CombineColorData();
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_COLOR, 101), nullptr);
    DataBuffer* color = mesh.GetDataBuffer(DATASEMANTICS_COLOR, 0);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->DeclType, DECLTYPE_FLOAT4);
    EXPECT_EQ(FloatsOf(color)[3], 1.0f);
    EXPECT_EQ(FloatsOf(color)[7], 0.5f);

    // The texcoord w is dropped, so float3 becomes float2. The eight values are the four vertices'
    // (u, v) pairs.
    mesh.RemoveUnusedTexCoord_W();
    DataBuffer* uv = mesh.GetDataBuffer(DATASEMANTICS_TEXCOORD, 0);
    EXPECT_EQ(uv->DeclType, DECLTYPE_FLOAT2);
    EXPECT_EQ(FloatsOf(uv), (std::vector<float>{0, 0, 1, 0, 1, 1, 0.25f, 0.25f}));

    // z is negated and v becomes 1 - v. After the header flag is cleared, a second call leaves the
    // data as it was.
    mesh.ConvertToLeftHand();
    EXPECT_EQ(FloatsOf(mesh.GetDataBuffer(DATASEMANTICS_POSITION, 0))[2], -1.0f);
    EXPECT_EQ(FloatsOf(uv)[7], 0.75f);  // (0.25, 0.25) becomes (0.25, 0.75)
    EXPECT_EQ(mesh.GetHeader().RightHanded, 0);
    mesh.ConvertToLeftHand();  // once only
    EXPECT_EQ(FloatsOf(mesh.GetDataBuffer(DATASEMANTICS_POSITION, 0))[2], -1.0f);

    // Returns true when it packs. The binormal buffer is removed, and the normal keeps its key but
    // gets the NORMAL_SIGN semantic, with the sign of each vertex in w.
    EXPECT_TRUE(mesh.PackBinormalSign());
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_BINORMAL, 0), nullptr);
    DataBuffer* normal = mesh.GetDataBuffer(DATASEMANTICS_NORMAL, 0);  // keyed (2, 0), semantic 3
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->Semantic, DATASEMANTICS_NORMAL_SIGN);
    const std::vector<float> n = FloatsOf(normal);
    EXPECT_EQ((std::vector<float>{n[3], n[7], n[11], n[15]}), (std::vector<float>{-1, -1, -1, 1}));
    // With no binormal left, there is nothing to pack, so the call returns false.
    EXPECT_FALSE(mesh.PackBinormalSign());  // the binormal is gone

    // Six buffers remain after empty streams are removed, listed in key order.
    mesh.RemoveEmptyBuffers();
    const std::vector<DataBufferKey> keys = Keys(mesh);
    const std::vector<DataBufferKey> expected = {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {30, 0}};
    EXPECT_EQ(keys, expected);
}

// Float3 channel 100 and float1 channel 102 become one float4, with the alpha appended, under
// channel 1. Unpaired or blocked buffers keep their channels.
TEST(MeshPasses, ColourSetsAreCombinedAndRenumbered) {
    MeshFile mesh("out\\colors");
    AddFloats(mesh, DATASEMANTICS_COLOR, 100, 3, {0.1f, 0.2f, 0.3f});
    AddFloats(mesh, DATASEMANTICS_COLOR, 102, 1, {0.4f});
    AddFloats(mesh, DATASEMANTICS_COLOR, 103, 4, {1, 1, 1, 1});  // float4 without a float3 partner: not merged
    AddFloats(mesh, DATASEMANTICS_COLOR, 104, 1, {0.5f});
    AddFloats(mesh, DATASEMANTICS_COLOR, 2, 4, {1, 1, 1, 1});  // channel 2 is taken: 103 stays
    mesh.CombineColorData();
    const std::vector<DataBufferKey> expected = {{8, 1}, {8, 2}, {8, 103}, {8, 104}};
    EXPECT_EQ(Keys(mesh), expected);
    DataBuffer* merged = mesh.GetDataBuffer(DATASEMANTICS_COLOR, 1);
    EXPECT_EQ(merged->Channel, 1u);
    EXPECT_EQ(FloatsOf(merged), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

// Two colour entries against one alpha entry cannot be merged. Both buffers stay as they were and
// an assertion is reported.
TEST(MeshPasses, ColourAndAlphaOfDifferentLengthStayApart) {
    testutil::DebugCapture capture;
    MeshFile mesh("out\\uneven");
    AddFloats(mesh, DATASEMANTICS_COLOR, 0, 3, {1, 1, 1, 1, 1, 1});
    AddFloats(mesh, DATASEMANTICS_COLOR, 101, 1, {0.5f});
    mesh.CombineColorData();
    EXPECT_NE(mesh.GetDataBuffer(DATASEMANTICS_COLOR, 101), nullptr);
    EXPECT_EQ(mesh.GetDataBuffer(DATASEMANTICS_COLOR, 0)->DeclType, DECLTYPE_FLOAT3);
    // The failure is reported through the debug output, not by throwing.
    EXPECT_TRUE(capture.Contains("Assertion failure"));
}

// Across the rows, s = 0.9 and below, including 0, give -1, while 0.95 and 1.0 give +1. The cut
// therefore lies above 0.9 and no higher than 0.95.
TEST(MeshPasses, BinormalSignThreshold) {
    // N = z, T = x, so N x T = y; B = (0, s, 0) gives (N x T) . B = s exactly.
    struct Row {
        float s;
        float w;
    };
    const Row rows[] = {{0.9f, -1.0f}, {0.95f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {0.0f, -1.0f}};
    for (const Row& r : rows) {
        MeshFile mesh("out\\sign");
        AddFloats(mesh, DATASEMANTICS_NORMAL, 0, 3, {0, 0, 1});
        AddFloats(mesh, DATASEMANTICS_TANGENT, 0, 3, {1, 0, 0});
        AddFloats(mesh, DATASEMANTICS_BINORMAL, 0, 3, {0, r.s, 0});
        ASSERT_TRUE(mesh.PackBinormalSign());
        // Float 3 is the w that receives the sign. The input normal was float3, so it has been
        // widened to float4.
        EXPECT_EQ(FloatsOf(mesh.GetDataBuffer(DATASEMANTICS_NORMAL, 0))[3], r.w) << r.s;
    }
    // A missing or non-vector stream leaves everything as it was.
    MeshFile partial("out\\partial");
    AddFloats(partial, DATASEMANTICS_NORMAL, 0, 3, {0, 0, 1});
    AddFloats(partial, DATASEMANTICS_TANGENT, 0, 2, {1, 0});
    AddFloats(partial, DATASEMANTICS_BINORMAL, 0, 3, {0, 1, 0});
    // The tangent is float2, so nothing is packed and the binormal is left in place.
    EXPECT_FALSE(partial.PackBinormalSign());
    EXPECT_NE(partial.GetDataBuffer(DATASEMANTICS_BINORMAL, 0), nullptr);
    // Frames of different length are not packed.
    MeshFile uneven("out\\uneven");
    AddFloats(uneven, DATASEMANTICS_NORMAL, 0, 3, {0, 0, 1, 0, 0, 1});
    AddFloats(uneven, DATASEMANTICS_TANGENT, 0, 3, {1, 0, 0});
    AddFloats(uneven, DATASEMANTICS_BINORMAL, 0, 3, {0, 1, 0});
    testutil::DebugCapture capture;
    // Two normals against one tangent is refused, and the normal stays float3.
    EXPECT_FALSE(uneven.PackBinormalSign());
    EXPECT_EQ(uneven.GetDataBuffer(DATASEMANTICS_NORMAL, 0)->DeclType, DECLTYPE_FLOAT3);
    // Float3 and float4 streams meet: each is stepped by its own entry size.
    MeshFile mixed("out\\mixed");
    // The normal's w of 7 is overwritten. The second vertex's binormal points along -y, so its w
    // becomes -1.
    AddFloats(mixed, DATASEMANTICS_NORMAL, 0, 4, {0, 0, 1, 7, 0, 0, 1, 7});
    AddFloats(mixed, DATASEMANTICS_TANGENT, 0, 3, {1, 0, 0, 1, 0, 0});
    AddFloats(mixed, DATASEMANTICS_BINORMAL, 0, 3, {0, 1, 0, 0, -1, 0});
    ASSERT_TRUE(mixed.PackBinormalSign());
    EXPECT_EQ(FloatsOf(mixed.GetDataBuffer(DATASEMANTICS_NORMAL, 0)), (std::vector<float>{0, 0, 1, 1, 0, 0, 1, -1}));
}

TEST(MeshPasses, EmptyStreamsAreDropped) {
    MeshFile mesh("out\\empty");
    AddFloats(mesh, DATASEMANTICS_COLOR, 0, 3, {0, 0, 0, 0.003f, 0, 0});  // packs to zero: dropped
    AddFloats(mesh, DATASEMANTICS_COLOR, 100, 3, {0, 0, 0, 0.004f, 0, 0});  // 0.004 x 255 = 1.02: kept
    AddFloats(mesh, DATASEMANTICS_TEXCOORD, 0, 2, {0, 0, 0, 0});  // all zero: dropped
    AddFloats(mesh, DATASEMANTICS_TEXCOORD, 1, 2, {0, 0, 0, -0.0f});  // -0 equals 0: dropped
    AddFloats(mesh, DATASEMANTICS_TEXCOORD, 2, 2, {0, 0, 0, NAN});  // a NaN keeps it
    AddFloats(mesh, DATASEMANTICS_TEXCOORD, 6, 3, {1, 1, 1});  // not float2, channel above 5
    AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {0, 0, 0});  // zero positions are kept
    mesh.RemoveEmptyBuffers();
    // Position stays even though it is all zero. Texcoord 2 stays because NaN never compares equal
    // to zero. Colour 100 stays because 0.004 packs to a non-zero byte. Texcoord 6 is gone as
    // well.
    const std::vector<DataBufferKey> expected = {{0, 0}, {6, 2}, {8, 100}};
    EXPECT_EQ(Keys(mesh), expected);
}

// Each stream kind is handled by its type.
TEST(MeshPasses, LeftHandConversionOfEachStreamKind) {
    testutil::DebugCapture capture;
    MeshFile mesh("out\\lh");
    AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
    AddFloats(mesh, DATASEMANTICS_GEOTANGENT, 0, 4, {1, 2, 3, 4});
    AddFloats(mesh, DATASEMANTICS_TEXCOORD, 0, 2, {0.25f, 0.25f});
    AddFloats(mesh, DATASEMANTICS_BLENDWEIGHTS, 0, 4, {1, 2, 3, 4});  // left alone
    AddFloats(mesh, DATASEMANTICS_NORMAL, 0, 2, {1, 2});  // not a vector: reported, left alone
    mesh.ConvertToLeftHand();
    EXPECT_EQ(FloatsOf(mesh.GetDataBuffer(DATASEMANTICS_POSITION, 0)), (std::vector<float>{1, 2, -3}));
    // For a float4, only z is negated and w is untouched.
    EXPECT_EQ(FloatsOf(mesh.GetDataBuffer(DATASEMANTICS_GEOTANGENT, 0)), (std::vector<float>{1, 2, -3, 4}));
    EXPECT_EQ(FloatsOf(mesh.GetDataBuffer(DATASEMANTICS_TEXCOORD, 0)), (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(FloatsOf(mesh.GetDataBuffer(DATASEMANTICS_BLENDWEIGHTS, 0)), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(FloatsOf(mesh.GetDataBuffer(DATASEMANTICS_NORMAL, 0)), (std::vector<float>{1, 2}));
    // The float2 normal is reported but keeps its data.
    EXPECT_TRUE(capture.Contains("Expect a float3 or 4 datatype for a xyz_vector representation"));

    // For a mesh without buffers, the header flag stays at 1.
    MeshFile empty("out\\nothing");
    empty.ConvertToLeftHand();
    EXPECT_EQ(empty.GetHeader().RightHanded, 1);
}

// Interleaving is skipped, and the buffers left as they were, whenever one of its preconditions
// fails.
TEST(MeshPasses, InterleavingNeedsAnIndexListAndMatchingStreams) {
    testutil::DebugCapture capture;
    {
        MeshFile single("out\\single");
        AddFloats(single, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        AddIndices(single, {0, 0, 0});
        // A single vertex stream is not interleaved and stays float3.
        single.InterleaveVertexBuffers();
        EXPECT_EQ(single.GetDataBuffer(DATASEMANTICS_POSITION, 0)->DeclType, DECLTYPE_FLOAT3);
    }
    {
        MeshFile noIndices("out\\noindices");
        AddFloats(noIndices, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        AddFloats(noIndices, DATASEMANTICS_TEXCOORD, 0, 2, {1, 2});
        // Without an index list, both streams stay separate.
        noIndices.InterleaveVertexBuffers();
        EXPECT_EQ(noIndices.GetDataBuffers().size(), 2u);
        EXPECT_EQ(noIndices.GetDataBuffer(DATASEMANTICS_POSITION, 0)->DeclType, DECLTYPE_FLOAT3);
    }
    {
        // A stream shorter than the others would be read past its end.
        MeshFile uneven("out\\uneven");
        AddFloats(uneven, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3, 4, 5, 6});
        AddFloats(uneven, DATASEMANTICS_TEXCOORD, 0, 2, {1, 2});
        AddFloats(uneven, DATASEMANTICS_TEXCOORD, 1, 2, {1, 2, 3, 4});
        AddIndices(uneven, {0, 1, 0});
        // Texcoord 0 has one entry where the others have two, so all four buffers are kept and the
        // length mismatch is reported.
        uneven.InterleaveVertexBuffers();
        EXPECT_EQ(uneven.GetDataBuffers().size(), 4u);
        EXPECT_TRUE(capture.Contains("vertex buffers of different length"));
    }
    {
        // Seventeen parts do not fit the sixteen element slots.
        MeshFile wide("out\\wide");
        AddFloats(wide, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3});
        // One position plus sixteen colours is seventeen parts. 18 buffers means those 17 plus the
        // index list, all untouched.
        for (uint32_t c = 0; c < 16; ++c) AddFloats(wide, DATASEMANTICS_COLOR, 200 + c, 1, {0.5f});
        AddIndices(wide, {0, 0, 0});
        wide.InterleaveVertexBuffers();
        EXPECT_EQ(wide.GetDataBuffers().size(), 18u);
        EXPECT_TRUE(capture.Contains("exceed the 16 parts"));
    }
    {
        // Sixteen parts fit: stride is the sum, parts in key order.
        MeshFile full("out\\full");
        AddFloats(full, DATASEMANTICS_POSITION, 0, 3, {1, 2, 3, 4, 5, 6});
        // Fifteen float1 colours plus the position fill all sixteen element slots. Each colour has
        // two vertices, c and c + 0.5.
        for (uint32_t c = 0; c < 15; ++c) AddFloats(full, DATASEMANTICS_COLOR, 200 + c, 1, {float(c), float(c) + 0.5f});
        AddIndices(full, {0, 1, 0});
        full.InterleaveVertexBuffers();
        ASSERT_EQ(full.GetDataBuffers().size(), 2u);
        DataBuffer* v = full.GetDataBuffer(DATASEMANTICS_POSITION, 0);
        EXPECT_EQ(v->NumVertexElements, 16u);
        // The stride is 12 + 15 × 4 = 72 bytes, or 18 floats per vertex.
        EXPECT_EQ(v->DataEntrySize, 12u + 15 * 4);
        // UsageIndex is a byte, so the last colour's channel 214 is compared after masking with
        // 0xFF.
        EXPECT_EQ(v->VertexElements[15].UsageIndex, 214 & 0xFF);
        const std::vector<float> f = FloatsOf(v);
        // Vertex 0's colour 214 sits at float 3 + 14 = 17. Vertex 1's copy is 18 floats later, at
        // float 35, holding 14.5.
        EXPECT_EQ(f[3 + 14], 14.0f);
        EXPECT_EQ(f[18 + 3 + 14], 14.5f);
    }
}

// Maps each data semantic to a D3D declaration usage. Several semantics share a usage: the
// position, normal and texcoord families each collapse onto one.
TEST(MeshPasses, ConvertToD3DTypeUsages) {
    testutil::DebugCapture capture;
    struct Row {
        DataSemantics semantic;
        D3DDeclUsage usage;
    };
    const Row rows[] = {{DATASEMANTICS_POSITION, D3DDECLUSAGE_POSITION},
                        {DATASEMANTICS_ALTPOSITION, D3DDECLUSAGE_POSITION},
                        {DATASEMANTICS_NORMAL, D3DDECLUSAGE_NORMAL},
                        {DATASEMANTICS_NORMAL_SIGN, D3DDECLUSAGE_NORMAL},
                        {DATASEMANTICS_TANGENT, D3DDECLUSAGE_TANGENT},
                        {DATASEMANTICS_BINORMAL, D3DDECLUSAGE_BINORMAL},
                        {DATASEMANTICS_TEXCOORD, D3DDECLUSAGE_TEXCOORD},
                        {DATASEMANTICS_UV, D3DDECLUSAGE_TEXCOORD},
                        {DATASEMANTICS_EXTRA, D3DDECLUSAGE_TEXCOORD},
                        {DATASEMANTICS_COLOR, D3DDECLUSAGE_COLOR},
                        {DATASEMANTICS_BLENDWEIGHTS, D3DDECLUSAGE_BLENDWEIGHT},
                        {DATASEMANTICS_BLENDINDICES, D3DDECLUSAGE_BLENDINDICES},
                        {DATASEMANTICS_POINTSIZE, D3DDECLUSAGE_PSIZE},
                        {DATASEMANTICS_GEOTANGENT, D3DDECLUSAGE_TEXCOORD}};
    // Streaming the semantic names the failing row in the gtest output.
    for (const Row& r : rows) EXPECT_EQ(ConvertToD3DType(r.semantic), r.usage) << r.semantic;
    // The invalid-conversion message must appear at least once while the loop runs, even though
    // every listed row returns its expected usage.
    EXPECT_TRUE(capture.Contains("[ConvertToD3DType::DataSemantics] invalid conversion!"));
}
