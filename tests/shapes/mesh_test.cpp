// Triangle meshes: the decoded tree holds every kept source triangle exactly once, inside the
// bounds of every node above it, with material 0; degenerate and repeated triangles are dropped.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <vector>

#include "shapes/MeshShape.h"
#include "shapes/support/ShapeTestUtil.h"
#include "vgfx/half.h"

using namespace shapes;
using shapestest::DecodedShape;
using shapestest::MeshTreeInfo;

namespace {

MeshShapeSettings Terrain(int n) {
    MeshShapeSettings m;
    m.mMaxTrianglesPerLeaf = 4;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            m.mTriangleVertices.push_back(
                {x * 0.75f - 10.0f, std::sin(x * 0.4f) * std::cos(y * 0.3f) * 3.0f, y * 0.5f + 4.0f});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Cell (x, y) has corners a and b on row y and c and d on row y+1; for n = 3, x = 1, y
            // = 2 this gives a = 9, b = 10, c = 13, d = 14, and both triangles turn the same way
            // in the grid.
            uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            m.mIndexedTriangles.push_back({{a, c, b}});
            m.mIndexedTriangles.push_back({{b, c, d}});
        }
    return m;
}

// Creates the mesh, round-trips it through the stream and checks four things: the tree holds
// expectedKept triangles, each source triangle matches one of them corner for corner, leaves
// respect the leaf limit, and vertices stay inside every box above them.
void ExpectTreeHolds(const MeshShapeSettings& m, std::size_t expectedKept) {
    ShapeResult r = m.Create();
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    DecodedShape d = shapestest::SaveAndDecode(*r.Get());
    EXPECT_EQ(d.subType, 12);
    EXPECT_TRUE(d.materials.empty());
    EXPECT_TRUE(d.children.empty());
    MeshTreeInfo info;
    std::string error;
    ASSERT_TRUE(shapestest::DecodeMeshTree(d.tree, info, error)) << error;
    EXPECT_TRUE(info.boundsHold);
    EXPECT_LE(info.maxLeafTriangles, int(m.mMaxTrianglesPerLeaf));
    ASSERT_EQ(info.triangles.size(), expectedKept);

    // Match each source triangle, corners in order, to one unused decoded triangle within a few
    // quantisation steps.
    float extent =
        std::max({info.rootMax.x - info.rootMin.x, info.rootMax.y - info.rootMin.y, info.rootMax.z - info.rootMin.z});
    // The match tolerance scales with the largest root extent; an extent of 30 gives 30 / 524288,
    // about 5.7e-5.
    float tolerance = extent / float(1 << 19);
    std::vector<bool> used(info.triangles.size(), false);
    // The low five flag bits hold the material index, which must be 0 because the stream lists no
    // materials.
    for (const auto& t : info.triangles) EXPECT_EQ(t.flags & 0x1f, 0) << "material index";
    std::size_t found = 0;
    // Greedy matching: each source triangle takes the first unused decoded triangle whose three
    // corners agree in the same order, so a copy with its corners rotated would not match, and
    // marking entries used stops one decoded triangle from counting for two sources.
    for (const IndexedTriangle& t : m.mIndexedTriangles) {
        for (std::size_t d = 0; d < info.triangles.size(); ++d) {
            if (used[d]) continue;
            bool same = true;
            for (int k = 0; k < 3 && same; ++k) {
                const Float3& s = m.mTriangleVertices[t.idx[k]];
                const auto& v = info.triangles[d].v[k];
                same = std::abs(s.x - v.x) <= tolerance && std::abs(s.y - v.y) <= tolerance &&
                    std::abs(s.z - v.z) <= tolerance;
            }
            if (same) {
                used[d] = true;
                ++found;
                break;
            }
        }
    }
    EXPECT_EQ(found, expectedKept);
}

TEST(MeshShape, EveryTriangleOnceInsideItsNodes) {
    // n = 1, 3 and 40 give 2, 18 and 3200 triangles; with four per leaf, the last needs many
    // levels of nodes.
    for (int n : {1, 3, 40}) ExpectTreeHolds(Terrain(n), std::size_t(2 * n * n));
}

TEST(MeshShape, DegenerateAndRepeatedTrianglesAreDropped) {
    MeshShapeSettings m = Terrain(6);
    // Terrain(6) has 72 triangles, all kept; each of the four appended below must be dropped,
    // leaving the count at 72.
    std::size_t good = m.mIndexedTriangles.size();
    m.mIndexedTriangles.push_back({{0, 0, 1}});  // repeated index
    m.mIndexedTriangles.push_back(m.mIndexedTriangles[3]);  // same triangle again
    IndexedTriangle rotated = m.mIndexedTriangles[5];
    m.mIndexedTriangles.push_back({{rotated.idx[1], rotated.idx[2], rotated.idx[0]}});  // same, other start
    m.mTriangleVertices.push_back({0, 0, 0});
    m.mTriangleVertices.push_back({1, 1, 1});
    m.mTriangleVertices.push_back({2, 2, 2});
    uint32_t last = uint32_t(m.mTriangleVertices.size());
    m.mIndexedTriangles.push_back({{last - 3, last - 2, last - 1}});  // on a line
    ShapeResult r = m.Create();
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    EXPECT_EQ(static_cast<MeshShape*>(r.Get().Get())->GetTriangleCount(), good);
    // The decoded tree is checked on a fresh grid that holds only the 72 good triangles.
    MeshShapeSettings kept = Terrain(6);
    ExpectTreeHolds(kept, good);
}

TEST(MeshShape, FlatSharedEdgesAreInactiveOpenEdgesActive) {
    MeshShapeSettings m;
    // Two triangles in the plane y = 0 share the edge from vertex 1 to vertex 2; each has two
    // edges that no other triangle touches.
    m.mTriangleVertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    m.mIndexedTriangles = {{{0, 2, 1}}, {{1, 2, 3}}};
    ShapeResult r = m.Create();
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    DecodedShape d = shapestest::SaveAndDecode(*r.Get());
    MeshTreeInfo info;
    std::string error;
    ASSERT_TRUE(shapestest::DecodeMeshTree(d.tree, info, error)) << error;
    ASSERT_EQ(info.triangles.size(), 2u);
    // The bits above the low five of each flag byte mark edges; each triangle must have exactly
    // two set, one for each open edge.
    for (const auto& t : info.triangles)
        EXPECT_EQ(__builtin_popcount(t.flags >> 5), 2) << "two open edges, one shared flat edge";
}

TEST(MeshShape, BadInputIsRefusedWithAText) {
    struct Case {
        const char* what;
        MeshShapeSettings settings;
    };
    MeshShapeSettings none;
    MeshShapeSettings degenerate;
    degenerate.mTriangleVertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    degenerate.mIndexedTriangles = {{{0, 1, 2}}, {{0, 0, 1}}};
    MeshShapeSettings nan = Terrain(2);
    nan.mTriangleVertices[1].y = std::nanf("");
    MeshShapeSettings index = Terrain(2);
    index.mIndexedTriangles[0].idx[2] = 999;
    MeshShapeSettings leaf = Terrain(2);
    leaf.mMaxTrianglesPerLeaf = 0;
    MeshShapeSettings material = Terrain(2);
    material.mIndexedTriangles[1].materialIndex = 1;
    // Each setting must fail with a non-empty reason: an empty mesh, triangles that are all
    // collinear or repeat an index, a NaN coordinate, index 999 past the 9 vertices of Terrain(2),
    // a leaf size of 0, and a triangle naming material 1.
    Case cases[] = {{"no triangles", none},  {"only degenerate", degenerate}, {"not a number", nan},
                    {"index beyond", index}, {"leaf size 0", leaf},           {"material", material}};
    for (const Case& c : cases) {
        ShapeResult r = c.settings.Create();
        EXPECT_FALSE(r.IsValid()) << c.what;
        EXPECT_FALSE(r.GetError().empty()) << c.what;
    }
}

TEST(HalfFloat, BoundsRoundOutward) {
    struct Case {
        float value;
    } cases[] = {{0.0f}, {1.0f}, {0.1f}, {-0.1f}, {1234.567f}, {-65504.0f}, {70000.0f}, {-70000.0f}, {1e-6f}, {-3e-8f}};
    for (const Case& c : cases) {
        // The second argument of HalfFromFloat picks the rounding direction: false must land at or
        // below the value, true at or above it.
        float down = VGfx::HalfToFloat(HalfFromFloat(c.value, false)),
              up = VGfx::HalfToFloat(HalfFromFloat(c.value, true));
        EXPECT_LE(down, c.value) << c.value;
        EXPECT_GE(up, c.value) << c.value;
        // The gap may be at most 0.1% of the value, or 1e-7 near zero; -3e-8 lies below the
        // smallest half step of about 6e-8, so it rounds down to about -6e-8 and up to -0. An
        // infinite bound lifts the limit, as for 70000 rounding up past 65504.
        EXPECT_LE(up - down,
                  std::max(std::abs(c.value) * 1e-3f, 1e-7f) + (std::isinf(up) || std::isinf(down) ? INFINITY : 0.0f))
            << c.value;
    }
    // In IEEE half precision 0x3c00 is 1.0, 0x7bff is the largest finite value 65504, and 0x7c00
    // is positive infinity, so 65505 rounded up must overflow.
    EXPECT_EQ(HalfFromFloat(1.0f, true), 0x3c00);
    EXPECT_EQ(HalfFromFloat(65504.0f, true), 0x7bff);
    EXPECT_EQ(HalfFromFloat(65505.0f, true), 0x7c00);
}

}  // namespace
