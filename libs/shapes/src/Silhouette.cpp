#include "shapes/Silhouette.h"

#include <algorithm>
#include <cmath>

namespace shapes {
namespace {

struct Vec2 {
    double x, y;
};

// What a loop of the outline does, laid flat: how often it turns to the left in all, how far it
// turns to the right on the way (radians, 0 or less), the area it encloses (positive turning
// left) and its length.
struct Loop {
    int turns = 0;
    double right = 0.0, area = 0.0, length = 0.0;
};

Loop Measure(const Array<Vec2>& corners, double resolution) {
    // Corners within the resolution of the last one kept add nothing but noise in direction:
    // an edge seen end-on points anywhere.
    Array<Vec2> kept;
    kept.reserve(corners.size());
    auto apart = [&](const Vec2& a, const Vec2& b) { return std::hypot(a.x - b.x, a.y - b.y) > resolution; };
    for (const Vec2& c : corners)
        if (kept.empty() || apart(c, kept.back())) kept.push_back(c);
    while (kept.size() > 1 && !apart(kept.front(), kept.back())) kept.pop_back();
    Loop loop;
    const std::size_t n = kept.size();
    if (n < 3) return loop;
    double turned = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const Vec2 &a = kept[(k + n - 1) % n], &b = kept[k], &c = kept[(k + 1) % n];
        const double ex = b.x - a.x, ey = b.y - a.y, fx = c.x - b.x, fy = c.y - b.y;
        const double turn = std::atan2(ex * fy - ey * fx, ex * fx + ey * fy);
        turned += turn;
        loop.right += std::min(turn, 0.0);
        // About the first corner: far from the origin the products would swamp a thin loop's area.
        loop.area += 0.5 * ((b.x - kept[0].x) * (c.y - kept[0].y) - (b.y - kept[0].y) * (c.x - kept[0].x));
        loop.length += std::hypot(fx, fy);
    }
    loop.turns = int(std::lround(turned / (2.0 * M_PI)));
    return loop;
}

}  // namespace

bool SilhouetteGoesRoundOnce(const Array<Float3>& points, Array<std::pair<int, int>>& edges, const DVec3& d,
                             double resolution, double tolerance) {
    if (edges.size() < 3) return false;
    std::sort(edges.begin(), edges.end());
    // The plane across d, turned so that the facing faces keep their turn in it.
    const DVec3 u = Perpendicular(d), v = d.Cross(u);
    auto flat = [&](int i) {
        const DVec3 p(points[std::size_t(i)]);
        return Vec2{u.Dot(p), v.Dot(p)};
    };
    Array<char> used(edges.size(), 0);
    Array<Vec2> corners;
    Array<Loop> loops;
    for (std::size_t start = 0; start < edges.size(); ++start) {
        if (used[start]) continue;
        corners.clear();
        for (std::size_t at = start;;) {
            used[at] = 1;
            const Vec2 from = flat(edges[at].first), here = flat(edges[at].second);
            corners.push_back(from);
            auto first = std::lower_bound(edges.begin(), edges.end(), std::pair<int, int>(edges[at].second, -1));
            auto last = first;
            while (last != edges.end() && last->first == edges[at].second) ++last;
            // Of the edges leaving here, the next one clockwise from the way back: it keeps the
            // facing faces on the left.
            const bool choice = last - first > 1;
            const double back = choice ? std::atan2(from.y - here.y, from.x - here.x) : 0.0;
            std::size_t next = edges.size();
            double least = 0.0;
            for (auto e = first; e != last; ++e) {
                const std::size_t index = std::size_t(e - edges.begin());
                if (used[index] && index != start) continue;
                double clockwise = 0.0;
                if (choice) {
                    const Vec2 to = flat(e->second);
                    clockwise = std::remainder(back - std::atan2(to.y - here.y, to.x - here.x), 2.0 * M_PI);
                    if (clockwise <= 0.0) clockwise += 2.0 * M_PI;
                }
                if (next == edges.size() || clockwise < least) next = index, least = clockwise;
            }
            if (next == edges.size()) return false;  // not the outline of a closed surface
            if (next == start) break;
            at = next;
        }
        loops.push_back(Measure(corners, resolution));
    }
    std::size_t main = 0;
    double enclosed = 0.0;
    for (std::size_t k = 0; k < loops.size(); ++k) {
        enclosed += std::abs(loops[k].area);
        if (std::abs(loops[k].area) > std::abs(loops[main].area)) main = k;
    }
    const Loop& round = loops[main];
    return round.turns == 1 && round.right > -0.5 * M_PI && enclosed - std::abs(round.area) <= round.length * tolerance;
}

}  // namespace shapes
