#pragma once
// Generated COLLADA documents of plain triangle geometries, for the end-to-end tests that edit a
// document's content between conversions.

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

/// A <geometry> named and identified `id`: one triangle set of material "mat" over the positions
/// (x y z each), indexed by `indices`.
std::string TriangleGeometry(const std::string& id, const std::vector<float>& positions,
                             const std::vector<uint32_t>& indices);

/// A document as 3ds Max writes it (metres, Y up) holding the geometries and nothing else.
std::string GeometryDocument(const std::string& geometries);

}  // namespace e2e
