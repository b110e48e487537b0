#include "shapes/support/ShapeTestUtil.h"

#include <gtest/gtest.h>

namespace shapestest {

std::vector<unsigned char> SaveBytes(const shapes::Shape& shape) {
  shapes::MemoryStreamOut out;
  shapes::ShapeToIdMap shapeMap;
  shapes::MaterialToIdMap materialMap;
  shape.SaveWithChildren(out, shapeMap, materialMap);
  return std::vector<unsigned char>(out.Data(), out.Data() + out.Size());
}

DecodedShape SaveAndDecode(const shapes::Shape& shape) {
  std::vector<unsigned char> bytes = SaveBytes(shape);
  DecodedShape decoded;
  std::string error;
  EXPECT_TRUE(ReadShapeStream(bytes.data(), bytes.size(), decoded, error)) << error;
  return decoded;
}

}  // namespace shapestest
