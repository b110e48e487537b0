#include "shapes/HullRefiner.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

namespace shapes {
namespace {

// Points tried as a corner's new place: those nearest to halfway between the corner and the
// farthest point around it.
constexpr std::size_t kMoveCandidates = 3;
// Trades in a row that bring nothing before trading stops, and trades at most.
constexpr int kTradePatience = 32;
constexpr int kTradeRounds = 1000;
// Rounds a corner brought back by a trade stays, and one taken off stays out, so that trades do
// not go round in a circle.
constexpr int kTabu = 3;
// Trades in a row that add no volume before trading for volume stops.
constexpr int kGainPatience = 32;
// Once the farthest point is as near as it gets, volume may be bought back with errors up to the
// larger of this share of the grown hull's farthest distance and this much over the nearest reached.
constexpr double kErrorGoal = 0.9;
constexpr double kVolumeSlack = 0.01;
// Share of the grown hull's volume the trades may cut before volume is bought back.
constexpr double kVolumeLoss = 0.002;

// The eighth power of an error relative to the largest: summed, it is ruled by the larger errors,
// and still falls when one of several equal largest errors does.
double Spread(double error, double scale) {
    double r = error * scale;
    r *= r;
    r *= r;
    return r * r;
}

// Takes a triangle off a corner's list; one that is not there (a surface gone wrong) is left alone.
void Drop(Array<int>& list, int triangle) {
    const auto it = std::find(list.begin(), list.end(), triangle);
    if (it != list.end()) list.erase(it);
}

bool Holds(const int* v, int corner) { return v[0] == corner || v[1] == corner || v[2] == corner; }

}  // namespace

// Squared distance from p to the triangle a, b, c: the nearest point lies in the triangle or on
// one of its edges or corners, told apart by where p projects.
double TriangleDistanceSq(const DVec3& p, const DVec3& a, const DVec3& b, const DVec3& c) {
    const DVec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.Dot(ap), d2 = ac.Dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0) return ap.LengthSq();
    const DVec3 bp = p - b;
    const double d3 = ab.Dot(bp), d4 = ac.Dot(bp);
    if (d3 >= 0.0 && d4 <= d3) return bp.LengthSq();
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return (ap - ab * (d1 / (d1 - d3))).LengthSq();
    const DVec3 cp = p - c;
    const double d5 = ab.Dot(cp), d6 = ac.Dot(cp);
    if (d6 >= 0.0 && d5 <= d6) return cp.LengthSq();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return (ap - ac * (d2 / (d2 - d6))).LengthSq();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
        const double t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return (bp - (c - b) * t).LengthSq();
    }
    const double denominator = 1.0 / (va + vb + vc);
    return (ap - ab * (vb * denominator) - ac * (vc * denominator)).LengthSq();
}

HullRefiner::HullRefiner(const Array<Float3>& points) : points_(points) {}

int HullRefiner::CornerOf(int point) {
    auto [it, added] = cornerOf_.emplace(point, int(corners_.size()));
    if (added) {
        corners_.emplace_back();
        corners_.back().point = point;
        corners_.back().p = DVec3(points_[point]);
    }
    return it->second;
}

void HullRefiner::AddFace(const int* corners, int count, const DVec3& normal, const int* outside, int outsideCount) {
    double offset = 0.0;
    for (int k = 0; k < count; ++k) offset += normal.Dot(DVec3(points_[corners[k]]));
    offset /= double(count);
    fan_.clear();
    const int first = CornerOf(corners[0]);
    for (int k = 1; k + 1 < count; ++k) {
        Triangle t;
        t.v[0] = first, t.v[1] = CornerOf(corners[k]), t.v[2] = CornerOf(corners[k + 1]);
        const DVec3 &a = corners_[t.v[0]].p, &b = corners_[t.v[1]].p, &c = corners_[t.v[2]].p;
        t.normal = normal;
        t.offset = offset;
        t.area = 0.5 * (b - a).Cross(c - a).Length();
        const int id = int(triangles_.size());
        for (int v : t.v) corners_[v].triangles.push_back(id);
        fan_.push_back({id, a, b, c, normal, offset, t.area, {}});
        triangles_.push_back(std::move(t));
    }
    PrepareEdges();
    // The points outside go to the face's triangle nearest to them, as corners taken off.
    corners_.reserve(corners_.size() + std::size_t(outsideCount));
    for (int k = 0; k < outsideCount; ++k) {
        const int c = int(corners_.size());
        corners_.emplace_back();
        Corner& q = corners_.back();
        q.point = outside[k];
        q.p = DVec3(points_[outside[k]]);
        q.alive = false;
        int nearest;
        const double d = FanDistance(q.p, nearest);
        if (nearest >= 0) Remember(c, fan_[nearest].triangle, d);
    }
}

void HullRefiner::PrepareEdges() {
    for (Fan& f : fan_) {
        f.edge[0] = f.normal.Cross(f.b - f.a);
        f.edge[1] = f.normal.Cross(f.c - f.b);
        f.edge[2] = f.normal.Cross(f.a - f.c);
    }
}

double HullRefiner::FanDistance(const DVec3& p, int& nearest) const {
    nearest = -1;
    double front = 0.0;
    for (int k = 0; k < int(fan_.size()); ++k) {
        const double d = fan_[k].normal.Dot(p) - fan_[k].offset;
        if (d > front) front = d, nearest = k;
    }
    if (nearest < 0) return 0.0;
    // In front of the plane it is farthest in front of and inside its edges: that is the distance.
    const Fan& t = fan_[nearest];
    if (t.edge[0].Dot(p - t.a) >= 0.0 && t.edge[1].Dot(p - t.b) >= 0.0 && t.edge[2].Dot(p - t.c) >= 0.0) return front;
    double best = DBL_MAX;
    for (int k = 0; k < int(fan_.size()); ++k) {
        const double d = TriangleDistanceSq(p, fan_[k].a, fan_[k].b, fan_[k].c);
        if (d < best) best = d, nearest = k;
    }
    return std::sqrt(best);
}

bool HullRefiner::MakeFan(int v, int to, int skip) {
    fan_.clear();
    fanVolume_ = 0.0;
    const DVec3& origin = corners_[v].p;
    const DVec3& top = corners_[to].p;
    for (int t : corners_[v].triangles) {
        const Triangle& tri = triangles_[t];
        if (skip >= 0 && Holds(tri.v, skip)) continue;
        DVec3 q[3];
        for (int k = 0; k < 3; ++k) q[k] = tri.v[k] == v ? top : corners_[tri.v[k]].p;
        const DVec3 e1 = q[1] - q[0], e2 = q[2] - q[0], n = e1.Cross(e2);
        const double length = n.Length();
        // A fan triangle must face the way the one it replaces did, and span an angle.
        if (!(n.Dot(tri.normal) > 0.0) || length <= 1e-12 * std::sqrt(e1.LengthSq() * e2.LengthSq())) return false;
        const DVec3 normal = n * (1.0 / length);
        fan_.push_back({t, q[0], q[1], q[2], normal, normal.Dot(q[0]), 0.5 * length, {}});
        fanVolume_ += (q[0] - origin).Dot((q[1] - origin).Cross(q[2] - origin)) / 6.0;
    }
    return !fan_.empty();
}

HullRefiner::Cost HullRefiner::Measure(int v, int except, double limit, bool assign) {
    PrepareEdges();
    Cost cost;
    if (assign) orphans_.clear(), slot_.clear(), errors_.clear();
    auto take = [&](int c) {
        int nearest;
        const double d = FanDistance(corners_[c].p, nearest);
        const double e = nearest >= 0 ? d : 0.0;
        cost.largest = std::max(cost.largest, e);
        cost.spread += Spread(e, spreadScale_);
        if (assign) orphans_.push_back(c), slot_.push_back(nearest), errors_.push_back(e);
        return cost.largest < limit;
    };
    // v itself is taken off by the change, then everything remembered around it is placed again.
    if (!take(v)) return cost;
    for (int t : corners_[v].triangles)
        for (int c : triangles_[t].covered)
            if (c != except && !take(c)) return cost;
    cost.volume = fanVolume_;
    return cost;
}

HullRefiner::Cost HullRefiner::Present(int v, DVec3& worst) const {
    Cost cost;
    worst = corners_[v].p;
    for (int t : corners_[v].triangles)
        for (int c : triangles_[t].covered) {
            const double e = corners_[c].error;
            cost.spread += Spread(e, spreadScale_);
            if (e > cost.largest) cost.largest = e, worst = corners_[c].p;
        }
    return cost;
}

void HullRefiner::Targets(int v, Array<int>& targets) {
    targets.clear();
    ++mark_;
    corners_[v].mark = mark_;
    for (int t : corners_[v].triangles)
        for (int w : triangles_[t].v)
            if (corners_[w].mark != mark_) corners_[w].mark = mark_, targets.push_back(w);
}

bool HullRefiner::CanFold(int v, int u) {
    // The corners next to both must be exactly the two across the edge v-u, or the fold would
    // pinch the surface.
    int across = 0;
    ++mark_;
    for (int t : corners_[v].triangles) {
        const Triangle& tri = triangles_[t];
        across += Holds(tri.v, u) ? 1 : 0;
        for (int w : tri.v)
            if (w != v && w != u) corners_[w].mark = mark_;
    }
    if (across != 2) return false;
    int shared = 0;
    for (int t : corners_[u].triangles)
        for (int w : triangles_[t].v)
            if (corners_[w].mark == mark_) corners_[w].mark = 0, ++shared;
    return shared == 2;
}

double HullRefiner::FoldBound(int v, int u, double& volume) const {
    // How far v ends up in front of the planes of the fan from u: no fold onto u costs less.
    const DVec3& p = corners_[v].p;
    const DVec3& top = corners_[u].p;
    double best = 0.0;
    volume = 0.0;
    for (int t : corners_[v].triangles) {
        const Triangle& tri = triangles_[t];
        if (Holds(tri.v, u)) continue;
        DVec3 q[3];
        for (int k = 0; k < 3; ++k) q[k] = tri.v[k] == v ? top : corners_[tri.v[k]].p;
        const DVec3 n = (q[1] - q[0]).Cross(q[2] - q[0]);
        const double front = n.Dot(p - q[0]), lengthSq = n.LengthSq();
        if (front > 0.0 && lengthSq > 0.0) best = std::max(best, front * front / lengthSq);
        volume -= front / 6.0;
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
    Fold best{2, DBL_MAX, v, -1, corner.stamp, false};
    Array<int> targets;
    targets.swap(targets_);
    Targets(v, targets);
    for (int u : targets) {
        if (u == v) continue;
        double volume;
        const double bound = FoldBound(v, u, volume);
        const Fold f = bound <= threshold_ ? Fold{0, volumeFirst_ ? -volume : bound, v, u, corner.stamp, false}
                                           : Fold{1, bound, v, u, corner.stamp, false};
        if (best > f) best = f;
    }
    targets.swap(targets_);
    if (best.target >= 0) Push(best);
}

void HullRefiner::Push(const Fold& fold) {
    queue_.push_back(fold);
    std::push_heap(queue_.begin(), queue_.end(), std::greater<Fold>());
}

void HullRefiner::Rank(int v) {
    const Corner& corner = corners_[v];
    Fold best{2, DBL_MAX, v, -1, corner.stamp, true};
    Array<int> targets;
    targets.swap(targets_);
    Targets(v, targets);
    for (int u : targets) {
        if (!CanFold(v, u) || !MakeFan(v, u, u)) continue;
        const double within = std::nextafter(threshold_, DBL_MAX);
        const double limit = best.tier == 0 ? within : std::max(best.cost, within);
        const Cost c = Measure(v, -1, limit, false);
        if (c.largest >= limit) continue;
        const Fold f = c.largest <= threshold_ ? Fold{0, volumeFirst_ ? -c.volume : c.largest, v, u, corner.stamp, true}
                                               : Fold{1, c.largest, v, u, corner.stamp, true};
        if (best > f) best = f;
    }
    targets.swap(targets_);
    if (best.target >= 0) Push(best);
}

bool HullRefiner::PopFold(bool anyCost) {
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
        if (!corners_[f.target].alive || !CanFold(f.corner, f.target) || !MakeFan(f.corner, f.target, f.target)) {
            Queue(f.corner);
            continue;
        }
        corners_[f.corner].folded = round_;
        Replace(f.corner, f.target, true);
        return true;
    }
    return false;
}

void HullRefiner::Remember(int c, int triangle, double error) {
    Corner& corner = corners_[c];
    corner.home = triangle;
    corner.error = triangle >= 0 ? error : 0.0;
    if (triangle < 0) return;
    Triangle& t = triangles_[triangle];
    t.covered.push_back(c);
    t.largest = std::max(t.largest, error);
    t.spread += Spread(error, spreadScale_);
}

void HullRefiner::Forget(Triangle& t) {
    t.covered.clear();
    t.largest = 0.0;
    t.spread = 0.0;
}

void HullRefiner::Rescale() {
    spreadScale_ = 1.0 / std::max(Largest(), DBL_MIN);
    for (Triangle& t : triangles_) {
        t.spread = 0.0;
        for (int c : t.covered) t.spread += Spread(corners_[c].error, spreadScale_);
    }
}

void HullRefiner::Replace(int v, int with, bool fold) {
    MakeFan(v, with, fold ? with : -1);
    Measure(v, fold ? -1 : with, DBL_MAX, true);
    const Array<int> star = std::move(corners_[v].triangles);
    corners_[v].triangles = Array<int>();
    corners_[v].alive = false;
    if (!fold) {
        Corner& added = corners_[with];
        added.alive = true;
        added.home = -1;
        added.error = 0.0;
    }
    for (int t : star) {
        Triangle& tri = triangles_[t];
        Forget(tri);
        if (!fold || !Holds(tri.v, with)) continue;
        tri.alive = false;
        for (int w : tri.v) {
            if (w == v) continue;
            Array<int>& list = corners_[w].triangles;
            Drop(list, t);
        }
    }
    touched_.clear();
    for (const Fan& f : fan_) {
        Triangle& tri = triangles_[f.triangle];
        for (int& w : tri.v)
            if (w == v) w = with;
        tri.normal = f.normal;
        tri.offset = f.offset;
        tri.area = f.area;
        corners_[with].triangles.push_back(f.triangle);
        touched_.push_back(f.triangle);
    }
    for (std::size_t k = 0; k < orphans_.size(); ++k)
        Remember(orphans_[k], slot_[k] >= 0 ? fan_[slot_[k]].triangle : -1, errors_[k]);
    Settle();
}

bool HullRefiner::Split(int t, int q) {
    const Triangle old = triangles_[t];
    const DVec3 p = corners_[q].p;
    const int ids[3] = {t, int(triangles_.size()), int(triangles_.size()) + 1};
    fan_.clear();
    for (int k = 0; k < 3; ++k) {
        const DVec3 &a = corners_[old.v[k]].p, &b = corners_[old.v[(k + 1) % 3]].p;
        const DVec3 n = (b - a).Cross(p - a);
        const double length = n.Length();
        if (!(n.Dot(old.normal) > 0.0) || !(length > 0.0)) return false;
        const DVec3 normal = n * (1.0 / length);
        fan_.push_back({ids[k], a, b, p, normal, normal.Dot(a), 0.5 * length, {}});
    }
    PrepareEdges();
    Array<int> covered = std::move(triangles_[t].covered);
    triangles_[t].covered = Array<int>();
    Forget(triangles_[t]);
    triangles_.emplace_back();
    triangles_.emplace_back();
    Corner& added = corners_[q];
    added.alive = true;
    added.home = -1;
    added.error = 0.0;
    added.triangles.clear();
    for (int k = 0; k < 3; ++k) {
        Triangle& tri = triangles_[ids[k]];
        tri.v[0] = old.v[k], tri.v[1] = old.v[(k + 1) % 3], tri.v[2] = q;
        tri.normal = fan_[k].normal;
        tri.offset = fan_[k].offset;
        tri.area = fan_[k].area;
        tri.alive = true;
        added.triangles.push_back(ids[k]);
    }
    // Corner k of the old triangle lies on new triangles k and k - 1.
    Array<int>& last = corners_[old.v[2]].triangles;
    Drop(last, t);
    corners_[old.v[0]].triangles.push_back(ids[2]);
    corners_[old.v[1]].triangles.push_back(ids[1]);
    corners_[old.v[2]].triangles.push_back(ids[1]);
    corners_[old.v[2]].triangles.push_back(ids[2]);
    for (int c : covered) {
        if (c == q) continue;
        int nearest;
        const double d = FanDistance(corners_[c].p, nearest);
        Remember(c, nearest >= 0 ? fan_[nearest].triangle : -1, d);
    }
    touched_.assign(ids, ids + 3);
    Settle();
    return true;
}

int HullRefiner::Across(int t, int a, int b) const {
    for (int u : corners_[b].triangles) {
        if (u == t) continue;
        const Triangle& tri = triangles_[u];
        for (int k = 0; k < 3; ++k)
            if (tri.v[k] == b && tri.v[(k + 1) % 3] == a) return u;
    }
    return -1;
}

void HullRefiner::MakeConvex() {
    // An edge where the surface bends inward is flipped to the other diagonal of its two
    // triangles: the surface moves out towards the hull of its corners, and the points remembered
    // there come nearer.
    pending_ = touched_;
    while (!pending_.empty()) {
        const int t1 = pending_.back();
        pending_.pop_back();
        if (!triangles_[t1].alive) continue;
        for (int k = 0; k < 3; ++k) {
            const Triangle& first = triangles_[t1];
            const int a = first.v[k], b = first.v[(k + 1) % 3], c = first.v[(k + 2) % 3];
            const int t2 = Across(t1, a, b);
            if (t2 < 0) continue;
            const Triangle& second = triangles_[t2];
            int d = second.v[0];
            for (int w : second.v)
                if (w != a && w != b) d = w;
            const DVec3 &pa = corners_[a].p, &pb = corners_[b].p, &pc = corners_[c].p, &pd = corners_[d].p;
            if (!(first.normal.Dot(pd) - first.offset > flat_)) continue;
            bool joined = false;
            for (int u : corners_[c].triangles) joined = joined || Holds(triangles_[u].v, d);
            if (joined) continue;
            const DVec3 n1 = (pd - pa).Cross(pc - pa), n2 = (pb - pd).Cross(pc - pd), up = first.normal + second.normal;
            const double l1 = n1.Length(), l2 = n2.Length();
            if (!(n1.Dot(n2) > 0.0) || !(n1.Dot(up) > 0.0) || !(n2.Dot(up) > 0.0) || !(l1 > 0.0) || !(l2 > 0.0))
                continue;
            const DVec3 m1 = n1 * (1.0 / l1), m2 = n2 * (1.0 / l2);
            fan_.clear();
            fan_.push_back({t1, pa, pd, pc, m1, m1.Dot(pa), 0.5 * l1, {}});
            fan_.push_back({t2, pd, pb, pc, m2, m2.Dot(pd), 0.5 * l2, {}});
            PrepareEdges();
            Array<int> covered = std::move(triangles_[t1].covered);
            covered.insert(covered.end(), triangles_[t2].covered.begin(), triangles_[t2].covered.end());
            triangles_[t1].covered = Array<int>();
            Forget(triangles_[t1]);
            Forget(triangles_[t2]);
            Triangle& x = triangles_[t1];
            x.v[0] = a, x.v[1] = d, x.v[2] = c, x.normal = m1, x.offset = fan_[0].offset, x.area = fan_[0].area;
            Triangle& y = triangles_[t2];
            y.v[0] = d, y.v[1] = b, y.v[2] = c, y.normal = m2, y.offset = fan_[1].offset, y.area = fan_[1].area;
            Array<int>& fromA = corners_[a].triangles;
            Drop(fromA, t2);
            Array<int>& fromB = corners_[b].triangles;
            Drop(fromB, t1);
            corners_[c].triangles.push_back(t2);
            corners_[d].triangles.push_back(t1);
            for (int q : covered) {
                int nearest;
                const double dist = FanDistance(corners_[q].p, nearest);
                Remember(q, nearest >= 0 ? fan_[nearest].triangle : -1, dist);
            }
            pending_.push_back(t1);
            pending_.push_back(t2);
            touched_.push_back(t1);
            touched_.push_back(t2);
            break;
        }
    }
}

void HullRefiner::Settle() {
    MakeConvex();
    if (!queued_) return;
    changed_.clear();
    ++mark_;
    for (int t : touched_)
        if (triangles_[t].alive)
            for (int w : triangles_[t].v)
                if (corners_[w].mark != mark_) corners_[w].mark = mark_, changed_.push_back(w);
    for (int w : changed_) Queue(w);
}

double HullRefiner::Largest() const {
    double largest = 0.0;
    for (const Triangle& t : triangles_)
        if (t.alive) largest = std::max(largest, t.largest);
    return largest;
}

double HullRefiner::Score(double& spread) const {
    double largest = 0.0;
    spread = 0.0;
    for (const Triangle& t : triangles_)
        if (t.alive) largest = std::max(largest, t.largest), spread += t.spread;
    return largest;
}

void HullRefiner::Keep(Array<int>& kept, Array<Home>& homes) const {
    kept.clear();
    homes.clear();
    for (const Corner& c : corners_) {
        if (c.alive) {
            kept.push_back(c.point);
        } else if (c.home >= 0 && triangles_[c.home].alive) {
            const int* v = triangles_[c.home].v;
            homes.push_back({c.point, {corners_[v[0]].point, corners_[v[1]].point, corners_[v[2]].point}});
        }
    }
}

double HullRefiner::Volume() const {
    double volume = 0.0;
    for (const Triangle& t : triangles_)
        if (t.alive) volume += corners_[t.v[0]].p.Dot(corners_[t.v[1]].p.Cross(corners_[t.v[2]].p)) / 6.0;
    return volume;
}

void HullRefiner::Relax(double target) {
    Rescale();
    for (int v = 0; v < int(corners_.size()); ++v) {
        if (!corners_[v].alive) continue;
        DVec3 worst;
        const Cost now = Present(v, worst);
        if (now.largest <= 0.0) continue;
        // Candidates: the few points remembered around v nearest to halfway between v and the
        // farthest of them.
        const DVec3 aim = (corners_[v].p + worst) * 0.5;
        nearest_.clear();
        for (int t : corners_[v].triangles)
            for (int c : triangles_[t].covered) {
                const double d = (corners_[c].p - aim).LengthSq();
                if (nearest_.size() < kMoveCandidates) {
                    nearest_.push_back({d, c});
                    std::push_heap(nearest_.begin(), nearest_.end());
                } else if (d < nearest_.front().first) {
                    std::pop_heap(nearest_.begin(), nearest_.end());
                    nearest_.back() = {d, c};
                    std::push_heap(nearest_.begin(), nearest_.end());
                }
            }
        candidates_.clear();
        for (const auto& [d, c] : nearest_) candidates_.push_back(c);
        std::sort(candidates_.begin(), candidates_.end());
        // Above the target a move must bring the largest error down (or, level with it, the
        // spread); within it, a move must add volume and stay within.
        const bool lower = target == 0.0 || now.largest > target;
        double bestExcess = std::max(0.0, now.largest - target), bestSpread = now.spread, bestGain = volumeStep_;
        int best = -1;
        for (int q : candidates_) {
            if (!MakeFan(v, q, -1)) continue;
            const double limit = std::nextafter(lower ? target + bestExcess : target, DBL_MAX);
            const Cost c = Measure(v, q, limit, false);
            if (c.largest >= limit) continue;
            const double excess = std::max(0.0, c.largest - target);
            if (lower) {
                if (excess < bestExcess * (1.0 - 1e-12) ||
                    (excess <= bestExcess && c.spread < bestSpread * (1.0 - 1e-9)))
                    best = q, bestExcess = excess, bestSpread = c.spread;
            } else if (c.volume > bestGain) {
                best = q, bestGain = c.volume;
            }
        }
        if (best >= 0) Replace(v, best, false);
    }
}

bool HullRefiner::TradeRound() {
    // The farthest point that did not go in the last few rounds comes in; the fold goes that
    // takes nothing as far out as the farthest then left, or, when none is that cheap, the cheapest.
    ++round_;
    if (round_ > tabu_) {
        const int back = recent_[round_ - 1 - tabu_];
        if (corners_[back].alive) Queue(back);
    }
    int worst = -1;
    double far = 0.0;
    for (const Triangle& t : triangles_) {
        if (!t.alive || t.largest <= far) continue;
        for (int c : t.covered) {
            const Corner& q = corners_[c];
            if (q.error > far && (q.folded == 0 || round_ - q.folded > tabu_)) far = q.error, worst = c;
        }
    }
    recent_.push_back(worst);
    if (worst < 0) return false;
    corners_[worst].since = round_;
    if (!Split(corners_[worst].home, worst)) return false;
    threshold_ = Largest();
    return PopFold(false) || PopFold(true);
}

double HullRefiner::Trade() {
    // Trades may make things worse for a while on the way to better; when the best was met before
    // the end, the trades are done again from the start up to it.
    const Array<Corner> corners = corners_;
    const Array<Triangle> triangles = triangles_;
    Rescale();
    queued_ = true;
    tabu_ = kTabu;
    auto start = [&] {
        round_ = 0;
        recent_.clear();
        queue_.clear();
        for (int v = 0; v < int(corners_.size()); ++v) Queue(v);
    };
    start();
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
        }
    }
    if (bestRound < rounds) {
        corners_ = corners;
        triangles_ = triangles;
        start();
        for (int round = 0; round < bestRound; ++round) TradeRound();
    }
    queued_ = false;
    tabu_ = 0;
    return Largest();
}

bool HullRefiner::Gain(double limit) {
    // The point comes in that adds the most volume (its distance times its triangle's area), and
    // the fold goes that cuts the least while taking nothing beyond the limit; a point whose trade
    // adds nothing is not tried again.
    queued_ = true;
    volumeFirst_ = true;
    threshold_ = limit;
    queue_.clear();
    for (int v = 0; v < int(corners_.size()); ++v) Queue(v);
    Array<char> tried(corners_.size(), 0);
    bool grew = false;
    double volume = Volume();
    for (int round = 0, idle = 0; round < kTradeRounds && idle < kGainPatience; ++round) {
        int pick = -1;
        double gain = 0.0;
        for (const Triangle& t : triangles_) {
            if (!t.alive || t.largest * t.area <= gain) continue;
            for (int c : t.covered)
                if (!tried[c] && corners_[c].error * t.area > gain) gain = corners_[c].error * t.area, pick = c;
        }
        if (pick < 0 || !Split(corners_[pick].home, pick)) break;
        if (!PopFold(false)) {
            PopFold(true);
            break;
        }
        const double now = Volume();
        if (now > volume + volumeStep_) {
            idle = 0;
            grew = true;
        } else {
            tried[pick] = 1;
            ++idle;
        }
        volume = now;
    }
    queued_ = false;
    volumeFirst_ = false;
    return grew;
}

double HullRefiner::Refine(double grown, Array<int>& kept, Array<Home>& homes) {
    double size = 0.0;
    for (const Corner& c : corners_) size = std::max({size, std::abs(c.p.x), std::abs(c.p.y), std::abs(c.p.z)});
    flat_ = 1e-9 * size;
    volumeStep_ = 1e-12 * size * size * size;

    // First the farthest point as near as it gets.
    const double volume0 = Volume();
    Relax(0.0);
    double best = Trade();
    Keep(kept, homes);
    // Then, when the trades cut more than a sliver of volume off the grown hull, volume bought back
    // within a little more than that.
    const double limit = std::max(best * (1.0 + kVolumeSlack), kErrorGoal * grown);
    if (Volume() < volume0 * (1.0 - kVolumeLoss)) {
        Relax(limit);
        Gain(limit);
    }
    const double now = Largest();
    if (now <= limit) {
        Keep(kept, homes);
        best = std::max(best, now);
    }
    return best;
}

}  // namespace shapes
