#pragma once
// Where a curve's keys live in the document, so a save can write them back.

#include <libxml/tree.h>

#include <cstdint>

namespace dae::detail {

struct CurveBinding {
    xmlNode* channel = nullptr;     ///< the channel element
    xmlNode* output = nullptr;      ///< float_array of the OUTPUT source
    xmlNode* inTangent = nullptr;   ///< float_array of IN_TANGENT, or null
    xmlNode* outTangent = nullptr;  ///< float_array of OUT_TANGENT, or null
    uint32_t component = 0;         ///< which value of each output entry is this curve's
    uint32_t outputStride = 1;
    bool tangents2D = true;         ///< (time, value) control points; false for the 1-D form
    bool memberTarget = false;      ///< the channel addresses one value ("id/sid.X", "(i)")
    bool dotMember = false;         ///< ... by a ".X" style name rather than "(i)"
    size_t outputOffset = 0;        ///< accessor offsets and strides of the arrays
    size_t inTangentOffset = 0;
    size_t outTangentOffset = 0;
    uint32_t inTangentStride = 0;
    uint32_t outTangentStride = 0;
};

}  // namespace dae::detail
