#pragma once
// What the hull tests ask of a hull's faces, measured from the points themselves and free of any
// shape library: that they close, that they bend nowhere inward, and the volume, centre and
// second moments of the solid they bound.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hullsets {

/// Faces as polygons of point indices, counter-clockwise seen from outside.
using Polygons = std::vector<std::vector<int>>;

/// Empty when the faces form a closed surface (every edge a -> b met by exactly one edge b -> a,
/// none twice, every face of three corners or more), else what is wrong.
inline std::string ClosedSurfaceFault(const Polygons& faces) {
    std::map<std::pair<int, int>, int> edges;
    for (const std::vector<int>& face : faces) {
        if (face.size() < 3) return "a face of " + std::to_string(face.size()) + " corners";
        for (std::size_t k = 0; k < face.size(); ++k) ++edges[{face[k], face[(k + 1) % face.size()]}];
    }
    for (const auto& [edge, count] : edges) {
        const auto back = edges.find({edge.second, edge.first});
        const std::string name = std::to_string(edge.first) + " -> " + std::to_string(edge.second);
        if (count != 1) return "edge " + name + " used " + std::to_string(count) + " times";
        if (back == edges.end()) return "edge " + name + " not met the other way round";
    }
    return {};
}

/// The face planes as the polygons' own: the normal summed over the fan, through the corners'
/// average.
struct Plane {
    double nx, ny, nz, offset;
    double Distance(const std::vector<float>& points, int i) const {
        return nx * points[3 * i] + ny * points[3 * i + 1] + nz * points[3 * i + 2] - offset;
    }
};

inline std::vector<Plane> FacePlanes(const std::vector<float>& points, const Polygons& faces) {
    std::vector<Plane> planes;
    for (const std::vector<int>& face : faces) {
        auto at = [&](int i, int k) { return double(points[3 * face[i] + k]) - double(points[3 * face[0] + k]); };
        double x = 0, y = 0, z = 0, cx = 0, cy = 0, cz = 0;
        for (std::size_t k = 1; k + 1 < face.size(); ++k) {
            x += at(k, 1) * at(k + 1, 2) - at(k, 2) * at(k + 1, 1);
            y += at(k, 2) * at(k + 1, 0) - at(k, 0) * at(k + 1, 2);
            z += at(k, 0) * at(k + 1, 1) - at(k, 1) * at(k + 1, 0);
        }
        for (int i : face) cx += points[3 * i], cy += points[3 * i + 1], cz += points[3 * i + 2];
        const double l = std::sqrt(x * x + y * y + z * z), s = 1.0 / double(face.size());
        x /= l, y /= l, z /= l;
        planes.push_back({x, y, z, x * cx * s + y * cy * s + z * cz * s});
    }
    return planes;
}

/// How far a corner lies in front of a face's plane at most (0 for a surface that bends nowhere
/// inward).
inline double FarthestCornerInFront(const std::vector<float>& points, const Polygons& faces) {
    std::vector<int> corners;
    for (const std::vector<int>& face : faces) corners.insert(corners.end(), face.begin(), face.end());
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    double worst = 0.0;
    for (const Plane& plane : FacePlanes(points, faces))
        for (int i : corners) worst = std::max(worst, plane.Distance(points, i));
    return worst;
}

/// Sizes of the surface and of the solid it bounds (from the faces' fans): its area, the length of
/// its edges (each once), its volume, and its centre and second moments about that centre
/// (the integral of x x^T over the solid, density 1).
struct Solid {
    double area = 0.0, edges = 0.0, volume = 0.0;
    double centre[3] = {0, 0, 0};
    double moments[3][3] = {};
};

inline Solid MeasureSolid(const std::vector<float>& points, const Polygons& faces) {
    Solid s;
    // Tetrahedra from the first corner of the first face: its volume and centre first, then its
    // second moments about the centre, from those of the tetrahedron (0, a, b, c), det / 120 (a a^T
    // + b b^T + c c^T + (a + b + c) (a + b + c)^T).
    const int o = faces.empty() ? 0 : faces[0][0];
    auto at = [&](int i, double base[3]) {
        return std::vector<double>{points[3 * i] - base[0], points[3 * i + 1] - base[1], points[3 * i + 2] - base[2]};
    };
    auto det = [](const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    double origin[3] = {points[3 * o], points[3 * o + 1], points[3 * o + 2]}, six = 0.0, sum[3] = {0, 0, 0};
    for (const std::vector<int>& face : faces)
        for (std::size_t k = 1; k + 1 < face.size(); ++k) {
            const auto a = at(face[0], origin), b = at(face[k], origin), c = at(face[k + 1], origin);
            const double d = det(a, b, c);
            six += d;
            for (int r = 0; r < 3; ++r) sum[r] += d * (a[r] + b[r] + c[r]) / 4.0;
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            s.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
    for (const std::vector<int>& face : faces)
        for (std::size_t k = 0; k < face.size(); ++k) {
            const auto a = at(face[k], origin), b = at(face[(k + 1) % face.size()], origin);
            s.edges += 0.5 * std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                                       (b[2] - a[2]) * (b[2] - a[2]));
        }
    s.volume = six / 6.0;
    for (int r = 0; r < 3; ++r) s.centre[r] = six != 0.0 ? origin[r] + sum[r] / six : origin[r];
    for (const std::vector<int>& face : faces)
        for (std::size_t k = 1; k + 1 < face.size(); ++k) {
            const auto a = at(face[0], s.centre), b = at(face[k], s.centre), c = at(face[k + 1], s.centre);
            const double d = det(a, b, c) / 120.0;
            for (int r = 0; r < 3; ++r)
                for (int q = 0; q < 3; ++q)
                    s.moments[r][q] += d * (a[r] * a[q] + b[r] * b[q] + c[r] * c[q] +
                                            (a[r] + b[r] + c[r]) * (a[q] + b[q] + c[q]));
        }
    return s;
}

}  // namespace hullsets
