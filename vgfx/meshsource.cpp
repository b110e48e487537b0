/*
 * Forwards construction to the asset base and exposes its name to mesh classes.
 */
#include "vgfx/meshsource.h"

namespace VGfx {

MeshSource::MeshSource(const VLib::String& name) : VLib::Asset(name) {}

MeshSource::~MeshSource() = default;

const VLib::String& MeshSource::AssetName() const { return GetName(); }

}  // namespace VGfx
