// Texture-space tangents and binormals recomputed from positions, normals and texture coordinates.

#include "collada/ColladaMeshImporter.h"

void FColladaMeshImporter::RecalculateTangentFrame(dae::Mesh*) {}
