// Hulls of point sets that are thin, flat, small or ragged: each builds, holds every input point
// within the tolerance and has the volume of its faces. Containment and volume are measured on the
// decoded stream by brute force, not by the builder's own measures.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "shapes/ConvexHullBuilder.h"
#include "shapes/ConvexHullShape.h"
#include "shapes/Math.h"
#include "shapes/support/ShapeTestUtil.h"

using namespace shapes;
using shapestest::DecodedShape;
using shapestest::MakeHull;

namespace {

DVec3 Corner(const DecodedShape& h, int face, int k) {
    const auto& p = h.points[h.vertexIndices[h.faces[face].first + k]].position;
    return {p.x, p.y, p.z};
}

// Distance of p (in the input's frame) from the decoded hull, 0 inside: the least distance to a
// face whose plane it is in front of or on, measured to the face's polygon.
double OutsideDistance(const DecodedShape& h, const Float3& in) {
    const DVec3 p{in.x - h.centerOfMass.x, in.y - h.centerOfMass.y, in.z - h.centerOfMass.z};
    const double onPlane = 1e-6 * (std::abs(in.x) + std::abs(in.y) + std::abs(in.z) + 1.0);
    bool outside = false;
    double nearest = DBL_MAX;
    for (std::size_t f = 0; f < h.faces.size(); ++f) {
        const auto& pl = h.planes[f];
        const DVec3 n{pl[0], pl[1], pl[2]};
        const double d = n.Dot(p) + pl[3];
        outside = outside || d > onPlane;
        if (d < -onPlane) continue;
        const int count = h.faces[f].second;
        bool within = true;
        double edge = DBL_MAX;
        for (int k = 0; k < count; ++k) {
            const DVec3 a = Corner(h, int(f), (k + count - 1) % count), b = Corner(h, int(f), k);
            const DVec3 ab = b - a, ap = p - a;
            if (ab.Cross(ap).Dot(n) >= 0) continue;
            within = false;
            const double t = std::clamp(ap.Dot(ab) / std::max(ab.Dot(ab), 1e-300), 0.0, 1.0);
            edge = std::min(edge, (ap - ab * t).Length());
        }
        nearest = std::min(nearest, within ? std::max(d, 0.0) : edge);
    }
    return outside ? nearest : 0.0;
}

double WorstOutside(const DecodedShape& h, const Array<Float3>& points) {
    double worst = 0.0;
    for (const Float3& p : points) worst = std::max(worst, OutsideDistance(h, p));
    return worst;
}

// Volume from the decoded faces: tetrahedra from the centre of mass to each face's fan.
double FanVolume(const DecodedShape& h) {
    double sum = 0.0;
    for (std::size_t f = 0; f < h.faces.size(); ++f)
        for (int k = 1; k + 1 < h.faces[f].second; ++k)
            sum += Corner(h, int(f), 0).Dot(Corner(h, int(f), k).Cross(Corner(h, int(f), k + 1)));
    return sum / 6.0;
}

// Exact hull volume of points in general position: every triple with all other points on one
// side is a facet.
double BruteForceVolume(const Array<Float3>& in) {
    std::vector<DVec3> p;
    DVec3 centre{0, 0, 0};
    for (const Float3& q : in) {
        p.push_back({q.x, q.y, q.z});
        centre = centre + p.back() * (1.0 / double(in.size()));
    }
    double volume = 0.0;
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t k = j + 1; k < n; ++k) {
                const DVec3 normal = (p[j] - p[i]).Cross(p[k] - p[i]);
                const double eps = 1e-9 * normal.Length() * (p[j] - p[i]).Length();
                bool above = false, below = false;
                for (std::size_t m = 0; m < n && !(above && below); ++m) {
                    const double s = normal.Dot(p[m] - p[i]);
                    above = above || s > eps;
                    below = below || s < -eps;
                }
                if (!(above && below))
                    volume += std::abs((p[i] - centre).Dot((p[j] - centre).Cross(p[k] - centre))) / 6.0;
            }
    return volume;
}

double SurfaceArea(const DecodedShape& h) {
    double area = 0.0;
    for (std::size_t f = 0; f < h.faces.size(); ++f)
        for (int k = 1; k + 1 < h.faces[f].second; ++k)
            area += 0.5 *
                (Corner(h, int(f), k) - Corner(h, int(f), 0))
                    .Cross(Corner(h, int(f), k + 1) - Corner(h, int(f), 0))
                    .Length();
    return area;
}

Array<Float3> Rotated(Array<Float3> points, double angle, Float3 offset) {
    // About the axis (1, 2, 3): no face of the set stays parallel to a coordinate plane.
    const double l = std::sqrt(14.0), ax = 1 / l, ay = 2 / l, az = 3 / l, c = std::cos(angle), s = std::sin(angle);
    for (Float3& p : points) {
        const double x = p.x, y = p.y, z = p.z, dot = ax * x + ay * y + az * z;
        const double rx = x * c + (ay * z - az * y) * s + ax * dot * (1 - c);
        const double ry = y * c + (az * x - ax * z) * s + ay * dot * (1 - c);
        const double rz = z * c + (ax * y - ay * x) * s + az * dot * (1 - c);
        p = {float(rx + offset.x), float(ry + offset.y), float(rz + offset.z)};
    }
    return points;
}

Array<Float3> Random(int n, float sx, float sy, float sz, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Array<Float3> p;
    for (int i = 0; i < n; ++i) p.push_back({u(rng) * sx, u(rng) * sy, u(rng) * sz});
    return p;
}

// The converter's first tolerance for a geometry.
float ToleranceFor(const Array<Float3>& points) {
    float m = 0.0f;
    for (const Float3& p : points) m = std::max({m, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
    return std::max(m * 1e-5f, 0.001f);
}

struct Case {
    const char* what;
    Array<Float3> points;
    bool flat;
    int corners;  // expected hull points, or 0 when not fixed
};

// The six points, as a Y-up document in metres gives them to the engine (z negated).
const Array<Float3> kSixPoints = {{-21.5917f, 12.6256f, 6.70198f}, {63.968f, 9.45404f, 71.3868f},
                                  {59.6527f, 11.9774f, 80.0477f},  {42.5f, 33.0692f, 65.3564f},
                                  {58.024f, 0.115832f, 94.2382f},  {55.3375f, 14.5007f, 88.7086f}};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"six points of a pipe", kSixPoints, false, 5});
    cases.push_back({"slab 4 x 4 x 0.008", Random(100, 2.0f, 2.0f, 0.004f, 1), false, 0});
    cases.push_back({"slanted slab", Rotated(Random(100, 2.0f, 2.0f, 0.004f, 2), 0.7, {30, -5, 12}), false, 0});
    cases.push_back({"needle 10 x 0.02 x 0.02", Random(50, 5.0f, 0.01f, 0.01f, 3), false, 0});
    cases.push_back({"slanted needle", Rotated(Random(50, 5.0f, 0.01f, 0.01f, 4), 1.3, {-4, 8, 2}), false, 0});
    Array<Float3> disc;
    for (const Float3& p : Random(600, 3.0f, 3.0f, 0.003f, 5))
        if (p.x * p.x + p.y * p.y <= 9.0f) disc.push_back(p);
    cases.push_back({"disc of radius 3, 0.006 thick", disc, false, 0});
    cases.push_back(
        {"slanted quad", Rotated({{-2, -1, 0}, {2, -1, 0}, {2, 1, 0}, {-2, 1, 0}}, 0.9, {3, 40, -7}), true, 4});
    cases.push_back({"triangle", Rotated({{0, 0, 0}, {3, 0, 0}, {1, 2, 0}}, 2.1, {1, 1, 1}), true, 3});
    cases.push_back(
        {"flat cloud with repeats",
         Rotated({{0, 0, 0}, {3, 0, 0}, {1, 2, 0}, {3, 0, 0}, {1, 2, 0}, {1.5f, 0, 0}, {1, 1, 0}}, 0.4, {0, 0, 5}),
         true, 3});
    return cases;
}

TEST(HullBuilder, ThinFlatAndRaggedSetsGetAHullHoldingEveryPoint) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const float tolerance = ToleranceFor(c.points);
        ShapeResult r = MakeHull(c.points, tolerance);
        ASSERT_TRUE(r.IsValid()) << r.GetError();
        const DecodedShape h = shapestest::SaveAndDecode(*r.Get());
        ASSERT_EQ(h.subType, 6);
        if (c.corners > 0) {
            EXPECT_EQ(h.points.size(), std::size_t(c.corners));
        }
        EXPECT_LE(WorstOutside(h, c.points), tolerance * 1.0001);
        const double fan = FanVolume(h), area = SurfaceArea(h);
        if (c.flat) {
            // Two faces back to back over the same corners: no volume, no rounding.
            ASSERT_EQ(h.faces.size(), 2u);
            EXPECT_EQ(h.faces[0].second, h.faces[1].second);
            EXPECT_NEAR(h.planes[0][0], -h.planes[1][0], 1e-6f);
            EXPECT_NEAR(h.planes[0][1], -h.planes[1][1], 1e-6f);
            EXPECT_NEAR(h.planes[0][2], -h.planes[1][2], 1e-6f);
            EXPECT_EQ(h.volume, 0.0f);
            EXPECT_NEAR(fan, 0.0, 1e-5 * area);  // float corners off the plane by rounding only
            EXPECT_EQ(h.convexRadius, 0.0f);
            EXPECT_EQ(h.innerRadius, 0.0f);
            for (const auto& point : h.points) EXPECT_EQ(point.numFaces, 2);
        } else {
            // The hull of some of the points: no more than all of them span, and no less than the
            // tolerance allows over the surface.
            const double exact = BruteForceVolume(c.points);
            EXPECT_NEAR(h.volume, fan, 1e-5 * fan);
            EXPECT_LE(fan, exact * (1 + 1e-6));
            EXPECT_GE(fan, exact - area * tolerance);
            EXPECT_GT(h.convexRadius, 0.0f);
        }
    }
}

TEST(HullBuilder, SixPointsGiveTheHullOfTheirFiveCorners) {
    // Jolt Physics 5.5.0 builds 12165.8 cubic units from these points; the sixth lies inside.
    ShapeResult r = MakeHull(kSixPoints, 0.001f);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    const DecodedShape h = shapestest::SaveAndDecode(*r.Get());
    EXPECT_NEAR(h.volume, 12165.8, 0.5);
    EXPECT_NEAR(FanVolume(h), BruteForceVolume(kSixPoints), 0.01);
    EXPECT_EQ(OutsideDistance(h, kSixPoints[5]), 0.0);
}

TEST(HullBuilder, PipeAtTheCornerLimitKeepsItsFarPoints) {
    // A twisted pipe 250 units across of 1040 points, 520 of them corners of its hull: more than a
    // hull may have. The hull keeps the points that reach farthest, as Jolt Physics 5.5.0 does: its
    // hull of these points leaves none more than 0.0273 units outside.
    Array<Float3> pipe;
    for (int ring = 0; ring <= 12; ++ring)
        for (int s = 0; s < 40; ++s) {
            const float a = 6.2831853f * float(s) / 40.0f + 0.37f * float(ring), y = 25.0f * float(ring) - 150.0f;
            pipe.push_back({125.0f * std::cos(a), y, 125.0f * std::sin(a)});
            pipe.push_back({118.0f * std::cos(a), y, 118.0f * std::sin(a)});
        }
    ShapeResult r = MakeHull(pipe, ToleranceFor(pipe));
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    const DecodedShape h = shapestest::SaveAndDecode(*r.Get());
    EXPECT_EQ(h.points.size(), 256u);
    EXPECT_LE(WorstOutside(h, pipe), 0.03);
}

TEST(HullBuilder, BallSurfaceAtTheCornerLimitReachesJoltsQuality) {
    // 1000 points on a sphere of radius 4: a hull of 256 corners leaves points outside. Jolt Physics
    // 5.5.0's hull of these points leaves one 0.0578 outside; growing by the farthest point alone
    // and stopping at the limit left one 0.0595 outside. The corners chosen again do better.
    Array<Float3> ball = Random(1000, 1.0f, 1.0f, 1.0f, 4);
    for (Float3& p : ball) {
        const double l = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
        p = {float(4.0 * p.x / l), float(4.0 * p.y / l), float(4.0 * p.z / l)};
    }
    ShapeResult r = MakeHull(ball, 0.001f);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    const DecodedShape h = shapestest::SaveAndDecode(*r.Get());
    EXPECT_EQ(h.points.size(), 256u);
    const double worst = WorstOutside(h, ball);
    EXPECT_LE(worst, 0.0578);
    EXPECT_NEAR(FanVolume(h), h.volume, 1e-6 * h.volume);

    // The builder's corners are input points, its measure of the farthest point outside is the
    // brute-force one, and a second build chooses the same corners.
    ConvexHullBuilder builder(ball), again(ball);
    String error;
    ASSERT_EQ(builder.Build(256, 0.001f, error), ConvexHullBuilder::Result::MaxVerticesReached);
    ASSERT_EQ(again.Build(256, 0.001f, error), ConvexHullBuilder::Result::MaxVerticesReached);
    EXPECT_EQ(builder.Corners(), again.Corners());
    for (int i : builder.Corners()) ASSERT_TRUE(i >= 0 && i < int(ball.size()));
    int worstPoint;
    EXPECT_NEAR(builder.MaxError(worstPoint), worst, 1e-5);
}

TEST(HullBuilder, BuilderReportsFlatHullsAndTheCornerLimit) {
    Array<Float3> flat = Random(40, 3.0f, 2.0f, 0.0f, 9);
    ConvexHullBuilder builder(flat);
    String error;
    ASSERT_EQ(builder.Build(256, 0.001f, error), ConvexHullBuilder::Result::Success) << error;
    ASSERT_EQ(builder.Faces().size(), 2u);
    DVec3 centre;
    double volume = -1.0;
    builder.MassProperties(centre, volume);
    EXPECT_EQ(volume, 0.0);
    int worstPoint;
    EXPECT_LE(builder.MaxError(worstPoint), 0.001);

    // A circle of 300 points stops at 16 corners when asked to.
    Array<Float3> circle;
    for (int i = 0; i < 300; ++i) circle.push_back({std::cos(0.0209f * i), std::sin(0.0209f * i), 0.0f});
    ConvexHullBuilder limited(circle);
    EXPECT_EQ(limited.Build(16, 0.0001f, error), ConvexHullBuilder::Result::MaxVerticesReached);
    EXPECT_EQ(limited.Faces()[0].count, 16u);
}

}  // namespace
