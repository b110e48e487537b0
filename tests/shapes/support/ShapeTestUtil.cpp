#include "shapes/support/ShapeTestUtil.h"

#include <gtest/gtest.h>

#include "shapes/ConvexHullShape.h"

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

shapes::ShapeResult MakeHull(const shapes::Array<shapes::Float3>& points, float tolerance) {
    shapes::ConvexHullShapeSettings s;
    s.mPoints = points;
    s.mMaxConvexRadius = 0.05f;
    s.mMaxErrorConvexRadius = 0.05f;
    s.mHullTolerance = tolerance;
    return s.Create();
}

}  // namespace shapestest
