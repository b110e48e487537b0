#include "shapes/ConvexHullBuilder.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <utility>

#include "shapes/ExactHullBuilder.h"
#include "shapes/HullRefiner.h"
#include "shapes/Shape.h"
#include "shapes/Silhouette.h"

namespace shapes {
namespace {

// The starting triangle's height over its longest side must be at least this share of that side;
// below it the points lie on one line (or one spot) as far as double precision can tell. Points
// that float rounding alone keeps off a line lie far above it, and give a flat hull.
constexpr double kMinStartHeight = 1.0e-12;

// The longest point list of a gone face that is kept for a new face (in points).
constexpr std::size_t kSpareCapacity = 256;

double SegmentDistance(const DVec3& p, const DVec3& a, const DVec3& b) {
    DVec3 ab = b - a, ap = p - a;
    double length = ab.LengthSq();
    double t = length > 0.0 ? std::clamp(ap.Dot(ab) / length, 0.0, 1.0) : 0.0;
    return (ap - ab * t).Length();
}

// True when p lies beyond the edge a -> b of a polygon turning counter-clockwise about normal.
bool BeyondEdge(const DVec3& p, const DVec3& normal, const DVec3& a, const DVec3& b) {
    return (b - a).Cross(p - a).Dot(normal) < 0.0;
}

}  // namespace

ConvexHullBuilder::ConvexHullBuilder(const Array<Float3>& points) : input_(points) {}

ConvexHullBuilder::Result ConvexHullBuilder::Build(int maxVertices, float tolerance, String& error) {
    output_.clear();
    corners_.clear();
    errorKnown_ = false;
    edges_.clear();
    freeEdges_.clear();
    faces_.clear();
    spare_.clear();
    live_.clear();
    nearPlane_.clear();
    flat_ = false;
    const int n = int(input_.size());
    if (n < 3) {
        error = "Need at least 3 points to make a hull";
        return Result::Failed;
    }
    float maxX = 0.0f, maxY = 0.0f, maxZ = 0.0f;
    for (int i = 0; i < n; ++i) {
        const Float3& p = input_[i];
        if (!IsFinite(p)) {
            error = FormatError("Point %d has a coordinate that is not a finite number", i);
            return Result::Failed;
        }
        maxX = std::max(maxX, std::abs(p.x)), maxY = std::max(maxY, std::abs(p.y)),
        maxZ = std::max(maxZ, std::abs(p.z));
    }
    // Float rounding alone moves points this far off a plane through them.
    coplanar_ = 3.0 * FLT_EPSILON * (double(maxX) + maxY + maxZ);
    const double userTolerance = std::isfinite(tolerance) ? std::abs(double(tolerance)) : 0.0;
    tolerance_ = std::max(coplanar_, userTolerance);

    // Start: the point farthest from the origin, the point farthest from it, and the point making
    // the largest triangle with both.
    int a = 0;
    double best = -1.0;
    for (int i = 0; i < n; ++i)
        if (P(i).LengthSq() > best) best = P(i).LengthSq(), a = i;
    int b = -1;
    best = -1.0;
    for (int i = 0; i < n; ++i)
        if (i != a && (P(i) - P(a)).LengthSq() > best) best = (P(i) - P(a)).LengthSq(), b = i;
    int c = -1;
    best = -1.0;
    for (int i = 0; i < n; ++i) {
        if (i == a || i == b) continue;
        double area = (P(a) - P(i)).Cross(P(b) - P(i)).LengthSq();
        if (area > best) best = area, c = i;
    }
    // best is the doubled area squared, (height x side)^2, the side |ab| being the longest.
    const double sideSq = (P(b) - P(a)).LengthSq();
    if (c < 0 || !(best > kMinStartHeight * kMinStartHeight * sideSq * sideSq)) {
        error = "Could not find a suitable initial triangle because its area was too small";
        return Result::Failed;
    }
    const DVec3 normal = (P(b) - P(a)).Cross(P(c) - P(a)).Normalized();
    const DVec3 centre = (P(a) + P(b) + P(c)) * (1.0 / 3.0);
    int d = -1;
    double height = 0.0;
    for (int i = 0; i < n; ++i) {
        if (i == a || i == b || i == c) continue;
        double h = normal.Dot(P(i) - centre);
        if (std::abs(h) > std::abs(height)) height = h, d = i;
    }
    if (d < 0 || std::abs(height) <= 5.0 * coplanar_)
        return Checked(BuildFlat(a, b, c, normal, maxVertices, userTolerance), maxVertices, error);

    if (height < 0.0) std::swap(b, c);
    round_ = 0;
    MakeTetrahedron(a, b, c, d);
    AssignPoints(nullptr, std::size_t(n), live_, a, b, c, d);

    used_ = 4;
    rounds_ = 0;
    String why;
    const Result grown = Grow(maxVertices, why);
    if (grown == Result::Failed || live_.size() < 2) {
        if (grown != Result::Failed) why = "Too few faces in hull";
        if (!checked_) {
            error = std::move(why);
            return Result::Failed;
        }
        return Exact(maxVertices, std::move(why), error);
    }
    Collect();
    if (grown == Result::Success || !checked_) return Checked(grown, maxVertices, error);
    // The corners chosen again replace the grown ones only as a sound hull; an unsound grown hull
    // (which the refiner mostly refuses, as it does faces that do not close) is built again.
    Array<Face> grownFaces = output_;
    Array<int> grownCorners = corners_;
    if (Refine(maxVertices)) {
        if (Sound(grown, why)) return grown;
        output_ = std::move(grownFaces);
        corners_ = std::move(grownCorners);
    }
    return Checked(grown, maxVertices, error);
}

ConvexHullBuilder::Result ConvexHullBuilder::Checked(Result result, int maxVertices, String& error) {
    String why;
    return !checked_ || Sound(result, why) ? result : Exact(maxVertices, std::move(why), error);
}

bool ConvexHullBuilder::Sound(Result result, String& why) {
    errorKnown_ = false;
    // The surface is seen along the normal of its largest face: across a thin hull, where the
    // faces that wrap it twice lie.
    DVec3 view;
    double largest = -1.0;
    for (const Face& f : output_) {
        const DVec3 origin = P(corners_[f.first]);
        DVec3 sum;
        for (uint32_t k = 1; k + 1 < f.count; ++k)
            sum += (P(corners_[f.first + k]) - origin).Cross(P(corners_[f.first + k + 1]) - origin);
        if (sum.LengthSq() > largest) largest = sum.LengthSq(), view = f.normal;
    }
    // Closed: every edge a -> b of a face meets exactly one edge b -> a, and no edge runs twice.
    // Each edge as one number, its lower corner, its higher corner, its way round and whether its
    // face faces the view: sorted, the two ways round of each edge lie side by side.
    Array<uint64_t> edges;
    edges.reserve(corners_.size());
    for (const Face& f : output_) {
        if (f.count < 3) {
            why = "Hull building failed: a face has fewer than three corners";
            return false;
        }
        const uint64_t facing = f.normal.Dot(view) > 0.0;
        for (uint32_t k = 0; k < f.count; ++k) {
            const uint64_t a = uint32_t(corners_[f.first + k]), b = uint32_t(corners_[f.first + (k + 1) % f.count]);
            edges.push_back(std::min(a, b) << 33 | std::max(a, b) << 2 | uint64_t(a > b) << 1 | facing);
        }
    }
    std::sort(edges.begin(), edges.end());
    // The outline seen from the view: the edges between a face that faces it and one that does
    // not, the way round of the one that does.
    Array<std::pair<int, int>> outline;
    for (std::size_t k = 0; k < edges.size(); k += 2) {
        const uint64_t edge = edges[k] >> 2;
        const int low = int(edge >> 31), high = int(edge & 0x7FFFFFFFu);
        if (k + 1 == edges.size() || edges[k + 1] >> 1 != (edges[k] >> 1 | 1) || (edges[k] >> 1 & 1) != 0 ||
            (k + 2 < edges.size() && edges[k + 2] >> 2 == edge) || low == high) {
            why = FormatError("Hull building failed: the faces do not close at the edge between points %d and %d", low,
                              high);
            return false;
        }
        if ((edges[k] & 1) != (edges[k + 1] & 1))
            outline.push_back(edges[k] & 1 ? std::pair<int, int>(low, high) : std::pair<int, int>(high, low));
    }
    // Convex: no corner in front of a face's plane by more than the tolerance. Every corner meets
    // every plane, and most of a hull's check is this loop: the planes are held four to a vector
    // (padded with planes nothing lies in front of), in single precision, which tells all but the
    // corners within its rounding of the tolerance, measured again in double.
    using Lanes = float __attribute__((vector_size(16)));
    const std::size_t groups = (output_.size() + 3) / 4;
    Array<Lanes> rows(4 * groups);
    for (std::size_t f = 0; f < 4 * groups; ++f) {
        Lanes* row = &rows[4 * (f / 4)];
        const bool real = f < output_.size();
        const DVec3 n = real ? output_[f].normal : DVec3();
        row[0][f % 4] = float(n.x), row[1][f % 4] = float(n.y), row[2][f % 4] = float(n.z);
        row[3][f % 4] = real ? float(n.Dot(output_[f].centroid)) : FLT_MAX;
    }
    // Rounding the planes and the sums to floats moves a distance by a few float steps of the
    // largest coordinates: well within this.
    const double rounding = 8.0 * coplanar_;
    MarkPoints(corners_);
    for (std::size_t word = 0; word < marks_.size(); ++word)
        for (uint64_t bits = marks_[word]; bits != 0; bits &= bits - 1) {
            const int i = int(word * 64) + std::countr_zero(bits);
            const Float3& p = input_[i];
            Lanes front = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
            for (std::size_t g = 0; g < groups; ++g) {
                const Lanes* row = &rows[4 * g];
                const Lanes d = row[0] * p.x + row[1] * p.y + row[2] * p.z - row[3];
                front = d > front ? d : front;
            }
            const float most = std::max(std::max(front[0], front[1]), std::max(front[2], front[3]));
            if (double(most) <= tolerance_ - rounding) continue;
            for (const Face& f : output_) {
                const double d = f.normal.Dot(P(i) - f.centroid);
                if (d > tolerance_) {
                    why = FormatError("Hull building failed: corner %d lies %g in front of a face", i, d);
                    return false;
                }
            }
        }
    // Once round: closed and bending nowhere inward, a surface may still go round a hull thinner
    // than the tolerance twice, or fold over itself there, and its volume, centre and inertia are
    // then not the hull's. A flat hull has no inside.
    if (!flat_ && !SilhouetteGoesRoundOnce(input_, outline, view, coplanar_, tolerance_)) {
        why = "Hull building failed: the faces do not go round the hull's inside exactly once";
        return false;
    }
    // A hull built to the end holds every point within (a few times) its tolerance.
    if (result == Result::Success) {
        int point;
        const double worst = MaxError(point);
        if (worst > 4.0 * tolerance_) {
            why = FormatError("Hull building failed, point %d had an error of %g (relative to tolerance: %g)", point,
                              worst, worst / tolerance_);
            return false;
        }
    }
    return true;
}

ConvexHullBuilder::Result ConvexHullBuilder::Exact(int maxVertices, String why, String& error) {
    // The hull grown with exact decisions. Its faces keep their triangles unless coplanar, so it
    // is only the answer where the quickhull's hull failed.
    output_.clear();
    corners_.clear();
    errorKnown_ = false;
    flat_ = false;
    ExactHullBuilder exact(input_);
    String ignored;  // the points are finite here, and the first reason says more
    const ExactHullBuilder::Result built = exact.Build(maxVertices, tolerance_, ignored);
    if (built == ExactHullBuilder::Result::Flat || built == ExactHullBuilder::Result::Failed) {
        error = std::move(why);
        return Result::Failed;
    }
    const Array<int>& sizes = exact.FaceSizes();
    const Array<int>& corners = exact.Corners();
    for (std::size_t f = 0, first = 0; f < sizes.size(); first += std::size_t(sizes[f++])) {
        Face out;
        out.first = uint32_t(corners_.size());
        out.count = uint32_t(sizes[f]);
        corners_.insert(corners_.end(), corners.begin() + std::ptrdiff_t(first),
                        corners.begin() + std::ptrdiff_t(first + std::size_t(sizes[f])));
        // The plane as the growing sets it: the normal summed over the fan, the corners' average.
        const DVec3 origin = P(corners_[out.first]);
        DVec3 sum, centroid = origin;
        for (uint32_t k = 1; k < out.count; ++k) {
            centroid += P(corners_[out.first + k]);
            if (k + 1 < out.count)
                sum += (P(corners_[out.first + k]) - origin).Cross(P(corners_[out.first + k + 1]) - origin);
        }
        out.normal = sum.Normalized();
        out.centroid = centroid * (1.0 / double(out.count));
        output_.push_back(out);
    }
    const Result result =
        built == ExactHullBuilder::Result::Success ? Result::Success : Result::MaxVerticesReached;
    if (!Sound(result, error)) {
        output_.clear();
        corners_.clear();
        return Result::Failed;
    }
    return result;
}

ConvexHullBuilder::Result ConvexHullBuilder::Grow(int maxVertices, String& error) {
    const int n = int(input_.size());
    for (;;) {
        int face = -1, point = -1;
        double farthest = 0.0;
        bool nearPlane = false;
        for (int f : live_)
            if (faces_[f].farthest >= 0 && faces_[f].farthestDistance > farthest)
                farthest = faces_[f].farthestDistance, face = f;
        if (face >= 0) {
            point = faces_[face].farthest;
        } else {
            // Points near a face's plane but beyond its edges, and points left on faces whose plane
            // moved under them: once nothing else is outside, they are measured against the hull as it
            // is now, and the farthest still in front of a face is added.
            Array<int> again;
            for (const Coplanar& cp : nearPlane_) again.push_back(cp.point);
            nearPlane_.clear();
            for (int f : live_) {
                // Points near the plane stay: only those farther out need a face again.
                Array<int>& outside = faces_[f].outside;
                std::size_t keep = 0;
                for (int i : outside) {
                    if (faces_[f].Distance(P(i)) > tolerance_)
                        again.push_back(i);
                    else
                        outside[keep++] = i;
                }
                outside.resize(keep);
            }
            if (again.empty()) break;
            if (AssignPoints(again.data(), again.size(), live_, -1)) continue;
            if (nearPlane_.empty()) break;
            do {
                std::size_t far = 0;
                for (std::size_t k = 1; k < nearPlane_.size(); ++k)
                    if (nearPlane_[k].edgeDistance > nearPlane_[far].edgeDistance) far = k;
                point = nearPlane_[far].point;
                farthest = nearPlane_[far].edgeDistance;
                nearPlane_[far] = nearPlane_.back();
                nearPlane_.pop_back();
                double distance;
                face = FacingFace(P(point), live_, distance);
            } while (face < 0 && !nearPlane_.empty());
            if (face < 0) break;
            nearPlane = true;
        }
        // The count of added points overestimates the corners (merges drop some): count them when
        // the limit seems reached.
        if (used_ >= maxVertices) {
            used_ = CountCorners();
            if (used_ >= maxVertices) {
                // The point stays outside, for the refinement to see.
                if (nearPlane) nearPlane_.push_back({point, farthest});
                return Result::MaxVerticesReached;
            }
        }
        ++used_;
        // Each round makes a point a corner; more rounds than points would mean corners coming and
        // going for ever on rounding noise.
        if (++rounds_ > 2 * n + 16 || !AddPoint(face, point)) {
            error = "Hull building failed: the faces seen from a point do not form one patch";
            return Result::Failed;
        }
    }
    return Result::Success;
}

bool ConvexHullBuilder::Refine(int maxVertices) {
    // The corners the growing stopped at are improved on. The refiner keeps every point the
    // growing left outside or near the hull, and bounds the distance of each from the hull of the
    // corners it chooses; every other point lies inside the grown hull, and so no farther from the
    // chosen hull than the farthest grown corner taken off, which the refiner keeps as well. The
    // chosen hull replaces the grown one only when its bound is the smaller.
    if (live_.size() >= 0xFFFF) return false;  // the refiner numbers faces in 16 bits
    // Points beyond a face's edges near its plane count with the face they lie most in front of.
    for (const Coplanar& c : nearPlane_) {
        double distance;
        const int f = FacingFace(P(c.point), live_, distance);
        if (f >= 0) faces_[f].outside.push_back(c.point);
    }
    HullRefiner refiner(input_);
    double floor = 0.0;
    for (int f : live_) {
        MeshFace& face = faces_[f];
        loop_.clear();
        AppendCorners(f, loop_);
        refiner.AddFace(loop_.data(), int(loop_.size()), face.normal, face.outside);
        if (face.farthest >= 0) floor = std::max(floor, face.farthestDistance);
    }
    const double grown = refiner.Start(floor);
    if (!(grown > 0.0)) return false;
    Array<int> kept;
    const double refined = refiner.Refine(kept);
    if (!(refined < grown)) return false;
    // The refiner's surface, when convex, is the hull of the kept corners: its triangles are
    // joined into faces as the growing joins them. Otherwise the hull is built again from them.
    Array<int> triangles, neighbours;
    if (refiner.Surface(triangles, neighbours) && Adopt(triangles, neighbours, kept, refined, grown)) return true;
    Array<Float3> points;
    points.reserve(kept.size());
    for (int i : kept) points.push_back(input_[i]);
    // Checked as this hull, against this hull's tolerance, once it is taken.
    ConvexHullBuilder hull(points);
    hull.checked_ = false;
    String ignored;
    if (hull.Build(maxVertices, 0.0f, ignored) != Result::Success || hull.flat_) return false;
    // A chosen corner that rounding left off the rebuilt hull adds its distance to the bound.
    Array<char> used(kept.size(), 0);
    for (int i : hull.corners_) used[std::size_t(i)] = 1;
    int far;
    const double slack = std::count(used.begin(), used.end(), 1) == std::ptrdiff_t(kept.size()) ? 0.0 : hull.MaxError(far);
    if (!(refined + slack < grown)) return false;
    output_ = std::move(hull.output_);
    corners_.clear();
    for (int i : hull.corners_) corners_.push_back(kept[std::size_t(i)]);
    return true;
}

bool ConvexHullBuilder::Adopt(const Array<int>& triangles, const Array<int>& neighbours, const Array<int>& kept,
                              double refined, double grown) {
    Array<Face> grownFaces = std::move(output_);
    Array<int> grownCorners = std::move(corners_);
    output_.clear();
    corners_.clear();
    edges_.clear();
    freeEdges_.clear();
    faces_.clear();
    live_.clear();
    for (std::size_t k = 0; k + 2 < triangles.size(); k += 3) NewTriangle(triangles[k], triangles[k + 1], triangles[k + 2]);
    // Twins: the edge a -> b of one triangle meets b -> a of the triangle across.
    bool closed = true;
    for (int f = 0; f < int(faces_.size()) && closed; ++f)
        for (int k = 0, e = faces_[f].edge; k < 3; ++k, e = edges_[e].next) {
            const int across = neighbours[std::size_t(f) * 3 + std::size_t(k)];
            const int end = edges_[edges_[e].next].start;
            int g = across >= 0 ? faces_[across].edge : -1;
            for (int m = 0; m < 3 && g >= 0 && edges_[g].start != end; ++m) g = edges_[g].next;
            if (g < 0 || edges_[g].start != end || edges_[edges_[g].next].start != edges_[e].start) closed = false;
            else edges_[e].twin = g;
        }
    if (closed) {
        Array<int> affected;
        for (int f : live_) UpdatePlane(f), affected.push_back(f);
        MergeAffected(affected);
        live_.erase(std::remove_if(live_.begin(), live_.end(), [&](int f) { return faces_[f].removed; }), live_.end());
        Collect();
        // A kept corner that joining faces left off adds its distance to the bound.
        double slack = 0.0;
        MarkPoints(corners_);
        for (int i : kept)
            if (!Marked(i)) slack = std::max(slack, HullDistance(P(i), -1));
        if (refined + slack < grown && live_.size() >= 4) return true;
    }
    output_ = std::move(grownFaces);
    corners_ = std::move(grownCorners);
    return false;
}

ConvexHullBuilder::Result ConvexHullBuilder::BuildFlat(int a, int b, int c, const DVec3& normal, int maxVertices,
                                                       double tolerance) {
    flat_ = true;
    // In the plane's own coordinates the hull is a polygon, grown by the point farthest outside it
    // like the solid hull; its two sides become two faces back to back.
    const DVec3 axisX = Perpendicular(normal), axisY = normal.Cross(axisX);
    const int n = int(input_.size());
    struct Node {
        Node(int p, int n, int r) : point(p), next(n), prev(r) {}
        int point, next, prev;
        double nx = 0, ny = 0, cx = 0, cy = 0;  // unit outward normal and centre of the edge to next
        Array<int> outside;
        int farthest = -1;
        double farthestDistance = 0.0;
    };
    Array<double> px(n), py(n);
    double maxX = 0.0, maxY = 0.0;
    for (int i = 0; i < n; ++i) {
        px[i] = axisX.Dot(P(i)), py[i] = axisY.Dot(P(i));
        maxX = std::max(maxX, std::abs(px[i])), maxY = std::max(maxY, std::abs(py[i]));
    }
    const double limit = std::max(2.0 * FLT_EPSILON * (maxX + maxY), tolerance);
    if ((px[b] - px[a]) * (py[c] - py[a]) - (py[b] - py[a]) * (px[c] - px[a]) < 0.0) std::swap(a, b);

    Array<Node> nodes;
    nodes.reserve(64);
    auto setEdge = [&](int k) {
        Node& e = nodes[k];
        const Node& to = nodes[e.next];
        double ex = px[to.point] - px[e.point], ey = py[to.point] - py[e.point], l = std::sqrt(ex * ex + ey * ey);
        e.nx = l > 0.0 ? ey / l : 0.0, e.ny = l > 0.0 ? -ex / l : 0.0;
        e.cx = 0.5 * (px[e.point] + px[to.point]), e.cy = 0.5 * (py[e.point] + py[to.point]);
    };
    auto distance = [&](int k, int i) {
        return nodes[k].nx * (px[i] - nodes[k].cx) + nodes[k].ny * (py[i] - nodes[k].cy);
    };
    auto assign = [&](int i, const int* candidates, int count) {
        int bestEdge = -1;
        double bestDistance = 0.0;
        for (int k = 0; k < count; ++k) {
            double dist = distance(candidates[k], i);
            if (dist > bestDistance) bestDistance = dist, bestEdge = candidates[k];
        }
        if (bestEdge < 0) return;
        Node& e = nodes[bestEdge];
        e.outside.push_back(i);
        if (bestDistance > e.farthestDistance) e.farthestDistance = bestDistance, e.farthest = i;
    };
    nodes.emplace_back(a, 1, 2);
    nodes.emplace_back(b, 2, 0);
    nodes.emplace_back(c, 0, 1);
    for (int k = 0; k < 3; ++k) setEdge(k);
    const int start[3] = {0, 1, 2};
    for (int i = 0; i < n; ++i)
        if (i != a && i != b && i != c) assign(i, start, 3);

    int first = 0, count = 3;
    bool capped = false;
    Array<int> orphans;
    for (;;) {
        if (count >= maxVertices) {
            capped = true;
            break;
        }
        int edge = -1;
        double farthest = 0.0;
        int k = first;
        do {
            if (nodes[k].farthest >= 0 && nodes[k].farthestDistance > farthest)
                farthest = nodes[k].farthestDistance, edge = k;
            k = nodes[k].next;
        } while (k != first);
        if (edge < 0 || farthest < limit) break;
        const int p = nodes[edge].farthest;
        // The run of edges that see the point is replaced by two edges through it.
        int from = edge, to = edge;
        while (nodes[from].prev != edge && distance(nodes[from].prev, p) > 0.0) from = nodes[from].prev;
        while (nodes[to].next != from && distance(nodes[to].next, p) > 0.0) to = nodes[to].next;
        orphans.clear();
        for (int r = from;; r = nodes[r].next) {
            for (int i : nodes[r].outside)
                if (i != p) orphans.push_back(i);
            nodes[r].outside = Array<int>();
            nodes[r].farthest = -1;
            nodes[r].farthestDistance = 0.0;
            if (r != from) --count;
            if (r == to) break;
        }
        const int after = nodes[to].next;
        const int added = int(nodes.size());
        nodes.emplace_back(p, after, from);
        nodes[from].next = added;
        nodes[after].prev = added;
        first = from;
        count += 1;
        setEdge(from);
        setEdge(added);
        const int fresh[2] = {from, added};
        for (int i : orphans) assign(i, fresh, 2);
    }

    Face top;
    top.first = 0;
    int k = first;
    do {
        corners_.push_back(nodes[k].point);
        k = nodes[k].next;
    } while (k != first);
    top.count = uint32_t(corners_.size());
    DVec3 sum, centroid;
    const DVec3 origin = P(corners_[0]);
    for (uint32_t i = 0; i < top.count; ++i) {
        centroid += P(corners_[i]);
        sum += (P(corners_[i]) - origin).Cross(P(corners_[(i + 1) % top.count]) - origin);
    }
    top.normal = sum.LengthSq() > 0.0 ? sum.Normalized() : normal;
    top.centroid = centroid * (1.0 / top.count);
    Face bottom = top;
    bottom.first = top.count;
    bottom.normal = -top.normal;
    for (uint32_t i = 0; i < top.count; ++i) corners_.push_back(corners_[top.count - 1 - i]);
    output_.push_back(top);
    output_.push_back(bottom);
    return capped ? Result::MaxVerticesReached : Result::Success;
}

int ConvexHullBuilder::NewEdge(int start, int face) {
    int e;
    if (!freeEdges_.empty()) {
        e = freeEdges_.back();
        freeEdges_.pop_back();
    } else {
        e = int(edges_.size());
        edges_.emplace_back();
    }
    edges_[e] = {start, face, -1, -1};
    return e;
}

void ConvexHullBuilder::FreeEdge(int e) {
    edges_[e].face = -1;
    freeEdges_.push_back(e);
}

void ConvexHullBuilder::Recycle(Array<int>& list) {
    // Only short lists are kept: the long ones of the first faces go back to the heap, which
    // hands their pages out again, where holding them would make the build touch fresh pages.
    if (list.capacity() <= kSpareCapacity) {
        list.clear();
        spare_.push_back(std::move(list));
    }
    list = Array<int>();
}

int ConvexHullBuilder::NewTriangle(int a, int b, int c) {
    const int f = int(faces_.size());
    faces_.emplace_back();
    if (!spare_.empty()) {
        faces_[f].outside = std::move(spare_.back());
        spare_.pop_back();
    }
    int e0 = NewEdge(a, f), e1 = NewEdge(b, f), e2 = NewEdge(c, f);
    edges_[e0].next = e1, edges_[e1].next = e2, edges_[e2].next = e0;
    faces_[f].edge = e0;
    live_.push_back(f);
    return f;
}

void ConvexHullBuilder::UpdatePlane(int f) {
    MeshFace& face = faces_[f];
    const int first = face.edge;
    const DVec3 origin = P(edges_[first].start);
    DVec3 sum, centroid = origin;
    int count = 1;
    int e = edges_[first].next;
    DVec3 previous = P(edges_[e].start) - origin;
    centroid += P(edges_[e].start);
    ++count;
    for (e = edges_[e].next; e != first; e = edges_[e].next) {
        const DVec3 p = P(edges_[e].start);
        DVec3 current = p - origin;
        sum += previous.Cross(current);
        previous = current;
        centroid += p;
        ++count;
    }
    face.doubleArea = sum.Length();
    face.normal = face.doubleArea > 0.0 ? sum * (1.0 / face.doubleArea) : DVec3();
    face.centroid = centroid * (1.0 / count);
    face.offset = face.normal.Dot(face.centroid);
}

int ConvexHullBuilder::Prev(int e) const {
    int p = e;
    while (edges_[p].next != e) p = edges_[p].next;
    return p;
}

void ConvexHullBuilder::MakeTetrahedron(int a, int b, int c, int d) {
    const int f[4] = {NewTriangle(a, b, d), NewTriangle(b, c, d), NewTriangle(c, a, d), NewTriangle(a, c, b)};
    // Twins: the edge x->y of one face meets y->x of another.
    for (int i = 0; i < 4; ++i)
        for (int e = faces_[f[i]].edge, k = 0; k < 3; ++k, e = edges_[e].next) {
            const int x = edges_[e].start, y = edges_[edges_[e].next].start;
            for (int j = 0; j < 4; ++j) {
                if (j == i) continue;
                for (int g = faces_[f[j]].edge, m = 0; m < 3; ++m, g = edges_[g].next)
                    if (edges_[g].start == y && edges_[edges_[g].next].start == x) edges_[e].twin = g;
            }
        }
    for (int i = 0; i < 4; ++i) UpdatePlane(f[i]);
}

int ConvexHullBuilder::FacingFace(const DVec3& p, const Array<int>& faces, double& distance) const {
    int best = -1;
    distance = 0.0;
    for (int f : faces) {
        const MeshFace& face = faces_[f];
        if (face.removed) continue;
        double d = face.Distance(p);
        if (d > distance) distance = d, best = f;
    }
    return best;
}

double ConvexHullBuilder::EdgeDistance(const DVec3& p, int f) const {
    const MeshFace& face = faces_[f];
    double best = DBL_MAX;
    bool inside = true;
    int e = face.edge;
    do {
        const DVec3 a = P(edges_[e].start), b = P(edges_[edges_[e].next].start);
        if (BeyondEdge(p, face.normal, a, b)) {
            inside = false;
            best = std::min(best, SegmentDistance(p, a, b));
        }
        e = edges_[e].next;
    } while (e != face.edge);
    return inside ? 0.0 : best;
}

// Flattened: every point of a face that goes passes here again, and called out of line, as the
// compiler leaves them, the appends to the face lists take a good part of the hull's time.
__attribute__((flatten)) bool ConvexHullBuilder::AssignPoints(const int* points, std::size_t count,
                                                               const Array<int>& faces, int skip, int skip2, int skip3,
                                                               int skip4) {
    front_.Clear();
    for (int f : faces) {
        const MeshFace& face = faces_[f];
        if (!face.removed) front_.Add(face.normal, face.offset, f);
    }
    bool added = false;
    // Most calls skip one point: the other three compares are left out of the loop then.
    const bool more = skip2 >= 0 || skip3 >= 0 || skip4 >= 0;
    for (std::size_t k = 0; k < count; ++k) {
        const int point = points ? points[k] : int(k);
        if (point == skip || (more && (point == skip2 || point == skip3 || point == skip4))) continue;
        const DVec3 p = P(point);
        double distance;
        const int f = front_.Farthest(p, distance);
        if (f < 0) continue;
        if (distance <= tolerance_) {
            // Near the plane: it may still lie far beyond the face's edges, as on a thin hull.
            // Otherwise it need not become a corner, but stays with the face: at the corner limit
            // the refinement must know every point outside the hull.
            double beyond = EdgeDistance(p, f);
            if (beyond > tolerance_)
                nearPlane_.push_back({point, beyond});
            else
                faces_[f].outside.push_back(point);
            continue;
        }
        MeshFace& face = faces_[f];
        face.outside.push_back(point);
        if (distance > face.farthestDistance) face.farthestDistance = distance, face.farthest = point;
        added = true;
    }
    return added;
}

void ConvexHullBuilder::DropOutside(int f, int point) {
    MeshFace& face = faces_[f];
    auto it = std::find(face.outside.begin(), face.outside.end(), point);
    if (it != face.outside.end()) {
        *it = face.outside.back();
        face.outside.pop_back();
    }
    face.farthest = -1;
    face.farthestDistance = 0.0;
    for (int i : face.outside) {
        double d = face.Distance(P(i));
        if (d > tolerance_ && d > face.farthestDistance) face.farthestDistance = d, face.farthest = i;
    }
}

bool ConvexHullBuilder::FindHorizon(int point, int seed, Array<int>& visible, Array<int>& horizon) {
    const DVec3 p = P(point);
    ++round_;
    visible.assign(1, seed);
    faces_[seed].visible = round_;
    for (std::size_t k = 0; k < visible.size(); ++k) {
        int e = faces_[visible[k]].edge;
        do {
            const int g = edges_[edges_[e].twin].face;
            if (faces_[g].visible != round_ && faces_[g].Distance(p) > 0.0) {
                faces_[g].visible = round_;
                visible.push_back(g);
            }
            e = edges_[e].next;
        } while (e != faces_[visible[k]].edge);
    }
    // The faces seen must form one patch bounded by one simple loop of edges. Rounding on nearly
    // coplanar faces could break that (a face left out in the middle, two parts meeting at a
    // corner); the hull is then refused rather than folded.
    horizon.clear();
    ends_.clear();
    for (int f : visible) {
        int e = faces_[f].edge;
        do {
            if (faces_[edges_[edges_[e].twin].face].visible != round_) {
                horizon.push_back(e);
                ends_.push_back({edges_[e].start, e});
            }
            e = edges_[e].next;
        } while (e != faces_[f].edge);
    }
    if (horizon.empty()) return false;
    // Horizon edges by the corner they leave: a corner left twice is where two parts meet.
    std::sort(ends_.begin(), ends_.end());
    for (std::size_t k = 1; k < ends_.size(); ++k)
        if (ends_[k].first == ends_[k - 1].first) return false;
    // Walk the loop from the first edge; it must pass every horizon edge.
    loop_.clear();
    int e = horizon[0];
    do {
        loop_.push_back(e);
        const int end = edges_[edges_[e].next].start;
        auto next = std::lower_bound(ends_.begin(), ends_.end(), std::pair<int, int>(end, -1));
        if (next == ends_.end() || next->first != end) return false;
        e = next->second;
    } while (e != horizon[0] && loop_.size() <= horizon.size());
    if (e != horizon[0] || loop_.size() != horizon.size()) return false;
    horizon.swap(loop_);
    return true;
}

bool ConvexHullBuilder::AddPoint(int face, int point) {
    const DVec3 p = P(point);
    if (faces_[face].Distance(p) <= 0.0) {
        // A merge since the point was assigned turned the face away from it: the face keeps its
        // other points, and the point goes on the face it is in front of, if any.
        DropOutside(face, point);
        double distance;
        face = FacingFace(p, live_, distance);
        if (face < 0) return true;
    }
    orphans_.clear();
    touched_.clear();
    if (!FindHorizon(point, face, visible_, horizon_)) return false;
    for (int f : visible_) {
        MeshFace& old = faces_[f];
        for (int i : old.outside)
            if (i != point) orphans_.push_back(i);
        Recycle(old.outside);
        old.farthest = -1;
    }

    // A cone of triangles from the horizon to the point.
    const int firstNew = int(faces_.size());
    const int count = int(horizon_.size());
    for (int k = 0; k < count; ++k) {
        const int h = horizon_[k];
        const int f = NewTriangle(edges_[h].start, edges_[edges_[h].next].start, point);
        const int base = faces_[f].edge;
        const int outer = edges_[h].twin;
        edges_[base].twin = outer;
        edges_[outer].twin = base;
    }
    for (int k = 0; k < count; ++k) {
        const int side = edges_[faces_[firstNew + k].edge].next;  // b -> point
        const int other = edges_[edges_[faces_[firstNew + (k + 1) % count].edge].next].next;  // point -> b
        edges_[side].twin = other;
        edges_[other].twin = side;
    }
    for (int f : visible_) {
        MeshFace& old = faces_[f];
        int e = old.edge;
        do {
            const int next = edges_[e].next;
            FreeEdge(e);
            e = next;
        } while (e != old.edge);
        old.edge = -1;
        old.removed = true;
    }
    affected_.clear();
    for (int k = 0; k < count; ++k) {
        UpdatePlane(firstNew + k);
        affected_.push_back(firstNew + k);
        touched_.push_back(firstNew + k);
    }
    MergeAffected(affected_);

    // The points of the removed faces go to the faces that took their place.
    candidates_.clear();
    ++round_;
    for (int f : touched_)
        if (!faces_[f].removed && faces_[f].mark != round_) faces_[f].mark = round_, candidates_.push_back(f);
    AssignPoints(orphans_.data(), orphans_.size(), candidates_, point);
    live_.erase(std::remove_if(live_.begin(), live_.end(), [&](int f) { return faces_[f].removed; }), live_.end());
    return true;
}

bool ConvexHullBuilder::IsSliver(int f) const {
    // A face whose height over its longest edge is below what float coordinates resolve.
    const MeshFace& face = faces_[f];
    double longest = 0.0;
    int e = face.edge;
    do {
        longest = std::max(longest, (P(edges_[edges_[e].next].start) - P(edges_[e].start)).LengthSq());
        e = edges_[e].next;
    } while (e != face.edge);
    return face.doubleArea <= coplanar_ * std::sqrt(longest);
}

bool ConvexHullBuilder::ShouldMerge(int f, int g) const {
    const MeshFace &a = faces_[f], &b = faces_[g];
    if (a.normal.Dot(b.normal) <= 0.0) return false;  // back to back: never one face
    // Merged when the edge between them bends inward, or when each lies in the other's plane
    // within the float resolution. A small face tilted against a large one is kept apart even
    // though its centre lies near the large one's plane: merged, it would bend the polygon.
    const DVec3 delta = b.centroid - a.centroid;
    const double above = a.normal.Dot(delta), below = -b.normal.Dot(delta);
    return above > 0.0 || below > 0.0 || (above > -coplanar_ && below > -coplanar_);
}

void ConvexHullBuilder::MergeNeighbour(int f, int e) {
    const int t = edges_[e].twin;
    const int g = edges_[t].face;
    const int prevE = Prev(e), prevT = Prev(t);
    const int nextE = edges_[e].next, nextT = edges_[t].next;
    for (int x = nextT;; x = edges_[x].next) {
        edges_[x].face = f;
        if (x == prevT) break;
    }
    edges_[prevE].next = nextT;
    edges_[prevT].next = nextE;
    if (faces_[f].edge == e) faces_[f].edge = nextE;
    FreeEdge(e);
    FreeEdge(t);
    MeshFace& from = faces_[g];
    MeshFace& into = faces_[f];
    into.outside.insert(into.outside.end(), from.outside.begin(), from.outside.end());
    if (from.farthest >= 0 && from.farthestDistance > into.farthestDistance)
        into.farthest = from.farthest, into.farthestDistance = from.farthestDistance;
    Recycle(from.outside);
    from.farthest = -1;
    from.edge = -1;
    from.removed = true;
    UpdatePlane(f);
    touched_.push_back(f);
}

void ConvexHullBuilder::MarkAffected(int f, Array<int>& affected) {
    if (std::find(affected.begin(), affected.end(), f) == affected.end()) affected.push_back(f);
    touched_.push_back(f);
}

void ConvexHullBuilder::MergeAffected(Array<int>& affected) {
    while (!affected.empty()) {
        const int f = affected.back();
        affected.pop_back();
        if (faces_[f].removed) continue;
        int merge = -1;
        if (IsSliver(f)) {
            // A sliver joins the neighbour across its longest edge, which keeps the union convex.
            double longest = -1.0;
            int e = faces_[f].edge;
            do {
                double l = (P(edges_[edges_[e].next].start) - P(edges_[e].start)).LengthSq();
                if (l >= longest) longest = l, merge = e;
                e = edges_[e].next;
            } while (e != faces_[f].edge);
        } else {
            int e = faces_[f].edge;
            do {
                const int g = edges_[edges_[e].twin].face;
                if (g != f && ShouldMerge(f, g)) {
                    merge = e;
                    break;
                }
                e = edges_[e].next;
            } while (e != faces_[f].edge);
        }
        if (merge < 0 || edges_[edges_[merge].twin].face == f) continue;
        MergeNeighbour(f, merge);
        FixEdges(f, affected);
        if (!faces_[f].removed) affected.push_back(f);
    }
}

bool ConvexHullBuilder::RemoveTwoEdgeFace(int f, Array<int>& affected) {
    MeshFace& face = faces_[f];
    const int e = face.edge, n = edges_[e].next;
    if (edges_[n].next != e) return false;
    const int te = edges_[e].twin, tn = edges_[n].twin;
    edges_[te].twin = tn;
    edges_[tn].twin = te;
    for (int i : face.outside) orphans_.push_back(i);
    Recycle(face.outside);
    face.farthest = -1;
    FreeEdge(e);
    FreeEdge(n);
    face.edge = -1;
    face.removed = true;
    MarkAffected(edges_[te].face, affected);
    MarkAffected(edges_[tn].face, affected);
    return true;
}

void ConvexHullBuilder::FixEdges(int f, Array<int>& affected) {
    for (bool changed = true; changed;) {
        changed = false;
        int e = faces_[f].edge;
        do {
            const int n = edges_[e].next;
            const int g = edges_[edges_[e].twin].face, gn = edges_[edges_[n].twin].face;
            if (edges_[e].twin == n) {
                // An edge out and back along itself inside the face: drop both.
                const int before = Prev(e);
                edges_[before].next = edges_[n].next;
                if (faces_[f].edge == e || faces_[f].edge == n) faces_[f].edge = before;
                FreeEdge(e);
                FreeEdge(n);
                if (RemoveTwoEdgeFace(f, affected)) return;
                changed = true;
                break;
            }
            if (g == gn && g != f && edges_[edges_[n].twin].next == edges_[e].twin && IsRedundantCorner(e, n, f, g)) {
                // The corner between e and n touches only this face and g: it is no corner of either.
                const int te = edges_[e].twin, tn = edges_[n].twin;
                edges_[tn].next = edges_[te].next;
                if (faces_[g].edge == te) faces_[g].edge = tn;
                FreeEdge(te);
                edges_[tn].twin = e;
                edges_[e].twin = tn;
                edges_[e].next = edges_[n].next;
                if (faces_[f].edge == n) faces_[f].edge = e;
                FreeEdge(n);
                if (!RemoveTwoEdgeFace(g, affected)) {
                    UpdatePlane(g);
                    MarkAffected(g, affected);
                }
                if (RemoveTwoEdgeFace(f, affected)) return;
                changed = true;
                break;
            }
            e = n;
        } while (e != faces_[f].edge);
        if (changed) UpdatePlane(f);
    }
}

bool ConvexHullBuilder::IsRedundantCorner(int e, int n, int f, int g) const {
    // Where two faces meet at an angle, a corner only they share lies on their common line. On a
    // thin hull the two faces lie back to back, and a corner between them is a real turn of the rim.
    if (faces_[f].normal.Dot(faces_[g].normal) > 0.0) return true;
    const DVec3 a = P(edges_[e].start), v = P(edges_[n].start), c = P(edges_[edges_[n].next].start);
    return SegmentDistance(v, a, c) <= coplanar_;
}

void ConvexHullBuilder::AppendCorners(int f, Array<int>& corners) const {
    int e = faces_[f].edge;
    do {
        corners.push_back(edges_[e].start);
        e = edges_[e].next;
    } while (e != faces_[f].edge);
}

void ConvexHullBuilder::MarkPoints(const Array<int>& points) {
    marks_.assign((input_.size() + 63) / 64, 0);
    for (int i : points) marks_[std::size_t(i) >> 6] |= uint64_t(1) << (i & 63);
}

int ConvexHullBuilder::CountCorners() {
    loop_.clear();
    for (int f : live_) AppendCorners(f, loop_);
    MarkPoints(loop_);
    int count = 0;
    for (uint64_t word : marks_) count += std::popcount(word);
    return count;
}

void ConvexHullBuilder::Collect() {
    for (int f : live_) {
        const MeshFace& face = faces_[f];
        Face out;
        out.first = uint32_t(corners_.size());
        AppendCorners(f, corners_);
        out.count = uint32_t(corners_.size()) - out.first;
        out.normal = face.normal;
        out.centroid = face.centroid;
        output_.push_back(out);
    }
}

DVec3 ConvexHullBuilder::Inside() const {
    DVec3 inside;
    for (const Face& f : output_) inside += f.centroid;
    return inside * (1.0 / double(std::max<std::size_t>(1, output_.size())));
}

void ConvexHullBuilder::MassProperties(DVec3& centre, double& volume) const {
    // Tetrahedra from a point inside to each face's fan.
    const DVec3 inside = Inside();
    double sixVolume = 0.0;
    DVec3 weighted;
    for (const Face& f : output_) {
        const DVec3 a = P(corners_[f.first]);
        for (uint32_t k = 1; k + 1 < f.count; ++k) {
            const DVec3 b = P(corners_[f.first + k]), c = P(corners_[f.first + k + 1]);
            double v = (a - inside).Dot((b - inside).Cross(c - inside));
            sixVolume += v;
            weighted += (a + b + c + inside) * v;
        }
    }
    if (flat_ || !(sixVolume > 0.0)) {
        centre = inside;
        volume = 0.0;
        return;
    }
    centre = weighted * (1.0 / (4.0 * sixVolume));
    volume = sixVolume / 6.0;
}

void ConvexHullBuilder::PrepareScan(Scan& scan) const {
    // Points inside the largest ellipsoid around an inner point that the planes allow skip the
    // planes. Shaped by the spread of the corners, it fills most of a long or flat hull, where a
    // ball would fill little. q inside means q . M q < r^2, M the inverse of the spread S; the
    // ellipsoid reaches r sqrt(n . S n) along a plane's normal n.
    scan.inside = Inside();
    DVec3 spread[3];
    for (int i : corners_) {
        const DVec3 q = P(i) - scan.inside;
        spread[0] += q * q.x, spread[1] += q * q.y, spread[2] += q * q.z;
    }
    const DVec3 c0 = spread[1].Cross(spread[2]), c1 = spread[2].Cross(spread[0]), c2 = spread[0].Cross(spread[1]);
    const double det = spread[0].Dot(c0);
    const double scale = spread[0].x + spread[1].y + spread[2].z;
    if (det > 1e-9 * scale * scale * scale && std::isfinite(det)) {
        scan.inverse[0] = c0 * (1.0 / det), scan.inverse[1] = c1 * (1.0 / det), scan.inverse[2] = c2 * (1.0 / det);
    } else {
        // Too flat for an ellipsoid: a ball.
        spread[0] = scan.inverse[0] = DVec3(1.0, 0.0, 0.0);
        spread[1] = scan.inverse[1] = DVec3(0.0, 1.0, 0.0);
        spread[2] = scan.inverse[2] = DVec3(0.0, 0.0, 1.0);
    }
    double reachSq = DBL_MAX;
    for (const Face& f : output_) {
        // Points inside the ellipsoid lie behind every plane by the resolution at least.
        const double gap = f.normal.Dot(f.centroid - scan.inside) - coplanar_;
        const DVec3 sn(spread[0].Dot(f.normal), spread[1].Dot(f.normal), spread[2].Dot(f.normal));
        const double stretch = f.normal.Dot(sn);
        reachSq = gap > 0.0 && stretch > 0.0 ? std::min(reachSq, gap * gap / stretch) : -1.0;
        if (reachSq < 0.0) break;
    }
    // A hair inside, for rounding.
    scan.ballSq = reachSq > 0.0 && reachSq < DBL_MAX ? reachSq * (1.0 - 1e-9) : -1.0;
    // The planes side by side: most points cost only the pass over them.
    scan.rows.clear();
    scan.rows.reserve(output_.size());
    for (int f = 0; f < int(output_.size()); ++f) {
        const Face& face = output_[f];
        scan.rows.push_back({face.normal.x, face.normal.y, face.normal.z, face.normal.Dot(face.centroid), f});
    }
}

double ConvexHullBuilder::Front(const Scan& scan, const DVec3& p, int& face) const {
    face = -1;
    const DVec3 q = p - scan.inside;
    if (q.x * scan.inverse[0].Dot(q) + q.y * scan.inverse[1].Dot(q) + q.z * scan.inverse[2].Dot(q) < scan.ballSq)
        return -DBL_MAX;
    // Starting at the resolution behind the planes: most points lie deeper, and then the branch
    // is hardly ever taken.
    double front = -coplanar_;
    for (const PlaneRow& r : scan.rows) {
        const double d = r.x * p.x + r.y * p.y + r.z * p.z - r.offset;
        if (d > front) front = d, face = r.face;
    }
    return face < 0 ? -DBL_MAX : front;
}

double ConvexHullBuilder::PolygonDistance(const DVec3& p, const Face& f, double d, bool& inside) const {
    double beyond = DBL_MAX;
    inside = true;
    for (uint32_t k = 0; k < f.count; ++k) {
        const DVec3 a = P(corners_[f.first + (k + f.count - 1) % f.count]), b = P(corners_[f.first + k]);
        if (BeyondEdge(p, f.normal, a, b)) inside = false, beyond = std::min(beyond, SegmentDistance(p, a, b));
    }
    return inside ? std::abs(d) : beyond;
}

double ConvexHullBuilder::HullDistance(const DVec3& p, int start) const {
    // The distance from the nearest face. Whether the point lies outside is read from the faces
    // that near (within the float resolution): clearly in front of one of them, it lies outside
    // (where faces meet at an edge or a corner the way out lies between their normals, and where
    // two meet at a sharp angle rounding may make either the nearer); behind one it projects
    // onto, inside (a point inside is nearest to a face straight above it). Faces whose planes
    // float rounding bent a little do not matter: a plane, carried far past its face, may pass in
    // front of points well inside, but the face itself is not near them. A point that is neither
    // lies beyond the rim of a thin hull, where faces meet back to back and their planes, nearly
    // one, cannot tell the sides apart: what the surface winds around it decides. A flat hull has
    // no inside.
    double nearest = DBL_MAX;
    bool inside;
    auto measure = [&](const Face& f) {
        const double d = f.normal.Dot(p - f.centroid);
        // A face no nearer than its plane cannot be nearer than the nearest so far.
        if (std::abs(d) < nearest) nearest = std::min(nearest, PolygonDistance(p, f, d, inside));
    };
    if (start >= 0) measure(output_[std::size_t(start)]);
    for (int f = 0; f < int(output_.size()); ++f)
        if (f != start) measure(output_[std::size_t(f)]);
    if (flat_) return nearest;
    // Within the resolution of the surface a face's side is as good as any reading.
    const double reach = nearest + coplanar_, clear = nearest > coplanar_ ? coplanar_ : 0.0;
    bool below = false;
    auto decides = [&](const Face& f) {
        const double d = f.normal.Dot(p - f.centroid);
        if (std::abs(d) > reach || PolygonDistance(p, f, d, inside) > reach) return false;
        below = below || (inside && d < 0.0);
        return d > clear;
    };
    // The face measured first mostly decides at once.
    if (start >= 0 && decides(output_[std::size_t(start)])) return nearest;
    for (int f = 0; f < int(output_.size()); ++f)
        if (f != start && decides(output_[std::size_t(f)])) return nearest;
    return below || clear == 0.0 || Winding(p) > 0.5 ? 0.0 : nearest;
}

double ConvexHullBuilder::Winding(const DVec3& p) const {
    // The solid angles of the faces' fan triangles seen from p (the formula of Van Oosterom and
    // Strackee), positive for a triangle that faces away from it, summed over the sphere's.
    double angle = 0.0;
    for (const Face& f : output_) {
        const DVec3 a = P(corners_[f.first]) - p;
        const double la = a.Length();
        for (uint32_t k = 1; k + 1 < f.count; ++k) {
            const DVec3 b = P(corners_[f.first + k]) - p, c = P(corners_[f.first + k + 1]) - p;
            const double lb = b.Length(), lc = c.Length();
            angle += 2.0 * std::atan2(a.Dot(b.Cross(c)), la * lb * lc + a.Dot(b) * lc + a.Dot(c) * lb + b.Dot(c) * la);
        }
    }
    return angle / (4.0 * M_PI);
}

double ConvexHullBuilder::MaxError(int& point) const {
    if (errorKnown_) {
        point = errorPoint_;
        return error_;
    }
    point = -1;
    double worst = 0.0;
    if (!output_.empty()) {
        Scan scan;
        PrepareScan(scan);
        for (int i = 0; i < int(input_.size()); ++i) {
            const DVec3 p = P(i);
            int face;
            // Behind every plane by more than the resolution: inside. Nearer than that, a point
            // may lie beyond the rim of a thin hull, where the planes cannot tell; not one behind
            // every plane straight below the face whose plane is nearest.
            const double front = Front(scan, p, face);
            if (!(front > -coplanar_)) continue;
            bool inside;
            if (front <= 0.0 && (PolygonDistance(p, output_[std::size_t(face)], front, inside), inside)) continue;
            const double distance = HullDistance(p, face);
            if (distance > worst) worst = distance, point = i;
        }
    }
    errorKnown_ = true;
    errorPoint_ = point;
    error_ = worst;
    return worst;
}

}  // namespace shapes
