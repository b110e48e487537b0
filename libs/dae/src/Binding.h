#pragma once
// Where a curve's keys live in the document, so a save can write them back.

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dae::detail {

/// Where an accessor's values lie in a float_array: value v of entry k is array value
/// offset + k x stride + positions[v] (unnamed params and values beyond the params are skipped).
struct ArrayLayout {
    xmlNode* array = nullptr;  ///< the float_array, or null
    size_t offset = 0;
    uint32_t stride = 1;
    std::vector<uint32_t> positions;

    size_t At(size_t entry, size_t value) const {
        return value < positions.size() ? offset + entry * stride + positions[value] : SIZE_MAX;
    }
};

struct CurveBinding {
    xmlNode* channel = nullptr;  ///< the channel element
    ArrayLayout output;  ///< the OUTPUT values
    ArrayLayout inTangent;  ///< IN_TANGENT values; no array when there are none
    ArrayLayout outTangent;  ///< OUT_TANGENT values; no array when there are none
    uint32_t component = 0;  ///< which value of each output entry is this curve's
    bool tangents2D = true;  ///< (time, value) control points; false for the 1-D form
    bool memberTarget = false;  ///< the channel addresses one value ("id/sid.X", "(i)")
    bool dotMember = false;  ///< ... by a ".X" style name rather than "(i)"
};

}  // namespace dae::detail
