#pragma once
// A convex hull that is closed and convex whatever the (finite) points: grown by the point farthest
// outside it, like the quickhull builder, but with every "which side of this triangle" decision
// taken exactly, on integer coordinates, and with triangles that are never merged while it grows.
// Exact decisions keep the faces a point sees one patch with one rim, which rounding on nearly
// coplanar faces (thin slabs, discs, clusters far apart) can break. It is slower and makes more
// faces, so it serves where the quickhull builder's hull does not hold up.
//
// The coordinates are the input's on a grid of 2^-40 of the largest coordinate: every float of at
// least 2^-16 of the largest lies on it, smaller ones move by less than 1e-12 of the largest, and
// the products of an orientation test fit in 128 bits.

#include <cstdint>

#include "shapes/Math.h"
#include "shapes/Memory.h"

namespace shapes {

class ExactHullBuilder {
public:
    enum class Result {
        Success,  ///< every input point lies within the tolerance of the hull
        MaxVerticesReached,  ///< stopped at the corner limit with points still outside
        Flat,  ///< the points span no volume: no faces
        /// a point is not finite, or (never expected) the triangles a point sees did not form one
        /// patch with one rim
        Failed,
    };

    /// The points must outlive the builder.
    explicit ExactHullBuilder(const Array<Float3>& points);

    /// Grows the hull until every point lies within tolerance of it, or until it has maxVertices
    /// corners and a point lies farther out. Coplanar triangles are then joined into faces. A point
    /// with a coordinate that is not a finite number (NaN, infinity) fails the build; on failure
    /// error holds the reason.
    Result Build(int maxVertices, double tolerance, String& error);

    /// Corners per face, the faces one after the other in `Corners()`.
    const Array<int>& FaceSizes() const { return sizes_; }
    /// Input point indices of the faces' corners, counter-clockwise seen from outside.
    const Array<int>& Corners() const { return corners_; }

private:
    struct Grid {
        int64_t x, y, z;
    };
    struct Triangle {
        int v[3];  ///< corners, counter-clockwise seen from outside
        int next[3];  ///< the triangle across the edge from v[k] to v[k + 1]
        DVec3 normal;  ///< unit, outward, from the input coordinates
        double offset = 0.0;
        Array<int> outside;  ///< points in front of it and farther than the tolerance from the hull
        int farthest = -1;
        double farthestDistance = 0.0;
        unsigned visible = 0;  ///< round in which the point being added saw it
        bool alive = true;
    };

    DVec3 P(int i) const { return DVec3(input_[i]); }
    /// Sign of the volume of (a, b, c, d): positive when d lies in front of a, b, c counter-clockwise.
    int Orient(int a, int b, int c, int d) const;
    int Side(int t, int point) const { return Orient(triangles_[t].v[0], triangles_[t].v[1], triangles_[t].v[2], point); }
    int NewTriangle(int a, int b, int c);
    /// Puts the point on the triangle among faces it lies farthest in front of, unless it lies
    /// inside or within the tolerance of the hull.
    void Assign(int point, const Array<int>& faces);
    /// True when the point lies within the tolerance of some triangle of the hull.
    bool Near(int point, int first) const;
    /// Makes the point a corner; false when the triangles it sees have no single rim.
    bool AddPoint(int t, int point);
    /// Joins the triangles of each plane into one face and drops the corners that only two faces
    /// share (they lie on the line between them).
    void MakeFaces();

    const Array<Float3>& input_;
    Array<Grid> grid_;
    double tolerance_ = 0.0;
    Array<Triangle> triangles_;
    Array<int> live_;
    Array<int> uses_;  ///< per point: the live triangles it is a corner of
    int cornerCount_ = 0;
    unsigned round_ = 0;
    Array<int> visible_, horizon_, orphans_, fresh_;
    Array<int> sizes_, corners_;
};

}  // namespace shapes
