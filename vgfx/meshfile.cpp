/*
 * Provides the engine-side mesh asset on top of VoMeshFile. Construction fixes the parameter value
 * and byte. Unload returns the object to an empty header, and OnLoadCompleted hands loaded bytes
 * to LoadFromMemory.
 */
#include "vgfx/meshfile.h"

#include <cstring>

#include "vgfx/diagnostics.h"

namespace VGfx {

MeshFile::MeshFile(const VLib::String& path) : VoMeshFile(path, 4, 0, false, 0) {}

MeshFile::~MeshFile() = default;

bool MeshFile::Init(const void*, size_t, unsigned) { return !DataBuffers.empty(); }

void MeshFile::Unload() {
    ReleaseAllBuffers();
    Attributes.clear();
    // These are the VO_MESH_FILE_HEADER member defaults. Magic, version, descriptor sizes and the
    // bone and morph counts keep their current values.
    header.SwapEndian = 0;
    header.NumDataBuffers = 0;
    header.NumAttributes = 0;
    header.ParamByte = 0;
    header.RightHanded = 1;
    header.NumVertices = 0;
    header.NumIndices = 0;
    header.ParamValue = -1;
    header.Reserved26 = 0;
    std::memset(header.VectorA, 0, sizeof header.VectorA);
    std::memset(header.VectorB, 0, sizeof header.VectorB);
}

void MeshFile::OnLoadCompleted(int error, void* data, size_t size) {
    if (error != 0) {
        VGFX_ERROR("[MeshFile::OnLoadCompleted(error=%d)] cannot process data for Asset '%s'!", error,
                   AssetName().c_str());
        return;
    }
    // A failed parse is only reported. This method does not clear anything LoadFromMemory left
    // behind.
    if (!LoadFromMemory(data, size)) {
        VGFX_ERROR("[MeshFile::OnLoadCompleted] Unable to load Bin Mesh file (%s)!", AssetName().c_str());
    }
}

}  // namespace VGfx
