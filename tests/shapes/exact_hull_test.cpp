// The hull grown with exact orientation tests: its faces close and bend nowhere inward whatever
// the points (thin, flat within float rounding, repeated, far from the origin), coplanar
// triangles become one face without the corners that lie on its edges, and it stops at the
// corner limit or once every point lies within the tolerance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/HullDistance.h"
#include "common/HullSurface.h"
#include "shapes/ExactHullBuilder.h"

using namespace shapes;

namespace {

struct Built {
    ExactHullBuilder::Result result;
    hullsets::Polygons faces;
    std::size_t corners = 0;
    std::string error;
};

Built Build(const std::vector<float>& xyz, int limit, double tolerance) {
    Array<Float3> points;
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) points.push_back({xyz[i], xyz[i + 1], xyz[i + 2]});
    ExactHullBuilder builder(points);
    Built b;
    String error;
    b.result = builder.Build(limit, tolerance, error);
    b.error = error.c_str();
    for (std::size_t f = 0, first = 0; f < builder.FaceSizes().size(); first += std::size_t(builder.FaceSizes()[f++]))
        b.faces.emplace_back(builder.Corners().begin() + std::ptrdiff_t(first),
                             builder.Corners().begin() + std::ptrdiff_t(first) + builder.FaceSizes()[f]);
    std::vector<int> corners(builder.Corners().begin(), builder.Corners().end());
    std::sort(corners.begin(), corners.end());
    b.corners = std::size_t(std::unique(corners.begin(), corners.end()) - corners.begin());
    return b;
}

// A seeded slab: n points of a w x w square, h thick, turned about (1, 2, 3) and moved by offset.
std::vector<float> Slab(int n, double w, double h, double offset, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    const double l = std::sqrt(14.0), ax = 1 / l, ay = 2 / l, az = 3 / l, c = std::cos(0.7), s = std::sin(0.7);
    std::vector<float> xyz;
    for (int i = 0; i < n; ++i) {
        const double x = w * u(rng), y = w * u(rng), z = h * u(rng), dot = ax * x + ay * y + az * z;
        xyz.push_back(float(offset + x * c + (ay * z - az * y) * s + ax * dot * (1 - c)));
        xyz.push_back(float(offset + y * c + (az * x - ax * z) * s + ay * dot * (1 - c)));
        xyz.push_back(float(offset + z * c + (ax * y - ay * x) * s + az * dot * (1 - c)));
    }
    return xyz;
}

TEST(ExactHull, ThinAndFarSlabsGiveAClosedConvexSurfaceHoldingEveryPoint) {
    struct Row {
        const char* what;
        std::vector<float> points;
        double tolerance;
    } rows[] = {
        {"slab 1e-3 thick", Slab(300, 10, 1e-2, 0, 1), 1e-3},
        {"slab 1e-6 thick", Slab(300, 10, 1e-5, 0, 2), 1e-3},
        {"slab thinner than float rounding", Slab(300, 10, 1e-9, 0, 3), 1e-4},
        {"slab far from the origin", Slab(300, 10, 1e-3, 1e5, 4), 1e-3},
        {"slab without tolerance", Slab(200, 10, 1e-2, 3, 5), 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Built b = Build(r.points, 1 << 20, r.tolerance);
        ASSERT_EQ(b.result, ExactHullBuilder::Result::Success);
        EXPECT_EQ(hullsets::ClosedSurfaceFault(b.faces), "");
        double size = 0.0;
        for (float c : r.points) size = std::max(size, double(std::abs(c)));
        EXPECT_LE(hullsets::FarthestCornerInFront(r.points, b.faces), 1e-9 * size);
        EXPECT_LE(hullsets::FarthestOutside(r.points, b.faces), r.tolerance * (1 + 1e-9));
    }
}

TEST(ExactHull, CoplanarTrianglesBecomeOneFaceWithoutTheCornersOnItsEdges) {
    // A 5 x 5 x 5 lattice: six square faces of four corners; the lattice points on the edges and
    // the faces are no corners.
    std::vector<float> lattice;
    for (int i = 0; i < 125; ++i) lattice.insert(lattice.end(), {float(i % 5), float(i / 5 % 5), float(i / 25)});
    const Built b = Build(lattice, 256, 0.0);
    ASSERT_EQ(b.result, ExactHullBuilder::Result::Success);
    EXPECT_EQ(hullsets::ClosedSurfaceFault(b.faces), "");
    EXPECT_EQ(b.faces.size(), 6u);
    for (const std::vector<int>& face : b.faces) EXPECT_EQ(face.size(), 4u);
    EXPECT_EQ(b.corners, 8u);
    EXPECT_NEAR(hullsets::MeasureSolid(lattice, b.faces).volume, 64.0, 1e-9);
}

TEST(ExactHull, RepeatedPointsAndFlatSetsAndTheCornerLimit) {
    // Every point four times: the same hull as once.
    std::vector<float> once = Slab(60, 4, 1, 0, 7), four;
    for (int copy = 0; copy < 4; ++copy) four.insert(four.end(), once.begin(), once.end());
    const Built a = Build(once, 256, 0.0), b = Build(four, 256, 0.0);
    ASSERT_EQ(b.result, ExactHullBuilder::Result::Success);
    EXPECT_EQ(hullsets::ClosedSurfaceFault(b.faces), "");
    EXPECT_EQ(a.corners, b.corners);
    EXPECT_NEAR(hullsets::MeasureSolid(four, b.faces).volume, hullsets::MeasureSolid(once, a.faces).volume, 1e-9);

    // Points in one plane, on one line, or too few span no volume.
    EXPECT_EQ(Build({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.5f, 0.5f, 0}, 256, 0.0).result, ExactHullBuilder::Result::Flat);
    EXPECT_EQ(Build({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 256, 0.0).result, ExactHullBuilder::Result::Flat);
    EXPECT_EQ(Build({0, 0, 0, 1, 0, 0, 0, 1, 0}, 256, 0.0).result, ExactHullBuilder::Result::Flat);

    // At the limit the hull stops with no more corners than asked, still closed and convex.
    const std::vector<float> slab = Slab(500, 10, 1e-3, 0, 8);
    for (int limit : {4, 5, 9, 32}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const Built c = Build(slab, limit, 0.0);
        ASSERT_EQ(c.result, ExactHullBuilder::Result::MaxVerticesReached);
        EXPECT_LE(c.corners, std::size_t(limit));
        EXPECT_EQ(hullsets::ClosedSurfaceFault(c.faces), "");
        EXPECT_LE(hullsets::FarthestCornerInFront(slab, c.faces), 1e-12 * 10);
    }
}

TEST(ExactHull, APointThatIsNotFiniteFailsTheBuildWithItsReason) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        int point, axis;
        float value;
    } rows[] = {
        {"x not a number, first point", 0, 0, nan},  {"y not a number", 17, 1, nan},
        {"z not a number, last point", 59, 2, -nan}, {"x infinite", 30, 0, inf},
        {"z minus infinite", 41, 2, -inf},
    };
    const std::vector<float> slab = Slab(60, 4, 1, 0, 9);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<float> points = slab;
        points[std::size_t(3 * r.point + r.axis)] = r.value;
        const Built b = Build(points, 256, 1e-3);
        EXPECT_EQ(b.result, ExactHullBuilder::Result::Failed);
        EXPECT_EQ(b.error, "Point " + std::to_string(r.point) + " has a coordinate that is not a finite number");
        EXPECT_TRUE(b.faces.empty());
    }
}

}  // namespace
