#pragma once
// Box centred at its centre of mass, with rounded edges of the convex radius.

#include "shapes/Shape.h"

namespace shapes {

class BoxShape final : public Shape {
public:
    /// Fails when an extent or the radius is negative or not finite, or the radius exceeds an extent.
    static ShapeResult Create(Float3 halfExtent, float convexRadius, float density = 1000.0f);

    Float3 GetHalfExtent() const { return halfExtent_; }
    float GetConvexRadius() const { return convexRadius_; }
    float GetDensity() const { return density_; }
    Bounds GetLocalBounds() const override;
    float GetInnerRadius() const override;
    float GetMass() const override;

protected:
    void SaveBinaryState(StreamOut& out) const override;
    uint32_t GetMaterialCount() const override { return 1; }

private:
    BoxShape(Float3 halfExtent, float convexRadius, float density)
        : Shape(ShapeSubType::Box), halfExtent_(halfExtent), convexRadius_(convexRadius), density_(density) {}
    Float3 halfExtent_;
    float convexRadius_;
    float density_;
};

}  // namespace shapes
