#pragma once
// The few vector types the shapes and their stream need. A Float3 is three packed floats, the
// form positions take on disk.

#include <cmath>
#include <cstdint>

#include "vlib/vector3.h"

namespace shapes {

using Float3 = VLib::Vector3;

/// Rotation quaternion (x, y, z, w); the identity is (0, 0, 0, 1).
struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

/// Axis-aligned box; an empty box has min above max.
struct Bounds {
    Float3 min{1e30f, 1e30f, 1e30f};
    Float3 max{-1e30f, -1e30f, -1e30f};
    void Encapsulate(const Float3& p) {
        if (p.x < min.x) min.x = p.x;
        if (p.x > max.x) max.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.y > max.y) max.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.z > max.z) max.z = p.z;
    }
    void Encapsulate(const Bounds& b) {
        Encapsulate(b.min);
        Encapsulate(b.max);
    }
    bool IsEmpty() const { return min.x > max.x; }
};

/// Double-precision working vector of the builders.
struct DVec3 {
    double x = 0, y = 0, z = 0;
    DVec3() = default;
    DVec3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    explicit DVec3(const Float3& f) : x(f.x), y(f.y), z(f.z) {}
    DVec3 operator+(const DVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    DVec3 operator-(const DVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    DVec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    DVec3 operator-() const { return {-x, -y, -z}; }
    DVec3& operator+=(const DVec3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    double Dot(const DVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    DVec3 Cross(const DVec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double LengthSq() const { return Dot(*this); }
    double Length() const { return std::sqrt(LengthSq()); }
    DVec3 Normalized() const {
        double l = Length();
        return l > 0 ? *this * (1.0 / l) : *this;
    }
    Float3 ToFloat3() const { return {float(x), float(y), float(z)}; }
};

/// A unit vector at right angles to the unit vector n.
inline DVec3 Perpendicular(const DVec3& n) {
    DVec3 p = std::abs(n.x) > std::abs(n.y) ? DVec3(n.z, 0.0, -n.x) : DVec3(0.0, n.z, -n.y);
    return p.Normalized();
}

inline bool IsFinite(const Float3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace shapes
