#pragma once
// Generated inputs of the collision shape benchmark: triangle meshes of several kinds and sizes
// and point clouds for hulls. Deterministic, and free of any shape library, so that another
// program can time a different library on exactly the same data.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/HullPointSets.h"

namespace benchinputs {

struct Mesh {
    std::string name;
    std::vector<float> vertices;  ///< x, y, z per vertex
    std::vector<uint32_t> indices;  ///< three per triangle
    std::size_t TriangleCount() const { return indices.size() / 3; }
};

using Cloud = hullsets::PointSet;

/// A rolling terrain of nx by ny quads.
inline Mesh Terrain(int nx, int ny) {
    Mesh m{"terrain " + std::to_string(2 * nx * ny), {}, {}};
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) {
            m.vertices.push_back(x * 1.0f);
            m.vertices.push_back(hullsets::TerrainHeight(x, y));
            m.vertices.push_back(y * 1.0f);
        }
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            uint32_t a = y * (nx + 1) + x, b = a + 1, c = a + nx + 1, d = c + 1;
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    return m;
}

/// A closed ring surface (torus) of rings by sides quads, bumped so that few faces are coplanar.
inline Mesh Torus(int rings, int sides) {
    Mesh m{"torus " + std::to_string(2 * rings * sides), {}, {}};
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            float u = 6.2831853f * i / rings, v = 6.2831853f * j / sides;
            float r = 1.0f + 0.05f * std::sin(5 * u) * std::cos(3 * v);
            m.vertices.push_back((4.0f + r * std::cos(v)) * std::cos(u));
            m.vertices.push_back(r * std::sin(v));
            m.vertices.push_back((4.0f + r * std::cos(v)) * std::sin(u));
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            uint32_t a = i * sides + j, b = i * sides + (j + 1) % sides, c = ((i + 1) % rings) * sides + j,
                     d = ((i + 1) % rings) * sides + (j + 1) % sides;
            m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
        }
    return m;
}

/// Boxes of a building-like scene: count boxes of 12 triangles, scattered and partly overlapping.
inline Mesh Boxes(int count) {
    Mesh m{"boxes " + std::to_string(12 * count), {}, {}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const uint32_t faces[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    for (int b = 0; b < count; ++b) {
        float cx = u(rng) * 200, cy = u(rng) * 10, cz = u(rng) * 200, hx = 0.5f + u(rng) * 4, hy = 0.5f + u(rng) * 6,
              hz = 0.5f + u(rng) * 4;
        uint32_t base = uint32_t(m.vertices.size() / 3);
        for (int i = 0; i < 8; ++i) {
            m.vertices.push_back(cx + (i & 1 ? hx : -hx));
            m.vertices.push_back(cy + (i & 2 ? hy : -hy));
            m.vertices.push_back(cz + (i & 4 ? hz : -hz));
        }
        for (uint32_t f : faces) m.indices.push_back(base + f);
    }
    return m;
}

/// The meshes the benchmark times: three kinds at 2,000 to 20,000 triangles and a large terrain.
inline std::vector<Mesh> Meshes() {
    std::vector<Mesh> list;
    list.push_back(Terrain(40, 25));
    list.push_back(Terrain(100, 50));
    list.push_back(Terrain(100, 100));
    list.push_back(Torus(50, 20));
    list.push_back(Torus(100, 50));
    list.push_back(Torus(200, 50));
    list.push_back(Boxes(170));
    list.push_back(Boxes(420));
    list.push_back(Boxes(1700));
    list.push_back(Terrain(317, 316));
    return list;
}

namespace detail {

/// count points in a ball squashed to 30 x 10 x 20 (its hull reaches the corner limit).
inline Cloud Ball(std::mt19937& rng, int count) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Cloud ball{"ball of " + std::to_string(count) + " points", {}};
    while (ball.points.size() < 3 * std::size_t(count)) {
        float x = u(rng), y = u(rng), z = u(rng);
        if (x * x + y * y + z * z <= 1.0f) ball.points.insert(ball.points.end(), {x * 30.0f, y * 10.0f, z * 20.0f});
    }
    return ball;
}

/// count points in a box of 10 x 4 x 6 and its eight corners (a hull of eight corners with many
/// points near its faces).
inline Cloud Box(std::mt19937& rng, int count) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Cloud box{"box of " + std::to_string(count) + " points", {}};
    for (int i = 0; i < count; ++i) box.points.insert(box.points.end(), {u(rng) * 5.0f, u(rng) * 2.0f, u(rng) * 3.0f});
    for (int i = 0; i < 8; ++i)
        box.points.insert(box.points.end(), {i & 1 ? 5.0f : -5.0f, i & 2 ? 2.0f : -2.0f, i & 4 ? 3.0f : -3.0f});
    return box;
}

}  // namespace detail

/// 100,000 points in a squashed ball (the hull reaches the corner limit), in a box (eight corners
/// and many points near the faces) and on a thin slab; then points sampled from surfaces, whose
/// hulls all reach the corner limit: the large terrain's vertices, a height field, and 10,000 and
/// 100,000 points on a sphere, an ellipsoid and a torus.
inline std::vector<Cloud> Clouds() {
    std::vector<Cloud> list;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    list.push_back(detail::Ball(rng, 100000));
    list.push_back(detail::Box(rng, 100000));
    Cloud slab{"slab of 100000 points", {}};
    for (int i = 0; i < 100000; ++i)
        slab.points.insert(slab.points.end(), {u(rng) * 20.0f, u(rng) * 0.01f, u(rng) * 20.0f});
    list.push_back(slab);
    for (Cloud& surface : hullsets::SurfaceClouds()) list.push_back(std::move(surface));
    return list;
}

/// 1,000,000 points in the squashed ball and in the box of Clouds().
inline std::vector<Cloud> LargeClouds() {
    std::mt19937 rng(2);
    std::vector<Cloud> list;
    list.push_back(detail::Ball(rng, 1000000));
    list.push_back(detail::Box(rng, 1000000));
    return list;
}

}  // namespace benchinputs
