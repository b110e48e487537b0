/*
 * Test helpers that save a shape with its children into bytes, decode those bytes with
 * ReadShapeStream, build convex hulls with fixed radius settings, and check a decoded hull against
 * the points it came from. CheckHullOfPoints maps each stored corner back to an input point,
 * rebuilds the faces in input indices, and compares closedness, volume, centre and inertia with an
 * independent measure of that surface.
 */
#include "shapes/support/ShapeTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/HullReference.h"
#include "common/HullSurface.h"
#include "shapes/ConvexHullShape.h"

namespace shapestest {

std::vector<unsigned char> SaveBytes(const shapes::Shape& shape) {
    shapes::MemoryStreamOut out;
    shapes::ShapeToIdMap shapeMap;
    shapes::MaterialToIdMap materialMap;
    shape.SaveWithChildren(out, shapeMap, materialMap);
    return std::vector<unsigned char>(out.Data(), out.Data() + out.Size());
}

DecodedShape SaveAndDecode(const shapes::Shape& shape) {
    std::vector<unsigned char> bytes = SaveBytes(shape);
    DecodedShape decoded;
    std::string error;
    // A failed decode is reported as a test failure, and whatever was decoded up to that point is
    // still returned.
    EXPECT_TRUE(ReadShapeStream(bytes.data(), bytes.size(), decoded, error)) << error;
    return decoded;
}

shapes::ShapeResult MakeHull(const shapes::Array<shapes::Float3>& points, float tolerance) {
    shapes::ConvexHullShapeSettings s;
    s.mPoints = points;
    s.mMaxConvexRadius = 0.05f;
    s.mMaxErrorConvexRadius = 0.05f;
    s.mHullTolerance = tolerance;
    return s.Create();
}

void CheckHullOfPoints(const DecodedShape& h, const std::vector<float>& xyz) {
    ASSERT_EQ(h.subType, 6);
    const double com[3] = {h.centerOfMass.x, h.centerOfMass.y, h.centerOfMass.z};
    std::vector<int> input;  // per stored corner, the input point it was made from
    for (const HullPoint& p : h.points) {
        // Corners are stored relative to the centre of mass, so adding it back makes them
        // comparable with the input; each is matched to its nearest input point.
        const double at[3] = {p.position.x + com[0], p.position.y + com[1], p.position.z + com[2]};
        int nearest = 0;
        double best = DBL_MAX;
        for (int i = 0; i < int(xyz.size() / 3); ++i) {
            const double dx = xyz[3 * i] - at[0], dy = xyz[3 * i + 1] - at[1], dz = xyz[3 * i + 2] - at[2];
            if (dx * dx + dy * dy + dz * dz < best) best = dx * dx + dy * dy + dz * dz, nearest = i;
        }
        input.push_back(nearest);
    }
    hullsets::Polygons faces;
    for (const auto& [first, count] : h.faces) {
        faces.emplace_back();
        // Each face vertex goes through vertexIndices at first + k to a stored corner, then to
        // that corner's input point.
        for (int k = 0; k < count; ++k) faces.back().push_back(input[h.vertexIndices[first + k]]);
    }
    EXPECT_EQ(hullsets::ClosedSurfaceFault(faces), "");
    // A hull with only two faces is flat, the two sides of one polygon, and must report zero
    // volume.
    if (faces.size() == 2) {
        EXPECT_EQ(h.volume, 0.0f);
        return;
    }
    const hullsets::Solid solid = hullsets::MeasureSolid(xyz, faces);
    double m[3] = {0, 0, 0};
    for (std::size_t i = 0; i < xyz.size(); ++i) m[i % 3] = std::max(m[i % 3], double(std::abs(xyz[i])));
    // The resolution is 3·FLT_EPSILON times the sum of the largest magnitudes per axis; points
    // within ±2 on every axis give about 2.1e-6.
    const double resolution = 3.0 * FLT_EPSILON * (m[0] + m[1] + m[2]);
    EXPECT_NEAR(h.volume, solid.volume, 1e-6 * solid.volume);
    // Wound once round its inside, the surface of some of the points holds no more than their hull.
    EXPECT_LE(solid.volume, hullsets::BuildReferenceHull(xyz).volume * (1.0 + 1e-9) + hullsets::VolumeRounding(xyz));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(com[k], solid.centre[k], resolution) << "centre " << k;
    const double trace = solid.moments[0][0] + solid.moments[1][1] + solid.moments[2][2];
    // The expected inertia is the trace times the identity minus the solid's moments, laid out 4
    // by 4 with column c starting at c·4.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(h.inertia[c * 4 + k], (c == k ? trace : 0.0) - solid.moments[k][c], 1e-5 * trace)
                << "inertia " << c << ", " << k;
}

}  // namespace shapestest
