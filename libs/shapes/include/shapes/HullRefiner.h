#pragma once
// A better choice of corners for a hull stopped at the corner limit. Growing a hull by its
// farthest point and stopping at the limit fixes early corners for good, and which points then
// lie farthest out depends on small differences in the order points come in. Starting from such a
// hull, corners are moved to points next to them and traded (the farthest point comes in, the
// corner whose loss costs least goes) while that brings the farthest point nearer.
//
// The surface is held as triangles between the kept corners, kept convex by flipping edges. Every
// point the growing left outside or near its hull has a bound on its distance from the hull of
// the kept corners; a point it left inside lies no farther from that hull than the farthest grown
// corner taken off, which has a bound as well. So the largest bound holds for every input point.
//
// Two bounds serve. A point's distance from the grown surface, at a point x of a grown triangle,
// plus x's weighted share of how far that triangle's corners now lie from the hull (distance from
// a convex hull grows no faster than the distance moved): worked out again when needed, it costs
// no memory, and it is enough for the many points that lie well inside the largest distance. The
// points above that level are kept on the triangle of the current surface nearest to them, with
// their distance from it (exact on a convex surface); a change to the surface around a corner v
// moves it at x by no more than v's weight at x times v's distance from the new surface, which
// spares measuring the kept points whose bound stays low.

#include <cstdint>
#include <utility>

#include "shapes/Math.h"
#include "shapes/Memory.h"

namespace shapes {

/// Squared distance from p to the triangle a, b, c.
double TriangleDistanceSq(const DVec3& p, const DVec3& a, const DVec3& b, const DVec3& c);

class HullRefiner {
public:
    /// The points must outlive the refiner.
    explicit HullRefiner(const Array<Float3>& points);

    /// Adds a face of the grown hull: its corners (point indices, counter-clockwise seen from
    /// outside), its outward unit normal and the points outside or near the hull in front of it.
    /// The list must outlive the refiner, which marks in it the points it measures (as ~index).
    void AddFace(const int* corners, int count, const DVec3& normal, Array<int>& points);

    /// Joins the faces into one closed surface and measures the points against it; floor is no
    /// more than the largest distance of a point from the grown hull. Returns the largest distance
    /// (a bound, exact on a convex surface), or -1 when the faces do not close.
    double Start(double floor);

    /// Chooses as many corners as the grown hull has and puts their point indices in kept.
    /// Returns a bound on the distance of every input point from the hull of the kept corners,
    /// given that every point not added lies inside the grown hull.
    double Refine(Array<int>& kept);

    /// The surface left: three point indices per triangle, counter-clockwise seen from outside,
    /// and per edge the triangle across it (an index in the same order). False when an edge
    /// bends inward.
    bool Surface(Array<int>& triangles, Array<int>& neighbours) const;

private:
    struct Corner {
        int point = -1;
        int item = -1;  ///< its entry among the kept points, for when it is taken off
        DVec3 p;
        int triangle = -1;  ///< one triangle around it while alive
        bool alive = true;
        unsigned stamp = 0;  ///< the queue entry of its best fold that is current
        unsigned mark = 0;
        int since = 0;  ///< the trade round in which it was last brought back
        int folded = 0;  ///< the trade round in which it was last taken off
        float checked = 0.0f;  ///< for a grown corner: its distance when the points around it were last checked
        unsigned saved = 0;  ///< the journal period in which it was last copied
        unsigned refused = 0;  ///< the PopFold call that last refused its fold at the top
    };
    static constexpr uint16_t kNoFace = 0xFFFF;
    struct Item {  ///< a point kept on a triangle of the current surface; the grown corners' come first
        int point;
        int next;  ///< the next point on the same triangle, -1 at the end
        int home;  ///< the triangle it is kept on
        float bound;  ///< no less than its distance from the hull of the kept corners
        uint16_t weight[2];  ///< the weights (of 65535) of the triangle's first two corners at its nearest point
        uint16_t face;  ///< the grown face it was added with, kNoFace for a grown corner
        uint16_t saved;  ///< the journal period in which it was last copied
    };
    static_assert(sizeof(Item) == 24);
    struct Triangle {
        int v[3];  ///< corners, counter-clockwise seen from outside
        int next[3];  ///< the triangle across the edge from v[k] to v[k + 1]
        DVec3 normal;
        double offset = 0.0;
        DVec3 side[3];  ///< inward normals of the edges (not unit): side[k] . (p - v[k]) >= 0 inside
        int head = -1;  ///< its first point
        float largest = 0.0f;  ///< the largest bound of its points
        int worst = -1;  ///< that point
        double spread = 0.0;  ///< the spread of its points' bounds
        unsigned seen = 0;
        unsigned saved = 0;  ///< the journal period in which it was last copied
        bool alive = true;
    };
    struct Fan {  ///< a triangle as a change would leave it, before it is made
        int triangle;
        DVec3 a, b, c, normal;
        double offset;
        DVec3 side[3];
    };
    struct Fold {
        int tier;  ///< 0: takes nothing farther out than the threshold; 1: does
        double cost;  ///< its largest bound around (a lower bound until exact)
        int corner, target;
        unsigned stamp;
        bool exact;
        bool operator>(const Fold& o) const {
            return tier != o.tier ? tier > o.tier : cost != o.cost ? cost > o.cost : corner > o.corner;
        }
    };
    struct Cost {
        double largest = 0.0;  ///< the largest bound left around the change
        double spread = 0.0;  ///< a sum that weighs the larger bounds most
    };
    struct Located {  ///< where a point lies on a surface
        int triangle;
        double bound;
        double weight[3];
    };

    DVec3 P(int point) const { return DVec3(points_[point]); }
    static void SetSides(const DVec3& a, const DVec3& b, const DVec3& c, const DVec3& normal, DVec3* side);
    void SetPlane(Triangle& t, const DVec3* fallback = nullptr) const;
    int EdgeOf(int t, int corner) const;  ///< k with v[k] == corner, -1 when it has none
    void Link(int t, int k, int u, int m);
    /// The triangles around corner v in order, and the corners across from it: triangle i is
    /// (v, ring[i], ring[i + 1]). False when the surface around v is broken.
    bool Star(int v, Array<int>& triangles, Array<int>& ring) const;

    /// Walks over surface from triangle start towards p and measures it there.
    Located Locate(const Array<Triangle>& surface, const DVec3& p, int start) const;
    void Keep(int i, const Located& at);  ///< sets item i's bound and weights and keeps it on that triangle
    void Put(int i, int t);  ///< keeps item i on triangle t
    void Gather(int t, Array<int>& items);  ///< takes all items off triangle t
    void Unlink(int i);  ///< takes item i off its triangle
    void Summarise(int t);
    /// Measures the items against the surface changed at the triangles fresh.
    void Settle(const Array<int>& items, const Array<int>& fresh);
    void Point(const Array<int>& triangles);  ///< points the corners of the triangles at them
    double Weight(const Item& item, int k) const;

    // The points followed through the grown surface.
    double Grown(int c) const;  ///< how far grown corner c lies from the hull now (0 while kept)
    double GrownBound(const Located& at) const;
    /// Keeps on the surface the points added with face f whose grown bound passes the level.
    void Promote(int f);
    /// A point's grown bound and weights in a word: a byte each, rounded up.
    uint32_t Pack(const Located& at) const;
    void FaceShares(int f, double share[3], double& most) const;
    /// An upper bound of the grown bound of a point from its word.
    double QuickBound(uint32_t packed, const double share[3], bool single, double most) const;
    void PromoteAround(int c);  ///< the same around grown corner c, once its distance rose
    double Risk(int c, double change) const;
    int NewItem(int point, int face, int slot, int start);
    void Level();  ///< lowers the level once the largest bound nears it

    bool MakeFan(int v, int w, bool fold, const DVec3* to = nullptr);
    /// Upper bound of p's distance from the fan.
    double FanDistance(const DVec3& p) const;
    /// The largest bound and spread around v once fan_ replaces its triangles; skip is the item
    /// that becomes a corner. Stops once the largest reaches limit.
    Cost Measure(int v, int skip, double limit);
    Cost Present(int v, int& worst) const;
    bool CanFold(int v, int u);
    double FoldBound(int v, int u) const;
    void Queue(int v);
    void Rank(int v);
    void Push(const Fold& fold);
    /// Makes the best fold of the queue (of any cost, or only one within the threshold).
    bool PopFold(bool anyCost);
    bool PopOne(bool anyCost);
    /// Replaces corner v by w: a fold onto the neighbour w, or a move to the point of item w.
    void Replace(int v, int w, bool fold);
    /// Makes item q, kept on triangle t, a corner: the triangles around t that see it give way
    /// to a fan from it. False when they do not form a patch without corners inside.
    bool Split(int t, int q);
    void MakeConvex();
    void Requeue();
    int MakeCorner(int item);
    int CornerOf(int item) const;  ///< the corner item i is or was, -1 when none

    double Largest() const;
    double Score(double& spread) const;
    void Rescale();
    void Relax();
    bool TradeRound();
    void Trade();

    // Undoing changes: the trades made after the best one, a move that made things worse.
    struct Mark {
        std::size_t triangles, corners, items, made;
    };
    Mark Begin();  ///< starts a new journal period
    void Rewind(const Mark& mark);  ///< undoes the changes since the mark
    void SaveTriangle(int t);
    void SaveItem(int i);
    void SaveCorner(int c);
    void SaveMark(int face, int slot);

    const Array<Float3>& points_;
    Array<Corner> corners_;
    int grownCorners_ = 0;  ///< the corners of the grown hull come first
    Array<Item> items_;
    Array<std::pair<int, int>> itemCorners_;  ///< item and corner, for the points brought in as corners
    Array<Triangle> triangles_;
    Array<Triangle> grown_;  ///< the grown surface, as it was
    Array<int> faceTriangles_;  ///< per face added: its first triangle; then one past the last
    Array<Array<int>*> faceLists_;  ///< per face added: its points
    Array<int> faceFirst_;  ///< per face added: where its points' words start in packed_
    Array<uint32_t> packed_;  ///< per point followed through the grown surface: Pack of where it lies
    double unit_ = 1.0;  ///< the step of a packed distance
    Array<int> aroundFirst_, around_;  ///< per grown corner: the faces around it
    double level_ = 0.0;  ///< points whose grown bound passes this are kept on the surface
    double relaxTop_ = 0.0;
    Array<Fold> queue_;  ///< a heap, the best fold on top
    bool queued_ = false;  ///< whether changes re-rank the folds around them
    double threshold_ = 0.0;  ///< folds taking nothing farther out than this come first
    double flat_ = 0.0;  ///< how far a corner must lie above a triangle's plane to bend it
    double spreadScale_ = 1.0;
    unsigned mark_ = 0;
    int round_ = 0;
    int tabu_ = 0;
    unsigned pops_ = 0;  ///< PopFold calls so far
    Array<int> deferred_;  ///< corners refused twice in this PopFold call, queued again after it
    // The journal of changes while trading: a copy of each record before its first change.
    bool journal_ = false;
    unsigned epoch_ = 1;
    struct Saved {
        int kind;  ///< 0 triangle, 1 item, 2 corner, 3 mark in a face's list
        int index;
        std::size_t at;  ///< where its copy lies (for a mark: the slot)
    };
    Array<Saved> saved_;
    Array<Triangle> savedTriangles_;
    Array<Item> savedItems_;
    Array<Corner> savedCorners_;
    // Working lists, kept to save allocations.
    Array<Fan> fan_;
    Array<int> fanOf_, star_, ring_, otherStar_, otherRing_, gathered_, fresh_, touched_, pending_, changed_,
        candidates_, recent_, targets_, raised_, visible_;
    Array<std::pair<double, int>> nearest_;
    Array<std::pair<int, int>> horizon_;
    struct Rim {
        int a, b, outside;
    };
    Array<Rim> rim_;
};

}  // namespace shapes
