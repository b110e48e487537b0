#pragma once
// Fixed set of sub-shapes, each at a position and rotation, found through a four-way tree of
// half-float bounds. The compound is centred at the mass-weighted centre of its parts.

#include "shapes/Shape.h"

namespace shapes {

struct StaticCompoundShapeSettings {
    struct SubShape {
        Ref<Shape> mShape;
        Float3 mPosition;
        Quat mRotation;
        uint32_t mUserData = 0;
    };
    Array<SubShape> mSubShapes;

    void AddShape(Float3 position, Quat rotation, Ref<Shape> shape, uint32_t userData = 0) {
        mSubShapes.push_back({std::move(shape), position, rotation, userData});
    }
    /// Fails with fewer than two sub-shapes (a single shape needs no compound) or a missing one.
    ShapeResult Create() const;
};

class StaticCompoundShape final : public Shape {
public:
    static constexpr uint32_t kIsSubShape = 0x80000000u;
    static constexpr uint32_t kInvalidNode = 0x7fffffffu;

    struct SubShape {
        Ref<Shape> shape;
        Float3 positionCom;  ///< where the sub-shape's centre of mass sits, relative to ours
        Float3 rotation;  ///< x, y, z of the rotation quaternion, w taken as non-negative
        uint32_t userData;
    };
    struct Node {
        uint16_t boundsMinX[4], boundsMinY[4], boundsMinZ[4];
        uint16_t boundsMaxX[4], boundsMaxY[4], boundsMaxZ[4];
        uint32_t properties[4];  ///< node index, or sub-shape index | kIsSubShape, or kInvalidNode
    };
    static_assert(sizeof(Node) == 64);

    Float3 GetCenterOfMass() const override { return centerOfMass_; }
    Bounds GetLocalBounds() const override { return localBounds_; }
    float GetInnerRadius() const override { return innerRadius_; }
    float GetMass() const override { return mass_; }
    const Array<SubShape>& GetParts() const { return subShapes_; }
    const Array<Node>& GetNodes() const { return nodes_; }

protected:
    void SaveBinaryState(StreamOut& out) const override;
    void GetSubShapes(Array<const Shape*>& out) const override;

private:
    friend struct StaticCompoundShapeSettings;
    StaticCompoundShape() : Shape(ShapeSubType::StaticCompound) {}
    Float3 centerOfMass_;
    Bounds localBounds_;
    float innerRadius_ = 0.0f;
    float mass_ = 0.0f;
    Array<SubShape> subShapes_;
    Array<Node> nodes_;
};

}  // namespace shapes
