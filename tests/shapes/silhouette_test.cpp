// The outline test of a hull's soundness check (shapes/Silhouette.h) on outlines drawn by hand in
// the plane z = 0, seen along +z: it goes round once when one loop turns once to the left and any
// other loops enclose next to nothing; an outline that goes round twice, or turns the wrong way,
// or comes as two loops side by side, does not.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "shapes/Silhouette.h"

using namespace shapes;

namespace {

struct Outline {
    const char* what;
    std::vector<Float3> points;
    std::vector<std::pair<int, int>> edges;
    bool once;
};

// The edges of a loop through the points of indices.
std::vector<std::pair<int, int>> Loop(const std::vector<int>& indices) {
    std::vector<std::pair<int, int>> edges;
    for (std::size_t k = 0; k < indices.size(); ++k) edges.emplace_back(indices[k], indices[(k + 1) % indices.size()]);
    return edges;
}

std::vector<std::pair<int, int>> Join(std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Silhouette, GoesRoundOnceOnlyAsOneLoopTurningOnceToTheLeft) {
    // A square of side 10, then points beyond it.
    const std::vector<Float3> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    std::vector<Float3> more = square;
    more.insert(more.end(), {{20, 0, 0}, {30, 0, 0}, {30, 10, 0}, {20, 10, 0}});  // a second square beside it
    more.insert(more.end(), {{10, 10.0001f, 0}, {10.0001f, 10.0001f, 0}});  // a sliver at the corner (10, 10)
    more.push_back({10, 0, 5});  // straight above (10, 0): the same corner seen along z
    std::vector<Float3> star;  // five points round a circle, taken two steps at a time
    for (int k = 0; k < 5; ++k)
        star.push_back({float(10 * std::cos(1.2566370614359172 * k)), float(10 * std::sin(1.2566370614359172 * k)), 0});
    const std::vector<Float3> dart = {{0, 0, 0}, {10, 0, 0}, {5, 1, 0}, {10, 10, 0}, {0, 10, 0}};
    const Outline rows[] = {
        {"a square, turning left", square, Loop({0, 1, 2, 3}), true},
        {"the square the other way round", square, Loop({0, 3, 2, 1}), false},
        {"a star that goes round twice", star, Loop({0, 2, 4, 1, 3}), false},
        {"two squares side by side", more, Join(Loop({0, 1, 2, 3}), Loop({4, 5, 6, 7})), false},
        {"a square with a sliver loop at a corner it passes twice", more, Join(Loop({0, 1, 2, 3}), Loop({2, 8, 9})),
         true},
        {"a square with an edge seen end-on", more, Loop({0, 10, 1, 2, 3}), true},
        {"a dart that turns back by more than a quarter turn", dart, Loop({0, 1, 2, 3, 4}), false},
    };
    for (const Outline& r : rows) {
        SCOPED_TRACE(r.what);
        const Array<Float3> points(r.points.begin(), r.points.end());
        Array<std::pair<int, int>> edges(r.edges.begin(), r.edges.end());
        EXPECT_EQ(SilhouetteGoesRoundOnce(points, edges, DVec3(0, 0, 1), 1e-6, 1e-3), r.once);
    }
}

}  // namespace
