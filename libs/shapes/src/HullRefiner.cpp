#include "shapes/HullRefiner.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>

namespace shapes {
namespace {

// Points tried as a corner's new place: those nearest to halfway between the corner and the
// farthest point around it.
constexpr std::size_t kMoveCandidates = 3;
// Corners are moved only where the largest bound around them is at least this share of the
// largest of all: elsewhere moving buys little.
constexpr double kRelaxShare = 0.8;
// Trades in a row that bring nothing before trading stops, and trades at most.
constexpr int kTradePatience = 8;
constexpr int kTradeRounds = 1000;
// Rounds a corner brought back by a trade stays, and one taken off stays out, so that trades do
// not go round in a circle.
constexpr int kTabu = 5;
// Steps a walk over the surface takes at most before it settles for the triangle it is on.
constexpr int kWalk = 48;
// Points are measured against the current surface once their grown bound passes this share of
// the largest bound; the share is taken again from the largest bound when that comes near.
constexpr double kLevel = 0.7;
constexpr double kLevelNear = 1.15;
// On a large cloud at most this share of the points (and at least this many) is kept on the
// surface from the start: their memory is the refinement's largest.
constexpr std::size_t kKeptShare = 4;
constexpr std::size_t kKeptAtLeast = 16384;
// The packed word of a point nearest to another face's triangle: always kept on the surface.
constexpr uint32_t kForced = 0xFFFFFFFFu;

// The eighth power of a bound relative to the largest: summed, it is ruled by the larger bounds,
// and still falls when one of several equal largest bounds does.
double Spread(double error, double scale) {
    double r = error * scale;
    r *= r;
    r *= r;
    return r * r;
}

// A bound kept in single precision, rounded up so that it stays a bound.
float Up(double d) {
    const float f = float(d);
    // The next float up from a positive finite one is the next bit pattern; rounding goes down
    // about every other time, so it is added, not branched on.
    if (f >= 0.0f && f < FLT_MAX) return std::bit_cast<float>(std::bit_cast<uint32_t>(f) + uint32_t(double(f) < d));
    return double(f) >= d ? f : std::nextafter(f, FLT_MAX);
}

// Squared distance from p to the triangle a, b, c, and the weights of a, b and c at the nearest
// point of the triangle: the nearest point lies inside or on an edge or corner, told apart by
// where p projects.
double Closest(const DVec3& p, const DVec3& a, const DVec3& b, const DVec3& c, double w[3]) {
    const DVec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0) {
        w[0] = 1.0, w[1] = 0.0, w[2] = 0.0;
        return ap.LengthSq();
    }
    const DVec3 bp = p - b;
    const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
    if (d3 >= 0.0 && d4 <= d3) {
        w[0] = 0.0, w[1] = 1.0, w[2] = 0.0;
        return bp.LengthSq();
    }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        const double t = d1 / (d1 - d3);
        w[0] = 1.0 - t, w[1] = t, w[2] = 0.0;
        return (ap - ab * t).LengthSq();
    }
    const DVec3 cp = p - c;
    const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
    if (d6 >= 0.0 && d5 <= d6) {
        w[0] = 0.0, w[1] = 0.0, w[2] = 1.0;
        return cp.LengthSq();
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        const double t = d2 / (d2 - d6);
        w[0] = 1.0 - t, w[1] = 0.0, w[2] = t;
        return (ap - ac * t).LengthSq();
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
        const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        w[0] = 0.0, w[1] = 1.0 - t, w[2] = t;
        return (bp - (c - b) * t).LengthSq();
    }
    const double denominator = 1.0 / (va + vb + vc);
    const double v = vb * denominator, u = vc * denominator;
    w[0] = 1.0 - v - u, w[1] = v, w[2] = u;
    return (ap - ab * v - ac * u).LengthSq();
}

}  // namespace

double TriangleDistanceSq(const DVec3& p, const DVec3& a, const DVec3& b, const DVec3& c) {
    double w[3];
    return Closest(p, a, b, c, w);
}

HullRefiner::HullRefiner(const Array<Float3>& points) : points_(points) {}

void HullRefiner::AddFace(const int* corners, int count, const DVec3& normal, Array<int>& points) {
    // Kept as given until Start: the corners as point indices in the triangles' slots.
    if (faceTriangles_.empty()) faceTriangles_.push_back(0);
    for (int k = 1; k + 1 < count; ++k) {
        Triangle t;
        t.v[0] = corners[0], t.v[1] = corners[k], t.v[2] = corners[k + 1];
        t.normal = normal;
        triangles_.push_back(t);
    }
    faceTriangles_.push_back(int(triangles_.size()));
    faceLists_.push_back(&points);
}

void HullRefiner::SetSides(const DVec3& a, const DVec3& b, const DVec3& c, const DVec3& normal, DVec3* side) {
    side[0] = normal.Cross(b - a);
    side[1] = normal.Cross(c - b);
    side[2] = normal.Cross(a - c);
}

void HullRefiner::SetPlane(Triangle& t, const DVec3* fallback) const {
    const DVec3 &a = corners_[t.v[0]].p, &b = corners_[t.v[1]].p, &c = corners_[t.v[2]].p;
    const DVec3 e1 = b - a, e2 = c - a, n = e1.Cross(e2);
    const double length = n.Length();
    if (length > 1e-12 * std::sqrt(e1.LengthSq() * e2.LengthSq()) || fallback == nullptr)
        t.normal = length > 0.0 ? n * (1.0 / length) : t.normal;
    else
        t.normal = *fallback;
    t.offset = t.normal.Dot(a);
    SetSides(a, b, c, t.normal, t.side);
}

int HullRefiner::EdgeOf(int t, int corner) const {
    const int* v = triangles_[t].v;
    return v[0] == corner ? 0 : v[1] == corner ? 1 : v[2] == corner ? 2 : -1;
}

void HullRefiner::Link(int t, int k, int u, int m) {
    if (journal_) SaveTriangle(t), SaveTriangle(u);
    triangles_[t].next[k] = u;
    triangles_[u].next[m] = t;
}

double HullRefiner::Start(double floor) {
    if (triangles_.empty()) return -1.0;
    // The corners: every point that is a corner of a face, in the order of the point indices. A bit
    // per input point marks them (sorting the many repeats costs more), and a corner's number is
    // the count of marked points before it.
    const std::size_t words = (points_.size() + 63) / 64;
    Array<uint64_t> marked(words, 0);
    for (const Triangle& t : triangles_)
        for (int v : t.v) marked[std::size_t(v) >> 6] |= uint64_t(1) << (v & 63);
    Array<int> points, before(words, 0);
    for (std::size_t w = 0; w < words; ++w) {
        before[w] = int(points.size());
        for (uint64_t b = marked[w]; b != 0; b &= b - 1) points.push_back(int(w * 64) + std::countr_zero(b));
    }
    auto number = [&](int v) {
        const std::size_t w = std::size_t(v) >> 6;
        return before[w] + std::popcount(marked[w] & ((uint64_t(1) << (v & 63)) - 1));
    };
    grownCorners_ = int(points.size());
    corners_.reserve(points.size() * 2);
    std::size_t added = 0;
    for (const Array<int>* list : faceLists_) added += list->size();
    items_.reserve(points.size() + added);  // pages are touched only as items come in
    for (int point : points) {
        Corner c;
        c.point = point;
        c.p = P(point);
        c.item = int(items_.size());
        items_.push_back({point, -1, -1, 0.0f, {0, 0}, kNoFace, 0});
        corners_.push_back(c);
    }
    for (std::size_t f = 0; f + 1 < faceTriangles_.size(); ++f)
        for (int t = faceTriangles_[f]; t < faceTriangles_[f + 1]; ++t) {
            Triangle& tri = triangles_[t];
            for (int& v : tri.v) v = number(v);
            const DVec3 normal = tri.normal;
            SetPlane(tri, &normal);
            for (int v : tri.v) corners_[v].triangle = t;
        }
    // Neighbours: every edge a -> b meets exactly one edge b -> a.
    struct Edge {
        int low, high, t, k;
        bool operator<(const Edge& o) const {
            return low != o.low ? low < o.low : high != o.high ? high < o.high : t != o.t ? t < o.t : k < o.k;
        }
    };
    Array<Edge> edges;
    edges.reserve(triangles_.size() * 3);
    for (int t = 0; t < int(triangles_.size()); ++t)
        for (int k = 0; k < 3; ++k) {
            const int a = triangles_[t].v[k], b = triangles_[t].v[(k + 1) % 3];
            if (a == b) return -1.0;
            edges.push_back({std::min(a, b), std::max(a, b), t, k});
        }
    std::sort(edges.begin(), edges.end());
    for (std::size_t e = 0; e < edges.size(); e += 2) {
        if (e + 1 >= edges.size() || edges[e].low != edges[e + 1].low || edges[e].high != edges[e + 1].high ||
            (e + 2 < edges.size() && edges[e + 2].low == edges[e].low && edges[e + 2].high == edges[e].high))
            return -1.0;
        const Edge &x = edges[e], &y = edges[e + 1];
        if (triangles_[x.t].v[x.k] == triangles_[y.t].v[y.k]) return -1.0;  // the same way round: not closed
        triangles_[x.t].next[x.k] = y.t;
        triangles_[y.t].next[y.k] = x.t;
    }
    grown_ = triangles_;
    // The faces around each grown corner.
    const int faces = int(faceLists_.size());
    aroundFirst_.assign(std::size_t(grownCorners_) + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        Array<int> fill;
        if (pass == 1) {
            for (int c = 0; c < grownCorners_; ++c) aroundFirst_[std::size_t(c) + 1] += aroundFirst_[std::size_t(c)];
            around_.resize(std::size_t(aroundFirst_.back()));
            fill.assign(aroundFirst_.begin(), aroundFirst_.end() - 1);
        }
        for (int f = 0; f < faces; ++f) {
            ++mark_;
            for (int t = faceTriangles_[std::size_t(f)]; t < faceTriangles_[std::size_t(f) + 1]; ++t)
                for (int v : triangles_[t].v) {
                    if (corners_[v].mark == mark_) continue;
                    corners_[v].mark = mark_;
                    if (pass == 0)
                        ++aroundFirst_[std::size_t(v) + 1];
                    else
                        around_[std::size_t(fill[std::size_t(v)]++)] = f;
                }
        }
    }
    // Every point added is measured against the grown surface and its place packed; those above
    // the level, and the few nearest to another face's triangle, are kept on the surface. On a
    // large cloud the level rises so that at most a share of the points is kept.
    unit_ = floor > 0.0 ? floor / 254.0 : 1.0;
    faceFirst_.assign(std::size_t(faces) + 1, 0);
    for (int f = 0; f < faces; ++f)
        faceFirst_[std::size_t(f) + 1] = faceFirst_[std::size_t(f)] + int(faceLists_[std::size_t(f)]->size());
    packed_.resize(std::size_t(faceFirst_.back()));
    // A few points are all kept at once; of many, those above the level, their places counted
    // first and the level set so that at most a share is kept.
    const std::size_t most = std::max(kKeptAtLeast, packed_.size() / kKeptShare);
    const bool count = packed_.size() > most;
    uint32_t top = count ? uint32_t(std::lround(254.0 * kLevel)) : 0;
    level_ = top * unit_;
    std::size_t counts[256] = {};
    double largest = 0.0;
    for (int f = 0; f < faces; ++f) {
        Array<int>& list = *faceLists_[std::size_t(f)];
        for (int slot = 0; slot < int(list.size()); ++slot) {
            const int point = list[std::size_t(slot)];
            const Located at = Locate(grown_, P(point), faceTriangles_[std::size_t(f)]);
            largest = std::max(largest, at.bound);
            if (count) {
                const bool within = at.triangle >= faceTriangles_[std::size_t(f)] &&
                    at.triangle < faceTriangles_[std::size_t(f) + 1];
                const uint32_t word = within ? Pack(at) : kForced;
                packed_[std::size_t(faceFirst_[std::size_t(f)] + slot)] = word;
                ++counts[word >> 24];
            } else {
                const int i = int(items_.size());
                items_.push_back({point, -1, -1, 0.0f, {0, 0}, uint16_t(f), 0});
                list[std::size_t(slot)] = ~point;
                Keep(i, at);
            }
        }
    }
    if (count) {
        std::size_t above = 0;
        for (uint32_t b = 255; b > top; --b) above += counts[b];
        while (top < 254 && above > most) above -= counts[++top];  // the top word holds any distance beyond
        level_ = top * unit_;
        for (int f = 0; f < faces; ++f) {
            Array<int>& list = *faceLists_[std::size_t(f)];
            for (int slot = 0; slot < int(list.size()); ++slot)
                if ((packed_[std::size_t(faceFirst_[std::size_t(f)] + slot)] >> 24) > top) {
                    const int point = list[std::size_t(slot)];
                    const int i = int(items_.size());
                    items_.push_back({point, -1, -1, 0.0f, {0, 0}, uint16_t(f), 0});
                    list[std::size_t(slot)] = ~point;
                    Keep(i, Locate(grown_, P(point), faceTriangles_[std::size_t(f)]));
                }
        }
    }
    double size = 0.0;
    for (const Corner& c : corners_) size = std::max({size, std::abs(c.p.x), std::abs(c.p.y), std::abs(c.p.z)});
    flat_ = 1e-9 * size;
    return largest;
}

bool HullRefiner::Star(int v, Array<int>& triangles, Array<int>& ring) const {
    triangles.clear();
    ring.clear();
    const int first = corners_[v].triangle;
    int t = first;
    do {
        const int k = EdgeOf(t, v);
        if (k < 0 || !triangles_[t].alive || triangles.size() > triangles_.size()) return false;
        triangles.push_back(t);
        ring.push_back(triangles_[t].v[(k + 1) % 3]);
        t = triangles_[t].next[(k + 2) % 3];
    } while (t != first);
    return triangles.size() >= 3;
}

HullRefiner::Located HullRefiner::Locate(const Array<Triangle>& surface, const DVec3& p, int start) const {
    int t = start, previous = -1;
    for (int step = 0;; ++step) {
        const Triangle& tri = surface[t];
        const DVec3 &a = corners_[tri.v[0]].p, &b = corners_[tri.v[1]].p, &c = corners_[tri.v[2]].p;
        const double s[3] = {tri.side[0].Dot(p - a), tri.side[1].Dot(p - b), tri.side[2].Dot(p - c)};
        // The edge p lies farthest outside of (or nearest inside), worked out without branches:
        // which one it is can hardly be foretold.
        const bool first = (s[0] <= s[1]) & (s[0] <= s[2]);
        const int k = int(!first) * (2 - int(s[1] <= s[2]));
        if (s[k] >= 0.0) {
            const double d = tri.normal.Dot(p) - tri.offset;
            if (d <= 0.0) {
                // Behind the plane it projects onto: inside, unless a neighbour's plane sees it.
                int ahead = -1;
                double front = 0.0;
                for (int n : tri.next) {
                    const double dn = surface[n].normal.Dot(p) - surface[n].offset;
                    if (dn > front && n != previous) front = dn, ahead = n;
                }
                if (ahead >= 0 && step < kWalk) {
                    previous = t, t = ahead;
                    continue;
                }
                if (ahead >= 0) {
                    // Lost on the way: the distance from this triangle is a bound all the same.
                    Located at{t, 0.0, {}};
                    at.bound = std::sqrt(Closest(p, a, b, c, at.weight));
                    return at;
                }
            }
            const double sum = s[0] + s[1] + s[2];
            Located at{t, std::max(d, 0.0), {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0}};
            if (sum > 0.0) at.weight[0] = s[1] / sum, at.weight[1] = s[2] / sum, at.weight[2] = s[0] / sum;
            return at;
        }
        const int next = tri.next[k];
        if (next == previous || step >= kWalk) {
            // Beyond the edge both ways: nearest to the edge or a corner of one of the two.
            Located at{t, 0.0, {}}, other{next, 0.0, {}};
            at.bound = Closest(p, a, b, c, at.weight);
            const Triangle& o = surface[next];
            other.bound = Closest(p, corners_[o.v[0]].p, corners_[o.v[1]].p, corners_[o.v[2]].p, other.weight);
            if (other.bound < at.bound) at = other;
            at.bound = std::sqrt(at.bound);
            return at;
        }
        previous = t, t = next;
    }
}

void HullRefiner::Put(int i, int t) {
    if (journal_) SaveItem(i), SaveTriangle(t);
    Triangle& tri = triangles_[t];
    Item& item = items_[i];
    item.next = tri.head;
    item.home = t;
    tri.head = i;
    // Selects, not a branch: whether a point comes out farthest can hardly be foretold.
    const bool farther = item.bound > tri.largest;
    tri.worst += (i - tri.worst) * int(farther);
    tri.largest = std::max(tri.largest, item.bound);
    tri.spread += Spread(item.bound, spreadScale_);
}

void HullRefiner::Unlink(int i) {
    const int t = items_[i].home;
    for (int j = triangles_[t].head, previous = -1; j >= 0; previous = j, j = items_[j].next) {
        if (j != i) continue;
        if (previous < 0) {
            if (journal_) SaveTriangle(t);
            triangles_[t].head = items_[i].next;
        } else {
            if (journal_) SaveItem(previous);
            items_[previous].next = items_[i].next;
        }
        break;
    }
    Summarise(t);
}

void HullRefiner::Gather(int t, Array<int>& items) {
    if (journal_) SaveTriangle(t);
    Triangle& tri = triangles_[t];
    for (int i = tri.head; i >= 0; i = items_[i].next) items.push_back(i);
    tri.head = -1;
    tri.largest = 0.0f;
    tri.worst = -1;
    tri.spread = 0.0;
}

void HullRefiner::Summarise(int t) {
    if (journal_) SaveTriangle(t);
    Triangle& tri = triangles_[t];
    tri.largest = 0.0f;
    tri.worst = -1;
    tri.spread = 0.0;
    for (int i = tri.head; i >= 0; i = items_[i].next) {
        const float b = items_[i].bound;
        tri.worst += (i - tri.worst) * int(b > tri.largest);  // as in Put
        tri.largest = std::max(tri.largest, b);
        tri.spread += Spread(b, spreadScale_);
    }
}

void HullRefiner::Keep(int i, const Located& at) {
    if (journal_) SaveItem(i);
    Item& item = items_[i];
    item.bound = Up(at.bound);
    item.weight[0] = uint16_t(std::clamp(at.weight[0], 0.0, 1.0) * 65535.0 + 0.5);
    item.weight[1] = uint16_t(std::clamp(at.weight[1], 0.0, 1.0) * 65535.0 + 0.5);
    Put(i, at.triangle);
}

inline double HullRefiner::Weight(const Item& item, int k) const {
    // Stored to 1/65535: a little more, so that a bound built on it stays one. The third corner's
    // is what the first two leave.
    const double w = k < 2 ? item.weight[k] / 65535.0 : 1.0 - item.weight[0] / 65535.0 - item.weight[1] / 65535.0;
    return std::clamp(w, 0.0, 1.0) + 1.0 / 32768.0;
}

int HullRefiner::NewItem(int point, int face, int slot, int start) {
    const int i = int(items_.size());
    items_.push_back({point, -1, -1, 0.0f, {0, 0}, uint16_t(face), 0});
    if (journal_) SaveMark(face, slot);
    (*faceLists_[std::size_t(face)])[std::size_t(slot)] = ~point;
    Keep(i, Locate(triangles_, P(point), start));
    return i;
}

double HullRefiner::Grown(int c) const {
    const Corner& corner = corners_[c];
    return corner.alive ? 0.0 : double(items_[corner.item].bound);
}

double HullRefiner::GrownBound(const Located& at) const {
    const int* v = grown_[at.triangle].v;
    return at.bound + at.weight[0] * Grown(v[0]) + at.weight[1] * Grown(v[1]) + at.weight[2] * Grown(v[2]);
}

uint32_t HullRefiner::Pack(const Located& at) const {
    // Each part rounded up, so that the quick bound stays a bound.
    auto up = [](double x) {
        if (!(x > 0.0)) return 0u;
        if (x >= 255.0) return 255u;
        const uint32_t u = uint32_t(x);
        return double(u) < x ? u + 1 : u;
    };
    return up(at.bound / unit_) << 24 | up(at.weight[0] * 255.0) << 16 | up(at.weight[1] * 255.0) << 8 |
        up(at.weight[2] * 255.0);
}

void HullRefiner::FaceShares(int f, double share[3], double& most) const {
    // The corners' distances for a face of one triangle; for a larger face, the most of them.
    most = 0.0;
    for (int t = faceTriangles_[std::size_t(f)]; t < faceTriangles_[std::size_t(f) + 1]; ++t)
        for (int v : grown_[t].v) most = std::max(most, Grown(v));
    const bool single = faceTriangles_[std::size_t(f) + 1] - faceTriangles_[std::size_t(f)] == 1;
    for (int k = 0; k < 3; ++k) share[k] = single ? Grown(grown_[faceTriangles_[std::size_t(f)]].v[k]) : most;
}

double HullRefiner::QuickBound(uint32_t packed, const double share[3], bool single, double most) const {
    const double b = double(packed >> 24) * unit_;
    if (!single) return b + most;
    return b + double((packed >> 16) & 255) / 255.0 * share[0] + double((packed >> 8) & 255) / 255.0 * share[1] +
        double(packed & 255) / 255.0 * share[2];
}

void HullRefiner::Promote(int f) {
    Array<int>& list = *faceLists_[std::size_t(f)];
    double share[3], most;
    FaceShares(f, share, most);
    const bool single = faceTriangles_[std::size_t(f) + 1] - faceTriangles_[std::size_t(f)] == 1;
    if (double(level_) >= 255.0 * unit_ + most) return;  // nothing here can pass the level
    int start = -1;
    const uint32_t* packed = &packed_[std::size_t(faceFirst_[std::size_t(f)])];
    for (int slot = 0; slot < int(list.size()); ++slot) {
        const int point = list[std::size_t(slot)];
        if (point < 0 || QuickBound(packed[slot], share, single, most) <= level_) continue;
        const Located at = Locate(grown_, P(point), faceTriangles_[std::size_t(f)]);
        if (GrownBound(at) <= level_) continue;
        if (start < 0) {
            // A triangle near the face on the surface now: around one of its corners.
            for (int v : grown_[faceTriangles_[std::size_t(f)]].v)
                if (start < 0) start = corners_[v].alive ? corners_[v].triangle : items_[corners_[v].item].home;
        }
        NewItem(point, f, slot, start);
    }
}

double HullRefiner::Risk(int c, double change) const {
    // The largest bound of the points followed through the grown surface around grown corner c,
    // once c lies change from the hull and fan_ is the surface around it.
    double largest = 0.0;
    for (int a = aroundFirst_[std::size_t(c)]; a < aroundFirst_[std::size_t(c) + 1]; ++a) {
        const int f = around_[std::size_t(a)];
        double share[3], most;
        FaceShares(f, share, most);
        const int* v = grown_[faceTriangles_[std::size_t(f)]].v;
        for (int k = 0; k < 3; ++k)
            if (v[k] == c) share[k] = change;
        most = std::max(most, change);
        const bool single = faceTriangles_[std::size_t(f) + 1] - faceTriangles_[std::size_t(f)] == 1;
        const Array<int>& list = *faceLists_[std::size_t(f)];
        const uint32_t* packed = &packed_[std::size_t(faceFirst_[std::size_t(f)])];
        for (int slot = 0; slot < int(list.size()); ++slot) {
            const int point = list[std::size_t(slot)];
            if (point < 0) continue;
            const double quick = QuickBound(packed[slot], share, single, most);
            if (quick > largest) largest = std::max(largest, std::min(quick, FanDistance(P(point))));
        }
    }
    return largest;
}

void HullRefiner::PromoteAround(int c) {
    const Corner& corner = corners_[c];
    if (corner.alive) return;
    const float now = items_[corner.item].bound;
    if (now <= corner.checked) {
        if (now < corner.checked) {
            if (journal_) SaveCorner(c);
            corners_[c].checked = now;
        }
        return;
    }
    if (journal_) SaveCorner(c);
    corners_[c].checked = now;
    for (int a = aroundFirst_[std::size_t(c)]; a < aroundFirst_[std::size_t(c) + 1]; ++a) Promote(around_[std::size_t(a)]);
}

void HullRefiner::Level() {
    const double largest = Largest();
    if (largest > kLevelNear * level_) return;
    level_ = kLevel * largest;
    for (int f = 0; f < int(faceLists_.size()); ++f) Promote(f);
}

void HullRefiner::Settle(const Array<int>& items, const Array<int>& fresh) {
    for (int i : items) {
        const DVec3 p = P(items_[i].point);
        int start = items_[i].home;
        if (start < 0 || !triangles_[start].alive) {
            start = fresh[0];
            double front = -DBL_MAX;
            for (int t : fresh) {
                if (!triangles_[t].alive) continue;
                const double d = triangles_[t].normal.Dot(p) - triangles_[t].offset;
                if (d > front) front = d, start = t;
            }
        }
        Keep(i, Locate(triangles_, p, start));
    }
    // A grown corner taken off that moved farther from the surface lifts the points around it.
    for (int i : items)
        if (i < grownCorners_) PromoteAround(i);
}

int HullRefiner::CornerOf(int item) const {
    if (item < grownCorners_) return item;
    for (std::size_t k = itemCorners_.size(); k-- > 0;)
        if (itemCorners_[k].first == item) return itemCorners_[k].second;
    return -1;
}

int HullRefiner::MakeCorner(int item) {
    int c = CornerOf(item);
    if (journal_) SaveItem(item);
    if (c < 0) {
        c = int(corners_.size());
        Corner corner;
        corner.point = items_[item].point;
        corner.item = item;
        corner.p = P(corner.point);
        corners_.push_back(corner);
        itemCorners_.push_back({item, c});
    } else {
        if (journal_) SaveCorner(c);
        corners_[c].alive = true;
        corners_[c].checked = 0.0f;
    }
    items_[item].bound = 0.0f;
    items_[item].home = -1;
    return c;
}

bool HullRefiner::MakeFan(int v, int w, bool fold, const DVec3* to) {
    fan_.clear();
    fanOf_.clear();
    if (!Star(v, star_, ring_)) return false;
    const int m = int(star_.size());
    const DVec3 top = to != nullptr ? *to : fold ? corners_[w].p : P(items_[w].point);
    for (int i = 0; i < m; ++i) {
        const int a = ring_[i], b = ring_[i + 1 < m ? i + 1 : 0];
        if (fold && (a == w || b == w)) {
            fanOf_.push_back(-1);
            continue;
        }
        const Triangle& tri = triangles_[star_[i]];
        const DVec3 &pa = corners_[a].p, &pb = corners_[b].p;
        const DVec3 e1 = pa - top, e2 = pb - top, n = e1.Cross(e2);
        const double length = n.Length();
        // A fan triangle must face the way the one it replaces did, and span an angle.
        if (!(n.Dot(tri.normal) > 0.0) || length <= 1e-12 * std::sqrt(e1.LengthSq() * e2.LengthSq())) return false;
        Fan f;
        f.triangle = star_[i];
        f.a = top, f.b = pa, f.c = pb;
        f.normal = n * (1.0 / length);
        f.offset = f.normal.Dot(top);
        SetSides(f.a, f.b, f.c, f.normal, f.side);
        fanOf_.push_back(int(fan_.size()));
        fan_.push_back(f);
    }
    return !fan_.empty();
}

double HullRefiner::FanDistance(const DVec3& p) const {
    int nearest = -1;
    double front = -DBL_MAX;
    for (int k = 0; k < int(fan_.size()); ++k) {
        const double d = fan_[k].normal.Dot(p) - fan_[k].offset;
        if (d > front) front = d, nearest = k;
    }
    if (nearest < 0) return 0.0;
    const Fan& f = fan_[nearest];
    if (f.side[0].Dot(p - f.a) >= 0.0 && f.side[1].Dot(p - f.b) >= 0.0 && f.side[2].Dot(p - f.c) >= 0.0)
        return std::max(front, 0.0);
    // The nearest plane's triangle first; a triangle whose plane lies farther than the nearest so
    // far (by more than rounding) cannot be nearer.
    double w[3];
    double best = Closest(p, f.a, f.b, f.c, w);
    for (int k = 0; k < int(fan_.size()); ++k) {
        if (k == nearest) continue;
        const Fan& t = fan_[std::size_t(k)];
        const DVec3 ap = p - t.a;
        const double d = t.normal.Dot(ap);
        if (d * d > best + 1e-12 * ap.LengthSq()) continue;
        best = std::min(best, Closest(p, t.a, t.b, t.c, w));
    }
    return std::sqrt(best);
}

HullRefiner::Cost HullRefiner::Measure(int v, int skip, double limit) {
    Cost cost;
    // v itself is taken off by the change; it lies as far from the new surface as from the fan
    // at most, and so does every point of the surface around it, weighted.
    const double h = FanDistance(corners_[v].p);
    cost.largest = h;
    cost.spread = Spread(h, spreadScale_);
    if (h >= limit) return cost;
    // No weight passes 1 + 1/32768: a point below the largest by that much needs no weight.
    const double reach = h * (1.0 + 1.0 / 32768.0);
    for (std::size_t s = 0; s < star_.size(); ++s) {
        const int t = star_[s], k = EdgeOf(t, v), f = fanOf_[s];
        for (int i = triangles_[t].head; i >= 0; i = items_[i].next) {
            if (i == skip) continue;
            const Item& item = items_[i];
            if (double(item.bound) + reach <= cost.largest) {
                cost.spread += Spread(item.bound, spreadScale_);
                continue;
            }
            const double most = double(item.bound) + Weight(item, k) * h;
            if (most <= cost.largest) {
                cost.spread += Spread(item.bound, spreadScale_);
                continue;
            }
            const DVec3 p = P(item.point);
            double e = -1.0;
            if (f >= 0) {
                // Most points project onto the triangle that takes the place of their own.
                const Fan& t2 = fan_[std::size_t(f)];
                const double d = t2.normal.Dot(p) - t2.offset;
                if (d >= 0.0 && t2.side[0].Dot(p - t2.a) >= 0.0 && t2.side[1].Dot(p - t2.b) >= 0.0 &&
                    t2.side[2].Dot(p - t2.c) >= 0.0)
                    e = d;
            }
            if (e < 0.0) e = FanDistance(p);
            e = std::min(e, most);
            cost.largest = std::max(cost.largest, e);
            cost.spread += Spread(e, spreadScale_);
            if (cost.largest >= limit) return cost;
        }
    }
    return cost;
}

HullRefiner::Cost HullRefiner::Present(int v, int& worst) const {
    Cost cost;
    worst = -1;
    const int first = corners_[v].triangle;
    int t = first;
    do {
        const Triangle& tri = triangles_[t];
        cost.spread += tri.spread;
        if (tri.largest > cost.largest) cost.largest = tri.largest, worst = tri.worst;
        t = tri.next[(EdgeOf(t, v) + 2) % 3];
    } while (t != first);
    return cost;
}

bool HullRefiner::CanFold(int v, int u) {
    // The corners next to both must be exactly the two across the edge v-u, or the fold would
    // pinch the surface.
    if (!Star(v, star_, ring_)) return false;
    if (std::find(ring_.begin(), ring_.end(), u) == ring_.end()) return false;
    ++mark_;
    for (int c : ring_) corners_[c].mark = mark_;
    if (!Star(u, otherStar_, otherRing_)) return false;
    int shared = 0;
    for (int c : otherRing_) shared += corners_[c].mark == mark_ ? 1 : 0;
    return shared == 2;
}

double HullRefiner::FoldBound(int v, int u) const {
    // How far v ends up in front of the planes of the fan from u: no fold onto u costs less.
    const DVec3& p = corners_[v].p;
    const DVec3& top = corners_[u].p;
    double best = 0.0;
    const int m = int(ring_.size());
    for (int i = 0; i < m; ++i) {
        const int a = ring_[i], b = ring_[i + 1 < m ? i + 1 : 0];
        if (a == u || b == u) continue;
        const DVec3 n = (corners_[a].p - top).Cross(corners_[b].p - top);
        const double front = n.Dot(p - top), lengthSq = n.LengthSq();
        if (front > 0.0 && lengthSq > 0.0) best = std::max(best, front * front / lengthSq);
    }
    return std::sqrt(best);
}

void HullRefiner::Queue(int v) {
    Corner& corner = corners_[v];
    if (!corner.alive) return;
    ++corner.stamp;
    if (corner.since > 0 && round_ - corner.since < tabu_) return;
    // Ranked by a bound that costs no pass over the points; the fold is measured in full, and
    // checked, when it comes to the top.
    if (!Star(v, star_, ring_)) return;
    Fold best{2, DBL_MAX, v, -1, corner.stamp, false};
    for (int u : ring_) {
        const double bound = FoldBound(v, u);
        const Fold f{bound <= threshold_ ? 0 : 1, bound, v, u, corner.stamp, false};
        if (best > f) best = f;
    }
    if (best.target >= 0) Push(best);
}

void HullRefiner::Push(const Fold& fold) {
    queue_.push_back(fold);
    std::push_heap(queue_.begin(), queue_.end(), std::greater<Fold>());
}

void HullRefiner::Rank(int v) {
    const Corner& corner = corners_[v];
    Fold best{2, DBL_MAX, v, -1, corner.stamp, true};
    if (!Star(v, star_, ring_)) return;
    Array<int> targets;
    targets.swap(targets_);
    targets.assign(ring_.begin(), ring_.end());
    for (int u : targets) {
        if (!CanFold(v, u) || !MakeFan(v, u, true)) continue;
        const double within = std::nextafter(threshold_, DBL_MAX);
        const double limit = best.tier == 0 ? within : std::max(best.cost, within);
        const Cost c = Measure(v, -1, limit);
        if (c.largest >= limit) continue;
        const Fold f{c.largest <= threshold_ ? 0 : 1, c.largest, v, u, corner.stamp, true};
        if (best > f) best = f;
    }
    targets.swap(targets_);
    if (best.target >= 0) Push(best);
}

bool HullRefiner::PopFold(bool anyCost) {
    // A fold refused at the top is ranked once more against the surface as it is now; refused
    // again, its corner waits for the next call. So every pop either ends the call or uses up an
    // entry that ranking or a first refusal made, and the loop ends.
    ++pops_;
    deferred_.clear();
    const bool folded = PopOne(anyCost);
    for (int v : deferred_) Queue(v);
    return folded;
}

bool HullRefiner::PopOne(bool anyCost) {
    while (!queue_.empty()) {
        std::pop_heap(queue_.begin(), queue_.end(), std::greater<Fold>());
        const Fold f = queue_.back();
        queue_.pop_back();
        const Corner& corner = corners_[f.corner];
        if (!corner.alive || corner.stamp != f.stamp || (corner.since > 0 && round_ - corner.since < tabu_)) continue;
        if (!f.exact) {
            Rank(f.corner);
            continue;
        }
        if (f.tier > 0 && !anyCost) {
            Push(f);
            return false;
        }
        // The corner across may have changed since the fold was ranked.
        if (!corners_[f.target].alive || !CanFold(f.corner, f.target) || !MakeFan(f.corner, f.target, true)) {
            if (corners_[f.corner].refused == pops_) {
                deferred_.push_back(f.corner);
            } else {
                corners_[f.corner].refused = pops_;
                Queue(f.corner);
            }
            continue;
        }
        if (journal_) SaveCorner(f.corner);
        corners_[f.corner].folded = round_;
        Replace(f.corner, f.target, true);
        return true;
    }
    return false;
}

void HullRefiner::Replace(int v, int w, bool fold) {
    // fan_, star_ and ring_ hold the change (MakeFan(v, w, fold) was the last call).
    const int m = int(star_.size());
    gathered_.clear();
    fresh_.clear();
    if (!fold && std::find(star_.begin(), star_.end(), items_[w].home) == star_.end()) Unlink(w);
    for (int t : star_) Gather(t, gathered_);
    int with = w;
    if (!fold) {
        gathered_.erase(std::remove(gathered_.begin(), gathered_.end(), w), gathered_.end());
        with = MakeCorner(w);
    }
    if (journal_) SaveCorner(v);
    corners_[v].alive = false;
    gathered_.push_back(corners_[v].item);
    if (fold) {
        int j = 0;
        while (ring_[j] != w) ++j;
        const int d1 = star_[(j + m - 1) % m], d2 = star_[j];
        const int before = star_[(j + m - 2) % m], after = star_[(j + 1) % m];
        const int k1 = EdgeOf(d1, v), k2 = EdgeOf(d2, v);
        const int x = triangles_[d1].next[(k1 + 1) % 3], y = triangles_[d2].next[(k2 + 1) % 3];
        // x holds the edge from w to ring[j - 1], y the edge from ring[j + 1] to w.
        auto edge = [&](int t, int a, int b) {
            for (int k = 0; k < 3; ++k)
                if (triangles_[t].v[k] == a && triangles_[t].v[(k + 1) % 3] == b) return k;
            return -1;
        };
        const int kb = EdgeOf(before, v), ka = EdgeOf(after, v);
        const int xb = edge(x, w, ring_[(j + m - 1) % m]), ya = edge(y, ring_[(j + 1) % m], w);
        if (journal_) SaveTriangle(d1), SaveTriangle(d2);
        triangles_[d1].alive = false;
        triangles_[d2].alive = false;
        Link(before, (kb + 2) % 3, x, xb);
        Link(after, ka, y, ya);
    }
    for (const Fan& f : fan_) {
        if (journal_) SaveTriangle(f.triangle);
        Triangle& tri = triangles_[f.triangle];
        tri.v[EdgeOf(f.triangle, v)] = with;
        tri.normal = f.normal;
        tri.offset = f.offset;
        SetSides(corners_[tri.v[0]].p, corners_[tri.v[1]].p, corners_[tri.v[2]].p, tri.normal, tri.side);
        fresh_.push_back(f.triangle);
    }
    Point(fresh_);
    touched_ = fresh_;
    MakeConvex();
    Settle(gathered_, fresh_);
    Requeue();
}

bool HullRefiner::Split(int t, int q) {
    const DVec3 p = P(items_[q].point);
    // The triangles that see the point: from the one around t it lies most in front of, on over
    // neighbours whose plane it lies in front of. They must form a patch without corners inside
    // (the point takes their place, and no corner goes).
    auto front = [&](int u) { return triangles_[u].normal.Dot(p) - triangles_[u].offset; };
    int seed = t;
    for (int n : triangles_[t].next)
        if (front(n) > front(seed)) seed = n;
    if (!(front(seed) > flat_)) return false;
    ++mark_;
    visible_.assign(1, seed);
    triangles_[seed].seen = mark_;
    for (std::size_t k = 0; k < visible_.size(); ++k)
        for (int n : triangles_[visible_[k]].next)
            if (triangles_[n].seen != mark_ && front(n) > flat_) {
                triangles_[n].seen = mark_;
                visible_.push_back(n);
                if (visible_.size() > 16) return false;
            }
    // The rim: edges from a seen triangle to one that is not, in order around the patch.
    horizon_.clear();
    for (int u : visible_)
        for (int k = 0; k < 3; ++k)
            if (triangles_[triangles_[u].next[k]].seen != mark_) horizon_.push_back({u, k});
    const std::size_t count = horizon_.size();
    if (count != visible_.size() + 2) return false;  // a disc of triangles with no corner inside
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const int end = triangles_[horizon_[k].first].v[(horizon_[k].second + 1) % 3];
        std::size_t m = k + 1;
        while (m < count && triangles_[horizon_[m].first].v[horizon_[m].second] != end) ++m;
        if (m == count) return false;
        std::swap(horizon_[k + 1], horizon_[m]);
    }
    if (triangles_[horizon_[count - 1].first].v[(horizon_[count - 1].second + 1) % 3] !=
        triangles_[horizon_[0].first].v[horizon_[0].second])
        return false;
    // Each new triangle faces the way the one it borders on the patch did.
    rim_.clear();
    for (const auto& [u, k] : horizon_) {
        const Triangle& tri = triangles_[u];
        const int a = tri.v[k], b = tri.v[(k + 1) % 3];
        const DVec3 n = (corners_[b].p - corners_[a].p).Cross(p - corners_[a].p);
        if (!(n.Dot(tri.normal) > 0.0) || !(n.Length() > 0.0)) return false;
        rim_.push_back({a, b, tri.next[k]});
    }
    // The point may be kept on a triangle that does not see it (it lies beyond that triangle's
    // edges, or within flat_ of its plane): it leaves that list before it becomes a corner, or
    // it would stay there and be kept twice once the corner goes again.
    if (triangles_[items_[q].home].seen != mark_) Unlink(q);
    gathered_.clear();
    for (int u : visible_) Gather(u, gathered_);
    gathered_.erase(std::remove(gathered_.begin(), gathered_.end(), q), gathered_.end());
    const int c = MakeCorner(q);
    fresh_.assign(visible_.begin(), visible_.end());
    while (fresh_.size() < count) {
        fresh_.push_back(int(triangles_.size()));
        triangles_.emplace_back();
    }
    for (std::size_t k = 0; k < count; ++k) {
        const int id = fresh_[k];
        if (journal_) SaveTriangle(id);
        Triangle& tri = triangles_[id];
        tri.v[0] = rim_[k].a, tri.v[1] = rim_[k].b, tri.v[2] = c;
        tri.next[0] = rim_[k].outside;
        tri.next[1] = fresh_[(k + 1) % count];
        tri.next[2] = fresh_[(k + count - 1) % count];
        tri.head = -1;
        tri.alive = true;
        SetPlane(tri);
        // The triangle outside takes the new one as its neighbour across the rim edge.
        Triangle& out = triangles_[rim_[k].outside];
        for (int m = 0; m < 3; ++m)
            if (out.v[m] == rim_[k].b && out.v[(m + 1) % 3] == rim_[k].a) {
                if (journal_) SaveTriangle(rim_[k].outside);
                out.next[m] = id;
            }
    }
    Point(fresh_);
    touched_ = fresh_;
    MakeConvex();
    Settle(gathered_, fresh_);
    Requeue();
    return true;
}

void HullRefiner::Point(const Array<int>& triangles) {
    for (int t : triangles)
        for (int c : triangles_[t].v) {
            if (journal_) SaveCorner(c);
            corners_[c].triangle = t;
        }
}

void HullRefiner::MakeConvex() {
    // An edge where the surface bends inward is flipped to the other diagonal of its two
    // triangles: the surface moves out towards the hull of its corners, and the points kept
    // there come nearer.
    // Each flip moves the surface out, so flipping ends; the cap holds should rounding make two
    // diagonals seem to bend inward both.
    pending_ = touched_;
    for (std::size_t flips = 0, most = 16 + 2 * triangles_.size(); !pending_.empty() && flips < most;) {
        const int t1 = pending_.back();
        pending_.pop_back();
        if (!triangles_[t1].alive) continue;
        for (int k = 0; k < 3; ++k) {
            const Triangle& first = triangles_[t1];
            const int a = first.v[k], b = first.v[(k + 1) % 3], c = first.v[(k + 2) % 3];
            const int t2 = first.next[k];
            const Triangle& second = triangles_[t2];
            int m = 0;
            while (second.v[m] != b) ++m;
            const int d = second.v[(m + 2) % 3];
            const DVec3 &pa = corners_[a].p, &pb = corners_[b].p, &pc = corners_[c].p, &pd = corners_[d].p;
            if (!(first.normal.Dot(pd) - first.offset > flat_)) continue;
            // The other diagonal must not be an edge already.
            bool joined = !Star(c, otherStar_, otherRing_);
            for (int r : otherRing_) joined = joined || r == d;
            if (joined) continue;
            const DVec3 n1 = (pd - pa).Cross(pc - pa), n2 = (pb - pd).Cross(pc - pd), up = first.normal + second.normal;
            const double l1 = n1.Length(), l2 = n2.Length();
            if (!(n1.Dot(n2) > 0.0) || !(n1.Dot(up) > 0.0) || !(n2.Dot(up) > 0.0) || !(l1 > 0.0) || !(l2 > 0.0))
                continue;
            // t1 (a, b, c) and t2 (b, a, d) become (a, d, c) and (d, b, c).
            const int nbc = first.next[(k + 1) % 3], nca = first.next[(k + 2) % 3];
            const int nad = second.next[(m + 1) % 3], ndb = second.next[(m + 2) % 3];
            Gather(t1, gathered_);
            Gather(t2, gathered_);
            if (journal_) SaveTriangle(t1), SaveTriangle(t2);
            Triangle& x = triangles_[t1];
            Triangle& y = triangles_[t2];
            x.v[0] = a, x.v[1] = d, x.v[2] = c;
            x.next[0] = nad, x.next[1] = t2, x.next[2] = nca;
            y.v[0] = d, y.v[1] = b, y.v[2] = c;
            y.next[0] = ndb, y.next[1] = nbc, y.next[2] = t1;
            SetPlane(x);
            SetPlane(y);
            for (int k2 = 0; k2 < 3; ++k2) {
                if (triangles_[nad].next[k2] == t2) {
                    if (journal_) SaveTriangle(nad);
                    triangles_[nad].next[k2] = t1;
                }
                if (triangles_[nbc].next[k2] == t1) {
                    if (journal_) SaveTriangle(nbc);
                    triangles_[nbc].next[k2] = t2;
                }
            }
            if (journal_) SaveCorner(a), SaveCorner(b);
            corners_[a].triangle = t1;
            corners_[b].triangle = t2;
            for (int id : {t1, t2})
                if (std::find(fresh_.begin(), fresh_.end(), id) == fresh_.end()) fresh_.push_back(id);
            pending_.push_back(t1);
            pending_.push_back(t2);
            ++flips;
            break;
        }
    }
}

void HullRefiner::Requeue() {
    if (!queued_) return;
    Array<int> changed;
    changed.swap(changed_);
    changed.clear();
    ++mark_;
    for (int t : fresh_)
        if (triangles_[t].alive)
            for (int w : triangles_[t].v)
                if (corners_[w].mark != mark_) corners_[w].mark = mark_, changed.push_back(w);
    for (int w : changed) Queue(w);
    changed.swap(changed_);
}

double HullRefiner::Largest() const {
    double largest = 0.0;
    for (const Triangle& t : triangles_)
        if (t.alive) largest = std::max(largest, double(t.largest));
    return largest;
}

double HullRefiner::Score(double& spread) const {
    double largest = 0.0;
    spread = 0.0;
    for (const Triangle& t : triangles_)
        if (t.alive) largest = std::max(largest, double(t.largest)), spread += t.spread;
    return largest;
}

void HullRefiner::Rescale() {
    spreadScale_ = 1.0 / std::max(Largest(), DBL_MIN);
    for (int t = 0; t < int(triangles_.size()); ++t)
        if (triangles_[t].alive) Summarise(t);
}

void HullRefiner::Relax() {
    Rescale();
    relaxTop_ = Largest();
    // Each corner in turn, the points it moves to after it; a corner is visited once. The level of
    // the points kept on the surface follows the largest bound every few moves.
    int moves = 0;
    for (int v = 0, visits = 0; v < int(corners_.size()) && visits < 4 * grownCorners_; ++v) {
        if (!corners_[v].alive) continue;
        ++visits;
        int worst;
        const Cost now = Present(v, worst);
        if (now.largest <= 0.0 || worst < 0) continue;
        if (now.largest < kRelaxShare * relaxTop_) continue;
        // Candidates: the few points around v nearest to halfway between v and the farthest of
        // them, among those measured and those followed through the grown surface.
        const DVec3 aim = (corners_[v].p + P(items_[worst].point)) * 0.5;
        nearest_.clear();
        if (!Star(v, star_, ring_)) continue;
        // A candidate is an item (>= 0) or a point followed through the grown surface with the
        // face of the farthest point (~slot).
        const int face = items_[worst].face == kNoFace ? -1 : items_[worst].face;
        // Most points are no nearer than the candidates so far: told apart before the call.
        auto nearer = [&](double d) { return nearest_.size() < kMoveCandidates || d < nearest_.front().first; };
        auto consider = [&](int candidate, double d) {
            if (nearest_.size() < kMoveCandidates) {
                nearest_.push_back({d, candidate});
                std::push_heap(nearest_.begin(), nearest_.end());
            } else if (d < nearest_.front().first) {
                std::pop_heap(nearest_.begin(), nearest_.end());
                nearest_.back() = {d, candidate};
                std::push_heap(nearest_.begin(), nearest_.end());
            }
        };
        for (int t : star_)
            for (int i = triangles_[t].head; i >= 0; i = items_[i].next) {
                const double d = (P(items_[i].point) - aim).LengthSq();
                if (nearer(d)) consider(i, d);
            }
        if (face >= 0) {
            const Array<int>& list = *faceLists_[std::size_t(face)];
            for (int slot = 0; slot < int(list.size()); ++slot) {
                const int point = list[std::size_t(slot)];
                if (point < 0) continue;
                const double d = (P(point) - aim).LengthSq();
                if (nearer(d)) consider(~slot, d);
            }
        }
        auto pointOf = [&](int candidate) {
            return candidate >= 0 ? items_[candidate].point : (*faceLists_[std::size_t(face)])[std::size_t(~candidate)];
        };
        candidates_.clear();
        for (const auto& [d, candidate] : nearest_) candidates_.push_back(candidate);
        std::sort(candidates_.begin(), candidates_.end(), [&](int x, int y) { return pointOf(x) < pointOf(y); });
        // A move must bring the largest bound around v down, or, level with it, the spread.
        double bestLargest = now.largest, bestSpread = now.spread;
        int best = -1;
        bool found = false;
        for (int candidate : candidates_) {
            const DVec3 to = P(pointOf(candidate));
            if (!MakeFan(v, -1, false, &to)) continue;
            const double limit = std::nextafter(bestLargest, DBL_MAX);
            const Cost c = Measure(v, candidate >= 0 ? candidate : -1, limit);
            if (c.largest >= limit) continue;
            if (c.largest < bestLargest * (1.0 - 1e-12) ||
                (c.largest <= bestLargest && c.spread < bestSpread * (1.0 - 1e-9)))
                best = candidate, found = true, bestLargest = c.largest, bestSpread = c.spread;
        }
        if (!found) continue;
        // Points the grown surface answers for come out once a grown corner moves away from
        // them: the move must not leave one of them farther than the farthest point now.
        const DVec3 to = P(pointOf(best));
        bool made = false;
        if (v < grownCorners_) {
            made = MakeFan(v, -1, false, &to);
            if (made && Risk(v, FanDistance(corners_[v].p)) > Largest()) continue;
        }
        const int item = best >= 0 ? best : NewItem(pointOf(best), face, ~best, corners_[v].triangle);
        // The fan to the point is made already for a grown corner (keeping the item changes no triangle).
        if (v < grownCorners_ ? made : MakeFan(v, item, false)) Replace(v, item, false);
        if (++moves % 8 == 0) Level();
    }
    Level();
}

bool HullRefiner::TradeRound() {
    // The farthest point that did not go in the last few rounds comes in; the fold goes that
    // takes nothing as far out as the farthest then left, or, when none is that cheap, the cheapest.
    ++round_;
    if (round_ > tabu_) {
        const int back = recent_[std::size_t(round_ - 1 - tabu_)];
        if (back >= 0 && corners_[back].alive) Queue(back);
    }
    int worst = -1, home = -1;
    double far = 0.0;
    for (int t = 0; t < int(triangles_.size()); ++t) {
        const Triangle& tri = triangles_[t];
        if (!tri.alive || tri.largest <= far) continue;
        for (int i = tri.head; i >= 0; i = items_[i].next) {
            const Item& item = items_[i];
            if (item.bound <= far) continue;
            const int c = CornerOf(i);
            if (c < 0 || corners_[c].folded == 0 || round_ - corners_[c].folded > tabu_)
                far = item.bound, worst = i, home = t;
        }
    }
    if (worst < 0 || !Split(home, worst)) {
        recent_.push_back(-1);
        return false;
    }
    const int c = CornerOf(worst);
    recent_.push_back(c);
    if (journal_) SaveCorner(c);
    corners_[c].since = round_;
    threshold_ = Largest();
    const bool traded = PopFold(false) || PopFold(true);
    Level();
    return traded;
}

void HullRefiner::Trade() {
    // Trades may make things worse for a while on the way to better; when the best was met before
    // the end, the trades after it are undone.
    Rescale();
    queued_ = true;
    tabu_ = kTabu;
    round_ = 0;
    recent_.clear();
    queue_.clear();
    for (int v = 0; v < int(corners_.size()); ++v) Queue(v);
    journal_ = true;
    Mark mark = Begin();
    double spread, bestSpread;
    double best = Score(bestSpread);
    int bestRound = 0, rounds = 0;
    for (int since = 0; since < kTradePatience && rounds < kTradeRounds; ++since) {
        if (!TradeRound()) break;
        ++rounds;
        const double now = Score(spread);
        if (now < best || (now == best && spread < bestSpread * (1.0 - 1e-9))) {
            best = now, bestSpread = spread, bestRound = rounds;
            since = -1;
            mark = Begin();
        }
    }
    if (bestRound < rounds) Rewind(mark);
    Begin();
    journal_ = false;
    queued_ = false;
    tabu_ = 0;
}

HullRefiner::Mark HullRefiner::Begin() {
    saved_.clear(), savedTriangles_.clear(), savedItems_.clear(), savedCorners_.clear();
    if (++epoch_ > 0xFFFF) epoch_ = 1;  // each record is copied once after each mark
    return {triangles_.size(), corners_.size(), items_.size(), itemCorners_.size()};
}

void HullRefiner::Rewind(const Mark& mark) {
    for (std::size_t k = saved_.size(); k-- > 0;) {
        const Saved& s = saved_[k];
        const std::size_t index = std::size_t(s.index);
        if (s.kind == 0) {
            triangles_[index] = savedTriangles_[s.at];
        } else if (s.kind == 1) {
            items_[index] = savedItems_[s.at];
        } else if (s.kind == 2) {
            corners_[index] = savedCorners_[s.at];
        } else {
            int& entry = (*faceLists_[index])[s.at];
            if (entry < 0) entry = ~entry;
        }
    }
    triangles_.resize(mark.triangles);
    corners_.resize(mark.corners);
    items_.resize(mark.items);
    itemCorners_.resize(mark.made);
    Begin();
}

void HullRefiner::SaveTriangle(int t) {
    if (triangles_[t].saved == epoch_) return;
    triangles_[t].saved = epoch_;
    saved_.push_back({0, t, savedTriangles_.size()});
    savedTriangles_.push_back(triangles_[t]);
}

void HullRefiner::SaveItem(int i) {
    if (items_[i].saved == uint16_t(epoch_)) return;
    items_[i].saved = uint16_t(epoch_);
    saved_.push_back({1, i, savedItems_.size()});
    savedItems_.push_back(items_[i]);
}

void HullRefiner::SaveCorner(int c) {
    if (corners_[c].saved == epoch_) return;
    corners_[c].saved = epoch_;
    saved_.push_back({2, c, savedCorners_.size()});
    savedCorners_.push_back(corners_[c]);
}

void HullRefiner::SaveMark(int face, int slot) {
    saved_.push_back({3, face, std::size_t(slot)});
}

bool HullRefiner::Surface(Array<int>& triangles, Array<int>& neighbours) const {
    triangles.clear();
    neighbours.clear();
    Array<int> order(triangles_.size(), -1);
    int count = 0;
    for (std::size_t t = 0; t < triangles_.size(); ++t)
        if (triangles_[t].alive) order[t] = count++;
    bool convex = true;
    for (const Triangle& t : triangles_) {
        if (!t.alive) continue;
        for (int k = 0; k < 3; ++k) {
            triangles.push_back(corners_[t.v[k]].point);
            neighbours.push_back(order[std::size_t(t.next[k])]);
            // The corner across each edge lies behind the plane.
            const Triangle& o = triangles_[t.next[k]];
            int m = 0;
            while (m < 3 && o.v[m] != t.v[(k + 1) % 3]) ++m;
            if (m == 3 || t.normal.Dot(corners_[o.v[(m + 2) % 3]].p) - t.offset > flat_) convex = false;
        }
    }
    return convex;
}

double HullRefiner::Refine(Array<int>& kept) {
    Relax();
    Trade();
    kept.clear();
    for (const Corner& c : corners_)
        if (c.alive) kept.push_back(c.point);
    // Every point not kept on the surface has its bound through the grown surface: no more than
    // the level plus the largest distance of the face's corners, so only some faces need a look.
    double largest = Largest();
    for (int f = 0; f < int(faceLists_.size()); ++f) {
        double share[3], most;
        FaceShares(f, share, most);
        if (level_ + most <= largest) continue;
        const bool single = faceTriangles_[std::size_t(f) + 1] - faceTriangles_[std::size_t(f)] == 1;
        const Array<int>& list = *faceLists_[std::size_t(f)];
        const uint32_t* packed = &packed_[std::size_t(faceFirst_[std::size_t(f)])];
        for (int slot = 0; slot < int(list.size()); ++slot) {
            const int point = list[std::size_t(slot)];
            if (point < 0 || QuickBound(packed[slot], share, single, most) <= largest) continue;
            largest = std::max(largest, GrownBound(Locate(grown_, P(point), faceTriangles_[std::size_t(f)])));
        }
    }
    return largest;
}

}  // namespace shapes
