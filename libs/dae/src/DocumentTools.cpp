/*
 * Re-expresses a whole document in another up axis and length unit without changing what it
 * depicts. An AxisMap is composed from the asset's current up axis to Y-up and then from Y-up to
 * the target, and a scale factor is taken from the ratio of the old unit to the new one. That one
 * map and scale are then applied to mesh sources, skin matrices, and the transforms and curves of
 * every scene and library node. The asset record is rewritten last, because the map is derived
 * from its old axis.
 */
#include "dae/DocumentTools.h"

#include <array>
#include <cmath>
#include <vector>

#include "dae/Document.h"

namespace dae {

namespace {

// A change of axes that only swaps and negates them: value i of the result is
// sign[i] x value from[i] of the input.
struct AxisMap {
    std::array<int, 3> from{0, 1, 2};
    std::array<float, 3> sign{1, 1, 1};

    // Reads every component before building the result, so swapped axes each take their source
    // value.
    Vector3 Apply(const Vector3& v) const {
        const float in[3] = {v.x, v.y, v.z};
        return {sign[0] * in[from[0]], sign[1] * in[from[1]], sign[2] * in[from[2]]};
    }
    void ApplyInPlace(float* v, float scale) const {
        // The copy is needed: with from = {0, 2, 1}, writing v[1] first would lose the value that
        // v[2] must read.
        const float in[3] = {v[0], v[1], v[2]};
        for (int i = 0; i < 3; ++i) {
            v[i] = sign[i] * in[from[i]] * scale;
        }
    }
    // Applies this map after another.
    AxisMap After(const AxisMap& first) const {
        // Composition example: first = ToYUp(Z) gives (x, z, -y), and this = FromYUp(Z) then gives
        // (x, y, z), so the combined map is the identity.
        AxisMap out;
        for (int i = 0; i < 3; ++i) {
            out.from[i] = first.from[from[i]];
            out.sign[i] = sign[i] * first.sign[from[i]];
        }
        return out;
    }
};

// Both maps are proper rotations, so rotation angles keep their sign.
AxisMap ToYUp(UpAxis axis) {
    // Axis values other than Z and X fall to the identity map, which is Y-up already.
    switch (axis) {
        case UpAxis::Z:
            return {{0, 2, 1}, {1, 1, -1}};  // (x, y, z) -> (x, z, -y)
        case UpAxis::X:
            return {{1, 0, 2}, {-1, 1, 1}};  // (x, y, z) -> (-y, x, z)
        case UpAxis::Y:
            break;
    }
    return {};
}

AxisMap FromYUp(UpAxis axis) {
    switch (axis) {
        case UpAxis::Z:
            return {{0, 2, 1}, {1, -1, 1}};  // (x, y, z) -> (x, -z, y)
        case UpAxis::X:
            return {{1, 0, 2}, {1, -1, 1}};  // (x, y, z) -> (y, -x, z)
        case UpAxis::Y:
            break;
    }
    return {};
}

// Each component must match 0 or 1 within 1e-6, so a negative or tilted axis is refused.
bool PrincipalAxis(const Vector3& v, UpAxis& axis) {
    auto is = [](float a, float b) { return std::fabs(a - b) < 1e-6f; };
    if (is(v.x, 0) && is(v.y, 1) && is(v.z, 0)) {
        axis = UpAxis::Y;
    } else if (is(v.x, 0) && is(v.y, 0) && is(v.z, 1)) {
        axis = UpAxis::Z;
    } else if (is(v.x, 1) && is(v.y, 0) && is(v.z, 0)) {
        axis = UpAxis::X;
    } else {
        return false;
    }
    return true;
}

// A 4x4 matrix M becomes S M S^-1 with its translation scaled, S being the axis map; as S only
// swaps and negates, every cell of the result is one cell of M times a factor.
void MatrixMap(const AxisMap& map, float scale, std::vector<int>& from, std::vector<float>& factor) {
    // For each cell of the result, gives the cell of M it reads and the factor to multiply by.
    from.assign(16, 0);
    factor.assign(16, 1.0f);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            int si = i < 3 ? map.from[static_cast<size_t>(i)] : 3;
            int sj = j < 3 ? map.from[static_cast<size_t>(j)] : 3;
            float f =
                (i < 3 ? map.sign[static_cast<size_t>(i)] : 1.0f) * (j < 3 ? map.sign[static_cast<size_t>(j)] : 1.0f);
            // Only the first three rows of the last column hold the translation, so only they take
            // the length scale. Example for Z-up to Y-up: cell (1,3) reads M(2,3) times scale, and
            // cell (2,3) reads M(1,3) times -scale.
            if (j == 3 && i < 3) {
                f *= scale;
            }
            from[static_cast<size_t>(i * 4 + j)] = si * 4 + sj;
            factor[static_cast<size_t>(i * 4 + j)] = f;
        }
    }
}

std::vector<float> Remapped(const std::vector<float>& values, const std::vector<int>& from,
                            const std::vector<float>& factor) {
    // Starts from a copy, so values past the mapped ones stay as they are; the rotation angle maps
    // to itself through an explicit entry instead.
    std::vector<float> out(values);
    // Bounded by both sizes, so a short value list only gets its first cells remapped.
    for (size_t i = 0; i < from.size() && i < out.size(); ++i) {
        out[i] = values[static_cast<size_t>(from[i])] * factor[i];
    }
    return out;
}

Matrix44 MapMatrix(const Matrix44& m, const AxisMap& map, float scale) {
    std::vector<int> from;
    std::vector<float> factor;
    MatrixMap(map, scale, from, factor);
    Matrix44 out;
    for (size_t i = 0; i < 16; ++i) {
        out.m[i] = m.m[static_cast<size_t>(from[i])] * factor[i];
    }
    return out;
}

// Builds one index table (from) and one factor table per transform kind. The same tables are
// applied to the static values and to the animated value, so curves keep addressing the component
// they drove.
void StandardizeTransform(Transform& transform, const AxisMap& map, float scale) {
    std::vector<int> from;
    std::vector<float> factor;
    switch (transform.GetType()) {
        case TransformType::Translation:
            for (int i = 0; i < 3; ++i) {
                from.push_back(map.from[static_cast<size_t>(i)]);
                factor.push_back(map.sign[static_cast<size_t>(i)] * scale);
            }
            break;
        case TransformType::Scale:
            // Scale factors follow the axes but are magnitudes: no sign.
            for (int i = 0; i < 3; ++i) {
                from.push_back(map.from[static_cast<size_t>(i)]);
                factor.push_back(1.0f);
            }
            break;
        case TransformType::Rotation:
            for (int i = 0; i < 3; ++i) {
                from.push_back(map.from[static_cast<size_t>(i)]);
                factor.push_back(map.sign[static_cast<size_t>(i)]);
            }
            from.push_back(3);
            factor.push_back(1.0f);
            break;
        case TransformType::Matrix:
            MatrixMap(map, scale, from, factor);
            break;
        case TransformType::LookAt:
            // Eye and interest are points; the up vector is a direction.
            for (int v = 0; v < 3; ++v) {
                // Three triples in order (eye, interest, up); v < 2 marks the two points that take
                // the length scale.
                for (int i = 0; i < 3; ++i) {
                    from.push_back(v * 3 + map.from[static_cast<size_t>(i)]);
                    factor.push_back(map.sign[static_cast<size_t>(i)] * (v < 2 ? scale : 1.0f));
                }
            }
            break;
        case TransformType::Skew:
            // The skew angle is copied unchanged; the two axes after it are directions, so they
            // are only swapped and negated.
            from.push_back(0);
            factor.push_back(1.0f);
            for (int v = 0; v < 2; ++v) {
                for (int i = 0; i < 3; ++i) {
                    from.push_back(1 + v * 3 + map.from[static_cast<size_t>(i)]);
                    factor.push_back(map.sign[static_cast<size_t>(i)]);
                }
            }
            break;
    }
    // The bool that SetValues returns is not checked here.
    transform.SetValues(Remapped(transform.GetValues(), from, factor));
    transform.GetAnimated()->Remap(from, factor);
}

// Depth first: the node's own transforms come first, then each child subtree. A node reached only
// through instance links is converted only when it is reached through its own owner.
void StandardizeNode(SceneNode& node, const AxisMap& map, float scale) {
    for (size_t i = 0; i < node.GetTransformCount(); ++i) {
        StandardizeTransform(*node.GetTransform(i), map, scale);
    }
    for (size_t i = 0; i < node.GetChildrenCount(); ++i) {
        StandardizeNode(*node.GetChild(i), map, scale);
    }
}

void StandardizeMesh(Mesh& mesh, const AxisMap& map, float scale) {
    for (size_t s = 0; s < mesh.GetSourceCount(); ++s) {
        Source& source = *mesh.GetSource(s);
        // Positions take the length scale, the direction semantics take 1, and any other semantic
        // (texture coordinates, colours, and so on) is left untouched.
        float factor = 0.0f;
        switch (source.GetType()) {
            case Semantic::Position:
                factor = scale;
                break;
            case Semantic::Normal:
            case Semantic::Tangent:
            case Semantic::Binormal:
            case Semantic::TexTangent:
            case Semantic::TexBinormal:
                factor = 1.0f;
                break;
            default:
                continue;
        }
        uint32_t stride = source.GetStride();
        // ApplyInPlace reads three floats per entry, so narrower sources are skipped. Floats
        // beyond the third of a wider entry keep their values.
        if (stride < 3) {
            continue;
        }
        float* data = source.GetData();
        for (size_t k = 0; k < source.GetValueCount(); ++k) {
            map.ApplyInPlace(data + k * stride, factor);
        }
    }
}

}  // namespace

bool StandardizeUpAxisAndLength(Document* document, const Vector3& upAxis, float unitInMeters, bool handleTargets) {
    (void)handleTargets;
    UpAxis target = UpAxis::Y;
    // The test !(unitInMeters >= 0) also rejects NaN, and isfinite rejects infinity. Every failure
    // returns before anything is changed.
    if (!document || !PrincipalAxis(upAxis, target) || !(unitInMeters >= 0.0f) || !std::isfinite(unitInMeters)) {
        return false;
    }
    Asset& asset = *document->GetAsset();
    AxisMap map = FromYUp(target).After(ToYUp(asset.GetUpAxis()));
    // Example: a document in centimetres (0.01) converted to metres (1) gets scale 0.01, so a
    // coordinate of 250 becomes 2.5. A unit of 0 keeps a scale of 1.
    float scale = unitInMeters > 0.0f ? asset.GetUnitInMeters() / unitInMeters : 1.0f;

    GeometryLibrary& geometries = *document->GetGeometryLibrary();
    for (size_t i = 0; i < geometries.GetEntityCount(); ++i) {
        if (Mesh* mesh = geometries.GetEntity(i)->GetMesh()) {
            StandardizeMesh(*mesh, map, scale);
        }
    }
    ControllerLibrary& controllers = *document->GetControllerLibrary();
    for (size_t i = 0; i < controllers.GetEntityCount(); ++i) {
        if (SkinController* skin = controllers.GetEntity(i)->GetSkinController()) {
            // The bind shape and each joint's inverse bind matrix use the same conjugation as node
            // matrices, so skinned vertices stay consistent with the converted skeleton.
            skin->SetBindShapeTransform(MapMatrix(skin->GetBindShapeTransform(), map, scale));
            for (size_t j = 0; j < skin->GetJointCount(); ++j) {
                SkinJoint& joint = *skin->GetJoint(j);
                joint.bindPoseInverse = MapMatrix(joint.bindPoseInverse, map, scale);
            }
        }
    }
    if (SceneNode* root = document->GetVisualSceneInstance()) {
        StandardizeNode(*root, map, scale);
    }
    // Library nodes once each, however often the scene instantiates them: skeletons and
    // instanced geometry must agree with the skins and meshes converted above.
    for (size_t i = 0; i < document->GetLibraryNodeCount(); ++i) {
        StandardizeNode(*document->GetLibraryNode(i), map, scale);
    }
    // Written only after every conversion, because the map above was built from the previous up
    // axis and unit.
    asset.SetUpAxis(target);
    // With a unit of 0 the stored unit is kept, matching the scale of 1 used above.
    if (unitInMeters > 0.0f) {
        asset.SetUnitInMeters(unitInMeters);
    }
    return true;
}

}  // namespace dae
