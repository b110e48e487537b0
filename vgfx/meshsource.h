// The engine's abstract mesh asset, base of the mesh file classes.
#pragma once

#include <cstdint>

#include "vlib/asset.h"
#include "vlib/vstring.h"

namespace VGfx {

/// Record of the asset system in which a mesh marks itself as empty.
struct MeshSourceReport {
    uint8_t Empty = 0;  ///< set to 1 by a mesh without data buffers
};

class MeshSource : public VLib::Asset {
public:
    explicit MeshSource(const VLib::String& name);
    ~MeshSource() override;

    /// Marks `record` as describing an empty mesh when this mesh holds no data.
    virtual void ReportEmpty(MeshSourceReport& record) = 0;
    virtual bool IsAvailable() { return true; }

protected:
    /// The asset's name (the path the mesh was made for).
    const VLib::String& AssetName() const;
};

}  // namespace VGfx
