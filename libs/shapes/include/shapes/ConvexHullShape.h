#pragma once
// Convex hull of a point cloud: at most 256 hull points, faces as convex polygons with their
// planes, mass properties for a uniform density, and a convex radius that rounds the corners.

#include "shapes/Shape.h"

namespace shapes {

struct ConvexHullShapeSettings {
    Array<Float3> mPoints;  ///< input point cloud
    float mDensity = 1000.0f;  ///< kg per cubic unit
    float mMaxConvexRadius = 0.0f;  ///< upper bound; made smaller for thin or sharp hulls
    float mMaxErrorConvexRadius = 0.05f;  ///< largest distance the rounding may move a corner
    float mHullTolerance = 1.0e-3f;  ///< points this close to the hull need not become hull points

    /// Builds the hull; the result's error says why when the points span no volume.
    ShapeResult Create() const;
};

class ConvexHullShape final : public Shape {
public:
    static constexpr int kMaxPoints = 256;

    struct Point {
        float position[4];  ///< x, y, z relative to the centre of mass; the fourth repeats z
        int32_t numFaces;  ///< 1 to 3 faces used to pull the point in by the convex radius
        int32_t faces[3];
    };
    static_assert(sizeof(Point) == 32);
    struct Face {
        uint16_t firstVertex;  ///< first entry in the vertex index list
        uint16_t numVertices;  ///< counter-clockwise seen from outside
    };
    static_assert(sizeof(Face) == 4);
    struct Plane {
        float normal[3];  ///< outward unit normal
        float constant;  ///< normal . p + constant = 0 on the plane
    };
    static_assert(sizeof(Plane) == 16);

    Float3 GetCenterOfMass() const override { return centerOfMass_; }
    Bounds GetLocalBounds() const override { return localBounds_; }
    float GetInnerRadius() const override { return innerRadius_; }
    float GetMass() const override { return density_ * volume_; }
    float GetVolume() const { return volume_; }
    float GetConvexRadius() const { return convexRadius_; }
    float GetDensity() const { return density_; }
    const Array<Point>& GetPoints() const { return points_; }
    const Array<Face>& GetFaces() const { return faces_; }
    const Array<Plane>& GetPlanes() const { return planes_; }
    const Array<uint8_t>& GetVertexIndices() const { return vertexIdx_; }
    /// Inertia tensor for density 1 about the centre of mass, column-major 4x4.
    const float* GetInertia() const { return inertia_; }

protected:
    void SaveBinaryState(StreamOut& out) const override;
    uint32_t GetMaterialCount() const override { return 1; }

private:
    friend struct ConvexHullShapeSettings;
    ConvexHullShape() : Shape(ShapeSubType::ConvexHull) {}

    float density_ = 1000.0f;
    Float3 centerOfMass_;
    float inertia_[16] = {};
    Bounds localBounds_;
    Array<Point> points_;
    Array<Face> faces_;
    Array<Plane> planes_;
    Array<uint8_t> vertexIdx_;
    float convexRadius_ = 0.0f;
    float volume_ = 0.0f;
    float innerRadius_ = 0.0f;
};

}  // namespace shapes
