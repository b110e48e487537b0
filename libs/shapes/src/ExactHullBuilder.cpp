#include "shapes/ExactHullBuilder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "shapes/HullRefiner.h"
#include "shapes/Shape.h"

namespace shapes {
namespace {

// The grid: the largest coordinate lies below 2^kGridBits steps. Differences then stay below 2^41,
// the normal's parts below 2^83 and the volume below 2^126.
constexpr int kGridBits = 40;

}  // namespace

ExactHullBuilder::ExactHullBuilder(const Array<Float3>& points) : input_(points) {}

int ExactHullBuilder::Orient(int a, int b, int c, int d) const {
    const Grid &pa = grid_[a], &pb = grid_[b], &pc = grid_[c], &pd = grid_[d];
    const __int128 bx = pb.x - pa.x, by = pb.y - pa.y, bz = pb.z - pa.z;
    const __int128 cx = pc.x - pa.x, cy = pc.y - pa.y, cz = pc.z - pa.z;
    const __int128 dx = pd.x - pa.x, dy = pd.y - pa.y, dz = pd.z - pa.z;
    const __int128 volume = (by * cz - bz * cy) * dx + (bz * cx - bx * cz) * dy + (bx * cy - by * cx) * dz;
    return volume > 0 ? 1 : volume < 0 ? -1 : 0;
}

int ExactHullBuilder::NewTriangle(int a, int b, int c) {
    const int t = int(triangles_.size());
    triangles_.emplace_back();
    Triangle& tri = triangles_.back();
    tri.v[0] = a, tri.v[1] = b, tri.v[2] = c;
    tri.next[0] = tri.next[1] = tri.next[2] = -1;
    // The normal from the input coordinates, across the two shorter edges of the three, where
    // rounding tilts it least.
    const DVec3 pa = P(a), pb = P(b), pc = P(c);
    const DVec3 e0 = pb - pa, e1 = pc - pb, e2 = pa - pc;
    DVec3 n = e1.LengthSq() < e2.LengthSq() ? e0.Cross(e1) : e2.Cross(e0);
    tri.normal = n.Normalized();
    tri.offset = tri.normal.Dot((pa + pb + pc) * (1.0 / 3.0));
    for (int v : tri.v) ++uses_[std::size_t(v)];
    live_.push_back(t);
    return t;
}

ExactHullBuilder::Result ExactHullBuilder::Build(int maxVertices, double tolerance, String& error) {
    triangles_.clear();
    live_.clear();
    sizes_.clear();
    corners_.clear();
    tolerance_ = tolerance;
    const int n = int(input_.size());
    // A coordinate that is no number, or no finite one, has no place on the grid.
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        const Float3& p = input_[std::size_t(i)];
        if (!IsFinite(p)) {
            error = FormatError("Point %d has a coordinate that is not a finite number", i);
            return Result::Failed;
        }
        largest = std::max({largest, std::abs(double(p.x)), std::abs(double(p.y)), std::abs(double(p.z))});
    }
    if (n < 4 || !(largest > 0.0)) return Result::Flat;
    int exponent;
    std::frexp(largest, &exponent);
    grid_.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const Float3& p = input_[i];
        grid_[std::size_t(i)] = {std::llround(std::ldexp(double(p.x), kGridBits - exponent)),
                                 std::llround(std::ldexp(double(p.y), kGridBits - exponent)),
                                 std::llround(std::ldexp(double(p.z), kGridBits - exponent))};
    }
    uses_.assign(std::size_t(n), 0);

    // Start: the point farthest from the origin, the point farthest from it, the point making the
    // largest triangle with both and the point farthest from their plane; chosen in floating point,
    // each checked exactly (any point that is off the line or the plane will do when the chosen
    // one is not).
    int a = 0;
    for (int i = 1; i < n; ++i)
        if (P(i).LengthSq() > P(a).LengthSq()) a = i;
    int b = a;
    for (int i = 0; i < n; ++i)
        if ((P(i) - P(a)).LengthSq() > (P(b) - P(a)).LengthSq()) b = i;
    auto offLine = [&](int c) {
        const Grid &pa = grid_[std::size_t(a)], &pb = grid_[std::size_t(b)], &pc = grid_[std::size_t(c)];
        const __int128 bx = pb.x - pa.x, by = pb.y - pa.y, bz = pb.z - pa.z;
        const __int128 cx = pc.x - pa.x, cy = pc.y - pa.y, cz = pc.z - pa.z;
        return by * cz - bz * cy != 0 || bz * cx - bx * cz != 0 || bx * cy - by * cx != 0;
    };
    int c = -1;
    double best = -1.0;
    for (int i = 0; i < n; ++i) {
        const double area = (P(i) - P(a)).Cross(P(b) - P(a)).LengthSq();
        if (area > best) best = area, c = i;
    }
    for (int i = 0; c >= 0 && !offLine(c); ++i) c = i < n ? i : -1;
    if (c < 0) return Result::Flat;
    const DVec3 normal = (P(b) - P(a)).Cross(P(c) - P(a)).Normalized();
    int d = -1;
    best = -1.0;
    for (int i = 0; i < n; ++i) {
        const double h = std::abs(normal.Dot(P(i) - P(a)));
        if (h > best) best = h, d = i;
    }
    for (int i = 0; d >= 0 && Orient(a, b, c, d) == 0; ++i) d = i < n ? i : -1;
    if (d < 0) return Result::Flat;
    if (Orient(a, b, c, d) > 0) std::swap(b, c);
    const int first[4] = {NewTriangle(a, b, c), NewTriangle(a, d, b), NewTriangle(b, d, c), NewTriangle(c, d, a)};
    for (int t : first)
        for (int k = 0; k < 3; ++k)
            for (int u : first)
                for (int m = 0; m < 3 && u != t; ++m)
                    if (triangles_[u].v[m] == triangles_[t].v[(k + 1) % 3] && triangles_[u].v[(m + 1) % 3] == triangles_[t].v[k])
                        triangles_[t].next[k] = u;
    cornerCount_ = 4;
    for (int i = 0; i < n; ++i)
        if (i != a && i != b && i != c && i != d) Assign(i, live_);

    for (;;) {
        int face = -1;
        double farthest = -DBL_MAX;
        for (int t : live_)
            if (triangles_[t].farthest >= 0 && triangles_[t].farthestDistance > farthest)
                farthest = triangles_[t].farthestDistance, face = t;
        if (face < 0) break;
        if (cornerCount_ >= maxVertices) {
            MakeFaces();
            return Result::MaxVerticesReached;
        }
        if (!AddPoint(face, triangles_[face].farthest)) {
            error = "Hull building failed: the triangles seen from a point do not form one patch";
            return Result::Failed;
        }
    }
    MakeFaces();
    return Result::Success;
}

bool ExactHullBuilder::Near(int point, int first) const {
    const DVec3 p = P(point);
    const double limit = tolerance_ * tolerance_;
    auto near = [&](int t) {
        const Triangle& tri = triangles_[t];
        return TriangleDistanceSq(p, P(tri.v[0]), P(tri.v[1]), P(tri.v[2])) <= limit;
    };
    if (near(first)) return true;
    for (int t : live_)
        if (t != first && std::abs(triangles_[t].normal.Dot(p) - triangles_[t].offset) <= tolerance_ && near(t))
            return true;
    return false;
}

void ExactHullBuilder::Assign(int point, const Array<int>& faces) {
    // The hull only grows, so a point inside it or within the tolerance of it stays so: it is
    // dropped for good.
    int face = -1;
    double distance = -DBL_MAX;
    const DVec3 p = P(point);
    for (int t : faces) {
        if (!triangles_[t].alive || Side(t, point) <= 0) continue;
        const double d = triangles_[t].normal.Dot(p) - triangles_[t].offset;
        if (d > distance) distance = d, face = t;
    }
    if (face < 0 || (distance <= tolerance_ && Near(point, face))) return;
    Triangle& tri = triangles_[face];
    tri.outside.push_back(point);
    if (tri.farthest < 0 || distance > tri.farthestDistance) tri.farthest = point, tri.farthestDistance = distance;
}

bool ExactHullBuilder::AddPoint(int t, int point) {
    // The triangles that see the point: one patch, found from the one it was put on.
    ++round_;
    visible_.assign(1, t);
    triangles_[t].visible = round_;
    for (std::size_t k = 0; k < visible_.size(); ++k)
        for (int u : triangles_[visible_[k]].next)
            if (triangles_[u].visible != round_ && Side(u, point) > 0) {
                triangles_[u].visible = round_;
                visible_.push_back(u);
            }
    // Its rim, as one loop: (triangle, edge) pairs, each edge leaving the corner the last one reached.
    horizon_.clear();
    for (int v : visible_)
        for (int k = 0; k < 3; ++k)
            if (triangles_[triangles_[v].next[k]].visible != round_) horizon_.push_back(v * 3 + k);
    const std::size_t rim = horizon_.size();
    for (std::size_t k = 0; k + 1 < rim; ++k) {
        const Triangle& at = triangles_[horizon_[k] / 3];
        const int end = at.v[(horizon_[k] % 3 + 1) % 3];
        std::size_t m = k + 1;
        while (m < rim && triangles_[horizon_[m] / 3].v[horizon_[m] % 3] != end) ++m;
        if (m == rim) return false;
        std::swap(horizon_[k + 1], horizon_[m]);
    }
    if (rim < 3 || triangles_[horizon_.back() / 3].v[(horizon_.back() % 3 + 1) % 3] !=
                       triangles_[horizon_[0] / 3].v[horizon_[0] % 3])
        return false;

    orphans_.clear();
    for (int v : visible_) {
        Triangle& gone = triangles_[v];
        for (int i : gone.outside)
            if (i != point) orphans_.push_back(i);
        gone.outside = Array<int>();
        gone.farthest = -1;
        gone.alive = false;
        for (int corner : gone.v)
            if (--uses_[std::size_t(corner)] == 0) --cornerCount_;
    }
    live_.erase(std::remove_if(live_.begin(), live_.end(), [&](int u) { return !triangles_[u].alive; }), live_.end());
    // A fan from the point to the rim.
    fresh_.clear();
    for (int h : horizon_) {
        const int from = h / 3, k = h % 3;
        const int a = triangles_[from].v[k], b = triangles_[from].v[(k + 1) % 3];
        const int outer = triangles_[from].next[k];
        const int f = NewTriangle(a, b, point);
        triangles_[f].next[0] = outer;
        for (int m = 0; m < 3; ++m)
            if (triangles_[outer].v[m] == b) triangles_[outer].next[m] = f;
        fresh_.push_back(f);
    }
    for (std::size_t k = 0; k < fresh_.size(); ++k) {
        const int f = fresh_[k], g = fresh_[(k + 1) % fresh_.size()];
        triangles_[f].next[1] = g;
        triangles_[g].next[2] = f;
    }
    ++cornerCount_;
    for (int i : orphans_) Assign(i, fresh_);
    return true;
}

void ExactHullBuilder::MakeFaces() {
    // Triangles joined across edges where the corner across lies exactly in their plane.
    Array<int> group(triangles_.size(), -1);
    auto root = [&](int t) {
        while (group[std::size_t(t)] != t) t = group[std::size_t(t)] = group[std::size_t(group[std::size_t(t)])];
        return t;
    };
    for (int t : live_) group[std::size_t(t)] = t;
    for (int t : live_)
        for (int k = 0; k < 3; ++k) {
            const int u = triangles_[t].next[k];
            if (u < t) continue;
            int opposite = -1;
            for (int v : triangles_[u].v)
                if (v != triangles_[t].v[k] && v != triangles_[t].v[(k + 1) % 3]) opposite = v;
            if (Side(t, opposite) == 0) group[std::size_t(root(u))] = root(t);
        }
    // Each group's rim, walked from its first edge, is the face.
    Array<int> faceOf(triangles_.size(), -1);
    int count = 0;
    for (int t : live_)
        if (faceOf[std::size_t(root(t))] < 0) faceOf[std::size_t(root(t))] = count++;
    HashMap<int, int> rimNext;
    Array<Array<int>> members(static_cast<std::size_t>(count));
    for (int t : live_) members[std::size_t(faceOf[std::size_t(root(t))])].push_back(t);
    Array<Array<int>> loops(members.size());
    for (std::size_t f = 0; f < members.size(); ++f) {
        rimNext.clear();
        int start = -1;
        for (int t : members[f])
            for (int k = 0; k < 3; ++k)
                if (root(triangles_[t].next[k]) != root(t)) {
                    rimNext[triangles_[t].v[k]] = triangles_[t].v[(k + 1) % 3];
                    if (start < 0) start = triangles_[t].v[k];
                }
        int v = start;
        do {
            loops[f].push_back(v);
            v = rimNext[v];
        } while (v != start && loops[f].size() <= rimNext.size());
    }
    // A corner of only two faces lies on the line where they meet: it is no corner.
    Array<int> faces(input_.size(), 0);
    for (const Array<int>& loop : loops)
        for (int v : loop) ++faces[std::size_t(v)];
    for (const Array<int>& loop : loops) {
        const std::size_t before = corners_.size();
        for (int v : loop)
            if (faces[std::size_t(v)] > 2) corners_.push_back(v);
        sizes_.push_back(int(corners_.size() - before));
    }
}

}  // namespace shapes
