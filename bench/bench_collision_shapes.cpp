// Building collision shapes from generated data (CollisionShapeInputs.h): triangle meshes of 2,000
// to 200,000 triangles, and hulls of solid clouds and of points sampled from surfaces, with the
// converter's settings. Each build is timed from settings filled with a copy of the input to the
// finished shape: warm, the best of at least nine runs (and of a quarter of a second of runs)
// after one to warm up; and first, the one build of a fresh process with its page faults, as the
// converter meets a shape.
//
// For hulls that stop at the corner limit it prints how far the farthest input point lies outside
// the hull (measured from the points themselves, common/HullDistance.h); with --corpus also for
// every set of the capped-hull corpus (common/HullPointSets.h).
//
// bench_collision_shapes [--peer FILE] [--corpus]
// FILE holds lines of another library's builders run on the same inputs just before this run:
// "name<TAB>seconds" (warm), "first name<TAB>seconds" and "cap name<TAB>distance"; each of our
// lines then gets the ratio of our figure to that one.
//
// bench_collision_shapes --check [--once] [--cloud N]
// What the check every built hull passes (ConvexHullBuilder::Sound: faces closed, nowhere bent
// inward, wound once round the inside) costs beside the build without it, on the hull clouds
// above and on 1,000,000 points in a ball and in a box: the build's time (which checks once), the
// check's time, and the ratio of the check to the rest of the build; for a hull built to the end
// also the measure of its farthest point outside, which the shape's creation asks for with or
// without the check. --once builds and checks once, without warming up, for an instruction
// counter: under valgrind --tool=callgrind the check's count is half of what
// ConvexHullBuilder::Sound costs in all, less what it spends in MaxError, and the build without it
// is ConvexHullBuilder::Build's inclusive count less the check. --cloud N takes cloud N alone (0
// is the first).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CollisionShapeInputs.h"
#include "common/HullDistance.h"
#include "shapes/ConvexHullBuilder.h"
#include "shapes/ConvexHullShape.h"
#include "shapes/MeshShape.h"

extern char** environ;

namespace {

constexpr int kRuns = 9;
constexpr double kMinSeconds = 0.25;  // small inputs run more often: the best of many is steadier
bool once = false;  // one run, not warmed up: for instruction counters

template <class F>
double Best(F&& build) {
    if (!once) build();
    double best = 1e30, total = 0.0;
    for (int r = 0; r < (once ? 1 : kRuns) || (!once && total < kMinSeconds); ++r) {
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

struct Worst {
    double ratio = 0.0;
    std::string name;
    void Take(double r, const std::string& n) {
        if (r > ratio) ratio = r, name = n;
    }
};

void Report(const char* what, const std::string& name, double seconds, const std::map<std::string, double>& peer,
            const std::string& key, Worst& worst, long faults = -1) {
    char extra[48] = "";
    if (faults >= 0) std::snprintf(extra, sizeof extra, "   %6ld faults", faults);
    auto found = peer.find(key);
    if (found == peer.end()) {
        std::printf("%-6s %-30s %9.2f ms%s\n", what, name.c_str(), seconds * 1e3, extra);
        return;
    }
    const double ratio = seconds / found->second;
    worst.Take(ratio, name);
    std::printf("%-6s %-30s %9.2f ms   peer %9.2f ms   ratio %.2f%s\n", what, name.c_str(), seconds * 1e3,
                found->second * 1e3, ratio, extra);
}

shapes::Array<shapes::Float3> HullPoints(const std::vector<float>& xyz) {
    shapes::Array<shapes::Float3> points;
    points.reserve(xyz.size() / 3);
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) points.push_back({xyz[i], xyz[i + 1], xyz[i + 2]});
    return points;
}

struct MeshInput {
    shapes::Array<shapes::Float3> vertices;
    shapes::Array<shapes::IndexedTriangle> triangles;
};

MeshInput ToMesh(const benchinputs::Mesh& mesh) {
    MeshInput in;
    in.vertices = HullPoints(mesh.vertices);
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        shapes::IndexedTriangle t;
        t.idx[0] = mesh.indices[i], t.idx[1] = mesh.indices[i + 1], t.idx[2] = mesh.indices[i + 2];
        in.triangles.push_back(t);
    }
    return in;
}

bool BuildMesh(const MeshInput& in) {
    shapes::MeshShapeSettings settings;
    settings.mTriangleVertices = in.vertices;
    settings.mIndexedTriangles = in.triangles;
    settings.mMaxTrianglesPerLeaf = 4;
    return settings.Create().IsValid();
}

bool BuildHull(const shapes::Array<shapes::Float3>& points, float tolerance) {
    shapes::ConvexHullShapeSettings settings;
    settings.mPoints = points;
    settings.mMaxConvexRadius = 0.05f;
    settings.mMaxErrorConvexRadius = 0.05f;
    settings.mHullTolerance = tolerance;
    return settings.Create().IsValid();
}

// The one build of a fresh process: runs this program again for input index of kind, which prints
// the seconds and the minor page faults of that build.
bool FirstBuildOnce(const char* kind, std::size_t index, double& seconds, long& faults) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string self = "/proc/self/exe", flag = "--first", k = kind, i = std::to_string(index);
    char* argv[] = {self.data(), flag.data(), k.data(), i.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; rc == 0 && ((got = read(fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR));)
        if (got > 0) text.append(buffer, std::size_t(got));
    close(fds[0]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    return std::sscanf(text.c_str(), "%lf %ld", &seconds, &faults) == 2;
}

// A run that did not report (a busy machine may refuse a process now and then) is tried again.
bool FirstBuild(const char* kind, std::size_t index, double& seconds, long& faults) {
    for (int attempt = 0; attempt < 3; ++attempt)
        if (FirstBuildOnce(kind, index, seconds, faults)) return true;
    std::printf("first %s %zu: the fresh process did not report\n", kind, index);
    return false;
}

int RunFirst(const char* kind, std::size_t index) {
    const bool hull = std::strcmp(kind, "hull") == 0;
    shapes::Array<shapes::Float3> points;
    float tolerance = 0.0f;
    MeshInput mesh;
    if (hull) {
        const std::vector<benchinputs::Cloud> clouds = benchinputs::Clouds();
        if (index >= clouds.size()) return 2;
        points = HullPoints(clouds[index].points);
        tolerance = hullsets::ConverterTolerance(clouds[index].points);
    } else {
        const std::vector<benchinputs::Mesh> meshes = benchinputs::Meshes();
        if (index >= meshes.size()) return 2;
        mesh = ToMesh(meshes[index]);
    }
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const bool built = hull ? BuildHull(points, tolerance) : BuildMesh(mesh);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    std::printf("%.9f %ld\n", seconds, after.ru_minflt - before.ru_minflt);
    return built ? 0 : 1;
}

// The farthest input point outside our hull of the cloud, when the hull stops at the corner limit.
bool CapDistance(const std::vector<float>& xyz, double& distance) {
    const shapes::Array<shapes::Float3> points = HullPoints(xyz);
    shapes::ConvexHullBuilder builder(points);
    shapes::String error;
    if (builder.Build(shapes::ConvexHullShape::kMaxPoints, hullsets::ConverterTolerance(xyz), error) !=
        shapes::ConvexHullBuilder::Result::MaxVerticesReached)
        return false;
    std::vector<std::vector<int>> faces;
    for (const shapes::ConvexHullBuilder::Face& f : builder.Faces())
        faces.emplace_back(builder.Corners().begin() + f.first, builder.Corners().begin() + f.first + f.count);
    distance = hullsets::FarthestOutside(xyz, faces);
    return true;
}

void ReportCap(const std::string& name, const std::vector<float>& xyz, const std::map<std::string, double>& peer,
               Worst& worst, int& farther) {
    double distance;
    if (!CapDistance(xyz, distance)) return;
    auto found = peer.find("cap " + name);
    if (found == peer.end()) {
        std::printf("cap    %-42s %12.7g\n", name.c_str(), distance);
        return;
    }
    const double ratio = distance / found->second;
    worst.Take(ratio, name);
    if (distance > found->second * (1.0 + 1e-6)) ++farther;
    std::printf("cap    %-42s %12.7g   peer %12.7g   ratio %.4f%s\n", name.c_str(), distance, found->second, ratio,
                distance > found->second * (1.0 + 1e-6) ? "   FARTHER" : "");
}

// The check's cost beside the build without it, for each cloud (or only cloud only); prints the
// largest ratio. The check is taken as for a hull stopped at the corner limit: a hull built to
// the end is also measured for its farthest point outside, which the shape's creation asks for
// with or without the check (and then finds measured); that measure is shown apart.
int CheckCost(long only) {
    using Result = shapes::ConvexHullBuilder::Result;
    std::vector<benchinputs::Cloud> clouds = benchinputs::Clouds();
    for (benchinputs::Cloud& large : benchinputs::LargeClouds()) clouds.push_back(std::move(large));
    Worst worst;
    for (std::size_t c = 0; c < clouds.size(); ++c) {
        if (only >= 0 && std::size_t(only) != c) continue;
        const shapes::Array<shapes::Float3> points = HullPoints(clouds[c].points);
        const float tolerance = hullsets::ConverterTolerance(clouds[c].points);
        shapes::ConvexHullBuilder builder(points);
        shapes::String error;
        Result result{};
        const double build =
            Best([&] { result = builder.Build(shapes::ConvexHullShape::kMaxPoints, tolerance, error); });
        bool sound = false;
        const double check = Best([&] { sound = builder.Sound(Result::MaxVerticesReached, error); });
        if (result == Result::Failed || !sound)
            std::printf("check  %s: no sound hull (%s)\n", clouds[c].name.c_str(), error.c_str());
        char farthest[64] = "";
        if (result == Result::Success && !once) {
            int point;
            const double measured = Best([&] {
                builder.Sound(Result::MaxVerticesReached, error);
                builder.MaxError(point);
            });
            std::snprintf(farthest, sizeof farthest, "   farthest point %8.3f ms",
                          std::max(measured - check, 0.0) * 1e3);
        }
        const double ratio = check / std::max(build - check, 1e-12);
        worst.Take(ratio, clouds[c].name);
        std::printf("check  %-30s build %9.3f ms   check %8.3f ms   ratio %.4f%s\n", clouds[c].name.c_str(),
                    build * 1e3, check * 1e3, ratio, farthest);
    }
    std::printf("the check costs at most %.4f of the build without it (%s); goal at most 0.10\n", worst.ratio,
                worst.name.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--first") == 0) return RunFirst(argv[2], std::size_t(std::atol(argv[3])));
    std::map<std::string, double> peer;
    bool corpus = false, check = false;
    long only = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--peer") == 0 && i + 1 < argc) peer = ReadPeer(argv[++i]);
        if (std::strcmp(argv[i], "--corpus") == 0) corpus = true;
        if (std::strcmp(argv[i], "--check") == 0) check = true;
        if (std::strcmp(argv[i], "--once") == 0) once = true;
        if (std::strcmp(argv[i], "--cloud") == 0 && i + 1 < argc) only = std::atol(argv[++i]);
    }
    if (check) return CheckCost(only);

    Worst mesh, meshFirst, hull, hullFirst, cap;
    const std::vector<benchinputs::Mesh> meshes = benchinputs::Meshes();
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        const MeshInput in = ToMesh(meshes[m]);
        bool built = false;
        const double seconds = Best([&] { built = BuildMesh(in); });
        if (!built) std::printf("mesh %s: no shape\n", meshes[m].name.c_str());
        Report("mesh", meshes[m].name, seconds, peer, meshes[m].name, mesh);
        double first;
        long faults;
        if (FirstBuild("mesh", m, first, faults))
            Report("first", meshes[m].name, first, peer, "first " + meshes[m].name, meshFirst, faults);
    }
    const std::vector<benchinputs::Cloud> clouds = benchinputs::Clouds();
    for (std::size_t c = 0; c < clouds.size(); ++c) {
        const shapes::Array<shapes::Float3> points = HullPoints(clouds[c].points);
        const float tolerance = hullsets::ConverterTolerance(clouds[c].points);
        bool built = false;
        const double seconds = Best([&] { built = BuildHull(points, tolerance); });
        if (!built) std::printf("hull %s: no shape\n", clouds[c].name.c_str());
        Report("hull", clouds[c].name, seconds, peer, clouds[c].name, hull);
        double first;
        long faults;
        if (FirstBuild("hull", c, first, faults))
            Report("first", clouds[c].name, first, peer, "first " + clouds[c].name, hullFirst, faults);
    }
    int farther = 0;
    for (const benchinputs::Cloud& cloud : clouds) ReportCap(cloud.name, cloud.points, peer, cap, farther);
    if (corpus)
        for (const hullsets::PointSet& set : hullsets::CappedSets()) ReportCap(set.name, set.points, peer, cap, farther);
    if (!peer.empty()) {
        std::printf("largest ratio: mesh shapes %.2f warm (%s), %.2f first (%s); goal at most 1.0\n", mesh.ratio,
                    mesh.name.c_str(), meshFirst.ratio, meshFirst.name.c_str());
        std::printf("largest ratio: hulls %.2f warm (%s), %.2f first (%s); goal at most 1.0\n", hull.ratio,
                    hull.name.c_str(), hullFirst.ratio, hullFirst.name.c_str());
        std::printf("hulls at the corner limit: farthest point outside at most %.4f of the peer's (%s); %d farther; "
                    "goal none farther\n",
                    cap.ratio, cap.name.c_str(), farther);
    }
    return 0;
}
