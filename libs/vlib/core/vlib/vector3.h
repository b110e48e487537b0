#pragma once
// The program's one 3-vector of floats: a point or direction, laid out as three packed floats
// (the form positions and directions take in the files we read and write). The document model,
// the collision shapes and the tangent recalculation share it; each keeps its own name for it.

namespace VLib {

/// x, y, z as three packed floats.
struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    /// Component 0, 1 or 2 (anything else answers z).
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    bool operator==(const Vector3&) const = default;
};
static_assert(sizeof(Vector3) == 12);

// Component-wise, x then y then z, one float operation per component.
inline Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 operator*(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
/// x products first, then y, then z, summed left to right.
inline float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace VLib
