/*
 * Gives the mesh tests a temporary folder seen through the program's string type, file reads and
 * existence checks on backslash paths, and builders that push float and index buffers into a mesh.
 * Each builder expects the mesh to accept every buffer. RawBytes reads a buffer back as plain
 * bytes for comparison.
 */
#include "testmesh.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vgfxtest {

TempDir::TempDir() {
    EXPECT_FALSE(m_dir.Path().empty());
    // If the folder has no path, the expectation has already failed, and "/tmp" keeps later Join
    // calls producing a usable path.
    m_path = m_dir.Path().empty() ? "/tmp" : m_dir.Path().c_str();
}

// Copies the path character by character and turns each backslash into a slash, so "out\\mesh.vo"
// becomes "out/mesh.vo" for the file system.
static std::string Native(const VLib::String& path) {
    std::string native(path.begin(), path.end());
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}

std::vector<uint8_t> ReadBytes(const VLib::String& path) {
    const std::string bytes = testutil::ReadFile(Native(path));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool Exists(const VLib::String& path) { return std::filesystem::exists(Native(path)); }

void AddFloats(VGfx::VoMeshFile& mesh, VGfx::DataSemantics semantic, uint32_t channel, uint32_t stride,
               const std::vector<float>& values) {
    // The count passed is the total number of floats, not of elements, so four float3 vertices
    // give 12 with a stride of 3.
    VGfx::DataBuffer buffer(values.data(), static_cast<uint32_t>(values.size()), stride, semantic, channel, 0);
    EXPECT_TRUE(mesh.AddDataBuffer(buffer));
}

void AddIndices(VGfx::VoMeshFile& mesh, const std::vector<uint32_t>& indices) {
    VGfx::DataBuffer buffer(indices.data(), static_cast<uint32_t>(indices.size()), 1, VGfx::DATASEMANTICS_INDEX, 0, 0);
    EXPECT_TRUE(mesh.AddDataBuffer(buffer));
}

void AddTypicalRenderMesh(VGfx::VoMeshFile& mesh) {
    using namespace VGfx;
    AddFloats(mesh, DATASEMANTICS_POSITION, 0, 3, {0, 0, 1, 1, 0, 2, 1, 1, 3, 0, 1, 4});
    AddFloats(mesh, DATASEMANTICS_NORMAL, 0, 3, {0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0});
    AddFloats(mesh, DATASEMANTICS_TANGENT, 0, 3, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0});
    // N x T: (0,0,1)x(1,0,0) = (0,1,0); (0,1,0)x(1,0,0) = (0,0,-1). The last vertex is mirrored.
    AddFloats(mesh, DATASEMANTICS_BINORMAL, 0, 3, {0, 1, 0, 0, 1, 0, 0, 0, -1, 0, 0, 1});
    AddFloats(mesh, DATASEMANTICS_TEXCOORD, 0, 3, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0.25f, 0.25f, 0});
    AddFloats(mesh, DATASEMANTICS_COLOR, 0, 3, {1, 0.5f, 0, 1, 1, 1, 0, 0, 0, 0.2f, 0.4f, 0.6f});
    // One float per vertex, so the four values are the alphas of the four colours above.
    AddFloats(mesh, DATASEMANTICS_COLOR, 101, 1, {1, 0.5f, 0, 1});
    // Triangles 0-1-2 and 0-2-3 share the edge from vertex 0 to vertex 2.
    AddIndices(mesh, {0, 1, 2, 0, 2, 3});
}

std::vector<uint8_t> RawBytes(const VGfx::DataBuffer& buffer) {
    // The vector is sized from the uncompressed size. An empty buffer skips decompression, and
    // otherwise the whole size must come back.
    std::vector<uint8_t> out(buffer.GetUncompressedSize());
    if (!out.empty()) {
        EXPECT_EQ(buffer.DecompressToBuffer(out.data(), static_cast<uint32_t>(out.size())), out.size());
    }
    return out;
}

}  // namespace vgfxtest
