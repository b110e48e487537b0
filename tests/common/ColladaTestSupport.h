#pragma once
// Helpers of the COLLADA conversion's tests: fixtures, and mesh files read back with the mesh file
// library's reader and decoded into plain per-vertex values.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dae/Document.h"

namespace colladatest {

/// Path of a fixture under tests/fixtures/collada.
std::string FixturePath(const std::string& name);
/// The fixture's bytes.
std::string ReadFixture(const std::string& name);
/// Loads a document from text; fails the current test when it does not load.
std::unique_ptr<dae::Document> LoadText(const std::string& text);

/// A mesh file decoded: each vertex stream by Direct3D usage (and usage index), four floats per
/// vertex (unused components 0). Packed directions are decoded to [-1, 1], within 1/127.
struct DecodedMesh {
    bool loaded = false;
    std::vector<std::array<float, 4>> positions, normals, tangents, blendIndices, blendWeights;
    std::vector<std::vector<std::array<float, 4>>> texCoords;  // by usage index
    std::vector<uint32_t> indices;
    struct Range {
        int32_t first;
        uint32_t count;
        std::string name;
    };
    std::vector<Range> ranges;
    std::vector<std::pair<int32_t, std::string>> boneNames;
    std::vector<std::string> morphTargets;
    bool quantized = false;  // directions were packed
};

/// Loads a ".vmf" file with the library's reader and decodes it; loaded is false when it fails.
DecodedMesh ReadMesh(const std::filesystem::path& file);

}  // namespace colladatest
