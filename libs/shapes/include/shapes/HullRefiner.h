#pragma once
// A better choice of corners for a hull stopped at the corner limit. Growing a hull by its
// farthest point and stopping at the limit fixes early corners for good, and which points then
// lie farthest out depends on small differences in the order points come in. Starting from such a
// hull, corners are moved to points next to them and traded (the farthest point comes in, the
// corner whose loss costs least goes) while that brings the farthest point nearer; then, within a
// little more than the distance so reached, for volume.
//
// The surface is held as triangles between the kept corners. Points outside it, and corners
// taken off, are remembered on the triangle nearest to them with their distance from it. Every
// triangle's corners are kept corners, so that distance bounds the point's distance from the hull
// of the kept corners. The refiner sees only the points it is given: the builder measures the
// hull of the chosen corners against every input point before it takes it.

#include <cstdint>
#include <utility>

#include "shapes/Math.h"
#include "shapes/Memory.h"

namespace shapes {

/// Squared distance from p to the triangle a, b, c.
double TriangleDistanceSq(const DVec3& p, const DVec3& a, const DVec3& b, const DVec3& c);

class HullRefiner {
public:
    /// A point added that is no corner in the end, and the corners (point indices) of the triangle
    /// of the surface it was last measured against.
    struct Home {
        int point;
        int corners[3];
    };

    /// The points must outlive the refiner.
    explicit HullRefiner(const Array<Float3>& points);

    /// Adds a face of the hull: its corners (point indices, counter-clockwise seen from outside),
    /// its outward unit normal and the points lying outside the hull in front of it.
    void AddFace(const int* corners, int count, const DVec3& normal, const int* outside, int outsideCount);

    /// Chooses as many corners as the hull has and puts their point indices in kept, and in homes
    /// the points added that are not kept with a triangle between kept corners near them. grown is
    /// how far out the hull as grown leaves its farthest point. Returns how far the points added lie
    /// from their triangles at most.
    double Refine(double grown, Array<int>& kept, Array<Home>& homes);

private:
    struct Corner {
        int point = -1;
        DVec3 p;
        double error = 0.0;  ///< once taken off: its distance from the triangle it is remembered on
        int home = -1;  ///< once taken off: that triangle, -1 when it lies inside the surface
        bool alive = true;
        unsigned stamp = 0;  ///< the queue entry of its best fold that is current
        unsigned mark = 0;
        int since = 0;  ///< the trade round in which it was last brought back
        int folded = 0;  ///< the trade round in which it was last taken off
        Array<int> triangles;
    };
    struct Triangle {
        int v[3];
        DVec3 normal;
        double offset = 0.0;
        double area = 0.0;
        bool alive = true;
        Array<int> covered;  ///< corners taken off that are remembered on it
        double largest = 0.0;  ///< their largest error
        double spread = 0.0;  ///< the spread of their errors
    };
    struct Fan {  ///< a triangle that a change would leave, before it is made
        int triangle;
        DVec3 a, b, c, normal;
        double offset, area;
        DVec3 edge[3];  ///< inward normals of its edges (set by Measure), for telling where a point projects
    };
    struct Fold {
        int tier;  ///< 0: takes nothing farther out than the threshold; 1: does
        double cost;  ///< tier 0: its error, or the volume it cuts; tier 1: its error; a bound until exact
        int corner, target;
        unsigned stamp;
        bool exact;
        bool operator>(const Fold& o) const {
            return tier != o.tier ? tier > o.tier : cost != o.cost ? cost > o.cost : corner > o.corner;
        }
    };
    struct Cost {
        double largest = 0.0;  ///< the largest error left around the change
        double spread = 0.0;  ///< a sum that weighs the larger errors most
        double volume = 0.0;  ///< the volume the change adds to the hull
    };

    int CornerOf(int point);
    /// Distance of p from the fan, and the fan triangle it goes to (-1 when behind every one).
    double FanDistance(const DVec3& p, int& nearest) const;
    void PrepareEdges();
    /// Fills fan_ with the triangles around v once v is replaced by corner to; triangles that hold
    /// skip are left out. False when one would turn over or span no angle.
    bool MakeFan(int v, int to, int skip);
    /// The errors that v and the corners remembered around it get on fan_, leaving out corner
    /// except (which becomes a corner); stops once the largest reaches limit. With assign, records
    /// each one's fan triangle in slot_ and error in errors_.
    Cost Measure(int v, int except, double limit, bool assign);
    /// The same errors as they are now, and where the largest lies.
    Cost Present(int v, DVec3& worst) const;
    /// The corners v could fold onto.
    void Targets(int v, Array<int>& targets);
    bool CanFold(int v, int u);
    /// Distance of v in front of the planes of the fan from u, a lower bound of the fold's cost,
    /// and the volume the fold adds (negative: it cuts).
    double FoldBound(int v, int u, double& volume) const;
    /// Queues v's cheapest fold by a lower bound of its cost.
    void Queue(int v);
    /// Queues v's cheapest fold by its cost.
    void Rank(int v);
    void Push(const Fold& fold);
    /// Makes the best fold queued; unless anyCost, only one that takes nothing beyond the threshold.
    bool PopFold(bool anyCost);
    /// Replaces corner v by corner with on v's triangles: a fold when with is a neighbour (the
    /// triangles on both go), else a move of v onto a corner taken off.
    void Replace(int v, int with, bool fold);
    /// Makes corner q, taken off and remembered on triangle t, a corner again by splitting t.
    bool Split(int t, int q);
    void Remember(int c, int triangle, double error);
    void Forget(Triangle& t);
    /// Weighs the spread again against the largest error now.
    void Rescale();
    int Across(int t, int a, int b) const;
    void MakeConvex();
    /// Flips edges that bend inward around the changed triangles and re-ranks the folds near them.
    void Settle();
    double Largest() const;
    /// The largest error and the spread of all errors.
    double Score(double& spread) const;
    void Keep(Array<int>& kept, Array<Home>& homes) const;
    double Volume() const;
    /// Moves corners to points next to them: to bring errors down, or, with a target, to add
    /// volume without taking anything beyond it.
    void Relax(double target);
    bool TradeRound();
    /// Trades for a smaller largest error; returns it.
    double Trade();
    /// Trades for volume without taking anything beyond limit; true when the surface grew.
    bool Gain(double limit);

    const Array<Float3>& points_;
    Array<Corner> corners_;
    HashMap<int, int> cornerOf_;
    Array<Triangle> triangles_;
    Array<Fold> queue_;  ///< a heap, the best fold on top
    bool queued_ = false;  ///< whether changes re-rank the folds around them
    double threshold_ = 0.0;  ///< folds taking nothing farther out than this come first
    bool volumeFirst_ = false;  ///< such folds rank by the volume they cut rather than their error
    double flat_ = 0.0;  ///< how far a corner must lie above a triangle's plane to bend it
    double volumeStep_ = 0.0;  ///< volume gains below this count as none
    double spreadScale_ = 1.0;
    double fanVolume_ = 0.0;  ///< volume a change to fan_ adds
    unsigned mark_ = 0;
    int round_ = 0;  ///< trade rounds so far
    int tabu_ = 0;  ///< rounds a corner brought back stays, and one taken off stays out
    // Working lists, kept to save allocations.
    Array<Fan> fan_;
    Array<int> orphans_, slot_, targets_, touched_, pending_, changed_, candidates_, recent_;
    Array<double> errors_;
    Array<std::pair<double, int>> nearest_;
};

}  // namespace shapes
