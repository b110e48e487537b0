/*
 * Builds a static compound shape from its settings and saves it. Create checks and normalises each
 * sub shape's rotation, places its centre of mass in compound space, finds the mass-weighted
 * centre and then shifts every sub shape so the compound's centre of mass is the origin. The
 * rotated sub shape bounds then feed CompoundTree, which recursively splits them by median cuts
 * into nodes of four children each, with child bounds stored as half floats. SaveBinaryState
 * writes the summary values, the sub shape placements and the raw node array.
 */
#include "shapes/StaticCompoundShape.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shapes/MeshShape.h"

namespace shapes {
namespace {

// Row-major 3x3 rotation matrix in double, built from a quaternion assumed to be unit length;
// Create normalises the quaternion before building one.
struct Rotation {
    double m[3][3];
    explicit Rotation(const Quat& q) {
        double x = q.x, y = q.y, z = q.z, w = q.w;
        m[0][0] = 1 - 2 * (y * y + z * z), m[0][1] = 2 * (x * y - w * z), m[0][2] = 2 * (x * z + w * y);
        m[1][0] = 2 * (x * y + w * z), m[1][1] = 1 - 2 * (x * x + z * z), m[1][2] = 2 * (y * z - w * x);
        m[2][0] = 2 * (x * z - w * y), m[2][1] = 2 * (y * z + w * x), m[2][2] = 1 - 2 * (x * x + y * y);
    }
    DVec3 operator*(const DVec3& v) const {
        return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
    }
    // Box around the rotated box, moved by t.
    Bounds Transform(const Bounds& b, const DVec3& t) const {
        DVec3 centre = (DVec3(b.min) + DVec3(b.max)) * 0.5, half = (DVec3(b.max) - DVec3(b.min)) * 0.5;
        DVec3 c = *this * centre + t;
        // The extent of the rotated box along axis r is the sum of absolute matrix entries times
        // the half sizes: half size (1, 2, 0) turned 90 degrees about z gives e = (2, 1, 0).
        double e[3];
        for (int r = 0; r < 3; ++r)
            e[r] = std::abs(m[r][0]) * half.x + std::abs(m[r][1]) * half.y + std::abs(m[r][2]) * half.z;
        return {{float(c.x - e[0]), float(c.y - e[1]), float(c.z - e[2])},
                {float(c.x + e[0]), float(c.y + e[1]), float(c.z + e[2])}};
    }
};

// Fills child slot c of a node with per-axis half-float bounds and its properties word; an empty
// box stores the same fixed value 0x7bff as both min and max on every axis.
void SetChild(StaticCompoundShape::Node& node, int c, const Bounds& b, uint32_t properties) {
    uint16_t* mins[3] = {node.boundsMinX, node.boundsMinY, node.boundsMinZ};
    uint16_t* maxs[3] = {node.boundsMaxX, node.boundsMaxY, node.boundsMaxZ};
    for (int i = 0; i < 3; ++i) {
        mins[i][c] = b.IsEmpty() ? 0x7bff : HalfFromFloat(b.min[i], false);
        maxs[i][c] = b.IsEmpty() ? 0x7bff : HalfFromFloat(b.max[i], true);
    }
    node.properties[c] = properties;
}

// Keeps references to the bounds and to the caller's node array, so both must outlive it. order_
// is a permutation of sub shape indices that Split reorders in place, so each node covers one
// contiguous range of it.
class CompoundTree {
public:
    CompoundTree(const Array<Bounds>& bounds, Array<StaticCompoundShape::Node>& nodes)
        : bounds_(bounds), nodes_(nodes) {
        for (uint32_t i = 0; i < bounds.size(); ++i) order_.push_back(i);
    }

    // Builds the node for order_[first, first + count) and returns its bounds.
    Bounds Build(uint32_t index, uint32_t first, uint32_t count) {
        // Three median splits divide the range into four consecutive parts: first 0 and count 5
        // give cut[2] = 2, cut[1] = Split(0, 2) = 1 and cut[3] = Split(2, 3) = 3, so the parts
        // hold 1, 1, 1 and 2 sub shapes.
        uint32_t cut[5] = {first, 0, 0, 0, first + count};
        cut[2] = Split(first, count);
        cut[1] = Split(first, cut[2] - first);
        cut[3] = Split(cut[2], first + count - cut[2]);
        Bounds all;
        for (int c = 0; c < 4; ++c) {
            uint32_t n = cut[c + 1] - cut[c];
            Bounds b;
            uint32_t props;
            // An empty part becomes an invalid slot with empty bounds, a single sub shape is
            // referenced directly with the sub shape flag, and two or more get a fresh node
            // appended and built recursively.
            if (n == 0) {
                props = StaticCompoundShape::kInvalidNode;
            } else if (n == 1) {
                b = bounds_[order_[cut[c]]];
                props = order_[cut[c]] | StaticCompoundShape::kIsSubShape;
            } else {
                uint32_t child = uint32_t(nodes_.size());
                nodes_.emplace_back();
                b = Build(child, cut[c], n);
                props = child;
            }
            // nodes_ is indexed here rather than through a reference taken earlier, because the
            // recursive Build calls append nodes and may reallocate the array.
            SetChild(nodes_[index], c, b, props);
            if (!b.IsEmpty()) all.Encapsulate(b);
        }
        return all;
    }

private:
    // Median cut along the widest spread of the box centres; returns the first index of the upper part.
    uint32_t Split(uint32_t first, uint32_t count) {
        // Ranges of 0 or 1 are not sorted; a single element lands in the upper part, since the
        // returned split equals first.
        if (count < 2) return first + count / 2;
        Bounds cb;
        auto centre = [&](uint32_t i) {
            const Bounds& b = bounds_[i];
            return Float3{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
        };
        for (uint32_t i = first; i < first + count; ++i) cb.Encapsulate(centre(order_[i]));
        int axis = 0;
        for (int i = 1; i < 3; ++i)
            if (cb.max[i] - cb.min[i] > cb.max[axis] - cb.min[axis]) axis = i;
        // nth_element puts the median centre at mid with no larger centre before it along the
        // chosen axis; the parts either side stay unsorted.
        uint32_t mid = first + count / 2;
        std::nth_element(order_.begin() + first, order_.begin() + mid, order_.begin() + first + count,
                         [&](uint32_t l, uint32_t r) { return centre(l)[axis] < centre(r)[axis]; });
        return mid;
    }

    const Array<Bounds>& bounds_;
    Array<StaticCompoundShape::Node>& nodes_;
    Array<uint32_t> order_;
};

}  // namespace

ShapeResult StaticCompoundShapeSettings::Create() const {
    ShapeResult result;
    // Every failure returns the result carrying only an error; the partly built shape is released
    // with its reference.
    if (mSubShapes.size() < 2) {
        result.SetError("Compound needs at least 2 sub shapes");
        return result;
    }
    Ref<StaticCompoundShape> shape(new StaticCompoundShape());
    StaticCompoundShape& s = *shape;
    DVec3 weighted;
    double mass = 0.0;
    Array<Quat> rotations;
    for (const SubShape& in : mSubShapes) {
        if (!in.mShape) {
            result.SetError("Compound sub shape is missing");
            return result;
        }
        Quat q = in.mRotation;
        double len = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
        // The negated comparison rejects a zero length and a NaN length alike, and isfinite
        // rejects infinity, so the division below is always by a finite positive length.
        if (!(len > 0.0) || !std::isfinite(len) || !IsFinite(in.mPosition)) {
            result.SetError("Compound sub shape has an invalid position or rotation");
            return result;
        }
        q = {float(q.x / len), float(q.y / len), float(q.z / len), float(q.w / len)};
        // q and -q are the same rotation; keeping w non-negative gives one form, which lets only
        // x, y and z be stored with the sub shape.
        if (q.w < 0) q = {-q.x, -q.y, -q.z, -q.w};
        // Rotations within a hair of the identity are stored as exactly the identity.
        if (std::abs(q.x) < 1e-6f && std::abs(q.y) < 1e-6f && std::abs(q.z) < 1e-6f) q = Quat{};
        rotations.push_back(q);
        // Centre of mass of the sub shape in compound space: its local centre rotated, then moved
        // by its position.
        DVec3 com = Rotation(q) * DVec3(in.mShape->GetCenterOfMass()) + DVec3(in.mPosition);
        s.subShapes_.push_back({in.mShape, com.ToFloat3(), {q.x, q.y, q.z}, in.mUserData});
        double m = in.mShape->GetMass();
        mass += m;
        weighted += com * m;
    }
    // Zero total mass leaves the centre at the origin instead of dividing by zero.
    DVec3 centre = mass > 0.0 ? weighted * (1.0 / mass) : DVec3();
    s.centerOfMass_ = centre.ToFloat3();
    s.mass_ = float(mass);
    // Starts at FLT_MAX so the loop below leaves the smallest inner radius of all sub shapes.
    s.innerRadius_ = FLT_MAX;
    // The compound's bounds always hold its centre of mass, as the engine's own compounds do.
    s.localBounds_ = Bounds{{0, 0, 0}, {0, 0, 0}};
    Array<Bounds> bounds;
    for (std::size_t i = 0; i < s.subShapes_.size(); ++i) {
        StaticCompoundShape::SubShape& sub = s.subShapes_[i];
        // Positions become relative to the compound centre of mass before their bounds are taken,
        // so the bounds and nodes share that frame.
        sub.positionCom = (DVec3(sub.positionCom) - centre).ToFloat3();
        Bounds b = Rotation(rotations[i]).Transform(sub.shape->GetLocalBounds(), DVec3(sub.positionCom));
        bounds.push_back(b);
        s.localBounds_.Encapsulate(b);
        s.innerRadius_ = std::min(s.innerRadius_, sub.shape->GetInnerRadius());
    }
    // The root is node 0 and must exist before Build, which writes its slots and appends all other
    // nodes after it.
    s.nodes_.emplace_back();
    CompoundTree(bounds, s.nodes_).Build(0, 0, uint32_t(bounds.size()));
    result.Set(shape);
    return result;
}

// Node contents go out as raw in-memory bytes, so the saved form follows Node's layout. The sub
// shapes themselves are not written here; SaveWithChildren saves them as children through
// GetSubShapes.
void StaticCompoundShape::SaveBinaryState(StreamOut& out) const {
    Shape::SaveBinaryState(out);
    out.Write(centerOfMass_);
    out.Write(localBounds_.min);
    out.Write(localBounds_.max);
    out.Write(innerRadius_);
    out.Write(uint32_t(subShapes_.size()));
    for (const SubShape& sub : subShapes_) {
        out.Write(sub.userData);
        out.Write(sub.positionCom);
        out.Write(sub.rotation);
    }
    out.Write(uint32_t(nodes_.size()));
    out.WriteBytes(nodes_.data(), nodes_.size() * sizeof(Node));
}

// Same order as subShapes_, so the children SaveWithChildren writes line up with the placements
// SaveBinaryState writes.
void StaticCompoundShape::GetSubShapes(Array<const Shape*>& out) const {
    out.clear();
    for (const SubShape& sub : subShapes_) out.push_back(sub.shape.Get());
}

}  // namespace shapes
