#pragma once
// Saving a shape into memory and decoding it again, for the shape tests.

#include <string>
#include <vector>

#include "shapes/Shape.h"
#include "shapes/support/ShapeStreamReader.h"

namespace shapestest {

/// The bytes of a shape saved with its sub-shapes and empty maps.
std::vector<unsigned char> SaveBytes(const shapes::Shape& shape);

/// Saves and decodes; fails the current test when the stream does not decode.
DecodedShape SaveAndDecode(const shapes::Shape& shape);

/// A hull of the points with the converter's radius settings (0.05) and the given tolerance.
shapes::ShapeResult MakeHull(const shapes::Array<shapes::Float3>& points, float tolerance = 0.001f);

/// Checks a hull shape decoded from a stream against the points it was built from (x, y, z per
/// point): its faces close, and its stored volume, centre of mass and inertia are those of the
/// solid they bound, which holds no more than the hull of all the points (measured apart,
/// common/HullReference.h). The solid is measured on the input points the stored corners were
/// made from: stored as floats about the centre of mass, the corners of a thin hull far from the
/// origin are rounded by a fair share of its thickness. A flat hull stores no volume.
void CheckHullOfPoints(const DecodedShape& hull, const std::vector<float>& xyz);

}  // namespace shapestest
