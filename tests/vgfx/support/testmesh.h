// Shared pieces of the mesh library tests: temporary folders, file bytes and a typical mesh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "vgfx/vomeshfile.h"
#include "vlib/vstring.h"

namespace vgfxtest {

/// A fresh temporary folder (its name has a dot in it), removed with everything in it, seen in
/// the program's string type.
class TempDir {
public:
    TempDir();
    const VLib::String& Path() const { return m_path; }
    /// The folder joined with a relative name in the program's backslash form.
    VLib::String Join(const VLib::String& relative) const { return m_path + "\\" + relative; }

private:
    testutil::TempDir m_dir{"vgfx."};
    VLib::String m_path;
};

std::vector<uint8_t> ReadBytes(const VLib::String& path);
bool Exists(const VLib::String& path);

/// The vertex count of the typical mesh.
constexpr uint32_t kTypicalVertices = 4;

/// Fills a mesh as the importer does for a usual render mesh: float3 positions, normals,
/// tangents and binormals (a right-handed frame: binormal = normal x tangent), one float3
/// texture-coordinate set, a float3 colour set with its alpha set on channel 101, and an index
/// list of two triangles.
void AddTypicalRenderMesh(VGfx::VoMeshFile& mesh);

/// Adds a float buffer.
void AddFloats(VGfx::VoMeshFile& mesh, VGfx::DataSemantics semantic, uint32_t channel, uint32_t stride,
               const std::vector<float>& values);
/// Adds a 32-bit index list.
void AddIndices(VGfx::VoMeshFile& mesh, const std::vector<uint32_t>& indices);

/// The raw bytes of a buffer (decompressing a copy when needed).
std::vector<uint8_t> RawBytes(const VGfx::DataBuffer& buffer);

}  // namespace vgfxtest
