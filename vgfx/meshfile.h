// The mesh file the converter fills and saves, and the asset the engine loads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vgfx/vomeshfile.h"

namespace VGfx {

class MeshFile : public VoMeshFile {
public:
    /// A mesh file for `path` (the extension of its last component becomes ".vmf"), written with
    /// parameter value 4 and parameter byte 0 in machine byte order.
    explicit MeshFile(const VLib::String& path);
    ~MeshFile() override;

    /// True when the mesh holds at least one data buffer; the arguments are not used.
    bool Init(const void* data, size_t size, unsigned flags) override;
    /// Destroys the buffers and material ranges and resets the header (names are kept).
    void Unload() override;
    const char* GetFileExtension() const override { return "vmf"; }
    /// Parses the bytes the asset system loaded; reports a failed load or an unreadable file.
    void OnLoadCompleted(int error, void* data, size_t size) override;
    bool IsAvailable() override { return true; }
};

}  // namespace VGfx
