#pragma once
// How far input points lie outside a convex hull given as polygons of input points: the measure
// the hull tests and the hull benchmark compare builders by, computed in double from the points
// themselves and free of any shape library, so that another library's hull is measured the same way.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace hullsets {

namespace detail {

struct V3 {
    double x, y, z;
    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double Dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
    V3 Cross(const V3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
};

/// The point of the triangle a, b, c nearest to p, by the region of the triangle p projects to.
inline V3 NearestOnTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
    const V3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const V3 bp = p - b;
    const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const V3 cp = p - c;
    const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double den = 1.0 / (va + vb + vc);
    return a + ab * (vb * den) + ac * (vc * den);
}

}  // namespace detail

/// The largest distance of a point of `points` (x, y, z per point) outside the hull whose faces
/// are the polygons `faces` (indices into points, counter-clockwise seen from outside); 0 when
/// every point lies inside.
///
/// The surface is the triangles of the faces' fans. A point's distance from it is the least over
/// all triangles. Whether it lies inside is what the surface winds around it: the solid angles of
/// the triangles seen from the point sum to the whole sphere inside and to nothing outside (a hull
/// without volume, its faces back to back, winds around no point). Unlike the side of the nearest
/// triangle or plane, this holds where rounding bends faces a little, where two faces meet back
/// to back at the rim of a thin hull, and where a triangle's plane, carried far past the triangle,
/// passes in front of points deep inside. A point behind every triangle's plane by more than the
/// coordinates' float resolution lies inside; points closer to the surface than that count as on
/// it.
inline double FarthestOutside(const std::vector<float>& points, const std::vector<std::vector<int>>& faces,
                              int* farthest = nullptr) {
    using detail::V3;
    auto at = [&](int i) { return V3{points[3 * i], points[3 * i + 1], points[3 * i + 2]}; };
    // The triangles of the faces' fans, their planes side by side for the pass over every point.
    std::vector<V3> a, b, c;
    std::vector<double> nx, ny, nz, offset;
    for (const std::vector<int>& face : faces)
        for (std::size_t k = 1; k + 1 < face.size(); ++k) {
            const V3 p0 = at(face[0]), p1 = at(face[k]), p2 = at(face[k + 1]);
            const V3 n = (p1 - p0).Cross(p2 - p0);
            const double length = std::sqrt(n.Dot(n));
            if (!(length > 0.0)) continue;  // a triangle without area adds nothing to the surface
            const V3 unit = n * (1.0 / length);
            a.push_back(p0), b.push_back(p1), c.push_back(p2);
            nx.push_back(unit.x), ny.push_back(unit.y), nz.push_back(unit.z), offset.push_back(unit.Dot(p0));
        }
    double mx = 0, my = 0, mz = 0;
    for (std::size_t i = 0; i + 2 < points.size(); i += 3)
        mx = std::max(mx, double(std::abs(points[i]))), my = std::max(my, double(std::abs(points[i + 1]))),
        mz = std::max(mz, double(std::abs(points[i + 2])));
    const double resolution = 3.0 * FLT_EPSILON * (mx + my + mz);
    const std::size_t count = nx.size();
    std::vector<double> plane(count);
    double worst = 0.0;
    if (farthest) *farthest = -1;
    for (int i = 0; i < int(points.size() / 3); ++i) {
        const V3 p = at(i);
        double front = -DBL_MAX;
        std::size_t first = 0;  // the triangle whose plane p lies farthest in front of
        for (std::size_t t = 0; t < count; ++t) {
            plane[t] = nx[t] * p.x + ny[t] * p.y + nz[t] * p.z - offset[t];
            if (plane[t] > front) front = plane[t], first = t;
        }
        if (!(front > -resolution)) continue;
        // The nearest triangle, starting from the plane p lies farthest in front of; a triangle
        // whose plane lies farther than the nearest so far cannot be nearer.
        auto squared = [&](std::size_t t) {
            const V3 d = p - detail::NearestOnTriangle(p, a[t], b[t], c[t]);
            return d.Dot(d);
        };
        double nearest = squared(first);
        for (std::size_t t = 0; t < count; ++t)
            if (t != first && plane[t] * plane[t] < nearest) nearest = std::min(nearest, squared(t));
        const double distance = std::sqrt(nearest);
        if (!(distance > resolution && distance > worst)) continue;
        // The solid angle of each triangle seen from p (the formula of Van Oosterom and Strackee),
        // positive for a triangle that faces away from p.
        double angle = 0.0;
        for (std::size_t t = 0; t < count; ++t) {
            const V3 u = a[t] - p, v = b[t] - p, w = c[t] - p;
            const double lu = std::sqrt(u.Dot(u)), lv = std::sqrt(v.Dot(v)), lw = std::sqrt(w.Dot(w));
            angle += 2.0 * std::atan2(u.Dot(v.Cross(w)), lu * lv * lw + u.Dot(v) * lw + u.Dot(w) * lv + v.Dot(w) * lu);
        }
        if (angle < 2.0 * M_PI) {  // wound around less than half the sphere: outside
            worst = distance;
            if (farthest) *farthest = i;
        }
    }
    return worst;
}

}  // namespace hullsets
