/*
 * Maps input semantics between their attribute texts and the enumeration through one table indexed
 * by the enumeration's value. It also gives the fewest components that each semantic needs per
 * entry. Lookup by name is a linear scan, and a text that is not in the table yields Unknown.
 */
#include "dae/Semantic.h"

#include <array>

namespace dae {

namespace {

// Attribute texts in the order of the enumeration; Unknown has none.
constexpr std::array<std::string_view, static_cast<size_t>(Semantic::Count)> kSemanticNames = {
    "POSITION",    "VERTEX", "NORMAL", "TANGENT", "BINORMAL",   "TEXCOORD",  "TEXTANGENT",
    "TEXBINORMAL", "UV",     "COLOR",  "EXTRA",   "POINT_SIZE", "POINT_ROT", "",
};
static_assert(kSemanticNames.size() == static_cast<size_t>(Semantic::Count));

}  // namespace

Semantic SemanticFromName(std::string_view name) {
    // The last slot, Unknown's, is skipped, so only the named semantics can match.
    for (size_t i = 0; i + 1 < kSemanticNames.size(); ++i) {
        if (kSemanticNames[i] == name) {
            return static_cast<Semantic>(i);
        }
    }
    return Semantic::Unknown;
}

std::string_view SemanticName(Semantic semantic) {
    auto index = static_cast<size_t>(semantic);
    // A value at or past Count gives an empty view rather than reading beyond the table.
    return index < kSemanticNames.size() ? kSemanticNames[index] : std::string_view();
}

// Anything not listed, Unknown included, needs a single component.
uint32_t MinimumStride(Semantic semantic) {
    switch (semantic) {
        case Semantic::Position:
        case Semantic::Normal:
        case Semantic::Tangent:
        case Semantic::Binormal:
        case Semantic::TexTangent:
        case Semantic::TexBinormal:
        case Semantic::Color:
            return 3;
        case Semantic::TexCoord:
        case Semantic::UV:
            return 2;
        default:
            return 1;
    }
}

}  // namespace dae
