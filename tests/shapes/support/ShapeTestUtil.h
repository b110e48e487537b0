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

}  // namespace shapestest
