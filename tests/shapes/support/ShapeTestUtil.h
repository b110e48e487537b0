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

}  // namespace shapestest
