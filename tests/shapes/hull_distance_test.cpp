// The hull tests' measure of how far points lie outside a hull (common/HullDistance.h): exact on
// a box and a needle, where the farthest plane in front of a point says little, and unmoved by
// faces bent within float rounding, whose fan triangles' planes, carried far past them, pass in
// front of points deep inside.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/HullDistance.h"
#include "common/HullPointSets.h"
#include "shapes/ConvexHullBuilder.h"

using namespace shapes;

namespace {

struct Solid {
    std::vector<float> corners;  ///< x, y, z per corner
    std::vector<std::vector<int>> faces;
};

// The box [0, x] by [0, y] by [0, z]; its top face gets a corner m in the middle of the edge at
// x, raised by rise above the face, so that the top face and the end face at x are bent.
Solid Box(float x, float y, float z, float rise) {
    Solid s;
    for (int i = 0; i < 8; ++i) {
        s.corners.push_back(i & 1 ? x : 0.0f);
        s.corners.push_back(i & 2 ? y : 0.0f);
        s.corners.push_back(i & 4 ? z : 0.0f);
    }
    s.corners.insert(s.corners.end(), {x, 0.5f * y, z + rise});  // corner 8
    // Counter-clockwise seen from outside; the top and the end at x fanned from corner 5 (x, 0, z),
    // so that the sliver (5, 8, 7) stands on the end edge.
    s.faces = {{0, 2, 3, 1}, {5, 8, 7, 6, 4}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {5, 1, 3, 7, 8}};
    return s;
}

// A needle: a thin triangle at x = 0 and its tip at x = length.
Solid Needle(float length, float radius) {
    Solid s;
    s.corners = {0, radius, 0, 0, -0.5f * radius, 0.866f * radius, 0, -0.5f * radius, -0.866f * radius,
                 length, 0, 0};
    s.faces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    return s;
}

// The distance the measure gives the one point p with the solid's corners (which lie on it).
double Measure(const Solid& s, float px, float py, float pz, int* farthest = nullptr) {
    std::vector<float> points = s.corners;
    points.insert(points.end(), {px, py, pz});
    return hullsets::FarthestOutside(points, s.faces, farthest);
}

TEST(HullDistance, PointsAroundABoxANeedleAndABentFace) {
    const Solid cube = Box(1, 1, 1, 0.0f), needle = Needle(100, 0.01f);
    // A box 1000 long whose top face is bent by 1e-6 at its far end: within the float resolution
    // of its coordinates, but the sliver of its fan there faces along the box.
    const Solid bent = Box(1000, 1, 1, 1e-6f);
    struct Row {
        const char* what;
        const Solid& solid;
        float x, y, z;
        double distance;
    } rows[] = {
        {"inside the cube", cube, 0.5f, 0.5f, 0.5f, 0.0},
        {"on a face of the cube", cube, 0.5f, 0.5f, 1.0f, 0.0},
        {"in front of a face", cube, 0.5f, 0.25f, 1.5f, 0.5},
        {"beyond an edge", cube, 1.3f, 1.4f, 0.5f, 0.5},
        {"beyond a corner", cube, 2.0f, 2.0f, 2.0f, std::sqrt(3.0)},
        {"beyond the needle's tip", needle, 110.0f, 0.0f, 0.0f, 10.0},
        {"behind the needle's base", needle, -3.0f, 0.0f, 0.0f, 3.0},
        {"inside the bent box, under the top far from the bend", bent, 0.5f, 0.5f, 0.999f, 0.0},
        {"inside the bent box, near the bend", bent, 999.5f, 0.5f, 0.999f, 0.0},
        {"above the bent box, far from the bend", bent, 0.5f, 0.5f, 1.002f, 0.002},
        {"beyond the bent end", bent, 1000.5f, 0.5f, 0.5f, 0.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        int farthest = -2;
        const double d = Measure(r.solid, r.x, r.y, r.z, &farthest);
        // The point's coordinates are floats: the expected figures hold to their rounding.
        EXPECT_NEAR(d, r.distance, 1e-4 * r.distance + 1e-6);
        EXPECT_EQ(farthest, r.distance > 0.0 ? int(r.solid.corners.size() / 3) : -1);
    }
}

TEST(HullDistance, BuiltHullsOfTwoSpheresFarApart) {
    // Two spheres of radius 1 1000 apart, 1500 points each: the builder's faces between them are
    // long and bent within rounding, and the measure agrees with the builder's own. Seed 171 is a
    // cloud whose hull a measure over extended fan triangles put 999.9 off.
    for (unsigned seed : {166u, 171u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        hullsets::PointSet set = hullsets::Ellipsoid("a", 1500, 1, 1, 1, 0, 0, 0, 0.0, seed);
        const hullsets::PointSet far = hullsets::Ellipsoid("b", 1500, 1, 1, 1, 1000, 0, 0, 0.0, seed);
        set.points.insert(set.points.end(), far.points.begin(), far.points.end());
        Array<Float3> points;
        for (std::size_t i = 0; i + 2 < set.points.size(); i += 3)
            points.push_back({set.points[i], set.points[i + 1], set.points[i + 2]});
        ConvexHullBuilder builder(points);
        String error;
        ASSERT_EQ(builder.Build(256, hullsets::ConverterTolerance(set.points), error),
                  ConvexHullBuilder::Result::MaxVerticesReached);
        std::vector<std::vector<int>> faces;
        for (const ConvexHullBuilder::Face& f : builder.Faces())
            faces.emplace_back(builder.Corners().begin() + f.first, builder.Corners().begin() + f.first + f.count);
        int point;
        const double ours = hullsets::FarthestOutside(set.points, faces), builders = builder.MaxError(point);
        EXPECT_NEAR(ours, builders, 1e-6);
        EXPECT_LT(ours, 0.02);
    }
}

}  // namespace
