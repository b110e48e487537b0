#pragma once
// Small value types of the document model.

#include <array>
#include <cstddef>
#include <cstdint>

#include "vlib/vector3.h"

namespace dae {

/// A point or direction.
using Vector3 = VLib::Vector3;

/// A bezier control point of a curve: x is the time in seconds, y the value.
struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vector2&) const = default;
};

/// A 4x4 matrix in the order the document stores it: row by row, translation in the last column.
struct Matrix44 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float& at(int row, int column) { return m[static_cast<std::size_t>(row * 4 + column)]; }
    float at(int row, int column) const { return m[static_cast<std::size_t>(row * 4 + column)]; }
    bool operator==(const Matrix44&) const = default;
};
static_assert(sizeof(Matrix44) == 64);

}  // namespace dae
