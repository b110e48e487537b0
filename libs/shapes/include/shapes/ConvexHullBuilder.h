#pragma once
// Convex hull of a point cloud by quickhull: the hull grows by the point farthest outside it, one
// point at a time, and keeps its faces as convex polygons (neighbours that are coplanar within the
// float resolution of the input, or that would bend inward, are merged as it grows). A cloud flat
// within that resolution gives a two-sided polygon: two faces back to back, without volume.
//
// Merging on rounding can go wrong on thin clouds (slabs, discs, clusters far apart): faces that do
// not close, corners in front of a face, points left outside, and, on a slab thinner than the
// tolerance, a surface that closes and bends nowhere inward but wraps the slab twice. Every hull
// is checked for that, and one that fails is built again by ExactHullBuilder, whose decisions
// are exact.

#include <cstdint>
#include <utility>

#include "shapes/FrontPlanes.h"
#include "shapes/HullRefiner.h"
#include "shapes/Math.h"
#include "shapes/Memory.h"

namespace shapes {

class ConvexHullBuilder {
public:
    enum class Result {
        Success,  ///< every input point lies within the tolerance of the hull
        MaxVerticesReached,  ///< stopped at the corner limit; far points may still lie outside
        Failed,  ///< no hull; the error text says why
    };

    /// One face of the hull.
    struct Face {
        uint32_t first = 0;  ///< first corner in `Corners()`
        uint32_t count = 0;  ///< corners, counter-clockwise seen from outside
        DVec3 normal;  ///< outward, unit length
        DVec3 centroid;  ///< average of the corners
    };

    /// The points must outlive the builder.
    explicit ConvexHullBuilder(const Array<Float3>& points);

    /// Builds the hull with at most maxVertices corners; points closer to the hull than tolerance
    /// need not become corners. The faces close (every edge met once the other way round) and no
    /// corner lies in front of a face by more than the tolerance. On failure error holds the reason.
    Result Build(int maxVertices, float tolerance, String& error);

    const Array<Face>& Faces() const { return output_; }
    /// Input point indices of the faces' corners.
    const Array<int>& Corners() const { return corners_; }
    /// The distance below which float coordinates of this cloud's size cannot tell a point from a plane.
    double CoplanarDistance() const { return coplanar_; }
    /// Volume of the hull and its centre of mass; a flat hull has volume 0 and its centre at the
    /// average of its face centres.
    void MassProperties(DVec3& centre, double& volume) const;
    /// Largest distance of an input point outside the built hull (0 when all are inside) and the
    /// index of that point (-1 then). Points inside lie at 0, wherever a face's plane passes.
    double MaxError(int& point) const;
    /// The check every built hull passes before Build returns it (result: what Build returned):
    /// true when the faces close (every edge met once the other way round), no corner lies in
    /// front of a face by more than the tolerance, the surface goes round its inside once (its
    /// outline seen along its largest face's normal goes round once, see Silhouette.h), and, for
    /// a hull built to the end, no point lies outside by more than four times the tolerance; else
    /// why says what is wrong. Public so that its cost can be measured beside the build.
    bool Sound(Result result, String& why);

private:
    struct HalfEdge {
        int start;  ///< point index the edge leaves
        int face;
        int next;  ///< next edge of the face, counter-clockwise
        int twin;  ///< the same edge of the neighbouring face, the other way round
    };
    struct MeshFace {
        int edge = -1;  ///< one of its edges
        DVec3 normal;  ///< unit, outward
        double offset = 0.0;  ///< normal . centroid
        DVec3 centroid;
        double doubleArea = 0.0;
        Array<int> outside;  ///< points in front of it: farther than the tolerance, or near and within its edges
        int farthest = -1;  ///< the farthest of them
        double farthestDistance = 0.0;
        unsigned visible = 0;  ///< round in which the point being added saw it
        unsigned mark = 0;  ///< round in which it was last listed
        bool removed = false;
        double Distance(const DVec3& p) const { return normal.Dot(p) - offset; }
    };
    struct PlaneRow {
        double x, y, z, offset;
        int face;
    };
    struct Coplanar {
        int point;
        double edgeDistance;  ///< how far it lies beyond the face's edges
    };

    /// Adds the farthest point outside until none is left or the corners reach maxVertices.
    Result Grow(int maxVertices, String& error);
    /// The result when the built hull is sound, else the exact builder's.
    Result Checked(Result result, int maxVertices, String& error);
    /// Builds the hull again with ExactHullBuilder, why being what was wrong with the first one;
    /// Failed when that gives no sound hull either, error then saying why (the first reason when
    /// the points span no volume for it).
    Result Exact(int maxVertices, String why, String& error);
    /// Replaces a hull stopped at the corner limit by one whose farthest point outside lies nearer,
    /// when one is found; true when it did.
    bool Refine(int maxVertices);
    /// Takes the refiner's triangles (point indices, three each) as the hull, faces joined where
    /// coplanar, when its bound with any corner left off stays below grown. False keeps the hull.
    bool Adopt(const Array<int>& triangles, const Array<int>& neighbours, const Array<int>& kept, double refined,
               double grown);
    Result BuildFlat(int a, int b, int c, const DVec3& normal, int maxVertices, double tolerance);
    void MakeTetrahedron(int a, int b, int c, int d);
    int NewEdge(int start, int face);
    void FreeEdge(int e);
    int NewTriangle(int a, int b, int c);
    /// Empties the point list of a face that goes and keeps its memory for a new face.
    void Recycle(Array<int>& list);
    void UpdatePlane(int f);
    int Prev(int e) const;
    /// Puts each point (points[k], or k itself when points is null) on the face of faces it lies
    /// farthest in front of, or among the coplanar points; skips the skip points. True when any
    /// point went on a face.
    bool AssignPoints(const int* points, std::size_t count, const Array<int>& faces, int skip, int skip2 = -1,
                      int skip3 = -1, int skip4 = -1);
    DVec3 P(int i) const { return DVec3(input_[i]); }
    int FacingFace(const DVec3& p, const Array<int>& faces, double& distance) const;
    double EdgeDistance(const DVec3& p, int f) const;
    void DropOutside(int f, int point);
    bool AddPoint(int face, int point);
    bool FindHorizon(int point, int seed, Array<int>& visible, Array<int>& horizon);
    void MergeNeighbour(int f, int e);
    bool ShouldMerge(int f, int g) const;
    bool IsSliver(int f) const;
    void MergeAffected(Array<int>& affected);
    void FixEdges(int f, Array<int>& affected);
    bool IsRedundantCorner(int e, int n, int f, int g) const;
    bool RemoveTwoEdgeFace(int f, Array<int>& affected);
    void MarkAffected(int f, Array<int>& affected);
    /// Appends the corners of face f, counter-clockwise from its edge.
    void AppendCorners(int f, Array<int>& corners) const;
    int CountCorners();
    /// Sets a bit per input point for the points listed (cheaper than sorting a list of many repeats).
    void MarkPoints(const Array<int>& points);
    bool Marked(int point) const { return (marks_[std::size_t(point) >> 6] >> (point & 63)) & 1; }
    void Collect();
    /// A point inside the built hull: the average of its faces' centres.
    DVec3 Inside() const;
    struct Scan {  ///< what measuring every input point against the built hull needs
        DVec3 inside;  ///< a point inside the hull
        DVec3 inverse[3];  ///< rows of the matrix that shapes the ellipsoid inside the hull
        double ballSq = -1.0;  ///< points q from inside with q . inverse q below this lie inside
        Array<PlaneRow> rows;  ///< the output faces' planes, face = index in output_
    };
    void PrepareScan(Scan& scan) const;
    /// How far p lies in front of the output planes at most and that face; -DBL_MAX and -1 when it
    /// lies behind all of them by more than the resolution.
    double Front(const Scan& scan, const DVec3& p, int& face) const;
    /// Distance of p from the polygon of face f, given its signed distance d from the face's
    /// plane; inside tells whether p projects onto the polygon.
    double PolygonDistance(const DVec3& p, const Face& f, double d, bool& inside) const;
    /// Distance of p, lying in front of some output plane, outside the built hull (0 inside);
    /// start is a face to measure first (-1 for none).
    double HullDistance(const DVec3& p, int start) const;
    /// How many times the built faces wind around p: 1 inside, 0 outside.
    double Winding(const DVec3& p) const;

    const Array<Float3>& input_;
    double coplanar_ = 0.0;
    double tolerance_ = 0.0;
    Array<HalfEdge> edges_;
    Array<int> freeEdges_;
    Array<MeshFace> faces_;
    Array<Array<int>> spare_;  ///< emptied point lists of faces gone, their memory kept for new faces
    Array<int> live_;  ///< faces not removed, rebuilt after every added point
    Array<Coplanar> nearPlane_;  ///< points within the tolerance of a plane but beyond its face's edges
    Array<int> orphans_;  ///< points of faces removed while a point is added
    Array<int> touched_;  ///< faces changed while a point is added
    Array<uint64_t> marks_;  ///< a bit per input point, set by MarkPoints
    Array<int> affected_, candidates_;  ///< faces to merge, and to put the orphans on, while a point is added
    Array<std::pair<int, int>> ends_;  ///< horizon edges by the corner they leave
    unsigned round_ = 0;
    int used_ = 0;  ///< corners added, more than there are once merges drop some
    int rounds_ = 0;
    Array<int> visible_, horizon_, loop_;
    FrontPlanes front_;  ///< the planes of the faces points are being put on
    bool flat_ = false;
    bool checked_ = true;  ///< whether a hull is checked and, when unsound, built again exactly
    // MaxError, once measured for the faces built.
    mutable bool errorKnown_ = false;
    mutable int errorPoint_ = -1;
    mutable double error_ = 0.0;
    Array<Face> output_;
    Array<int> corners_;
};

}  // namespace shapes
