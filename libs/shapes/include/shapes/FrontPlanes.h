#pragma once
// The plane a point lies farthest in front of, among the few planes of the faces a hull just
// made. Finding it for every point that lost its face is most of the work of growing a hull: the
// planes are held side by side by coordinate, so the loop over them stays in a few cache lines.
// (Measuring two planes at a time in vector registers was tried and is slower: keeping each
// lane's farthest plane costs more than it saves on so few planes.)

#include <cstddef>

#include "shapes/Math.h"
#include "shapes/Memory.h"

namespace shapes {

class FrontPlanes {
public:
    void Clear();
    /// Adds the plane normal . p = offset (normal of unit length) of face.
    void Add(const DVec3& normal, double offset, int face);
    /// The face whose plane p lies farthest in front of, that distance in distance; when p lies
    /// in front of none, -1 and 0. Of planes at the same distance the one added first wins.
    int Farthest(const DVec3& p, double& distance) const;

private:
    Array<double> x_, y_, z_, offset_;
    Array<int> face_;
};

// Inline: it runs once for every point each time the point's face goes.
inline int FrontPlanes::Farthest(const DVec3& p, double& distance) const {
    const std::size_t count = face_.size();
    const double *x = x_.data(), *y = y_.data(), *z = z_.data(), *offset = offset_.data();
    int best = -1;
    distance = 0.0;
#pragma GCC unroll 2
    for (std::size_t r = 0; r < count; ++r) {
        const double d = x[r] * p.x + y[r] * p.y + z[r] * p.z - offset[r];
        if (d > distance) distance = d, best = int(r);
    }
    return best < 0 ? -1 : face_[std::size_t(best)];
}

}  // namespace shapes
