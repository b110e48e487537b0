#pragma once
// Giving a mesh one index list shared by all inputs.

namespace dae {

class Mesh;

/// Makes every input of every polygon set of the mesh use one index list: a vertex is each
/// distinct combination of source entries a corner uses, numbered by first appearance across
/// the sets. Every source is rebuilt with one entry per vertex; skins whose base geometry is
/// the mesh's get one influence record per new vertex (that of its position). False, with an
/// error line and nothing changed, when an index lies outside its source.
bool GenerateUniqueIndices(Mesh* mesh);

}  // namespace dae
