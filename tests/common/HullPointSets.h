#pragma once
// Point clouds for convex hulls: points sampled from surfaces (spheres, ellipsoids, tori, height
// fields, thin shells) and the corpus of sets whose hulls reach the corner limit. Generated from
// a seeded std::mt19937 with our own arithmetic (no library distribution, whose output may vary
// between standard libraries) and free of any shape library, so that a program built on another
// physics library sees exactly the same points.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace hullsets {

struct PointSet {
    std::string name;
    std::vector<float> points;  ///< x, y, z per point
    std::size_t Count() const { return points.size() / 3; }
};

/// The tolerance the converter gives a hull of these points: 1e-5 of the largest absolute
/// coordinate, at least 0.001.
inline float ConverterTolerance(const std::vector<float>& points) {
    float m = 0.0f;
    for (float c : points) m = std::max(m, std::abs(c));
    return std::max(m * 1e-5f, 0.001f);
}

namespace detail {

inline double Unit(std::mt19937& rng) { return double(rng()) * (1.0 / 4294967296.0); }  // [0, 1)

inline double Signed(std::mt19937& rng) { return 2.0 * Unit(rng) - 1.0; }  // [-1, 1)

/// A direction spread evenly over the sphere: a point of the cube taken when inside the ball.
inline void Direction(std::mt19937& rng, double& x, double& y, double& z) {
    for (;;) {
        x = Signed(rng), y = Signed(rng), z = Signed(rng);
        const double l = x * x + y * y + z * z;
        if (l > 1e-4 && l <= 1.0) {
            const double s = 1.0 / std::sqrt(l);
            x *= s, y *= s, z *= s;
            return;
        }
    }
}

/// Turns (x, y, z) about the axis (1, 2, 3) by angle: no face of a box-like set stays parallel to
/// a coordinate plane.
inline void Turn(double angle, double& x, double& y, double& z) {
    const double l = std::sqrt(14.0), ax = 1 / l, ay = 2 / l, az = 3 / l, c = std::cos(angle), s = std::sin(angle);
    const double dot = ax * x + ay * y + az * z;
    const double rx = x * c + (ay * z - az * y) * s + ax * dot * (1 - c);
    const double ry = y * c + (az * x - ax * z) * s + ay * dot * (1 - c);
    const double rz = z * c + (ax * y - ay * x) * s + az * dot * (1 - c);
    x = rx, y = ry, z = rz;
}

inline void Put(PointSet& set, double x, double y, double z) {
    set.points.push_back(float(x));
    set.points.push_back(float(y));
    set.points.push_back(float(z));
}

inline std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace detail

/// n points on the surface of an ellipsoid with semi-axes a, b, c about (cx, cy, cz), turned by
/// angle about the axis (1, 2, 3) before it is moved there.
inline PointSet Ellipsoid(const std::string& name, int n, double a, double b, double c, double cx, double cy,
                          double cz, double angle, unsigned seed) {
    PointSet set{name, {}};
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
        double x, y, z;
        detail::Direction(rng, x, y, z);
        x *= a, y *= b, z *= c;
        if (angle != 0.0) detail::Turn(angle, x, y, z);
        detail::Put(set, cx + x, cy + y, cz + z);
    }
    return set;
}

/// n points on a sphere of radius r about (c, c, c).
inline PointSet Sphere(int n, double r, double c, unsigned seed) {
    std::string name = "sphere " + std::to_string(n) + " r " + detail::Number(r);
    if (c != 0.0) name += " at " + detail::Number(c);
    if (seed != 1) name += " #" + std::to_string(seed);
    return Ellipsoid(name, n, r, r, r, c, c, c, 0.0, seed);
}

/// n points on a ring surface (torus) of radii major and minor about the y axis.
inline PointSet Torus(const std::string& name, int n, double major, double minor, double angle, unsigned seed) {
    PointSet set{name, {}};
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
        const double u = 6.283185307179586 * detail::Unit(rng), v = 6.283185307179586 * detail::Unit(rng);
        double x = (major + minor * std::cos(v)) * std::cos(u), y = minor * std::sin(v),
               z = (major + minor * std::cos(v)) * std::sin(u);
        if (angle != 0.0) detail::Turn(angle, x, y, z);
        detail::Put(set, x, y, z);
    }
    return set;
}

/// n points on the side and the two caps of a cylinder of radius r and height h along y.
inline PointSet Cylinder(const std::string& name, int n, double r, double h, double angle, unsigned seed) {
    PointSet set{name, {}};
    std::mt19937 rng(seed);
    const double side = 2.0 * r * h, caps = 2.0 * r * r;  // areas over pi
    for (int i = 0; i < n; ++i) {
        const double u = 6.283185307179586 * detail::Unit(rng);
        double x, y, z;
        if (detail::Unit(rng) * (side + caps) < side) {
            x = r * std::cos(u), y = h * (detail::Unit(rng) - 0.5), z = r * std::sin(u);
        } else {
            const double s = r * std::sqrt(detail::Unit(rng));
            x = s * std::cos(u), y = detail::Unit(rng) < 0.5 ? -0.5 * h : 0.5 * h, z = s * std::sin(u);
        }
        if (angle != 0.0) detail::Turn(angle, x, y, z);
        detail::Put(set, x, y, z);
    }
    return set;
}

/// The height of the rolling terrain at grid point (x, y); the terrain mesh of the collision shape
/// benchmark stands on it.
inline float TerrainHeight(int x, int y) { return std::sin(x * 0.05f) * std::cos(y * 0.07f) * 20.0f; }

/// The vertices of a terrain of nx by ny quads of 1 unit.
inline PointSet TerrainVertices(int nx, int ny) {
    PointSet set{"terrain vertices " + std::to_string((nx + 1) * (ny + 1)), {}};
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) {
            set.points.push_back(x * 1.0f);
            set.points.push_back(TerrainHeight(x, y));
            set.points.push_back(y * 1.0f);
        }
    return set;
}

/// A height field of nx by nz samples, 1 unit apart: a low hill with waves and noise on it.
inline PointSet HeightField(int nx, int nz) {
    PointSet set{"height field " + std::to_string(nx) + " x " + std::to_string(nz), {}};
    std::mt19937 rng(17);
    const double cx = 0.5 * (nx - 1), cz = 0.5 * (nz - 1);
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x) {
            const double r2 = (x - cx) * (x - cx) + (z - cz) * (z - cz);
            const double h = 12.0 - 0.004 * r2 + 0.4 * std::sin(0.23 * x + 0.19 * z) + 0.05 * detail::Signed(rng);
            detail::Put(set, x, h, z);
        }
    return set;
}

/// The surface clouds the hull benchmark times: a terrain's vertices, a height field, and 10,000
/// and 100,000 points on a sphere, an ellipsoid and a torus.
inline std::vector<PointSet> SurfaceClouds() {
    std::vector<PointSet> list;
    list.push_back(TerrainVertices(317, 316));
    list.push_back(HeightField(100, 100));
    for (int n : {10000, 100000}) {
        const std::string count = std::to_string(n);
        list.push_back(Ellipsoid("sphere of " + count + " points", n, 10, 10, 10, 0, 0, 0, 0.0, 3));
        list.push_back(Ellipsoid("ellipsoid of " + count + " points", n, 30, 10, 20, 0, 0, 0, 0.0, 5));
        list.push_back(Torus("torus of " + count + " points", n, 4.0, 1.0, 0.0, 7));
    }
    return list;
}

/// Sets whose hulls stop at 256 corners: spheres of radius 1 to 10,000 at the origin and far from
/// it, ellipsoids, thin discs, shells and needles, tori and drums, turned and not.
inline std::vector<PointSet> CappedSets() {
    std::vector<PointSet> list;
    for (double c : {0.0, 1e4, 1e5})
        for (double r : {1.0, 10.0, 100.0, 1000.0, 10000.0})
            for (int n : {2000, 10000}) {
                // Far from the origin the tolerance grows with the coordinates: a small sphere there
                // needs few corners.
                if (std::max(1e-5 * (c + r), 0.001) * 80.0 > r) continue;
                list.push_back(Sphere(n, r, c, 1));
            }
    for (unsigned seed = 2; seed <= 9; ++seed) list.push_back(Sphere(4000, 4.0, 0.0, seed));
    for (unsigned seed = 2; seed <= 5; ++seed) list.push_back(Sphere(10000, 100.0, 1e5, seed));
    struct Shape {
        const char* name;
        double a, b, c;
    };
    const Shape ellipsoids[] = {{"ellipsoid 30 x 10 x 20", 30, 10, 20},
                                {"ellipsoid 5 x 1 x 1", 5, 1, 1},
                                {"disc ellipsoid 10 x 0.2 x 10", 10, 0.2, 10},
                                {"thin ellipsoid 20 x 20 x 0.05", 20, 20, 0.05},
                                {"needle ellipsoid 50 x 0.5 x 0.5", 50, 0.5, 0.5}};
    for (const Shape& s : ellipsoids)
        for (double angle : {0.0, 0.8})
            for (int n : {3000, 10000}) {
                const std::string name = std::string(s.name) + " " + std::to_string(n) + (angle != 0.0 ? " turned" : "");
                list.push_back(Ellipsoid(name, n, s.a, s.b, s.c, 0, 0, 0, angle, 11));
            }
    // Far from the origin the tolerance grows with the coordinates: the shapes there are larger.
    const Shape far[] = {{"ellipsoid 30 x 10 x 20", 30, 10, 20}, {"lens 400 x 8 x 400", 400, 8, 400}};
    for (const Shape& s : far)
        for (double angle : {0.0, 0.8})
            for (int n : {3000, 10000}) {
                const std::string name = std::string(s.name) + " " + std::to_string(n) + (angle != 0.0 ? " turned" : "");
                list.push_back(Ellipsoid(name + " at 1e4", n, s.a, s.b, s.c, 1e4, -1e4, 5e3, angle, 12));
            }
    struct Ring {
        const char* name;
        double major, minor;
    };
    const Ring rings[] = {{"torus 4 x 1", 4, 1}, {"thin torus 10 x 0.3", 10, 0.3}, {"fat torus 1 x 0.9", 1, 0.9}};
    for (const Ring& t : rings)
        for (double angle : {0.0, 1.1})
            for (int n : {3000, 10000})
                list.push_back(Torus(std::string(t.name) + " " + std::to_string(n) + (angle != 0.0 ? " turned" : ""), n,
                                     t.major, t.minor, angle, 13));
    for (double angle : {0.0, 0.6})
        for (int n : {3000, 10000})
            list.push_back(Cylinder(std::string("drum r 5 h 5 ") + std::to_string(n) + (angle != 0.0 ? " turned" : ""), n,
                                    5, 5, angle, 17));
    return list;
}

/// 23 points of a slab about 30 across and some 1e-4 thick (a tenth of the converter's
/// tolerance), whose grown hull once closed and bent nowhere inward but went round the slab twice
/// (34 faces holding 1.56 times the points' volume); the frame is the collision library's, as
/// the converter hands the points over (a document holds them with z negated).
inline PointSet SlabWrappedTwice() {
    return {"slab of 23 points wrapped twice",
            {-7.37015533f,  -3.06332874f, 22.3673382f,  21.4335842f,   -4.24223185f, -2.00001788f,  -7.48342323f,
             -2.93069363f,  22.2393436f,  -7.54024744f, -2.84075165f,  22.1339378f,  12.1809597f,   0.801065147f,
             -2.33596063f,  -6.89700842f, -3.40535283f, 22.5317497f,   20.8625278f,  -3.61919355f,  -2.56606698f,
             -7.59215403f,  -2.69903779f, 21.933342f,   21.4414196f,   -4.30976057f, -1.88897669f,  13.6127148f,
             -14.712286f,   23.5000095f,  -6.03011036f, -3.60873914f,  22.09235f,    -0.883583724f, 3.38390851f,
             5.13209486f,   20.6759567f,  -3.51772356f, -2.57241607f,  -7.17286491f, -3.2331481f,   22.483326f,
             -7.59299278f,  -2.69389176f, 21.9252281f,  -0.912568629f, 3.37536836f,  5.17382431f,   21.2569828f,
             -3.93771648f,  -2.37049723f, 14.3845749f,  -14.7531176f,  22.863308f,   13.2199202f,   0.131630912f,
             -2.11732793f,  13.0381231f,  -14.3881092f, 23.4599323f,   21.429636f,   -4.38514709f,  -1.74626672f,
             -0.346172512f, 3.34272146f,  4.71125269f,  -6.84634209f,  -3.43110371f, 22.5303402f}};
}

/// A set of the seeded family of flat and thin sets, with the corner limit it is built at.
struct ThinSet {
    PointSet set;
    int limit;
};

namespace detail {

/// A plane through the origin: its unit normal n and two unit axes u and v in it.
struct Frame {
    double nx, ny, nz, ux, uy, uz, vx, vy, vz;
};

/// A plane of random direction.
inline Frame RandomFrame(std::mt19937& rng) {
    Frame f;
    Direction(rng, f.nx, f.ny, f.nz);
    f.ux = -f.ny, f.uy = f.nx, f.uz = 0.0;
    if (std::abs(f.nz) > 0.9) f.ux = 0.0, f.uy = -f.nz, f.uz = f.ny;
    const double ul = std::sqrt(f.ux * f.ux + f.uy * f.uy + f.uz * f.uz);
    f.ux /= ul, f.uy /= ul, f.uz /= ul;
    f.vx = f.ny * f.uz - f.nz * f.uy, f.vy = f.nz * f.ux - f.nx * f.uz, f.vz = f.nx * f.uy - f.ny * f.ux;
    return f;
}

const char* const kPlaneKinds[] = {"disc", "ring", "lattice", "clusters"};

/// The points of a disc, a ring, a lattice or a few clusters (kind 0 to 3) of the given size in
/// a plane, as (u, v) pairs: see Thin.
inline std::vector<double> PlanePoints(std::mt19937& rng, int kind, double size) {
    auto pick = [&](int count) { return int(rng() % unsigned(count)); };
    std::vector<double> uv;
    if (kind == 0) {
        const int n = 8 + pick(300);
        for (int i = 0; i < n; ++i) {
            const double r = size * std::sqrt(Unit(rng)), a = 6.283185307179586 * Unit(rng);
            uv.insert(uv.end(), {r * std::cos(a), r * std::sin(a)});
        }
    } else if (kind == 1) {
        // Evenly spaced or at random about the circle, within a band of up to 1e-2 of the radius.
        const int n = 6 + pick(200);
        const bool even = pick(2) == 0;
        const double band = pick(2) == 0 ? 0.0 : 1e-2 * Unit(rng);
        for (int i = 0; i < n; ++i) {
            const double a = 6.283185307179586 * (even ? double(i) / n : Unit(rng));
            const double r = size * (1.0 - band * Unit(rng));
            uv.insert(uv.end(), {r * std::cos(a), r * std::sin(a)});
        }
    } else if (kind == 2) {
        // A lattice, sheared a little or not, some of its points twice.
        const int nu = 2 + pick(15), nv = 2 + pick(15);
        const double shear = pick(2) == 0 ? 0.0 : 0.3 * Signed(rng);
        for (int i = 0; i < nu; ++i)
            for (int j = 0; j < nv; ++j) {
                const double u = size * (2.0 * i / (nu - 1) - 1.0), v = size * (2.0 * j / (nv - 1) - 1.0);
                const int copies = pick(8) == 0 ? 2 : 1;
                for (int c = 0; c < copies; ++c) uv.insert(uv.end(), {u + shear * v, v});
            }
    } else {
        // Two to five tight clusters, each of radius 1e-4 to 1e-1 of the size.
        const int count = 2 + pick(4);
        for (int c = 0; c < count; ++c) {
            const double cu = size * Signed(rng), cv = size * Signed(rng);
            const double r = size * std::pow(10.0, -4.0 + 3.0 * Unit(rng));
            const int n = 3 + pick(40);
            for (int i = 0; i < n; ++i) uv.insert(uv.end(), {cu + r * Signed(rng), cv + r * Signed(rng)});
        }
    }
    return uv;
}

/// The plane points of uv, laid in frame f about the offset (ox, oy, oz), each moved across the
/// plane by thickness times a share: -0.5 or 0.5 (faces: on the two faces of the slab only) or
/// anything between.
inline void PutPlanePoints(PointSet& set, std::mt19937& rng, const std::vector<double>& uv, const Frame& f, double ox,
                           double oy, double oz, double thickness, bool faces) {
    for (std::size_t i = 0; i + 1 < uv.size(); i += 2) {
        const double h = thickness * (faces ? (rng() % 2u == 0 ? -0.5 : 0.5) : 0.5 * Signed(rng));
        Put(set, ox + uv[i] * f.ux + uv[i + 1] * f.vx + h * f.nx, oy + uv[i] * f.uy + uv[i + 1] * f.vy + h * f.ny,
            oz + uv[i] * f.uz + uv[i + 1] * f.vz + h * f.nz);
    }
}

}  // namespace detail

/// Set seed of the family of flat and thin sets: the points of a disc, a ring, a lattice or a few
/// clusters in a plane (the clusters, when two, lie near one line), spread across the plane by 0
/// to 1e-2 of the set's size (evenly, or on its two faces only, as a thin plate's corners are),
/// turned at random, and set off from the origin by up to ten times their size; sizes from 0.1 to
/// 3000, corner limits from 4 to 256.
inline ThinSet Thin(unsigned seed) {
    std::mt19937 rng(seed * 2654435761u + 12345u);
    auto pick = [&](int count) { return int(rng() % unsigned(count)); };
    const int kind = pick(4);
    const double size = std::pow(10.0, -1.0 + 4.5 * detail::Unit(rng));
    const double thicknesses[] = {0.0, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2};
    const double thickness = thicknesses[pick(7)] * size;
    const bool faces = pick(2) == 0;
    const int limits[] = {4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 32, 48, 64, 128, 256};
    const int limit = limits[pick(16)];
    const detail::Frame frame = detail::RandomFrame(rng);
    const double far = pick(3) == 0 ? 0.0 : 10.0 * size * detail::Unit(rng);
    double ox, oy, oz;
    detail::Direction(rng, ox, oy, oz);
    const std::vector<double> uv = detail::PlanePoints(rng, kind, size);
    PointSet set{std::string(detail::kPlaneKinds[kind]) + " #" + std::to_string(seed) + " size " +
                     detail::Number(size) + " thickness " + detail::Number(thickness / size) + (faces ? " faces" : "") +
                     " limit " + std::to_string(limit),
                 {}};
    detail::PutPlanePoints(set, rng, uv, frame, ox * far, oy * far, oz * far, thickness, faces);
    return {set, limit};
}

/// Set seed of the family of slabs thinner than the tolerance the converter gives them: the points
/// of a disc, a ring, a lattice or a few clusters in a plane, as in Thin, of sizes 0.3 to 300,
/// turned at random and set off from the origin by up to ten times their size, and spread across
/// the plane (evenly, or on the slab's two faces only) by between ten times what float
/// coordinates of their size resolve and that tolerance (evenly on a log scale).
inline PointSet SlabBelowTolerance(unsigned seed) {
    std::mt19937 rng(seed * 2246822519u + 977u);
    auto pick = [&](int count) { return int(rng() % unsigned(count)); };
    const int kind = pick(4);
    const double size = std::pow(10.0, -0.5 + 3.0 * detail::Unit(rng));
    const double depth = detail::Unit(rng);
    const bool faces = pick(2) == 0;
    const detail::Frame frame = detail::RandomFrame(rng);
    const double far = pick(3) == 0 ? 0.0 : 10.0 * size * detail::Unit(rng);
    double ox, oy, oz;
    detail::Direction(rng, ox, oy, oz);
    const std::vector<double> uv = detail::PlanePoints(rng, kind, size);
    // The tolerance and the resolution of the flat set: moving the points across the plane by
    // less than the tolerance hardly changes their coordinates' size.
    PointSet flat{"", {}};
    std::mt19937 unused;
    detail::PutPlanePoints(flat, unused, uv, frame, ox * far, oy * far, oz * far, 0.0, true);
    double largest[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < flat.points.size(); ++i)
        largest[i % 3] = std::max(largest[i % 3], double(std::abs(flat.points[i])));
    const double tolerance = ConverterTolerance(flat.points);
    const double resolution = 3.0 * 1.1920928955078125e-7 * (largest[0] + largest[1] + largest[2]);
    const double thickness = tolerance * std::pow(10.0 * resolution / tolerance, depth);
    PointSet set{std::string("slab ") + detail::kPlaneKinds[kind] + " #" + std::to_string(seed) + " size " +
                     detail::Number(size) + " thickness " + detail::Number(thickness / tolerance) +
                     " of the tolerance" + (faces ? " faces" : ""),
                 {}};
    detail::PutPlanePoints(set, rng, uv, frame, ox * far, oy * far, oz * far, thickness, faces);
    return set;
}

}  // namespace hullsets
