// Building collision shapes from generated data (CollisionShapeInputs.h): triangle meshes of 2,000
// to 200,000 triangles and hulls of 100,000 points. Each build is timed from settings filled with
// a copy of the input to the finished shape: the best of at least nine runs (and of a quarter of a
// second of runs) after one to warm up.
//
// bench_collision_shapes [--peer FILE]
// FILE holds "name<TAB>seconds" lines of another library's builders timed on the same inputs in
// the same way, just before this run; each line then gets the ratio of our time to that one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "CollisionShapeInputs.h"
#include "shapes/ConvexHullShape.h"
#include "shapes/MeshShape.h"

namespace {

constexpr int kRuns = 9;
constexpr double kMinSeconds = 0.25;  // small inputs run more often: the best of many is steadier

template <class F>
double Best(F&& build) {
    build();
    double best = 1e30, total = 0.0;
    for (int r = 0; r < kRuns || total < kMinSeconds; ++r) {
        auto start = std::chrono::steady_clock::now();
        build();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        total += seconds;
    }
    return best;
}

std::map<std::string, double> ReadPeer(const char* path) {
    std::map<std::string, double> peer;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) peer[line.substr(0, tab)] = std::stod(line.substr(tab + 1));
    }
    return peer;
}

void Report(const std::string& what, const std::string& name, double seconds, const std::map<std::string, double>& peer,
            double& worstRatio) {
    auto found = peer.find(name);
    if (found == peer.end()) {
        std::printf("%-6s %-24s %9.2f ms\n", what.c_str(), name.c_str(), seconds * 1e3);
        return;
    }
    const double ratio = seconds / found->second;
    worstRatio = std::max(worstRatio, ratio);
    std::printf("%-6s %-24s %9.2f ms   peer %9.2f ms   ratio %.2f\n", what.c_str(), name.c_str(), seconds * 1e3,
                found->second * 1e3, ratio);
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> peer;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--peer") == 0) peer = ReadPeer(argv[i + 1]);

    double worstMesh = 0.0, worstHull = 0.0;
    for (const benchinputs::Mesh& mesh : benchinputs::Meshes()) {
        shapes::Array<shapes::Float3> vertices;
        shapes::Array<shapes::IndexedTriangle> triangles;
        for (std::size_t i = 0; i < mesh.vertices.size(); i += 3)
            vertices.push_back({mesh.vertices[i], mesh.vertices[i + 1], mesh.vertices[i + 2]});
        for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
            shapes::IndexedTriangle t;
            t.idx[0] = mesh.indices[i], t.idx[1] = mesh.indices[i + 1], t.idx[2] = mesh.indices[i + 2];
            triangles.push_back(t);
        }
        bool built = false;
        const double seconds = Best([&] {
            shapes::MeshShapeSettings settings;
            settings.mTriangleVertices = vertices;
            settings.mIndexedTriangles = triangles;
            settings.mMaxTrianglesPerLeaf = 4;
            built = settings.Create().IsValid();
        });
        if (!built) std::printf("mesh %s: no shape\n", mesh.name.c_str());
        Report("mesh", mesh.name, seconds, peer, worstMesh);
    }
    for (const benchinputs::Cloud& cloud : benchinputs::Clouds()) {
        shapes::Array<shapes::Float3> points;
        for (std::size_t i = 0; i < cloud.points.size(); i += 3)
            points.push_back({cloud.points[i], cloud.points[i + 1], cloud.points[i + 2]});
        bool built = false;
        const double seconds = Best([&] {
            shapes::ConvexHullShapeSettings settings;
            settings.mPoints = points;
            settings.mMaxConvexRadius = 0.05f;
            settings.mHullTolerance = 0.001f;
            built = settings.Create().IsValid();
        });
        if (!built) std::printf("hull %s: no shape\n", cloud.name.c_str());
        Report("hull", cloud.name, seconds, peer, worstHull);
    }
    if (!peer.empty())
        std::printf("largest ratio: mesh shapes %.2f (goal at most 1.0), hulls %.2f (goal at most 1.0)\n", worstMesh,
                    worstHull);
    return 0;
}
