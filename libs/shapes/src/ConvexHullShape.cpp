#include "shapes/ConvexHullShape.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shapes/ConvexHullBuilder.h"

namespace shapes {
namespace {

double Det3(const DVec3& a, const DVec3& b, const DVec3& c) { return a.Dot(b.Cross(c)); }

}  // namespace

ShapeResult ConvexHullShapeSettings::Create() const {
    ShapeResult result;
    if (!(mMaxConvexRadius >= 0.0f) || !std::isfinite(mMaxConvexRadius)) {
        result.SetError("Invalid convex radius");
        return result;
    }
    ConvexHullBuilder builder(mPoints);
    String error;
    const ConvexHullBuilder::Result built = builder.Build(ConvexHullShape::kMaxPoints, mHullTolerance, error);
    if (built == ConvexHullBuilder::Result::Failed) {
        result.SetError(std::move(error));
        return result;
    }
    // A hull built to the end must hold every input point within its tolerance; one stopped at the
    // corner limit holds only what it reached.
    if (built == ConvexHullBuilder::Result::Success) {
        int worstPoint;
        const double worst = builder.MaxError(worstPoint);
        if (worst > 4.0 * std::max(builder.CoplanarDistance(), double(mHullTolerance))) {
            result.SetError(FormatError("Hull building failed, point %d had an error of %g (relative to tolerance: %g)",
                                        worstPoint, worst, worst / double(mHullTolerance)));
            return result;
        }
    }
    const Array<ConvexHullBuilder::Face>& faces = builder.Faces();
    const Array<int>& corners = builder.Corners();
    auto point = [&](int i) { return DVec3(mPoints[i]); };

    DVec3 com;
    double volume;
    builder.MassProperties(com, volume);

    // Second moments of each tetrahedron (centre of mass, three face corners) from the moments of
    // the unit tetrahedron, mapped through the matrix of its edge vectors.
    double cov[3][3] = {};
    const double unit[3][3] = {
        {1.0 / 60, 1.0 / 120, 1.0 / 120}, {1.0 / 120, 1.0 / 60, 1.0 / 120}, {1.0 / 120, 1.0 / 120, 1.0 / 60}};
    // A flat hull has no volume and so no moments (its tetrahedra would sum to rounding noise).
    for (const ConvexHullBuilder::Face& face : faces)
        for (uint32_t k = 1; volume > 0.0 && k + 1 < face.count; ++k) {
            DVec3 col[3] = {point(corners[face.first]) - com, point(corners[face.first + k]) - com,
                            point(corners[face.first + k + 1]) - com};
            double det = Det3(col[0], col[1], col[2]);
            // As plain numbers: picking a coordinate by index costs a branch each time.
            const double e[3][3] = {{col[0].x, col[0].y, col[0].z}, {col[1].x, col[1].y, col[1].z},
                                    {col[2].x, col[2].y, col[2].z}};
#pragma GCC unroll 3
            for (int r = 0; r < 3; ++r)
#pragma GCC unroll 3
                for (int s = 0; s < 3; ++s) {
                    double sum = 0.0;
#pragma GCC unroll 3
                    for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
                        for (int j = 0; j < 3; ++j) sum += e[i][r] * unit[i][j] * e[j][s];
                    cov[r][s] += det * sum;
                }
        }

    Ref<ConvexHullShape> shape(new ConvexHullShape());
    ConvexHullShape& h = *shape;
    h.density_ = mDensity;
    h.volume_ = float(volume);
    h.centerOfMass_ = com.ToFloat3();
    double trace = cov[0][0] + cov[1][1] + cov[2][2];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) h.inertia_[c * 4 + r] = float((r == c ? trace : 0.0) - cov[r][c]);
    h.inertia_[15] = 1.0f;

    // Hull points in the order the faces first use them, relative to the centre of mass.
    HashMap<int, int> remap;
    for (int v : corners) remap.emplace(v, -1);
    if (remap.size() > std::size_t(ConvexHullShape::kMaxPoints)) {
        result.SetError(FormatError("Internal error: Too many points in hull (%zu), max allowed %d", remap.size(),
                                    ConvexHullShape::kMaxPoints));
        return result;
    }
    for (int v : corners) {
        int& index = remap[v];
        if (index >= 0) continue;
        index = int(h.points_.size());
        Float3 p = (point(v) - com).ToFloat3();
        h.localBounds_.Encapsulate(p);
        h.points_.push_back({{p.x, p.y, p.z, p.z}, 0, {-1, -1, -1}});
    }
    Array<DVec3> normals;
    for (const ConvexHullBuilder::Face& face : faces) {
        h.faces_.push_back({uint16_t(h.vertexIdx_.size()), uint16_t(face.count)});
        for (uint32_t k = 0; k < face.count; ++k) h.vertexIdx_.push_back(uint8_t(remap[corners[face.first + k]]));
        normals.push_back(face.normal);
        const Float3 n = face.normal.ToFloat3();
        h.planes_.push_back({{n.x, n.y, n.z}, float(-face.normal.Dot(face.centroid - com))});
    }
    auto planeDistance = [&](std::size_t f, const DVec3& p) { return normals[f].Dot(p) + h.planes_[f].constant; };

    // Per point the (up to) three faces whose normals differ most: the convex radius pulls a
    // point in along them.
    const double cosOneDegree = std::cos(M_PI / 180.0);
    // The faces around each point, in face order.
    Array<int> aroundFirst(h.points_.size() + 1, 0), aroundAll(h.vertexIdx_.size());
    for (uint8_t v : h.vertexIdx_) ++aroundFirst[std::size_t(v) + 1];
    for (std::size_t p = 0; p < h.points_.size(); ++p) aroundFirst[p + 1] += aroundFirst[p];
    {
        Array<int> fill(aroundFirst.begin(), aroundFirst.end() - 1);
        for (std::size_t f = 0; f < h.faces_.size(); ++f)
            for (int k = 0; k < h.faces_[f].numVertices; ++k)
                aroundAll[std::size_t(fill[h.vertexIdx_[h.faces_[f].firstVertex + k]]++)] = int(f);
    }
    Array<int> around;
    for (std::size_t p = 0; p < h.points_.size(); ++p) {
        around.assign(aroundAll.begin() + aroundFirst[p], aroundAll.begin() + aroundFirst[p + 1]);
        around.erase(std::unique(around.begin(), around.end()), around.end());
        if (around.size() < 2) {
            result.SetError("A point must be connected to 2 or more faces!");
            return result;
        }
        double bestVolume = 0.05, bestDot = cosOneDegree;
        int best3[3] = {-1, -1, -1}, best2[2] = {-1, -1};
        for (std::size_t i = 0; i < around.size(); ++i)
            for (std::size_t j = i + 1; j < around.size(); ++j) {
                const DVec3 &n1 = normals[around[i]], &n2 = normals[around[j]];
                double dot = n1.Dot(n2);
                if (dot < bestDot) bestDot = dot, best2[0] = around[i], best2[1] = around[j];
                DVec3 cross = n1.Cross(n2);
                for (std::size_t k = j + 1; k < around.size(); ++k) {
                    double v = std::abs(cross.Dot(normals[around[k]]));
                    if (v > bestVolume)
                        bestVolume = v, best3[0] = around[i], best3[1] = around[j], best3[2] = around[k];
                }
            }
        ConvexHullShape::Point& pt = h.points_[p];
        if (best3[0] >= 0)
            pt.numFaces = 3, pt.faces[0] = best3[0], pt.faces[1] = best3[1], pt.faces[2] = best3[2];
        else if (best2[0] >= 0)
            pt.numFaces = 2, pt.faces[0] = best2[0], pt.faces[1] = best2[1];
        else
            pt.numFaces = 1, pt.faces[0] = around[0];
    }

    // The radius fits twice into the thinnest direction (a flat hull gets none) and moves no corner
    // further than allowed.
    double radius = mMaxConvexRadius;
    if (radius > 0.0) {
        Array<DVec3> at;
        at.reserve(h.points_.size());
        for (const ConvexHullShape::Point& pt : h.points_) at.emplace_back(pt.position[0], pt.position[1], pt.position[2]);
        double thinnest = DBL_MAX;
        for (std::size_t f = 0; f < normals.size(); ++f) {
            // A face whose deepest point already lies as deep as the thinnest so far changes nothing.
            double deepest = 0.0;
            for (std::size_t p = 0; p < at.size() && deepest < thinnest; ++p)
                deepest = std::max(deepest, -planeDistance(f, at[p]));
            thinnest = std::min(thinnest, deepest);
        }
        radius = std::min(radius, 0.5 * thinnest);
    }
    for (std::size_t p = 0; radius > 0.0 && p < h.points_.size(); ++p) {
        const ConvexHullShape::Point& pt = h.points_[p];
        if (pt.numFaces == 1) continue;
        DVec3 n1 = normals[pt.faces[0]], n2 = normals[pt.faces[1]];
        DVec3 n3 = pt.numFaces == 3 ? normals[pt.faces[2]] : n1.Cross(n2);
        DVec3 shift(1.0, 1.0, pt.numFaces == 3 ? 1.0 : 0.0);
        double det = Det3(n1, n2, n3);
        if (det == 0.0) {
            radius = 0.0;
            break;
        }
        // Solve [n1; n2; n3] x = shift by Cramer's rule: the corner's displacement per unit radius.
        DVec3 x(Det3(shift, DVec3(n1.y, n2.y, n3.y), DVec3(n1.z, n2.z, n3.z)),
                Det3(DVec3(n1.x, n2.x, n3.x), shift, DVec3(n1.z, n2.z, n3.z)),
                Det3(DVec3(n1.x, n2.x, n3.x), DVec3(n1.y, n2.y, n3.y), shift));
        double stretch = x.Length() / std::abs(det);
        if (stretch > 1.0) radius = std::min(radius, double(mMaxErrorConvexRadius) / (stretch - 1.0));
    }
    h.convexRadius_ = float(radius);

    double inner = DBL_MAX;
    for (const ConvexHullShape::Plane& plane : h.planes_) inner = std::min(inner, double(-plane.constant));
    h.innerRadius_ = float(std::max(0.0, inner));

    result.Set(shape);
    return result;
}

void ConvexHullShape::SaveBinaryState(StreamOut& out) const {
    Shape::SaveBinaryState(out);
    out.Write(density_);
    out.Write(centerOfMass_);
    out.Write(inertia_);
    out.Write(localBounds_.min);
    out.Write(localBounds_.max);
    out.Write(uint32_t(points_.size()));
    out.WriteBytes(points_.data(), points_.size() * sizeof(Point));
    out.Write(uint32_t(faces_.size()));
    out.WriteBytes(faces_.data(), faces_.size() * sizeof(Face));
    out.Write(uint32_t(planes_.size()));
    out.WriteBytes(planes_.data(), planes_.size() * sizeof(Plane));
    out.Write(uint32_t(vertexIdx_.size()));
    out.WriteBytes(vertexIdx_.data(), vertexIdx_.size());
    out.Write(convexRadius_);
    out.Write(volume_);
    out.Write(innerRadius_);
}

}  // namespace shapes
