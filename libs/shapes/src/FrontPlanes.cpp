/*
 * Stores planes as parallel arrays (normal x, y, z, offset, face), where index i in every array is
 * one plane; Add appends to all five and Clear empties all five, so they stay the same length.
 */
#include "shapes/FrontPlanes.h"

namespace shapes {

void FrontPlanes::Clear() {
    x_.clear();
    y_.clear();
    z_.clear();
    offset_.clear();
    face_.clear();
}

void FrontPlanes::Add(const DVec3& normal, double offset, int face) {
    x_.push_back(normal.x);
    y_.push_back(normal.y);
    z_.push_back(normal.z);
    offset_.push_back(offset);
    face_.push_back(face);
}

}  // namespace shapes
