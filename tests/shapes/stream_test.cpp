// Shape streams as a whole: compound sub-shape lists with shared shapes written once, every
// truncation detected, and all memory taken through the allocation hooks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "shapes/BoxShape.h"
#include "shapes/ConvexHullShape.h"
#include "shapes/MeshShape.h"
#include "shapes/StaticCompoundShape.h"
#include "shapes/support/ShapeTestUtil.h"

using namespace shapes;
using shapestest::DecodedShape;

namespace {

// Builds a hull from the eight corners of a cube of side 2·half around centre; bit 0 of i picks
// the sign in x, bit 1 in y and bit 2 in z, so i = 5 gives (+half, -half, +half) from the centre.
Ref<Shape> Hull(Float3 centre, float half) {
    ConvexHullShapeSettings s;
    for (int i = 0; i < 8; ++i)
        s.mPoints.push_back(
            {centre.x + (i & 1 ? half : -half), centre.y + (i & 2 ? half : -half), centre.z + (i & 4 ? half : -half)});
    s.mMaxConvexRadius = 0.05f;
    ShapeResult r = s.Create();
    EXPECT_TRUE(r.IsValid()) << r.GetError();
    return r.Get();
}

// Six vertices and five triangles with a leaf limit of one, so each leaf holds at most one
// triangle.
Ref<Shape> Mesh() {
    MeshShapeSettings m;
    m.mTriangleVertices = {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}, {4, 1, 4}, {8, 0, 0}, {8, 2, 8}};
    m.mIndexedTriangles = {{{0, 2, 1}}, {{1, 2, 3}}, {{1, 3, 4}}, {{4, 3, 5}}, {{2, 5, 3}}};
    m.mMaxTrianglesPerLeaf = 1;
    return m.Create().Get();
}

TEST(StaticCompound, PartsAtTheirCentresAndSharedShapesWrittenOnce) {
    Ref<Shape> a = Hull({0, 0, 0}, 1.0f), b = Hull({10, 0, 0}, 1.0f);
    StaticCompoundShapeSettings s;
    s.AddShape({0, 0, 0}, {}, a);
    s.AddShape({0, 0, 0}, {}, b);
    s.AddShape({0, 6, 0}, {}, a);  // the same hull again, moved
    ShapeResult r = s.Create();
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    DecodedShape c = shapestest::SaveAndDecode(*r.Get());
    EXPECT_EQ(c.subType, 7);
    EXPECT_TRUE(c.materials.empty());
    ASSERT_EQ(c.parts.size(), 3u);
    ASSERT_EQ(c.children.size(), 3u);
    // Ids follow first appearance: the compound is 0, a is 1 and b is 2, and the third part writes
    // only a reference back to 1.
    EXPECT_EQ(c.children[0].id, 1u);
    EXPECT_EQ(c.children[0].subType, 6);
    EXPECT_EQ(c.children[1].id, 2u);
    EXPECT_TRUE(c.children[2].reference);
    EXPECT_EQ(c.children[2].id, 1u);
    // Equal masses: the centre of mass is the mean of the parts' centres.
    EXPECT_NEAR(c.centerOfMass.x, 10.0f / 3.0f, 1e-4f);
    EXPECT_NEAR(c.centerOfMass.y, 2.0f, 1e-4f);
    // Part positions are stored relative to the centre of mass (10/3, 2, 0), so b sits at 10 −
    // 10/3 in x and the moved copy of a at 6 − 2 = 4 in y.
    EXPECT_NEAR(c.parts[1].positionCom.x, 10.0f - 10.0f / 3.0f, 1e-4f);
    EXPECT_NEAR(c.parts[2].positionCom.y, 4.0f, 1e-4f);
    for (const auto& p : c.parts) {
        EXPECT_EQ(p.userData, 0u);
        // Parts were added with the identity rotation, whose x, y and z must be stored as zero.
        EXPECT_EQ(p.rotation.x, 0.0f);
        EXPECT_EQ(p.rotation.y, 0.0f);
        EXPECT_EQ(p.rotation.z, 0.0f);
    }
    // The node tree reaches every part exactly once from node 0.
    std::vector<int> reached(c.parts.size(), 0);
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        uint32_t n = stack.back();
        stack.pop_back();
        ASSERT_LT(n, c.nodes.size());
        for (int k = 0; k < 4; ++k) {
            uint32_t props;
            // Each 64-byte node holds four child words from byte 48: 0x7fffffff marks an empty
            // slot, a set top bit marks a part index in the low 31 bits, and any other value is
            // the index of another node.
            std::memcpy(&props, c.nodes[n].data() + 48 + 4 * k, 4);
            if (props == 0x7fffffffu) continue;
            if (props & 0x80000000u) {
                ASSERT_LT(props & 0x7fffffffu, c.parts.size());
                ++reached[props & 0x7fffffffu];
            } else {
                stack.push_back(props);
            }
        }
    }
    EXPECT_EQ(reached, std::vector<int>(3, 1));
}

TEST(StaticCompound, FewerThanTwoPartsIsNoCompound) {
    StaticCompoundShapeSettings none;
    EXPECT_FALSE(none.Create().IsValid());
    StaticCompoundShapeSettings one;
    one.AddShape({}, {}, Hull({0, 0, 0}, 1.0f));
    ShapeResult r = one.Create();
    EXPECT_FALSE(r.IsValid());
    EXPECT_FALSE(r.GetError().empty());
}

TEST(ShapeStream, EveryTruncationIsDetected) {
    StaticCompoundShapeSettings s;
    s.AddShape({0, 0, 0}, {}, Hull({0, 0, 0}, 1.0f));
    // A quarter turn about z, as a quaternion whose z and w are both about 0.7071; the z part is
    // checked below as the stored rotation.z.
    s.AddShape({3, 0, 0}, {0, 0, 0.7071068f, 0.7071068f}, BoxShape::Create({1, 2, 3}, 0.05f).Get());
    s.AddShape({0, 0, 5}, {}, Mesh());
    ShapeResult r = s.Create();
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    std::vector<unsigned char> bytes = shapestest::SaveBytes(*r.Get());
    DecodedShape full;
    std::string error;
    ASSERT_TRUE(shapestest::ReadShapeStream(bytes.data(), bytes.size(), full, error)) << error;
    EXPECT_NEAR(full.parts[1].rotation.z, 0.7071068f, 1e-6f);
    // Every proper prefix, from 0 bytes up to one byte short of the full stream, must be refused,
    // so every field read must check the length left.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        DecodedShape part;
        EXPECT_FALSE(shapestest::ReadShapeStream(bytes.data(), n, part, error)) << "prefix " << n;
    }
}

// gLive counts blocks handed out and not yet freed; gCalls counts every allocation ever made.
std::size_t gLive = 0, gCalls = 0;
void* CountAllocate(std::size_t size) {
    ++gLive, ++gCalls;
    // aligned_alloc needs a size that is a multiple of the alignment, so sizes are rounded up; 20
    // becomes 32.
    return std::aligned_alloc(16, (size + 15) / 16 * 16);
}
void* CountReallocate(void*, std::size_t, std::size_t) { return nullptr; }
void CountFree(void* block) {
    // Freeing null is allowed and does not count as giving a block back.
    if (block) --gLive;
    std::free(block);
}
void* CountAlignedAllocate(std::size_t size, std::size_t alignment) {
    ++gLive, ++gCalls;
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

TEST(ShapeMemory, AllBlocksGoThroughTheHooksAndComeBack) {
    // Every hook is swapped before any shape is built, so the hull and mesh made below are counted
    // too.
    Allocate = CountAllocate;
    Reallocate = CountReallocate;
    Free = CountFree;
    AlignedAllocate = CountAlignedAllocate;
    AlignedFree = CountFree;
    {
        StaticCompoundShapeSettings s;
        s.AddShape({}, {}, Hull({0, 0, 0}, 1.0f));
        s.AddShape({}, {}, Mesh());
        ShapeResult r = s.Create();
        ASSERT_TRUE(r.IsValid()) << r.GetError();
        shapestest::SaveBytes(*r.Get());
    }
    RegisterDefaultAllocator();
    // More than ten calls shows the hooks were used; zero live blocks shows every counted block
    // came back.
    EXPECT_GT(gCalls, 10u);
    EXPECT_EQ(gLive, 0u);
}

}  // namespace
