// Hulls of flat and thin point sets (discs, rings, lattices and clusters in a plane, up to 1e-2 of
// their size thick) at every corner limit: the faces close (every edge met once the other way
// round), bend nowhere inward by more than the tolerance, hold every point (a hull built to the
// end within its tolerance), and the builder's farthest point outside is the one the tests' own
// measure finds (common/HullDistance.h). The volume is held to independent hulls of the points
// and of the hull's own corners (common/HullReference.h): a surface that goes round its inside
// once holds no more than the hull of its corners, one wrapped twice round a thin slab up to
// twice as much. The shape written carries the volume, centre and moments of the surface it
// stores. Four sets that showed each fault open the file; seeded families of such sets follow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "common/HullDistance.h"
#include "common/HullPointSets.h"
#include "common/HullReference.h"
#include "common/HullSurface.h"
#include "shapes/ConvexHullBuilder.h"
#include "shapes/ConvexHullShape.h"
#include "shapes/support/ShapeTestUtil.h"

using namespace shapes;

namespace {

Array<Float3> ToPoints(const std::vector<float>& xyz) {
    Array<Float3> points;
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) points.push_back({xyz[i], xyz[i + 1], xyz[i + 2]});
    return points;
}

// The distance float coordinates of this size cannot resolve: the builder's own and the measure's.
double Resolution(const std::vector<float>& xyz) {
    double m[3] = {0, 0, 0};
    for (std::size_t i = 0; i < xyz.size(); ++i) m[i % 3] = std::max(m[i % 3], double(std::abs(xyz[i])));
    return 3.0 * FLT_EPSILON * (m[0] + m[1] + m[2]);
}

// Builds the hull of the points at the corner limit with the converter's tolerance and checks it;
// returns the builder's result.
ConvexHullBuilder::Result CheckBuild(const std::vector<float>& xyz, int limit) {
    const Array<Float3> points = ToPoints(xyz);
    const float tolerance = hullsets::ConverterTolerance(xyz);
    ConvexHullBuilder builder(points);
    String error;
    const ConvexHullBuilder::Result result = builder.Build(limit, tolerance, error);
    EXPECT_NE(result, ConvexHullBuilder::Result::Failed) << error;
    if (result == ConvexHullBuilder::Result::Failed) return result;
    hullsets::Polygons faces;
    for (const ConvexHullBuilder::Face& f : builder.Faces())
        faces.emplace_back(builder.Corners().begin() + f.first, builder.Corners().begin() + f.first + f.count);
    std::vector<int> corners(builder.Corners().begin(), builder.Corners().end());
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    EXPECT_LE(int(corners.size()), limit);

    const double resolution = Resolution(xyz), t = std::max(double(tolerance), resolution);
    EXPECT_EQ(hullsets::ClosedSurfaceFault(faces), "");
    const double front = hullsets::FarthestCornerInFront(xyz, faces);
    EXPECT_LE(front, t);
    int point;
    const double outside = hullsets::FarthestOutside(xyz, faces), reported = builder.MaxError(point);
    EXPECT_NEAR(reported, outside, t) << "the builder's farthest point " << point;
    if (result == ConvexHullBuilder::Result::Success) {
        EXPECT_LE(outside, 4.0 * t);
    }

    // The volume, against the hull of all points: a surface of some of them that bends nowhere
    // inward holds no more (give or take the layer its corners may lie in front of its faces), and
    // no less than that hull without the layer the farthest point outside may leave out (widened
    // by d, a convex solid has the volume V + A d + (at most) pi / 2 L d^2 + 4 / 3 pi d^3, A its
    // area and L the length of its edges).
    const hullsets::Solid solid = hullsets::MeasureSolid(xyz, faces);
    const hullsets::ReferenceHull reference = hullsets::BuildReferenceHull(xyz);
    EXPECT_TRUE(reference.valid);
    const double bent = front + resolution, d = std::max(outside, resolution) + front, size = std::sqrt(solid.area);
    EXPECT_LE(solid.volume, reference.volume * (1.0 + 1e-9) + solid.area * bent)
        << "reference " << reference.volume << ", ours " << solid.volume;
    EXPECT_GE(solid.volume + solid.area * d + 1.6 * solid.edges * d * d + 4.2 * d * d * d,
              reference.volume * (1.0 - 1e-9))
        << "reference " << reference.volume << ", ours " << solid.volume;
    // Against the hull of its own corners: its triangles lie in that hull, so wound once round its
    // inside it holds no more; and no less than that hull without the layer its faces may bend in
    // by.
    const std::vector<float> own = hullsets::PointsOf(xyz, corners);
    const hullsets::ReferenceHull cornersHull = hullsets::BuildReferenceHull(own);
    EXPECT_TRUE(cornersHull.valid);
    EXPECT_LE(solid.volume, cornersHull.volume * (1.0 + 1e-9) + hullsets::VolumeRounding(own))
        << "the corners' hull " << cornersHull.volume << ", ours " << solid.volume;
    EXPECT_GE(solid.volume + solid.area * bent, cornersHull.volume * (1.0 - 1e-9))
        << "the corners' hull " << cornersHull.volume << ", ours " << solid.volume;
    DVec3 centre;
    double volume;
    builder.MassProperties(centre, volume);
    const bool flat = faces.size() == 2 && faces[0].size() == faces[1].size();
    EXPECT_NEAR(volume, flat ? 0.0 : solid.volume, 1e-9 * solid.area * size + 1e-300);
    return result;
}

// The shape the converter writes for the points (common checks of shapes/support/ShapeTestUtil.h).
void CheckShape(const std::vector<float>& xyz) {
    const float tolerance = hullsets::ConverterTolerance(xyz);
    ShapeResult r = shapestest::MakeHull(ToPoints(xyz), tolerance);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    shapestest::CheckHullOfPoints(shapestest::SaveAndDecode(*r.Get()), xyz);
}

// In the frame of the collision library (z negated), as the converter hands them over.
const std::vector<float> kNinePoints = {
    0.805566669f,  0.219592407f,  -0.150413066f, 0.235322297f,  0.649880648f,  -0.453196347f,
    0.768662512f,  0.486785203f,  -0.337243468f, -0.0159283224f, 0.796693981f, -0.556731999f,
    0.195793465f,  -0.801511943f, 0.560751736f,  0.29964754f,   0.778492093f,  -0.542819798f,
    0.10353782f,   0.725682378f,  -0.506664813f, -0.526692331f, 0.690426826f,  -0.484377891f,
    -0.885645151f, -0.351832777f, 0.242531955f};
const std::vector<float> kSlabOfSeventeen = {
    -1290.03979f, -606.864807f, -991.781921f, 347.711639f,  -700.807251f, -494.475891f, 1271.81506f,  87.5888367f,
    527.664673f,  124.678551f,  1404.32654f,  1281.81482f,  158.023346f,  1379.17078f,  1271.43896f,  1281.29492f,
    132.00296f,   570.181458f,  352.636658f,  -700.763672f, -492.692902f, -1164.58215f, -653.688171f, -988.616272f,
    -1176.87512f, -655.734009f, -994.773132f, -10.392293f,  1372.099f,    1205.55627f,  -1193.98975f, -656.175171f,
    -1001.22412f, 121.776245f,  1405.80334f,  1282.09912f,  82.8177185f,  1418.31262f,  1279.30103f,  1279.11584f,
    100.914925f,  541.991394f,  1231.38892f,  195.156387f,  608.144104f,  -1249.2334f,  -640.871521f, -1007.28473f,
    1280.57678f,  135.224243f,  572.757019f};
const std::vector<float> kNearlyOnALine = {
    915.909546f,  143.114929f,  -352.931671f, 932.414917f,  145.866425f,  -359.348358f, -931.807251f, -145.679153f,
    359.051971f,  931.158325f,  145.704254f,  -358.936005f, -930.96167f,  -145.475555f, 358.652649f,  932.527344f,
    145.743393f,  -359.343903f, -931.99707f,  -145.664825f, 359.260925f,  932.306335f,  145.817917f,  -359.252686f,
    932.306335f,  145.817917f,  -359.252686f, 932.1297f,    145.779129f,  -359.282318f, 932.053894f,  145.843826f,
    -359.278076f, -927.933044f, -145.195267f, 357.585785f,  931.862915f,  145.731094f,  -359.198547f, 931.828613f,
    145.782013f,  -359.178406f, 932.023987f,  145.825653f,  -359.076599f, 932.023987f,  145.825653f,  -359.076599f,
    -914.805603f, -143.104233f, 352.626251f,  932.283508f,  145.868835f,  -359.213745f, -930.757507f, -145.615936f,
    358.671204f,  931.750122f,  145.599899f,  -359.151215f, 932.553894f,  145.794418f,  -359.266998f, 932.464417f,
    145.876801f,  -359.290802f, 916.185608f,  143.163101f,  -353.162109f, -918.714722f, -143.739395f, 353.93634f};

TEST(HullThin, ASlabOfNinePointsWhoseHullHoldsThemIsKept) {
    // A slab 2e-5 thick: one point lies 1e-6 behind the large faces that cover it and 8.7e-6 in
    // front of a small steep face, 0.107 from that face's edges. It lies inside; Jolt Physics 5.5.0
    // builds a hull that leaves no point more than 4.3e-7 outside.
    for (float tolerance : {0.001f, 0.01f}) {
        ShapeResult r = shapestest::MakeHull(ToPoints(kNinePoints), tolerance);
        ASSERT_TRUE(r.IsValid()) << r.GetError();
        EXPECT_EQ(shapestest::SaveAndDecode(*r.Get()).subType, 6);
    }
    const Array<Float3> points = ToPoints(kNinePoints);
    ConvexHullBuilder builder(points);
    String error;
    ASSERT_EQ(builder.Build(256, 0.001f, error), ConvexHullBuilder::Result::Success) << error;
    int point;
    EXPECT_LE(builder.MaxError(point), 1e-6);
    EXPECT_EQ(CheckBuild(kNinePoints, 256), ConvexHullBuilder::Result::Success);
    CheckShape(kNinePoints);
}

TEST(HullThin, ASlabOfSeventeenPointsGetsAClosedSurfaceAtEveryLimit) {
    // About 2,600 across and 0.017 thick: its faces did not close, and the volume written was 10 %
    // short; at 14 to 16 corners a corner lay 29 times the tolerance in front of a face.
    for (int limit = 4; limit <= 20; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        CheckBuild(kSlabOfSeventeen, limit);
    }
    EXPECT_EQ(CheckBuild(kSlabOfSeventeen, 256), ConvexHullBuilder::Result::Success);
    CheckShape(kSlabOfSeventeen);
    // The whole volume of the 17 points' hull (57,828) is written.
    ShapeResult r = shapestest::MakeHull(ToPoints(kSlabOfSeventeen), hullsets::ConverterTolerance(kSlabOfSeventeen));
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    EXPECT_NEAR(shapestest::SaveAndDecode(*r.Get()).volume, hullsets::BuildReferenceHull(kSlabOfSeventeen).volume,
                0.01 * 57828);
}

TEST(HullThin, ANearlyStraightCloudGetsAClosedConvexSurfaceAtEveryLimit) {
    // 24 points 1,860 long: at 14 corners one edge had four faces and a corner lay 697 in front of
    // a face.
    for (int limit = 4; limit <= 20; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        CheckBuild(kNearlyOnALine, limit);
    }
    CheckShape(kNearlyOnALine);
}

TEST(HullThin, ASlabWrappedTwiceIsBuiltAgainAndHoldsItsVolumeOnce) {
    // 23 points: the grown hull's 34 faces closed, bent nowhere inward and held every point, but
    // went round the slab twice, and the shape written held 0.139 where the points' hull holds
    // 0.0890. It is built again; at every corner limit the hull holds no more than its corners' hull.
    const std::vector<float> slab = hullsets::SlabWrappedTwice().points;
    for (int limit = 4; limit <= 24; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        CheckBuild(slab, limit);
    }
    EXPECT_EQ(CheckBuild(slab, 256), ConvexHullBuilder::Result::Success);
    CheckShape(slab);
}

TEST(HullThin, FamilyOfFlatAndThinSets) {
    // Discs, rings, lattices and clusters in a plane, 0 to 1e-2 of their size thick, at corner
    // limits of 4 to 256; each also as the converter writes it (at 256 corners).
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        const hullsets::ThinSet thin = hullsets::Thin(seed);
        SCOPED_TRACE(thin.set.name);
        CheckBuild(thin.set.points, thin.limit);
        CheckShape(thin.set.points);
        if (HasFailure()) break;  // one set's report is enough to go on
    }
}

TEST(HullThin, FamilyOfSlabsThinnerThanTheTolerance) {
    // Discs, rings, lattices and clusters in a plane, spread across it by less than the tolerance
    // (down to ten times the float resolution), built as the converter builds them.
    for (unsigned seed = 1; seed <= 1000; ++seed) {
        const hullsets::PointSet slab = hullsets::SlabBelowTolerance(seed);
        SCOPED_TRACE(slab.name);
        CheckBuild(slab.points, 256);
        CheckShape(slab.points);
        if (HasFailure()) break;  // one set's report is enough to go on
    }
}

}  // namespace
