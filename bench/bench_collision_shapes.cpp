// Building and saving collision shapes from generated data: a triangle mesh of 200,000 triangles
// and a convex hull of 100,000 points. Prints the times, and each against sorting the same number
// of floats in this process (a machine-speed reference).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "shapes/ConvexHullShape.h"
#include "shapes/MeshShape.h"

namespace {

template <class F>
double Seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t Save(const shapes::Shape& shape) {
  shapes::MemoryStreamOut out;
  shapes::ShapeToIdMap shapeMap;
  shapes::MaterialToIdMap materialMap;
  shape.SaveWithChildren(out, shapeMap, materialMap);
  return out.Size();
}

}  // namespace

int main() {
  // A rolling terrain of 317 x 316 quads (200,344 triangles).
  shapes::MeshShapeSettings mesh;
  mesh.mMaxTrianglesPerLeaf = 4;
  const int nx = 317, ny = 316;
  for (int y = 0; y <= ny; ++y)
    for (int x = 0; x <= nx; ++x)
      mesh.mTriangleVertices.push_back({x * 1.0f, std::sin(x * 0.05f) * std::cos(y * 0.07f) * 20.0f, y * 1.0f});
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      uint32_t a = y * (nx + 1) + x, b = a + 1, c = a + nx + 1, d = c + 1;
      mesh.mIndexedTriangles.push_back({{a, c, b}});
      mesh.mIndexedTriangles.push_back({{b, c, d}});
    }
  // 100,000 points in a squashed ball.
  shapes::ConvexHullShapeSettings hull;
  hull.mMaxConvexRadius = 0.05f;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  while (hull.mPoints.size() < 100000) {
    float x = u(rng), y = u(rng), z = u(rng);
    if (x * x + y * y + z * z <= 1.0f) hull.mPoints.push_back({x * 30.0f, y * 10.0f, z * 20.0f});
  }

  std::size_t meshBytes = 0, hullBytes = 0;
  const double meshTime = Seconds([&] { meshBytes = Save(*mesh.Create().Get()); });
  const double hullTime = Seconds([&] { hullBytes = Save(*hull.Create().Get()); });
  std::vector<float> keys(600000);
  for (float& k : keys) k = u(rng);
  const double sortTime = Seconds([&] { std::sort(keys.begin(), keys.end()); });
  std::printf("mesh shape, %zu triangles: %.1f ms (%zu bytes), %.1fx a sort of %zu floats\n",
              mesh.mIndexedTriangles.size(), meshTime * 1e3, meshBytes, meshTime / sortTime, keys.size());
  std::printf("convex hull, %zu points: %.1f ms (%zu bytes), %.1fx a sort of %zu floats\n", hull.mPoints.size(),
              hullTime * 1e3, hullBytes, hullTime / sortTime, keys.size());
  return 0;
}
