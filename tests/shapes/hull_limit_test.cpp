// Hulls asked for few corners: the choice of corners at the limit ends for every cloud, the
// clouds of separate clusters among them, where a refined corner could end up on two triangles'
// point lists and the builder walked such a list round for ever. Each build runs in a thread of
// its own under a generous time limit, so that a build that does not return fails the test
// instead of holding up the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/HullDistance.h"
#include "common/HullPointSets.h"
#include "shapes/ConvexHullBuilder.h"

using namespace shapes;

namespace {

// Far beyond what any of these builds takes, also in the sanitizer build.
constexpr auto kWait = std::chrono::seconds(60);

/// count unit spheres of n points each, their centres spread evenly over a cube of side spread.
hullsets::PointSet Clusters(int count, int n, double spread, unsigned seed) {
    hullsets::PointSet set{std::to_string(count) + " clusters of " + std::to_string(n) + " spread " +
                               hullsets::detail::Number(spread) + " #" + std::to_string(seed),
                           {}};
    std::mt19937 rng(seed);
    std::vector<double> centres;
    for (int k = 0; k < 3 * count; ++k) centres.push_back(spread * (hullsets::detail::Unit(rng) - 0.5));
    for (int c = 0; c < count; ++c)
        for (int i = 0; i < n; ++i) {
            double x, y, z;
            hullsets::detail::Direction(rng, x, y, z);
            hullsets::detail::Put(set, centres[3 * c] + x, centres[3 * c + 1] + y, centres[3 * c + 2] + z);
        }
    return set;
}

struct Built {
    ConvexHullBuilder::Result result = ConvexHullBuilder::Result::Failed;
    std::vector<int> corners;
    std::vector<std::vector<int>> faces;
    double maxError = -1.0;
};

// Builds the hull of the set with the converter's tolerance; false when the build has not returned
// within the wait. The build owns a copy of everything it reads: should it never return, its
// thread is left behind (its future is never destroyed, which would wait for it) and the test
// goes on.
bool BuildWithin(const hullsets::PointSet& set, int limit, Built& out) {
    auto points = std::make_shared<Array<Float3>>();
    for (std::size_t i = 0; i + 2 < set.points.size(); i += 3)
        points->push_back({set.points[i], set.points[i + 1], set.points[i + 2]});
    const float tolerance = hullsets::ConverterTolerance(set.points);
    std::future<Built> build = std::async(std::launch::async, [points, limit, tolerance] {
        ConvexHullBuilder builder(*points);
        String error;
        Built b;
        b.result = builder.Build(limit, tolerance, error);
        b.corners.assign(builder.Corners().begin(), builder.Corners().end());
        for (const ConvexHullBuilder::Face& f : builder.Faces())
            b.faces.emplace_back(builder.Corners().begin() + f.first, builder.Corners().begin() + f.first + f.count);
        int point;
        b.maxError = builder.MaxError(point);
        return b;
    });
    if (build.wait_for(kWait) != std::future_status::ready) {
        new std::future<Built>(std::move(build));  // left behind on purpose
        return false;
    }
    out = build.get();
    return true;
}

// Builds the set at each limit: every build returns, stops at the limit with no more corners
// than asked, and its farthest point outside, measured from the points themselves, is the
// builder's own figure; more corners never leave a point farther out than the fewest did.
void CheckLimits(const hullsets::PointSet& set, const std::vector<int>& limits) {
    SCOPED_TRACE(set.name);
    double fewest = -1.0;
    for (int limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Built b;
        ASSERT_TRUE(BuildWithin(set, limit, b)) << "the build did not return";
        ASSERT_EQ(b.result, ConvexHullBuilder::Result::MaxVerticesReached);
        std::vector<int> distinct = b.corners;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_LE(distinct.size(), std::size_t(limit));
        EXPECT_GE(distinct.size(), 4u);
        EXPECT_GE(distinct.front(), 0);
        EXPECT_LT(distinct.back(), int(set.Count()));
        const double outside = hullsets::FarthestOutside(set.points, b.faces);
        EXPECT_NEAR(outside, b.maxError, 1e-6 * (1.0 + outside));
        if (fewest < 0.0) fewest = outside;
        EXPECT_LE(outside, fewest * (1.0 + 1e-9));
    }
}

const std::vector<int> kLimits = {4, 5, 6, 8, 12, 16, 32, 64, 128, 256};

TEST(HullLimit, TwoClustersAtEveryLimit) {
    // Spread 50, seed 2 and 8 corners: the cloud whose build never returned.
    for (double spread : {3.0, 50.0, 500.0})
        for (unsigned seed : {1u, 2u, 12u}) CheckLimits(Clusters(2, 400, spread, seed), kLimits);
}

TEST(HullLimit, ThreeClustersAtEveryLimit) {
    for (double spread : {3.0, 50.0, 500.0})
        for (unsigned seed : {1u, 5u, 12u}) CheckLimits(Clusters(3, 400, spread, seed), kLimits);
}

TEST(HullLimit, CorpusToriAtEightCorners) {
    // Two sets of the capped corpus whose builds at 8 corners never returned either.
    int checked = 0;
    for (const hullsets::PointSet& set : hullsets::CappedSets())
        if (set.name == "torus 4 x 1 10000" || set.name == "torus 4 x 1 10000 turned") {
            CheckLimits(set, {8, 256});
            ++checked;
        }
    EXPECT_EQ(checked, 2);
}

}  // namespace
