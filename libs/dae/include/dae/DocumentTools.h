#pragma once
// Re-expressing a whole document in another up axis and length unit.

#include "dae/Types.h"

namespace dae {

class Document;

/// Turns the document to the up axis upAxis (a principal axis: (0, 1, 0), (0, 0, 1) or
/// (1, 0, 0)) and to unitInMeters metres per unit; a unit of 0 keeps the document's own. Node
/// transforms and their curves, mesh positions (turned and scaled), normals, tangents and
/// binormals (turned), skin bind-shape and inverse bind matrices, and the asset record change;
/// the nodes of the node library change with the scene's.
/// handleTargets is accepted for call compatibility; target handling is not done.
/// False, with nothing changed, for an up axis that is not a principal axis.
bool StandardizeUpAxisAndLength(Document* document, const Vector3& upAxis, float unitInMeters,
                                bool handleTargets = false);

}  // namespace dae
