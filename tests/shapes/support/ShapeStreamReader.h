#pragma once
// Reads a collision shape stream back from its byte layout, independently of the writer: shape
// ids, each shape's fields by sub-type, sub-shape lists and material lists, and the packed mesh tree.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vlib/vector3.h"

namespace shapestest {

using Vec = VLib::Vector3;

struct HullPoint {
    Vec position;
    int32_t numFaces = 0;
    int32_t faces[3] = {-1, -1, -1};
};

struct CompoundPart {
    uint32_t userData = 0;
    Vec positionCom;
    Vec rotation;
};

struct DecodedShape {
    uint32_t id = 0;
    bool reference = false;  ///< written as the id of an earlier shape only
    uint8_t subType = 0;
    uint64_t userData = 0;
    float density = 0;
    Vec halfExtent;  // box
    float convexRadius = 0;
    Vec centerOfMass;  // hull and compound
    float inertia[16] = {};
    Vec boundsMin, boundsMax;
    std::vector<HullPoint> points;
    std::vector<std::pair<uint16_t, uint16_t>> faces;  // first vertex, vertex count
    std::vector<std::array<float, 4>> planes;
    std::vector<uint8_t> vertexIndices;
    float volume = 0, innerRadius = 0;
    std::vector<uint8_t> tree;  // mesh
    std::vector<CompoundPart> parts;
    std::vector<std::array<uint8_t, 64>> nodes;
    std::vector<DecodedShape> children;
    std::vector<uint32_t> materials;
};

/// Decodes one shape with its sub-shapes; the stream must end exactly after it. Returns false with
/// a reason on any short or inconsistent stream.
bool ReadShapeStream(const unsigned char* data, std::size_t size, DecodedShape& out, std::string& error);

struct MeshTriangle {
    Vec v[3];
    uint8_t flags = 0;
};

struct MeshTreeInfo {
    std::vector<MeshTriangle> triangles;
    int innerNodes = 0;
    int leaves = 0;
    int maxLeafTriangles = 0;
    bool boundsHold = true;  ///< every decoded vertex lies inside the bounds of every node above it
    Vec rootMin, rootMax;
};

/// Walks the packed tree of a mesh shape and decodes every triangle.
bool DecodeMeshTree(const std::vector<uint8_t>& tree, MeshTreeInfo& out, std::string& error);

}  // namespace shapestest
