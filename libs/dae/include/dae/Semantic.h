#pragma once
// Input semantics of geometry sources, numbered as the mesh conversion expects them.

#include <cstdint>
#include <string_view>

namespace dae {

/// What the values of a source mean, taken from the inputs that reference it.
enum class Semantic : int32_t {
    Position = 0,
    Vertex = 1,
    Normal = 2,
    Tangent = 3,  ///< geometric tangent ("TANGENT")
    Binormal = 4,  ///< geometric binormal ("BINORMAL")
    TexCoord = 5,
    TexTangent = 6,
    TexBinormal = 7,
    UV = 8,
    Color = 9,
    Extra = 10,
    PointSize = 11,
    PointRotation = 12,
    Unknown = 13,  ///< a semantic this layer does not know; kept as written
    Count
};

/// The semantic of an input's "semantic" attribute; Unknown for anything else.
Semantic SemanticFromName(std::string_view name);
/// The attribute text of a semantic ("POSITION", ...); "" for Unknown.
std::string_view SemanticName(Semantic semantic);
/// Floats per entry a source must at least have for the semantic (3 for positions and
/// directions, 2 for texture coordinates, 3 for colours, 1 otherwise).
uint32_t MinimumStride(Semantic semantic);

}  // namespace dae
