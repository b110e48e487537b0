// Hulls at the corner limit: the farthest input point outside our hull lies no farther out than
// outside Jolt Physics 5.5.0's hull of the same points, on the corpus of capped sets of
// common/HullPointSets.h. Each hull is measured from its corners, the input points themselves, by
// common/HullDistance.h, not by the builder's own measure.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/HullDistance.h"
#include "common/HullPointSets.h"
#include "shapes/ConvexHullBuilder.h"
#include "shapes/ConvexHullShape.h"
#include "shapes/support/ShapeTestUtil.h"

using namespace shapes;

namespace {

// Jolt Physics 5.5.0, built with its own default settings, makes the hull of each set with the
// converter's tolerance and 256 corners; its farthest point outside lies this far out, measured
// the same way. These are Jolt's figures, taken once: upper bounds for ours.
struct JoltFigure {
    // Key looked up by exact string comparison against the corpus names, including suffixes such
    // as "#2" and "turned", so a set renamed in the corpus loses its figure.
    const char* name;
    // Jolt's farthest distance of an input point outside its hull, in the units of the points;
    // ours may exceed it only by the relative slack of 1e-6 applied in CheckAgainstJolt.
    double distance;
};
// Searched linearly by JoltDistance, so with duplicate names only the first entry would count.
// Every figure here is positive, which lets -1 serve as the not-found value.
const JoltFigure kJolt[] = {
    {"sphere 2000 r 1", 0.015697226},
    {"sphere 10000 r 1", 0.0157186384},
    {"sphere 2000 r 10", 0.155037675},
    {"sphere 10000 r 10", 0.160691244},
    {"sphere 2000 r 100", 1.51843597},
    {"sphere 10000 r 100", 1.57780579},
    {"sphere 2000 r 1000", 15.658275},
    {"sphere 10000 r 1000", 16.1376404},
    {"sphere 2000 r 10000", 156.740481},
    {"sphere 10000 r 10000", 160.561492},
    {"sphere 2000 r 10 at 10000", 0.157751735},
    {"sphere 10000 r 10 at 10000", 0.16099986},
    {"sphere 2000 r 100 at 10000", 1.56571967},
    {"sphere 10000 r 100 at 10000", 1.61856059},
    {"sphere 2000 r 1000 at 10000", 15.6552826},
    {"sphere 10000 r 1000 at 10000", 16.1842216},
    {"sphere 2000 r 10000 at 10000", 156.54779},
    {"sphere 10000 r 10000 at 10000", 161.847685},
    {"sphere 2000 r 100 at 100000", 1.56630227},
    {"sphere 10000 r 100 at 100000", 1.55272396},
    {"sphere 2000 r 1000 at 100000", 15.8099711},
    {"sphere 10000 r 1000 at 100000", 16.1880127},
    {"sphere 2000 r 10000 at 100000", 156.548139},
    {"sphere 10000 r 10000 at 100000", 161.845536},
    {"sphere 4000 r 4 #2", 0.061691695},
    {"sphere 4000 r 4 #3", 0.0653960215},
    {"sphere 4000 r 4 #4", 0.0643915368},
    {"sphere 4000 r 4 #5", 0.0646078444},
    {"sphere 4000 r 4 #6", 0.0620101124},
    {"sphere 4000 r 4 #7", 0.0619029206},
    {"sphere 4000 r 4 #8", 0.0628400804},
    {"sphere 4000 r 4 #9", 0.0625619685},
    {"sphere 10000 r 100 at 100000 #2", 1.59323491},
    {"sphere 10000 r 100 at 100000 #3", 1.59790468},
    {"sphere 10000 r 100 at 100000 #4", 1.62739418},
    {"sphere 10000 r 100 at 100000 #5", 1.6313296},
    {"ellipsoid 30 x 10 x 20 3000", 0.271553301},
    {"ellipsoid 30 x 10 x 20 10000", 0.278006633},
    {"ellipsoid 30 x 10 x 20 3000 turned", 0.271553635},
    {"ellipsoid 30 x 10 x 20 10000 turned", 0.278006666},
    {"ellipsoid 5 x 1 x 1 3000", 0.0215466485},
    {"ellipsoid 5 x 1 x 1 10000", 0.0216829349},
    {"ellipsoid 5 x 1 x 1 3000 turned", 0.0215466381},
    {"ellipsoid 5 x 1 x 1 10000 turned", 0.0216829066},
    {"disc ellipsoid 10 x 0.2 x 10 3000", 0.0194309399},
    {"disc ellipsoid 10 x 0.2 x 10 10000", 0.0197542561},
    {"disc ellipsoid 10 x 0.2 x 10 3000 turned", 0.0194309137},
    {"disc ellipsoid 10 x 0.2 x 10 10000 turned", 0.0197541495},
    {"thin ellipsoid 20 x 20 x 0.05 3000", 0.0394228257},
    {"thin ellipsoid 20 x 20 x 0.05 10000", 0.0510201353},
    {"thin ellipsoid 20 x 20 x 0.05 3000 turned", 0.0394244515},
    {"thin ellipsoid 20 x 20 x 0.05 10000 turned", 0.0510204523},
    {"needle ellipsoid 50 x 0.5 x 0.5 3000", 0.0116651041},
    {"needle ellipsoid 50 x 0.5 x 0.5 10000", 0.0118333699},
    {"needle ellipsoid 50 x 0.5 x 0.5 3000 turned", 0.0116983138},
    {"needle ellipsoid 50 x 0.5 x 0.5 10000 turned", 0.0118332585},
    {"ellipsoid 30 x 10 x 20 3000 at 1e4", 0.274648208},
    {"ellipsoid 30 x 10 x 20 10000 at 1e4", 0.274450823},
    {"ellipsoid 30 x 10 x 20 3000 turned at 1e4", 0.265234465},
    {"ellipsoid 30 x 10 x 20 10000 turned at 1e4", 0.265085694},
    {"lens 400 x 8 x 400 3000 at 1e4", 0.793579215},
    {"lens 400 x 8 x 400 10000 at 1e4", 0.679617157},
    {"lens 400 x 8 x 400 3000 turned at 1e4", 1.21348763},
    {"lens 400 x 8 x 400 10000 turned at 1e4", 0.90512233},
    {"torus 4 x 1 3000", 0.0418443368},
    {"torus 4 x 1 10000", 0.0417623827},
    {"torus 4 x 1 3000 turned", 0.0418443583},
    {"torus 4 x 1 10000 turned", 0.0417622407},
    {"thin torus 10 x 0.3 3000", 0.034880873},
    {"thin torus 10 x 0.3 10000", 0.0349146722},
    {"thin torus 10 x 0.3 3000 turned", 0.0343501461},
    {"thin torus 10 x 0.3 10000 turned", 0.033910906},
    {"fat torus 1 x 0.9 3000", 0.0221013497},
    {"fat torus 1 x 0.9 10000", 0.0239413285},
    {"fat torus 1 x 0.9 3000 turned", 0.0225966275},
    {"fat torus 1 x 0.9 10000 turned", 0.0231490179},
    {"drum r 5 h 5 3000", 0.00523876122},
    {"drum r 5 h 5 10000", 0.00642214538},
    {"drum r 5 h 5 3000 turned", 0.00523882268},
    {"drum r 5 h 5 10000 turned", 0.00642234573},
    {"height field 100 x 100", 0.069574925},
    {"sphere of 10000 points", 0.161018473},
    {"ellipsoid of 10000 points", 0.278947809},
    {"torus of 10000 points", 0.0436676072},
};

// Returns the first figure whose name matches, or -1 when none does. Callers assert the result is
// positive, so a set missing from the table fails instead of comparing against -1.
double JoltDistance(const std::string& name) {
    for (const JoltFigure& f : kJolt)
        if (name == f.name) return f.distance;
    return -1.0;
}

// Builds the hull of the set as the converter does and compares its farthest point outside with
// Jolt's; the shape written holds the same corners.
void CheckAgainstJolt(const hullsets::PointSet& set) {
    // Names the set in every failure below, including those raised inside the helpers called here.
    SCOPED_TRACE(set.name);
    // The corpus keeps coordinates flat as x, y, z triples; the loop turns each whole triple into
    // a point and drops a trailing partial one, so 7 floats give 2 points. Point k here is triple
    // k of set.points, which is what lets the builder's corner indices be used against set.points
    // below.
    Array<Float3> points;
    for (std::size_t i = 0; i + 2 < set.points.size(); i += 3)
        points.push_back({set.points[i], set.points[i + 1], set.points[i + 2]});
    // The same tolerance goes to the builder and to MakeHull, so both builds see the same input
    // and settings.
    const float tolerance = hullsets::ConverterTolerance(set.points);
    ConvexHullBuilder builder(points);
    String error;
    // Every corpus set must run into the corner cap; asserting stops this set before faces are
    // read from a build that ended some other way.
    ASSERT_EQ(builder.Build(ConvexHullShape::kMaxPoints, tolerance, error), ConvexHullBuilder::Result::MaxVerticesReached);
    std::vector<std::vector<int>> faces;
    // Each face is a run of count entries starting at first in Corners(); copying the run gives
    // the face as input point indices.
    for (const ConvexHullBuilder::Face& f : builder.Faces())
        faces.emplace_back(builder.Corners().begin() + f.first, builder.Corners().begin() + f.first + f.count);
    // Measured with the corpus's own routine from the input points, so the figure does not depend
    // on the builder's measure.
    const double ours = hullsets::FarthestOutside(set.points, faces);
    const double jolt = JoltDistance(set.name);
    ASSERT_GT(jolt, 0.0) << "no figure for this set";
    // With Jolt at 0.015697226 the check accepts up to about 0.0156972417; the slack only absorbs
    // rounding in the figures.
    EXPECT_LE(ours, jolt * (1.0 + 1e-6)) << "ours " << ours << ", Jolt " << jolt;

    // A second, independent build through the shape settings; the checks below tie the written
    // shape to the builder's corners.
    ShapeResult shape = shapestest::MakeHull(points, tolerance);
    ASSERT_TRUE(shape.IsValid()) << shape.GetError();
    // Corners() lists a point once per face it belongs to; sorting and removing duplicates gives
    // the number of distinct corners, e.g. 8 for a cube whose six quads list 24.
    std::vector<int> corners(builder.Corners().begin(), builder.Corners().end());
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    const shapestest::DecodedShape decoded = shapestest::SaveAndDecode(*shape.Get());
    EXPECT_EQ(decoded.points.size(), corners.size());
    EXPECT_LE(decoded.points.size(), std::size_t(ConvexHullShape::kMaxPoints));
}

// The corpus split by family, so that its parts run side by side.
void CheckFamily(const char* first, const char* second = nullptr) {
    // Counts the sets matched so that a prefix matching nothing, after a rename in the corpus,
    // fails instead of passing with no checks.
    int checked = 0;
    for (const hullsets::PointSet& set : hullsets::CappedSets())
        if (set.name.rfind(first, 0) == 0 || (second && set.name.rfind(second, 0) == 0)) {
            CheckAgainstJolt(set);
            ++checked;
        }
    EXPECT_GT(checked, 0);
}

// Covers every capped set whose name starts with "sphere", at all radii and offsets, including the
// numbered repeats.
TEST(HullCap, SpheresNearAndFarFromTheOrigin) { CheckFamily("sphere"); }

// The "ellipsoid" prefix does not match "disc ellipsoid", "thin ellipsoid" or "needle ellipsoid";
// those run in the other tests.
TEST(HullCap, EllipsoidsAndLenses) { CheckFamily("ellipsoid", "lens"); }

TEST(HullCap, ThinDiscsAndShells) { CheckFamily("disc", "thin ellipsoid"); }

// Three calls so that each family must match at least one set on its own; "torus" does not match
// the thin and fat tori, which begin with other words.
TEST(HullCap, NeedlesToriAndDrums) {
    CheckFamily("needle");
    CheckFamily("torus", "thin torus");
    CheckFamily("fat torus", "drum");
}

// Clouds whose Count() is above 10000 are skipped here; those that run must also have a figure in
// kJolt.
TEST(HullCap, SurfaceClouds) {
    // The benchmark's clouds of 10,000 points; its larger ones it measures itself.
    for (const hullsets::PointSet& set : hullsets::SurfaceClouds())
        if (set.Count() <= 10000) CheckAgainstJolt(set);
}

// Catches a corpus set whose name has no figure in the table before the family tests hit it.
TEST(HullCap, CorpusHasAFigureForEverySet) {
    std::size_t sets = 0;
    for (const hullsets::PointSet& set : hullsets::CappedSets()) {
        EXPECT_GT(JoltDistance(set.name), 0.0) << set.name;
        ++sets;
    }
    // A floor on the corpus size, so that a corpus reduced to a few sets fails here.
    EXPECT_GE(sets, 70u);
}

}  // namespace
