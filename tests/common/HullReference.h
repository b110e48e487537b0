#pragma once
// A convex hull kept simple so that it is plainly right: points added one at a time, every
// triangle a point lies in front of replaced by a fan from it, triangles never merged, and every
// "in front of" decided exactly. For that the points are put on an integer grid of 2^-40 of their
// largest coordinate (a float of at least 2^-16 of the largest lies on it already; smaller ones
// move by less than 1e-12 of the largest), where an orientation test is an exact sum of integer
// products in 128 bits. It is slow (each point is tested against every triangle) and meant for
// the few hundred points of a test set, as the independent hull the shape library's is checked
// against; free of any shape library, like the other hull helpers here.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace hullsets {

struct ReferenceHull {
    bool valid = false;  ///< false only when the triangles did not stay one closed surface (never expected)
    bool flat = false;  ///< the points span no volume on the grid: no triangles
    std::vector<std::array<int, 3>> triangles;  ///< point indices, counter-clockwise seen from outside
    double volume = 0.0;
};

namespace detail {

struct Grid {
    int64_t x, y, z;
};

/// Sign of the volume of (a, b, c, d): positive when d lies in front of a, b, c counter-clockwise.
inline int Orient(const Grid& a, const Grid& b, const Grid& c, const Grid& d) {
    const __int128 bx = b.x - a.x, by = b.y - a.y, bz = b.z - a.z, cx = c.x - a.x, cy = c.y - a.y, cz = c.z - a.z,
                   dx = d.x - a.x, dy = d.y - a.y, dz = d.z - a.z;
    const __int128 v = (by * cz - bz * cy) * dx + (bz * cx - bx * cz) * dy + (bx * cy - by * cx) * dz;
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

}  // namespace detail

/// How far a volume summed in double from tetrahedra of these points (x, y, z per point) may
/// stray by rounding: each term carries a few parts in 1e16 of the cube of their extent (taken
/// about a point among them), and a hull has no more than a few thousand.
inline double VolumeRounding(const std::vector<float>& points) {
    if (points.size() < 3) return 0.0;
    double low[3] = {points[0], points[1], points[2]}, high[3] = {points[0], points[1], points[2]};
    for (std::size_t i = 0; i < points.size(); ++i)
        low[i % 3] = std::min(low[i % 3], double(points[i])), high[i % 3] = std::max(high[i % 3], double(points[i]));
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    return 1e-12 * extent * extent * extent;
}

/// The points of indices among points (x, y, z per point), each once, in order of index.
inline std::vector<float> PointsOf(const std::vector<float>& points, std::vector<int> indices) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    std::vector<float> out;
    for (int i : indices) out.insert(out.end(), {points[3 * i], points[3 * i + 1], points[3 * i + 2]});
    return out;
}

/// The hull of points (x, y, z per point).
inline ReferenceHull BuildReferenceHull(const std::vector<float>& points) {
    using detail::Grid;
    using detail::Orient;
    ReferenceHull hull;
    const int n = int(points.size() / 3);
    double largest = 0.0;
    for (float c : points) largest = std::max(largest, double(std::abs(c)));
    int exponent = 0;
    std::frexp(largest, &exponent);
    std::vector<Grid> g;
    for (int i = 0; i < n; ++i)
        g.push_back({std::llround(std::ldexp(double(points[3 * i]), 40 - exponent)),
                     std::llround(std::ldexp(double(points[3 * i + 1]), 40 - exponent)),
                     std::llround(std::ldexp(double(points[3 * i + 2]), 40 - exponent))});
    // A first tetrahedron: the first point, the first other point, the first point off their line
    // and the first point off their plane.
    auto same = [&](int a, int b) { return g[a].x == g[b].x && g[a].y == g[b].y && g[a].z == g[b].z; };
    auto offLine = [&](int a, int b, int c) {
        for (int d = 0; d < n; ++d)
            if (Orient(g[a], g[b], g[c], g[d]) != 0) return true;
        return false;
    };
    int b = 1;
    while (b < n && same(0, b)) ++b;
    int c = b + 1;
    while (c < n && !offLine(0, b, c)) ++c;
    int d = 0;
    while (c < n && d < n && Orient(g[0], g[b], g[c], g[d]) == 0) ++d;
    if (b >= n || c >= n || d >= n) {
        hull.valid = hull.flat = true;
        return hull;
    }
    std::vector<std::array<int, 3>> tris;
    if (Orient(g[0], g[b], g[c], g[d]) > 0) std::swap(b, c);
    tris = {{0, b, c}, {0, d, b}, {b, d, c}, {c, d, 0}};
    for (int i = 0; i < n; ++i) {
        // The triangles that see the point go; their rim, one loop, gets a fan from it.
        std::vector<std::array<int, 3>> kept;
        std::map<std::pair<int, int>, int> rim;
        for (const auto& t : tris) {
            if (Orient(g[t[0]], g[t[1]], g[t[2]], g[i]) <= 0) {
                kept.push_back(t);
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const int from = t[k], to = t[(k + 1) % 3];
                if (!rim.erase({to, from})) ++rim[{from, to}];
            }
        }
        if (rim.empty()) continue;
        std::map<int, int> leaving;
        for (const auto& [edge, count] : rim)
            if (count != 1 || !leaving.emplace(edge.first, edge.second).second) return hull;
        std::size_t walked = 0;
        const int start = rim.begin()->first.first;
        for (int at = start; walked == 0 || at != start; ++walked) {
            const auto step = leaving.find(at);
            if (step == leaving.end() || walked > rim.size()) return hull;
            at = step->second;
        }
        if (walked != rim.size()) return hull;
        for (const auto& [edge, count] : rim) kept.push_back({edge.first, edge.second, i});
        tris.swap(kept);
    }
    // Closed: each edge met once the other way round; convex: no point in front of any triangle.
    std::map<std::pair<int, int>, int> edges;
    for (const auto& t : tris)
        for (int k = 0; k < 3; ++k) ++edges[{t[k], t[(k + 1) % 3]}];
    for (const auto& [edge, count] : edges) {
        const auto back = edges.find({edge.second, edge.first});
        if (count != 1 || back == edges.end() || back->second != 1) return hull;
    }
    for (const auto& t : tris)
        for (int i = 0; i < n; ++i)
            if (Orient(g[t[0]], g[t[1]], g[t[2]], g[i]) > 0) return hull;
    double six = 0.0;
    auto at = [&](int i, int k) { return double(points[3 * i + k]) - double(points[k]); };
    for (const auto& t : tris) {
        const double ax = at(t[0], 0), ay = at(t[0], 1), az = at(t[0], 2), bx = at(t[1], 0), by = at(t[1], 1),
                     bz = at(t[1], 2), cx = at(t[2], 0), cy = at(t[2], 1), cz = at(t[2], 2);
        six += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
    }
    hull.triangles = tris;
    hull.volume = six / 6.0;
    hull.valid = true;
    return hull;
}

}  // namespace hullsets
