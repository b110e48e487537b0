/*
 * Builds box shapes after checking their size, and derives their bounds, inner radius and mass
 * from the stored half extent. Create reports bad input as an error in the result instead of
 * making a box; SaveBinaryState writes the base shape's state, then density, half extent and
 * convex radius, in that order.
 */
#include "shapes/BoxShape.h"

#include <algorithm>
#include <cmath>

namespace shapes {

ShapeResult BoxShape::Create(Float3 halfExtent, float convexRadius, float density) {
    ShapeResult result;
    if (!IsFinite(halfExtent) || !std::isfinite(convexRadius) || convexRadius < 0.0f) {
        result.SetError("Invalid box half extent or convex radius");
        return result;
    }
    // Equal values pass: half extent (1, 0.2, 3) takes radius 0.2 but refuses 0.25.
    if (std::min({halfExtent.x, halfExtent.y, halfExtent.z}) < convexRadius) {
        result.SetError("Convex radius must be smaller than every half extent of the box");
        return result;
    }
    result.Set(new BoxShape(halfExtent, convexRadius, density));
    return result;
}

Bounds BoxShape::GetLocalBounds() const { return {{-halfExtent_.x, -halfExtent_.y, -halfExtent_.z}, halfExtent_}; }

float BoxShape::GetInnerRadius() const { return std::min({halfExtent_.x, halfExtent_.y, halfExtent_.z}); }

// The full edges are twice the half extents, so the volume is 8xyz: (1, 2, 3) gives 48 times the
// density.
float BoxShape::GetMass() const { return density_ * 8.0f * halfExtent_.x * halfExtent_.y * halfExtent_.z; }

void BoxShape::SaveBinaryState(StreamOut& out) const {
    Shape::SaveBinaryState(out);
    out.Write(density_);
    out.Write(halfExtent_);
    out.Write(convexRadius_);
}

}  // namespace shapes
