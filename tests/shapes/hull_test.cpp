// Convex hulls: decoded hulls hold their input, have convex faces with consistent planes, and the
// mass properties of the solid; point sets without volume give an error text.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "shapes/BoxShape.h"
#include "shapes/ConvexHullShape.h"
#include "shapes/support/ShapeTestUtil.h"

using namespace shapes;
using shapestest::DecodedShape;
using shapestest::MakeHull;
using shapestest::SaveAndDecode;

namespace {

// Bit 0 of i chooses the sign of x, bit 1 that of y and bit 2 that of z, so i = 0 is the corner
// (-half, -half, -half) about the centre and i = 7 is (+half, +half, +half).
Array<Float3> Cube(float half, Float3 centre) {
    Array<Float3> p;
    for (int i = 0; i < 8; ++i)
        p.push_back(
            {centre.x + (i & 1 ? half : -half), centre.y + (i & 2 ? half : -half), centre.z + (i & 4 ? half : -half)});
    return p;
}

// n points uniform in the box x in [-3, 3], y in [1.2, 2.8], z in [-5.5, -2.5]. The braced list is
// evaluated left to right, so the draws for x, y and z come in a fixed order and a seed always
// gives the same cloud.
Array<Float3> Blob(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Array<Float3> p;
    for (int i = 0; i < n; ++i) p.push_back({u(rng) * 3.0f, u(rng) * 0.8f + 2.0f, u(rng) * 1.5f - 4.0f});
    return p;
}

// Normalising Gaussian vectors spreads directions evenly over the sphere. Vectors shorter than
// 1e-3 are redrawn so that the division cannot blow up, which is why the loop runs until n points
// are accepted rather than n times. The seed is fixed at 11.
Array<Float3> Sphere(int n, float r) {
    std::mt19937 rng(11);
    std::normal_distribution<float> g;
    Array<Float3> p;
    while (int(p.size()) < n) {
        float x = g(rng), y = g(rng), z = g(rng), l = std::sqrt(x * x + y * y + z * z);
        if (l > 1e-3f) p.push_back({r * x / l, r * y / l, r * z / l});
    }
    return p;
}

// Signed distance from the face's plane, positive in front of it, given unit normals. Decoded
// positions are relative to the centre of mass (the cube centred at x = 2 decodes with bounds from
// -1), so callers pass input points with the centre of mass subtracted.
float PlaneDistance(const DecodedShape& h, std::size_t f, float x, float y, float z) {
    const auto& p = h.planes[f];
    return p[0] * x + p[1] * y + p[2] * z + p[3];
}

// Checks the structure every decoded hull must have and returns the largest distance of an input
// point outside the hull.
float CheckHull(const DecodedShape& h, const Array<Float3>& input, float tolerance = 0.001f) {
    EXPECT_EQ(h.subType, 6);
    // Planes are indexed like faces, which the loops below rely on when they read planes[f] for
    // face f.
    EXPECT_EQ(h.faces.size(), h.planes.size());
    EXPECT_LE(h.points.size(), 256u);
    EXPECT_EQ(h.materials, std::vector<uint32_t>{~0u});
    EXPECT_TRUE(h.children.empty());
    // Counts, for each point, the faces that list it; each point must be listed at least twice,
    // which a flat polygon's two faces also meet.
    std::vector<int> uses(h.points.size(), 0);
    for (std::size_t f = 0; f < h.faces.size(); ++f) {
        auto [first, count] = h.faces[f];
        // The range is checked before any index is read, so a bad face is reported and skipped
        // instead of reading past vertexIndices.
        if (count < 3 || std::size_t(first) + count > h.vertexIndices.size()) {
            ADD_FAILURE() << "face " << f << " has a bad vertex range";
            continue;
        }
        const auto& pl = h.planes[f];
        // Unit normals make PlaneDistance a true distance, which the tolerances below assume.
        EXPECT_NEAR(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2], 1.0f, 1e-4f);
        for (int k = 0; k < count; ++k) {
            // Three consecutive corners with wraparound, so the last edge joins the final corner
            // to the first; c is read only for the bounds check.
            int a = h.vertexIndices[first + k], b = h.vertexIndices[first + (k + 1) % count],
                c = h.vertexIndices[first + (k + 2) % count];
            // Checked before positions are read so that a bad index is reported rather than read
            // out of range.
            if (std::size_t(a) >= h.points.size() || std::size_t(b) >= h.points.size() ||
                std::size_t(c) >= h.points.size()) {
                ADD_FAILURE() << "face " << f << " names a point beyond the list";
                break;
            }
            ++uses[a];
            const auto &pa = h.points[a].position, &pb = h.points[b].position, &pc = h.points[c].position;
            // On its plane, and turning counter-clockwise about the outward normal (convex).
            EXPECT_NEAR(PlaneDistance(h, f, pa.x, pa.y, pa.z), 0.0f, 2 * tolerance);
            // Convex, counter-clockwise about the outward normal: every corner of the face lies on the
            // inner side of each edge, within the tolerance (short edges give no reliable direction).
            float ex = pb.x - pa.x, ey = pb.y - pa.y, ez = pb.z - pa.z, len = std::sqrt(ex * ex + ey * ey + ez * ez);
            // Edges no longer than ten times the tolerance are skipped, since rounding dominates
            // their direction.
            if (len > 10 * tolerance) {
                for (int r = 0; r < count; ++r) {
                    const auto& pr = h.points[h.vertexIndices[first + r]].position;
                    float rx = pr.x - pa.x, ry = pr.y - pa.y, rz = pr.z - pa.z;
                    // (e x r) . n / len is how far corner r lies to the left of the edge a->b in
                    // the face's plane. For a face z = 1 with normal (0, 0, 1), a at the origin, b
                    // = (1, 0, 0) and r = (0, 1, 0), it gives +1.
                    float side =
                        ((ey * rz - ez * ry) * pl[0] + (ez * rx - ex * rz) * pl[1] + (ex * ry - ey * rx) * pl[2]) / len;
                    EXPECT_GT(side, -2 * tolerance) << "face " << f << " not convex";
                }
            }
            (void)pc;
        }
        // Every hull point lies behind every plane.
        for (const auto& p : h.points)
            EXPECT_LE(PlaneDistance(h, f, p.position.x, p.position.y, p.position.z), 2 * tolerance);
    }
    // Each point lies on 1 to 3 faces by its own list, and those face numbers must be within
    // range.
    for (std::size_t p = 0; p < h.points.size(); ++p) {
        EXPECT_GE(uses[p], 2) << "point " << p;
        EXPECT_GE(h.points[p].numFaces, 1);
        EXPECT_LE(h.points[p].numFaces, 3);
        for (int k = 0; k < h.points[p].numFaces; ++k) EXPECT_LT(std::size_t(h.points[p].faces[k]), h.faces.size());
        EXPECT_GE(h.points[p].position.x, h.boundsMin.x);
        EXPECT_LE(h.points[p].position.x, h.boundsMax.x);
    }
    // With unit normals, -d is the distance from the centre of mass to a plane; the inner radius
    // is the smallest such distance, clamped at zero. For the 2 by 2 by 2 cube each plane gives 1.
    float inner = 1e30f;
    for (const auto& pl : h.planes) inner = std::min(inner, -pl[3]);
    EXPECT_NEAR(h.innerRadius, std::max(0.0f, inner), 1e-5f);
    // Largest, over the input points, of each point's largest signed distance over the planes.
    // Points inside give negative values, so the result can be negative; callers compare it with a
    // small positive bound.
    float worst = -1e30f;
    for (const Float3& p : input) {
        float x = p.x - h.centerOfMass.x, y = p.y - h.centerOfMass.y, z = p.z - h.centerOfMass.z, d = -1e30f;
        for (std::size_t f = 0; f < h.planes.size(); ++f) d = std::max(d, PlaneDistance(h, f, x, y, z));
        worst = std::max(worst, d);
    }
    return worst;
}

// The inner points lie within 0.9, 0.72 and 0.75 of the centre along x, y and z, all inside the
// cube's half size of 1, so only the eight cube corners can be hull points.
TEST(ConvexHull, CubeWithInnerPointsKeepsCornersAndMassProperties) {
    Array<Float3> points = Cube(1.0f, {2, -1, 3});
    Array<Float3> inner = Blob(40, 5);
    for (Float3 p : inner) points.push_back({2 + p.x * 0.3f, -1 + (p.y - 2) * 0.9f, 3 + (p.z + 4) * 0.5f});
    ShapeResult r = MakeHull(points);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    DecodedShape h = SaveAndDecode(*r.Get());
    EXPECT_LE(CheckHull(h, points), 1e-4f);
    EXPECT_EQ(h.points.size(), 8u);
    EXPECT_EQ(h.faces.size(), 6u);  // coplanar triangles merged into quads
    EXPECT_NEAR(h.volume, 8.0f, 1e-4f);
    EXPECT_NEAR(h.centerOfMass.x, 2.0f, 1e-5f);
    EXPECT_NEAR(h.centerOfMass.y, -1.0f, 1e-5f);
    EXPECT_NEAR(h.centerOfMass.z, 3.0f, 1e-5f);
    // A 2 by 2 by 2 cube at density 1 has mass 8, and 8 (4 + 4) / 12 is about 5.33; entries 0 and
    // 5 are on the diagonal of the 16 values and entry 1 is off it. The inertia is the density 1
    // figure even though the stored density is 1000.
    EXPECT_NEAR(h.inertia[0], 8.0f * 8.0f / 12.0f, 1e-3f);  // m (a^2 + b^2) / 12 at density 1
    EXPECT_NEAR(h.inertia[5], 8.0f * 8.0f / 12.0f, 1e-3f);
    EXPECT_NEAR(h.inertia[1], 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(h.density, 1000.0f);
    // The cube is thick enough to keep this radius, unlike the thin slab further down, which gets
    // a smaller one.
    EXPECT_FLOAT_EQ(h.convexRadius, 0.05f);
    EXPECT_NEAR(h.innerRadius, 1.0f, 1e-5f);
    // Bounds are relative to the centre of mass, so the cube centred at (2, -1, 3) spans -1 to 1.
    EXPECT_NEAR(h.boundsMin.x, -1.0f, 1e-6f);
    EXPECT_NEAR(h.boundsMax.z, 1.0f, 1e-6f);
}

// Seeds 1 to 3 give 200, 400 and 600 points; points may lie up to four times the default tolerance
// outside.
TEST(ConvexHull, RandomCloudsLieInsideTheirHull) {
    for (unsigned seed : {1u, 2u, 3u}) {
        Array<Float3> points = Blob(200 * int(seed), seed);
        ShapeResult r = MakeHull(points);
        ASSERT_TRUE(r.IsValid()) << r.GetError();
        DecodedShape h = SaveAndDecode(*r.Get());
        EXPECT_LE(CheckHull(h, points), 4 * 0.001f) << "seed " << seed;
        EXPECT_GT(h.volume, 0.0f);
        EXPECT_LE(h.convexRadius, 0.05f);
    }
}

// 3000 points on a sphere of radius 4 reach the 256 corner cap. The sphere's volume 4/3 pi 64 is
// about 268.1, and the hull may differ by 5 percent of 268, about 13.4, since a hull of 256 points
// on the sphere lies inside it.
TEST(ConvexHull, ManyHullPointsStopAtTheCapWithAValidHull) {
    Array<Float3> points = Sphere(3000, 4.0f);
    ShapeResult r = MakeHull(points);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    DecodedShape h = SaveAndDecode(*r.Get());
    CheckHull(h, points);
    EXPECT_EQ(h.points.size(), 256u);
    EXPECT_NEAR(h.volume, 4.0f / 3.0f * 3.14159265f * 64.0f, 0.05f * 268.0f);
}

// Error texts are compared exactly, so rewording any of them breaks this test.
TEST(ConvexHull, PointSetsWithoutAnAreaAreRefusedWithAText) {
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        Array<Float3> points;
        const char* text;
    } cases[] = {
        {"too few", {{0, 0, 0}, {1, 0, 0}}, "Need at least 3 points to make a hull"},
        {"all equal",
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         "Could not find a suitable initial triangle because its area was too small"},
        {"two spots",
         {{1, 1, 1}, {2, 1, 1}, {1, 1, 1}, {2, 1, 1}},
         "Could not find a suitable initial triangle because its area was too small"},
        {"on a line",
         {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
         "Could not find a suitable initial triangle because its area was too small"},
        {"not a number",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, nan}},
         "Point 3 has a coordinate that is not a finite number"},
        {"infinite",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, INFINITY}},
         "Point 3 has a coordinate that is not a finite number"},
    };
    for (const Case& c : cases) {
        ShapeResult r = MakeHull(c.points);
        EXPECT_FALSE(r.IsValid()) << c.what;
        EXPECT_EQ(r.GetError(), c.text) << c.what;
    }
    // Built through the settings directly, because MakeHull does not take a convex radius.
    ConvexHullShapeSettings negative;
    negative.mPoints = Cube(1.0f, {0, 0, 0});
    negative.mMaxConvexRadius = -0.1f;
    EXPECT_EQ(negative.Create().GetError(), "Invalid convex radius");
}

// A flat set gives two faces, each holding all of its corners; the four points on one line up to
// rounding still give three corners.
TEST(ConvexHull, FlatSetsGiveATwoSidedPolygon) {
    // Three points, a plate with a point a little off its plane (within float resolution), and
    // four points on one line up to float rounding (x, y, -z of a document's positions), of which
    // Jolt Physics 5.5.0 builds a flat hull holding every point within 1.3e-7.
    struct Case {
        const char* what;
        Array<Float3> points;
        std::size_t corners;
        float within;  // how far a point may lie off the polygon's plane
    } cases[] = {
        {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 3, 1e-7f},
        {"plate", {{0, 0, 5}, {4, 0, 5}, {4, 3, 5}, {0, 3, 5}, {2, 1, 5.0000005f}}, 4, 5e-7f},
        {"a line up to rounding",
         {{0.99999994f, 2.0f, -0.999999881f},
          {0.99999994f, 1.99999988f, -1.00000012f},
          {1.0f, 2.0f, -1.0f},
          {-1.0f, -2.0f, 0.99999994f}},
         3,
         1.3e-7f},
    };
    for (const Case& c : cases) {
        ShapeResult r = MakeHull(c.points);
        ASSERT_TRUE(r.IsValid()) << c.what << ": " << r.GetError();
        DecodedShape h = SaveAndDecode(*r.Get());
        EXPECT_EQ(h.points.size(), c.corners) << c.what;
        ASSERT_EQ(h.faces.size(), 2u) << c.what;
        EXPECT_EQ(h.faces[0].second, c.corners);
        EXPECT_EQ(h.faces[1].second, c.corners);
        // A flat hull has no volume and no convex radius, and its 16 inertia values are zero apart
        // from index 15, which is 1.
        EXPECT_EQ(h.volume, 0.0f);
        EXPECT_EQ(h.convexRadius, 0.0f);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(h.inertia[k], k == 15 ? 1.0f : 0.0f) << c.what << " " << k;
        // Every input point lies on the polygon, within float rounding.
        for (const Float3& p : c.points) {
            // The two faces face opposite ways, so being at most within in front of both puts the
            // point within that distance of the plane.
            const float x = p.x - h.centerOfMass.x, y = p.y - h.centerOfMass.y, z = p.z - h.centerOfMass.z;
            for (std::size_t f = 0; f < h.planes.size(); ++f) EXPECT_LE(PlaneDistance(h, f, x, y, z), c.within) << c.what;
        }
    }
}

TEST(ConvexHull, NearlyFlatAndClusteredCloudsEitherBuildOrExplain) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int built = 0;
    for (int round = 0; round < 150; ++round) {
        Array<Float3> points;
        // n runs from 4 to 43, the thickness cycles every three rounds and every fifth round is
        // scaled by 1000.
        const int n = 4 + round % 40;
        const float thickness = round % 3 == 0 ? 0.0005f : round % 3 == 1 ? 0.003f : 0.5f;
        const float scale = round % 5 == 0 ? 1000.0f : 1.0f;
        for (int i = 0; i < n; ++i) {
            // Clusters of near-equal points on a slanted, slightly thick sheet.
            float x = std::round(u(rng) * 3.0f) / 3.0f + u(rng) * 1e-4f, y = u(rng);
            points.push_back({x * scale, (y + x * 0.5f) * scale, (thickness * u(rng) + 0.2f * x) * scale});
        }
        // The tolerance grows with scale: 0.01 at a scale of 1000 and 0.001 at a scale of 1.
        ShapeResult r = MakeHull(points, std::max(scale * 1e-5f, 0.001f));
        // A refused cloud passes as long as it explains itself with a non-empty text.
        if (!r.IsValid()) {
            EXPECT_FALSE(r.GetError().empty());
            continue;
        }
        ++built;
        DecodedShape h = SaveAndDecode(*r.Get());
        const float tolerance = std::max(scale * 1e-5f, 0.001f);
        EXPECT_LE(CheckHull(h, points, tolerance), 4 * tolerance * 1.01f) << "round " << round;
        EXPECT_GT(h.volume, 0.0f);
    }
    // More than a third of the 150 rounds must build, so a builder that refuses every cloud fails.
    EXPECT_GT(built, 50);
}

TEST(ConvexHull, ThinHullGetsASmallerConvexRadius) {
    Array<Float3> slab = Cube(1.0f, {0, 0, 0});
    // Flattening y by 0.02 makes the slab 0.04 thick, so half its thickness is 0.02, below the
    // cube's 0.05.
    for (Float3& p : slab) p.y *= 0.02f;
    ShapeResult r = MakeHull(slab, 0.0001f);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    DecodedShape h = SaveAndDecode(*r.Get());
    EXPECT_NEAR(h.convexRadius, 0.02f, 1e-5f);  // half the thickness
}

TEST(BoxShape, StreamHoldsExtentsRadiusDensityAndAnEmptyMaterial) {
    // A zero half extent is accepted with a zero convex radius, whereas a negative half extent
    // further down is refused.
    ShapeResult r = BoxShape::Create({1.5f, 0.0f, 2.0f}, 0.0f);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    std::vector<unsigned char> bytes = shapestest::SaveBytes(*r.Get());
    // The stream is 45 bytes, the sum of its fixed-size fields.
    EXPECT_EQ(bytes.size(), 4u + 1 + 8 + 4 + 12 + 4 + 4 + 4 + 4);
    DecodedShape b = SaveAndDecode(*r.Get());
    EXPECT_EQ(b.id, 0u);
    EXPECT_EQ(b.subType, 1);
    EXPECT_EQ(b.userData, 0u);
    EXPECT_FLOAT_EQ(b.density, 1000.0f);
    EXPECT_FLOAT_EQ(b.halfExtent.x, 1.5f);
    EXPECT_FLOAT_EQ(b.halfExtent.y, 0.0f);
    EXPECT_FLOAT_EQ(b.halfExtent.z, 2.0f);
    EXPECT_FLOAT_EQ(b.convexRadius, 0.0f);
    EXPECT_EQ(b.materials, std::vector<uint32_t>{~0u});

    EXPECT_FALSE(BoxShape::Create({1, 1, 1}, 2.0f).IsValid());
    EXPECT_FALSE(BoxShape::Create({1, -1, 1}, 0.0f).IsValid());
}

}  // namespace
