#pragma once
// Static triangle mesh: a four-way bounding-volume tree whose leaves hold up to a few triangles,
// packed into one buffer (half-float child bounds, 8-bit vertex indices into 21-bit quantised
// vertices, one flag byte per triangle with its material index and active edges).

#include "shapes/Shape.h"

namespace shapes {

struct IndexedTriangle {
    uint32_t idx[3] = {0, 0, 0};
    uint32_t materialIndex = 0;
    uint32_t userData = 0;
};

struct MeshShapeSettings {
    static constexpr uint32_t kMaxTrianglesPerLeafLimit = 8;

    Array<Float3> mTriangleVertices;
    Array<IndexedTriangle> mIndexedTriangles;
    uint32_t mMaxTrianglesPerLeaf = 8;  ///< 1 to 8
    float mActiveEdgeCosThresholdAngle = 0.996195f;  ///< edges between faces closer than this cosine are inactive

    /// Drops degenerate and repeated triangles, then builds the tree. Fails on bad indices, non-finite
    /// vertices, material indices other than 0 (no materials are kept) or when no triangle is left.
    ShapeResult Create() const;
};

class MeshShape final : public Shape {
public:
    /// Layout constants of the packed tree.
    static constexpr std::size_t kNodeHeaderSize = 32;
    static constexpr std::size_t kTriangleHeaderSize = 24;
    static constexpr std::size_t kNodeSize = 64;
    static constexpr uint32_t kTriangleCountShift = 28;
    static constexpr uint32_t kNoChild = 15;  ///< triangle count marking an unused child slot
    static constexpr uint32_t kComponentMask = (1u << 21) - 1;
    static constexpr int kTriangleIndexBits = 3;

    Bounds GetLocalBounds() const override { return bounds_; }
    float GetInnerRadius() const override { return 0.0f; }
    const Array<uint8_t>& GetTree() const { return tree_; }
    uint32_t GetTriangleCount() const { return triangleCount_; }

protected:
    void SaveBinaryState(StreamOut& out) const override;

private:
    friend struct MeshShapeSettings;
    MeshShape() : Shape(ShapeSubType::Mesh) {}
    Array<uint8_t> tree_;
    Bounds bounds_;
    uint32_t triangleCount_ = 0;
};

/// Half-float bits of v rounded down (towardMax false) or up; out of range becomes infinity.
uint16_t HalfFromFloat(float v, bool towardMax);

}  // namespace shapes
